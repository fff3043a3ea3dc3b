// State, save stack and deterministic text layout shared by every device context.
#include "platform/gui/dc.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/gui/system.h"

namespace ferrant::platform::gui {

// The sign of the height is ignored, so -20 and 20 both give 20 pixels; 0 stands for 16.
int32_t font_pixel_height(const LogFont& f) {
    return f.height == 0 ? 16 : std::abs(f.height);
}

// Each character gets the same width, half the font height: 8 for a height of 16. The floor of 1
// matters for a height of 1, where the half rounds to 0 and layout_lines would divide by zero.
int32_t font_advance(const LogFont& f) {
    return std::max(1, font_pixel_height(f) / 2);
}

LogFont default_font() {
    LogFont f;
    f.height = -16;
    f.weight = 400;
    std::strcpy(f.face_name, "DejaVu Sans");
    return f;
}

DeviceContext::DeviceContext() {
    state_.font = default_font();
}

// The id is the stack depth after the push, so the first save returns 1 and restore_dc finds that
// state at id - 1.
int DeviceContext::save_dc() {
    saved_.push_back(state_);
    return int(saved_.size());
}

// Goes back to the state saved under `id` and drops it together with every later one: after three
// saves, restore_dc(2) brings back the second and leaves one on the stack. An id outside the stack
// changes nothing.
void DeviceContext::restore_dc(int id) {
    if (id < 1 || size_t(id) > saved_.size()) return;
    state_ = saved_[size_t(id) - 1];
    saved_.resize(size_t(id) - 1);
}

int DeviceContext::set_bk_mode(int mode) {
    return std::exchange(state_.bk_mode, mode);
}

Colour DeviceContext::set_text_colour(Colour c) {
    return std::exchange(state_.text, c);
}

Colour DeviceContext::set_bk_colour(Colour c) {
    return std::exchange(state_.bk, c);
}

uint32_t DeviceContext::set_text_align(uint32_t align) {
    return std::exchange(state_.align, align);
}

Pen DeviceContext::select_pen(const Pen& p) {
    return std::exchange(state_.pen, p);
}

Brush DeviceContext::select_brush(const Brush& b) {
    return std::exchange(state_.brush, b);
}

LogFont DeviceContext::select_font(const LogFont& f) {
    return std::exchange(state_.font, f);
}

Point DeviceContext::set_window_origin(Point p) {
    // The clip box stays on the same pixels, so its logical corners move with the origin.
    const Point old = std::exchange(state_.origin, p);
    // Moving the origin from (0, 0) to (10, 0) turns a clip box spanning 0 to 50 into 10 to 60. An
    // empty box is left as it is.
    if (!state_.clip.empty()) {
        state_.clip.left += p.x - old.x;
        state_.clip.right += p.x - old.x;
        state_.clip.top += p.y - old.y;
        state_.clip.bottom += p.y - old.y;
    }
    return old;
}

// Replaces the old box instead of intersecting with it.
void DeviceContext::set_clip_box(const Rect& r) {
    state_.clip = r;
}

void DeviceContext::set_viewport_origin(Point p) {
    state_.viewport = p;
}

void DeviceContext::move_to(Point p) {
    state_.position = p;
}

void DeviceContext::draw_frame_control(const Rect& r, uint32_t kind, uint32_t state) {
    if (kind != DFC_BUTTON) return;
    const bool inactive = state & DFCS_INACTIVE;
    if (state & DFCS_BUTTONPUSH) {
        fill_rect(r, system_colour(COLOR_BTNFACE));
        draw_edge(r, state & DFCS_PUSHED ? BDR_SUNKENINNER : BDR_RAISEDINNER, BF_RECT);
        return;
    }
    fill_rect(r, system_colour(inactive ? COLOR_BTNFACE : COLOR_WINDOW));
    draw_edge(r, BDR_SUNKENINNER, BF_RECT);
    if (!(state & DFCS_CHECKED)) return;
    // The tick: down to the lower third, then up to the upper right.
    const Pen tick{PS_SOLID, 2, system_colour(inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT)};
    // The tick is drawn with the context's own pen, so the caller's pen is put back afterwards. In
    // a 16 by 16 box at (0, 0) the tick runs (4, 8), (7, 12), (12, 4).
    const Pen old = select_pen(tick);
    move_to({r.left + r.width() / 4, r.top + r.height() / 2});
    line_to({r.left + r.width() / 2 - 1, r.bottom - r.height() / 4});
    line_to({r.right - r.width() / 4, r.top + r.height() / 4});
    select_pen(old);
}

void DeviceContext::draw_focus_rect(const Rect& r) {
    frame_rect(r, state_.text);
}

// Measures the text as one line and counts bytes, line feeds included: five bytes in the default
// font are 40 by 16.
Size DeviceContext::text_extent(std::string_view text) const {
    return {int32_t(text.size()) * font_advance(state_.font), font_pixel_height(state_.font)};
}

TextMetrics DeviceContext::text_metrics() const {
    return {font_pixel_height(state_.font), font_advance(state_.font), 0};
}

namespace {

// Splits at line feeds and, with word breaks, wraps lines wider than `width` at blanks.
std::vector<std::string_view> layout_lines(std::string_view text, uint32_t format, int32_t width,
                                           int32_t advance) {
    // The lines are views into `text` and must not outlive it.
    std::vector<std::string_view> lines;
    if (format & DT_SINGLELINE) return {text};
    // With a width of 80 and an advance of 8 a line holds 10 characters. Without DT_WORDBREAK the
    // limit is SIZE_MAX, so the wrapping loop never runs.
    size_t per_line = format & DT_WORDBREAK ? size_t(std::max(1, width / advance)) : SIZE_MAX;
    while (true) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (line.size() > per_line) {
            // A word longer than the line stays whole.
            size_t cut = line.rfind(' ', per_line);
            // A blank exactly at per_line still fits, as the cut leaves it out. A cut at 0 would
            // add an empty line, so the search then goes forward to the end of the overlong word.
            if (cut == std::string_view::npos || cut == 0) cut = line.find(' ', per_line);
            if (cut == std::string_view::npos) break;
            lines.push_back(line.substr(0, cut));
            line = line.substr(cut);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        }
        // Reached once per line feed and once for the rest, so empty text gives one empty line and
        // a trailing line feed adds another.
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text = text.substr(nl + 1);
    }
    return lines;
}

}  // namespace

