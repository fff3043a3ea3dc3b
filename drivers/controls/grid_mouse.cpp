// The grid's mouse: the click that opens the editor on release, selection of cells, rows
// and columns with the capture held and the auto-scroll timer running, sizing columns and
// rows by their dividers, double and right clicks, the cursor, the link rows (Ctrl+click
// opens the second cell's text, hover shows the tip) and the wheel.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

// Distance in pixels at which a press counts as being on a divider, on both sides of it. For a
// column 50 wide, offsets 47 to 49 match its trailing divider and offsets 0 to 2 of the next
// column match the same one.
constexpr int kCaptureRange = 3;
// Period of the timer that OnLButtonDown starts for a drag over the cells; its ticks come back
// through OnMouse to OnAutoScroll.
constexpr uint32_t kAutoScrollMs = 25;

}  // namespace

// Returning true tells OnSetCursor that the cell has set a cursor; on false the grid falls back to
// the arrow.
bool CGridCellBase::ChooseCursor() {
    gui::set_cursor(gui::IDC_ARROW);
    return true;
}

// Column dividers are found in the fixed rows, row dividers in the fixed columns.
bool CGridCtrl::PointOnEdge(bool columns, gui::Point p) {
    if (!(columns ? column_resize_ : row_resize_)) return false;
    if ((columns ? p.y : p.x) >= (columns ? GetHeaderRowPixels() : GetHeaderColumnPixels()))
        return false;
    const CCellID cell = CellAtPoint(p, true);
    gui::Point origin;
    if (!IsValid(cell) || !CellTopLeft(cell.row, cell.col, origin)) return false;
    const int index = columns ? cell.col : cell.row;
    const int into = columns ? p.x - origin.x : p.y - origin.y;
    if (index > 0 && into < kCaptureRange) return true;
    return (columns ? GetColumnPixels(index) : GetRowPixels(index)) - into <= kCaptureRange;
}

bool CGridCtrl::PointOnColumnEdge(gui::Point p) {
    return PointOnEdge(true, p);
}

bool CGridCtrl::PointOnRowEdge(gui::Point p) {
    return PointOnEdge(false, p);
}

int CGridCtrl::DividerAt(bool columns, gui::Point p) {
    const CCellID cell = CellAtPoint(p, true);
    gui::Point origin;
    if (!IsValid(cell) || !CellTopLeft(cell.row, cell.col, origin)) return -1;
    int index = columns ? cell.col : cell.row;
    const int last = (columns ? cols_ : rows_) - 1;
    const auto size = [&](int i) { return columns ? GetColumnPixels(i) : GetRowPixels(i); };
    const int at = columns ? p.x : p.y;
    // A last column narrower than the range is reached at the right edge of the cells.
    const bool thin_last = size(last) < kCaptureRange;
    bool at_far_edge = false;
    if (thin_last) {
        const CCellBlock visible = VisibleBlock();
        gui::Rect far;
        at_far_edge = CellBounds(columns ? cell.row : visible.max_row,
                                 columns ? visible.max_col : cell.col, far) &&
                      std::abs(at - ((columns ? far.right : far.bottom) + 1)) <= kCaptureRange;
    }
    if (at_far_edge)
        index = last;
    else if (at - (columns ? origin.x : origin.y) < kCaptureRange && index > 0 &&
             !(index == last && thin_last))
        index -= 1;  // near the leading edge the divider is the one of the column before
    // A hidden one gives way to the nearest shown one before it, but for the last one
    // when the pointer lies well past its start.
    if (!(columns ? hidden_column_resize_ : hidden_row_resize_)) {
        gui::Point start;
        const bool past_last =
            index == last &&
            CellTopLeft(columns ? cell.row : last, columns ? last : cell.col, start) &&
            at - (columns ? start.x : start.y) > kCaptureRange;
        if (!past_last)
            while (index >= 0 && size(index) == 0) --index;
    }
    return index;
}

gui::Point CGridCtrl::RelativePoint(CCellID cell, gui::Point p) {
    gui::Point origin;
    CellTopLeft(cell.row, cell.col, origin);
    return {p.x - origin.x, p.y - origin.y};
}

