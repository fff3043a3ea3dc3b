// The focus cell and the selection: moving the focus with the repaints that show it, and
// selecting blocks, rows, columns or everything, added to the previous selection while
// Ctrl is held. Only cells in view are redrawn.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"

namespace ferrant::controls {

// Returns the previous focus. A header index moves to the first data row or column, and a position
// outside the grid, such as (-1, -1), clears the focus.
CCellID CGridCtrl::MoveFocusTo(int row, int col) {
    const CCellID old = focus_cell_;
    if (row >= 0 && row < fixed_rows_) row = fixed_rows_;
    if (col >= 0 && col < fixed_cols_) col = fixed_cols_;
    const CCellID next = IsValid({row, col}) ? CCellID{row, col} : CCellID{};
    if (next == old) return old;
    // Stored before the repaints, because drawing reads it: header cells compare themselves with
    // the focus, and virtual cells take their focused bit from it.
    focus_cell_ = next;
    // The fixed cells that mark the focus row and column change with it.
    auto show = [&](CCellID cell, bool focused) {
        if (!IsValid(cell)) return;
        if (CGridCellBase* c = virtual_mode_ ? nullptr : CellAt(cell.row, cell.col))
            c->SetState(focused ? c->GetState() | GRIDSTATE_FOCUSED
                                : c->GetState() & ~GRIDSTATE_FOCUSED);
        RepaintCell(cell.row, cell.col);
        if (!track_focus_) return;
        // Moving within one column leaves its column headers unchanged, so they are repainted just
        // when the column differs; row headers work the same way.
        if (old.col != next.col)
            for (int r = 0; r < fixed_rows_; ++r) RepaintCell(r, cell.col);
        if (old.row != next.row)
            for (int c = 0; c < fixed_cols_; ++c) RepaintCell(cell.row, c);
    };
    show(old, false);
    show(next, true);
    return old;
}

// The selection lives twice, in selected_ and in the cell's state bit, and both change here
// together. Virtual mode has the set alone, from which FindCellObject derives the bit. The
// position must be valid, as CellAt checks nothing.
void CGridCtrl::SetMarked(CCellID cell, bool on) {
    if (on)
        selected_.insert(cell);
    else
        selected_.erase(cell);
    if (CGridCellBase* c = virtual_mode_ ? nullptr : CellAt(cell.row, cell.col))
        c->SetState(on ? c->GetState() | GRIDSTATE_SELECTED : c->GetState() & ~GRIDSTATE_SELECTED);
}

// Paints at once when given a context, otherwise queues the cell's area for a later paint.
void CGridCtrl::RedrawMarked(CCellID cell, const CCellBlock& visible, gui::DeviceContext* dc) {
    // Cells outside the view are ruled out before any row heights are summed, so marking
    // many cells costs time linear in their number.
    if ((cell.row >= fixed_rows_ && (cell.row < visible.min_row || cell.row > visible.max_row)) ||
        (cell.col >= fixed_cols_ && (cell.col < visible.min_col || cell.col > visible.max_col)))
        return;
    if (!CellIsShown(cell.row, cell.col)) return;
    if (dc)
        RepaintCell(cell.row, cell.col, dc);
    else
        InvalidateCellBounds({cell.row, cell.col, cell.row, cell.col});
}

// With select on, the old selection gives way to the previous_selection_ cells plus the block;
// with it off, just the block's cells are unmarked. Selected rows 1 to 3 followed by a block of
// rows 2 to 4 unmark and redraw row 1, then mark 2 to 4.
void CGridCtrl::MarkBlock(int min_row, int min_col, int max_row, int max_col, bool force_redraw,
                          bool select) {
    if (!selection_enabled_) return;
    // Header indexes move into the data area, but negative ones stay negative so that a block of
    // -1 remains invalid; UnmarkAll depends on that.
    if (min_row >= 0) min_row = std::max(min_row, fixed_rows_);
    if (max_row >= 0) max_row = std::max(max_row, fixed_rows_);
    if (min_col >= 0) min_col = std::max(min_col, fixed_cols_);
    if (max_col >= 0) max_col = std::max(max_col, fixed_cols_);
    const CCellBlock block{min_row, min_col, max_row, max_col};
    auto inside = [&](CCellID c) {
        return c.row >= min_row && c.row <= max_row && c.col >= min_col && c.col <= max_col;
    };
    // Stays empty unless an immediate redraw is asked for, and RedrawMarked then receives null and
    // queues instead.
    gui::DcLease lease;
    if (force_redraw && hwnd_) lease = gui::get_dc(hwnd_);
    gui::DeviceContext* dc = lease.get();
    const CCellBlock visible = VisibleBlock();
    if (select) {
        // The set is moved out first, since SetMarked erases from selected_ and would break a loop
        // running over it.
        const std::set<CCellID> old = std::exchange(selected_, {});
        for (const CCellID& c : old) {
            if (!IsValid(c)) continue;
            SetMarked(c, false);
            // Old cells inside the new block are not redrawn here, as the marking loop below draws
            // them.
            if (!inside(c)) RedrawMarked(c, visible, dc);
        }
        if (!(single_row_ && list_mode_))
            for (const CCellID& c : previous_selection_) {
                if (!IsValid(c)) continue;
                SetMarked(c, true);
                RedrawMarked(c, visible, dc);
            }
    }
    // This check comes after the clearing above, so an invalid block still removes the old
    // selection.
    if (!block.IsValid() || max_row >= rows_ || max_col >= cols_) return;
    for (int r = min_row; r <= max_row; ++r)
        for (int c = min_col; c <= max_col; ++c)
            if (CellIsMarked(r, c) != select) {
                SetMarked({r, c}, select);
                RedrawMarked({r, c}, visible, dc);
            }
}

// The anchor may lie on either side: selection_start_ (5, 4) and cell (2, 6) give rows 2 to 5 and
// columns 4 to 6.
void CGridCtrl::MarkCells(CCellID cell, bool force_redraw, bool select) {
    if (!IsValid(cell) || CellIsHeader(cell.row, cell.col)) return;
    MarkBlock(std::min(selection_start_.row, cell.row), std::min(selection_start_.col, cell.col),
              std::max(selection_start_.row, cell.row), std::max(selection_start_.col, cell.col),
              force_redraw, select);
}

void CGridCtrl::MarkRows(CCellID cell, bool force_redraw, bool select) {
    // Single row selection takes effect just in list mode, whereas single_col_ in MarkColumns
    // needs no second flag.
    const bool single = single_row_ && list_mode_;
    const int from = single ? cell.row : std::min(selection_start_.row, cell.row);
    const int to = single ? cell.row : std::max(selection_start_.row, cell.row);
    MarkBlock(from, fixed_cols_, to, cols_ - 1, force_redraw, select);
}

void CGridCtrl::MarkColumns(CCellID cell, bool force_redraw, bool select) {
    const int from = single_col_ ? cell.col : std::min(selection_start_.col, cell.col);
    const int to = single_col_ ? cell.col : std::max(selection_start_.col, cell.col);
    MarkBlock(fixed_rows_, from, rows_ - 1, to, force_redraw, select);
}

void CGridCtrl::MarkAllCells() {
    MarkBlock(fixed_rows_, fixed_cols_, rows_ - 1, cols_ - 1);
}

void CGridCtrl::MarkEverything() {
    MarkAllCells();
}

// previous_selection_ has to be emptied first, or MarkBlock would mark those cells again.
void CGridCtrl::UnmarkAll() {
    previous_selection_.clear();
    MarkBlock(-1, -1, -1, -1);
    MoveFocusTo(-1, -1);
}

// The mode chosen at the click decides the shape, so later calls with new cells extend the same
// kind of selection.
void CGridCtrl::TrackSelection(CCellID cell) {
    switch (mouse_mode_) {
        case MouseSelectAll:
            MarkAllCells();
            break;
        case MouseSelectColumn:
            MarkColumns(cell);
            break;
        case MouseSelectRow:
            MarkRows(cell);
            break;
        case MouseSelectCells:
            MarkCells(cell);
            break;
        default:
            break;
    }
}

void CGridCtrl::HeaderRowClicked(CCellID cell) {
    if (header_sort_) {
        const gui::WaitCursor wait;
        // Clicks on one header go ascending, descending, ascending; a click on another column
        // starts ascending.
        const bool ascending = !(sort_column_ == cell.col && sort_ascending_);
        SortRows(cell.col, ascending);
        gui::invalidate(hwnd_);
    }
    if (!fixed_row_selection_) return;
    // A click in the corner, above the header columns, selects everything.
    mouse_mode_ = cell.col < fixed_cols_ ? MouseSelectAll : MouseSelectColumn;
    TrackSelection(cell);
}

void CGridCtrl::HeaderColumnClicked(CCellID cell) {
    if (!fixed_col_selection_) return;
    mouse_mode_ = cell.row < fixed_rows_ ? MouseSelectAll : MouseSelectRow;
    TrackSelection(cell);
}

}  // namespace ferrant::controls
