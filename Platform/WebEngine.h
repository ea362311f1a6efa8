// Inside the platform layer: one WebKitGTK page in an offscreen window, shared
// by WebView and LegacyWebView. Its events are posted to the main queue, in
// the order the engine raised them, and reach the client there.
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

class Engine {
public:
    // Starts the engine on first use (main thread). False without a display.
    static bool available();
    // None when the engine is not available.
    static std::unique_ptr<Engine> create(EngineClient& client, Size size, UserContentController* content);
    ~Engine();

    Navigation loadURI(const std::string& uri);
    // A local page of the folder `folderPrefix` (a file URL ending in "/"):
    // what it loads, frames and sub-resources alike, comes from that folder or
    // over https (and its own data: content); anything else is blocked. When
    // the limit cannot be set up the load fails (-1102) and nothing loads.
    Navigation loadLocalURI(const std::string& uri, const std::string& folderPrefix);
    Navigation loadHTML(const std::string& html, const std::string& baseURI);
    Navigation reload();
    void stop();
    std::string uri() const;
    void resize(Size size);
    void setTransparent(bool transparent);

    // The result as a value and as the script's String() text ("" for undefined and null).
    using EvaluationHandler =
        std::function<void(const Value& result, const std::optional<Error>& error, const std::string& text)>;
    void evaluate(const std::string& script, EvaluationHandler handler);
    // Waits for the result running only the engine's loop, at most `seconds` of real time.
    bool evaluateAndWait(const std::string& script, std::string& text, double seconds);
    void snapshot(std::function<void(std::optional<std::string> png, std::optional<Error> error)> handler);

    struct State;

private:
    explicit Engine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Internal to the engine: a JavaScript value as a platform value.
Value valueOfScriptResult(void* jscValue);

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