// Inverting the same strip twice restores the pixels, so calls must pair up: the press draws the
// line, each move erases it at last_point_ and draws it at the new point, and the release or a
// lost capture erases it. An unpaired call leaves a stray line on the grid.
void CGridCtrl::InvertDividerLine(bool columns, gui::Point p) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return;
    const gui::Rect client = gui::client_rect(hwnd_);
    dc->invert_rect(columns ? gui::Rect{p.x, client.top, p.x + 2, client.bottom}
                            : gui::Rect{client.left, p.y, client.right, p.y + 2});
}

// Undoes what a drag set up: cursor clip, scroll timer and capture. Releasing the capture sends
// WM_CAPTURECHANGED back into OnMouse before this returns, so mouse_mode_ must already be cleared,
// or the sizing line would be inverted there and once more by OnLButtonUp.
void CGridCtrl::EndMouseCapture() {
    gui::clip_cursor(nullptr);
    gui::kill_timer(hwnd_, kAutoScrollTimer);
    if (gui::capture() == hwnd_) gui::release_capture();
}

// Decides what the press begins and records it in mouse_mode_, which OnMouseMove and OnLButtonUp
// then act on. The tests run in order: link row, focused cell, marked cell, divider, then
// selection. The early returns take no capture.
void CGridCtrl::OnLButtonDown(gui::Point p, gui::WParam flags) {
    gui::set_focus(hwnd_);
    lbutton_down_ = true;
    down_point_ = p;
    down_cell_ = CellAtPoint(p, true);
    if (!IsValid(down_cell_)) return;
    const bool ctrl = flags & gui::MK_CONTROL;
    // selection_start_ is the anchor of a range. A plain press moves it, Shift keeps the old one,
    // and Shift with no anchor yet starts from the focused cell.
    if (!(flags & gui::MK_SHIFT))
        selection_start_ = down_cell_;
    else if (!IsValid(selection_start_))
        selection_start_ = focus_cell_;
    StopEditing();
    if (CGridCellBase* cell = FindCellObject(down_cell_.row, down_cell_.col))
        cell->PressedDown(RelativePoint(down_cell_, p));
    // The link flag is kept in the row's data at column 0, whichever cell was pressed. The text is
    // opened from column 1, hence the column count test.
    if ((ReadCellData(down_cell_.row, 0) & GRID_ROWDATA_LINK) && ctrl) {
        if (cols_ > 1) gui::shell_open(ReadCellText(down_cell_.row, 1));
        return;
    }
    // A press on the cell that already has the focus only arms the editor; OnLButtonUp opens it.
    // Moving the pointer in between does not disarm it, since OnMouseMove does nothing for
    // MousePrepareEdit.
    if (down_cell_ == focus_cell_) {
        if (CellMayEdit(down_cell_.row, down_cell_.col)) mouse_mode_ = MousePrepareEdit;
        return;
    }
    if (CellIsMarked(down_cell_.row, down_cell_.col)) {
        if (ctrl) {
            // Ctrl+click on a selected cell takes it (or its row) out of the selection.
            MoveFocusTo(down_cell_.row, down_cell_.col);
            if (list_mode_)
                MarkBlock(down_cell_.row, fixed_cols_, down_cell_.row, cols_ - 1, false, false);
            else
                MarkBlock(down_cell_.row, down_cell_.col, down_cell_.row, down_cell_.col, false,
                          false);
            return;
        }
    } else if (mouse_mode_ != MouseOverColumnDivider && mouse_mode_ != MouseOverRowDivider) {
        // The focus is dropped first and set again only if the grid has scrolling cells, so a grid
        // of headers alone ends up without a focus. A press on a divider already found by hovering
        // skips this and keeps the focus.
        MoveFocusTo(-1, -1);
        if (rows_ > fixed_rows_ && cols_ > fixed_cols_) MoveFocusTo(down_cell_.row, down_cell_.col);
    }
    // The mode is normally set by hovering, but a press may come with no move before it, so the
    // dividers are tested here again.
    if (mouse_mode_ == MouseIdle) {
        if (PointOnColumnEdge(p)) {
            gui::set_cursor(gui::IDC_SIZEWE);
            mouse_mode_ = MouseOverColumnDivider;
        } else if (PointOnRowEdge(p)) {
            gui::set_cursor(gui::IDC_SIZENS);
            mouse_mode_ = MouseOverRowDivider;
        }
    }
    // From here down_cell_ names the column or row being sized, which may be the one before the
    // cell pressed. With columns starting at 100 and 150, a press at 151 sizes the first;
    // OnLButtonUp measures the new width from that column's origin.
    if (mouse_mode_ == MouseOverColumnDivider || mouse_mode_ == MouseOverRowDivider) {
        const bool columns = mouse_mode_ == MouseOverColumnDivider;
        const int index = DividerAt(columns, p);
        if (index < 0) return;
        (columns ? down_cell_.col : down_cell_.row) = index;
        mouse_mode_ = columns ? MouseSizingColumn : MouseSizingRow;
        gui::set_capture(hwnd_);
        gui::Point origin;
        CellTopLeft(down_cell_.row, down_cell_.col, origin);
        // The clip starts at the leading edge of the column or row being sized, since its divider
        // has no place before that edge.
        gui::Rect clip = gui::client_rect(hwnd_);
        (columns ? clip.left : clip.top) = columns ? origin.x : origin.y;
        gui::clip_cursor(&clip);
        InvertDividerLine(columns, p);
        last_point_ = p;
        return;
    }
    SendGridMessage(GRIDN_SELCHANGING, down_cell_.row, down_cell_.col);
    // With Ctrl the present selection is kept aside as the base for the new one; otherwise the
    // drag starts from an empty base.
    previous_selection_.clear();
    if (ctrl) previous_selection_ = selected_;
    // The row test comes first, so a press in the corner, where fixed rows and columns cross,
    // counts as a click on the header row.
    if (down_cell_.row < fixed_rows_) {
        HeaderRowClicked(down_cell_);
    } else if (down_cell_.col < fixed_cols_) {
        HeaderColumnClicked(down_cell_);
    } else {
        mouse_mode_ = list_mode_ ? MouseSelectRow : MouseSelectCells;
        TrackSelection(down_cell_);
        gui::set_timer(hwnd_, kAutoScrollTimer, kAutoScrollMs);
    }
    // The capture keeps moves and the release coming when the pointer leaves the window. It is
    // taken only if some mode was set above.
    if (mouse_mode_ != MouseIdle) gui::set_capture(hwnd_);
    last_point_ = p;
}

