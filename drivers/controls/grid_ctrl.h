// The grid control: a table of cells whose first rows and columns may be fixed headers.
// Storage and content live in grid_storage.cpp, geometry, sizing and scroll bars in
// grid_layout.cpp, painting in grid_paint.cpp. The control is a framework object
// attached to a window of class "MFCGridCtrl".
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drivers/controls/grid_cell.h"
#include "drivers/controls/grid_types.h"
#include "drivers/controls/tooltip.h"
#include "platform/gui/dc.h"
#include "platform/gui/image_list.h"
#include "platform/gui/window.h"
#include "platform/win/resource_format.h"

namespace ferrant::controls {

// FindNextCell flags.
constexpr uint32_t GRIDNI_FOCUSED = 0x001;
constexpr uint32_t GRIDNI_SELECTED = 0x002;
constexpr uint32_t GRIDNI_HIGHLIGHTED = 0x004;
constexpr uint32_t GRIDNI_READONLY = 0x008;
constexpr uint32_t GRIDNI_FIXED = 0x010;
constexpr uint32_t GRIDNI_MODIFIED = 0x020;
constexpr uint32_t GRIDNI_ABOVE = 0x100;
constexpr uint32_t GRIDNI_BELOW = 0x200;
constexpr uint32_t GRIDNI_TOLEFT = 0x400;
constexpr uint32_t GRIDNI_TORIGHT = 0x800;
constexpr uint32_t GRIDNI_ALL = 0xE00;

// Grid-line modes.
constexpr int GVL_NONE = 0;
constexpr int GVL_HORZ = 1;
constexpr int GVL_VERT = 2;
constexpr int GVL_BOTH = 3;

// Auto-size style bits.
constexpr int GVS_HEADER = 1;
constexpr int GVS_DATA = 2;
constexpr int GVS_BOTH = 3;

class CGridCtrl {
  public:
    explicit CGridCtrl(int rows = 0, int cols = 0, int fixed_rows = 0, int fixed_cols = 0);
    virtual ~CGridCtrl();
    CGridCtrl(const CGridCtrl&) = delete;
    CGridCtrl& operator=(const CGridCtrl&) = delete;

    bool Create(const gui::Rect& rect, gui::Hwnd parent, int id, uint32_t style);
    void PreSubclassWindow();
    gui::Hwnd hwnd() const { return hwnd_; }
    CToolTip2& tooltip() { return tooltip_; }

    // Sizes.
    bool SetRowTotal(int n);
    bool SetColumnTotal(int n);
    bool SetHeaderRowTotal(int n);
    bool SetHeaderColumnTotal(int n);
    int GetRowTotal() const { return rows_; }
    int GetColumnTotal() const { return cols_; }
    int GetHeaderRowTotal() const { return fixed_rows_; }
    int GetHeaderColumnTotal() const { return fixed_cols_; }
    bool SetRowPixels(int row, int height);
    bool SetColumnPixels(int col, int width);
    int GetRowPixels(int row) const;
    int GetColumnPixels(int col) const;
    int64_t GetHeaderRowPixels() const;
    int64_t GetHeaderColumnPixels() const;
    int64_t GetTotalRowPixels() const;
    int64_t GetTotalColumnPixels() const;

    // Cells.
    CGridCellBase* FindCellObject(int row, int col) const;
    // Puts `cell` in place and hands back the cell it replaces; a running edit of that
    // cell ends in it first.
    std::unique_ptr<CGridCellBase> PutCellObject(int row, int col,
                                                 std::unique_ptr<CGridCellBase> cell);
    bool ChangeCellClass(int row, int col, const RuntimeClass& cls);
    bool SetDefaultCellClass(const RuntimeClass& cls);
    CGridDefaultCell* DefaultCellOf(bool fixed_row, bool fixed_col) const;
    bool IsValid(CCellID c) const {
        return c.row >= 0 && c.row < rows_ && c.col >= 0 && c.col < cols_;
    }

