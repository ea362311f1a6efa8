// The web engine module: every call into WebKitGTK, GTK and GLib's main
// context. One page is a WebKit web view in a GTK offscreen window; the
// platform reaches it through Platform/WebEngineModule.h only. What the
// platform knows (its queues, log, network, trust settings) comes through the
// host it hands over.
#include <cairo.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "Platform/WebEngineModule.h"

namespace platform::web {

namespace {

// Borrowed from the caller of ol_web_engine_module, which sets it before handing out the module.
// Code reached through the module therefore dereferences it without a check.
ModuleHost* g_host = nullptr;
ModuleHost& platformHost() { return *g_host; }

struct Shared {
    // Becomes true only once GTK is up and the context exists; newPage makes no page before that.
    // The context is common to all pages, so the proxy mode and accepted certificates apply to all
    // of them.
    bool started = false;
    WebKitWebContext* context = nullptr;
    bool offlineProxy = false;
};

Shared& shared() {
    // Allocated once and not freed, so the state stays valid during static destruction at exit.
    static auto* s = new Shared;
    return *s;
}

// While the simulated device is offline every network load goes to a proxy
// that nobody serves (the discard port on loopback), so it fails at once and
// is reported as "not connected"; no name is ever resolved meanwhile.
void syncProxy() {
    auto& s = shared();
    bool offline = platformHost().offline();
    // Without a context there is nothing to set yet; startEngine calls this again right after
    // making one. The remembered mode keeps repeated calls, one for each load, from setting the
    // same proxy again.
    if (!s.context || offline == s.offlineProxy) return;
    s.offlineProxy = offline;
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(s.context);
    if (offline) {
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    } else {
        // Online means a direct connection: the desktop's own proxy settings are not consulted.
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    }
}

int dispatchPendingEvents() {
    int n = 0;
    // Bounded: a page can keep the loop busy (timers, animations).
    while (n < 200 && g_main_context_iteration(nullptr, FALSE)) ++n;
    // A result of 200 means the bound was hit and more events may be waiting; a smaller one means
    // the loop had nothing ready.
    return n;
}

gboolean stopWaiting(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    // Returning this value destroys the timer source, so waitForEngineEvent must not remove it
    // again once the flag is set.
    return G_SOURCE_REMOVE;
}

// Runs one blocking iteration of the main context, which ends at the first event or wake-up, or at
// the timer. Callers therefore loop over their own condition. The time is cut to whole
// milliseconds and is at least 1: 0.05 becomes 50, 0.0002 becomes 1.
void waitForEngineEvent(double seconds) {
    bool timedOut = false;
    guint id = g_timeout_add(static_cast<guint>(std::max(1.0, seconds * 1000)), stopWaiting, &timedOut);
    g_main_context_iteration(nullptr, TRUE);
    // The timer holds the address of a local variable, so one that has not fired must go before
    // this function returns.
    if (!timedOut) g_source_remove(id);
}

// May be called again at will: after a success it returns at once, and after a failure it tries
// anew, because started is still false.
bool startEngine(std::string& failure) {
    auto& s = shared();
    if (s.started) return true;
    // Unlike gtk_init, this form reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        failure = "no display for the web engine (run under xvfb-run -a)";
        return false;
    }
    // An ephemeral context keeps website data such as cookies in memory only, so nothing carries
    // over to the next run.
    s.context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    s.started = true;
    // Needs the context made above; a device that is already offline gets its proxy here, before
    // the first page can load.
    syncProxy();
    return true;
}

// ---------------------------------------------------------------- values

Value convert(JSCValue* v, int depth) {
    // The depth limit ends objects that contain themselves: levels 0 to 64 are converted, and
    // whatever lies deeper becomes an empty Value. Undefined and null become the same empty Value.
    if (!v || depth > 64 || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return Value();
    if (jsc_value_is_boolean(v)) return Value(static_cast<bool>(jsc_value_to_boolean(v)));
    if (jsc_value_is_number(v)) {
        double d = jsc_value_to_double(v);
        // Whole numbers become integers. The bound lies just under 2 to the power 53, up to which
        // a double holds each integer exactly. So 3.0 gives the integer 3, while 3.5, 1e20, NaN
        // and infinity stay doubles.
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
        // Longer arrays are cut after 100000 elements, which bounds the time one page value can
        // take.
        for (int i = 0; i < n && i < 100000; ++i) {
            JSCValue* e = jsc_value_object_get_property_at_index(v, static_cast<guint>(i));
            out.push_back(convert(e, depth + 1));
            if (e) g_object_unref(e);
        }
        return Value(std::move(out));
    }
    if (jsc_value_is_object(v)) {
        // Tested before the general object case, because a date has no enumerable properties and
        // would come out as an empty dictionary. JavaScript counts milliseconds and Date takes
        // seconds: 1500 becomes 1.5.
        if (jsc_value_object_is_instance_of(v, "Date")) {
            JSCValue* t = jsc_value_object_invoke_method(v, "getTime", G_TYPE_NONE);
            double ms = t ? jsc_value_to_double(t) : 0;
            if (t) g_object_unref(t);
            return Value(Date{ms / 1000.0});
        }
        // Functions are objects as well. One held in a property keeps its key in the dictionary,
        // with an empty Value.
        if (jsc_value_is_function(v)) return Value();
        Dictionary out;
        gchar** names = jsc_value_object_enumerate_properties(v);
        // The list of names is null for an object without properties; the loop and g_strfreev both
        // accept that.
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
    // Gives the JavaScript string form, so the number 3 becomes "3". Undefined and null are caught
    // first, since they would otherwise turn into the words "undefined" and "null".
    if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return {};
    char* text = jsc_value_to_string(v);
    std::string out(text ? text : "");
    g_free(text);
    return out;
}

// ---------------------------------------------------------------- errors

Error mapError(const GError* e, const std::string& uri) {
    // Cancellation comes before the offline test, so a load stopped on an offline device is still
    // reported as cancelled.
    if (e->domain == WEBKIT_NETWORK_ERROR && e->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        return platformHost().urlError(url_error::Cancelled, uri, e->message);
    // Offline, the failure comes from the proxy nobody serves and its text would mislead, so it is
    // replaced whatever its domain. File pages need no network and keep their real error.
    if (platformHost().offline() && uri.rfind("file:", 0) != 0)
        return platformHost().urlError(url_error::NotConnectedToInternet, uri, e->message);
    // Remains Unknown when the error's domain is none of those tested below.
    long code = url_error::Unknown;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        switch (e->code) {
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: code = url_error::FileDoesNotExist; break;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: code = url_error::UnsupportedURL; break;
            default: {
                // The remaining codes do not tell a bad name from a refused connection, so the
                // message decides. "onnect" matches both "Connect" and "connect". The name test
                // comes first: a text that mentions both resolving and connecting gives
                // CannotFindHost.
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
    return platformHost().urlError(code, uri, e->message ? e->message : "");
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

std::string hostOf(const std::string& uri) { return platformHost().hostOf(uri); }

// ---------------------------------------------------------------- local pages

struct RulesCompile {
    // Set by the callback on failure too, with filter left null. The two fields together tell a
    // failed compile from one that is still running.
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
};

// The compiled rules of `folder`, made once per folder and process. The
// engine compiles into a store on disk: a private folder of the system's
// temporary directory, removed once the rules are in memory.
WebKitUserContentFilter* localPageFilter(const std::string& folder) {
    // Only successful compiles are stored, so a folder whose rules failed is compiled again at its
    // next load. A stored filter keeps its reference for the life of the process.
    static auto* cache = new std::map<std::string, WebKitUserContentFilter*>;
    if (auto it = cache->find(folder); it != cache->end()) return it->second;
    std::string dir = (std::filesystem::path(g_get_tmp_dir()) / "ol-content-rules-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so dir holds the real path
    // from here on.
    if (!mkdtemp(dir.data())) return nullptr;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    std::string rules = platformHost().localPageRules(folder);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    // Shared with the callback and deleted below only after the callback has set done, so the
    // callback does not write to freed memory.
    auto* compile = new RulesCompile;
    // The cache size serves as a number, so the first folder gets "local-page-0". A new attempt
    // after a failure may reuse a number without a clash, because each attempt has its own store
    // directory.
    std::string identifier = "local-page-" + std::to_string(cache->size());
    webkit_user_content_filter_store_save(
        store, identifier.c_str(), source, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<RulesCompile*>(data);
            GError* error = nullptr;
            c->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
            if (error) {
                platformHost().log(std::string("web: content rules not compiled: ") + error->message);
                g_error_free(error);
            }
            c->done = true;
        },
        compile);
    g_bytes_unref(source);
    // Bounded in real time: a few milliseconds in practice.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!compile->done && std::chrono::steady_clock::now() < limit) waitForEngineEvent(0.05);
    // With an error code the removal does not throw; files that stay behind do not change the
    // result.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!compile->done) return nullptr;  // the late answer still finds its record
    WebKitUserContentFilter* filter = compile->filter;
    delete compile;
    g_object_unref(store);
    if (filter) (*cache)[folder] = filter;
    return filter;
}

// ---------------------------------------------------------------- user content

// A controller's user scripts and message handlers: one user content manager,
// made when the first page uses the controller.
class GtkContent : public ModuleContent {
public:
    explicit GtkContent(ContentClient& client) : client_(client), manager_(webkit_user_content_manager_new()) {}
    // A web view holds its own reference to the manager, which can therefore outlive this object.
    // Without the disconnects a later message would reach bindings that are already freed.
    ~GtkContent() override {
        for (auto& [name, id] : registered_) g_signal_handler_disconnect(manager_, id);
        g_object_unref(manager_);
    }

    WebKitUserContentManager* manager() const { return manager_; }

    void addScript(const UserScript& script) override {
        WebKitUserScript* us = makeScript(script);
        webkit_user_content_manager_add_script(manager_, us);
        // The manager keeps its own reference to the script, so the one from makeScript is given
        // back.
        webkit_user_script_unref(us);
    }

    void removeAllScripts() override { webkit_user_content_manager_remove_all_scripts(manager_); }

    void registerName(const std::string& name) override {
        // A second registration of a name is ignored, so a message is delivered once. If WebKit
        // refuses the name, nothing is recorded, and unregisterName finds nothing to undo.
        if (registered_.count(name)) return;
        if (!webkit_user_content_manager_register_script_message_handler(manager_, name.c_str())) return;
        // The signal keeps this address as its data. The binding sits on the heap, so it stays put
        // when the vector grows, and it lives until the content object goes, even if the name is
        // unregistered earlier.
        bindings_.push_back(std::make_unique<Binding>(Binding{this, name}));
        // The part after the colons limits the connection to one name: for "log" the signal is
        // "script-message-received::log".
        std::string signal = "script-message-received::" + name;
        registered_[name] = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(onMessage), bindings_.back().get());
    }

    void unregisterName(const std::string& name) override {
        auto it = registered_.find(name);
        if (it == registered_.end()) return;
        // A name added again later gets one connection, not two.
        g_signal_handler_disconnect(manager_, it->second);
        webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
        registered_.erase(it);
    }

private:
    struct Binding {
        GtkContent* content;
        std::string name;
    };

    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* b = static_cast<Binding*>(data);
        // The value is converted inside the signal, while WebKit's result is valid. The client is
        // called directly here, whereas a page's load and dialog events go through
        // PageState::post.
        b->content->client_.contentMessage(b->name, convert(webkit_javascript_result_get_js_value(result), 0));
    }

    static WebKitUserScript* makeScript(const UserScript& s) {
        // The pointers borrow the strings of s, which is enough because WebKit copies them during
        // the call. The array must end with a null pointer. An empty list is passed as null, which
        // lets the script run on pages of any address.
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

    // A reference, so the client must outlive this object.
    ContentClient& client_;
    WebKitUserContentManager* manager_;
    std::map<std::string, gulong> registered_;  // name -> signal connection
    std::vector<std::unique_ptr<Binding>> bindings_;
};

// ---------------------------------------------------------------- pages

struct PageState {
    EngineClient* client = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = nullptr;
    // Turned false when the page is destroyed. Posted tasks and asynchronous callbacks hold a copy
    // of the pointer, so they can ask whether the page still exists without touching this struct.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Decisions still waiting for the client, each with a reference taken in onDecide. Whoever
    // erases an entry settles it and drops the reference; the page's destructor does so for the
    // rest. The dialogs below follow the same rule.
    std::set<WebKitPolicyDecision*> decisions;
    std::set<WebKitScriptDialog*> dialogs;
    // Numbers begin at 1, so that 0 can mean "none" in pending and current.
    Navigation next = 1;
    Navigation pending = 0;  // asked for, not started yet
    Navigation current = 0;
    bool failed = false;     // the current load already failed
    std::set<std::string> retriedTLS;  // hosts whose certificate was accepted once
    bool retrying = false;              // a load started again after accepting a certificate
    std::string failingURI;

    void post(std::function<void()> f) {
        // The task carries its own copy of the flag and tests it before f runs, because this
        // struct may be gone by then.
        auto a = alive;
        platformHost().post([a, f = std::move(f)] {
            if (*a) f();
        });
    }

    // Numbers a load before WebKit is asked for it, so the caller has the number at once and
    // onLoadChanged adopts it at the start. If a second load is asked for before the first has
    // started, its number replaces the first in pending: after 1 and 2, the next start is reported
    // as 2.
    Navigation begin() {
        pending = next++;
        failed = false;
        retrying = false;  // a new load replaces a retry still waiting
        // Done before the request goes out, so the load already uses the proxy mode that fits the
        // device's present state.
        syncProxy();
        return pending;
    }

    void fail(const Error& error, bool provisional) {
        // One failure is reported per load. The flag also silences the finish that WebKit signals
        // after a failed load.
        if (failed) return;
        failed = true;
        // Before the page's first start current is 0, so a refusal that early is reported under
        // the pending number.
        Navigation n = current ? current : pending;
        post([this, n, error, provisional] { client->engineFailed(n, error, provisional); });
    }

    static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
        auto* s = static_cast<PageState*>(data);
        // FALSE leaves responses to WebKit's default handling; only navigations and new windows
        // are judged here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        NavigationAction a;
        a.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        a.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
        // A navigation aimed at a named frame does not count as the main frame, and neither does a
        // new window.
        a.targetIsMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                              webkit_navigation_action_get_frame_name(action) == nullptr;
        // Network pages while the device is offline, and reserved ".invalid"
        // names (which never resolve), fail here: no connection, no resolver.
        bool network = a.url.rfind("http:", 0) == 0 || a.url.rfind("https:", 0) == 0;
        // Stays 0 when neither rule applies. Both rules look at http and https only, so file pages
        // pass them even while the device is offline.
        long refusal = 0;
        if (network && platformHost().offline())
            refusal = url_error::NotConnectedToInternet;
        else if (network && platformHost().isReservedInvalidHost(hostOf(a.url)))
            refusal = url_error::CannotFindHost;
        if (refusal) {
            webkit_policy_decision_ignore(decision);
            // A refused subframe stays empty without failing the page; a refused main frame is the
            // failure of the load.
            if (a.targetIsMainFrame) s->fail(platformHost().urlError(refusal, a.url, ""), true);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No new windows: the page stays where it is.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // WebKit's own reference may go once the handler returns, while the client may answer much
        // later. Returning TRUE with the decision unanswered keeps the navigation waiting.
        g_object_ref(decision);
        s->decisions.insert(decision);
        s->post([s, decision, a] {
            // Copied before the client is called: the answer may come after the page is gone, and
            // then s must not be touched.
            auto alive = s->alive;
            s->client->engineDecide(a, [s, alive, decision](bool allow) {
                // Erasing gives 0 when the decision was already answered. A second answer thus
                // does nothing, instead of using a reference already dropped.
                if (!*alive || !s->decisions.erase(decision)) return;
                if (allow) webkit_policy_decision_use(decision);
                else webkit_policy_decision_ignore(decision);
                g_object_unref(decision);
            });
        });
        return TRUE;
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* s = static_cast<PageState*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED: {
                if (s->retrying) {
                    // The retry belongs to the navigation already announced, so current keeps its
                    // number and no start is reported. Clearing failed lets the finish of this
                    // attempt through.
                    s->retrying = false;
                    s->failed = false;
                    break;
                }
                // A start that no call asked for, such as a link followed in the page, takes a
                // fresh number: with nothing pending and next at 4, current becomes 4 and next 5.
                s->current = s->pending ? s->pending : s->next++;
                s->pending = 0;
                s->failed = false;
                // Copied for the task, since current may already name a later load when the task
                // runs.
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
                // WebKit signals a finish after failed loads as well; the test keeps the client
                // from hearing both outcomes.
                if (!s->failed) s->post([s, n] { s->client->engineFinished(n); });
                break;
            }
            default: break;
        }
    }

    static gboolean onLoadFailed(WebKitWebView* v, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
        auto* s = static_cast<PageState*>(data);
        // A load stopped by a policy answer is no failure of the page.
        if (error->domain == WEBKIT_POLICY_ERROR &&
            error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
            // Marks the load as failed without telling the client, so that neither a failure nor a
            // finish is reported for it.
            s->failed = true;
            return TRUE;
        }
        (void)v;
        // A failure while the event is still WEBKIT_LOAD_STARTED came before any content was
        // committed, which is what provisional means here. Returning TRUE keeps WebKit from
        // showing its own error page.
        s->fail(mapError(error, uri ? uri : ""), event == WEBKIT_LOAD_STARTED);
        return TRUE;
    }

    // The allowance goes to the network process on the context's own channel,
    // while a load reaches it through the web process: a load started at once
    // may arrive first and fail again. A fetch from the network process on that
    // same channel answers only after the allowance is in place.
    struct Retry {
        // May be dangling by the time the answer comes, so alive is read first.
        PageState* state;
        std::shared_ptr<bool> alive;
        WebKitWebView* view;
        Navigation navigation;
        std::string uri;
    };
    static void retryAfterNetworkProcessCaughtUp(PageState* s, WebKitWebView* view, const std::string& uri) {
        // Stores the current number, so the late answer can tell whether the page is still at the
        // same navigation.
        auto* retry = new Retry{s, s->alive, view, s->current, uri};
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(shared().context);
        // Only the moment of the answer matters; the cookie records themselves are freed unread.
        // Destroying the page cancels the fetch, and the callback still runs then.
        webkit_website_data_manager_fetch(
            data, WEBKIT_WEBSITE_DATA_COOKIES, s->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                // Takes the record over at once, so each way out of the callback frees it.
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
        auto* s = static_cast<PageState*>(data);
        std::string u = uri ? uri : "";
        std::string host = hostOf(u);
        std::string ca = platformHost().extraCAFile();
        bool trusted = false;
        // A host gets one retry per page. If its certificate is refused again after being allowed,
        // the error is reported instead of starting an endless round of loads.
        if (!ca.empty() && !host.empty() && !s->retriedTLS.count(host)) {
            if (GTlsDatabase* db = g_tls_file_database_new(ca.c_str(), nullptr)) {
                // The identity makes the verification compare the certificate's names with the
                // host as well.
                GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
                GTlsCertificateFlags flags = g_tls_database_verify_chain(
                    db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                    G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
                // Flags are set for problems found, so 0 means that the chain, the dates and the
                // host name all passed.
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
            // Must be set before the fetch below is started, since its answer gives up when the
            // flag is false. A load begun by the client in the meantime clears it in begin() and
            // so cancels the retry.
            s->retrying = true;
            retryAfterNetworkProcessCaughtUp(s, view, u);
            return TRUE;
        }
        // Reported as provisional, because the handshake fails before any content arrives.
        s->fail(platformHost().urlError(url_error::ServerCertificateUntrusted, u, ""), true);
        return TRUE;
    }

    static gboolean onDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* s = static_cast<PageState*>(data);
        DialogRequest r;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT: r.kind = DialogRequest::Kind::Alert; break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            // The question on leaving a page is answered like a confirm, so it shares that kind
            // and the client need not tell them apart.
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: r.kind = DialogRequest::Kind::Confirm; break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT: r.kind = DialogRequest::Kind::Prompt; break;
        }
        const char* m = webkit_script_dialog_get_message(dialog);
        r.message = m ? m : "";
        if (r.kind == DialogRequest::Kind::Prompt) {
            const char* d = webkit_script_dialog_prompt_get_default_text(dialog);
            if (d) r.defaultText = std::string(d);
        }
        // The reference keeps the dialog open after the signal returns. The page's script stays
        // blocked until the dialog is closed, either by the client's answer or by the page's
        // destructor.
        webkit_script_dialog_ref(dialog);
        s->dialogs.insert(dialog);
        auto kind = r.kind;
        s->post([s, dialog, r, kind] {
            auto alive = s->alive;
            s->client->engineDialog(r, [s, alive, dialog, kind](std::optional<std::string> text, bool confirmed) {
                if (!*alive || !s->dialogs.erase(dialog)) return;
                // A prompt answered without a text gets none set, and the script then receives
                // null, as after a cancel.
                if (kind == DialogRequest::Kind::Prompt && text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
                if (kind == DialogRequest::Kind::Confirm) webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            });
        });
        return TRUE;
    }
};

// Owns the state whose raw address the signal handlers hold, so the state sits on the heap and
// does not move. The load functions take a number from begin() first and then hand the request to
// WebKit.
class GtkPage : public Engine {
public:
    explicit GtkPage(std::unique_ptr<PageState> state) : state_(std::move(state)) {}
    ~GtkPage() override;

    Navigation loadURI(const std::string& uri) override;
    Navigation loadLocalURI(const std::string& uri, const std::string& folderPrefix) override;
    Navigation loadHTML(const std::string& html, const std::string& baseURI) override;
    Navigation reload() override;
    void stop() override;
    std::string uri() const override;
    void resize(Size size) override;
    void setTransparent(bool transparent) override;
    void evaluate(const std::string& script, EvaluationHandler handler) override;
    bool evaluateAndWait(const std::string& script, std::string& text, double seconds) override;
    void snapshot(std::function<void(std::optional<std::string> png, std::optional<Error> error)> handler) override;

private:
    std::unique_ptr<PageState> state_;
};

std::unique_ptr<Engine> newPage(EngineClient& client, Size size, ModuleContent* content) {
    // Null until startEngine has succeeded, since the view needs the shared context.
    if (!shared().started) return nullptr;
    auto st = std::make_unique<PageState>();
    st->client = &client;
    st->cancellable = g_cancellable_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The cast is unchecked: content must come from this module's makeContent, or be null.
    WebKitUserContentManager* ucm = content ? static_cast<GtkContent*>(content)->manager() : nullptr;
    // The manager can be given only when the view is constructed. Without one WebKit makes a
    // manager for the view, and loadLocalURI puts its rules there.
    if (ucm)
        st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared().context, "settings",
                                                settings, "user-content-manager", ucm, nullptr));
    else
        st->view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared().context, "settings", settings, nullptr));
    g_object_unref(settings);
    st->window = gtk_offscreen_window_new();
    // Sizes are rounded to whole pixels and kept at 1 or more, so an empty view still gets a
    // usable surface: 319.6 becomes 320, and 0 becomes 1.
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_window_set_default_size(GTK_WINDOW(st->window), w, h);
    gtk_widget_set_size_request(GTK_WIDGET(st->view), w, h);
    // The window takes over the view's floating reference, so destroying the window is enough to
    // release the view.
    gtk_container_add(GTK_CONTAINER(st->window), GTK_WIDGET(st->view));
    gtk_widget_show_all(st->window);
    // This address stays the same when the pointer moves into GtkPage, so the handlers may keep
    // it.
    PageState* s = st.get();
    g_signal_connect(st->view, "decide-policy", G_CALLBACK(PageState::onDecide), s);
    g_signal_connect(st->view, "load-changed", G_CALLBACK(PageState::onLoadChanged), s);
    g_signal_connect(st->view, "load-failed", G_CALLBACK(PageState::onLoadFailed), s);
    g_signal_connect(st->view, "load-failed-with-tls-errors", G_CALLBACK(PageState::onTLSError), s);
    g_signal_connect(st->view, "script-dialog", G_CALLBACK(PageState::onDialog), s);
    return std::make_unique<GtkPage>(std::move(st));
}

// The order matters. The alive flag falls first, so callbacks that end later find the page gone.
// The cancel ends running scripts, snapshots and fetches. Handlers are disconnected before loading
// stops, because the stop itself signals a failure that would reach a state being torn down. The
// window goes after all uses of the view.
GtkPage::~GtkPage() {
    auto* s = state_.get();
    *s->alive = false;
    g_cancellable_cancel(s->cancellable);
    g_signal_handlers_disconnect_by_data(s->view, s);
    // Nobody can answer these any more, so they are settled here: decisions are refused and
    // dialogs closed, and the references taken in the handlers are given back.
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

Navigation GtkPage::loadURI(const std::string& uri) {
    Navigation n = state_->begin();
    webkit_web_view_load_uri(state_->view, uri.c_str());
    return n;
}

Navigation GtkPage::loadLocalURI(const std::string& uri, const std::string& folderPrefix) {
    Navigation n = state_->begin();
    WebKitUserContentFilter* filter = folderPrefix.empty() ? nullptr : localPageFilter(folderPrefix);
    // The page is not loaded without its rules: an empty prefix or a failed compile ends as a
    // failure. The first load of a folder may block here while its rules are compiled; later ones
    // use the cached filter.
    if (!filter) {
        state_->fail(
            platformHost().urlError(url_error::NoPermissionsToReadFile, uri, "the page's loads cannot be limited"), true);
        return n;
    }
    // The rules act on pages of that folder only, so a manager shared with other views may keep them.
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(state_->view), filter);
    webkit_web_view_load_uri(state_->view, uri.c_str());
    return n;
}

Navigation GtkPage::loadHTML(const std::string& html, const std::string& baseURI) {
    Navigation n = state_->begin();
    // With a null base WebKit uses about:blank, so relative addresses in the text have nothing to
    // resolve against.
    webkit_web_view_load_html(state_->view, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str());
    return n;
}

Navigation GtkPage::reload() {
    Navigation n = state_->begin();
    webkit_web_view_reload(state_->view);
    return n;
}

// A load under way ends with WebKit's cancelled error, which onLoadFailed passes on as
// url_error::Cancelled.
void GtkPage::stop() { webkit_web_view_stop_loading(state_->view); }

std::string GtkPage::uri() const {
    // Null before the first load, hence the empty string.
    const char* u = webkit_web_view_get_uri(state_->view);
    return u ? u : "";
}

void GtkPage::resize(Size size) {
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    // The size request acts as a minimum for the window, so it has to change as well, or the
    // window could not shrink.
    gtk_widget_set_size_request(GTK_WIDGET(state_->view), w, h);
    gtk_window_resize(GTK_WINDOW(state_->window), w, h);
}

void GtkPage::setTransparent(bool transparent) {
    GdkRGBA c{1, 1, 1, transparent ? 0.0 : 1.0};
    webkit_web_view_set_background_color(state_->view, &c);
}

namespace {
struct EvalCall {
    // Copied from the page, because evalDone runs even when the page was destroyed in the
    // meantime.
    std::shared_ptr<bool> alive;
    Engine::EvaluationHandler handler;
};

void evalDone(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    // The finish call comes before the alive test, since it hands over the value or the error, and
    // one of them must be freed in either case.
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
        // The handler gets both forms: a script result of 3 arrives as an integer Value and as the
        // text "3".
        text = textOf(v);
        g_object_unref(v);
    } else {
        err = Error{kWebKitErrorDomain, 4, error && error->message ? error->message : "A JavaScript exception occurred",
                    {}};
    }
    if (error) g_error_free(error);
    auto handler = std::move(call->handler);
    auto alive = call->alive;
    // The flag is tested once more inside the task, because the page may go between this call and
    // the task's turn.
    platformHost().post([alive, handler, value, text, err] {
        if (*alive && handler) handler(value, err, text);
    });
}

struct SnapCall {
    std::shared_ptr<bool> alive;
    std::function<void(std::optional<std::string>, std::optional<Error>)> handler;
};

// cairo hands the file over in pieces, so each call appends to what is already there.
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
    // The handler gets either a picture or an error, not both. When the surface came but could not
    // be encoded there is no GError, so the fixed text is used.
    if (!png) err = Error{kWebKitErrorDomain, 1, error && error->message ? error->message : "snapshot failed", {}};
    if (error) g_error_free(error);
    auto alive = call->alive;
    auto handler = std::move(call->handler);
    platformHost().post([alive, handler, png, err] {
        if (*alive && handler) handler(png, err);
    });
}
}  // namespace

void GtkPage::evaluate(const std::string& script, EvaluationHandler handler) {
    // Ownership passes to evalDone, which is called once for this request, cancelled or not.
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
    // A script that throws leaves text empty but still sets done, so evaluateAndWait returns true
    // for it; false there means the time ran out.
    if (error) g_error_free(error);
    w->done = true;
}
}  // namespace

