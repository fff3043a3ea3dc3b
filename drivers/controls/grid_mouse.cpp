// The grid's mouse: the click that opens the editor on release, selection of a block with
// the capture held and the auto-scroll timer running, sizing a column by its divider, the
// link rows (Ctrl+click opens the second cell's text, hover shows the tip) and the wheel.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

constexpr int kCaptureRange = 3;
constexpr uint32_t kAutoScrollMs = 25;

}  // namespace

bool CGridCtrl::PointOnColumnEdge(gui::Point p) {
    if (p.y >= GetHeaderRowPixels()) return false;
    const CCellID cell = CellAtPoint(p, true);
    gui::Point origin;
    if (!IsValid(cell) || !CellTopLeft(cell.row, cell.col, origin)) return false;
    if (cell.col > 0 && p.x - origin.x < kCaptureRange) return true;
    return origin.x + GetColumnPixels(cell.col) - p.x <= kCaptureRange;
}

void CGridCtrl::EndMouseCapture() {
    gui::clip_cursor(nullptr);
    gui::kill_timer(hwnd_, kAutoScrollTimer);
    if (gui::capture() == hwnd_) gui::release_capture();
}

void CGridCtrl::OnLButtonDown(gui::Point p, gui::WParam flags) {
    gui::set_focus(hwnd_);
    lbutton_down_ = true;
    down_point_ = last_point_ = p;
    down_cell_ = CellAtPoint(p, true);
    if (!IsValid(down_cell_)) return;
    if (!(flags & gui::MK_SHIFT) || !IsValid(selection_start_))
        selection_start_ = (flags & gui::MK_SHIFT) ? focus_cell_ : down_cell_;
    StopEditing();
    if ((ReadCellData(down_cell_.row, 0) & GRID_ROWDATA_LINK) && (flags & gui::MK_CONTROL)) {
        if (cols_ > 1) gui::shell_open(ReadCellText(down_cell_.row, 1));
        return;
    }
    if (down_cell_ == focus_cell_) {
        if (CellMayEdit(down_cell_.row, down_cell_.col)) mouse_mode_ = MousePrepareEdit;
        return;
    }
    if (PointOnColumnEdge(p)) {
        // The divider near the left edge belongs to the column before.
        gui::Point origin;
        CellTopLeft(down_cell_.row, down_cell_.col, origin);
        if (p.x - origin.x < kCaptureRange && down_cell_.col > 0) --down_cell_.col;
        mouse_mode_ = MouseSizingColumn;
        gui::set_capture(hwnd_);
        CellTopLeft(down_cell_.row, down_cell_.col, origin);
        const gui::Rect client = gui::client_rect(hwnd_);
        const gui::Rect clip{origin.x, client.top, client.right, client.bottom};
        gui::clip_cursor(&clip);
        return;
    }
    const CCellID raised{std::max(down_cell_.row, fixed_rows_),
                         std::max(down_cell_.col, fixed_cols_)};
    if (IsValid(raised)) SetFocusCell(raised);
    SendGridMessage(GRIDN_SELCHANGING, down_cell_.row, down_cell_.col);
    if (down_cell_.row < fixed_rows_) {
        if (header_sort_) {
            const bool ascending = !(sort_column_ == down_cell_.col && sort_ascending_);
            SortRowsByText(down_cell_.col, ascending);
            gui::invalidate(hwnd_);
        }
        return;
    }
    if (down_cell_.col < fixed_cols_) return;
    mouse_mode_ = list_mode_ ? MouseSelectRow : MouseSelectCells;
    if (!(flags & gui::MK_CONTROL)) ClearSelection();
    PutCellState(down_cell_.row, down_cell_.col,
                 ReadCellState(down_cell_.row, down_cell_.col) | GRIDSTATE_SELECTED);
    gui::set_capture(hwnd_);
    gui::set_timer(hwnd_, kAutoScrollTimer, kAutoScrollMs);
}

