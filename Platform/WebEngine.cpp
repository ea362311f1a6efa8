#include "Platform/WebEngine.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Reachability.h"
#include "Platform/SystemLog.h"
#include "Platform/UrlLoading.h"

namespace platform::web {

namespace {

struct Shared {
    bool tried = false;
    bool ok = false;
    WebKitWebContext* context = nullptr;
    bool offlineProxy = false;
};

Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

// While the simulated device is offline every network load goes to a proxy
// that nobody serves (the discard port on loopback), so it fails at once and
// is reported as "not connected"; no name is ever resolved meanwhile.
void syncProxy() {
    auto& s = shared();
    bool offline = Reachability::networkStatus() == NetworkStatus::NotReachable;
    if (!s.context || offline == s.offlineProxy) return;
    s.offlineProxy = offline;
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(s.context);
    if (offline) {
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    } else {
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    }
}

int dispatchPending() {
    int n = 0;
    // Bounded: a page can keep the loop busy (timers, animations).
    while (n < 200 && g_main_context_iteration(nullptr, FALSE)) ++n;
    return n;
}

gboolean stopWaiting(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

void waitForEvent(double seconds) {
    bool timedOut = false;
    guint id = g_timeout_add(static_cast<guint>(std::max(1.0, seconds * 1000)), stopWaiting, &timedOut);
    g_main_context_iteration(nullptr, TRUE);
    if (!timedOut) g_source_remove(id);
}

bool start() {
    auto& s = shared();
    if (s.tried) return s.ok;
    s.tried = true;
    if (!dispatch::isMainThread()) {
        SystemLog::write("web: the engine starts on the main thread only");
        s.tried = false;
        return false;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        SystemLog::write("web: no display for the web engine (run under xvfb-run -a)");
        return false;
    }
    s.context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    s.ok = true;
    syncProxy();
    Reachability::addObserver([](Reachability&) { syncProxy(); });
    dispatch::setMainThreadEventSource(dispatch::MainThreadEventSource{
        dispatchPending, waitForEvent, [] { g_main_context_wakeup(nullptr); }});
    return true;
}

// ---------------------------------------------------------------- values

Value convert(JSCValue* v, int depth) {
    if (!v || depth > 64 || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return Value();
    if (jsc_value_is_boolean(v)) return Value(static_cast<bool>(jsc_value_to_boolean(v)));
    if (jsc_value_is_number(v)) {
        double d = jsc_value_to_double(v);
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return Value(static_cast<long long>(d));
        return Value(d);
    }
    if (jsc_value_is_string(v)) {
        char* text = jsc_value_to_string(v);
        Value out(std::string(text ? text : ""));
        g_free(text);
        return out;
    }
    if (jsc_value_is_array(v)) {
        Array out;
        JSCValue* len = jsc_value_object_get_property(v, "length");
        int n = len ? jsc_value_to_int32(len) : 0;
        if (len) g_object_unref(len);
        for (int i = 0; i < n && i < 100000; ++i) {
            JSCValue* e = jsc_value_object_get_property_at_index(v, static_cast<guint>(i));
            out.push_back(convert(e, depth + 1));
            if (e) g_object_unref(e);
        }
        return Value(std::move(out));
    }
    if (jsc_value_is_object(v)) {
        if (jsc_value_object_is_instance_of(v, "Date")) {
            JSCValue* t = jsc_value_object_invoke_method(v, "getTime", G_TYPE_NONE);
            double ms = t ? jsc_value_to_double(t) : 0;
            if (t) g_object_unref(t);
            return Value(Date{ms / 1000.0});
        }
        if (jsc_value_is_function(v)) return Value();
        Dictionary out;
        gchar** names = jsc_value_object_enumerate_properties(v);
        for (gchar** p = names; p && *p; ++p) {
            JSCValue* e = jsc_value_object_get_property(v, *p);
            out[*p] = convert(e, depth + 1);
            if (e) g_object_unref(e);
        }
        g_strfreev(names);
        return Value(std::move(out));
    }
    return Value();
}

std::string textOf(JSCValue* v) {
    if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return {};
    char* text = jsc_value_to_string(v);
    std::string out(text ? text : "");
    g_free(text);
    return out;
}

// ---------------------------------------------------------------- errors

Error mapError(const GError* e, const std::string& uri) {
    if (e->domain == WEBKIT_NETWORK_ERROR && e->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        return makeURLError(url_error::Cancelled, uri, e->message);
    if (Reachability::networkStatus() == NetworkStatus::NotReachable && uri.rfind("file:", 0) != 0)
        return makeURLError(url_error::NotConnectedToInternet, uri, e->message);
    long code = url_error::Unknown;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        switch (e->code) {
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: code = url_error::FileDoesNotExist; break;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: code = url_error::UnsupportedURL; break;
            default: {
                std::string m = e->message ? e->message : "";
                if (m.find("resolv") != std::string::npos || m.find("not found") != std::string::npos)
                    code = url_error::CannotFindHost;
                else if (m.find("onnect") != std::string::npos || m.find("refused") != std::string::npos)
                    code = url_error::CannotConnectToHost;
                else
                    code = url_error::NetworkConnectionLost;
            }
        }
    } else if (e->domain == G_RESOLVER_ERROR) {
        code = url_error::CannotFindHost;
    } else if (e->domain == G_IO_ERROR) {
        switch (e->code) {
            case G_IO_ERROR_NOT_FOUND: code = url_error::FileDoesNotExist; break;
            case G_IO_ERROR_HOST_NOT_FOUND: code = url_error::CannotFindHost; break;
            case G_IO_ERROR_CONNECTION_REFUSED: code = url_error::CannotConnectToHost; break;
            case G_IO_ERROR_TIMED_OUT: code = url_error::TimedOut; break;
            default: code = url_error::NetworkConnectionLost;
        }
    } else if (e->domain == G_TLS_ERROR) {
        code = url_error::SecureConnectionFailed;
    } else if (e->domain == WEBKIT_POLICY_ERROR) {
        code = url_error::UnsupportedURL;
    }
    return makeURLError(code, uri, e->message ? e->message : "");
}

NavigationType navigationTypeOf(WebKitNavigationType t) {
    switch (t) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
        default: return NavigationType::Other;
    }
}

std::string hostOf(const std::string& uri) {
    auto u = net::Url::parse(uri);
    return u ? u->host : std::string();
}

// ---------------------------------------------------------------- local pages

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

struct RulesCompile {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
};

// The compiled rules of `folder`, made once per folder and process. The
// engine compiles into a store on disk: a private folder of the system's
// temporary directory, removed once the rules are in memory.
WebKitUserContentFilter* localPageFilter(const std::string& folder) {
    static auto* cache = new std::map<std::string, WebKitUserContentFilter*>;
    if (auto it = cache->find(folder); it != cache->end()) return it->second;
    std::string dir = (std::filesystem::path(g_get_tmp_dir()) / "ol-content-rules-XXXXXX").string();
    if (!mkdtemp(dir.data())) return nullptr;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    std::string rules = localPageRules(folder);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    auto* compile = new RulesCompile;
    std::string identifier = "local-page-" + std::to_string(cache->size());
    webkit_user_content_filter_store_save(
        store, identifier.c_str(), source, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<RulesCompile*>(data);
            GError* error = nullptr;
            c->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
            if (error) {
                SystemLog::write(std::string("web: content rules not compiled: ") + error->message);
                g_error_free(error);
            }
            c->done = true;
        },
        compile);
    g_bytes_unref(source);
    // Bounded in real time: a few milliseconds in practice.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!compile->done && std::chrono::steady_clock::now() < limit) waitForEvent(0.05);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!compile->done) return nullptr;  // the late answer still finds its record
    WebKitUserContentFilter* filter = compile->filter;
    delete compile;
    g_object_unref(store);
    if (filter) (*cache)[folder] = filter;
    return filter;
}

}  // namespace

}  // namespace platform::web