void CGridCtrl::OnMouseMove(gui::Point p, gui::WParam flags) {
    if (!gui::mouse_leave_tracked(hwnd_)) gui::track_mouse_leave(hwnd_);
    bool tip = false;
    if (!lbutton_down_ || mouse_mode_ == MouseIdle) {
        const MouseMode mode = PointOnColumnEdge(p) ? MouseOverColumnDivider
                               : PointOnRowEdge(p)  ? MouseOverRowDivider
                                                    : MouseIdle;
        if (mode != mouse_mode_)
            gui::set_cursor(mode == MouseOverColumnDivider ? gui::IDC_SIZEWE
                            : mode == MouseOverRowDivider  ? gui::IDC_SIZENS
                                                           : gui::IDC_ARROW);
        mouse_mode_ = mode;
        const CCellID cell = CellAtPoint(p, true);
        CGridCellBase* c = mode == MouseIdle && (!virtual_mode_ || virtual_hover_) && IsValid(cell)
                               ? FindCellObject(cell.row, cell.col)
                               : nullptr;
        if (c) {
            c->PointerMoved();
            if (ReadCellData(cell.row, 0) & GRID_ROWDATA_LINK) {
                if (flags & gui::MK_CONTROL) {
                    gui::set_cursor(gui::IDC_HAND);
                } else {
                    tip = tooltip_.Show({p.x + 10, p.y - 25});
                }
            }
        }
    } else if (IsValid(down_cell_)) {
        if (mouse_mode_ >= MouseSelectColumn && mouse_mode_ <= MouseSelectCells) {
            const CCellID cell = CellAtPoint(p, true);
            if (IsValid(cell) && cell != focus_cell_) {
                TrackSelection(cell);
                if (!CellIsHeader(cell.row, cell.col) || mouse_mode_ != MouseSelectCells)
                    MoveFocusTo(cell.row, cell.col);
            }
        } else if (mouse_mode_ == MouseSizingColumn || mouse_mode_ == MouseSizingRow) {
            const bool columns = mouse_mode_ == MouseSizingColumn;
            InvertDividerLine(columns, last_point_);
            InvertDividerLine(columns, p);
        }
    }
    if (!tip) tooltip_.Hide();
    last_point_ = p;
}

