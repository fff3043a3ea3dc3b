// The column tree's in-place editors on the layer's edit and drop-down list controls:
// the keys that end an edit, the end on losing the focus or on an accepted entry, and
// the report to the tree.
#include "drivers/controls/column_tree_editors.h"

#include "drivers/controls/column_tree.h"
#include "platform/gui/controls.h"

namespace ferrant::controls {

namespace {

// A list opens this tall over its cell, moved a little left to line up its text.
constexpr int kListHeight = 200;
constexpr int kListShift = 3;

}  // namespace

CInPlaceCellEditor::~CInPlaceCellEditor() {
    Close();
}

// Creates the window over the cell and routes its messages to OnMessage. The state of the last
// edit is reset here because one editor object serves one cell after another: Close leaves quiet_
// set, and FinishEdit would stay silent if it were not cleared.
bool CInPlaceCellEditor::OpenWindow(const char* cls, uint32_t style, const gui::Rect& rect,
                                    gui::Hwnd tree, std::string initial_text) {
    gui::register_controls();
    class_proc_ = gui::find_class(cls)->proc;
    hwnd_ = gui::create_window({cls, "", style, 0, rect, tree, 0, kColumnTreeEditorId});
    if (!hwnd_) return false;
    quiet_ = false;
    last_key_ = 0;
    format_ = 0;
    initial_text_ = std::move(initial_text);
    gui::set_window_proc(hwnd_, [this](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(w, m, wp, lp);
    });
    gui::send_message(hwnd_, gui::WM_SETFONT, gui::send_message(tree, gui::WM_GETFONT));
    return true;
}

// Setting quiet_ first keeps FinishEdit from reporting if the window loses the focus while it is
// destroyed. hwnd_ is cleared by the WM_DESTROY case, so a second Close does nothing.
void CInPlaceCellEditor::Close() {
    quiet_ = true;
    if (hwnd_) gui::destroy_window(hwnd_);
}

gui::LResult CInPlaceCellEditor::ClassProc(gui::Hwnd w, uint32_t msg, gui::WParam wp,
                                           gui::LParam lp) const {
    return class_proc_(w, msg, wp, lp);
}

gui::LResult CInPlaceCellEditor::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp,
                                           gui::LParam lp) {
    switch (msg) {
        case gui::WM_CHAR:
            // With format_ at 0, as OpenWindow leaves it, Return (13) goes on to the class
            // procedure; Tab (9) and Escape (27) end the edit.
            if (wp == 9 || wp == 27 || (wp == 13 && (format_ & gui::DT_SINGLELINE))) {
                // The text must be put back and the key stored before the focus moves: set_focus
                // brings WM_KILLFOCUS, whose FinishEdit reads both.
                if (wp == 27) OnEscape();
                last_key_ = uint32_t(wp);
                gui::set_focus(gui::parent_of(w));
                return 0;
            }
            return ClassProc(w, msg, wp, lp);
        case gui::WM_SYSCHAR:
            return 0;
        case gui::WM_KILLFOCUS:
            // The class procedure sees the loss of focus first, since FinishEdit normally ends
            // with the window destroyed.
            ClassProc(w, msg, wp, lp);
            FinishEdit();
            return 0;
        case gui::WM_DESTROY:
            ClassProc(w, msg, wp, lp);
            hwnd_ = 0;
            return 0;
        default:
            return ClassProc(w, msg, wp, lp);
    }
}

// The tree receives this report and calls the view's OnEndEdit, which stores the text and destroys
// the window before send_message returns. finishing_ stops a loss of focus during that from
// reporting twice.
void CInPlaceCellEditor::FinishEdit() {
    if (finishing_ || !hwnd_ || quiet_) return;
    finishing_ = true;
    GRIDDISPINFO info;
    info.hdr = {hwnd_, uintptr_t(kColumnTreeEditorId), GRIDN_ENDLABELEDIT};
    info.item.mask = GRIDIF_TEXT | GRIDIF_PARAM;
    info.item.text = WindowText();
    info.item.data = last_key_;
    // Kept in a local because hwnd_ is 0 once the view has destroyed the window. WM_CLOSE is
    // posted only when the window outlived the report.
    const gui::Hwnd self = hwnd_;
    gui::send_message(gui::owner_of(self), gui::WM_NOTIFY, info.hdr.id, gui::LParam(&info));
    if (gui::is_window(self)) gui::post_message(self, gui::WM_CLOSE);
    finishing_ = false;
}

