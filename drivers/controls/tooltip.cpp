// The tooltip: its window, its 15-pixel font made on first use, and its drawing.
#include "drivers/controls/tooltip.h"

#include <cstring>

#include "platform/gui/dc.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

// Draws a one-line tip straight into a child window. Create has to run first, because showing,
// hiding and drawing all work on the window it makes. SetTipText only stores the text; Show
// records the position and draws, and later paint messages repeat that drawing from the stored
// text and position for as long as the visible flag is set.
constexpr char kTipClass[] = "FerrantTipWindow";

}  // namespace

CToolTip2::~CToolTip2() {
    if (hwnd_) gui::destroy_window(hwnd_);
}

bool CToolTip2::Create(gui::Hwnd owner) {
    owner_ = owner;
    gui::register_class({kTipClass, 0, gui::IDC_ARROW, 0});
    hwnd_ = gui::create_window({kTipClass,
                                "",
                                gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_CLIPSIBLINGS,
                                0,
                                {},
                                owner,
                                0,
                                0});
    // The handler captures this object's address, so the object must stay where it is while the
    // window lives.
    gui::set_window_proc(hwnd_, [this](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(w, m, wp, lp);
    });
    return true;
}

// strchr also matches the terminating zero of its list, so trailing zero characters are cut too.
// Text of nothing but white space becomes empty, which Show then refuses.
void CToolTip2::SetTipText(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n\v\f", text.back())) text.remove_suffix(1);
    text_ = text;
}

bool CToolTip2::Show(gui::Point point) {
    if (text_.empty()) return false;
    position_ = point;
    visible_ = true;
    DrawAt(point);
    return true;
}

void CToolTip2::Hide() {
    gui::show_window(hwnd_, false);
    visible_ = false;
}

gui::LResult CToolTip2::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    if (msg == gui::WM_PAINT) {
        gui::begin_paint(w);
        // The tooltip may only be drawn (and so shown) while it is meant to be visible.
        if (visible_) DrawAt(position_);
        return 0;
    }
    return gui::default_window_proc(w, msg, wp, lp);
}

void CToolTip2::DrawAt(gui::Point point) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return;
    if (!font_) {
        gui::LogFont f;
        f.height = 15;
        f.weight = 400;
        std::strcpy(f.face_name, "MS Sans Serif");
        font_ = f;
    }
    const gui::LogFont old_font = dc->select_font(*font_);
    const gui::Size extent = dc->text_extent(text_);
    // The margins are 3 pixels left, 4 right and 1 above and below: a 50 by 13 text at (10, 20)
    // gives the rectangle (10, 20) to (67, 35).
    const gui::Rect r{point.x, point.y, point.x + extent.cx + 7, point.y + extent.cy + 2};
    dc->set_bk_mode(gui::TRANSPARENT);
    const gui::Brush old_brush = dc->select_brush({gui::system_colour(gui::COLOR_INFOBK)});
    const gui::Pen old_pen = dc->select_pen({gui::PS_SOLID, 0, 0x000000});
    dc->rectangle({0, 0, r.width(), r.height()});
    dc->set_text_colour(gui::system_colour(gui::COLOR_INFOTEXT));
    dc->set_text_align(0);
    dc->text_out({3, 1}, text_);
    gui::move_window(hwnd_, r);
    gui::show_window(hwnd_, true);
    dc->select_brush(old_brush);
    dc->select_pen(old_pen);
    dc->select_font(old_font);
}

}  // namespace ferrant::controls