namespace platform {
using web::convert;

// ---------------------------------------------------------------- user content

struct UserContentController::Impl {
    UserContentController* owner;
    WebKitUserContentManager* manager = nullptr;
    std::map<std::string, gulong> registered;  // name -> signal connection
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<WebView*> views;

    ~Impl() {
        *alive = false;
        if (manager) g_object_unref(manager);
    }

    struct Binding {
        Impl* impl;
        std::string name;
    };
    std::vector<std::unique_ptr<Binding>> bindings;

    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* b = static_cast<Binding*>(data);
        Impl* self = b->impl;
        std::string name = b->name;
        Value body = convert(webkit_javascript_result_get_js_value(result), 0);
        auto alive = self->alive;
        dispatch::Queue::main().async([self, alive, name, body] {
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

    void registerName(const std::string& name) {
        if (!manager || registered.count(name)) return;
        if (!webkit_user_content_manager_register_script_message_handler(manager, name.c_str())) return;
        bindings.push_back(std::make_unique<Binding>(Binding{this, name}));
        std::string signal = "script-message-received::" + name;
        registered[name] = g_signal_connect(manager, signal.c_str(), G_CALLBACK(onMessage), bindings.back().get());
    }

    void unregisterName(const std::string& name) {
        auto it = registered.find(name);
        if (!manager || it == registered.end()) return;
        // A name added again later gets one connection, not two.
        g_signal_handler_disconnect(manager, it->second);
        webkit_user_content_manager_unregister_script_message_handler(manager, name.c_str());
        registered.erase(it);
    }

    static WebKitUserScript* makeScript(const UserScript& s) {
        std::vector<const char*> allow;
        for (const auto& pattern : s.allowList) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        return webkit_user_script_new(
            s.source.c_str(),
            s.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            s.injectionTime == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                        : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
            s.allowList.empty() ? nullptr : allow.data(), nullptr);
    }

    // Made at the first web view that uses the controller (the engine must run).
    WebKitUserContentManager* ensure() {
        if (manager) return manager;
        manager = webkit_user_content_manager_new();
        for (auto& s : owner->scripts_) {
            WebKitUserScript* us = makeScript(s);
            webkit_user_content_manager_add_script(manager, us);
            webkit_user_script_unref(us);
        }
        for (auto& [name, h] : owner->handlers_) registerName(name);
        return manager;
    }
};

UserContentController::UserContentController() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
UserContentController::~UserContentController() = default;

void UserContentController::addUserScript(UserScript script) {
    scripts_.push_back(script);
    if (impl_->manager) {
        WebKitUserScript* us = Impl::makeScript(script);
        webkit_user_content_manager_add_script(impl_->manager, us);
        webkit_user_script_unref(us);
    }
}

void UserContentController::removeAllUserScripts() {
    scripts_.clear();
    if (impl_->manager) webkit_user_content_manager_remove_all_scripts(impl_->manager);
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
    if (!handler || name.empty() || handlers_.count(name)) return false;
    handlers_[name] = std::move(handler);
    impl_->registerName(name);
    return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
    handlers_.erase(name);
    impl_->unregisterName(name);
}

std::vector<std::string> UserContentController::scriptMessageHandlerNames() const {
    std::vector<std::string> out;
    for (auto& [n, h] : handlers_) out.push_back(n);
    return out;
}

void UserContentController::attachView(WebView* view) { impl_->views.push_back(view); }

void UserContentController::detachView(WebView* view) {
    auto& v = impl_->views;
    v.erase(std::remove(v.begin(), v.end(), view), v.end());
}

}  // namespace platform

namespace platform::web {

// ---------------------------------------------------------------- engine

struct Engine::State {
    EngineClient* client = nullptr;
    UserContentController* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::set<WebKitPolicyDecision*> decisions;
    std::set<WebKitScriptDialog*> dialogs;
    Navigation next = 1;
    Navigation pending = 0;  // asked for, not started yet
    Navigation current = 0;
    bool failed = false;     // the current load already failed
    std::set<std::string> retriedTLS;  // hosts whose certificate was accepted once
    bool retrying = false;              // a load started again after accepting a certificate
    std::string failingURI;

