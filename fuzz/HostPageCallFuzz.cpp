// A host page's navigations as its web view's delegate proxy decides them:
// olwebview calls (method, variable name, percent escapes, query and fragment)
// and every other URL. Without a display there is no engine, so a page
// variable reads as empty; what is exercised is the reading of the URL.
#include <cstdlib>

#include "FuzzSupport.h"
#include "Platform/LegacyWebView.h"
#include "Views/OLWebView.h"

namespace {

// The host's own delegate: lets every other navigation through.
struct Host : platform::LegacyWebViewDelegate {
    bool respondsTo(Operation) const override { return true; }
    bool shouldStartLoadWithRequest(platform::LegacyWebView&, const std::string&, platform::NavigationType) override {
        ++asked;
        return true;
    }
    int asked = 0;
};

std::shared_ptr<Host> host;
std::shared_ptr<OLWebViewDelegate> proxy;
std::shared_ptr<platform::LegacyWebView> view;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No web engine: the run must not depend on a display being there.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    olfuzz::setUpSandbox();
    host = std::make_shared<Host>();
    proxy = OLWebViewDelegate::initWithRealDelegate(host);
    view = std::make_shared<platform::LegacyWebView>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url = olfuzz::text(data, size);
    const int before = host->asked;
    const bool load = proxy->shouldStartLoadWithRequest(*view, url, platform::NavigationType::Other);
    // A library call is never loaded nor shown to the host; anything else is the host's to decide.
    const bool call = url.rfind(std::string(OLWebViewScheme) + ":", 0) == 0;
    if (call == load || (host->asked == before) != call) std::abort();
    (void)OLWebViewDelegate::isVariableName(url);
    return 0;
}
