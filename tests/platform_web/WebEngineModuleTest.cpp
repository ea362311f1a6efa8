// The web engine is a module of its own (libolwebengine.so), loaded when the
// first web view is made: a process that shows no page never maps it nor the
// engine's libraries; the module is found beside the program, or where the
// host says; and a process without it has no web views and no pictures of the
// screen, says once where it looked, and goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Platform/LegacyWebView.h"
#include "Platform/WebView.h"
#include "Platform/Window.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Screen.h"
#include "Platform/testing/SystemLog.h"
#include "Platform/testing/Views.h"
#include "delivery/DeliveryFixture.h"
#include "support/CaseName.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The mapped files of this process whose name starts with one of `names`
// (each name once, in the order given).
std::vector<std::string> mappedFiles(const std::vector<std::string>& names, std::vector<std::string>* paths = nullptr) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);) lines.push_back(line);
    std::vector<std::string> found;
    for (const auto& name : names)
        for (const auto& line : lines) {
            auto slash = line.rfind('/');
            if (slash == std::string::npos || line.compare(slash + 1, name.size(), name) != 0) continue;
            found.push_back(name);
            if (paths) paths->push_back(line.substr(line.find('/')));
            break;
        }
    return found;
}

// The module and the engine's own libraries.
const std::vector<std::string> kEngine = {"libolwebengine.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                                          "libgtk-3.so", "libgdk-3.so", "libcairo.so"};

std::vector<std::string> engineMapped() { return mappedFiles(kEngine); }

class WebEngineModuleTest : public oltest::BackendTest {
protected:
    // Loads a page in a new web view and waits until it finished.
    static bool showPage(const std::shared_ptr<WebView>& view) {
        struct Finished : WebViewNavigationDelegate {
            bool done = false;
            bool respondsTo(Operation op) const override { return op == Operation::DidFinishNavigation; }
            void didFinishNavigation(WebView&, Navigation) override { done = true; }
        };
        auto delegate = std::make_shared<Finished>();
        view->setNavigationDelegate(delegate);
        view->loadHTMLString("<html><body style=\"background:#00f\"></body></html>", "");
        return platform::testing::runUntil([&] { return delegate->done; }, 60);
    }
    static std::vector<std::string> moduleLines() {
        return oltest::logLinesContaining("web: the web engine module could not be loaded");
    }
};

TEST_F(WebEngineModuleTest, ProcessThatShowsNoPageNeverMapsTheEngineUntilItsFirstWebView) {
    EXPECT_EQ(engineMapped(), std::vector<std::string>{}) << "the program itself links none of it";
    // The smallest host: configured, one event delivered.
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("first"), Value()));
    for (int i = 0; i < 30; ++i) advance(61);
    settle();
    bool delivered = false;
    for (auto& log : backend_->receivedLogs()) delivered |= log["logName"].stringOr() == "first";
    ASSERT_TRUE(delivered);
    EXPECT_EQ(engineMapped(), std::vector<std::string>{});

    // The first web view loads the module from beside the program, and its page shows.
    auto view = WebView::make(Rect{0, 0, 120, 80});
    ASSERT_TRUE(view) << "web views need a display: run under xvfb-run -a";
    std::vector<std::string> paths;
    EXPECT_EQ(mappedFiles(kEngine, &paths), kEngine);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(fs::path(paths[0]), fs::read_symlink("/proc/self/exe").parent_path() / "libolwebengine.so");
    EXPECT_TRUE(showPage(view));
    EXPECT_TRUE(moduleLines().empty());
}

TEST_F(WebEngineModuleTest, ModuleAtThePathTheHostGaveIsTheOneLoaded) {
    const char* build = std::getenv("OL_BINARY_DIR");
    ASSERT_TRUE(build);
    fs::path chosen = sandbox_ / "engine" / "libolwebengine.so";
    fs::create_directories(chosen.parent_path());
    fs::copy_file(fs::path(build) / "libolwebengine.so", chosen);
    WebView::setEngineModulePath(chosen.string());
    auto view = WebView::make(Rect{0, 0, 120, 80});
    ASSERT_TRUE(view) << "web views need a display: run under xvfb-run -a";
    std::vector<std::string> paths;
    mappedFiles({"libolwebengine.so"}, &paths);
    EXPECT_EQ(paths, std::vector<std::string>{chosen.string()});
    EXPECT_TRUE(showPage(view));
}

