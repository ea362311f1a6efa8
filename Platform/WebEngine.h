// Inside the platform layer: one web page in an offscreen window, shared by
// WebView and LegacyWebView. The pages live in the web engine module
// (Platform/WebEngineModule.h), opened when the first one is made; its events
// are posted to the main queue, in the order the engine raised them, and
// reach the client there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/Value.h"
#include "Platform/WebView.h"

namespace platform::web {

struct DialogRequest {
    enum class Kind { Alert, Confirm, Prompt } kind = Kind::Alert;
    std::string message;
    std::optional<std::string> defaultText;
};

class EngineClient {
public:
    virtual ~EngineClient() = default;
    // Whether a navigation may go on; `answer` is called exactly once.
    virtual void engineDecide(const NavigationAction& action, std::function<void(bool allow)> answer) = 0;
    virtual void engineStarted(Navigation navigation) = 0;
    virtual void engineCommitted(Navigation navigation) = 0;
    virtual void engineFinished(Navigation navigation) = 0;
    virtual void engineFailed(Navigation navigation, const Error& error, bool provisional) = 0;
    // A script panel; `answer` (text for a prompt, yes/no for a confirm) exactly once.
    virtual void engineDialog(const DialogRequest& request,
                              std::function<void(std::optional<std::string> text, bool confirmed)> answer) = 0;
};

// A page of the engine module. The static calls are the platform's: they open
// the module and start the engine on first use.
class Engine {
public:
    // Starts the engine on first use (main thread): opens the module, then
    // starts GTK. False without the module or a display.
    static bool available();
    // None when the engine is not available.
    static std::unique_ptr<Engine> create(EngineClient& client, Size size, UserContentController* content);
    virtual ~Engine() = default;

    virtual Navigation loadURI(const std::string& uri) = 0;
    // A local page of the folder `folderPrefix` (a file URL ending in "/"):
    // what it loads, frames and sub-resources alike, comes from that folder or
    // over https (and its own data: content); anything else is blocked. When
    // the limit cannot be set up the load fails (-1102) and nothing loads.
    virtual Navigation loadLocalURI(const std::string& uri, const std::string& folderPrefix) = 0;
    virtual Navigation loadHTML(const std::string& html, const std::string& baseURI) = 0;
    virtual Navigation reload() = 0;
    virtual void stop() = 0;
    virtual std::string uri() const = 0;
    virtual void resize(Size size) = 0;
    virtual void setTransparent(bool transparent) = 0;

    // The result as a value and as the script's String() text ("" for undefined and null).
    using EvaluationHandler =
        std::function<void(const Value& result, const std::optional<Error>& error, const std::string& text)>;
    virtual void evaluate(const std::string& script, EvaluationHandler handler) = 0;
    // Waits for the result running only the engine's loop, at most `seconds` of real time.
    virtual bool evaluateAndWait(const std::string& script, std::string& text, double seconds) = 0;
    virtual void snapshot(std::function<void(std::optional<std::string> png, std::optional<Error> error)> handler) = 0;
};

// The folder part of a file URL, ending in "/" ("file:///a/b/" for
// "file:///a/b/index.html" or "file:///a/b"); empty for another URL.
std::string folderOfFileURL(const std::string& url);

// The "once" of every completion handed to a delegate: the first call counts,
// and when none came before the holder is released the fallback runs.
template <class... Args>
class OnceCall {
public:
    OnceCall(std::function<void(Args...)> call, std::function<void()> fallback)
        : call_(std::move(call)), fallback_(std::move(fallback)) {}
    ~OnceCall() {
        if (!done_ && fallback_) fallback_();
    }
    void operator()(Args... args) {
        if (done_) return;
        done_ = true;
        if (call_) call_(args...);
    }

private:
    std::function<void(Args...)> call_;
    std::function<void()> fallback_;
    bool done_ = false;
};

}  // namespace platform::web
