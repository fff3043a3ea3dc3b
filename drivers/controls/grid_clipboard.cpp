// The grid's content as text: the selection copied to and pasted from the clipboard as
// tab-separated lines, the whole grid written to and read from a comma-separated file
// (no quoting, as the files users keep rely on), and the data rows sorted by one column.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/controls.h"
#include "platform/gui/system.h"
#include "platform/win/message_box.h"

namespace ferrant::controls {

namespace {

constexpr uint32_t kHeadingFormat = 0x25;  // centred, vertically centred, one line

void show_error(gui::Hwnd owner, std::string_view text) {
    platform::win::message_box(owner, text, "Error", platform::win::MB_OK);
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A row's sort key: the cell, its text and, for the text compare, the text's first eight
// bytes as one big-endian number, so most comparisons are one integer compare.
struct SortKey {
    uint64_t prefix;
    const CGridCellBase* cell;
    const char* text;
    int row;

    static SortKey Of(const CGridCellBase* cell, const char* text, int row) {
        uint64_t prefix = 0;
        bool ended = false;
        for (int i = 0; i < 8; ++i) {
            ended = ended || !text[i];  // nothing past the NUL is read
            prefix = prefix << 8 | (ended ? 0 : uint8_t(text[i]));
        }
        return {prefix, cell, text, row};
    }
    // strcmp order.
    int Compare(const SortKey& o) const {
        if (prefix != o.prefix) return prefix < o.prefix ? -1 : 1;
        // Equal prefixes that end in a NUL are equal texts.
        if ((prefix & 0xFF) == 0) return 0;
        return std::strcmp(text + 8, o.text + 8);
    }
};

// Each pass always moves both ends, so equal keys cannot stall it; the smaller part is
// sorted by recursion and the larger one by the loop, which bounds the stack depth. The
// bounds checks keep a comparer that is not a consistent order inside the list.
template <typename Compare>
void quicksort(std::vector<SortKey>& keys, int low, int high, const Compare& cmp) {
    while (low < high) {
        const SortKey pivot = keys[size_t((low + high) / 2)];
        int i = low, j = high;
        while (j >= i) {
            while (i < high && cmp(keys[size_t(i)], pivot) < 0) ++i;
            while (low < j && cmp(keys[size_t(j)], pivot) > 0) --j;
            if (j < i) break;
            if (cmp(keys[size_t(i)], keys[size_t(j)]) != 0)
                std::swap(keys[size_t(i)], keys[size_t(j)]);
            ++i;
            --j;
        }
        if (j - low < high - i) {
            quicksort(keys, low, j, cmp);
            low = i;
        } else {
            quicksort(keys, i, high, cmp);
            high = j;
        }
    }
}

// The fields of one line of a grid file (without its line end): each runs to the next comma
// or the line end, and the line is done when a field would start at its very end. So a
// line that ended in a line feed has a field after a last comma, and an empty one is one
// empty field.
std::vector<std::string_view> file_fields(std::string_view line, bool line_feed) {
    const size_t end_of_line = line.size() + (line_feed ? 1 : 0);
    std::vector<std::string_view> out;
    for (size_t pos = 0; pos < end_of_line;) {
        const size_t end = std::min(line.find(',', pos), line.size());
        out.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace

CCellBlock CGridCtrl::MarkedBlock() const {
    CCellBlock b{rows_, cols_, -1, -1};
    for (const CCellID& id : selected_) {
        if (!IsValid(id)) continue;
        b.min_row = std::min(b.min_row, id.row);
        b.min_col = std::min(b.min_col, id.col);
        b.max_row = std::max(b.max_row, id.row);
        b.max_col = std::max(b.max_col, id.col);
    }
    return b;
}

std::optional<std::string> CGridCtrl::MarkedCellsToText() {
    const CCellBlock b = MarkedBlock();
    if (!b.IsValid()) return std::nullopt;
    std::string text;
    bool first_row = true;
    for (int r = b.min_row; r <= b.max_row; ++r) {
        if (GetRowPixels(r) == 0) continue;
        if (!std::exchange(first_row, false)) text += '\n';
        bool first_col = true;
        for (int c = b.min_col; c <= b.max_col; ++c) {
            if (GetColumnPixels(c) == 0) continue;
            if (!std::exchange(first_col, false)) text += '\t';
            if (CellIsMarked(r, c)) text += ReadCellText(r, c);
        }
    }
    return text;
}

void CGridCtrl::CopyToClipboard() {
    if (std::optional<std::string> text = MarkedCellsToText()) gui::set_clipboard_text(*text);
}

void CGridCtrl::CutToClipboard() {
    if (!editable_) return;
    CopyToClipboard();
    ClearMarkedTexts();
}

void CGridCtrl::ClearMarkedTexts() {
    const CCellBlock b = MarkedBlock();
    if (editable_ && b.IsValid()) EmptyCells(b);
}

void CGridCtrl::EmptyCells(const CCellBlock& b) {
    // Only selected cells: the others of the block reach the clipboard as empty fields.
    for (int r = b.min_row; r <= b.max_row; ++r) {
        if (GetRowPixels(r) == 0) continue;
        for (int c = b.min_col; c <= b.max_col; ++c)
            if (GetColumnPixels(c) > 0 && CellIsMarked(r, c)) PutCellTextNotified(r, c, "");
    }
    RepaintAll();
}

void CGridCtrl::PasteFromClipboard() {
    if (!editable_) return;
    const CCellID target = IsValid(focus_cell_) ? focus_cell_ : TopLeftCell();
    // An open editor takes the text itself.
    if (CellIsInEdit(target.row, target.col))
        for (const auto& e : editors_)
            if (e->alive() && e->row() == target.row && e->col() == target.col) {
                gui::send_message(e->hwnd(), gui::WM_PASTE);
                return;
            }
    TextToCells(target, gui::clipboard_text());
}

bool CGridCtrl::TextToCells(CCellID cell, const std::optional<std::string>& text) {
    if (!IsValid(cell) || !CellMayEdit(cell.row, cell.col) || !text) return false;
    std::string_view rest = *text;
    // One final line end closes the last line; it starts no empty one.
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    int row = cell.row;
    while (row < rows_) {
        const size_t eol = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, eol);
        while (row < rows_ && GetRowPixels(row) == 0) ++row;
        if (row >= rows_) break;
        int col = cell.col;
        size_t pos = 0;
        for (bool first = true; col < cols_; first = false) {
            // The first field ends only at a tab, so "a,b" pasted as one field stays whole.
            const size_t end = std::min(
                first ? line.find('\t', pos) : line.find_first_of("\t,", pos), line.size());
            while (col < cols_ && GetColumnPixels(col) == 0) ++col;
            if (col >= cols_) break;
            const CGridCellBase* target = FindCellObject(row, col);
            if (target && !target->IsReadOnly()) {
                PutCellTextNotified(row, col, trim(line.substr(pos, end - pos)));
                PutCellState(row, col, ReadCellState(row, col) & ~GRIDSTATE_SELECTED);
            }
            ++col;
            if (end >= line.size()) break;
            pos = end + 1;
        }
        ++row;
        if (eol >= rest.size()) break;
        rest.remove_prefix(eol + 1);
    }
    RepaintAll();
    return true;
}

bool CGridCtrl::WriteTextFile(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        show_error(hwnd_, "Cannot open the file " + file.string() + ".");
        return false;
    }
    // Lines end in CR LF, as the files exchanged with other hosts do.
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) out << ReadCellText(r, c) << (c + 1 < cols_ ? "," : "\r\n");
    out.close();
    if (!out) {
        show_error(hwnd_, "Unable to save grid list");
        return false;
    }
    return true;
}

bool CGridCtrl::ReadTextFile(const std::filesystem::path& file) {
    if (virtual_mode_) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        show_error(hwnd_, "Cannot open the file " + file.string() + ".");
        return false;
    }
    RemoveAllCells();
    std::string line;
    for (bool headings = true; std::getline(in, line); headings = false) {
        const bool line_feed = !in.eof();
        if (line.ends_with('\r')) line.pop_back();
        const std::vector<std::string_view> fields = file_fields(line, line_feed);
        if (headings) {
            for (std::string_view f : fields) AddColumnAt(f, kHeadingFormat);
            continue;
        }
        const int row = AddRowAt(fields[0]);
        if (row < 0) break;
        for (size_t n = 1; n < fields.size() && int(n) < cols_; ++n)
            PutCellText(row, int(n), fields[n]);
    }
    if (in.bad()) {
        show_error(hwnd_, "Unable to load grid data");
        return false;
    }
    FitColumnsToText(auto_size_style_);
    return true;
}

int CGridCtrl::CompareCellText(const CGridCellBase* a, const CGridCellBase* b, uintptr_t) {
    if (!a || !b) return 0;
    const char* ta = a->GetText();
    const char* tb = b->GetText();
    return std::strcmp(ta ? ta : "", tb ? tb : "");
}

int CGridCtrl::CompareCellNumbers(const CGridCellBase* a, const CGridCellBase* b, uintptr_t) {
    if (!a || !b) return 0;
    const long na = std::atol(a->GetText() ? a->GetText() : "");
    const long nb = std::atol(b->GetText() ? b->GetText() : "");
    return na < nb ? -1 : na > nb ? 1 : 0;
}

void CGridCtrl::SetSortKeyColumn(int col) {
    if (sort_column_ >= 0) RepaintCell(0, sort_column_);
    sort_column_ = col;
    if (col >= 0) RepaintCell(0, col);
}

bool CGridCtrl::SortRowsByText(int col, bool ascending, uintptr_t value) {
    return SortRows(&CompareCellText, col, ascending, value);
}

bool CGridCtrl::SortRows(int col, bool ascending, uintptr_t value) {
    return SortRows(comparer_ ? comparer_ : &CompareCellText, col, ascending, value);
}

bool CGridCtrl::SortRows(RowComparer compare, int col, bool ascending, uintptr_t value) {
    EndEditsBeforeMove({});
    SetSortKeyColumn(col);
    SetSortDirection(ascending);
    UnmarkAll();
    if (virtual_mode_ || col < 0 || col >= cols_ || fixed_rows_ >= rows_ - 1) return false;
    // The keys are sorted as a contiguous list and the rows moved once at the end.
    std::vector<SortKey> keys;
    keys.reserve(size_t(rows_ - fixed_rows_));
    for (int r = fixed_rows_; r < rows_; ++r) {
        const CGridCellBase* cell = CellAt(r, col);
        const char* text = cell ? cell->GetText() : nullptr;
        keys.push_back(SortKey::Of(cell, text ? text : "", r));
    }
    const int sign = ascending ? 1 : -1;
    const int last = int(keys.size()) - 1;
    if (compare == &CompareCellText) {
        // The text compare reads the texts taken before the sort, mostly their prefixes.
        quicksort(keys, 0, last, [sign](const SortKey& a, const SortKey& b) {
            return a.cell && b.cell ? sign * a.Compare(b) : 0;
        });
    } else {
        quicksort(keys, 0, last, [&](const SortKey& a, const SortKey& b) {
            return sign * compare(a.cell, b.cell, value);
        });
    }
    std::vector<Row> rows(cells_.size());
    std::vector<uint32_t> heights = row_heights_;
    std::vector<int> moved_to(cells_.size());
    for (int r = 0; r < fixed_rows_; ++r) moved_to[size_t(r)] = r;
    for (size_t k = 0; k < keys.size(); ++k) {
        const size_t to = size_t(fixed_rows_) + k;
        moved_to[size_t(keys[k].row)] = int(to);
        heights[to] = row_heights_[size_t(keys[k].row)];
    }
    // The cells learn their new rows in the old order, the order they lie in memory.
    for (size_t r = 0; r < cells_.size(); ++r) {
        if (moved_to[r] != int(r))
            for (int c = 0; c < cols_; ++c)
                if (cells_[r][size_t(c)]) cells_[r][size_t(c)]->SetPosition(moved_to[r], c);
        rows[size_t(moved_to[r])] = std::move(cells_[r]);
    }
    cells_ = std::move(rows);
    row_heights_ = std::move(heights);
    return true;
}

bool CGridCtrl::AcceptEditText(int row, int col, std::string_view text) {
    CGridCellBase* cell = FindCellObject(row, col);
    return !cell || cell->AcceptEditText(text);
}

bool CGridCtrl::PutCellTextNotified(int row, int col, std::string_view text) {
    if (SendGridMessage(GRIDN_BEGINLABELEDIT, row, col) < 0) return false;
    const Stored stored = StoreUnderVeto(row, col, text);
    return stored == Stored::Same || stored == Stored::Changed;
}

}  // namespace ferrant::controls
