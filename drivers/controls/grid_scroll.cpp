// Scrolling the grid: the scroll-bar codes move the positions by whole columns or rows,
// pages or to the ends; a cell is scrolled into view step by step; the auto-scroll timer
// moves the focus toward the pointer while a selection is dragged outside the data area.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"

namespace ferrant::controls {

// Returns whether the position changed.
bool CGridCtrl::OnScroll(int bar, gui::WParam code) {
    StopEditing();
    if (!hwnd_) return false;
    const bool horz = bar == gui::SB_HORZ;
    const std::vector<uint32_t>& sizes = horz ? col_widths_ : row_heights_;
    const int fixed = horz ? fixed_cols_ : fixed_rows_;
    const int count = horz ? cols_ : rows_;
    const int64_t limit = horz ? hscroll_limit_ : vscroll_limit_;
    const CCellID top_left = TopLeftCell();
    const int first = horz ? top_left.col : top_left.row;
    const int old = ScrollPos(bar);
    int64_t pos = old;
    bool whole = false;
    switch (code) {
        case gui::SB_LINEUP:
            if (pos > 0 && first > fixed) {
                // Columns or rows of size 0 are stepped over, since moving by 0 would leave the
                // scroll stuck in front of them. With one fixed column, first column 4, widths of
                // 0 for column 3 and 50 for column 2, and position 130, the loop passes 3, stops
                // at 2 and gives 80.
                int i = first - 1;
                while (i >= fixed && sizes[size_t(i)] == 0) --i;
                if (i >= fixed) pos = std::max<int64_t>(0, pos - sizes[size_t(i)]);
            }
            break;
        case gui::SB_LINEDOWN:
            if (pos < limit) {
                // The step is the size of the first cell in view that has one, so that cell leaves
                // completely unless the limit cuts the step short.
                int i = first;
                while (i < count && sizes[size_t(i)] == 0) ++i;
                if (i < count) pos = std::min(limit, pos + sizes[size_t(i)]);
            }
            break;
        case gui::SB_PAGEUP:
        case gui::SB_PAGEDOWN: {
            const gui::Rect client = gui::client_rect(hwnd_);
            // A page leaves out the fixed band, which does not scroll. With a client width of 400,
            // a band of 60, position 500 and limit 700, a page down gives 840, which is clamped to
            // 700.
            const int64_t page = horz ? client.width() - GetHeaderColumnPixels()
                                      : client.height() - GetHeaderRowPixels();
            pos = std::clamp(code == gui::SB_PAGEUP ? pos - page : pos + page, int64_t(0), limit);
            break;
        }
        case gui::SB_TOP:
        case gui::SB_BOTTOM:
            pos = code == gui::SB_TOP ? 0 : limit;
            whole = true;
            break;
        case gui::SB_THUMBPOSITION:
        case gui::SB_THUMBTRACK:
            pos = gui::scroll_info(hwnd_, bar).track_pos;
            break;
        default:
            return false;
    }
    SetScrollPos(bar, int(pos));
    // The position is read back rather than taken from pos, so the result tells what the scroll
    // bar really did. ScrollCellIntoView ends its loop on this false.
    if (ScrollPos(bar) == old) return false;
    if (whole) {
        gui::invalidate(hwnd_);
    } else if (TopLeftCell() != top_left) {
        // The fixed band stays; the rest moves.
        gui::Rect r = gui::client_rect(hwnd_);
        (horz ? r.left : r.top) = int32_t(horz ? GetHeaderColumnPixels() : GetHeaderRowPixels());
        // A horizontal scroll still repaints the fixed rows, because their cells move with the
        // columns; only the fixed columns are left out. A vertical scroll does the reverse. A move
        // that keeps the same top left cell invalidates nothing.
        gui::invalidate(hwnd_, &r);
    }
    return true;
}

void CGridCtrl::ScrollCellIntoView(int row, int col) {
    if (!redraw_ || !hwnd_ || !IsValid({row, col})) return;
    const CCellBlock visible = VisibleBlock();
    auto steps = [&](int bar, int index, int fixed, int low, int high,
                     const std::vector<uint32_t>& sizes) {
        // A fixed cell does not scroll, so that direction needs no steps.
        if (index < fixed) return;
        // The visible range was taken before any step, so it gives the number of steps. With
        // columns 3 to 7 in view and column 9 wanted, 8 and 9 cost one step each, or none if
        // hidden.
        for (int i = high + 1; i <= index; ++i)
            if (sizes[size_t(i)] > 0) OnScroll(bar, gui::SB_LINEDOWN);
        for (int i = index; i < low; ++i)
            if (sizes[size_t(i)] > 0) OnScroll(bar, gui::SB_LINEUP);
    };
    steps(gui::SB_HORZ, col, fixed_cols_, visible.min_col, visible.max_col, col_widths_);
    steps(gui::SB_VERT, row, fixed_rows_, visible.min_row, visible.max_row, row_heights_);
    // A cell cut off by the far edge moves on while a step still moves it.
    const gui::Rect client = gui::client_rect(hwnd_);
    for (int bar : {gui::SB_HORZ, gui::SB_VERT}) {
        const bool horz = bar == gui::SB_HORZ;
        const int64_t fixed_px = horz ? GetHeaderColumnPixels() : GetHeaderRowPixels();
        gui::Rect r;
        // The loop also ends once the near edge of the cell reaches the fixed band; otherwise a
        // cell larger than the window would be scrolled past its own start.
        while (CellBounds(row, col, r) &&
               (horz ? r.right : r.bottom) >= (horz ? client.right : client.bottom) &&
               (horz ? r.left : r.top) > fixed_px) {
            const gui::Rect before = r;
            // CellBounds refills r after the step, so the loop condition and this comparison both
            // see the new place. Unchanged bounds end the loop even if the position moved.
            if (!OnScroll(bar, gui::SB_LINEDOWN) || (CellBounds(row, col, r) && r == before)) break;
        }
    }
}

void CGridCtrl::OnAutoScroll() {
    const gui::Point p = gui::screen_to_client(hwnd_, gui::cursor_pos());
    const gui::Rect client = gui::client_rect(hwnd_);
    const int fixed_w = int(GetHeaderColumnPixels()), fixed_h = int(GetHeaderRowPixels());
    // The cell tracked lies on the edge the pointer passed, level with the pointer.
    const int x = std::clamp(p.x, fixed_w, client.right - 1);
    const int y = std::clamp(p.y, fixed_h, client.bottom - 1);
    // The two directions are tested apart, so a pointer beyond a corner moves both ways in one
    // tick. Each cell is looked up after its key press, when any scrolling it caused is done.
    if (p.y >= client.bottom) {
        OnKeyDown(gui::VK_DOWN);
        TrackSelection(CellAtPoint({x, client.bottom - 1}));
    } else if (p.y < fixed_h) {
        OnKeyDown(gui::VK_UP);
        TrackSelection(CellAtPoint({x, fixed_h}));
    }
    if (p.x >= client.right) {
        OnKeyDown(gui::VK_RIGHT);
        TrackSelection(CellAtPoint({client.right - 1, y}));
    } else if (p.x < fixed_w) {
        OnKeyDown(gui::VK_LEFT);
        TrackSelection(CellAtPoint({fixed_w, y}));
    }
}

}  // namespace ferrant::controls