void CGridCtrl::OnLButtonUp(gui::Point p) {
    lbutton_down_ = false;
    // The mode goes first, so the loss of the capture reported next ends no drag.
    const MouseMode mode = std::exchange(mouse_mode_, MouseIdle);
    EndMouseCapture();
    if (mode == MousePrepareEdit) {
        StartCellEdit(focus_cell_.row, focus_cell_.col, RelativePoint(focus_cell_, p), {});
    } else if (mode == MouseSizingColumn || mode == MouseSizingRow) {
        const bool columns = mode == MouseSizingColumn;
        InvertDividerLine(columns, last_point_);
        gui::Point origin;
        if (p != down_point_ && p != gui::Point{} &&
            CellTopLeft(down_cell_.row, down_cell_.col, origin)) {
            if (columns)
                SetColumnPixels(down_cell_.col,
                                std::max(p.x - origin.x, allow_zero_width_ ? 0 : 1));
            else
                SetRowPixels(down_cell_.row, std::max(p.y - origin.y, allow_zero_height_ ? 0 : 1));
            UpdateScrollRanges();
            gui::invalidate(hwnd_);
        }
    } else {
        SendGridMessage(GRIDN_SELCHANGED, focus_cell_.row, focus_cell_.col);
        if (CGridCellBase* cell = FindCellObject(focus_cell_.row, focus_cell_.col))
            cell->Clicked(RelativePoint(focus_cell_, p));
        SendGridMessage(NM_CLICK, down_cell_.row, down_cell_.col);
    }
    mouse_mode_ = MouseIdle;
    gui::set_cursor(gui::IDC_ARROW);
    if (IsValid(down_cell_))
        gui::post_message(gui::owner_of(hwnd_), gui::WM_COMMAND,
                          gui::WParam(gui::control_id(hwnd_)), gui::LParam(hwnd_));
}

// Windows sends this message in place of the second button down, so OnLButtonDown has not run for
// it and down_cell_ still comes from the first click.
void CGridCtrl::OnDoubleClick(gui::Point p) {
    const CCellID cell = CellAtPoint(p, true);
    if (!IsValid(cell)) return;
    gui::Point origin;
    CellTopLeft(cell.row, cell.col, origin);
    if (mouse_mode_ == MouseOverColumnDivider || mouse_mode_ == MouseOverRowDivider) {
        const bool columns = mouse_mode_ == MouseOverColumnDivider;
        int index = columns ? cell.col : cell.row;
        // Hidden columns are stepped over: near the leading edge of column 5, with column 4 at
        // width 0, column 3 is fitted. At the first column the index falls to -1 and nothing
        // happens. DividerAt does not skip them, so a drag can pull a hidden column open.
        if ((columns ? p.x - origin.x : p.y - origin.y) < kCaptureRange) {
            // The divider at the leading edge is the previous shown column's (row's).
            do --index;
            while (index >= 0 && (columns ? GetColumnPixels(index) : GetRowPixels(index)) == 0);
        }
        if (index < 0) return;
        if (columns)
            FitColumnToText(index, auto_size_style_);
        else
            FitRowToText(index);
        gui::invalidate(hwnd_);
    } else if (mouse_mode_ == MouseIdle) {
        // Header cells do not open the editor, except the row headers in list mode. The cell's
        // handler and NM_DBLCLK follow in either case.
        if (IsValid(down_cell_) &&
            (!CellIsHeader(cell.row, cell.col) ||
             (list_mode_ && cell.row >= fixed_rows_ && cell.col < fixed_cols_)))
            StartCellEdit(cell.row, cell.col, RelativePoint(cell, p), {});
        if (CGridCellBase* c = FindCellObject(cell.row, cell.col))
            c->DoubleClicked(RelativePoint(cell, p));
        SendGridMessage(NM_DBLCLK, cell.row, cell.col);
    }
}

