// The recording context: each call becomes a line of its name and arguments.
#include "platform/gui/recording_dc.h"

#include <cstdio>

namespace ferrant::platform::gui {

namespace {

// Turns drawing calls into lines of text, or into a bare count. An override formats its arguments
// and hands the line to note, which adds it to the log of the root context; calls that change
// state then run the base class too, so colours, fonts and origins read back as set. Memory
// contexts made by create_compatible share the log of the context they came from, which keeps
// calls on different contexts in one sequence.
std::string hex(uint32_t v) {
    char buf[16];
    // Pads to at least six digits, so 0xFF gives 0000ff; a larger value keeps its extra digits, at
    // most eight.
    std::snprintf(buf, sizeof buf, "%06x", v);
    return buf;
}

std::string rect_text(const Rect& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
           " " + std::to_string(r.bottom);
}

std::string point_text(Point p) {
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace

void RecordingDc::note(std::string line) {
    // log_ already names the root, since the constructor follows log.log_, so one step is enough
    // however deep memory contexts nest. A memory context's own calls() and count() stay empty and
    // zero.
    RecordingDc& to = log_ ? *log_ : *this;
    ++to.count_;
    if (logging()) to.calls_.push_back(std::move(line));
}

// In counting mode the arguments are never formatted.
#define FERRANT_NOTE(text) \
    do {                   \
        if (logging())     \
            note(text);    \
        else               \
            note({});      \
    } while (false)

int RecordingDc::save_dc() {
    FERRANT_NOTE("save_dc");
    return DeviceContext::save_dc();
}

void RecordingDc::restore_dc(int id) {
    FERRANT_NOTE("restore_dc " + std::to_string(id));
    DeviceContext::restore_dc(id);
}

int RecordingDc::set_bk_mode(int mode) {
    FERRANT_NOTE(mode == TRANSPARENT ? "set_bk_mode transparent" : "set_bk_mode opaque");
    return DeviceContext::set_bk_mode(mode);
}

Colour RecordingDc::set_text_colour(Colour c) {
    FERRANT_NOTE("set_text_colour " + hex(c));
    return DeviceContext::set_text_colour(c);
}

Colour RecordingDc::set_bk_colour(Colour c) {
    FERRANT_NOTE("set_bk_colour " + hex(c));
    return DeviceContext::set_bk_colour(c);
}

uint32_t RecordingDc::set_text_align(uint32_t align) {
    FERRANT_NOTE("set_text_align " + std::to_string(align));
    return DeviceContext::set_text_align(align);
}

Pen RecordingDc::select_pen(const Pen& p) {
    FERRANT_NOTE("select_pen " + std::to_string(p.style) + " " + std::to_string(p.width) + " " +
                 hex(p.colour));
    return DeviceContext::select_pen(p);
}

Brush RecordingDc::select_brush(const Brush& b) {
    FERRANT_NOTE("select_brush " + hex(b.colour));
    return DeviceContext::select_brush(b);
}

LogFont RecordingDc::select_font(const LogFont& f) {
    FERRANT_NOTE("select_font " + std::to_string(f.height) + " " + f.face_name);
    return DeviceContext::select_font(f);
}

Point RecordingDc::set_window_origin(Point p) {
    FERRANT_NOTE("set_window_origin " + point_text(p));
    return DeviceContext::set_window_origin(p);
}

void RecordingDc::fill_rect(const Rect& r, Colour c) {
    FERRANT_NOTE("fill_rect " + rect_text(r) + " " + hex(c));
}

void RecordingDc::frame_rect(const Rect& r, Colour c) {
    FERRANT_NOTE("frame_rect " + rect_text(r) + " " + hex(c));
}

void RecordingDc::invert_rect(const Rect& r) {
    FERRANT_NOTE("invert_rect " + rect_text(r));
}

void RecordingDc::move_to(Point p) {
    FERRANT_NOTE("move_to " + point_text(p));
    DeviceContext::move_to(p);
}

void RecordingDc::line_to(Point p) {
    FERRANT_NOTE("line_to " + point_text(p));
    // Names the base move_to outright: the virtual one would note a second line for this one call.
    DeviceContext::move_to(p);
}

void RecordingDc::rectangle(const Rect& r) {
    FERRANT_NOTE("rectangle " + rect_text(r));
}

void RecordingDc::polygon(std::span<const Point> points) {
    // The loop below does not fit the macro's single expression, so the mode is tested by hand and
    // counting never walks the points.
    if (!logging()) {
        note({});
        return;
    }
    std::string line = "polygon";
    for (Point p : points) line += " " + point_text(p);
    note(std::move(line));
}

void RecordingDc::draw_edge(const Rect& r, uint32_t edge, uint32_t flags) {
    FERRANT_NOTE("draw_edge " + rect_text(r) + " " + std::to_string(edge) + " " +
                 std::to_string(flags));
}

void RecordingDc::text_out(Point p, std::string_view text) {
    FERRANT_NOTE("text_out " + point_text(p) + " " + std::string(text));
}

void RecordingDc::draw_frame_control(const Rect& r, uint32_t kind, uint32_t state) {
    // The base version, which draws through other calls, is not run, so a control stays one line.
    FERRANT_NOTE("draw_frame_control " + rect_text(r) + " " + std::to_string(kind) + " " +
                 hex(state));
}

void RecordingDc::draw_focus_rect(const Rect& r) {
    FERRANT_NOTE("draw_focus_rect " + rect_text(r));
}

std::unique_ptr<DeviceContext> RecordingDc::create_compatible(Size size) {
    if (size.cx <= 0 || size.cy <= 0) return nullptr;
    // Picks the constructor that takes a context to log into. Only the mode and the log carry
    // over; colours, pen and font start at their defaults.
    auto dc = std::make_unique<RecordingDc>(*this);
    dc->set_clip_box({0, 0, size.cx, size.cy});
    return dc;
}

void RecordingDc::bit_blt(const Rect& dst, const DeviceContext&, Point from) {
    FERRANT_NOTE("bit_blt " + rect_text(dst) + " " + point_text(from));
}

void RecordingDc::draw_image(Point p, Size size, std::span<const Colour>) {
    // The pixels are left out: two pictures of one size at the same place give equal lines.
    FERRANT_NOTE("draw_image " + point_text(p) + " " + std::to_string(size.cx) + " " +
                 std::to_string(size.cy));
}

void RecordingDc::draw_text_line(const Rect& r, std::string_view line, uint32_t format) {
    // Receives lines already laid out by the base class's draw_text, so a text broken into three
    // lines leaves three notes.
    FERRANT_NOTE("draw_text " + rect_text(r) + " " + hex(format) + " " + std::string(line));
}

#undef FERRANT_NOTE

}  // namespace ferrant::platform::gui
