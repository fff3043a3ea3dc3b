// Where rows and columns lie in the client area, the scroll bars, sizing to content or
// to the window, and the window messages that change the layout.
#include "drivers/controls/grid_ctrl.h"
#include "drivers/controls/mem_dc.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

// Turns the row heights and column widths into client positions and back. Scroll positions are in
// pixels, but the view starts on a whole cell: TopLeftCell converts and caches that cell, and
// placing, hit testing and the visible blocks all build on it. Fixed rows and columns come first
// and do not scroll. After sizes change, UpdateScrollRanges must run to mark the cache stale and
// recompute the bars, followed by a repaint. OnMessage takes the window messages that affect
// layout and painting and passes the others to OnGridMessage.
CCellID CGridCtrl::TopLeftCell(bool force) {
    if (!top_left_stale_ && !force) return top_left_;
    const int64_t vpos = ScrollPos(gui::SB_VERT), hpos = ScrollPos(gui::SB_HORZ);
    int row = fixed_rows_, col = fixed_cols_;
    // A partly scrolled row is skipped whole: with rows of 20 pixels and a position of 25, y
    // reaches 40 and the view starts two rows below the fixed ones.
    for (int64_t y = 0; row < rows_ && y < vpos; ++row) y += row_heights_[size_t(row)];
    for (int64_t x = 0; col < cols_ && x < hpos; ++col) x += col_widths_[size_t(col)];
    top_left_ = {row, col};
    top_left_stale_ = false;
    return top_left_;
}

namespace {

// The last index from `first` whose leading edge, starting at `edge`, lies before `end`.
int last_started(const std::vector<uint32_t>& sizes, int first, int64_t edge, int64_t end) {
    // Stays at first - 1 when nothing fits. A cut-off last item counts: sizes of 20 from edge 20
    // with end 70 start at 20, 40 and 60, so three items are in.
    int last = first - 1;
    for (int i = first; i < int(sizes.size()) && edge < end; ++i) {
        edge += sizes[size_t(i)];
        last = i;
    }
    return last;
}

}  // namespace

// Covers the scrolling cells only, including those cut off at the right or bottom. An empty axis
// has its maximum one below its minimum, as happens without a window.
CCellBlock CGridCtrl::VisibleBlock() {
    const gui::Rect client = hwnd_ ? gui::client_rect(hwnd_) : gui::Rect{};
    const CCellID tl = TopLeftCell();
    const int max_row = last_started(row_heights_, tl.row, GetHeaderRowPixels(), client.bottom);
    const int max_col = last_started(col_widths_, tl.col, GetHeaderColumnPixels(), client.right);
    return {tl.row, tl.col, std::max(max_row, tl.row - 1), std::max(max_col, tl.col - 1)};
}

CCellBlock CGridCtrl::FullyVisibleBlock() {
    CCellBlock b = VisibleBlock();
    const gui::Rect client = hwnd_ ? gui::client_rect(hwnd_) : gui::Rect{};
    gui::Rect far;
    if (b.max_row >= 0 && b.max_col >= 0 && CellBounds(b.max_row, b.max_col, far)) {
        // Only the far edge can be cut, since the view starts on a whole cell. CellBounds gives
        // inclusive edges and the client edge is exclusive, so in a height of 100 a bottom of 99
        // fits and 100 does not.
        if (far.bottom >= client.bottom && b.max_row > 0) --b.max_row;
        if (far.right >= client.right && b.max_col > 0) --b.max_col;
    }
    return b;
}

bool CGridCtrl::CellTopLeft(int row, int col, gui::Point& p) {
    if (!IsValid({row, col})) return false;
    const CCellID tl = TopLeftCell();
    // Cells scrolled off above or to the left have no position and fail; cells beyond the right or
    // bottom edge still get one.
    if ((row >= fixed_rows_ && row < tl.row) || (col >= fixed_cols_ && col < tl.col)) return false;
    int64_t x = 0, y = 0;
    if (col < fixed_cols_) {
        for (int c = 0; c < col; ++c) x += col_widths_[size_t(c)];
    } else {
        // Scrolling columns are counted from the top left cell, not from 0. With a fixed column of
        // 50, others of 80 and the view starting at column 3, column 4 begins at 50 + 80 = 130.
        x = GetHeaderColumnPixels();
        for (int c = tl.col; c < col; ++c) x += col_widths_[size_t(c)];
    }
    if (row < fixed_rows_) {
        for (int r = 0; r < row; ++r) y += row_heights_[size_t(r)];
    } else {
        y = GetHeaderRowPixels();
        for (int r = tl.row; r < row; ++r) y += row_heights_[size_t(r)];
    }
    // Sums are kept in 64 bits and capped here, so a very large grid cannot wrap to a negative
    // coordinate.
    p = {int32_t(std::min<int64_t>(x, INT32_MAX)), int32_t(std::min<int64_t>(y, INT32_MAX))};
    return true;
}

