// The in-place editor of a grid cell on the standard edit control: its own handling of
// Tab, Return, Escape, the arrows and focus loss, the rest passed to the edit control.
#include "drivers/controls/grid_inplace_edit.h"

#include <algorithm>
#include <cmath>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/controls.h"
#include "platform/gui/dc.h"

namespace ferrant::controls {

namespace {

// Lays a standard edit control over the cell and filters its messages, passing what it does not
// handle to the edit class's own procedure. The constructor creates the window, takes the focus
// and replays the character that opened the edit. Tab and single-line Return call FinishEdit
// directly; Escape and the leaving arrows record last_key_ and give the grid the focus, so that
// WM_KILLFOCUS makes the call. FinishEdit sends text and key to the grid, then posts WM_CLOSE, and
// WM_DESTROY clears hwnd_, which marks the object as dead.
gui::LResult edit_class_proc(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    static const gui::WindowProc proc = gui::find_class(gui::kEditClass)->proc;
    return proc(w, msg, wp, lp);
}

bool is_move_key(uint32_t k) {
    // Home and End are left out, so they keep moving the caret inside the text.
    return k == uint32_t(gui::VK_PRIOR) || k == uint32_t(gui::VK_NEXT) ||
           (k >= uint32_t(gui::VK_LEFT) && k <= uint32_t(gui::VK_DOWN));
}

}  // namespace

CInPlaceEdit::CInPlaceEdit(CGridCtrl& grid, gui::Rect rect, uint32_t style, int id, int row,
                           int col, std::string text, EditStart start, uint32_t format)
    : grid_(grid),
      row_(row),
      col_(col),
      initial_text_(std::move(text)),
      leave_on_arrows_(start.key || start.code != 1),
      rect_(rect),
      format_(format) {
    // Must precede both create_window and the first edit_class_proc call, which looks the edit
    // class up.
    gui::register_controls();
    style |= gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER | gui::ES_WANTRETURN |
             gui::ES_AUTOHSCROLL | gui::ES_AUTOVSCROLL;
    if (!(format & gui::DT_SINGLELINE)) style |= gui::ES_MULTILINE;
    hwnd_ = gui::create_window({gui::kEditClass, "", style, 0, rect, grid.hwnd(), 0, id});
    if (!hwnd_) return;
    // Installed before the text and focus calls so that their messages pass through OnMessage. It
    // captures this, so the object must outlive its window.
    gui::set_window_proc(hwnd_, [this](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(w, m, wp, lp);
    });
    gui::send_message(hwnd_, gui::WM_SETFONT, gui::send_message(grid.hwnd(), gui::WM_GETFONT));
    gui::edit_set_text(hwnd_, initial_text_);
    gui::set_focus(hwnd_);
    const uint32_t c = start.code;
    // The start code sets the first state. On "abc", a navigation key selects everything, F2 or
    // Return puts the caret at the end, Backspace leaves "ab", and a typed "x" replaces it all
    // with "x".
    if (start.key || c == 9) {
        gui::edit_set_selection(hwnd_, 0, -1);
    } else if (c == 1 || c == 13) {
        const int end = int(initial_text_.size());
        gui::edit_set_selection(hwnd_, end, end);
    } else if (c == 8) {
        const int end = int(initial_text_.size());
        gui::edit_set_selection(hwnd_, end, end);
        gui::send_message(hwnd_, gui::WM_CHAR, 8);
    } else {
        gui::edit_set_selection(hwnd_, 0, -1);
        gui::send_message(hwnd_, gui::WM_CHAR, c);
    }
}

CInPlaceEdit::~CInPlaceEdit() {
    Abandon();
}

void CInPlaceEdit::Abandon() {
    // Set first, because destroying the window can take its focus away, and WM_KILLFOCUS would
    // otherwise report the text.
    quiet_ = true;
    if (hwnd_) gui::destroy_window(hwnd_);
}

gui::LResult CInPlaceEdit::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_CHAR:
            if (wp == 9 || (wp == 13 && (format_ & gui::DT_SINGLELINE))) {
                last_key_ = uint32_t(wp);
                FinishEdit();
                return 0;
            }
            if (wp == 27) {
                // With the initial text back, CellEditFinished finds no change to store, provided
                // the cell still holds that text.
                gui::edit_set_text(w, initial_text_);
                last_key_ = 27;
                gui::set_focus(grid_.hwnd());
                return 0;
            }
            // Runs before the character is inserted, hence the extra line for a Return and the two
            // spaces Grow adds to the text.
            Grow(wp == 13);
            return edit_class_proc(w, msg, wp, lp);
        case gui::WM_KEYDOWN:
            if (is_move_key(uint32_t(wp)) &&
                (leave_on_arrows_ || (gui::key_state(gui::VK_CONTROL) & 0x8000))) {
                last_key_ = uint32_t(wp);
                gui::set_focus(grid_.hwnd());
                return 0;
            }
            return edit_class_proc(w, msg, wp, lp);
        case gui::WM_GETDLGCODE:
            return gui::DLGC_WANTALLKEYS;
        case gui::WM_SYSCHAR:
            return 0;
        case gui::WM_KILLFOCUS:
            edit_class_proc(w, msg, wp, lp);
            FinishEdit();
            return 0;
        case gui::WM_DESTROY:
            edit_class_proc(w, msg, wp, lp);
            hwnd_ = 0;
            return 0;
        default:
            return edit_class_proc(w, msg, wp, lp);
    }
}

void CInPlaceEdit::Grow(bool new_line) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return;
    dc->select_font(gui::edit_font(hwnd_).value_or(gui::default_font()));
    // The whole text with room for two more characters, as one extent.
    const gui::Size extent = dc->text_extent(gui::edit_text(hwnd_) + "  ");
    const int line_height = extent.cy;
    const int lines = gui::edit_line_count(hwnd_) + (new_line ? 1 : 0);
    rect_.bottom = rect_.top + int(std::ceil((lines + 0.5) * line_height));
    if (rect_.width() < extent.cx)
        rect_.right = std::min(rect_.left + extent.cx, gui::client_rect(grid_.hwnd()).right);
    gui::move_window(hwnd_, rect_);
    grid_.SetRowPixels(row_, line_height / 2 + lines * line_height);
    gui::invalidate(grid_.hwnd());
    grid_.EditorGrew(true, row_, col_);
}

void CInPlaceEdit::FinishEdit() {
    static bool running = false;
    // One report: the closed editor loses the focus after the rows may have moved.
    if (running || !hwnd_ || quiet_ || reported_) return;
    running = true;
    reported_ = true;
    GRIDDISPINFO info;
    info.hdr = {hwnd_, uintptr_t(gui::control_id(hwnd_)), GRIDN_ENDLABELEDIT};
    info.item.mask = GRIDIF_TEXT | GRIDIF_PARAM;
    info.item.row = row_;
    info.item.col = col_;
    info.item.text = gui::edit_text(hwnd_);
    info.item.data = last_key_;
    const gui::Hwnd self = hwnd_;
    gui::send_message(gui::owner_of(self), gui::WM_NOTIFY, info.hdr.id, gui::LParam(&info));
    if (gui::is_window(self)) gui::post_message(self, gui::WM_CLOSE);
    running = false;
}

}  // namespace ferrant::controls