    // Items.
    bool ReadCellRecord(GRIDITEM* item);
    bool WriteCellRecord(const GRIDITEM* item);
    bool PutCellText(int row, int col, std::string_view text);
    bool PutCellData(int row, int col, uintptr_t data);
    bool PutCellState(int row, int col, uint32_t state);
    bool PutCellFormat(int row, int col, uint32_t format);
    bool PutCellBackColour(int row, int col, Colour c);
    bool PutCellTextColour(int row, int col, Colour c);
    bool PutCellFont(int row, int col, const gui::LogFont* font);
    bool PutCellImage(int row, int col, int image);
    template <typename... A>
    bool PutCellTextFormatted(int row, int col, const char* format, A... args) {
        return PutFormattedText(row, col, platform::win::format_text(format, args...));
    }
    // The format is text `id` of the string table when its conversions fit the arguments,
    // else `builtin`.
    template <typename... A>
    bool PutCellTextFormattedId(int row, int col, unsigned id, const char* builtin, A... args) {
        return PutFormattedText(row, col, platform::win::format_resource(id, builtin, args...));
    }
    // Ends a running edit of the cell first.
    std::string ReadCellText(int row, int col);
    uintptr_t ReadCellData(int row, int col) const;
    int ReadCellImage(int row, int col) const;
    uint32_t ReadCellState(int row, int col) const;
    uint32_t ReadCellFormat(int row, int col) const;
    Colour ReadCellBackColour(int row, int col) const;
    Colour ReadCellTextColour(int row, int col) const;
    const gui::LogFont* ReadCellFont(int row, int col) const;
    bool CellMayEdit(int row, int col) const;
    bool CellIsHeader(int row, int col) const;
    bool CellIsMarked(int row, int col) const;
    bool CellIsInEdit(int row, int col) const;
    bool ReadModifiedMark(int row = -1, int col = -1) const;

    // Rows and columns.
    int AddColumnAt(std::string_view heading, uint32_t format, int col = -1);
    int AddRowAt(std::string_view heading, int row = -1);
    bool RemoveColumnAt(int col);
    bool RemoveRowAt(int row);
    bool RemoveDataRows();
    bool RemoveAllCells();

    CCellID FindNextCell(CCellID start, uint32_t flags) const;

    // Properties.
    void SetCallbackMode(bool on);
    bool GetCallbackMode() const { return virtual_mode_; }
    void SetRowSelectMode(bool on);
    bool GetRowSelectMode() const { return list_mode_; }
    void SetGridLines(int mode);
    int GetGridLines() const { return grid_lines_; }
    void SetEditable(bool on) { editable_ = on; }
    bool IsEditable() const { return editable_; }
    void SetRedraw(bool allow, bool reset_scroll_bars = false);
    bool GetRedraw() const { return redraw_; }
    void SetFrameFocusCell(bool on) { frame_focus_ = on; }
    bool GetFrameFocusCell() const { return frame_focus_; }
    void SetTrackFocusCell(bool on) { track_focus_ = on; }
    bool GetTrackFocusCell() const { return track_focus_; }
    void SetAutoSizeStyle(int style) { auto_size_style_ = style; }
    int GetAutoSizeStyle() const { return auto_size_style_; }
    void SetGridBkColour(Colour c) { grid_bk_colour_ = c; }
    Colour GetGridBkColour() const { return grid_bk_colour_; }
    void SetGridLineColour(Colour c) { grid_line_colour_ = c; }
    // Painting through an off-screen bitmap (off by default).
    void SetDoubleBuffering(bool on) { double_buffer_ = on; }
    bool GetDoubleBuffering() const { return double_buffer_; }
    // The images that cells show by index; not owned, null for none.
    void SetImageList(const gui::ImageList* list) { image_list_ = list; }
    const gui::ImageList* GetImageList() const { return image_list_; }
    Colour GetGridLineColour() const { return grid_line_colour_; }
    CCellID GetFocusCell() const { return focus_cell_; }
    void SetFocusCell(CCellID c) { MoveFocusTo(c.row, c.col); }
    int GetSortColumn() const { return sort_column_; }
    void SetSortColumn(int col) { sort_column_ = col; }
    bool GetSortAscending() const { return sort_ascending_; }
    void SetSortAscending(bool on) { sort_ascending_ = on; }
    void SetHeaderSort(bool on) { header_sort_ = on; }
    bool GetHeaderSort() const { return header_sort_; }
    void SetFixedRowSelection(bool on) { fixed_row_selection_ = on; }
    bool GetFixedRowSelection() const { return fixed_row_selection_; }
    void SetFixedColumnSelection(bool on) { fixed_col_selection_ = on; }
    bool GetFixedColumnSelection() const { return fixed_col_selection_; }
    void SetSelectionEnabled(bool on) { selection_enabled_ = on; }
    bool GetSelectionEnabled() const { return selection_enabled_; }
    void SetSingleRowSelection(bool on) { single_row_ = on; }
    bool GetSingleRowSelection() const { return single_row_; }
    void SetSingleColumnSelection(bool on) { single_col_ = on; }
    bool GetSingleColumnSelection() const { return single_col_; }
    // Whether the cells under the pointer hear of it in virtual mode (link tips included).
    void SetVirtualModeHover(bool on) { virtual_hover_ = on; }
    bool GetVirtualModeHover() const { return virtual_hover_; }
    int GetWheelScrollLines() const { return wheel_lines_; }
    void ClearSelection();

