/*
 * Connects the host's own pages with the library through a delegate proxy. The platform view asks
 * the proxy about a navigation; one with the library's scheme is split into a method and a
 * variable name, the variable's JSON is read out of the page and the result goes to OLOstrelsoft.
 * Other navigations and the load events pass on to the host's delegate if it has the operation.
 * The view installs the proxy once, in its constructor; setDelegate later changes just the real
 * delegate behind it.
 */
#include "Views/OLWebView.h"

#include "App/OLOstrelsoft.h"
#include "Managers/OLConsoleLogManager.h"
#include "Utils/OLJSONLib.h"
#include "Utils/OLFormat.h"

using platform::LegacyWebView;
using platform::Value;

const char* const OLWebViewScheme = "olwebview";
const char* const OLWebViewInstalledScript = "window.OLOstrelsoftInstalled = true";

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A percent sign without two hex digits after it stays as it is: "a%20b" gives "a b", while "50%"
// comes back unchanged. Decoded bytes are not decoded again, so "%2541" ends as "%41".
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The scheme of a URL text, as written (empty when there is none).
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        if (!ok) return {};
    }
    return url.substr(0, colon);
}

// Host and last path component of an olwebview URL (query and fragment left out).
void methodAndVariable(const std::string& url, std::string& method, std::optional<std::string>& variable) {
    std::string rest = url.substr(url.find(':') + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto slash = rest.find('/');
    method = percentDecoded(rest.substr(0, slash));
    if (slash == std::string::npos) return;
    std::string path = rest.substr(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto last = path.substr(path.rfind('/') + 1);
    if (!last.empty()) variable = percentDecoded(last);
}

}  // namespace

bool OLWebViewDelegate::isVariableName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

bool OLWebViewDelegate::respondsTo(Operation op) const {
    // Answered without asking the host, because the marker script and the scheme check are needed
    // even when no host delegate is set.
    if (op == Operation::ShouldStartLoadWithRequest || op == Operation::DidStartLoad) return true;
    return realDelegate_ && realDelegate_->respondsTo(op);
}

void OLWebViewDelegate::webViewDidStartLoad(LegacyWebView& webView) {
    webView.stringByEvaluatingJavaScriptFromString(OLWebViewInstalledScript);
    if (realDelegate_ && realDelegate_->respondsTo(Operation::DidStartLoad)) realDelegate_->webViewDidStartLoad(webView);
}

void OLWebViewDelegate::webViewDidFinishLoad(LegacyWebView& webView) {
    if (realDelegate_ && realDelegate_->respondsTo(Operation::DidFinishLoad)) realDelegate_->webViewDidFinishLoad(webView);
}

void OLWebViewDelegate::didFailLoadWithError(LegacyWebView& webView, const platform::Error& error) {
    if (realDelegate_ && realDelegate_->respondsTo(Operation::DidFailLoadWithError))
        realDelegate_->didFailLoadWithError(webView, error);
}

bool OLWebViewDelegate::shouldStartLoadWithRequest(LegacyWebView& webView, const std::string& url,
                                                   platform::NavigationType type) {
    if (schemeOf(url) == OLWebViewScheme) {
        callLibrary(webView, url);
        return false;  // never loaded, and the host is not asked
    }
    if (realDelegate_ && realDelegate_->respondsTo(Operation::ShouldStartLoadWithRequest))
        return realDelegate_->shouldStartLoadWithRequest(webView, url, type);
    // With no host delegate, or one without this operation, the navigation goes ahead.
    return true;
}

void OLWebViewDelegate::callLibrary(LegacyWebView& webView, const std::string& url) {
    std::string method;
    std::optional<std::string> variable;
    methodAndVariable(url, method, variable);
    // Without a usable variable this keeps its default, which holds no array: both log calls are
    // then skipped, while registerForPush, which takes no arguments, still goes through.
    Value parsed;
    if (!variable) {
        OL_LOG_DEBUG("web page call %@ without a variable name", method);
    } else if (!isVariableName(*variable)) {
        // Evaluating or deleting it would run whatever the name holds.
        OL_LOG_DEBUG("web page call %@ refused: %@ is not a variable name", method, *variable);
    } else {
        // Evaluating the bare name answers the JSON text stored under it, so the read has to come
        // before the delete.
        parsed = OLJSONLib::objectFromJSONString(webView.stringByEvaluatingJavaScriptFromString(*variable));
        webView.stringByEvaluatingJavaScriptFromString(OLFormat("delete %@", *variable));
    }
    const auto* args = parsed.array();
    // The array ["buy", {"price": 5}] gives the name and the details. Elements after the second
    // are ignored, and a shorter array logs nothing.
    if (method == "logEvent" && args && args->size() > 1) {
        OLOstrelsoft::logEventWithName((*args)[0], (*args)[1]);
    } else if (method == "logError" && args && args->size() >= 2) {
        OLOstrelsoft::logErrorWithName((*args)[0], (*args)[1]);
    } else if (method == "registerForPush") {
        OLOstrelsoft::registerForPush();
    }
}

namespace {

// The marker is also in every page from its first script on: the start-of-load
// run reaches the page being left, which the engine then replaces.
std::shared_ptr<platform::UserContentController> markedContent() {
    auto content = platform::UserContentController::make();
    platform::UserScript marker;
    marker.source = OLWebViewInstalledScript;
    marker.injectionTime = platform::UserScriptInjectionTime::AtDocumentStart;
    marker.forMainFrameOnly = true;
    content->addUserScript(std::move(marker));
    return content;
}

}  // namespace

OLWebView::OLWebView(platform::Rect frame)
    : LegacyWebView(frame, markedContent()), fakeDelegate_(OLWebViewDelegate::initWithRealDelegate(nullptr)) {
    // The call names the base class on purpose: this class's own setDelegate would store the proxy
    // as the host's delegate and make it forward to itself.
    LegacyWebView::setDelegate(fakeDelegate_);
}

std::shared_ptr<OLWebView> OLWebView::make(platform::Rect frame) {
    auto view = std::make_shared<OLWebView>(frame);
    return view->isUsable() ? view : nullptr;
}

void OLWebView::setDelegate(std::shared_ptr<platform::LegacyWebViewDelegate> delegate) {
    realDelegate_ = delegate;
    if (fakeDelegate_) fakeDelegate_->setRealDelegate(std::move(delegate));
}