void CGridCtrl::OnMouseMove(gui::Point p, gui::WParam flags) {
    if (!gui::mouse_leave_tracked(hwnd_)) gui::track_mouse_leave(hwnd_);
    bool tip = false;
    if (!lbutton_down_ || mouse_mode_ == MouseIdle) {
        const bool divider = PointOnColumnEdge(p);
        const MouseMode mode = divider ? MouseOverColumnDivider : MouseIdle;
        if (mode != mouse_mode_) gui::set_cursor(divider ? gui::IDC_SIZEWE : gui::IDC_ARROW);
        mouse_mode_ = mode;
        const CCellID cell = CellAtPoint(p, true);
        if (mode == MouseIdle && IsValid(cell) && (ReadCellData(cell.row, 0) & GRID_ROWDATA_LINK)) {
            if (flags & gui::MK_CONTROL) {
                gui::set_cursor(gui::IDC_HAND);
            } else if (const CGridCellBase* c = FindCellObject(cell.row, cell.col)) {
                tooltip_.SetTipText(c->ReadTipText() ? c->ReadTipText() : "");
                tip = tooltip_.Show({p.x + 10, p.y - 25});
            }
        }
    } else if (IsValid(down_cell_) && mouse_mode_ == MouseSelectCells) {
        const CCellID cell = CellAtPoint(p, true);
        if (IsValid(cell) && cell != focus_cell_ && !CellIsHeader(cell.row, cell.col)) {
            ClearSelection();
            for (int r = std::min(selection_start_.row, cell.row);
                 r <= std::max(selection_start_.row, cell.row); ++r)
                for (int c = std::min(selection_start_.col, cell.col);
                     c <= std::max(selection_start_.col, cell.col); ++c)
                    PutCellState(r, c, ReadCellState(r, c) | GRIDSTATE_SELECTED);
            SetFocusCell(cell);
        }
    }
    if (!tip) tooltip_.Hide();
    last_point_ = p;
}

void CGridCtrl::OnLButtonUp(gui::Point p) {
    lbutton_down_ = false;
    // Releasing the capture reports its loss, which resets the mode.
    const MouseMode mode = mouse_mode_;
    EndMouseCapture();
    if (mode == MousePrepareEdit) {
        gui::Point origin;
        CellTopLeft(focus_cell_.row, focus_cell_.col, origin);
        StartCellEdit(focus_cell_.row, focus_cell_.col, {p.x - origin.x, p.y - origin.y}, {});
    } else if (mode == MouseSizingColumn) {
        gui::Point origin;
        if (p != down_point_ && p != gui::Point{} &&
            CellTopLeft(down_cell_.row, down_cell_.col, origin)) {
            SetColumnPixels(down_cell_.col, std::max(p.x - origin.x, allow_zero_width_ ? 0 : 1));
            UpdateScrollRanges();
            gui::invalidate(hwnd_);
        }
    } else if (IsValid(down_cell_)) {
        SendGridMessage(GRIDN_SELCHANGED, focus_cell_.row, focus_cell_.col);
        SendGridMessage(NM_CLICK, down_cell_.row, down_cell_.col);
    }
    mouse_mode_ = MouseIdle;
    gui::set_cursor(gui::IDC_ARROW);
    if (IsValid(down_cell_))
        gui::post_message(gui::owner_of(hwnd_), gui::WM_COMMAND,
                          gui::WParam(gui::control_id(hwnd_)), gui::LParam(hwnd_));
}

bool CGridCtrl::OnMouse(uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_LBUTTONDOWN:
            OnLButtonDown(gui::param_point(lp), wp);
            return true;
        case gui::WM_LBUTTONUP:
            OnLButtonUp(gui::param_point(lp));
            return true;
        case gui::WM_MOUSEMOVE:
            OnMouseMove(gui::param_point(lp), wp);
            return true;
        case gui::WM_MOUSELEAVE:
            tooltip_.Hide();
            return true;
        case gui::WM_CAPTURECHANGED:
            // Losing the capture to another window ends a running drag as a release would.
            if (gui::Hwnd(lp) != hwnd_) {
                gui::clip_cursor(nullptr);
                gui::kill_timer(hwnd_, kAutoScrollTimer);
                if (mouse_mode_ != MouseOverColumnDivider) mouse_mode_ = MouseIdle;
                lbutton_down_ = false;
            }
            return true;
        case gui::WM_MOUSEWHEEL: {
            const int delta = int16_t((wp >> 16) & 0xFFFF);
            const int lines = gui::wheel_scroll_lines().value_or(3);
            if (lines == -1) {
                for (int n = std::abs(delta) / 120; n > 0; --n)
                    gui::post_message(hwnd_, gui::WM_VSCROLL,
                                      delta > 0 ? gui::SB_PAGEUP : gui::SB_PAGEDOWN);
            } else {
                for (int n = std::abs(delta * lines / 120); n > 0; --n)
                    gui::post_message(hwnd_, gui::WM_VSCROLL,
                                      delta > 0 ? gui::SB_LINEUP : gui::SB_LINEDOWN);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ferrant::controls
