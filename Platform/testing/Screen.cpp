/*
 * Composes the key window's view tree into one PNG and reads single pixels back from such files.
 * drawScreen lays the window out, gathers the web views that are not hidden, asks each for a
 * snapshot and pumps the main queue until all have answered; then it walks the tree and paints.
 * The snapshots are keyed by view address, so the drawing pass finds them while it recurses.
 * Canvas and pixel reader both come from the engine module, and without it neither function gives
 * a result.
 */
#include "Platform/testing/Screen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Platform/LegacyWebView.h"
#include "Platform/WebEngineModule.h"
#include "Platform/WebView.h"
#include "Platform/Window.h"
#include "Platform/testing/Views.h"

// The pictures are drawn by the web engine module's canvas (cairo, as the
// web views' snapshots are), so drawing one loads the module.
namespace platform::testing {

namespace {

void collectWebViews(const ViewPtr& v, std::vector<ViewPtr>& out) {
    if (v->isHidden()) return;
    if (dynamic_cast<WebView*>(v.get()) || dynamic_cast<LegacyWebView*>(v.get())) out.push_back(v);
    for (auto& s : v->subviews()) collectWebViews(s, out);
}

// The border is stroked after the subviews so that it lies over them. The root is placed by its
// bounds, so the window's own position does not shift the picture.
void drawView(web::Canvas& canvas, const ViewPtr& v, const std::map<const View*, std::string>& shots, bool isRoot) {
    double alpha = v->presentationAlpha();
    if (v->isHidden() || alpha <= 0.001) return;
    Rect f = isRoot ? v->bounds() : v->presentationFrame();
    Rect own{0, 0, f.width, f.height};
    canvas.beginLayer(f.x, f.y);
    double radius = v->cornerRadius();
    if (v->masksToBounds()) canvas.clipRoundedRect(own, radius);
    if (auto bg = v->backgroundColor()) canvas.fillRoundedRect(own, radius, *bg);
    if (auto it = shots.find(v.get()); it != shots.end()) canvas.drawPicture(it->second, f.size());
    if (auto* b = dynamic_cast<Button*>(v.get()); b && !b->title().empty())
        canvas.drawCenteredText(b->title(), b->fontSize(), b->titleColor().value_or(Color::black()), f.size());
    for (auto& s : v->subviews()) drawView(canvas, s, shots, false);
    if (v->borderWidth() > 0 && v->borderColor()) {
        // A stroke is centred on its path, so the path is inset by half the width: a border of 2
        // on a 100 by 40 view follows the rectangle 1, 1, 98, 38, and a radius of 8 becomes 7.
        double h = v->borderWidth() / 2;
        canvas.strokeRoundedRect(Rect{h, h, f.width - 2 * h, f.height - 2 * h}, std::max(0.0, radius - h),
                                 v->borderWidth(), *v->borderColor());
    }
    canvas.endLayer(alpha);
}

}  // namespace

bool drawScreen(const std::string& pngPath, double realSeconds) {
    auto window = KeyWindow::window();
    if (!window) return false;
    window->layoutIfNeeded();
    std::vector<ViewPtr> webs;
    collectWebViews(window, webs);
    struct Shots {
        std::map<const View*, std::string> png;
        std::size_t answered = 0;
    };
    // Shared with the handlers, because an answer may still come after a timeout has ended this
    // function.
    auto state = std::make_shared<Shots>();
    for (auto& v : webs) {
        auto handler = [state, key = v.get()](std::optional<std::string> png, std::optional<Error>) {
            // A failed snapshot counts as answered too; its view is then drawn without a picture.
            if (png) state->png[key] = *png;
            ++state->answered;
        };
        if (auto* w = dynamic_cast<WebView*>(v.get())) w->takeSnapshot(handler);
        else if (auto* l = dynamic_cast<LegacyWebView*>(v.get())) l->takeSnapshot(handler);
    }
    if (!runUntil([&] { return state->answered == webs.size(); }, realSeconds)) return false;
    const auto& shots = state->png;

    auto* module = web::engineModule();
    if (!module) return false;
    Rect b = window->bounds();
    int w = std::max(1, static_cast<int>(std::lround(b.width)));
    int h = std::max(1, static_cast<int>(std::lround(b.height)));
    auto canvas = module->makeCanvas(w, h);
    drawView(*canvas, window, shots, true);
    return canvas->writePNG(pngPath);
}

std::optional<Pixel> pixelAt(const std::string& pngPath, int x, int y) {
    auto* module = web::engineModule();
    if (!module) return std::nullopt;
    auto p = module->pixelAt(pngPath, x, y);
    if (!p) return std::nullopt;
    return Pixel{(*p)[0], (*p)[1], (*p)[2], (*p)[3]};
}

}  // namespace platform::testing
