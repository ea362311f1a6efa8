// Helpers of the template campaign tests: template campaigns in the
// backend's form, packages served over loopback https, a host screen (a tab
// bar around a navigation controller in the key window), and waits for page
// events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLLog.h"
#include "Model/OLCampaign.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"
#include "Platform/Window.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Views.h"
#include "Services/OLRequestManager.h"
#include "delivery/DeliveryFixture.h"
#include "engine/EngineSupport.h"
#include "support/RequestManagerView.h"
#include "support/ZipBuilder.h"

namespace inapptest {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

using enginetest::json;
using enginetest::kClockStart;

// A page of one colour, `height` points high.
inline std::string solidPage(int height, const std::string& colour = "#ff0000") {
    return "<html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:" + colour +
           "\"><div style=\"height:" + std::to_string(height) + "px\"></div></body></html>";
}

// A package with its page and a stylesheet beside it.
inline std::string package(const std::string& page = solidPage(80)) {
    return oltest::ZipBuilder().file("index.html", page).folder("css").file("css/site.css", "body{}").bytes();
}

// Writes a page into a campaign's folder directly, as an earlier download would have.
inline void placePage(const std::string& identifier, const std::string& html = solidPage(80)) {
    auto dir = fs::path(OLInAppManager::getPathTemplateUrlWithIdentifier(identifier));
    fs::create_directories(dir);
    std::ofstream(dir / "index.html") << html;
}

// A template campaign in the backend's form.
struct TemplateCampaign {
    std::string identifier = "tpl-1";
    std::string url;  // contents "url"
    Value sdkOptions = json(R"({"type": "banner", "window": {"position": "centerTop"}})");
    int delay = 0;
    bool triggers = false;
    bool recurrent = false;

    Value toJSON() const {
        Dictionary contents{{"sdk_options", sdkOptions}};
        if (!url.empty()) contents["url"] = url;
        Dictionary c{{"identifier", identifier}, {"name", "Template"}, {"type", "oliatemplate"}, {"delay", delay},
                     {"start_date", kClockStart - 86400}, {"end_date", kClockStart + 30 * 86400},
                     {"contents", Value(std::move(contents))}};
        if (triggers)
            c["triggers_conf"] = json(std::string(R"({"every_time": )") + (recurrent ? "true" : "false") +
                                      R"(, "triggers": [{"events_conf": [{"identifier": "c", "operator": ">=",
                                       "threshold": 1, "event": {"name": "shown_banner", "type": 2}}]}]})");
        return Value(std::move(c));
    }
    OLCampaign::Ptr campaign() const { return OLCampaign::fromDictionary(toJSON()); }
};

class InAppTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        startBackend(true);
        platform::testing::setScreen(platform::Size{375, 667}, 2);
        platform::testing::setPreferredLanguages({"en-GB", "fr-FR"});
    }
    void TearDown() override {
        if (auto w = platform::KeyWindow::window()) w->setRootViewController(nullptr);
        platform::KeyWindow::setWindow(nullptr);
        EngineTest::TearDown();
    }

    static OLInAppManager::Ptr inApp() { return OLInAppManager::sharedInAppManager(); }

    // Configures the library against the backend (serving `campaigns`) and launches.
    void start(const Value& campaigns = Value(Dictionary{})) {
        backend_->setCampaigns(campaigns);
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
        platform::testing::launchApplication();
        settle();
    }

    // The host's screen: a tab bar (49 points) around a navigation controller
    // (bar at 20, 44 high) whose visible controller has a white view.
    void showHostScreen() {
        window_ = platform::Window::make(platform::Rect{0, 0, 375, 667});
        content_ = platform::ViewController::make();
        content_->view()->setBackgroundColor(platform::Color::white());
        nav_ = platform::NavigationController::make(content_);
        tabs_ = platform::TabBarController::make();
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        window_->makeKeyAndVisible();
        settle();
    }

    // Serves a package for a campaign; answers its URL.
    std::string serve(const std::string& identifier, std::string bytes = package(), int status = 200,
                      std::string type = "application/zip") {
        std::string path = "/templates/" + identifier + ".zip";
        backend_->servePackage(path, olbackend::Package(std::move(bytes), status, std::move(type)));
        return backend_->packageURL(path);
    }

    // Stores a campaign and routes it as the engine or intake would.
    OLCampaign::Ptr route(const TemplateCampaign& def) {
        auto campaign = def.campaign();
        EXPECT_TRUE(campaign);
        EXPECT_FALSE(campaign->save());
        base()->manageCampaign(campaign);
        return campaign;
    }

    static std::string folder(const std::string& identifier) {
        return OLInAppManager::getPathTemplateUrlWithIdentifier(identifier);
    }
    static bool hasPage(const std::string& identifier) { return fs::exists(folder(identifier) + "/index.html"); }
    static std::string readFile(const fs::path& p) { return oltest::readBytes(p.string()); }

    std::vector<Value> displayed() { return logDetails(OLLogNameInAppDisplayed); }
    // Custom events (type 2) and errors (type 1) handed to intake, as [type, name, details].
    std::vector<Value> customCalls() {
        std::vector<Value> out;
        for (auto& log : OLRequestManagerTestView::acceptedLogs())
            if (log->type() == 1 || log->type() == 2)
                out.push_back(Value(platform::Array{Value(log->type()), Value(log->name().value_or("")), log->details()}));
        return out;
    }
    std::vector<Value> dismissed() { return logDetails(OLLogNameInAppDismissed); }

    // Pumps until `done`, with a generous real-time safety bound.
    static bool waitFor(const std::function<bool()>& done) { return platform::testing::runUntil(done, 90); }
    // Waits until the campaign's banner has its page height and started its entry.
    bool waitForBanner(const std::string& identifier) {
        return waitFor([&] {
            for (auto& d : displayed())
                if (d.stringOr() == identifier) return inApp()->webViewInapp() != nullptr;
            return false;
        });
    }

    std::shared_ptr<platform::Window> window_;
    platform::ViewControllerPtr content_;
    std::shared_ptr<platform::NavigationController> nav_;
    std::shared_ptr<platform::TabBarController> tabs_;
};

// A test whose pages need the web engine.
class BannerTest : public InAppTest {
protected:
    void SetUp() override {
        InAppTest::SetUp();
        ASSERT_TRUE(platform::WebView::engineAvailable()) << "web views need a display: run under xvfb-run -a";
    }
};

}  // namespace inapptest