    void post(std::function<void()> f) {
        auto a = alive;
        dispatch::Queue::main().async([a, f = std::move(f)] {
            if (*a) f();
        });
    }

    Navigation begin() {
        pending = next++;
        failed = false;
        retrying = false;  // a new load replaces a retry still waiting
        syncProxy();
        return pending;
    }

    void fail(const Error& error, bool provisional) {
        if (failed) return;
        failed = true;
        Navigation n = current ? current : pending;
        post([this, n, error, provisional] { client->engineFailed(n, error, provisional); });
    }

    static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
        auto* s = static_cast<State*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        NavigationAction a;
        a.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        a.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
        a.targetIsMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                              webkit_navigation_action_get_frame_name(action) == nullptr;
        // Network pages while the device is offline, and reserved ".invalid"
        // names (which never resolve), fail here: no connection, no resolver.
        bool network = a.url.rfind("http:", 0) == 0 || a.url.rfind("https:", 0) == 0;
        long refusal = 0;
        if (network && Reachability::networkStatus() == NetworkStatus::NotReachable)
            refusal = url_error::NotConnectedToInternet;
        else if (network && isReservedInvalidHost(hostOf(a.url)))
            refusal = url_error::CannotFindHost;
        if (refusal) {
            webkit_policy_decision_ignore(decision);
            if (a.targetIsMainFrame) s->fail(makeURLError(refusal, a.url), true);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No new windows: the page stays where it is.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        g_object_ref(decision);
        s->decisions.insert(decision);
        s->post([s, decision, a] {
            auto alive = s->alive;
            s->client->engineDecide(a, [s, alive, decision](bool allow) {
                if (!*alive || !s->decisions.erase(decision)) return;
                if (allow) webkit_policy_decision_use(decision);
                else webkit_policy_decision_ignore(decision);
                g_object_unref(decision);
            });
        });
        return TRUE;
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* s = static_cast<State*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED: {
                if (s->retrying) {
                    s->retrying = false;
                    s->failed = false;
                    break;
                }
                s->current = s->pending ? s->pending : s->next++;
                s->pending = 0;
                s->failed = false;
                Navigation n = s->current;
                s->post([s, n] { s->client->engineStarted(n); });
                break;
            }
            case WEBKIT_LOAD_COMMITTED: {
                Navigation n = s->current;
                s->post([s, n] { s->client->engineCommitted(n); });
                break;
            }
            case WEBKIT_LOAD_FINISHED: {
                Navigation n = s->current;
                if (!s->failed) s->post([s, n] { s->client->engineFinished(n); });
                break;
            }
            default: break;
        }
    }