int DeviceContext::draw_text(std::string_view text, Rect& r, uint32_t format) {
    const int32_t advance = font_advance(state_.font);
    const int32_t line_height = font_pixel_height(state_.font);
    // Wrapping uses the width of `r` even when only measuring, so a caller combining DT_CALCRECT
    // with DT_WORDBREAK must set that width first.
    const auto lines = layout_lines(text, format, r.width(), advance);
    int32_t widest = 0;
    for (auto line : lines) widest = std::max(widest, int32_t(line.size()) * advance);
    const int32_t height = int32_t(lines.size()) * line_height;
    if (format & DT_CALCRECT) {
        r.right = r.left + widest;
        r.bottom = r.top + height;
        return height;
    }
    int32_t y = r.top;
    // Vertical alignment applies to a single line only; several lines start at the top. A 16 pixel
    // line centred in a height of 20 starts 2 below the top.
    if (format & DT_SINGLELINE || lines.size() == 1) {
        if (format & DT_VCENTER) y = r.top + (r.height() - height) / 2;
        if (format & DT_BOTTOM) y = r.bottom - height;
    }
    for (auto line : lines) {
        const int32_t w = int32_t(line.size()) * advance;
        int32_t x = r.left;
        if (format & DT_CENTER) x = r.left + (r.width() - w) / 2;
        // Tested last, so DT_RIGHT wins when DT_CENTER is set too.
        if (format & DT_RIGHT) x = r.right - w;
        draw_text_line({x, y, x + w, y + line_height}, line, format);
        y += line_height;
    }
    return height;
}

}  // namespace ferrant::platform::gui
