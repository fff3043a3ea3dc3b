// Cairo backend: pixel-exact lines (drawn through pixel centres), fills, text, PNG.
#include "platform/gui/cairo_dc.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <atomic>

namespace ferrant::platform::gui {

namespace {

// Contexts alive; the last one gone releases cairo's and fontconfig's caches, which
// otherwise stay until the process ends and read as leaks.
std::atomic<int> live{0};

}  // namespace

// The destructor of CairoDc, not of this struct, frees both handles. Declaring it here keeps
// cairo's types out of the header.
struct CairoDc::Surface {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

CairoDc::CairoDc(int32_t width, int32_t height) : surface_(std::make_unique<Surface>()) {
    ++live;
    surface_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    surface_->cr = cairo_create(surface_->surface);
    // Without antialiasing a pixel is either painted fully or left alone, so edges keep their
    // exact colour.
    cairo_set_antialias(surface_->cr, CAIRO_ANTIALIAS_NONE);
    // The clip box must be set before the first fill, because begin clips all drawing to it.
    set_clip_box({0, 0, width, height});
    fill_rect({0, 0, width, height}, 0xFFFFFF);
}

CairoDc::~CairoDc() {
    cairo_destroy(surface_->cr);
    cairo_surface_destroy(surface_->surface);
    // The count drops after this context's own objects are destroyed, since cairo must have no
    // live objects when its static data is reset.
    if (--live == 0) {
        cairo_debug_reset_static_data();
        FcFini();
    }
}

// Selects colour `c` and the clip box, in device coordinates (origin applied).
void CairoDc::begin(Colour c) {
    cairo_t* cr = surface_->cr;
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_translate(cr, viewport_origin().x - origin().x, viewport_origin().y - origin().y);
    const Rect clip = clip_box();
    cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
    cairo_set_line_width(cr, 1.0);
}

void CairoDc::stroke_line(Point a, Point b, Colour c) {
    begin(c);
    cairo_move_to(surface_->cr, a.x + 0.5, a.y + 0.5);
    cairo_line_to(surface_->cr, b.x + 0.5, b.y + 0.5);
    cairo_stroke(surface_->cr);
}

void CairoDc::fill_rect(const Rect& r, Colour c) {
    begin(c);
    cairo_rectangle(surface_->cr, r.left, r.top, r.width(), r.height());
    cairo_fill(surface_->cr);
}

void CairoDc::frame_rect(const Rect& r, Colour c) {
    begin(c);
    // The path runs through the centres of the border pixels: with left 0 and width 10 it goes
    // from 0.5 to 9.5 and covers columns 0 and 9.
    cairo_rectangle(surface_->cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(surface_->cr);
}

void CairoDc::invert_rect(const Rect& r) {
    begin(0xFFFFFF);
    // The difference of white and a pixel is its complement, 0x20 becoming 0xDF, so inverting the
    // same area twice restores it.
    cairo_set_operator(surface_->cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_rectangle(surface_->cr, r.left, r.top, r.width(), r.height());
    cairo_fill(surface_->cr);
    // begin does not reset the operator, so leaving it would make later drawing invert too.
    cairo_set_operator(surface_->cr, CAIRO_OPERATOR_OVER);
}

void CairoDc::line_to(Point p) {
    // The end point is not drawn, as with the window system's lines.
    stroke_line(position(), p, pen().colour);
    DeviceContext::move_to(p);
}

// The frame goes on after the fill, which covers the border pixels as well.
void CairoDc::rectangle(const Rect& r) {
    fill_rect(r, brush().colour);
    frame_rect(r, pen().colour);
}

void CairoDc::polygon(std::span<const Point> points) {
    // points[0] and subspan(1) below need at least one point.
    if (points.empty()) return;
    begin(pen().colour);
    cairo_move_to(surface_->cr, points[0].x + 0.5, points[0].y + 0.5);
    for (Point p : points.subspan(1)) cairo_line_to(surface_->cr, p.x + 0.5, p.y + 0.5);
    cairo_close_path(surface_->cr);
    cairo_stroke(surface_->cr);
}

void CairoDc::draw_edge(const Rect& r, uint32_t edge, uint32_t) {
    const bool sunken = edge & BDR_SUNKENINNER;
    const Colour light = 0xFFFFFF, dark = 0x808080;
    // Right and bottom are exclusive, so the edges run along right - 1 and bottom - 1, the last
    // pixels inside the rectangle.
    stroke_line({r.left, r.bottom - 1}, {r.left, r.top}, sunken ? dark : light);
    stroke_line({r.left, r.top}, {r.right - 1, r.top}, sunken ? dark : light);
    stroke_line({r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, sunken ? light : dark);
    stroke_line({r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}, sunken ? light : dark);
}

void CairoDc::text_out(Point p, std::string_view text) {
    const Size s = text_extent(text);
    draw_text_line({p.x, p.y, p.x + s.cx, p.y + s.cy}, text, 0);
}

void CairoDc::draw_text_line(const Rect& r, std::string_view line, uint32_t) {
    begin(text_colour());
    cairo_t* cr = surface_->cr;
    cairo_select_font_face(
        cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
        font().weight >= 700 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    const int32_t h = font_pixel_height(font());
    // Text is placed by its baseline, not its top: a pixel height of 20 gives font size 16 and a
    // baseline 16 below the top, leaving 4 for descenders.
    cairo_set_font_size(cr, h * 0.8);
    cairo_move_to(cr, r.left, r.top + h * 0.8);
    // A string_view need not end in a zero byte, which cairo_show_text requires.
    const std::string text(line);
    cairo_show_text(cr, text.c_str());
}

std::unique_ptr<DeviceContext> CairoDc::create_compatible(Size size) {
    if (size.cx <= 0 || size.cy <= 0) return nullptr;
    return std::make_unique<CairoDc>(size.cx, size.cy);
}

void CairoDc::bit_blt(const Rect& dst, const DeviceContext& src, Point from) {
    const auto* source = dynamic_cast<const CairoDc*>(&src);
    if (!source || dst.empty()) return;
    cairo_surface_flush(source->surface_->surface);
    begin(0);
    // The source pixel under `from` lands on the destination's top-left corner.
    const Point at{from.x - src.origin().x + src.viewport_origin().x,
                   from.y - src.origin().y + src.viewport_origin().y};
    cairo_t* cr = surface_->cr;
    cairo_set_source_surface(cr, source->surface_->surface, dst.left - at.x, dst.top - at.y);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void CairoDc::draw_image(Point p, Size size, std::span<const Colour> pixels) {
    if (size.cx <= 0 || size.cy <= 0 || pixels.size() < size_t(size.cx) * size_t(size.cy)) return;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.cx, size.cy);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < size.cy; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int32_t x = 0; x < size.cx; ++x) {
            const Colour c = pixels[size_t(y) * size_t(size.cx) + size_t(x)];
            row[x] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        }
    }
    cairo_surface_mark_dirty(image);
    begin(0);
    cairo_set_source_surface(surface_->cr, image, p.x, p.y);
    cairo_rectangle(surface_->cr, p.x, p.y, size.cx, size.cy);
    cairo_fill(surface_->cr);
    cairo_surface_destroy(image);
}

Colour CairoDc::pixel(Point p) const {
    cairo_surface_t* s = surface_->surface;
    cairo_surface_flush(s);
    if (p.x < 0 || p.y < 0 || p.x >= cairo_image_surface_get_width(s) ||
        p.y >= cairo_image_surface_get_height(s))
        return 0;
    const unsigned char* row =
        cairo_image_surface_get_data(s) + size_t(p.y) * size_t(cairo_image_surface_get_stride(s));
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[p.x];
    return rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
}

bool CairoDc::write_png(const std::string& path) {
    cairo_surface_flush(surface_->surface);
    return cairo_surface_write_to_png(surface_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ferrant::platform::gui