    static gboolean onLoadFailed(WebKitWebView* v, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
        auto* s = static_cast<State*>(data);
        // A load stopped by a policy answer is no failure of the page.
        if (error->domain == WEBKIT_POLICY_ERROR &&
            error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
            s->failed = true;
            return TRUE;
        }
        (void)v;
        s->fail(mapError(error, uri ? uri : ""), event == WEBKIT_LOAD_STARTED);
        return TRUE;
    }

    // The allowance goes to the network process on the context's own channel,
    // while a load reaches it through the web process: a load started at once
    // may arrive first and fail again. A fetch from the network process on that
    // same channel answers only after the allowance is in place.
    struct Retry {
        State* state;
        std::shared_ptr<bool> alive;
        WebKitWebView* view;
        Navigation navigation;
        std::string uri;
    };
    static void retryAfterNetworkProcessCaughtUp(State* s, WebKitWebView* view, const std::string& uri) {
        auto* retry = new Retry{s, s->alive, view, s->current, uri};
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(shared().context);
        webkit_website_data_manager_fetch(
            data, WEBKIT_WEBSITE_DATA_COOKIES, s->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Retry> r(static_cast<Retry*>(p));
                GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                        nullptr);
                g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                // Gone, or another load took over meanwhile.
                if (!*r->alive || !r->state->retrying || r->state->current != r->navigation || r->state->pending) return;
                webkit_web_view_load_uri(r->view, r->uri.c_str());
            },
            retry);
    }