bool CGridCtrl::CellBounds(int row, int col, gui::Rect& r) {
    gui::Point p;
    if (!CellTopLeft(row, col, p)) return false;
    // The right and bottom edges are inclusive, so a hidden column yields a right edge one less
    // than its left.
    r = {p.x, p.y, p.x + GetColumnPixels(col) - 1, p.y + GetRowPixels(row) - 1};
    return true;
}

bool CGridCtrl::BlockBounds(const CCellBlock& block, gui::Rect& r) {
    gui::Rect first, last;
    // Both corners need a position; a block whose first cell is scrolled off fails even if its
    // rest is on screen.
    if (!CellBounds(block.min_row, block.min_col, first) ||
        !CellBounds(block.max_row, block.max_col, last))
        return false;
    r = {first.left, first.top, last.right, last.bottom};
    return true;
}

bool CGridCtrl::GetCellTextRect(int row, int col, gui::Rect& r) {
    const CGridCellBase* cell = FindCellObject(row, col);
    if (!cell || !CellBounds(row, col, r)) return false;
    return cell->TextBounds(r);
}

namespace {

// The index whose span holds `pos`, scanning from `first` with leading edge `edge`; -1
// past the last.
int index_at(const std::vector<uint32_t>& sizes, int first, int last, int64_t edge, int64_t pos) {
    for (int i = first; i < last; ++i) {
        // Items of size 0 are never hit: with sizes 20, 0 and 30 from edge 0, position 20 gives
        // index 2.
        edge += sizes[size_t(i)];
        if (pos < edge) return i;
    }
    return -1;
}

}  // namespace

CCellID CGridCtrl::CellAtPoint(gui::Point p, bool allow_fixed) {
    const CCellID tl = TopLeftCell();
    if (tl.row < 0 || tl.col < 0) return {};
    auto axis = [&](int32_t pos, const std::vector<uint32_t>& sizes, int fixed, int64_t fixed_px,
                    int first, int count) {
        // Each axis is resolved on its own, so a point below the last row can return row -1 with a
        // valid column. Points over the fixed part also give -1 unless allow_fixed is set.
        if (pos < 0) return -1;
        if (pos < fixed_px) return allow_fixed ? index_at(sizes, 0, fixed, 0, pos) : -1;
        return index_at(sizes, first, count, fixed_px, pos);
    };
    const int col = axis(p.x, col_widths_, fixed_cols_, GetHeaderColumnPixels(), tl.col, cols_);
    const int row = axis(p.y, row_heights_, fixed_rows_, GetHeaderRowPixels(), tl.row, rows_);
    return {row, col};
}

bool CGridCtrl::CellIsShown(int row, int col) {
    gui::Point p;
    if (!hwnd_ || !gui::is_window(hwnd_) || !CellTopLeft(row, col, p)) return false;
    const gui::Rect client = gui::client_rect(hwnd_);
    // Only the top left corner is tested, so a cell that is partly cut off still counts as shown.
    return p.x < client.right && p.y < client.bottom;
}

int CGridCtrl::ScrollPos(int bar) const {
    return hwnd_ ? gui::scroll_info(hwnd_, bar).pos : 0;
}

void CGridCtrl::SetScrollPos(int bar, int pos) {
    if (!hwnd_) return;
    gui::ScrollInfo info = gui::scroll_info(hwnd_, bar);
    info.pos = info.track_pos = pos;
    gui::set_scroll_info(hwnd_, bar, info);
    // Without this, TopLeftCell would go on returning the cell of the old position.
    top_left_stale_ = true;
}