    // Focus and selection (grid_select.cpp).
    // Moves the focus cell (raised out of the fixed area) and repaints what shows it;
    // returns the cell that had it.
    CCellID MoveFocusTo(int row, int col);
    // Selects (or deselects) the block; selecting first replaces the selection by the
    // previous one kept for Ctrl. Cells in view are redrawn, with one context when forced.
    void MarkBlock(int min_row, int min_col, int max_row, int max_col, bool force_redraw = false,
                   bool select = true);
    void MarkCells(CCellID cell, bool force_redraw = false, bool select = true);
    void MarkRows(CCellID cell, bool force_redraw = false, bool select = true);
    void MarkColumns(CCellID cell, bool force_redraw = false, bool select = true);
    void MarkAllCells();
    // Select-all of the keys and the edit command.
    virtual void MarkEverything();
    void UnmarkAll();
    // Extends the selection to `cell` the way the mouse mode selects.
    void TrackSelection(CCellID cell);
    virtual void HeaderRowClicked(CCellID cell);
    virtual void HeaderColumnClicked(CCellID cell);

    // Scrolling (grid_scroll.cpp).
    void ScrollCellIntoView(int row, int col);

    // Layout (grid_layout.cpp).
    bool CellTopLeft(int row, int col, gui::Point& p);
    bool CellBounds(int row, int col, gui::Rect& r);
    bool BlockBounds(const CCellBlock& block, gui::Rect& r);
    bool GetCellTextRect(int row, int col, gui::Rect& r);
    CCellID CellAtPoint(gui::Point p, bool allow_fixed = false);
    bool CellIsShown(int row, int col);
    CCellID TopLeftCell(bool force = false);
    CCellBlock VisibleBlock();
    CCellBlock FullyVisibleBlock();
    void UpdateScrollRanges();
    void ShowScrollBars(int bar, bool show);
    int ScrollPos(int bar) const;
    void SetScrollPos(int bar, int pos);
    bool FitColumnToText(int col, int style = 0, bool reset_scroll = true);
    bool FitRowToText(int row, bool reset_scroll = true);
    void FitColumnsToText(int style = 0);
    void FitRowsToText();
    void FitAllToText(int style = 0);
    void StretchColumns(bool include_fixed = false);
    void StretchRows(bool include_fixed = false);
    void StretchLastColumn();
    void StretchAll(bool include_fixed = false);

    // Painting (grid_paint.cpp).
    virtual void OnDraw(gui::DeviceContext* dc);
    bool RepaintCell(int row, int col, gui::DeviceContext* dc = nullptr);
    void RepaintRow(int row);
    void RepaintColumn(int col);
    void RepaintAll();
    void InvalidateCellBounds(const CCellBlock& block);

    // Clipboard, text files and sorting (grid_clipboard.cpp).
    // The smallest block holding every selected cell; not valid without a selection.
    CCellBlock MarkedBlock() const;
    // The selection as tab-separated lines; empty when it is not a valid block.
    std::optional<std::string> MarkedCellsToText();
    void CopyToClipboard();
    void CutToClipboard();
    void ClearMarkedTexts();
    void EmptyCells(const CCellBlock& block);
    void PasteFromClipboard();
    // Pastes `text` from `cell` on; false when the cell may not be edited or there is no text.
    bool TextToCells(CCellID cell, const std::optional<std::string>& text);
    bool WriteTextFile(const std::filesystem::path& file);
    bool ReadTextFile(const std::filesystem::path& file);
    // Negative, 0 or positive, like strcmp.
    using RowComparer = int (*)(const CGridCellBase* a, const CGridCellBase* b, uintptr_t value);
    static int CompareCellText(const CGridCellBase* a, const CGridCellBase* b, uintptr_t value);
    // By the leading integers of the texts (atol); -1, 0 or 1.
    static int CompareCellNumbers(const CGridCellBase* a, const CGridCellBase* b, uintptr_t value);
    bool SortRowsByText(int col, bool ascending, uintptr_t value = 0);
    bool SortRows(int col, bool ascending, uintptr_t value = 0);
    bool SortRows(RowComparer compare, int col, bool ascending, uintptr_t value = 0);
    void SetSortKeyColumn(int col);
    void SetSortDirection(bool ascending) { sort_ascending_ = ascending; }
    void SetRowComparer(RowComparer compare) { comparer_ = compare; }
    RowComparer GetRowComparer() const { return comparer_; }