    // A certificate the system does not trust may still come from the extra
    // authority the platform trusts (a test backend's): then it is accepted for
    // its host and the page loads again; otherwise the load fails.
    static gboolean onTLSError(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                               gpointer data) {
        auto* s = static_cast<State*>(data);
        std::string u = uri ? uri : "";
        std::string host = hostOf(u);
        std::string ca = net::extraCAFile();
        bool trusted = false;
        if (!ca.empty() && !host.empty() && !s->retriedTLS.count(host)) {
            if (GTlsDatabase* db = g_tls_file_database_new(ca.c_str(), nullptr)) {
                GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
                GTlsCertificateFlags flags = g_tls_database_verify_chain(
                    db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                    G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
                trusted = flags == 0;
                g_object_unref(identity);
                g_object_unref(db);
            }
        }
        if (trusted) {
            s->retriedTLS.insert(host);
            webkit_web_context_allow_tls_certificate_for_host(shared().context, certificate, host.c_str());
            // The same navigation goes on: the refused attempt and the new start are not reported.
            s->failed = true;
            s->retrying = true;
            retryAfterNetworkProcessCaughtUp(s, view, u);
            return TRUE;
        }
        s->fail(makeURLError(url_error::ServerCertificateUntrusted, u), true);
        return TRUE;
    }

    static gboolean onDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* s = static_cast<State*>(data);
        DialogRequest r;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT: r.kind = DialogRequest::Kind::Alert; break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: r.kind = DialogRequest::Kind::Confirm; break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT: r.kind = DialogRequest::Kind::Prompt; break;
        }
        const char* m = webkit_script_dialog_get_message(dialog);
        r.message = m ? m : "";
        if (r.kind == DialogRequest::Kind::Prompt) {
            const char* d = webkit_script_dialog_prompt_get_default_text(dialog);
            if (d) r.defaultText = std::string(d);
        }
        webkit_script_dialog_ref(dialog);
        s->dialogs.insert(dialog);
        auto kind = r.kind;
        s->post([s, dialog, r, kind] {
            auto alive = s->alive;
            s->client->engineDialog(r, [s, alive, dialog, kind](std::optional<std::string> text, bool confirmed) {
                if (!*alive || !s->dialogs.erase(dialog)) return;
                if (kind == DialogRequest::Kind::Prompt && text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
                if (kind == DialogRequest::Kind::Confirm) webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            });
        });
        return TRUE;
    }
};

bool Engine::available() { return start(); }

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Engine> Engine::create(EngineClient& client, Size size, UserContentController* content) {
    if (!start()) return nullptr;
    auto st = std::make_unique<State>();
    st->client = &client;
    st->content = content;
    st->cancellable = g_cancellable_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    WebKitUserContentManager* ucm = content ? content->impl()->ensure() : nullptr;
    if (ucm)
        st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared().context, "settings",
                                                settings, "user-content-manager", ucm, nullptr));
    else
        st->view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared().context, "settings", settings, nullptr));
    g_object_unref(settings);
    st->window = gtk_offscreen_window_new();
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_window_set_default_size(GTK_WINDOW(st->window), w, h);
    gtk_widget_set_size_request(GTK_WIDGET(st->view), w, h);
    gtk_container_add(GTK_CONTAINER(st->window), GTK_WIDGET(st->view));
    gtk_widget_show_all(st->window);
    State* s = st.get();
    g_signal_connect(st->view, "decide-policy", G_CALLBACK(State::onDecide), s);
    g_signal_connect(st->view, "load-changed", G_CALLBACK(State::onLoadChanged), s);
    g_signal_connect(st->view, "load-failed", G_CALLBACK(State::onLoadFailed), s);
    g_signal_connect(st->view, "load-failed-with-tls-errors", G_CALLBACK(State::onTLSError), s);
    g_signal_connect(st->view, "script-dialog", G_CALLBACK(State::onDialog), s);
    return std::unique_ptr<Engine>(new Engine(std::move(st)));
}

Engine::~Engine() {
    auto* s = state_.get();
    *s->alive = false;
    g_cancellable_cancel(s->cancellable);
    g_signal_handlers_disconnect_by_data(s->view, s);
    for (auto* d : s->decisions) {
        webkit_policy_decision_ignore(d);
        g_object_unref(d);
    }
    for (auto* d : s->dialogs) {
        webkit_script_dialog_close(d);
        webkit_script_dialog_unref(d);
    }
    webkit_web_view_stop_loading(s->view);
    gtk_widget_destroy(s->window);
    g_object_unref(s->cancellable);
}

Navigation Engine::loadURI(const std::string& uri) {
    Navigation n = state_->begin();
    webkit_web_view_load_uri(state_->view, uri.c_str());
    return n;
}

Navigation Engine::loadLocalURI(const std::string& uri, const std::string& folderPrefix) {
    Navigation n = state_->begin();
    WebKitUserContentFilter* filter = folderPrefix.empty() ? nullptr : localPageFilter(folderPrefix);
    if (!filter) {
        state_->fail(makeURLError(url_error::NoPermissionsToReadFile, uri, "the page's loads cannot be limited"), true);
        return n;
    }
    // The rules act on pages of that folder only, so a manager shared with other views may keep them.
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(state_->view), filter);
    webkit_web_view_load_uri(state_->view, uri.c_str());
    return n;
}

