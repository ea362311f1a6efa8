// The platform's side of the web engine: finds and opens the engine module
// (Platform/WebEngineModule.h) the first time a page or a picture of the
// screen needs it, starts it, and hands pages and user content to it. Before
// that nothing here touches GTK, WebKit or GLib.
#include "Platform/WebEngine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Mutex.h"
#include "Platform/Reachability.h"
#include "Platform/SystemLog.h"
#include "Platform/UrlLoading.h"
#include "Platform/WebEngineModule.h"

namespace platform::web {

namespace {

// `text` as a literal in a content rule's URL pattern: the pattern language's
// special characters escaped, bytes outside ASCII percent-encoded as the
// engine writes them in URLs.
std::string patternLiteral(const std::string& text) {
    static const std::string special = "\\.*+?^$()[]{}|";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x80 || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            if (special.find(static_cast<char>(c)) != std::string::npos) out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The engine's content rules for pages of `folder`: everything those pages
// load is blocked, then allowed again when it lies in the folder or comes
// over https; a file URL holding an escaped slash or backslash (%2F, %5C: a
// file loader may take it as a separator) stays blocked. data: content is
// never subject to rules.
std::string localPageRules(const std::string& folder) {
    std::string inFolder = "^" + patternLiteral(folder);
    auto rule = [](Dictionary trigger, const char* action) {
        return Value(Dictionary{{"trigger", Value(std::move(trigger))},
                                {"action", Value(Dictionary{{"type", Value(action)}})}});
    };
    Value topIsFolder = Value(Array{Value(inFolder)});
    Array rules{
        rule({{"url-filter", Value(".*")}, {"if-top-url", topIsFolder}}, "block"),
        rule({{"url-filter", Value(inFolder)}, {"url-filter-is-case-sensitive", Value(true)}}, "ignore-previous-rules"),
        rule({{"url-filter", Value("^https://")}}, "ignore-previous-rules"),
        rule({{"url-filter", Value("^file:.*%2[fF]")}, {"if-top-url", topIsFolder}}, "block"),
        rule({{"url-filter", Value("^file:.*%5[cC]")}, {"if-top-url", topIsFolder}}, "block"),
    };
    return json::write(Value(std::move(rules))).value_or("[]");
}

class PlatformHost : public ModuleHost {
public:
    void post(std::function<void()> block) override { dispatch::Queue::main().async(std::move(block)); }
    void log(const std::string& line) override { SystemLog::write(line); }
    bool offline() override { return Reachability::networkStatus() == NetworkStatus::NotReachable; }
    std::string extraCAFile() override { return net::extraCAFile(); }
    std::string hostOf(const std::string& url) override {
        auto u = net::Url::parse(url);
        return u ? u->host : std::string();
    }
    bool isReservedInvalidHost(const std::string& host) override { return platform::isReservedInvalidHost(host); }
    Error urlError(long code, const std::string& url, const std::string& detail) override {
        return makeURLError(code, url, detail);
    }
    std::string localPageRules(const std::string& folder) override { return web::localPageRules(folder); }
};

// The path a host chose; read once, when the module is loaded.
struct ChosenPath {
    platform::Mutex m;
    std::string path OL_GUARDED_BY(m);
};

ChosenPath& chosenPath() {
    static auto* c = new ChosenPath;
    return *c;
}

// The folders the dynamic loader searches for the program's own libraries, in
// its order: LD_LIBRARY_PATH, the program's run path, the system's folders.
// Asked of the loader rather than left to a load by name, which searches the
// run path of whoever calls dlopen (a sanitizer's runtime, in its builds).
std::vector<std::string> loaderSearchPath() {
    std::vector<std::string> out;
    void* program = dlopen(nullptr, RTLD_NOW);
    if (!program) return out;
    Dl_serinfo size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<char> buffer(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        *info = size;
        if (dlinfo(program, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i) out.push_back(info->dls_serpath[i].dls_name);
    }
    dlclose(program);
    return out;
}

// Where the module is looked for, in order. A path the host chose (the
// platform call, else OL_WEB_ENGINE_MODULE) is the only place tried;
// otherwise: beside the running program, the loader's search path (the
// program's run path is where the package points a host), the loader's cache
// by name, the install folder and the build tree this library was built for.
std::vector<std::string> candidates(const std::string& chosen) {
    if (!chosen.empty()) return {chosen};
    if (const char* env = std::getenv("OL_WEB_ENGINE_MODULE"); env && *env) return {env};
    std::vector<std::string> out;
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((program.parent_path() / kEngineModuleFile).string());
    for (const auto& folder : loaderSearchPath())
        out.push_back((std::filesystem::path(folder) / kEngineModuleFile).string());
    out.push_back(kEngineModuleFile);
#ifdef OL_WEB_ENGINE_INSTALLED
    out.push_back(OL_WEB_ENGINE_INSTALLED);
#endif
#ifdef OL_WEB_ENGINE_BUILT
    out.push_back(OL_WEB_ENGINE_BUILT);
#endif
    std::vector<std::string> unique;
    for (auto& p : out)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    return unique;
}

Module* openModule(const std::string& path, std::string& why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        why = e ? e : path + ": cannot be opened";
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kEngineModuleEntry));
    if (!entry) {
        why = path + ": not the web engine module";
        dlclose(handle);
        return nullptr;
    }
    static auto* host = new PlatformHost;
    if (Module* m = entry(kEngineModuleVersion, host)) return m;
    // Left open: its libraries are loaded and may not be unloaded.
    why = path + ": a web engine module of another version";
    return nullptr;
}

}  // namespace

namespace {

Module* loadModule() {
    std::string chosen;
    {
        auto& c = chosenPath();
        platform::MutexLock lock(c.m);
        chosen = c.path;
    }
    std::string tried;
    for (const auto& path : candidates(chosen)) {
        std::string why;
        if (Module* m = openModule(path, why)) return m;
        tried += (tried.empty() ? "" : "; ") + why;
    }
    SystemLog::write(
        "web: the web engine module could not be loaded, so no web views and no pictures of the screen (tried " + tried +
        ")");
    return nullptr;
}

}  // namespace

// No lock of ours is held while the module and its libraries load: their
// constructors take locks of their own.
Module* engineModule() {
    static Module* const module = loadModule();
    return module;
}

namespace {
struct Started {
    bool tried = false;
    bool ok = false;
};
}  // namespace

bool Engine::available() {
    static auto* s = new Started;
    if (s->tried) return s->ok;
    if (!dispatch::isMainThread()) {
        SystemLog::write("web: the engine starts on the main thread only");
        return false;
    }
    s->tried = true;
    Module* m = engineModule();
    if (!m) return false;
    std::string failure;
    if (!m->start(failure)) {
        SystemLog::write("web: " + failure);
        return false;
    }
    s->ok = true;
    Reachability::addObserver([m](Reachability&) { m->networkChanged(); });
    dispatch::setMainThreadEventSource(dispatch::MainThreadEventSource{
        [m] { return m->dispatchPending(); }, [m](double seconds) { m->waitForEvent(seconds); }, [m] { m->wakeUp(); }});
    return true;
}

std::string folderOfFileURL(const std::string& url) {
    if (url.rfind("file://", 0) != 0) return {};
    std::string p = url;
    auto q = p.find_first_of("?#");
    if (q != std::string::npos) p.resize(q);
    if (!p.empty() && p.back() == '/') return p;
    auto slash = p.rfind('/');
    std::string last = p.substr(slash + 1);
    // A file's own folder when the URL names a file (has an extension), else the folder itself.
    if (last.find('.') != std::string::npos) return p.substr(0, slash + 1);
    return p + "/";
}

}  // namespace platform::web