void CGridCtrl::ShowScrollBars(int bar, bool show) {
    const int bits = bar == gui::SB_BOTH ? 3 : bar == gui::SB_VERT ? 2 : 1;
    for (int b : {1, 2}) {
        // Bit 1 stands for the horizontal bar and bit 2 for the vertical. A bar already in the
        // wanted state is not touched, and UpdateScrollRanges relies on these bits to correct the
        // client size.
        if (!(bits & b) || bool(bars_shown_ & b) == show) continue;
        if (hwnd_) gui::show_scroll_bar(hwnd_, b == 2 ? gui::SB_VERT : gui::SB_HORZ, show);
        bars_shown_ = show ? bars_shown_ | b : bars_shown_ & ~b;
    }
}

void CGridCtrl::UpdateScrollRanges() {
    // Set before the early returns, so the cached cell is recomputed even when redrawing is off
    // and the ranges stay as they are.
    top_left_stale_ = true;
    if (!redraw_ || !hwnd_ || !gui::is_window(hwnd_)) return;
    gui::Rect area = gui::client_rect(hwnd_);
    if (area.width() <= 0 || area.height() <= 0) return;
    const int bar_w = gui::system_metric(gui::SM_CXVSCROLL);
    const int bar_h = gui::system_metric(gui::SM_CYHSCROLL);
    // The area as if no bar were shown; the window system takes exactly a bar's size off.
    if (bars_shown_ & 2) area.right += bar_w;
    if (bars_shown_ & 1) area.bottom += bar_h;
    int64_t visible_w = area.width() - GetHeaderColumnPixels();
    int64_t visible_h = area.height() - GetHeaderRowPixels();
    // The fixed cells fill the whole area, which leaves nothing to scroll.
    if (visible_w <= 0 || visible_h <= 0) {
        ShowScrollBars(gui::SB_BOTH, false);
        vscroll_limit_ = hscroll_limit_ = 0;
        return;
    }
    const int64_t total_h = GetTotalRowPixels() - GetHeaderRowPixels();
    const int64_t total_w = GetTotalColumnPixels() - GetHeaderColumnPixels();
    const bool need_v = total_h > visible_h;
    // A vertical bar narrows the space for columns and can itself make the horizontal one
    // necessary: 195 pixels of columns fit in 200, but not in the 183 left beside a bar of 17.
    if (need_v) visible_w -= bar_w;
    const bool need_h = total_w > visible_w;
    if (need_h) visible_h -= bar_h;
    auto limit = [](bool need, int64_t total) {
        // The limit is the last pixel of the range, not the furthest position. With 1000 pixels of
        // rows and a page of 300, the maximum is 999 and the bar stops at 999 - 300 + 1 = 700.
        return need ? int32_t(std::min<int64_t>(total - 1, INT32_MAX)) : 0;
    };
    vscroll_limit_ = limit(need_v, total_h);
    hscroll_limit_ = limit(need_h, total_w);
    ShowScrollBars(gui::SB_VERT, need_v);
    ShowScrollBars(gui::SB_HORZ, need_h);
    auto set = [&](int bar, int32_t lim, int64_t visible) {
        gui::ScrollInfo info = gui::scroll_info(hwnd_, bar);
        info.min = 0;
        info.max = lim;
        info.page = lim > 0 ? uint32_t(std::max<int64_t>(visible, 0)) : 0;
        gui::set_scroll_info(hwnd_, bar, info);
    };
    set(gui::SB_VERT, vscroll_limit_, visible_h);
    set(gui::SB_HORZ, hscroll_limit_, visible_w);
}

int CGridCtrl::MeasureColumn(int col, int first_row, int last_row, gui::DeviceContext* dc) {
    int width = 0;
    for (int r = first_row; r <= last_row; ++r) {
        // Hidden rows do not widen the column. The result is 0 when no visible row in the range
        // has a cell.
        if (GetRowPixels(r) <= 0) continue;
        if (const CGridCellBase* cell = FindCellObject(r, col))
            width = std::max(width, cell->MeasureCell(dc).cx);
    }
    return width;
}

bool CGridCtrl::FitColumnToText(int col, int style, bool reset_scroll) {
    if (GetColumnPixels(col) <= 0) return false;
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return false;
    if (style == 0) style = auto_size_style_;
    // The two flags pick the rows to measure: with 10 rows, 2 of them fixed, header alone gives 0
    // to 1, data alone 2 to 9, and both 0 to 9.
    const int first = style & GVS_HEADER ? 0 : fixed_rows_;
    const int last = style & GVS_DATA ? rows_ - 1 : fixed_rows_ - 1;
    col_widths_[size_t(col)] = uint32_t(MeasureColumn(col, first, last, dc.get()));
    if (reset_scroll) {
        UpdateScrollRanges();
        RepaintAll();
    }
    return true;
}

