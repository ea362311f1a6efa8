/*
 * Paints the key window's view tree with cairo into a PNG file, and reads single pixels back from
 * such files. A drawing run lays out the window, asks its visible web views for snapshots, pumps
 * the main queue until each has answered, and then paints the tree recursively. Snapshots arrive
 * as PNG bytes keyed by view address, which is how the painting pass finds them again. Waiting
 * goes through `runUntil`, so drawing belongs on the main thread.
 */
#include "Platform/testing/Screen.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Platform/LegacyWebView.h"
#include "Platform/WebView.h"
#include "Platform/Window.h"
#include "Platform/testing/Views.h"

namespace platform::testing {

namespace {

// Read position in PNG bytes owned by someone else; the string must outlive the cairo read that
// uses it.
struct PngReader {
    const std::string* bytes;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // Cairo wants exactly `length` bytes or an error. A truncated PNG therefore gives a surface in
    // an error state, which drawView leaves unpainted.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy(r->bytes->begin() + static_cast<long>(r->at), r->bytes->begin() + static_cast<long>(r->at + length), data);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// A hidden view ends the walk for its whole subtree, as it does in drawView, so no snapshot is
// awaited for it.
void collectWebViews(const ViewPtr& v, std::vector<ViewPtr>& out) {
    if (v->isHidden()) return;
    if (dynamic_cast<WebView*>(v.get()) || dynamic_cast<LegacyWebView*>(v.get())) out.push_back(v);
    for (auto& s : v->subviews()) collectWebViews(s, out);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius may not exceed half of either side, or the corner arcs would overlap: 30 on a 100
    // by 20 box becomes 10.
    r = std::min({r, w / 2, h / 2});
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    // With y pointing down, -pi/2 is the top of a circle. The four quarter arcs run from the top
    // right corner round to the top left, and cairo joins them with the straight sides.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Paints back to front: background, snapshot, title, subviews, border. All of it goes into a cairo
// group, so the view's alpha is applied once to the finished subtree and overlapping children do
// not show through each other.
void drawView(cairo_t* cr, const ViewPtr& v, const std::map<const View*, std::string>& shots, bool isRoot) {
    double alpha = v->presentationAlpha();
    if (v->isHidden() || alpha <= 0.001) return;
    // The root is drawn at the picture's origin from its bounds; a subview's frame is taken
    // relative to the parent already translated to.
    Rect f = isRoot ? v->bounds() : v->presentationFrame();
    cairo_save(cr);
    cairo_translate(cr, f.x, f.y);
    cairo_push_group(cr);
    double radius = v->cornerRadius();
    // The clip is set inside the group, so it also cuts the subviews and the border, and it ends
    // when the group is popped.
    if (v->masksToBounds()) {
        roundedRect(cr, 0, 0, f.width, f.height, radius);
        cairo_clip(cr);
    }
    if (auto bg = v->backgroundColor()) {
        setColor(cr, *bg);
        roundedRect(cr, 0, 0, f.width, f.height, radius);
        cairo_fill(cr);
    }
    if (auto it = shots.find(v.get()); it != shots.end()) {
        PngReader r{&it->second};
        cairo_surface_t* img = cairo_image_surface_create_from_png_stream(readPng, &r);
        if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
            // One snapshot pixel covers one point, without scaling. The rectangle cuts off what is
            // larger than the frame.
            cairo_set_source_surface(cr, img, 0, 0);
            cairo_rectangle(cr, 0, 0, f.width, f.height);
            cairo_fill(cr);
        }
        cairo_surface_destroy(img);
    }
    if (auto* b = dynamic_cast<Button*>(v.get()); b && !b->title().empty()) {
        setColor(cr, b->titleColor().value_or(Color::black()));
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, b->fontSize());
        cairo_text_extents_t ext;
        cairo_text_extents(cr, b->title().c_str(), &ext);
        // Centres the inked box, not the text origin. With a width of 100, a text 40 wide and a
        // bearing of 2, the origin is 28 and the ink starts at 30.
        cairo_move_to(cr, (f.width - ext.width) / 2 - ext.x_bearing, (f.height - ext.height) / 2 - ext.y_bearing);
        cairo_show_text(cr, b->title().c_str());
    }
    for (auto& s : v->subviews()) drawView(cr, s, shots, false);
    if (v->borderWidth() > 0 && v->borderColor()) {
        setColor(cr, *v->borderColor());
        cairo_set_line_width(cr, v->borderWidth());
        // A stroke lies half on each side of its path. A border of 4 is drawn on a path inset by
        // 2, so its outer edge meets the frame.
        double h = v->borderWidth() / 2;
        roundedRect(cr, h, h, f.width - 2 * h, f.height - 2 * h, std::max(0.0, radius - h));
        cairo_stroke(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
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
    // Shared with the handlers because a snapshot may still arrive after the wait has timed out
    // and this function has returned.
    auto state = std::make_shared<Shots>();
    for (auto& v : webs) {
        auto handler = [state, key = v.get()](std::optional<std::string> png, std::optional<Error>) {
            // A failed snapshot counts as answered too; its view is then drawn without a picture
            // instead of blocking the wait.
            if (png) state->png[key] = *png;
            ++state->answered;
        };
        if (auto* w = dynamic_cast<WebView*>(v.get())) w->takeSnapshot(handler);
        else if (auto* l = dynamic_cast<LegacyWebView*>(v.get())) l->takeSnapshot(handler);
    }
    if (!runUntil([&] { return state->answered == webs.size(); }, realSeconds)) return false;
    const auto& shots = state->png;

    Rect b = window->bounds();
    int w = std::max(1, static_cast<int>(std::lround(b.width)));
    int h = std::max(1, static_cast<int>(std::lround(b.height)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // What lies under every window: black.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    drawView(cr, window, shots, true);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

std::optional<Pixel> pixelAt(const std::string& pngPath, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(pngPath.c_str());
    std::optional<Pixel> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
        x < cairo_image_surface_get_width(s) && y < cairo_image_surface_get_height(s)) {
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        std::uint32_t px;
        std::memcpy(&px, data + y * stride + x * 4, 4);
        std::uint8_t a = px >> 24;
        auto un = [a](std::uint32_t c) {
            // Cairo stores colours multiplied by alpha; this divides it out again, rounding to
            // nearest. A stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
            return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
        };
        out = Pixel{un((px >> 16) & 0xff), un((px >> 8) & 0xff), un(px & 0xff), a};
    }
    cairo_surface_destroy(s);
    return out;
}

}  // namespace platform::testing
