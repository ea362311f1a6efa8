// Inside the platform layer: the boundary between the platform and the web
// engine module (libolwebengine.so), which holds every call into WebKitGTK,
// GTK, GLib's main context and cairo. The platform opens the module at run
// time, on the first web view or picture of the screen, so that neither a
// host's link line nor a process that never shows a page holds the engine.
//
// Both sides are built from this header by the same compiler and standard
// library, so the boundary is C++ interfaces: the module's one exported
// function hands out its `Module`, and the platform hands it a `ModuleHost`
// for what only the platform knows (its queues, log, network and trust
// settings). The module calls nothing of the platform's libraries but the
// inline code of the headers it includes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/Value.h"
#include "Platform/View.h"
#include "Platform/WebEngine.h"
#include "Platform/WebView.h"

namespace platform::web {

// Changes with every change of this header: a module of another version is refused.
inline constexpr int kEngineModuleVersion = 1;
// The module's file and its exported function.
inline constexpr const char* kEngineModuleFile = "libolwebengine.so";
inline constexpr const char* kEngineModuleEntry = "ol_web_engine_module";

// The platform's side, called by the module on the main thread.
class ModuleHost {
public:
    virtual ~ModuleHost() = default;
    // Queues a block on the main queue.
    virtual void post(std::function<void()> block) = 0;
    virtual void log(const std::string& line) = 0;
    // Whether the simulated device is offline.
    virtual bool offline() = 0;
    // The extra certificate authority the platform trusts (a file), or empty.
    virtual std::string extraCAFile() = 0;
    // The host of a URL as the platform parses it (empty when none).
    virtual std::string hostOf(const std::string& url) = 0;
    virtual bool isReservedInvalidHost(const std::string& host) = 0;
    virtual Error urlError(long code, const std::string& url, const std::string& detail) = 0;
    // The content rules (JSON) that keep a local page of `folder` inside it.
    virtual std::string localPageRules(const std::string& folder) = 0;
};

// A user content controller's scripts and message handlers on the engine's side.
class ModuleContent {
public:
    virtual ~ModuleContent() = default;
    virtual void addScript(const UserScript& script) = 0;
    virtual void removeAllScripts() = 0;
    virtual void registerName(const std::string& name) = 0;
    virtual void unregisterName(const std::string& name) = 0;
};

class ContentClient {
public:
    virtual ~ContentClient() = default;
    // A page posted `body` to the handler `name` (inside the engine's dispatch).
    virtual void contentMessage(const std::string& name, Value body) = 0;
};

// A picture being drawn: a stack of layers, each composed onto the one below
// at its end. Coordinates are the current layer's.
class Canvas {
public:
    virtual ~Canvas() = default;
    // A layer whose origin is (x, y) of the current one.
    virtual void beginLayer(double x, double y) = 0;
    // Composes the layer onto the one below with `alpha`.
    virtual void endLayer(double alpha) = 0;
    virtual void clipRoundedRect(const Rect& rect, double radius) = 0;
    virtual void fillRoundedRect(const Rect& rect, double radius, const Color& color) = 0;
    virtual void strokeRoundedRect(const Rect& rect, double radius, double lineWidth, const Color& color) = 0;
    // A PNG picture at the origin, clipped to `size`; nothing when it is no PNG.
    virtual void drawPicture(const std::string& png, Size size) = 0;
    // One line of bold sans-serif text centred in `size`.
    virtual void drawCenteredText(const std::string& text, double fontSize, const Color& color, Size size) = 0;
    virtual bool writePNG(const std::string& path) = 0;
};

// Red, green, blue, alpha (not premultiplied).
using PixelValue = std::array<std::uint8_t, 4>;

class Module {
public:
    virtual ~Module() = default;
    // Starts GTK and the engine's context (main thread). False, with the
    // reason, without a display.
    virtual bool start(std::string& failure) = 0;
    // The main thread's event source (GLib's main context), once started.
    virtual int dispatchPending() = 0;
    virtual void waitForEvent(double seconds) = 0;
    virtual void wakeUp() = 0;
    // The device's network changed: the engine's proxy follows it.
    virtual void networkChanged() = 0;
    virtual std::unique_ptr<ModuleContent> makeContent(ContentClient& client) = 0;
    // A page (started engine only); `content` is one of this module's, or none.
    virtual std::unique_ptr<Engine> makePage(EngineClient& client, Size size, ModuleContent* content) = 0;
    // A picture of `width` x `height` pixels, black. Needs no display.
    virtual std::unique_ptr<Canvas> makeCanvas(int width, int height) = 0;
    virtual std::optional<PixelValue> pixelAt(const std::string& pngPath, int x, int y) = 0;
};

using ModuleEntry = Module* (*)(int version, ModuleHost* host);

// The platform's side: the module, opened on the first call (any thread;
// once per process, whatever the outcome). None when it cannot be loaded,
// said once in the system log with every place tried.
Module* engineModule();

}  // namespace platform::web

// The module's exported function: its module, or none for another version.
extern "C" platform::web::Module* ol_web_engine_module(int version, platform::web::ModuleHost* host);