    // In-place editing and the keyboard (grid_edit.cpp).
    virtual bool StartCellEdit(int row, int col, gui::Point point, EditStart start);
    virtual void StopEditing();
    virtual void CellEditFinished(int row, int col, std::string_view text);
    // Creates an editor the grid keeps until its window is gone.
    CInPlaceEdit* OpenEditor(gui::Rect rect, uint32_t style, int id, int row, int col,
                             std::string text, EditStart start, uint32_t format);
    void SetHandleTabKey(bool on) { handle_tab_ = on; }
    bool GetHandleTabKey() const { return handle_tab_; }
    // The editor of the cell grew to its text; a hook for grids that follow it.
    virtual void EditorGrew(bool, int, int) {}

    // Mouse (grid_mouse.cpp).
    enum MouseMode {
        MouseIdle = 0,
        MouseSelectAll = 1,
        MouseSelectColumn = 2,
        MouseSelectRow = 3,
        MouseSelectCells = 4,
        MouseOverRowDivider = 6,
        MouseSizingRow = 7,
        MouseOverColumnDivider = 8,
        MouseSizingColumn = 9,
        MousePrepareEdit = 10,
    };
    MouseMode GetMouseMode() const { return mouse_mode_; }
    bool PointOnColumnEdge(gui::Point p);
    bool PointOnRowEdge(gui::Point p);
    void SetAllowZeroWidth(bool on) { allow_zero_width_ = on; }
    bool GetAllowZeroWidth() const { return allow_zero_width_; }
    void SetAllowZeroHeight(bool on) { allow_zero_height_ = on; }
    bool GetAllowZeroHeight() const { return allow_zero_height_; }
    // Off, the dividers of columns (rows) are not found, so nothing is sized by the mouse.
    void SetColumnResize(bool on) { column_resize_ = on; }
    bool GetColumnResize() const { return column_resize_; }
    void SetRowResize(bool on) { row_resize_ = on; }
    bool GetRowResize() const { return row_resize_; }
    // Off, a divider of a hidden column (row) sizes the nearest shown one before it.
    void SetHiddenColumnResize(bool on) { hidden_column_resize_ = on; }
    bool GetHiddenColumnResize() const { return hidden_column_resize_; }
    void SetHiddenRowResize(bool on) { hidden_row_resize_ = on; }
    bool GetHiddenRowResize() const { return hidden_row_resize_; }
    static constexpr uintptr_t kAutoScrollTimer = 513;

    // Sets a text under the owner's veto (begin and end of an edit) and marks it modified.
    bool PutCellTextNotified(int row, int col, std::string_view text);
    virtual bool AcceptEditText(int row, int col, std::string_view text);

    // Sends a notification of `code` with the cell to the owner; 0 without an owner.
    gui::LResult SendGridMessage(int code, int row = -1, int col = -1) const;

    virtual void PutModifiedMark(bool modified, int row = -1, int col = -1);

  protected:
    virtual std::unique_ptr<CGridCellBase> MakeCell(int row, int col);
    virtual void FreeCell(int row, int col);

  private:
    using Row = std::vector<std::unique_ptr<CGridCellBase>>;

