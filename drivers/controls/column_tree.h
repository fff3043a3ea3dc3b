// The column tree: a header on top of a tree, scrolled together sideways. Each tree
// item is a row; column 0 shows the item's label and further columns show cells the
// view keeps per item (text, a check box or a "..." button), which a click may edit in
// place. Events go up the parent chain as WM_NOTIFY. The view is a framework object
// attached to a window of class "CColumnTreeView"; its cells and items live in
// column_tree_cells.cpp, drawing in column_tree_paint.cpp, the tree's own messages in
// column_tree_ctrl.cpp and the editors in column_tree_editors.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/controls/column_tree_editors.h"
#include "platform/gui/controls.h"

namespace ferrant::controls {

// Cell styles.
constexpr uint32_t CTCELL_TEXT = 0x01;
constexpr uint32_t CTCELL_CHECKBOX = 0x02;
constexpr uint32_t CTCELL_BUTTON = 0x04;
constexpr uint32_t CTCELL_EDIT = 0x08;
constexpr uint32_t CTCELL_COMBO = 0x10;
// Cell state bits.
constexpr uint32_t CTCELL_ENABLED = 0x01;
constexpr uint32_t CTCELL_CHECKED = 0x02;
// UpdateCell mask bits.
constexpr uint32_t CTCI_TEXT = 0x01;
constexpr uint32_t CTCI_STYLE = 0x02;
constexpr uint32_t CTCI_STATE = 0x04;
constexpr uint32_t CTCI_TEXTCOLOUR = 0x08;
constexpr uint32_t CTCI_BACKCOLOUR = 0x10;
constexpr uint32_t CTCI_RECT = 0x20;

// Notification codes.
constexpr int CTN_ENDEDIT = -496;
constexpr int CTN_COMBOOPEN = -497;
constexpr int CTN_CELLCLICK = -498;
constexpr int CTN_CHECKCHANGED = -499;

struct NMCOLUMNTREE {
    NMHDR hdr;
    gui::TreeItem item = 0;
    int column = -1;
    CComboInPlace* combo = nullptr;  // only with CTN_COMBOOPEN
};

class CColumnTreeView;

// The tree part. With a view it turns clicks into cell actions and takes every key but
// Delete; used alone, a click on a label counts only on its first tab-separated part.
class CColumnTreeCtrl {
  public:
    explicit CColumnTreeCtrl(CColumnTreeView* view = nullptr) : view_(view) {}
    ~CColumnTreeCtrl();
    CColumnTreeCtrl(const CColumnTreeCtrl&) = delete;
    CColumnTreeCtrl& operator=(const CColumnTreeCtrl&) = delete;

    bool Create(uint32_t style, const gui::Rect& rect, gui::Hwnd parent, int id);
    gui::Hwnd hwnd() const { return hwnd_; }
    void SetFirstColumnWidth(int width) { first_column_width_ = width; }
    int GetFirstColumnWidth() const { return first_column_width_; }

  private:
    friend class CColumnTreeView;
    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);
    bool LabelClickPasses(gui::Point p) const;

    CColumnTreeView* view_;
    gui::Hwnd hwnd_ = 0;
    int first_column_width_ = 0;
    gui::WindowProc class_proc_;
};

struct CItemCells;

class CColumnTreeView {
  public:
    struct CCellInfo {
        CCellInfo();
        uint32_t style = CTCELL_TEXT;
        std::string text;
        uint32_t state = CTCELL_ENABLED;
        bool own_text_colour = false;
        Colour text_colour;
        bool own_back_colour = false;  // never stored in the view's records
        Colour back_colour;
        gui::Rect control_rect;  // the check box or button of the last drawing
    };

    // With `init_on_subclass` the window class is registered and a subclassed window
    // builds its children at once.
    explicit CColumnTreeView(bool init_on_subclass = false);
    ~CColumnTreeView();
    CColumnTreeView(const CColumnTreeView&) = delete;
    CColumnTreeView& operator=(const CColumnTreeView&) = delete;

    bool Create(const gui::Rect& rect, gui::Hwnd parent, int id, uint32_t style);
    // Attaches to a window of a dialog template.
    bool SubclassWindow(gui::Hwnd w);
    void InitView();
    gui::Hwnd hwnd() const { return hwnd_; }
    CColumnTreeCtrl& GetTreeCtrl() { return tree_; }
    gui::Hwnd GetHeaderCtrl() const { return header_; }
    int GetHeaderHeight() const { return header_height_; }
    int GetTotalWidth() const { return total_width_; }
    int GetCellTextIndent() const { return text_indent_; }
    int GetHorizontalOffset() const { return offset_; }