// Blocks the caller while running the main context, so the page's signals are handled meanwhile.
bool GtkPage::evaluateAndWait(const std::string& script, std::string& text, double seconds) {
    auto* w = new WaitCall;
    // A cancellable of its own, so that a timeout ends this one call and not the page's other
    // operations.
    GCancellable* cancel = g_cancellable_new();
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, cancel, waitDone, w);
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!w->done && std::chrono::steady_clock::now() < limit) waitForEngineEvent(0.05);
    // Read before the cancel below, which also ends with done set and would hide the timeout.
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

void GtkPage::snapshot(std::function<void(std::optional<std::string>, std::optional<Error>)> handler) {
    auto* call = new SnapCall{state_->alive, std::move(handler)};
    webkit_web_view_get_snapshot(state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, state_->cancellable, snapDone, call);
}

// ---------------------------------------------------------------- pictures

struct PngReader {
    const std::string* bytes;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // A picture that ends too early gives a read error instead of a read past the end: with 10
    // bytes, 8 of them read, a request for 4 fails because 12 exceeds 10.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy(r->bytes->begin() + static_cast<long>(r->at), r->bytes->begin() + static_cast<long>(r->at + length), data);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Limited to half the shorter side so that the corner arcs do not overlap: a radius of 30 on a
    // 100 by 40 rectangle becomes 20.
    r = std::min({r, w / 2, h / 2});
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a new sub-path the first arc would be joined by a line to wherever the last path
    // ended. The arcs run clockwise from the top right corner, and cairo adds the straight sides
    // between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

class CairoCanvas : public Canvas {
public:
    CairoCanvas(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {
        // What lies under every window: black.
        cairo_set_source_rgb(cr_, 0, 0, 0);
        // The opaque ground stays opaque under whatever is painted over it, so a translucent
        // window darkens instead of leaving holes in the picture.
        cairo_paint(cr_);
    }
    ~CairoCanvas() override {
        if (cr_) cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }

    void beginLayer(double x, double y) override {
        // Saved before the move, so the restore in endLayer brings back the parent's origin.
        // Offsets add up: a layer at 10, 20 inside one at 5, 5 draws from 15, 25. Each beginLayer
        // needs its endLayer.
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_push_group(cr_);
    }
    void endLayer(double alpha) override {
        cairo_pop_group_to_source(cr_);
        // The layer is blended as a whole. At alpha 0.5 an opaque subview still hides its parent's
        // background, and both fade together over what lies below.
        cairo_paint_with_alpha(cr_, alpha);
        cairo_restore(cr_);
    }
    void clipRoundedRect(const Rect& r, double radius) override {
        roundedRect(cr_, r.x, r.y, r.width, r.height, radius);
        // The clip holds until the layer ends, so it cuts the content and the subviews drawn after
        // it.
        cairo_clip(cr_);
    }
    void fillRoundedRect(const Rect& r, double radius, const Color& color) override {
        setColor(cr_, color);
        roundedRect(cr_, r.x, r.y, r.width, r.height, radius);
        cairo_fill(cr_);
    }
    void strokeRoundedRect(const Rect& r, double radius, double lineWidth, const Color& color) override {
        setColor(cr_, color);
        cairo_set_line_width(cr_, lineWidth);
        roundedRect(cr_, r.x, r.y, r.width, r.height, radius);
        cairo_stroke(cr_);
    }
    void drawPicture(const std::string& png, Size size) override {
        PngReader r{&png};
        cairo_surface_t* img = cairo_image_surface_create_from_png_stream(readPng, &r);
        // On bad data cairo returns a surface in an error state, not null. Nothing is drawn then,
        // and the surface is destroyed either way.
        if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
            cairo_set_source_surface(cr_, img, 0, 0);
            // The picture is cut to the size, not scaled: of one 200 pixels wide, a 100 wide view
            // shows the left half.
            cairo_rectangle(cr_, 0, 0, size.width, size.height);
            cairo_fill(cr_);
        }
        cairo_surface_destroy(img);
    }
    void drawCenteredText(const std::string& text, double fontSize, const Color& color, Size size) override {
        setColor(cr_, color);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr_, fontSize);
        cairo_text_extents_t ext;
        cairo_text_extents(cr_, text.c_str(), &ext);
        // The bearings lead from the text's origin on the baseline to its ink box, and it is that
        // box which is centred. With a width of 40, a bearing of 2 and a view of 100, the origin
        // is at 30 - 2 = 28.
        cairo_move_to(cr_, (size.width - ext.width) / 2 - ext.x_bearing, (size.height - ext.height) / 2 - ext.y_bearing);
        cairo_show_text(cr_, text.c_str());
    }
    // The picture is done: nothing is drawn after it is written.
    bool writePNG(const std::string& path) override {
        if (cr_) cairo_destroy(cr_);
        cr_ = nullptr;
        return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

std::optional<PixelValue> pixelOf(const std::string& pngPath, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(pngPath.c_str());
    std::optional<PixelValue> out;
    // An unreadable file gives an error surface, whose status is tested before its size; the
    // result is then empty, as it is for a point outside.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
        x < cairo_image_surface_get_width(s) && y < cairo_image_surface_get_height(s)) {
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // Rows may be padded, so the row offset uses the stride and not the width times 4.
        int stride = cairo_image_surface_get_stride(s);
        std::uint32_t px;
        std::memcpy(&px, data + y * stride + x * 4, 4);
        std::uint8_t a = px >> 24;
        // cairo stores colours multiplied by alpha, and this divides it out again with rounding: a
        // stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 is handled apart to
        // avoid a division by zero.
        auto un = [a](std::uint32_t c) {
            return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
        };
        out = PixelValue{un((px >> 16) & 0xff), un((px >> 8) & 0xff), un(px & 0xff), a};
    }
    cairo_surface_destroy(s);
    return out;
}

// ---------------------------------------------------------------- the module

class GtkModule : public Module {
public:
    bool start(std::string& failure) override { return startEngine(failure); }
    int dispatchPending() override { return dispatchPendingEvents(); }
    void waitForEvent(double seconds) override { waitForEngineEvent(seconds); }
    // Makes a waitForEvent that is blocked in the main context return early; GLib allows this call
    // from another thread.
    void wakeUp() override { g_main_context_wakeup(nullptr); }
    void networkChanged() override { syncProxy(); }
    std::unique_ptr<ModuleContent> makeContent(ContentClient& client) override {
        return std::make_unique<GtkContent>(client);
    }
    std::unique_ptr<Engine> makePage(EngineClient& client, Size size, ModuleContent* content) override {
        return newPage(client, size, content);
    }
    std::unique_ptr<Canvas> makeCanvas(int width, int height) override {
        return std::make_unique<CairoCanvas>(width, height);
    }
    std::optional<PixelValue> pixelAt(const std::string& pngPath, int x, int y) override {
        return pixelOf(pngPath, x, y);
    }
};

}  // namespace

}  // namespace platform::web

// C linkage gives the entry a plain name to look up, and the visibility attribute exports it even
// when the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) platform::web::Module* ol_web_engine_module(
    int version, platform::web::ModuleHost* host) {
    // Another version could mean a different layout of the interfaces, so the caller gets nullptr
    // and a host set earlier stays in place.
    if (version != platform::web::kEngineModuleVersion || !host) return nullptr;
    // One module serves the whole process. A later call returns the same object but makes its host
    // the current one.
    static auto* module = new platform::web::GtkModule;
    platform::web::g_host = host;
    return module;
}
