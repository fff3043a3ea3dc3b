// The column tree's cells and items: the record of each item (its user data and its
// cells by column), reading and updating cells, and deleting items with their records.
// A record's address is the item's data; only addresses the view made count as records.
#include <cstdlib>

#include "drivers/controls/column_tree.h"

namespace ferrant::controls {

// Keeps what the view knows about each tree item in heap records that records_ owns, keyed by
// their own address, which the item's data also holds. Readers go through Record, which looks the
// address up before using it, so a foreign data value yields null rather than a bad pointer.
// Writers mostly fill a CCellInfo and pass it with a mask to UpdateCell, which creates the record
// on first use. Deletion runs from the leaves up and drops each record before its tree item.
CItemCells* CColumnTreeView::Record(gui::TreeItem item) const {
    const auto it = records_.find(gui::tree_data(tree_.hwnd(), item));
    return it == records_.end() ? nullptr : it->second.get();
}

CItemCells* CColumnTreeView::MakeRecord(gui::TreeItem item) {
    if (CItemCells* r = Record(item)) return r;
    auto record = std::make_unique<CItemCells>();
    // The key is taken before the move below; moving the unique_ptr leaves the record at the same
    // address. If the tree refuses the value, the record is freed on return.
    const uintptr_t key = uintptr_t(record.get());
    // An item that cannot hold the record does not get one (nor keep it).
    if (!gui::tree_set_data(tree_.hwnd(), item, key)) return nullptr;
    return records_.emplace(key, std::move(record)).first->second.get();
}

void CColumnTreeView::FreeRecord(gui::TreeItem item) {
    if (CItemCells* r = Record(item)) {
        // The item lets go of the address before the record dies. A stale address could otherwise
        // match a later record allocated at the same place. The user data value is dropped without
        // being freed, so FreeItemData has to run before items are deleted.
        gui::tree_set_data(tree_.hwnd(), item, 0);
        records_.erase(uintptr_t(r));
    }
}

bool CColumnTreeView::GetCellInfo(gui::TreeItem item, int col, CCellInfo& out) const {
    const CItemCells* r = Record(item);
    if (!r) return false;
    const auto it = r->cells.find(col);
    if (it == r->cells.end()) return false;
    out = it->second;
    return true;
}

// Copies just the fields named in the mask and repaints the tree only if one of them really
// changed. The cell is created with defaults if absent, even when the mask is 0, and GetCellInfo
// finds it from then on.
bool CColumnTreeView::UpdateCell(gui::TreeItem item, int col, uint32_t mask,
                                 const CCellInfo& info) {
    CItemCells* r = MakeRecord(item);
    if (!r) return false;
    CCellInfo& cell = r->cells[col];
    bool changed = false;
    auto copy = [&](uint32_t bit, auto& field, const auto& value) {
        if ((mask & bit) && field != value) {
            field = value;
            changed = true;
        }
    };
    copy(CTCI_TEXT, cell.text, info.text);
    copy(CTCI_STYLE, cell.style, info.style);
    copy(CTCI_STATE, cell.state, info.state);
    copy(CTCI_TEXTCOLOUR, cell.text_colour, info.text_colour);
    copy(CTCI_TEXTCOLOUR, cell.own_text_colour, info.own_text_colour);
    copy(CTCI_BACKCOLOUR, cell.back_colour, info.back_colour);
    // Stored without counting as a change: a drawing pass that records the rectangle would
    // otherwise ask for another drawing.
    if (mask & CTCI_RECT) cell.control_rect = info.control_rect;
    if (changed) gui::invalidate(tree_.hwnd());
    return true;
}

bool CColumnTreeView::PutCellText(gui::TreeItem item, int col, std::string_view text) {
    // Column 0 is the item's label, so the tree takes the text first; if it refuses, the cell
    // stays as it was.
    if (col == 0 && !gui::tree_set_text(tree_.hwnd(), item, text)) return false;
    CCellInfo info;
    info.text = text;
    return UpdateCell(item, col, CTCI_TEXT, info);
}

std::string CColumnTreeView::ReadCellText(gui::TreeItem item, int col) const {
    if (col == 0) return gui::tree_text(tree_.hwnd(), item);
    CCellInfo info;
    // The result can be ignored, since a missing cell leaves info at its defaults. The setters
    // below rely on the same.
    GetCellInfo(item, col, info);
    return info.text;
}

bool CColumnTreeView::SetCellStyle(gui::TreeItem item, int col, uint32_t clear, uint32_t set) {
    CCellInfo info;
    GetCellInfo(item, col, info);
    // Clearing comes before setting, so a bit in both masks ends up set. Clearing CTCELL_TEXT and
    // setting CTCELL_CHECKBOX turns 0x01 into 0x02.
    info.style = (info.style & ~clear) | set;
    return UpdateCell(item, col, CTCI_STYLE, info);
}

bool CColumnTreeView::SetCellEnabled(gui::TreeItem item, int col, bool enabled) {
    CCellInfo info;
    GetCellInfo(item, col, info);
    info.state = enabled ? info.state | CTCELL_ENABLED : info.state & ~CTCELL_ENABLED;
    return UpdateCell(item, col, CTCI_STATE, info);
}

bool CColumnTreeView::IsCellChecked(gui::TreeItem item, int col) const {
    CCellInfo info;
    return GetCellInfo(item, col, info) && (info.state & CTCELL_CHECKED);
}

bool CColumnTreeView::SetCellChecked(gui::TreeItem item, int col, bool checked) {
    CCellInfo info;
    GetCellInfo(item, col, info);
    // Unchecking a cell that does not exist succeeds here without creating a record.
    if (bool(info.state & CTCELL_CHECKED) == checked) return true;
    info.state ^= CTCELL_CHECKED;
    return UpdateCell(item, col, CTCI_STATE, info);
}

bool CColumnTreeView::ToggleCell(gui::TreeItem item, int col, bool& checked) {
    CCellInfo info;
    GetCellInfo(item, col, info);
    // A missing cell has the default text style, so it is refused here and checked is left
    // untouched.
    if (!(info.style & (CTCELL_CHECKBOX | CTCELL_BUTTON))) return false;
    info.state ^= CTCELL_CHECKED;
    checked = info.state & CTCELL_CHECKED;
    return UpdateCell(item, col, CTCI_STATE, info);
}

bool CColumnTreeView::SetCellTextColour(gui::TreeItem item, int col, Colour c) {
    CCellInfo info;
    info.own_text_colour = true;
    info.text_colour = c;
    return UpdateCell(item, col, CTCI_TEXTCOLOUR, info);
}

bool CColumnTreeView::GetCellTextColour(gui::TreeItem item, int col, Colour& c) const {
    return ReadCellColour(item, col, &CCellInfo::text_colour, c);
}

// True means that the cell exists, not that a colour was ever set; without one, c receives the
// field's default.
bool CColumnTreeView::ReadCellColour(gui::TreeItem item, int col, Colour CCellInfo::*field,
                                     Colour& c) const {
    CCellInfo info;
    if (!GetCellInfo(item, col, info)) return false;
    c = info.*field;
    return true;
}

bool CColumnTreeView::SetCellBackColour(gui::TreeItem item, int col, Colour c) {
    CCellInfo info;
    info.back_colour = c;
    return UpdateCell(item, col, CTCI_BACKCOLOUR, info);
}

bool CColumnTreeView::GetCellBackColour(gui::TreeItem item, int col, Colour& c) const {
    return ReadCellColour(item, col, &CCellInfo::back_colour, c);
}

bool CColumnTreeView::PutCellData(gui::TreeItem item, uintptr_t data) {
    CItemCells* r = MakeRecord(item);
    if (!r) return false;
    r->data = data;
    return true;
}

uintptr_t CColumnTreeView::ReadCellData(gui::TreeItem item) const {
    const CItemCells* r = Record(item);
    return r ? r->data : 0;
}

bool CColumnTreeView::DeleteItemTree(gui::TreeItem item) {
    const gui::Hwnd tree = tree_.hwnd();
    std::vector<gui::TreeItem> children;
    // The children are collected before any is deleted, because tree_next needs an item that still
    // exists.
    for (gui::TreeItem c = gui::tree_child(tree, item); c; c = gui::tree_next(tree, c))
        children.push_back(c);
    bool ok = true;
    // The call stands before ok, so one failure is remembered but does not keep the remaining
    // siblings from being deleted.
    for (gui::TreeItem c : children) ok = DeleteItemTree(c) && ok;
    // An edit of a cell that goes ends first, and without storing anything.
    if (edited_.item == item) {
        CloseEditors();
        edited_ = {};
    }
    // A pending press must not refer to an item that is gone.
    if (pressed_.item == item) pressed_ = {};
    FreeRecord(item);
    return gui::tree_delete(tree, item) && ok;
}

// Deletes the tree's items as well as their cells, one top-level subtree at a time.
bool CColumnTreeView::RemoveAllCells() {
    const gui::Hwnd tree = tree_.hwnd();
    std::vector<gui::TreeItem> roots;
    for (gui::TreeItem c = gui::tree_child(tree, 0); c; c = gui::tree_next(tree, c))
        roots.push_back(c);
    bool ok = true;
    for (gui::TreeItem c : roots) ok = DeleteItemTree(c) && ok;
    return ok;
}

template <typename F>
void CColumnTreeView::ForEachItem(gui::TreeItem start, const F& f) const {
    const gui::Hwnd tree = tree_.hwnd();
    // The walk covers start, its later siblings and everything below them, parents before
    // children. A non-zero start therefore does not limit it to one subtree.
    for (gui::TreeItem i = start ? start : gui::tree_child(tree, 0); i;
         i = gui::tree_next(tree, i)) {
        f(i);
        if (const gui::TreeItem child = gui::tree_child(tree, i)) ForEachItem(child, f);
    }
}

void CColumnTreeView::FreeItemData(gui::TreeItem start) {
    ForEachItem(start, [this](gui::TreeItem i) {
        if (CItemCells* r = Record(i); r && r->data) {
            std::free(reinterpret_cast<void*>(r->data));
            // Zeroed so that a second pass does not free the same block again.
            r->data = 0;
        }
    });
}

void CColumnTreeView::CollectItems(std::vector<gui::TreeItem>& out, gui::TreeItem start) const {
    ForEachItem(start, [&out](gui::TreeItem i) { out.push_back(i); });
}

}  // namespace ferrant::controls