bool CGridCtrl::FitRowToText(int row, bool reset_scroll) {
    if (GetRowPixels(row) <= 0) return false;
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return false;
    int height = 0;
    // Hidden columns are measured here too, while FitAllToText leaves them out.
    for (int c = 0; c < cols_; ++c)
        if (const CGridCellBase* cell = FindCellObject(row, c))
            height = std::max(height, cell->MeasureCell(dc.get()).cy);
    row_heights_[size_t(row)] = uint32_t(height);
    if (reset_scroll) {
        UpdateScrollRanges();
        RepaintAll();
    }
    return true;
}

void CGridCtrl::FitColumnsToText(int style) {
    for (int c = 0; c < cols_; ++c)
        if (GetColumnPixels(c) > 0) FitColumnToText(c, style, false);
    UpdateScrollRanges();
    RepaintAll();
}

void CGridCtrl::FitRowsToText() {
    for (int r = 0; r < rows_; ++r)
        if (GetRowPixels(r) > 0) FitRowToText(r, false);
    UpdateScrollRanges();
    RepaintAll();
}

void CGridCtrl::FitAllToText(int style) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    if (!dc) return;
    if (style == 0) style = auto_size_style_;
    const int first = style & GVS_HEADER ? 0 : fixed_rows_;
    const int last = style & GVS_DATA ? rows_ - 1 : fixed_rows_ - 1;
    if (virtual_mode_) SendCacheHint({first, 0, last, cols_ - 1});
    // Visible rows get a placeholder of 1 rather than 0, since 0 marks a hidden row that
    // MeasureColumn and the loop below skip. The real heights follow once the columns are done.
    for (int r = first; r <= last; ++r)
        if (row_heights_[size_t(r)] > 0) row_heights_[size_t(r)] = 1;
    for (int c = 0; c < cols_; ++c)
        if (col_widths_[size_t(c)] > 0)
            col_widths_[size_t(c)] = uint32_t(MeasureColumn(c, first, last, dc.get()));
    for (int r = first; r <= last; ++r) {
        if (row_heights_[size_t(r)] == 0) continue;
        int height = 0;
        for (int c = 0; c < cols_; ++c) {
            const CGridCellBase* cell = col_widths_[size_t(c)] > 0 ? FindCellObject(r, c) : nullptr;
            if (cell) height = std::max(height, cell->MeasureCell(dc.get()).cy);
        }
        row_heights_[size_t(r)] = uint32_t(height);
    }
    if (virtual_mode_) SendCacheHint({});
    UpdateScrollRanges();
    RepaintAll();
}

// Spreads the difference between the client size and the summed sizes over the
// columns (rows) that take part. With none taking part, or nothing to spread, nothing
// changes; no size drops below 0.
void CGridCtrl::StretchOneWay(bool columns, bool include_fixed) {
    std::vector<uint32_t>& sizes = columns ? col_widths_ : row_heights_;
    if (sizes.empty()) return;
    // Hidden before the client size is read, so the strip the bar took up is shared out as well.
    ShowScrollBars(columns ? gui::SB_HORZ : gui::SB_VERT, false);
    const int first = include_fixed ? 0 : (columns ? fixed_cols_ : fixed_rows_);
    const int64_t count = int64_t(sizes.size()) - first;
    if (count <= 0 || !hwnd_) return;
    const gui::Rect client = gui::client_rect(hwnd_);
    const int64_t diff = (columns ? client.width() : client.height()) -
                         (columns ? GetTotalColumnPixels() : GetTotalRowPixels());
    if (diff == 0) return;
    // Division truncates toward zero and the remainder goes one pixel at a time to the first
    // items. A diff of 10 over 4 gives 3, 3, 2, 2; a diff of -10 gives -3, -3, -2, -2.
    const int64_t each = diff / count, rest = diff % count;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t& s = sizes[size_t(first + i)];
        const int64_t extra = i < (rest < 0 ? -rest : rest) ? (rest < 0 ? -1 : 1) : 0;
        s = uint32_t(std::clamp<int64_t>(int64_t(s) + each + extra, 0, INT32_MAX));
    }
    RepaintAll();
    UpdateScrollRanges();
}