void CGridCtrl::OnRightButtonUp(gui::Point p) {
    StopEditing();
    const CCellID cell = CellAtPoint(p, true);
    if (!IsValid(cell)) {
        // A right click outside the cells is still reported, with -1 for both indexes, and leaves
        // the focus where it was.
        SendGridMessage(NM_RCLICK, -1, -1);
        return;
    }
    MoveFocusTo(-1, -1);
    MoveFocusTo(cell.row, cell.col);
    if (CGridCellBase* c = FindCellObject(cell.row, cell.col))
        c->RightClicked(RelativePoint(cell, p));
    SendGridMessage(NM_RCLICK, cell.row, cell.col);
}

gui::LResult CGridCtrl::OnSetCursor() {
    if (mouse_mode_ == MouseOverRowDivider) {
        gui::set_cursor(gui::IDC_SIZENS);
    } else if (mouse_mode_ == MouseOverColumnDivider) {
        gui::set_cursor(gui::IDC_SIZEWE);
    } else {
        // WM_SETCURSOR carries no pointer position, so it is read from the system and turned into
        // client coordinates.
        const CCellID cell = CellAtPoint(gui::screen_to_client(hwnd_, gui::cursor_pos()), true);
        CGridCellBase* c =
            !virtual_mode_ && IsValid(cell) ? FindCellObject(cell.row, cell.col) : nullptr;
        if (!c || !c->ChooseCursor()) gui::set_cursor(gui::IDC_ARROW);
    }
    // True stops Windows from passing the message on to the class cursor.
    return true;
}

// Returns true for messages dealt with here; false leaves the message to the caller, including
// ticks of timers other than the grid's own.
bool CGridCtrl::OnMouse(uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_LBUTTONDOWN:
            OnLButtonDown(gui::param_point(lp), wp);
            return true;
        case gui::WM_LBUTTONUP:
            OnLButtonUp(gui::param_point(lp));
            return true;
        case gui::WM_LBUTTONDBLCLK:
            OnDoubleClick(gui::param_point(lp));
            return true;
        case gui::WM_RBUTTONUP:
            OnRightButtonUp(gui::param_point(lp));
            return true;
        case gui::WM_MOUSEMOVE:
            OnMouseMove(gui::param_point(lp), wp);
            return true;
        case gui::WM_MOUSELEAVE:
            tooltip_.Hide();
            return true;
        case gui::WM_TIMER:
            if (wp == kAutoScrollTimer) OnAutoScroll();
            return wp == kAutoScrollTimer;
        case gui::WM_CAPTURECHANGED:
            // Losing the capture to another window ends a running drag as a release would.
            if (gui::Hwnd(lp) != hwnd_) {
                if (mouse_mode_ == MouseSizingColumn || mouse_mode_ == MouseSizingRow)
                    InvertDividerLine(mouse_mode_ == MouseSizingColumn, last_point_);
                gui::clip_cursor(nullptr);
                gui::kill_timer(hwnd_, kAutoScrollTimer);
                // The divider modes are hover states rather than drags, so they survive a capture
                // change.
                if (mouse_mode_ != MouseOverColumnDivider && mouse_mode_ != MouseOverRowDivider)
                    mouse_mode_ = MouseIdle;
                lbutton_down_ = false;
            }
            return true;
        case gui::WM_HSCROLL:
        case gui::WM_VSCROLL:
            // The low word holds the scroll code; the thumb position in the high word is not
            // passed on.
            OnScroll(msg == gui::WM_HSCROLL ? gui::SB_HORZ : gui::SB_VERT, wp & 0xFFFF);
            return true;
        case gui::WM_MOUSEWHEEL: {
            // The cast keeps the sign: a notch towards the user arrives as 0xFF88 and becomes
            // -120.
            const int delta = int16_t((wp >> 16) & 0xFFFF);
            const int lines = gui::wheel_scroll_lines().value_or(3);
            // -1 is the system setting for scrolling by pages, one for each full 120 of delta.
            // Otherwise a notch of 120 at 3 lines posts three line steps, and a setting of 0 posts
            // none. The posts return through WM_VSCROLL above, so the wheel and the scroll bar
            // share OnScroll.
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
