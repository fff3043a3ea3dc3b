// In-place editing and the keyboard of the grid: opening the editor on a cell, storing its
// text under the owner's veto when it ends, moving on to the next cell, and the keys that
// move the focus cell, copy, cut, paste and clear.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/controls.h"

namespace ferrant::controls {

namespace {

// Cell editing runs as a round trip. StartCellEdit checks the cell, scrolls to it and asks the
// owner, BeginEdit has the grid create the editor, and the editor's end notification returns
// through OnGridMessage and OnEndEdit to CellEditFinished, which keeps or restores the text. Key
// presses enter at OnKeyDown, which works out a target cell and leaves selection, focus and
// scrolling to FollowKeyMove. The key that ended an edit is replayed through OnKeyDown, so Tab can
// carry the edit from cell to cell. Editor objects belong to editors_; a cell only borrows a
// pointer, cleared when its edit ends.
constexpr uintptr_t ID_EDIT_COPY = 0xE122;
constexpr uintptr_t ID_EDIT_CUT = 0xE123;
constexpr uintptr_t ID_EDIT_PASTE = 0xE125;
constexpr uintptr_t ID_EDIT_SELECT_ALL = 0xE12A;

bool held(int key) {
    // The high bit means the key is down now; the toggle state in the low bit is masked out.
    return gui::key_state(key) & 0x8000;
}

}  // namespace

CGridCell::~CGridCell() {
    // Abandon closes the window without a report, so no end notification reaches a cell that is
    // being destroyed.
    if (editor_) editor_->Abandon();
}

bool CGridCell::BeginEdit(int row, int col, gui::Rect rect, gui::Point, int id, EditStart start) {
    // With an edit already open, a typed character goes to that editor instead of opening a second
    // one, and a navigation key is dropped.
    if (editing_ && editor_) {
        if (!start.key) gui::send_message(editor_->hwnd(), gui::WM_CHAR, start.code);
        return true;
    }
    if (!grid_) return false;
    const uint32_t format = GetFormat();
    const uint32_t style = (format & gui::DT_RIGHT)    ? gui::ES_RIGHT
                           : (format & gui::DT_CENTER) ? gui::ES_CENTER
                                                       : gui::ES_LEFT;
    editing_ = true;
    editor_ = grid_->OpenEditor(rect, style, id, row, col, text_, start, format);
    return true;
}

void CGridCell::FinishEdit() {
    // The pointer is cleared before the call because the notification comes back into this cell
    // through OnEditEnded; a nested FinishEdit then finds nothing to end.
    if (CInPlaceEdit* e = std::exchange(editor_, nullptr)) e->FinishEdit();
}

void CGridCell::OnEditEnded() {
    editing_ = false;
    editor_ = nullptr;
}

CInPlaceEdit* CGridCtrl::OpenEditor(gui::Rect rect, uint32_t style, int id, int row, int col,
                                    std::string text, EditStart start, uint32_t format) {
    // Editors whose windows are gone are no longer on any stack.
    std::erase_if(editors_, [](const auto& e) { return !e->alive(); });
    // Held by unique_ptr so that the object keeps its address when the vector grows: the cell's
    // pointer and the window's message handler both refer to it.
    editors_.push_back(std::make_unique<CInPlaceEdit>(*this, rect, style, id, row, col,
                                                      std::move(text), start, format));
    return editors_.back().get();
}

bool CGridCtrl::StartCellEdit(int row, int col, gui::Point point, EditStart start) {
    if (!IsValid({row, col}) || !CellMayEdit(row, col)) return false;
    // Scrolling comes first because CellBounds fails for a cell scrolled off above or to the left,
    // and the editor is placed at the bounds it returns.
    ScrollCellIntoView(row, col);
    if (!CellIsShown(row, col)) return false;
    gui::Rect rect;
    if (!CellBounds(row, col, rect)) return false;
    if (SendGridMessage(GRIDN_BEGINLABELEDIT, row, col) < 0) return false;
    // Looked up only after the owner has answered, since its handler may change the grid; null
    // refuses the edit.
    CGridCellBase* cell = FindCellObject(row, col);
    return cell && cell->BeginEdit(row, col, rect, point, kInPlaceEditId, start);
}

void CGridCtrl::StopEditing() {
    if (CGridCellBase* cell =
            IsValid(focus_cell_) ? FindCellObject(focus_cell_.row, focus_cell_.col) : nullptr)
        cell->FinishEdit();
}

void CGridCtrl::CellEditFinished(int row, int col, std::string_view text) {
    CGridCellBase* cell = FindCellObject(row, col);
    if (cell && StoreUnderVeto(row, col, text) != Stored::CellGone) cell->OnEditEnded();
}

CGridCtrl::Stored CGridCtrl::StoreUnderVeto(int row, int col, std::string_view text) {
    const CGridCellBase* cell = FindCellObject(row, col);
    const char* current = cell ? cell->GetText() : nullptr;
    const std::string old = current ? current : "";
    if (text == old) return Stored::Same;
    PutCellText(row, col, text);
    const bool accepted =
        AcceptEditText(row, col, text) && SendGridMessage(GRIDN_ENDLABELEDIT, row, col) >= 0;
    // The owner's answer may have removed or moved the cell; its address is another's now.
    if (FindCellObject(row, col) != cell) return Stored::CellGone;
    if (!accepted) {
        PutCellText(row, col, old);
        return Stored::Refused;
    }
    PutModifiedMark(true, row, col);
    RepaintCell(row, col);
    return Stored::Changed;
}

void CGridCtrl::EndEditsBeforeMove(const CCellBlock& going) {
    auto goes = [&](int r, int c) {
        return going.IsValid() && r >= going.min_row && r <= going.max_row && c >= going.min_col &&
               c <= going.max_col;
    };
    std::vector<CCellID> ending, reporting;
    for (const auto& e : editors_) {
        if (e->open() && !goes(e->row(), e->col()))
            ending.push_back({e->row(), e->col()});
        else if (e->alive() && !e->open())
            reporting.push_back({e->row(), e->col()});
    }
    // A cell whose end is being reported lets go of its editor before it moves; its
    // report finds another cell at the old address and leaves it alone.
    for (CCellID c : reporting)
        if (std::find(ending.begin(), ending.end(), c) == ending.end())
            if (CGridCellBase* cell = FindCellObject(c.row, c.col); cell && cell->IsEditing())
                cell->OnEditEnded();
    for (CCellID c : ending)
        if (CGridCellBase* cell = FindCellObject(c.row, c.col)) cell->FinishEdit();
}

gui::LResult CGridCtrl::OnEndEdit(const GRIDDISPINFO& info) {
    if (!gui::is_window(hwnd_)) return 0;
    CellEditFinished(info.item.row, info.item.col, info.item.text);
    const uint32_t key = uint32_t(info.item.data);
    // Tab and the codes 33 to 40 (Page Up to Down arrow) are replayed as grid keys; Return and
    // Escape are not, so the focus cell stays. An arrow with nowhere to go still returns true and
    // reopens the same cell, while Tab past the last cell returns false and ends the chain.
    if (key == uint32_t(gui::VK_TAB) || (key >= 33 && key <= 40)) {
        if (OnKeyDown(key)) StartCellEdit(focus_cell_.row, focus_cell_.col, {-1, -1}, {key, true});
    }
    return 0;
}

bool CGridCtrl::OnKeyDown(uint32_t key) {
    if (!IsValid(focus_cell_)) return false;
    const bool ctrl = held(gui::VK_CONTROL), shift = held(gui::VK_SHIFT);
    if (ctrl) {
        switch (key) {
            case 'C':
            case gui::VK_INSERT:
                CopyToClipboard();
                return true;
            case 'A':
                MarkEverything();
                return true;
            case 'V':
                PasteFromClipboard();
                return true;
            case 'X':
                CutToClipboard();
                return true;
        }
    }
    if (shift && key == uint32_t(gui::VK_INSERT)) {
        PasteFromClipboard();
        return true;
    }
    CCellID next = focus_cell_;
    auto visible_col = [&](int from, int step) {
        for (int c = from; c >= fixed_cols_ && c < cols_; c += step)
            if (GetColumnPixels(c) > 0) return c;
        return -1;
    };
    auto visible_row = [&](int from, int step) {
        for (int r = from; r >= fixed_rows_ && r < rows_; r += step)
            if (GetRowPixels(r) > 0) return r;
        return -1;
    };
    bool row_wrap = false;
    switch (key) {
        case gui::VK_LEFT:
        case gui::VK_TAB:
        case gui::VK_RIGHT: {
            const bool left =
                key == uint32_t(gui::VK_LEFT) || (key == uint32_t(gui::VK_TAB) && shift);
            const int c = visible_col(next.col + (left ? -1 : 1), left ? -1 : 1);
            if (c >= 0) {
                next.col = c;
            } else if (key == uint32_t(gui::VK_TAB)) {
                const int r = visible_row(next.row + (left ? -1 : 1), left ? -1 : 1);
                const int wrap = left ? visible_col(cols_ - 1, -1) : visible_col(fixed_cols_, 1);
                if (r < 0 || wrap < 0) return false;
                next = {r, wrap};
                row_wrap = true;
            }
            break;
        }
        case gui::VK_UP:
        case gui::VK_DOWN: {
            const bool up = key == uint32_t(gui::VK_UP);
            if (!up && (ReadCellData(next.row, 0) & GRID_ROWDATA_EDITNEXT) && cols_ > 1)
                StartCellEdit(next.row, 1, {-1, -1}, {});
            const int r = visible_row(next.row + (up ? -1 : 1), up ? -1 : 1);
            if (r >= 0) next.row = r;
            break;
        }
        case gui::VK_PRIOR:
        case gui::VK_NEXT: {
            // The focus follows the rows the page scrolled by.
            const bool up = key == uint32_t(gui::VK_PRIOR);
            const int top = TopLeftCell().row;
            OnScroll(gui::SB_VERT, up ? gui::SB_PAGEUP : gui::SB_PAGEDOWN);
            const int moved = TopLeftCell().row - top;
            next.row += moved;
            if (moved == 0 || next.row < fixed_rows_ || next.row >= rows_)
                next.row = up ? fixed_rows_ : rows_ - 1;
            break;
        }
        case gui::VK_END:
        case gui::VK_HOME: {
            const bool end = key == uint32_t(gui::VK_END);
            const gui::WParam code = end ? gui::SB_BOTTOM : gui::SB_TOP;
            if (ctrl) {
                OnScroll(gui::SB_VERT, code);
                const int r = end ? visible_row(rows_ - 1, -1) : visible_row(fixed_rows_, 1);
                if (r >= 0) next.row = r;
            }
            OnScroll(gui::SB_HORZ, code);
            const int c = end ? visible_col(cols_ - 1, -1) : visible_col(fixed_cols_, 1);
            if (c >= 0) next.col = c;
            break;
        }
        case gui::VK_F2:
            StartCellEdit(next.row, next.col, {-1, -1}, {});
            return true;
        case gui::VK_DELETE:
            if (CellMayEdit(next.row, next.col)) PutCellTextNotified(next.row, next.col, "");
            return true;
        default:
            return false;
    }
    if (next != focus_cell_) FollowKeyMove(key, next, shift, row_wrap);
    return true;
}

void CGridCtrl::FollowKeyMove(uint32_t key, CCellID next, bool shift, bool row_wrap) {
    const bool tab = key == uint32_t(gui::VK_TAB);
    // TrackSelection needs a selecting mouse mode, so one is set around the call and idle restored
    // after it. During a real mouse action the selection is left alone. Tab counts as unshifted,
    // since Shift only reverses its direction.
    if (mouse_mode_ == MouseIdle) {
        previous_selection_.clear();
        mouse_mode_ = list_mode_ ? MouseSelectRow : MouseSelectCells;
        // Shift extends the selection from where it started (the old focus when unset).
        if (!shift || tab)
            selection_start_ = next;
        else if (!IsValid(selection_start_))
            selection_start_ = focus_cell_;
        TrackSelection(next);
        mouse_mode_ = MouseIdle;
    }
    MoveFocusTo(next.row, next.col);
    if (!CellIsShown(next.row, next.col)) {
        const bool back =
            key == uint32_t(gui::VK_LEFT) || key == uint32_t(gui::VK_UP) || (tab && shift);
        const gui::WParam step = back ? gui::SB_LINEUP : gui::SB_LINEDOWN;
        // A wrap lands at the other end of the neighbouring row, so the horizontal position jumps
        // to that end before the one-line vertical step.
        if (row_wrap) {
            SetScrollPos(gui::SB_HORZ, back ? hscroll_limit_ : 0);
            OnScroll(gui::SB_VERT, step);
        } else if (key == uint32_t(gui::VK_UP) || key == uint32_t(gui::VK_DOWN)) {
            OnScroll(gui::SB_VERT, step);
        } else if (tab || key == uint32_t(gui::VK_LEFT) || key == uint32_t(gui::VK_RIGHT)) {
            OnScroll(gui::SB_HORZ, step);
        }
        ScrollCellIntoView(next.row, next.col);
        RepaintAll();
    }
    // CellIsShown tests only the top left corner, so a cell cut off at the right or bottom passes
    // it; this call covers that case too.
    ScrollCellIntoView(next.row, next.col);
}

gui::LResult CGridCtrl::OnGridMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_KEYDOWN:
            return OnKeyDown(uint32_t(wp)) ? 0 : gui::default_window_proc(w, msg, wp, lp);
        case gui::WM_CHAR:
            if (!held(gui::VK_CONTROL) && mouse_mode_ == MouseIdle && wp != 27 &&
                !(wp == 9 && handle_tab_) && IsValid(focus_cell_))
                StartCellEdit(focus_cell_.row, focus_cell_.col, {-1, -1}, {uint32_t(wp), false});
            return gui::default_window_proc(w, msg, wp, lp);
        case gui::WM_SETCURSOR:
            if ((lp & 0xFFFF) == gui::HTCLIENT) return OnSetCursor();
            return gui::default_window_proc(w, msg, wp, lp);
        case gui::WM_GETDLGCODE:
            return gui::DLGC_WANTARROWS | gui::DLGC_WANTCHARS |
                   (handle_tab_ && !held(gui::VK_CONTROL) ? gui::DLGC_WANTTAB : 0);
        case gui::WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (wp == uintptr_t(kInPlaceEditId) && hdr->code == GRIDN_ENDLABELEDIT)
                return OnEndEdit(*reinterpret_cast<const GRIDDISPINFO*>(lp));
            return 0;
        }
        case gui::WM_COMMAND:
            if (wp == ID_EDIT_COPY) CopyToClipboard();
            if (wp == ID_EDIT_CUT) CutToClipboard();
            if (wp == ID_EDIT_PASTE) PasteFromClipboard();
            if (wp == ID_EDIT_SELECT_ALL) MarkEverything();
            return 0;
        default:
            if (OnMouse(msg, wp, lp)) return 0;
            return gui::default_window_proc(w, msg, wp, lp);
    }
}

}  // namespace ferrant::controls