bool CEditInPlace::Open(gui::Hwnd tree, const gui::Rect& rect, std::string_view text) {
    if (!OpenWindow(gui::kEditClass, gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER, rect, tree,
                    std::string(text)))
        return false;
    gui::edit_set_text(hwnd(), text);
    gui::set_focus(hwnd());
    return true;
}

std::string CEditInPlace::WindowText() const {
    return gui::edit_text(hwnd());
}

void CEditInPlace::OnEscape() {
    gui::edit_set_text(hwnd(), initial_text_);
}

bool CComboInPlace::Create(gui::Hwnd tree, const gui::Rect& rect, std::string_view text) {
    return OpenWindow(
        gui::kComboClass,
        gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER | gui::WS_VSCROLL | gui::CBS_DROPDOWNLIST,
        rect, tree, std::string(text));
}

void CComboInPlace::Show(int item_height) {
    gui::combo_set_item_height(hwnd(), item_height);
    // Needs the entries the owner adds during CTN_COMBOOPEN, so Show must come after that
    // notification.
    gui::combo_set_selection(hwnd(), gui::combo_find_exact(hwnd(), initial_text_));
    gui::combo_show_dropdown(hwnd(), true);
    gui::set_focus(hwnd());
}

std::string CComboInPlace::WindowText() const {
    return gui::combo_text(hwnd(), gui::combo_selection(hwnd()));
}

gui::LResult CComboInPlace::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    // The tree hands the list's own WM_COMMAND back as OCM_COMMAND, with the notification code in
    // the high word. An accepted entry ends the edit without a key, so last_key_ stays 0.
    if (msg == OCM_COMMAND && (wp >> 16) == gui::CBN_SELENDOK) {
        FinishEdit();
        return 0;
    }
    return CInPlaceCellEditor::OnMessage(w, msg, wp, lp);
}

// The view's side: opening an editor over a clicked cell and storing what it ends with.

void CColumnTreeView::CloseEditors() {
    list_.Close();
    edit_.Close();
}

// Opens at most one editor; CTCELL_EDIT wins when a cell has both styles. For a list, a span of
// {100, 20, 180, 38} gives the window {97, 20, 177, 220}, while Show still gets the cell's height
// of 18 for the entries.
void CColumnTreeView::OpenCellEditor(gui::TreeItem item, int col, const gui::Rect& span,
                                     const CCellInfo& info) {
    CloseEditors();
    if (info.style & CTCELL_EDIT) {
        if (edit_.Open(tree_.hwnd(), span, info.text)) edited_ = {item, col};
        return;
    }
    gui::Rect rect = span;
    rect.bottom = rect.top + kListHeight;
    rect.left -= kListShift;
    rect.right -= kListShift;
    if (!list_.Create(tree_.hwnd(), rect, info.text)) return;
    // Set before the owner is told, so that a report arriving from then on is stored in this cell.
    edited_ = {item, col};
    // The owner fills the list; without an owner that does, it goes at once.
    if (Notify(CTN_COMBOOPEN, item, col, &list_))
        list_.Show(span.height());
    else
        list_.Close();
}

gui::LResult CColumnTreeView::OnEndEdit() {
    CCellInfo info;
    if (edit_.IsOpen()) {
        // The text has to be read before destroy_window, which clears the editor's hwnd_ and makes
        // IsOpen false.
        info.text = edit_.WindowText();
        UpdateCell(edited_.item, edited_.col, CTCI_TEXT, info);
        gui::destroy_window(edit_.hwnd());
    }
    if (list_.IsOpen()) {
        info.text = list_.WindowText();
        UpdateCell(edited_.item, edited_.col, CTCI_TEXT, info);
        gui::destroy_window(list_.hwnd());
        Notify(CTN_ENDEDIT, edited_.item, edited_.col);
    }
    return 0;
}

}  // namespace ferrant::controls