namespace platform {

void WebView::setEngineModulePath(std::string path) {
    auto& c = web::chosenPath();
    platform::MutexLock lock(c.m);
    c.path = std::move(path);
}

// ---------------------------------------------------------------- user content

// The controller's side of the engine: its scripts and handlers are handed to
// the module once the first web view uses the controller; the pages' messages
// come back here and reach the handlers on the main queue.
struct UserContentController::Impl : web::ContentClient {
    UserContentController* owner = nullptr;
    std::unique_ptr<web::ModuleContent> engine;
    // Shared with messages still waiting on the main queue, which test it before they touch this
    // object.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Plain pointers that own nothing: a view has to be detached before it is destroyed, because
    // onMessage dereferences the entry when there is exactly one.
    std::vector<WebView*> views;

    ~Impl() override { *alive = false; }

    void contentMessage(const std::string& name, Value body) override {
        Impl* self = this;
        auto alive = this->alive;
        dispatch::Queue::main().async([self, alive, name, body = std::move(body)] {
            if (!*alive) return;
            auto it = self->owner->handlers_.find(name);
            if (it == self->owner->handlers_.end() || !it->second) return;
            ScriptMessage m;
            m.name = name;
            m.body = body;
            // With one web view on the controller the message is known to be its.
            if (self->views.size() == 1)
                m.webView = std::static_pointer_cast<WebView>(self->views[0]->shared_from_this());
            auto handler = it->second;
            auto keep = self->owner->weak_from_this().lock();
            handler->didReceiveScriptMessage(*self->owner, m);
        });
    }

    // Made at the first web view that uses the controller (the engine runs).
    web::ModuleContent* ensure() {
        if (engine) return engine.get();
        engine = web::engineModule()->makeContent(*this);
        for (auto& s : owner->scripts_) engine->addScript(s);
        for (auto& [name, h] : owner->handlers_) engine->registerName(name);
        return engine.get();
    }
};

UserContentController::UserContentController() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
UserContentController::~UserContentController() = default;

void UserContentController::addUserScript(UserScript script) {
    scripts_.push_back(script);
    if (impl_->engine) impl_->engine->addScript(script);
}

void UserContentController::removeAllUserScripts() {
    scripts_.clear();
    if (impl_->engine) impl_->engine->removeAllScripts();
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
    if (!handler || name.empty() || handlers_.count(name)) return false;
    handlers_[name] = std::move(handler);
    if (impl_->engine) impl_->engine->registerName(name);
    return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
    handlers_.erase(name);
    if (impl_->engine) impl_->engine->unregisterName(name);
}

std::vector<std::string> UserContentController::scriptMessageHandlerNames() const {
    std::vector<std::string> out;
    for (auto& [n, h] : handlers_) out.push_back(n);
    return out;
}

void UserContentController::attachView(WebView* view) { impl_->views.push_back(view); }

// Removes all entries of this view; one that was never attached changes nothing.
void UserContentController::detachView(WebView* view) {
    auto& v = impl_->views;
    v.erase(std::remove(v.begin(), v.end(), view), v.end());
}

}  // namespace platform

namespace platform::web {

std::unique_ptr<Engine> Engine::create(EngineClient& client, Size size, UserContentController* content) {
    if (!available()) return nullptr;
    ModuleContent* engineContent = content ? content->impl()->ensure() : nullptr;
    return engineModule()->makePage(client, size, engineContent);
}

}  // namespace platform::web