Navigation Engine::loadHTML(const std::string& html, const std::string& baseURI) {
    Navigation n = state_->begin();
    webkit_web_view_load_html(state_->view, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str());
    return n;
}

Navigation Engine::reload() {
    Navigation n = state_->begin();
    webkit_web_view_reload(state_->view);
    return n;
}

void Engine::stop() { webkit_web_view_stop_loading(state_->view); }

std::string Engine::uri() const {
    const char* u = webkit_web_view_get_uri(state_->view);
    return u ? u : "";
}

void Engine::resize(Size size) {
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_widget_set_size_request(GTK_WIDGET(state_->view), w, h);
    gtk_window_resize(GTK_WINDOW(state_->window), w, h);
}

void Engine::setTransparent(bool transparent) {
    GdkRGBA c{1, 1, 1, transparent ? 0.0 : 1.0};
    webkit_web_view_set_background_color(state_->view, &c);
}

namespace {
struct EvalCall {
    std::shared_ptr<bool> alive;
    Engine::EvaluationHandler handler;
};

void evalDone(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (!*call->alive) {
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
        return;
    }
    Value value;
    std::string text;
    std::optional<Error> err;
    if (v) {
        value = convert(v, 0);
        text = textOf(v);
        g_object_unref(v);
    } else {
        err = Error{kWebKitErrorDomain, 4, error && error->message ? error->message : "A JavaScript exception occurred",
                    {}};
    }
    if (error) g_error_free(error);
    auto handler = std::move(call->handler);
    auto alive = call->alive;
    dispatch::Queue::main().async([alive, handler, value, text, err] {
        if (*alive && handler) handler(value, err, text);
    });
}

struct SnapCall {
    std::shared_ptr<bool> alive;
    std::function<void(std::optional<std::string>, std::optional<Error>)> handler;
};

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void snapDone(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapCall> call(static_cast<SnapCall*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
    std::optional<std::string> png;
    std::optional<Error> err;
    if (surface) {
        std::string bytes;
        if (cairo_surface_write_to_png_stream(surface, appendPng, &bytes) == CAIRO_STATUS_SUCCESS) png = bytes;
        cairo_surface_destroy(surface);
    }
    if (!png) err = Error{kWebKitErrorDomain, 1, error && error->message ? error->message : "snapshot failed", {}};
    if (error) g_error_free(error);
    auto alive = call->alive;
    auto handler = std::move(call->handler);
    dispatch::Queue::main().async([alive, handler, png, err] {
        if (*alive && handler) handler(png, err);
    });
}
}  // namespace

void Engine::evaluate(const std::string& script, EvaluationHandler handler) {
    auto* call = new EvalCall{state_->alive, std::move(handler)};
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, state_->cancellable, evalDone, call);
}

namespace {
struct WaitCall {
    bool done = false;
    std::string text;
};
void waitDone(GObject* object, GAsyncResult* result, gpointer data) {
    auto* w = static_cast<WaitCall*>(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (v) {
        w->text = textOf(v);
        g_object_unref(v);
    }
    if (error) g_error_free(error);
    w->done = true;
}
}  // namespace

bool Engine::evaluateAndWait(const std::string& script, std::string& text, double seconds) {
    auto* w = new WaitCall;
    GCancellable* cancel = g_cancellable_new();
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, cancel, waitDone, w);
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!w->done && std::chrono::steady_clock::now() < limit) waitForEvent(0.05);
    bool ok = w->done;
    if (!ok) {
        // The call ends later (cancelled); its record is freed then.
        g_cancellable_cancel(cancel);
        while (!w->done) g_main_context_iteration(nullptr, TRUE);
    }
    text = w->text;
    delete w;
    g_object_unref(cancel);
    return ok;
}

void Engine::snapshot(std::function<void(std::optional<std::string>, std::optional<Error>)> handler) {
    auto* call = new SnapCall{state_->alive, std::move(handler)};
    webkit_web_view_get_snapshot(state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, state_->cancellable, snapDone, call);
}

Value valueOfScriptResult(void* jscValue) { return convert(static_cast<JSCValue*>(jscValue), 0); }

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