void CGridCtrl::StretchColumns(bool include_fixed) {
    StretchOneWay(true, include_fixed);
}

void CGridCtrl::StretchRows(bool include_fixed) {
    StretchOneWay(false, include_fixed);
}

void CGridCtrl::StretchLastColumn() {
    ShowScrollBars(gui::SB_HORZ, false);
    if (col_widths_.empty() || !hwnd_) return;
    const gui::Rect client = gui::client_rect(hwnd_);
    const int64_t diff = client.width() - GetTotalColumnPixels();
    if (diff <= 0) return;
    int64_t grow = diff;
    // Keeps room for the vertical bar when the rows do not fit: 300 wide with 250 of columns and a
    // bar of 17 grows the last column by 33. A gap smaller than the bar makes this negative, hence
    // the clamp.
    if (GetTotalRowPixels() > client.height()) grow -= gui::system_metric(gui::SM_CXVSCROLL);
    uint32_t& last = col_widths_.back();
    last = uint32_t(std::clamp<int64_t>(int64_t(last) + grow, 0, INT32_MAX));
    RepaintAll();
    UpdateScrollRanges();
}

void CGridCtrl::StretchAll(bool include_fixed) {
    StretchColumns(include_fixed);
    StretchRows(include_fixed);
    // Stretching the rows hides the vertical bar and can widen the client area, so the columns are
    // fitted a second time.
    StretchColumns(include_fixed);
    RepaintAll();
}

void CGridCtrl::SetRedraw(bool allow, bool reset_scroll_bars) {
    // Must be set before UpdateScrollRanges, which does nothing but mark the cache stale while
    // redraw_ is false.
    redraw_ = allow;
    if (allow && reset_scroll_bars) UpdateScrollRanges();
    if (allow) RepaintAll();
}

void CGridCtrl::OnSize() {
    static bool busy = false;
    // Showing or hiding a scroll bar changes the client size and can send WM_SIZE from within this
    // call; the flag stops that recursion.
    if (busy) return;
    busy = true;
    UpdateScrollRanges();
    if (cols_ > 0) StretchColumns(false);
    busy = false;
}

void CGridCtrl::OnSetFont(const gui::LogFont& font) {
    for (auto& d : default_cells_) d->SetFont(&font);
    RepaintAll();
}

void CGridCtrl::OnSysColourChange() {
    const Colour text = gui::system_colour(gui::COLOR_WINDOWTEXT);
    const Colour window = gui::system_colour(gui::COLOR_WINDOW);
    const Colour shadow = gui::system_colour(gui::COLOR_BTNSHADOW);
    for (auto& d : default_cells_) {
        // Only colours still equal to the old system colour follow the change, so colours set to
        // something else survive. The saved values are therefore replaced after the comparisons.
        if (d->GetTextColour() == sys_window_text_) d->SetTextColour(text);
        if (d->GetBackColour() == sys_window_) d->SetBackColour(window);
    }
    if (grid_bk_colour_ == sys_btn_shadow_) grid_bk_colour_ = shadow;
    sys_window_text_ = text;
    sys_window_ = window;
    sys_btn_face_ = gui::system_colour(gui::COLOR_BTNFACE);
    sys_btn_shadow_ = shadow;
}

gui::LResult CGridCtrl::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_PAINT:
            if (gui::DcLease dc = gui::begin_paint(w)) {
                if (double_buffer_) {
                    CMemDC2 memory(dc.get());
                    OnDraw(memory.get());
                } else {
                    OnDraw(dc.get());
                }
            }
            return 0;
        case gui::WM_ERASEBKGND:
            return 1;
        case gui::WM_SIZE:
            OnSize();
            return 0;
        case gui::WM_SETFONT:
            if (wp) OnSetFont(*reinterpret_cast<const gui::LogFont*>(wp));
            return 0;
        case gui::WM_GETFONT:
            return gui::LResult(DefaultCellOf(false, false)->GetFont());
        case gui::WM_SYSCOLORCHANGE:
            OnSysColourChange();
            return 0;
        default:
            return OnGridMessage(w, msg, wp, lp);
    }
}

}  // namespace ferrant::controls