    bool SetHeaderTotal(bool rows, int n);
    enum class Stored { Same, Changed, Refused, CellGone };
    // Sets a changed text under the owner's veto (AcceptEditText, GRIDN_ENDLABELEDIT), then
    // marks and redraws it or puts the old text back; nothing more when the answer took
    // the cell away.
    Stored StoreUnderVeto(int row, int col, std::string_view text);
    // Ends the running edits before rows or columns move, so every text lands in its own
    // cell; an edit of a cell in `going` closes with it, unreported.
    void EndEditsBeforeMove(const CCellBlock& going);
    // Ends a running edit of the cell, its text stored under the owner's veto; the cell
    // then at the address, which the owner's answer may have changed.
    CGridCellBase* EndCellEdit(int row, int col);
    // Sets a formatted text and marks the cell modified; false in virtual mode or
    // without a cell.
    bool PutFormattedText(int row, int col, const std::string& text);
    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);
    gui::LResult SendNotify(NMHDR& hdr) const;
    void SendCacheHint(const CCellBlock& block);
    void SetUpTooltip();
    void PaintBackground(gui::DeviceContext* dc, const gui::Rect& clip, const gui::Rect& visible);
    void OnSize();
    void OnSetFont(const gui::LogFont& font);
    void OnSysColourChange();
    CGridCellBase* CellAt(int row, int col) const;
    void DrawGridLines(gui::DeviceContext* dc, const gui::Rect& cell);
    void StretchOneWay(bool columns, bool include_fixed);
    int MeasureColumn(int col, int first_row, int last_row, gui::DeviceContext* dc);
    bool OnKeyDown(uint32_t key);
    bool OnMouse(uint32_t msg, gui::WParam wp, gui::LParam lp);
    void OnLButtonDown(gui::Point p, gui::WParam flags);
    void OnLButtonUp(gui::Point p);
    void OnMouseMove(gui::Point p, gui::WParam flags);
    void OnDoubleClick(gui::Point p);
    void OnRightButtonUp(gui::Point p);
    gui::LResult OnSetCursor();
    void EndMouseCapture();
    bool PointOnEdge(bool columns, gui::Point p);
    // The column (row) whose divider lies under `p`, by the capture-range rules; -1 none.
    int DividerAt(bool columns, gui::Point p);
    // The 2-pixel inverted line that marks a divider being dragged.
    void InvertDividerLine(bool columns, gui::Point p);
    // The cell's relative point, for the cell's pointer events.
    gui::Point RelativePoint(CCellID cell, gui::Point p);
    void SetMarked(CCellID cell, bool on);
    void RedrawMarked(CCellID cell, const CCellBlock& visible, gui::DeviceContext* dc);
    bool OnScroll(int bar, gui::WParam code);
    void OnAutoScroll();
    // Moves the focus for a key and makes the new cell visible.
    void FollowKeyMove(uint32_t key, CCellID next, bool shift, bool row_wrap);
    gui::LResult OnEndEdit(const GRIDDISPINFO& info);
    gui::LResult OnGridMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);

    gui::Hwnd hwnd_ = 0;
    CToolTip2 tooltip_;

    Colour grid_bk_colour_;
    Colour grid_line_colour_ = 0xC0C0C0;
    Colour sys_window_text_, sys_window_, sys_btn_face_, sys_btn_shadow_;

    bool virtual_mode_ = false;
    int grid_lines_ = GVL_BOTH;
    bool editable_ = true;
    bool modified_ = false;
    bool list_mode_ = false;
    bool redraw_ = true;
    bool fixed_row_selection_ = true;
    bool fixed_col_selection_ = true;
    bool selection_enabled_ = true;
    bool single_row_ = false;
    bool single_col_ = false;
    bool header_sort_ = false;
    bool track_focus_ = true;
    bool frame_focus_ = true;
    bool double_buffer_ = false;
    const gui::ImageList* image_list_ = nullptr;
    bool virtual_hover_ = false;
    int auto_size_style_ = GVS_BOTH;
    int bars_shown_ = 0;  // bit 0x1 horizontal, 0x2 vertical

    int rows_ = 0, fixed_rows_ = 0, cols_ = 0, fixed_cols_ = 0;
    std::vector<uint32_t> row_heights_, col_widths_;
    int32_t vscroll_limit_ = 0, hscroll_limit_ = 0;

    bool handle_tab_ = true;
    MouseMode mouse_mode_ = MouseIdle;
    bool allow_zero_width_ = true;
    bool allow_zero_height_ = true;
    bool column_resize_ = true;
    bool row_resize_ = true;
    bool hidden_column_resize_ = true;
    bool hidden_row_resize_ = true;
    bool lbutton_down_ = false;
    gui::Point down_point_, last_point_;
    CCellID down_cell_, selection_start_;
    // Declared before the cells, so cells that close their editors go first.
    std::vector<std::unique_ptr<CInPlaceEdit>> editors_;

    const RuntimeClass* cell_class_ = &kGridCellClass;
    std::array<std::unique_ptr<CGridDefaultCell>, 4> default_cells_;
    std::vector<Row> cells_;

    CCellID focus_cell_;
    CCellID top_left_;
    bool top_left_stale_ = true;
    int wheel_lines_ = 3;

    std::set<CCellID> selected_;
    std::set<CCellID> previous_selection_;

    bool sort_ascending_ = true;
    int sort_column_ = -1;
    RowComparer comparer_ = nullptr;

    // The shared record and cell of virtual-mode lookups.
    mutable GRIDDISPINFO disp_info_;
    mutable std::unique_ptr<CGridCell> virtual_cell_;
};

}  // namespace ferrant::controls
