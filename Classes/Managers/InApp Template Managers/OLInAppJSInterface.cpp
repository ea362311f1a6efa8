#include "Managers/InApp Template Managers/OLInAppJSInterface.h"

std::shared_ptr<platform::WebViewConfiguration> OLInAppJSInterface::injectOLJavascriptInterface() {
    return platform::WebViewConfiguration::make();
}
