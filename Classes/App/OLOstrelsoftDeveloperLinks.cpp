// Developer links: opened through the host's own URL scheme, they show the
// integration validator or offer to register the device as a test device of
// the account. The host's own URL handling always runs afterwards.
#include <cctype>

#include "App/OLOstrelsoft.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Json.h"
#include "Platform/Pasteboard.h"
#include "Platform/UrlLoading.h"
#include "Platform/View.h"
#include "Platform/ViewController.h"
#include "Platform/Window.h"
#include "Services/OLAPIManager.h"
#include "Services/OLValidator.h"

using platform::Value;

// The default handed to OLInfoSetting, so a host that gives no OLDeveloperLinkDomain setting of
// its own answers to links of this domain.
const char* const kOLDeveloperLinkDomainDefault = "ostrelsoft.com";
std::string kOLDeveloperLinkDomain() { return OLInfoSetting("OLDeveloperLinkDomain", kOLDeveloperLinkDomainDefault); }

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // signed, so each byte passes through unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host is the domain itself or one of its subdomains; a look-alike host
// or the domain elsewhere in the text does not count.
bool isDeveloperLinkHost(const std::string& host, const std::string& domain) {
    std::string h = lower(host), d = lower(domain);
    // An empty domain is refused before any comparison: an empty host would equal it, and a host
    // ending in a dot would pass the suffix test. The length check also keeps the subtractions
    // below from wrapping around.
    if (d.empty() || h.size() < d.size()) return false;
    if (h == d) return true;
    // With the 14 characters of "ostrelsoft.com", the host "dev.ostrelsoft.com" (18) matches from
    // index 4 and has a dot at index 3, so it counts. "myostrelsoft.com" (16) matches from index 2
    // but has "y" at index 1, so it does not.
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

std::shared_ptr<platform::ViewController> keyRootController() {
    auto window = platform::KeyWindow::window();
    return window ? window->rootViewController() : nullptr;
}

// Without a key window, or with one that has no root controller, the alert is dropped silently and
// none of its actions can run.
void presentOnKeyWindow(const std::shared_ptr<platform::AlertController>& alert) {
    if (auto root = keyRootController()) root->presentViewController(alert, true);
}

std::string deviceIdentifier() { return OLValidator::deviceIdentifierText(); }

// A typed address as the address part of a mailto link: a normal address
// stays as typed, anything that would start another part of the link
// ("?", "&", "#", "%", blanks, ...) is percent-encoded.
std::string mailtoAddress(const std::string& address) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : address) {
        // The bytes are tested one at a time, so a character of several UTF-8 bytes becomes
        // several escapes. Adding a character to this list lets it reach the link as typed.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == '+') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half of the byte picks the first digit, the low half the second: "?" is
            // 0x3F, giving 3 and 15, hence "%3F".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

// Returns false on every path, even after showing something, so the result does not tell a caller
// whether the link was recognised. The words are looked for in the whole link text and in their
// exact case; "/validator" is tried first and wins when both occur.
bool OLOstrelsoft::handleOpenURL(const std::string& url) {
    auto parsed = platform::net::Url::parse(url);
    if (!parsed || !isDeveloperLinkHost(parsed->host, kOLDeveloperLinkDomain())) return false;
    if (url.find("/validator") != std::string::npos) {
        OLValidator::displayValidator();
    } else if (url.find("/deviceId") != std::string::npos) {
        // The registration token travels as the user part of the link, in front of the host. A
        // "/deviceId" link without one shows nothing.
        if (!parsed->user.empty()) offerRegistration(parsed->user);
    } else {
        platform::AlertRequest alert;
        alert.title = "Ostrelmark Device ID";
        alert.message = "Your Ostrelmark Device ID is " + deviceIdentifier();
        alert.cancelTitle = "Close";
        alert.otherTitles = {"Copy"};
        alert.onOther = [](int) { platform::Pasteboard::general().setString(deviceIdentifier()); };
        alert.onCancel = [] {};
        platform::AlertPresenter::shared().show(std::move(alert));
    }
    return false;
}

void OLOstrelsoft::offerRegistration(const std::string& token) {
    auto alert = platform::AlertController::make("Ostrelmark", "Your Ostrelmark Device ID is " + deviceIdentifier());
    // shared_from_this requires that a shared_ptr already owns this object. The action keeps that
    // reference, and its own copy of the token, because it runs long after this call has returned.
    auto self = shared_from_this();
    alert->addAction({"Register my device Id", platform::AlertAction::Style::Default,
                      [self, token] { self->registerDeviceIdWithToken(token); }});
    alert->addAction({"Copy in clipboard", platform::AlertAction::Style::Default,
                      [] { platform::Pasteboard::general().setString(deviceIdentifier()); }});
    alert->addAction({"Dismiss", platform::AlertAction::Style::Cancel, nullptr});
    presentOnKeyWindow(alert);
}

void OLOstrelsoft::registerDeviceIdWithToken(const std::string& token) {
    OL_ASSERT_MAIN_THREAD();
    auto window = platform::KeyWindow::window();
    auto indicator = platform::ActivityIndicatorView::make();
    indicator->setFrame(platform::Rect{50, 50, 40, 40});
    indicator->startAnimating();
    if (window) window->addSubview(indicator);

    std::string deviceId = deviceIdentifier();
    platform::net::UrlRequest request;
    request.method = "POST";
    request.url = OLAPIManager::sharedAPIManager()->apiURLWithSubdomain("api", "user_test_devices/register_device_id",
                                                                         std::nullopt);
    request.headers = {{"Content-Type", "application/json"}};
    request.maxResponseBytes = OLAPIMaxAnswerBytes;
    request.body = platform::json::write(Value(platform::Dictionary{
                                             {"user_test_device",
                                              Value(platform::Dictionary{{"token", token}, {"dvId", deviceId}})}}))
                       .value_or("");
    auto self = shared_from_this();
    platform::net::sendAsynchronousRequest(std::move(request), [self, indicator, deviceId](
                                                                   const platform::net::UrlResponse& response) {
        indicator->stopAnimating();
        indicator->removeFromSuperview();
        // No answer at all (no connection): no dialog.
        if (response.transportFailed() || response.body.empty()) return;
        Value answer = platform::json::parse(response.body).value_or(Value());
        std::shared_ptr<platform::AlertController> alert;
        if (answer["success"].intValue() == 1) {
            alert = platform::AlertController::make(
                "\xF0\x9F\x98\x83", "Your device ID was successfully registered under your name: " +
                                         answer["device"]["name"].stringOr());
            alert->addAction({"ok", platform::AlertAction::Style::Cancel, nullptr});
        } else if (answer["errorId"].intValue() == 3) {
            alert = platform::AlertController::make("\xF0\x9F\x98\x89", answer["error_message"].stringOr());
            alert->addAction({"ok", platform::AlertAction::Style::Cancel, nullptr});
        } else {
            alert = platform::AlertController::make("\xF0\x9F\x98\xA2",
                                                    "An error occurred when registering your device id: " + deviceId);
            alert->addTextFieldWithConfigurationHandler(
                [](platform::TextField& field) { field.setPlaceholder("email for deviceId"); });
            auto field = alert->textFields().back();
            {
                platform::MutexLock lock(self->mutex_);
                self->emailTextField_ = field;
            }
            alert->addAction({"Send by mail", platform::AlertAction::Style::Cancel, [self, field, deviceId] {
                                  // The typed address goes into the link encoded, so it cannot add parts of its own.
                                  std::string url = "mailto:" + mailtoAddress(field->text()) +
                                                    "?subject=[Ostrelmark]%20DeviceID&body=" +
                                                    platform::net::percentEncode(deviceId);
                                  {
                                      platform::MutexLock lock(self->mutex_);
                                      self->emailTextField_.reset();
                                  }
                                  if (platform::Application::shared().canOpenURL(url)) OLGeneralManager::openUrl(url);
                              }});
            alert->addAction({"cancel", platform::AlertAction::Style::Destructive, [self] {
                                  platform::MutexLock lock(self->mutex_);
                                  self->emailTextField_.reset();
                              }});
        }
        presentOnKeyWindow(alert);
    });
}