struct Unloadable {
    const char* what;
    // Makes the file the module's path names (in the test's sandbox) and answers its path.
    std::function<std::string(const fs::path& sandbox)> place;
    bool throughEnvironment;
    std::string reason;
};
void PrintTo(const Unloadable& c, std::ostream* os) { *os << c.what; }

class UnloadableModuleTest : public WebEngineModuleTest, public ::testing::WithParamInterface<Unloadable> {
protected:
    void TearDown() override {
        unsetenv("OL_WEB_ENGINE_MODULE");
        WebEngineModuleTest::TearDown();
    }
};

TEST_P(UnloadableModuleTest, WithoutItsModuleNoPageShowsAndOneLineSaysWhereItLooked) {
    const auto& c = GetParam();
    std::string path = c.place(sandbox_);
    if (c.throughEnvironment)
        setenv("OL_WEB_ENGINE_MODULE", path.c_str(), 1);
    else
        WebView::setEngineModulePath(path);

    EXPECT_FALSE(WebView::engineAvailable());
    EXPECT_FALSE(WebView::make(Rect{0, 0, 100, 100}));
    EXPECT_FALSE(LegacyWebView::make(Rect{0, 0, 100, 100}));
    // A web view made directly stays unusable, and says so to whoever asks of it.
    auto view = std::make_shared<WebView>(Rect{0, 0, 100, 100});
    EXPECT_FALSE(view->isUsable());
    EXPECT_EQ(view->loadHTMLString("<p>x</p>", ""), 0);
    std::optional<Error> evaluated, snapped;
    view->evaluateJavaScript("1", [&](const Value&, const std::optional<Error>& e) { evaluated = e; });
    view->takeSnapshot([&](std::optional<std::string>, std::optional<Error> e) { snapped = e; });
    EXPECT_TRUE(evaluated && snapped);

    // No picture of the screen either, and nothing breaks on the way.
    auto window = Window::make(Rect{0, 0, 100, 100});
    window->setBackgroundColor(Color::white());
    window->addSubview(view);
    window->makeKeyAndVisible();
    settle();
    fs::path picture = sandbox_ / "screen.png";
    EXPECT_FALSE(platform::testing::drawScreen(picture.string()));
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_FALSE(platform::testing::pixelAt(picture.string(), 0, 0));
    view->removeFromSuperview();
    KeyWindow::setWindow(nullptr);

    auto lines = moduleLines();
    ASSERT_EQ(lines.size(), 1u) << "said once, however often a page is asked for";
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("; "), std::string::npos) << "only the chosen path is tried: " << lines[0];
    EXPECT_EQ(engineMapped(), std::vector<std::string>{});
}

// The path of a library this program has mapped.
std::string mappedLibrary(const std::string& name) {
    std::vector<std::string> paths;
    mappedFiles({name}, &paths);
    return paths.empty() ? name : paths[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadableModuleTest,
    ::testing::Values(
        Unloadable{"NoFile", [](const fs::path& s) { return (s / "none" / "libolwebengine.so").string(); }, false,
                   "cannot open shared object file"},
        Unloadable{"NoFileThroughTheEnvironment",
                   [](const fs::path& s) { return (s / "elsewhere" / "libolwebengine.so").string(); }, true,
                   "cannot open shared object file"},
        Unloadable{"NotALibrary",
                   [](const fs::path& s) {
                       auto p = s / "libolwebengine.so";
                       std::ofstream(p) << std::string(200, 'x');
                       return p.string();
                   },
                   false, "invalid ELF header"},
        Unloadable{"AnotherLibrary", [](const fs::path&) { return mappedLibrary("libz.so"); }, false,
                   "not the web engine module"}),
    oltest::CaseName());

}  // namespace