    // Columns are the header's items.
    int AddColumnAt(int index, std::string_view heading, int width, uintptr_t data = 0);
    bool SetColumnPixels(int index, int width);
    int GetColumnPixels(int index) const;
    int GetColumnTotal() const;

    // Cells (column_tree_cells.cpp).
    bool GetCellInfo(gui::TreeItem item, int col, CCellInfo& out) const;
    bool UpdateCell(gui::TreeItem item, int col, uint32_t mask, const CCellInfo& info);
    bool PutCellText(gui::TreeItem item, int col, std::string_view text);
    std::string ReadCellText(gui::TreeItem item, int col) const;
    bool SetCellStyle(gui::TreeItem item, int col, uint32_t clear, uint32_t set);
    bool SetCellEnabled(gui::TreeItem item, int col, bool enabled);
    bool IsCellChecked(gui::TreeItem item, int col) const;
    bool SetCellChecked(gui::TreeItem item, int col, bool checked);
    bool ToggleCell(gui::TreeItem item, int col, bool& checked);
    bool SetCellTextColour(gui::TreeItem item, int col, Colour c);
    bool GetCellTextColour(gui::TreeItem item, int col, Colour& c) const;
    bool SetCellBackColour(gui::TreeItem item, int col, Colour c);
    bool GetCellBackColour(gui::TreeItem item, int col, Colour& c) const;

    // Items; 0 as a start item means the first top-level item.
    bool PutCellData(gui::TreeItem item, uintptr_t data);
    uintptr_t ReadCellData(gui::TreeItem item) const;
    bool RemoveAllCells();
    bool DeleteItemTree(gui::TreeItem item);
    // Frees every non-zero user data value as a malloc'ed block; only for such data.
    void FreeItemData(gui::TreeItem start = 0);
    void CollectItems(std::vector<gui::TreeItem>& out, gui::TreeItem start = 0) const;

    // Sends the record up the parent chain as the view's until one answers non-zero.
    bool ForwardNotify(NMHDR& hdr) const;

    CEditInPlace& GetEditEditor() { return edit_; }
    CComboInPlace& GetListEditor() { return list_; }

  private:
    friend class CColumnTreeCtrl;
    struct CellRef {
        gui::TreeItem item = 0;
        int col = -1;
    };

    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);
    gui::LResult OnNotify(NMHDR& hdr);
    void OnHScroll(gui::WParam wp);
    void OnDestroy();
    void SyncColumnWidths();
    void SyncHorizontalScroll();
    void LayoutChildren();
    bool Notify(int code, gui::TreeItem item, int col, CComboInPlace* combo = nullptr) const;

    // The spans of the columns in the row of `item` (tree client coordinates).
    std::vector<gui::Rect> ColumnSpans(gui::TreeItem item) const;
    void OnTreeButtonDown(gui::Point p);
    void OnTreeButtonUp();
    void OnTreeDoubleClick(gui::Point p);

    // Drawing (column_tree_paint.cpp).
    gui::LResult OnCustomDraw(const gui::NMCUSTOMDRAW& cd);
    void DrawCell(gui::DeviceContext& dc, gui::TreeItem item, int col, const gui::Rect& rect);

    // Editors (column_tree_editors.cpp).
    void OpenCellEditor(gui::TreeItem item, int col, const gui::Rect& span, const CCellInfo& info);
    void CloseEditors();
    gui::LResult OnEndEdit();

    bool ReadCellColour(gui::TreeItem item, int col, Colour CCellInfo::*field, Colour& c) const;
    CItemCells* Record(gui::TreeItem item) const;
    CItemCells* MakeRecord(gui::TreeItem item);
    void FreeRecord(gui::TreeItem item);
    template <typename F>
    void ForEachItem(gui::TreeItem start, const F& f) const;

    gui::Hwnd hwnd_ = 0;
    CColumnTreeCtrl tree_;
    gui::Hwnd header_ = 0;
    bool initialised_ = false;
    bool init_on_subclass_;
    int header_height_ = 0;
    int total_width_ = 0;
    int offset_ = 0;
    int text_indent_ = 0;
    std::vector<int> widths_;
    CellRef pressed_;
    CEditInPlace edit_;
    CComboInPlace list_;
    CellRef edited_;
    // The records, by the address each item's data holds; a data value that is not one
    // of these is no record.
    std::map<uintptr_t, std::unique_ptr<CItemCells>> records_;
};

// The cells of one item, owned by the view.
struct CItemCells {
    uintptr_t data = 0;
    std::map<int, CColumnTreeView::CCellInfo> cells;
};

}  // namespace ferrant::controls
