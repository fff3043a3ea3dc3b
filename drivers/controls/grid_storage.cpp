// The grid's state, cell storage and content: construction, the row and column counts,
// cell creation, items, inserting and removing rows and columns, modified marks, the
// cell search, notifications and virtual mode.
#include <cstdio>
#include <cstring>
#include <new>

#include "drivers/controls/grid_ctrl.h"
#include "drivers/controls/window_classes.h"
#include "platform/gui/system.h"
#include "platform/win/message_box.h"

namespace ferrant::controls {

namespace {

// Header cells carry a shared bit and a bit for their band, so a cell in the corner has both band
// bits. SetHeaderTotal relies on this when it takes one band away.
constexpr uint32_t kFixedRowBits = GRIDSTATE_FIXED | GRIDSTATE_FIXEDROW;
constexpr uint32_t kFixedColBits = GRIDSTATE_FIXED | GRIDSTATE_FIXEDCOL;

void report_memory_failure() {
    platform::win::message_box(0, "Out of memory.", "Error", platform::win::MB_ICONERROR);
}

}  // namespace

// The default cells have to exist before the totals are set, because new rows and cells read sizes
// and formats from them. No window exists until Create.
CGridCtrl::CGridCtrl(int rows, int cols, int fixed_rows, int fixed_cols)
    : grid_bk_colour_(gui::system_colour(gui::COLOR_BTNSHADOW)),
      sys_window_text_(gui::system_colour(gui::COLOR_WINDOWTEXT)),
      sys_window_(gui::system_colour(gui::COLOR_WINDOW)),
      sys_btn_face_(gui::system_colour(gui::COLOR_BTNFACE)),
      sys_btn_shadow_(gui::system_colour(gui::COLOR_BTNSHADOW)),
      wheel_lines_(gui::wheel_scroll_lines().value_or(3)),
      virtual_cell_(std::make_unique<CGridCell>()) {
    RegisterGridClass();
    for (size_t i = 0; i < default_cells_.size(); ++i) {
        default_cells_[i] = std::make_unique<CGridDefaultCell>();
        default_cells_[i]->AttachGrid(this);
        default_cells_[i]->SetTextColour(sys_window_text_);
        // Index 0 serves data cells and takes the window colour; the header kinds take the button
        // face colour.
        default_cells_[i]->SetBackColour(i == 0 ? sys_window_ : sys_btn_face_);
    }
    // Rows and columns come before the header counts, so the headers normally turn existing cells
    // into fixed ones instead of enlarging the grid.
    SetRowTotal(rows);
    SetColumnTotal(cols);
    SetHeaderRowTotal(fixed_rows);
    SetHeaderColumnTotal(fixed_cols);
    selected_.clear();
    previous_selection_.clear();
}

// The window goes while the members are still alive, since its procedure calls back into this
// object.
CGridCtrl::~CGridCtrl() {
    if (hwnd_) gui::destroy_window(hwnd_);
}

// Makes the window for a grid that may already hold cells. Row heights and column widths set
// earlier are replaced by the defaults here.
bool CGridCtrl::Create(const gui::Rect& rect, gui::Hwnd parent, int id, uint32_t style) {
    hwnd_ = gui::create_window({"MFCGridCtrl", "", style, 0, rect, parent, 0, id});
    if (!hwnd_) return false;
    // The lambda holds a bare this, so the grid must stay at its address for as long as the window
    // exists.
    gui::set_window_proc(hwnd_, [this](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(w, m, wp, lp);
    });
    PreSubclassWindow();
    const CGridDefaultCell* d = DefaultCellOf(false, false);
    std::fill(row_heights_.begin(), row_heights_.end(), uint32_t(d->GetHeight()));
    std::fill(col_widths_.begin(), col_widths_.end(), uint32_t(d->GetWidth()));
    UpdateScrollRanges();
    return true;
}

void CGridCtrl::PreSubclassWindow() {
    // One flag shared by all grids; it turns away a nested call while the style is changed and the
    // tooltip created.
    static bool busy = false;
    if (busy) return;
    busy = true;
    gui::set_window_ex_style(hwnd_, gui::window_ex_style(hwnd_) | gui::WS_EX_CLIENTEDGE);
    tooltip_.Create(hwnd_);
    tooltip_.SetTipText("Ctrl+clic");
    busy = false;
}

// The index is 2 for a header row plus 1 for a header column: 0 is data, 1 a column header, 2 a
// row header and 3 the corner.
CGridDefaultCell* CGridCtrl::DefaultCellOf(bool fixed_row, bool fixed_col) const {
    return default_cells_[(fixed_row ? 2 : 0) + (fixed_col ? 1 : 0)].get();
}

// Returns null when the cell class cannot create objects or creation yields nothing; the callers
// that fill the grid turn that into bad_alloc. The header bits follow the current fixed counts, so
// those must be right for the position at the time of the call.
std::unique_ptr<CGridCellBase> CGridCtrl::MakeCell(int row, int col) {
    if (!cell_class_->DerivesFrom(kGridCellBaseClass) || !cell_class_->create) return nullptr;
    std::unique_ptr<CGridCellBase> cell = cell_class_->create();
    if (!cell) return nullptr;
    cell->AttachGrid(this);
    cell->SetPosition(row, col);
    uint32_t state = 0;
    if (col < fixed_cols_) state |= kFixedColBits;
    if (row < fixed_rows_) state |= kFixedRowBits;
    cell->SetState(state);
    cell->SetFormat(DefaultCellOf(row < fixed_rows_, col < fixed_cols_)->GetFormat());
    return cell;
}

// Clearing the state first also takes the position out of selected_. The slot remains, empty, and
// the caller has to erase it; the counts must still include the position, or PutCellState would
// refuse it.
void CGridCtrl::FreeCell(int row, int col) {
    PutCellState(row, col, 0);
    cells_[size_t(row)][size_t(col)].reset();
}

// Has no bounds check and reads stored cells alone. Virtual mode keeps none, so callers test the
// mode and the position first.
CGridCellBase* CGridCtrl::CellAt(int row, int col) const {
    return cells_[size_t(row)][size_t(col)].get();
}

// Shrinking frees the surplus rows; growing adds them one at a time. False means a negative count
// or lack of memory, and in the latter case the rows finished so far remain.
bool CGridCtrl::SetRowTotal(int n) {
    if (n < 0) return false;
    if (n == rows_) return true;
    top_left_stale_ = true;
    // The header band cannot be larger than the grid, and a focus in a removed row is dropped.
    fixed_rows_ = std::min(fixed_rows_, n);
    if (focus_cell_.row >= n) focus_cell_ = {};
    bool ok = true;
    if (n < rows_) {
        if (!virtual_mode_) {
            // Runs while rows_ still has the old value, because FreeCell accepts valid positions
            // alone.
            for (int r = n; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c) FreeCell(r, c);
            cells_.resize(size_t(n));
        }
        row_heights_.resize(size_t(n));
        rows_ = n;
    } else {
        const uint32_t height = uint32_t(DefaultCellOf(false, false)->GetHeight());
        try {
            // Reserving up front means the push_backs below need no new memory for the outer
            // vectors, so cells_ and row_heights_ cannot end up with different lengths.
            row_heights_.reserve(size_t(n));
            if (!virtual_mode_) cells_.reserve(size_t(n));
            for (int r = rows_; r < n; ++r) {
                if (!virtual_mode_) {
                    Row row;
                    row.resize(size_t(cols_));
                    for (int c = 0; c < cols_; ++c)
                        if (!(row[size_t(c)] = MakeCell(r, c))) throw std::bad_alloc();
                    cells_.push_back(std::move(row));
                }
                row_heights_.push_back(height);
                // Counted once the row is complete. Going from 10 to 20 and failing on index 14
                // leaves a sound grid of 14 rows.
                rows_ = r + 1;
            }
        } catch (const std::bad_alloc&) {
            report_memory_failure();
            ok = false;
        }
    }
    PutModifiedMark(false, -1, -1);
    UpdateScrollRanges();
    if (hwnd_) gui::invalidate(hwnd_);
    return ok;
}

// The column counterpart of SetRowTotal, made harder because a new column touches each stored row
// and may fail halfway through them.
bool CGridCtrl::SetColumnTotal(int n) {
    if (n < 0) return false;
    if (n == cols_) return true;
    top_left_stale_ = true;
    fixed_cols_ = std::min(fixed_cols_, n);
    if (focus_cell_.col >= n) focus_cell_ = {};
    bool ok = true;
    if (n < cols_) {
        // Cells are freed before their row is cut, while cols_ still covers them.
        if (!virtual_mode_)
            for (int r = 0; r < rows_; ++r) {
                for (int c = n; c < cols_; ++c) FreeCell(r, c);
                cells_[size_t(r)].resize(size_t(n));
            }
        col_widths_.resize(size_t(n));
        cols_ = n;
    } else {
        const uint32_t width = uint32_t(DefaultCellOf(false, true)->GetWidth());
        try {
            col_widths_.reserve(size_t(n));
            for (int c = cols_; c < n; ++c) {
                // A column is added to every row or to none, so rows stay of equal width.
                if (!virtual_mode_) {
                    try {
                        for (int r = 0; r < rows_; ++r) {
                            std::unique_ptr<CGridCellBase> cell = MakeCell(r, c);
                            if (!cell) throw std::bad_alloc();
                            cells_[size_t(r)].push_back(std::move(cell));
                        }
                    } catch (const std::bad_alloc&) {
                        // When column 5 fails on the third row, the first two already have 6
                        // cells; cutting to 5 evens them out and leaves the rest as they were.
                        for (Row& row : cells_) row.resize(size_t(c));
                        // Passed on to the outer handler, which reports the failure and keeps the
                        // columns completed earlier.
                        throw;
                    }
                }
                col_widths_.push_back(width);
                cols_ = c + 1;
            }
        } catch (const std::bad_alloc&) {
            report_memory_failure();
            ok = false;
        }
    }
    PutModifiedMark(true, -1, -1);
    UpdateScrollRanges();
    if (hwnd_) gui::invalidate(hwnd_);
    return ok;
}

bool CGridCtrl::SetHeaderRowTotal(int n) {
    return SetHeaderTotal(true, n);
}

bool CGridCtrl::SetHeaderColumnTotal(int n) {
    return SetHeaderTotal(false, n);
}

// Moves the edge of the fixed rows (or columns) to `n`: cells that join the band are
// marked fixed and take the default colours; cells that leave it lose the band's bits
// (only its own bit where they stay fixed the other way) and, unless still fixed, their
// colours.
bool CGridCtrl::SetHeaderTotal(bool rows, int n) {
    // A reference, so one body serves both directions and the final assignment lands in the right
    // member.
    int& fixed = rows ? fixed_rows_ : fixed_cols_;
    if (n < 0) return false;
    if (n == fixed) return true;
    ClearSelection();
    top_left_stale_ = true;
    // When the band needs more rows or columns than there are, the grid grows first. The new cells
    // get their header bits in the loop below, and a failure returns with the band unchanged.
    if (n > (rows ? rows_ : cols_) && !(rows ? SetRowTotal(n) : SetColumnTotal(n))) return false;
    const int focus = rows ? focus_cell_.row : focus_cell_.col;
    // The focus may not stay in a header cell, so it is cleared when the new band reaches over it.
    if (focus >= 0 && focus < n) focus_cell_ = {};
    const uint32_t band = rows ? kFixedRowBits : kFixedColBits;
    const uint32_t own = rows ? GRIDSTATE_FIXEDROW : GRIDSTATE_FIXEDCOL;
    // The loop visits just the indexes between the old and new edge: going from 1 to 3 header rows
    // touches rows 1 and 2.
    const int lo = std::min(n, fixed), hi = std::max(n, fixed);
    const bool growing = n > fixed;
    if (!virtual_mode_) {
        for (int r = rows ? lo : 0; r < (rows ? hi : rows_); ++r)
            for (int c = rows ? 0 : lo; c < (rows ? cols_ : hi); ++c) {
                CGridCellBase* cell = CellAt(r, c);
                if (!cell) continue;
                // Dropping the sole header row while one header column stays: cell (0, 0) loses
                // its row bit but remains fixed and keeps its colours, while cell (0, 3) loses the
                // fixed bit too and gets default colours.
                const bool fixed_other_way = rows ? c < fixed_cols_ : r < fixed_rows_;
                if (growing)
                    cell->SetState(cell->GetState() | band);
                else
                    cell->SetState(cell->GetState() & ~(fixed_other_way ? own : band));
                if (growing || !fixed_other_way) {
                    cell->SetBackColour(CLR_DEFAULT);
                    cell->SetTextColour(CLR_DEFAULT);
                }
            }
    }
    fixed = n;
    UpdateScrollRanges();
    if (hwnd_) gui::invalidate(hwnd_);
    return true;
}

// Zero is a valid height; Draw refuses the resulting rectangle, so the row stays in the grid but
// its cells paint nothing.
bool CGridCtrl::SetRowPixels(int row, int height) {
    if (row < 0 || row >= rows_ || height < 0) return false;
    row_heights_[size_t(row)] = uint32_t(height);
    UpdateScrollRanges();
    return true;
}

bool CGridCtrl::SetColumnPixels(int col, int width) {
    if (col < 0 || col >= cols_ || width < 0) return false;
    col_widths_[size_t(col)] = uint32_t(width);
    UpdateScrollRanges();
    return true;
}

// -1 marks an index outside the grid, so it cannot be confused with a row of height 0.
int CGridCtrl::GetRowPixels(int row) const {
    return row < 0 || row >= rows_ ? -1 : int(row_heights_[size_t(row)]);
}

int CGridCtrl::GetColumnPixels(int col) const {
    return col < 0 || col >= cols_ ? -1 : int(col_widths_[size_t(col)]);
}

namespace {

// The total is 64 bits wide, as 3,000,000 rows of 1,000 pixels already exceed 32 signed bits. A
// count beyond the vector's end stops at the end.
int64_t sum(const std::vector<uint32_t>& v, size_t n) {
    int64_t s = 0;
    for (size_t i = 0; i < n && i < v.size(); ++i) s += v[i];
    return s;
}

}  // namespace

int64_t CGridCtrl::GetHeaderRowPixels() const {
    return sum(row_heights_, size_t(fixed_rows_));
}

int64_t CGridCtrl::GetHeaderColumnPixels() const {
    return sum(col_widths_, size_t(fixed_cols_));
}

int64_t CGridCtrl::GetTotalRowPixels() const {
    return sum(row_heights_, row_heights_.size());
}

int64_t CGridCtrl::GetTotalColumnPixels() const {
    return sum(col_widths_, col_widths_.size());
}

// The common way to a cell in both modes. Normally it returns the stored cell; in virtual mode it
// asks the owner window and fills one shared cell with the answer. That pointer holds the
// requested content just until the next lookup, so a caller must finish with one cell before
// fetching another.
CGridCellBase* CGridCtrl::FindCellObject(int row, int col) const {
    if (!IsValid({row, col})) return nullptr;
    if (!virtual_mode_) return CellAt(row, col);
    const bool fixed_row = row < fixed_rows_, fixed_col = col < fixed_cols_;
    const CGridDefaultCell* d = DefaultCellOf(fixed_row, fixed_col);
    GRIDITEM& item = disp_info_.item;
    // Reset for each request, so nothing from the previous cell's answer carries over.
    item = GRIDITEM{};
    item.row = row;
    item.col = col;
    item.mask = uint32_t(-1);
    // Defaults go in before the request, so fields the owner leaves alone still hold usable
    // values, also when there is no window to ask.
    item.format = d->GetFormat();
    item.image = d->GetImage();
    item.back_colour = d->GetBackColour();
    item.text_colour = d->GetTextColour();
    item.data = d->GetData();
    item.font = *d->GetFont();
    item.margin = d->GetMargin();
    // No cell stores a state in virtual mode, so it is rebuilt here from the selection, the header
    // counts and the focus. The owner sees these bits and may change them.
    if (selected_.count({row, col})) item.state |= GRIDSTATE_SELECTED;
    if (fixed_row) item.state |= kFixedRowBits;
    if (fixed_col) item.state |= kFixedColBits;
    if (focus_cell_ == CCellID{row, col}) item.state |= GRIDSTATE_FOCUSED;
    disp_info_.hdr = {hwnd_, uintptr_t(gui::control_id(hwnd_)), GRIDN_GETDISPINFO};
    // The message is sent, not posted, so the answer is in disp_info_ when this returns.
    SendNotify(disp_info_.hdr);
    CGridCell& cell = *virtual_cell_;
    cell.SetState(item.state);
    cell.SetFormat(item.format);
    cell.SetImage(item.image);
    cell.SetBackColour(item.back_colour);
    cell.SetTextColour(item.text_colour);
    cell.SetData(item.data);
    cell.SetFont(&item.font);
    cell.SetMargin(item.margin);
    cell.SetText(item.text);
    cell.AttachGrid(const_cast<CGridCtrl*>(this));
    return &cell;
}

// Ends a running edit and returns the cell found afterwards. Callers must use that result and not
// an earlier pointer, since the owner is told of the end and may have replaced the cell.
CGridCellBase* CGridCtrl::EndCellEdit(int row, int col) {
    CGridCellBase* cell = FindCellObject(row, col);
    if (!cell || !cell->IsEditing()) return cell;
    cell->FinishEdit();
    CGridCellBase* now = FindCellObject(row, col);
    // Still editing after its end: the end is being reported now, and the cell lets go of
    // the editor here, as the report may no longer find it.
    if (now == cell && cell->IsEditing()) cell->OnEditEnded();
    return now;
}

// The grid takes the new cell and hands back the one it replaces. When the cell is refused,
// because of virtual mode or an invalid position, the caller gets its own cell back.
std::unique_ptr<CGridCellBase> CGridCtrl::PutCellObject(int row, int col,
                                                        std::unique_ptr<CGridCellBase> cell) {
    if (virtual_mode_ || !cell) return cell;
    // The edit ends in the cell that goes, so the cell handed back points to no editor the
    // grid frees; the owner's answer to the end may have changed the grid.
    EndCellEdit(row, col);
    // Tested again because the owner may have shrunk the grid or switched its mode while the edit
    // ended.
    if (virtual_mode_ || !IsValid({row, col})) return cell;
    cell->SetPosition(row, col);
    return std::exchange(cells_[size_t(row)][size_t(col)], std::move(cell));
}

// Swaps the cell for one of another class with the same content. The default cell class does not
// change.
bool CGridCtrl::ChangeCellClass(int row, int col, const RuntimeClass& cls) {
    if (!cls.DerivesFrom(kGridCellBaseClass) || !cls.create) return false;
    // The edit ends first, so the new cell copies its text.
    CGridCellBase* old = virtual_mode_ ? nullptr : EndCellEdit(row, col);
    if (!old || virtual_mode_) return false;
    std::unique_ptr<CGridCellBase> cell = cls.create();
    // The position is set after the copy, so it holds whatever CopyFrom brings along.
    cell->CopyFrom(*old);
    cell->SetPosition(row, col);
    // The old cell is destroyed here, so pointers to it must not be used after this call.
    cells_[size_t(row)][size_t(col)] = std::move(cell);
    return true;
}

// Applies to cells made from now on and leaves existing ones as they are. The address is kept, so
// the class object has to outlive the grid.
bool CGridCtrl::SetDefaultCellClass(const RuntimeClass& cls) {
    if (!cls.DerivesFrom(kGridCellBaseClass)) return false;
    cell_class_ = &cls;
    return true;
}

// Fills just the fields named in the mask; the row, column and mask come from the caller.
bool CGridCtrl::ReadCellRecord(GRIDITEM* item) {
    if (!item) return false;
    const CGridCellBase* cell = FindCellObject(item->row, item->col);
    if (!cell) return false;
    const uint32_t m = item->mask;
    if (m & GRIDIF_TEXT) item->text = ReadCellText(item->row, item->col);
    if (m & GRIDIF_IMAGE) item->image = cell->GetImage();
    if (m & GRIDIF_PARAM) item->data = cell->GetData();
    if (m & GRIDIF_STATE) item->state = cell->GetState();
    if (m & GRIDIF_FORMAT) item->format = cell->GetFormat();
    if (m & GRIDIF_BKCLR) item->back_colour = cell->GetBackColour();
    if (m & GRIDIF_FGCLR) item->text_colour = cell->GetTextColour();
    // A cell without a font of its own leaves item->font as the caller had it.
    if (m & GRIDIF_FONT && cell->GetFont()) item->font = *cell->GetFont();
    if (m & GRIDIF_MARGIN) item->margin = cell->GetMargin();
    return true;
}

// Writes the fields named in the mask. Virtual mode is refused, because the shared cell would lose
// the values at the next lookup.
bool CGridCtrl::WriteCellRecord(const GRIDITEM* item) {
    if (!item || virtual_mode_) return false;
    CGridCellBase* cell = FindCellObject(item->row, item->col);
    if (!cell) return false;
    PutModifiedMark(true, item->row, item->col);
    const uint32_t m = item->mask;
    if (m & GRIDIF_TEXT) cell->SetText(item->text);
    if (m & GRIDIF_PARAM) cell->SetData(item->data);
    // Goes through PutCellState rather than the cell, so that selected_ follows the selected bit.
    if (m & GRIDIF_STATE) PutCellState(item->row, item->col, item->state);
    if (m & GRIDIF_IMAGE) cell->SetImage(item->image);
    if (m & GRIDIF_FORMAT) cell->SetFormat(item->format);
    if (m & GRIDIF_BKCLR) cell->SetBackColour(item->back_colour);
    if (m & GRIDIF_FGCLR) cell->SetTextColour(item->text_colour);
    if (m & GRIDIF_FONT) cell->SetFont(&item->font);
    if (m & GRIDIF_MARGIN) cell->SetMargin(item->margin);
    return true;
}

// Each generated setter returns false in virtual mode or for an invalid position. They neither set
// the modified mark nor repaint; callers that need these do them separately.
#define FERRANT_PUT_FIELD(name, type, setter)                                     \
    bool CGridCtrl::name(int row, int col, type value) {                          \
        CGridCellBase* cell = virtual_mode_ ? nullptr : FindCellObject(row, col); \
        if (!cell) return false;                                                  \
        cell->setter(value);                                                      \
        return true;                                                              \
    }

FERRANT_PUT_FIELD(PutCellText, std::string_view, SetText)
FERRANT_PUT_FIELD(PutCellData, uintptr_t, SetData)
FERRANT_PUT_FIELD(PutCellFormat, uint32_t, SetFormat)
FERRANT_PUT_FIELD(PutCellBackColour, Colour, SetBackColour)
FERRANT_PUT_FIELD(PutCellTextColour, Colour, SetTextColour)
FERRANT_PUT_FIELD(PutCellFont, const gui::LogFont*, SetFont)

#undef FERRANT_PUT_FIELD

bool CGridCtrl::PutCellImage(int row, int col, int image) {
    CGridCellBase* cell = virtual_mode_ ? nullptr : FindCellObject(row, col);
    if (!cell) return false;
    cell->SetImage(image);
    // Unlike the generated setters, a new image counts as a change to the cell.
    PutModifiedMark(true, row, col);
    return true;
}

// Replaces the whole state rather than adding bits, so a caller that wants to keep some must read
// them first. In virtual mode just the selected bit has an effect, through selected_.
bool CGridCtrl::PutCellState(int row, int col, uint32_t state) {
    if (!IsValid({row, col})) return false;
    const CCellID id{row, col};
    if (state & GRIDSTATE_SELECTED)
        selected_.insert(id);
    else
        selected_.erase(id);
    if (!virtual_mode_) CellAt(row, col)->SetState(state);
    return true;
}

// Takes text that is already formatted, and marks the cell as modified once the text is in.
bool CGridCtrl::PutFormattedText(int row, int col, const std::string& text) {
    if (virtual_mode_ || !FindCellObject(row, col)) return false;
    PutCellText(row, col, text);
    PutModifiedMark(true, row, col);
    return true;
}

std::string CGridCtrl::ReadCellText(int row, int col) {
    // A running edit of the cell ends first, so the text read is the one the user sees.
    const CGridCellBase* cell = EndCellEdit(row, col);
    const char* text = cell ? cell->GetText() : nullptr;
    // Returned as a copy, so it outlasts the next lookup, which in virtual mode overwrites the
    // cell's text.
    return text ? text : "";
}

uintptr_t CGridCtrl::ReadCellData(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell ? cell->GetData() : 0;
}

int CGridCtrl::ReadCellImage(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    // -1 rather than 0, as 0 would be taken for the first image of the list.
    return cell ? cell->GetImage() : -1;
}

uint32_t CGridCtrl::ReadCellState(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell ? cell->GetState() : 0;
}

uint32_t CGridCtrl::ReadCellFormat(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell ? cell->GetFormat() : 0;
}

Colour CGridCtrl::ReadCellBackColour(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    // A position without a cell gives 0, not CLR_DEFAULT, so callers cannot tell it from a real
    // colour of that value.
    return cell ? cell->GetBackColour() : 0;
}

Colour CGridCtrl::ReadCellTextColour(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell ? cell->GetTextColour() : 0;
}

// Falls back to the default cell for the position, so a cell without its own font still yields
// one. A virtual cell's font belongs to the shared cell, and the next lookup may change it.
const gui::LogFont* CGridCtrl::ReadCellFont(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    if (cell && cell->GetFont()) return cell->GetFont();
    return DefaultCellOf(row < fixed_rows_, col < fixed_cols_)->GetFont();
}

// Both must agree: the grid has to be editable and the cell not read-only. Virtual mode turns
// editable_ off when it starts.
bool CGridCtrl::CellMayEdit(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return editable_ && cell && !cell->IsReadOnly();
}

bool CGridCtrl::CellIsHeader(int row, int col) const {
    // Negative indexes do not count as headers, so "no cell" at (-1, -1) gives false.
    return (row >= 0 && row < fixed_rows_) || (col >= 0 && col < fixed_cols_);
}

bool CGridCtrl::CellIsMarked(int row, int col) const {
    // Asks the set, not the cell, so the answer costs no request to the owner in virtual mode.
    return selected_.count({row, col}) > 0;
}

bool CGridCtrl::CellIsInEdit(int row, int col) const {
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell && cell->IsEditing();
}

bool CGridCtrl::ReadModifiedMark(int row, int col) const {
    // Row 0 and column 0 stand for the whole grid here, just as negative values do, so no separate
    // mark can be read for them.
    if (row <= 0 || col <= 0) return modified_;
    const CGridCellBase* cell = FindCellObject(row, col);
    return cell && cell->IsModified();
}

// Keeps two levels of marks: one flag for the grid and one bit per cell. Marking a cell sets the
// grid's flag as well, while clearing a cell leaves it set, since other cells may have changed.
void CGridCtrl::PutModifiedMark(bool modified, int row, int col) {
    // A change to the sorted column, or to the whole grid, means the rows may no longer be in
    // order, so the sort mark goes.
    if ((col < 0 || col == sort_column_) && sort_column_ >= 0) {
        // Reset before the repaint, so the header cell is drawn without its arrow.
        const int old = std::exchange(sort_column_, -1);
        RepaintCell(0, old);
    }
    // The owner hears of changes alone, not of marks being cleared.
    if (modified) SendGridMessage(GRIDN_MODIFIED, row, col);
    if (row <= 0 || col <= 0) {
        modified_ = modified;
    } else if (CGridCellBase* cell = virtual_mode_ ? nullptr : FindCellObject(row, col)) {
        if (modified) {
            cell->SetState(cell->GetState() | GRIDSTATE_MODIFIED);
            modified_ = true;
        } else {
            cell->SetState(cell->GetState() & ~GRIDSTATE_MODIFIED);
        }
    }
    // With the grid's flag off, no cell may stay marked. Clearing (3, 2) in a modified grid
    // touches one cell, while clearing (-1, -1) reaches them all.
    if (!modified_ && !virtual_mode_)
        for (Row& r : cells_)
            for (auto& cell : r)
                if (cell && cell->IsModified())
                    cell->SetState(cell->GetState() & ~GRIDSTATE_MODIFIED);
}

// Returns the index of the new column, or -1 on failure. -1 as col appends, and a place inside the
// header columns is refused.
int CGridCtrl::AddColumnAt(std::string_view heading, uint32_t format, int col) {
    if (col == -1) col = cols_;
    if (col < fixed_cols_ || col > cols_) return -1;
    // Edits end and the selection goes while the indexes still fit; afterwards the columns from
    // col on have moved one place.
    EndEditsBeforeMove({});
    ClearSelection();
    top_left_stale_ = true;
    try {
        // A grid without rows gets one, so the heading has a cell to go into.
        if (rows_ == 0) {
            if (!virtual_mode_) cells_.emplace_back();
            row_heights_.push_back(uint32_t(DefaultCellOf(false, false)->GetHeight()));
            rows_ = 1;
        }
        // The width starts at 0 because it is measured from the heading once the cell exists.
        col_widths_.insert(col_widths_.begin() + col, 0u);
    } catch (const std::bad_alloc&) {
        report_memory_failure();
        return -1;
    }
    if (!virtual_mode_) {
        // Counts the rows that already have the new cell, which tells the handler below how many
        // to undo.
        int done = 0;
        try {
            for (; done < rows_; ++done) {
                std::unique_ptr<CGridCellBase> cell = MakeCell(done, col);
                if (!cell) throw std::bad_alloc();
                Row& row = cells_[size_t(done)];
                row.insert(row.begin() + col, std::move(cell));
            }
        } catch (const std::bad_alloc&) {
            // Back out, so every row keeps the same width and no caller takes the failure
            // for a column at index 0.
            report_memory_failure();
            for (int r = 0; r < done; ++r) cells_[size_t(r)].erase(cells_[size_t(r)].begin() + col);
            col_widths_.erase(col_widths_.begin() + col);
            return -1;
        }
    }
    // Raised when each stored row has its new cell; the CellAt calls below depend on that.
    ++cols_;
    if (!virtual_mode_) {
        CellAt(0, col)->SetText(heading);
        for (int r = 0; r < rows_; ++r) CellAt(r, col)->SetFormat(format);
        // Measured after text and format are set, since both affect the size.
        col_widths_[size_t(col)] = uint32_t(CellAt(0, col)->MeasureCell(nullptr).cx);
    }
    // Keeps the focus on the same cell: with the focus in column 3, an insert at 2 moves it to 4.
    // Without a focus the column is -1 and stays so.
    if (focus_cell_.col >= col) ++focus_cell_.col;
    UpdateScrollRanges();
    PutModifiedMark(true, -1, -1);
    return col;
}

// Returns the index of the new row, or -1 on failure. Just -1 appends; passing rows_ itself is
// refused, whereas AddColumnAt accepts cols_.
int CGridCtrl::AddRowAt(std::string_view heading, int row) {
    if (row == -1)
        row = rows_;
    else if (row < fixed_rows_ || row >= rows_)
        return -1;
    EndEditsBeforeMove({});
    ClearSelection();
    top_left_stale_ = true;
    try {
        // A grid without columns gets one, so the new row can hold its heading.
        if (cols_ == 0) {
            col_widths_.push_back(uint32_t(DefaultCellOf(false, false)->GetWidth()));
            cols_ = 1;
            for (Row& r : cells_) r.resize(1);
            for (int r = 0; r < rows_ && !virtual_mode_; ++r)
                if (!(cells_[size_t(r)][0] = MakeCell(r, 0))) throw std::bad_alloc();
        }
        // The row is built on the side, so a cell that cannot be made leaves cells_ untouched.
        Row cells(size_t(virtual_mode_ ? 0 : cols_));
        for (size_t c = 0; c < cells.size(); ++c)
            if (!(cells[c] = MakeCell(row, int(c)))) throw std::bad_alloc();
        if (!virtual_mode_) cells_.insert(cells_.begin() + row, std::move(cells));
        row_heights_.insert(row_heights_.begin() + row, 0u);
    } catch (const std::bad_alloc&) {
        report_memory_failure();
        // More stored rows than rows_ means the row went in but its height did not; it is taken
        // out again so both vectors match.
        if (!virtual_mode_ && cells_.size() > size_t(rows_)) cells_.erase(cells_.begin() + row);
        return -1;
    }
    ++rows_;
    // An empty heading keeps the default height of a header row; otherwise the heading cell is
    // measured.
    uint32_t height = uint32_t(DefaultCellOf(true, false)->GetHeight());
    if (!virtual_mode_) {
        CellAt(row, 0)->SetText(heading);
        if (!heading.empty()) height = uint32_t(CellAt(row, 0)->MeasureCell(nullptr).cy);
    }
    row_heights_[size_t(row)] = height;
    if (focus_cell_.row >= row) ++focus_cell_.row;
    UpdateScrollRanges();
    PutModifiedMark(true, -1, -1);
    return row;
}

bool CGridCtrl::RemoveColumnAt(int col) {
    if (col < 0 || col >= cols_) return false;
    // An edit in the removed column has to end while its cell still exists.
    EndEditsBeforeMove({0, col, rows_ - 1, col});
    ClearSelection();
    if (!virtual_mode_)
        for (int r = 0; r < rows_; ++r) {
            // Needs cols_ at its old value, as the last column would otherwise be an invalid
            // position; the count drops after the loop.
            FreeCell(r, col);
            cells_[size_t(r)].erase(cells_[size_t(r)].begin() + col);
        }
    col_widths_.erase(col_widths_.begin() + col);
    // Removing a header column makes the band smaller, so that no data column slides into it.
    if (col < fixed_cols_) --fixed_cols_;
    --cols_;
    // With the focus in column 5, removing column 2 moves it to 4, and removing column 5 clears
    // it.
    if (focus_cell_.col == col)
        focus_cell_ = {};
    else if (focus_cell_.col > col)
        --focus_cell_.col;
    top_left_stale_ = true;
    UpdateScrollRanges();
    PutModifiedMark(true, -1, -1);
    return true;
}

// Mirrors RemoveColumnAt, but the cells of a row are freed first and the row is then erased as a
// whole.
bool CGridCtrl::RemoveRowAt(int row) {
    if (row < 0 || row >= rows_) return false;
    EndEditsBeforeMove({row, 0, row, cols_ - 1});
    ClearSelection();
    if (!virtual_mode_) {
        for (int c = 0; c < cols_; ++c) FreeCell(row, c);
        cells_.erase(cells_.begin() + row);
    }
    row_heights_.erase(row_heights_.begin() + row);
    if (row < fixed_rows_) --fixed_rows_;
    --rows_;
    if (focus_cell_.row == row)
        focus_cell_ = {};
    else if (focus_cell_.row > row)
        --focus_cell_.row;
    top_left_stale_ = true;
    UpdateScrollRanges();
    PutModifiedMark(true, -1, -1);
    return true;
}

bool CGridCtrl::RemoveDataRows() {
    // The scroll ranges are summed once at the end, not once a row.
    const bool redraw = std::exchange(redraw_, false);
    // Goes from the last row up, so each erase shifts no other rows and the indexes still to come
    // remain right.
    for (int r = rows_ - 1; r >= fixed_rows_; --r) RemoveRowAt(r);
    // Restored before the repaint, which does nothing while drawing is off. The saved value is
    // used and not true, so a caller that had turned drawing off finds it still off.
    redraw_ = redraw;
    UpdateScrollRanges();
    RepaintAll();
    return true;
}

// Empties cells, sizes, focus and counts, header counts included, but leaves mode and settings
// alone. The window is not invalidated here.
bool CGridCtrl::RemoveAllCells() {
    ClearSelection();
    row_heights_.clear();
    col_widths_.clear();
    cells_.clear();
    // The shared cell of virtual mode goes too, so an edit of it closes unreported.
    virtual_cell_ = std::make_unique<CGridCell>();
    focus_cell_ = {};
    rows_ = fixed_rows_ = cols_ = fixed_cols_ = 0;
    top_left_stale_ = true;
    UpdateScrollRanges();
    return true;
}

// Drops the selection and the one remembered for Ctrl without redrawing. Methods that move rows or
// columns call it first, because the stored positions would then point at other cells.
void CGridCtrl::ClearSelection() {
    // Positions that no longer exist are skipped, as CellAt would read past the vectors.
    for (const CCellID& id : selected_)
        if (!virtual_mode_ && IsValid(id))
            if (CGridCellBase* cell = CellAt(id.row, id.col))
                cell->SetState(cell->GetState() & ~GRIDSTATE_SELECTED);
    selected_.clear();
    previous_selection_.clear();
}

// Returns the first matching cell in the given direction, or a default CCellID. The start cell is
// not tested itself unless its row is negative, where the search begins at (0, 0).
CCellID CGridCtrl::FindNextCell(CCellID start, uint32_t flags) const {
    // The low five flag bits are compared with the cell state as they are; the modified mark has a
    // different bit there and is translated.
    uint32_t want = flags & 0x1F;
    if (flags & GRIDNI_MODIFIED) want |= GRIDSTATE_MODIFIED;
    auto matches = [&](int r, int c) {
        const CGridCellBase* cell = FindCellObject(r, c);
        // One wanted bit is enough for a match, and with none wanted no cell matches.
        return cell && (cell->GetState() & want);
    };
    const uint32_t dir = flags & 0xF00;
    if ((dir & GRIDNI_ALL) == GRIDNI_ALL ||
        (dir & (GRIDNI_BELOW | GRIDNI_TORIGHT)) == (GRIDNI_BELOW | GRIDNI_TORIGHT)) {
        const bool block = (dir & GRIDNI_ALL) != GRIDNI_ALL;
        int r = std::max(start.row, 0), c = start.row < 0 ? 0 : start.col + 1;
        // From (2, 3), a search of everything goes on from (2, 4) and then from (3, 0), while
        // below plus right goes from (2, 4) and then (3, 4). Both can also return header cells.
        for (; r < rows_; ++r, c = block ? start.col + 1 : 0)
            for (; c < cols_; ++c)
                if (matches(r, c)) return {r, c};
        return {};
    }
    if (!IsValid(start)) return {};
    // The four single directions stay out of the header band that runs across them. When several
    // are given, above wins over below, then left, then right.
    if (dir & GRIDNI_ABOVE) {
        for (int r = start.row - 1; r >= fixed_rows_; --r)
            if (matches(r, start.col)) return {r, start.col};
    } else if (dir & GRIDNI_BELOW) {
        // A start inside the header rows goes straight to the first data row.
        for (int r = std::max(start.row + 1, fixed_rows_); r < rows_; ++r)
            if (matches(r, start.col)) return {r, start.col};
    } else if (dir & GRIDNI_TOLEFT) {
        for (int c = start.col - 1; c >= fixed_cols_; --c)
            if (matches(start.row, c)) return {start.row, c};
    } else if (dir & GRIDNI_TORIGHT) {
        for (int c = std::max(start.col + 1, fixed_cols_); c < cols_; ++c)
            if (matches(start.row, c)) return {start.row, c};
    }
    return {};
}

// The grid is emptied before the mode changes, while the old mode still tells how to clear the
// selection. Afterwards it has no rows or columns, so the caller sets the counts again.
void CGridCtrl::SetCallbackMode(bool on) {
    RemoveAllCells();
    virtual_mode_ = on;
    // Turning the mode off does not bring these settings back.
    if (on) {
        editable_ = false;
        header_sort_ = false;
        fixed_row_selection_ = fixed_col_selection_ = false;
        list_mode_ = true;
    }
}

// The header row selection and the sort mark are dropped for both values of on.
void CGridCtrl::SetRowSelectMode(bool on) {
    ClearSelection();
    sort_column_ = -1;
    list_mode_ = on;
    fixed_row_selection_ = false;
    if (hwnd_) gui::invalidate(hwnd_);
}

void CGridCtrl::SetGridLines(int mode) {
    grid_lines_ = mode;
    RepaintAll();
}

// Sends a notification to the owner window and waits for its answer; 0 also means that there was
// no live window or owner. The owner's code runs inside this call and may change the grid, so
// callers should look cells up again afterwards.
gui::LResult CGridCtrl::SendNotify(NMHDR& hdr) const {
    if (!hwnd_ || !gui::is_window(hwnd_)) return 0;
    const gui::Hwnd owner = gui::owner_of(hwnd_);
    if (!owner || !gui::is_window(owner)) return 0;
    // Passes the address of the header, which is the first member of the larger structures, so the
    // owner can reach the other fields according to the code.
    return gui::send_message(owner, gui::WM_NOTIFY, hdr.id, gui::LParam(&hdr));
}

gui::LResult CGridCtrl::SendGridMessage(int code, int row, int col) const {
    // Lives on the stack, so the owner must not keep the pointer after it has answered.
    NMGRIDVIEW nm{{hwnd_, uintptr_t(gui::control_id(hwnd_)), code}, row, col};
    return SendNotify(nm.hdr);
}

void CGridCtrl::SendCacheHint(const CCellBlock& block) {
    GRIDCACHEHINT hint{{hwnd_, uintptr_t(gui::control_id(hwnd_)), GRIDN_ODCACHEHINT}, block};
    SendNotify(hint.hdr);
}

}  // namespace ferrant::controls
