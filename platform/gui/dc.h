// The device-context interface the controls draw through. The base class keeps the
// state a context has (colours, pen, brush, font, background mode, origin, clip box, a
// save stack) and gives deterministic text metrics: every character of a font advances
// half the font's height, so sizes in tests are exact. Backends override the drawing
// calls: a recording context for tests and benchmarks, a cairo context for pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gui/types.h"

namespace ferrant::platform::gui {

// DrawText format bits.
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Edge and border bits of draw_edge.
constexpr uint32_t BDR_RAISEDINNER = 0x0004;
constexpr uint32_t BDR_SUNKENINNER = 0x0008;
constexpr uint32_t BF_LEFT = 0x0001;
constexpr uint32_t BF_TOP = 0x0002;
constexpr uint32_t BF_RIGHT = 0x0004;
constexpr uint32_t BF_BOTTOM = 0x0008;
constexpr uint32_t BF_RECT = 0x000F;

// Frame controls: the kind and the state bits of draw_frame_control.
constexpr uint32_t DFC_BUTTON = 4;
constexpr uint32_t DFCS_BUTTONCHECK = 0x0000;
constexpr uint32_t DFCS_BUTTONPUSH = 0x0010;
constexpr uint32_t DFCS_CHECKED = 0x0400;
constexpr uint32_t DFCS_INACTIVE = 0x0100;
constexpr uint32_t DFCS_PUSHED = 0x0200;

constexpr int PS_SOLID = 0;

struct Pen {
    int style = PS_SOLID;
    int width = 0;
    Colour colour = 0;
    bool operator==(const Pen&) const = default;
};

struct Brush {
    Colour colour = 0xFFFFFF;
    bool operator==(const Brush&) const = default;
};

struct TextMetrics {
    int32_t height = 0;
    int32_t ave_char_width = 0;
    int32_t overhang = 0;
};

// Height in pixels of a font (a height of 0 means the default 16) and its fixed advance.
int32_t font_pixel_height(const LogFont& f);
int32_t font_advance(const LogFont& f);

class DeviceContext {
  public:
    DeviceContext();
    virtual ~DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    virtual int save_dc();
    // Restores the state saved by the save_dc that returned `id` (and drops later ones).
    virtual void restore_dc(int id);
    virtual int set_bk_mode(int mode);
    virtual Colour set_text_colour(Colour c);
    virtual Colour set_bk_colour(Colour c);
    virtual uint32_t set_text_align(uint32_t align);
    virtual Pen select_pen(const Pen& p);
    virtual Brush select_brush(const Brush& b);
    virtual LogFont select_font(const LogFont& f);
    // The logical point drawn at the surface's (0, 0); the clip box keeps its pixels.
    virtual Point set_window_origin(Point p);
    // The window system sets the clip box (logical coordinates) for each window it lends
    // the context to.
    virtual void set_clip_box(const Rect& r);
    // Where the logical origin lands on the surface: the window system puts a window's
    // client area at its place on the screen this way. Not part of what is recorded.
    void set_viewport_origin(Point p);

    // A memory context with a bitmap of `size` of this context's kind, its clip box the
    // whole bitmap; null when none can be made.
    virtual std::unique_ptr<DeviceContext> create_compatible(Size size) = 0;
    // Copies the pixels of `dst` (this context's logical coordinates) from `src`, starting
    // at `from` in the source's logical coordinates.
    virtual void bit_blt(const Rect& dst, const DeviceContext& src, Point from) = 0;
    // A picture of `size` pixels (0x00BBGGRR, row by row) with its top-left corner at `p`.
    virtual void draw_image(Point p, Size size, std::span<const Colour> pixels) = 0;

    virtual void fill_rect(const Rect& r, Colour c) = 0;
    virtual void frame_rect(const Rect& r, Colour c) = 0;
    // Inverts the pixels of `r`; twice restores them.
    virtual void invert_rect(const Rect& r) = 0;
    virtual void move_to(Point p);
    virtual void line_to(Point p) = 0;
    // Outline in the pen, inside in the brush; right and bottom exclusive.
    virtual void rectangle(const Rect& r) = 0;
    virtual void polygon(std::span<const Point> points) = 0;
    virtual void draw_edge(const Rect& r, uint32_t edge, uint32_t flags) = 0;
    virtual void text_out(Point p, std::string_view text) = 0;
    // A check box or push button in the system's colours, drawn with the calls above.
    virtual void draw_frame_control(const Rect& r, uint32_t kind, uint32_t state);
    // The frame around a focused item, in the text colour.
    virtual void draw_focus_rect(const Rect& r);
    // Lays the text out in `r` by `format`; with DT_CALCRECT only sets r's size. Returns
    // the height of the text.
    int draw_text(std::string_view text, Rect& r, uint32_t format);

    Rect clip_box() const { return state_.clip; }
    const LogFont& font() const { return state_.font; }
    Colour text_colour() const { return state_.text; }
    Colour bk_colour() const { return state_.bk; }
    const Pen& pen() const { return state_.pen; }
    const Brush& brush() const { return state_.brush; }
    Point origin() const { return state_.origin; }
    Point viewport_origin() const { return state_.viewport; }
    Point position() const { return state_.position; }
    Size text_extent(std::string_view text) const;
    TextMetrics text_metrics() const;

  protected:
    // Draws one laid-out line of a draw_text call.
    virtual void draw_text_line(const Rect& r, std::string_view line, uint32_t format) = 0;

  private:
    struct State {
        int bk_mode = OPAQUE;
        Colour text = 0;
        Colour bk = 0xFFFFFF;
        uint32_t align = 0;
        Pen pen;
        Brush brush;
        LogFont font;
        Point origin;
        Point viewport;
        Point position;
        Rect clip;
    };
    State state_;
    std::vector<State> saved_;
};

// The system's default GUI font: 16 pixels, so 8 pixels a character.
LogFont default_font();

}  // namespace ferrant::platform::gui
