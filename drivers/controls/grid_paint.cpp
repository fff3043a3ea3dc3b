// Painting: the background strips, the four passes over the cells that meet the clip
// box, grid lines, one cell's drawing and the measuring of text and cells.
#include <algorithm>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

// Corners are inclusive: x = 10 with w = 80 gives right = 89. Adding in 64 bits keeps w = 0 from
// wrapping; right then falls one short of left, and Draw refuses such a rectangle.
gui::Rect cell_rect(int64_t x, int64_t y, uint32_t w, uint32_t h) {
    return {int32_t(x), int32_t(y), int32_t(x + w - 1), int32_t(y + h - 1)};
}

// Filling just the overlap with the clip box lets callers pass strips that reach past it or miss
// it altogether.
void fill_if(gui::DeviceContext* dc, const gui::Rect& r, const gui::Rect& clip, Colour c) {
    const gui::Rect part = gui::intersect(r, clip);
    if (!part.empty()) dc->fill_rect(part, c);
}

}  // namespace

// Lays down five strips: header columns, header rows, data area, then the bare ground to the right
// and below. Later strips paint over earlier ones where they meet. OnDraw calls this first and
// then draws its cells with erase off, so these fills are the background of cells that have no
// colour of their own.
void CGridCtrl::PaintBackground(gui::DeviceContext* dc, const gui::Rect& clip,
                                const gui::Rect& visible) {
    const int32_t fixed_w = int32_t(GetHeaderColumnPixels());
    const int32_t fixed_h = int32_t(GetHeaderRowPixels());
    fill_if(dc, {0, clip.top, fixed_w, visible.bottom}, clip,
            DefaultCellOf(false, true)->GetBackColour());
    // Starts one pixel inside the header columns, so that pixel column takes the header row
    // colour. Without header columns the start is -1, which the clipping in fill_if cuts away.
    fill_if(dc, {fixed_w - 1, 0, visible.right, fixed_h}, clip,
            DefaultCellOf(true, false)->GetBackColour());
    fill_if(dc, {fixed_w, fixed_h, visible.right, visible.bottom}, clip,
            DefaultCellOf(false, false)->GetBackColour());
    // With cells ending at 300 x 200 and a clip box of 400 x 250, this covers x 300 to 400 at full
    // height and the next strip x 0 to 300 from y 200 down. The corner is thus filled once.
    fill_if(dc, {visible.right, clip.top, clip.right, clip.bottom}, clip, grid_bk_colour_);
    fill_if(dc, {clip.left, visible.bottom, visible.right, clip.bottom}, clip, grid_bk_colour_);
}

// Works out how far the visible cells reach, fills the background, draws the cells band by band
// and puts the grid lines on top. The order matters: a cell with its own colour fills its whole
// rectangle and would wipe out lines drawn earlier.
void CGridCtrl::OnDraw(gui::DeviceContext* dc) {
    const gui::Rect clip = dc->clip_box();
    if (!redraw_ || clip.empty()) return;
    const int64_t fixed_w = GetHeaderColumnPixels(), fixed_h = GetHeaderRowPixels();
    const CCellBlock vis = VisibleBlock();
    // Summed in 64 bits and capped below, because the pixel total of many tall rows can pass the
    // range of a 32-bit coordinate.
    int64_t right = fixed_w, bottom = fixed_h;
    for (int c = vis.min_col; c <= vis.max_col; ++c) right += col_widths_[size_t(c)];
    for (int r = vis.min_row; r <= vis.max_row; ++r) bottom += row_heights_[size_t(r)];
    const gui::Rect visible{0, 0, int32_t(std::min<int64_t>(right, INT32_MAX)),
                            int32_t(std::min<int64_t>(bottom, INT32_MAX))};
    PaintBackground(dc, clip, visible);
    // The hint goes out ahead of the first cell lookup, so the owner hears which block is wanted
    // before it is asked for the cells one at a time.
    if (virtual_mode_) SendCacheHint(vis);

    // In virtual mode the lookup refills one shared cell, so a cell has to be drawn before the
    // next is fetched. Erase is false because the strips are already painted.
    auto draw = [&](int r, int c, int64_t x, int64_t y) {
        if (CGridCellBase* cell = FindCellObject(r, c))
            cell->Draw(dc, r, c, cell_rect(x, y, col_widths_[size_t(c)], row_heights_[size_t(r)]),
                       false);
    };
    // Walks rows [first, last] from edge y, calling f(row, y) for each that meets the clip.
    auto rows = [&](int first, int last, int64_t y, bool clipped, auto f) {
        // The step adds the height of the row just visited before r moves on; the other order
        // would add the next row's height. A skipped row still runs the step, so y stays right.
        for (int r = first; r <= last; y += row_heights_[size_t(r)], ++r) {
            // The bottom of the clip box is exclusive, so a row starting exactly there is already
            // outside, and so are the rows after it.
            if (clipped && y >= clip.bottom) break;
            // Rows of 20 from y = 40 with clip.top = 75: the first ends at 59 and is skipped, the
            // second ends at 79 and is drawn.
            if (clipped && y + row_heights_[size_t(r)] - 1 < clip.top) continue;
            f(r, y);
        }
    };
    // The same walk along x. Passing clipped = false visits the whole range, which the passes
    // below use for the header bands.
    auto cols = [&](int first, int last, int64_t x, bool clipped, auto f) {
        for (int c = first; c <= last; x += col_widths_[size_t(c)], ++c) {
            if (clipped && x >= clip.right) break;
            if (clipped && x + col_widths_[size_t(c)] - 1 < clip.left) continue;
            f(c, x);
        }
    };
    // The corner where both headers cross comes first and does not depend on the scroll position.
    rows(0, fixed_rows_ - 1, 0, false, [&](int r, int64_t y) {
        cols(0, fixed_cols_ - 1, 0, false, [&](int c, int64_t x) { draw(r, c, x, y); });
    });
    // Scrolled rows begin right under the header rows, whatever index vis.min_row has, so the walk
    // starts at fixed_h.
    rows(vis.min_row, vis.max_row, fixed_h, true, [&](int r, int64_t y) {
        cols(0, fixed_cols_ - 1, 0, false, [&](int c, int64_t x) { draw(r, c, x, y); });
    });
    // Columns form the outer walk here, so a column outside the clip box is dropped before its
    // header cells are looked up.
    cols(vis.min_col, vis.max_col, fixed_w, true, [&](int c, int64_t x) {
        rows(0, fixed_rows_ - 1, 0, false, [&](int r, int64_t y) { draw(r, c, x, y); });
    });
    rows(vis.min_row, vis.max_row, fixed_h, true, [&](int r, int64_t y) {
        cols(vis.min_col, vis.max_col, fixed_w, true, [&](int c, int64_t x) { draw(r, c, x, y); });
    });

    // The previous pen is kept and selected again after the lines, since the device context
    // belongs to the caller.
    const gui::Pen old = dc->select_pen({gui::PS_SOLID, 0, grid_line_colour_});
    if (grid_lines_ == GVL_VERT || grid_lines_ == GVL_BOTH) {
        int64_t x = fixed_w;
        for (int c = vis.min_col; c <= vis.max_col; ++c) {
            // The width is added first, so the line lands on the last pixel of the column: with
            // fixed_w = 50 and a width of 80 it is drawn at x = 129.
            x += col_widths_[size_t(c)];
            dc->move_to({int32_t(x - 1), int32_t(fixed_h)});
            dc->line_to({int32_t(x - 1), visible.bottom});
        }
    }
    if (grid_lines_ == GVL_HORZ || grid_lines_ == GVL_BOTH) {
        int64_t y = fixed_h;
        for (int r = vis.min_row; r <= vis.max_row; ++r) {
            y += row_heights_[size_t(r)];
            dc->move_to({int32_t(fixed_w), int32_t(y - 1)});
            dc->line_to({visible.right, int32_t(y - 1)});
        }
    }
    dc->select_pen(old);
    // A second hint, carrying a default block, follows once this paint needs no more cells.
    if (virtual_mode_) SendCacheHint({});
}

// Draws the bottom and right lines of a single cell for RepaintCell. The rectangle is inclusive,
// so both lines run one pixel past the corner; a GDI line leaves out its end point, and the corner
// pixel would otherwise stay blank.
void CGridCtrl::DrawGridLines(gui::DeviceContext* dc, const gui::Rect& r) {
    const gui::Pen old = dc->select_pen({gui::PS_SOLID, 0, grid_line_colour_});
    if (grid_lines_ == GVL_HORZ || grid_lines_ == GVL_BOTH) {
        dc->move_to({r.left, r.bottom});
        dc->line_to({r.right + 1, r.bottom});
    }
    if (grid_lines_ == GVL_VERT || grid_lines_ == GVL_BOTH) {
        dc->move_to({r.right, r.top});
        dc->line_to({r.right, r.bottom + 1});
    }
    dc->select_pen(old);
}

// Draws one cell at once, outside a full paint. False means nothing was drawn or queued: drawing
// is off, the cell is not shown, or it has no object or bounds.
bool CGridCtrl::RepaintCell(int row, int col, gui::DeviceContext* dc) {
    if (!redraw_ || !CellIsShown(row, col)) return false;
    gui::Rect r;
    CGridCellBase* cell = FindCellObject(row, col);
    if (!cell || !CellBounds(row, col, r)) return false;
    // Declared outside the if, so a borrowed context lives until the cell and its lines are drawn.
    gui::DcLease lease;
    if (!dc) {
        lease = gui::get_dc(hwnd_);
        dc = lease.get();
    }
    // With no context to be had, the cell is queued for a later paint instead, and that counts as
    // success. The added 1 turns the inclusive corner into an exclusive one.
    if (!dc) {
        gui::Rect inval{r.left, r.top, r.right + 1, r.bottom + 1};
        gui::invalidate(hwnd_, &inval);
        return true;
    }
    // Erase is true because no background strip was painted here. That fill also covers the grid
    // lines, which is why they are drawn again; header cells draw their own edges in Draw.
    cell->Draw(dc, row, col, r, true);
    if (!CellIsHeader(row, col)) DrawGridLines(dc, r);
    return true;
}

// One context is borrowed for the whole row rather than one per cell; RepaintCell passes over the
// cells that are not shown.
void CGridCtrl::RepaintRow(int row) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    for (int c = 0; c < cols_; ++c) RepaintCell(row, c, dc.get());
}

void CGridCtrl::RepaintColumn(int col) {
    gui::DcLease dc = gui::get_dc(hwnd_);
    for (int r = 0; r < rows_; ++r) RepaintCell(r, col, dc.get());
}

// Queues a paint of the whole window and draws nothing itself.
void CGridCtrl::RepaintAll() {
    if (hwnd_ && gui::is_window(hwnd_) && redraw_) gui::invalidate(hwnd_);
}

// Cuts the block down to what is on screen before asking for its bounds, so a large block costs no
// more than its visible part.
void CGridCtrl::InvalidateCellBounds(const CCellBlock& block) {
    if (!hwnd_ || !gui::is_window(hwnd_) || !redraw_ || !block.IsValid()) return;
    const CCellBlock vis = VisibleBlock();
    // With 1 fixed row and rows 10 to 20 in view, a block of 0 to 30 becomes 0 to 20. A block of 3
    // to 5 becomes 10 to 5, which is empty and ends the call below.
    auto part = [](int lo, int hi, int fixed, int vis_lo, int vis_hi) {
        // Fixed indexes are always shown; the rest only inside the visible block.
        return std::pair{lo < fixed ? lo : std::max(lo, vis_lo),
                         hi < fixed ? hi : std::min(hi, vis_hi)};
    };
    const auto [r0, r1] = part(block.min_row, block.max_row, fixed_rows_, vis.min_row, vis.max_row);
    const auto [c0, c1] = part(block.min_col, block.max_col, fixed_cols_, vis.min_col, vis.max_col);
    gui::Rect r;
    if (r0 > r1 || c0 > c1 || !BlockBounds({r0, c0, r1, c1}, r)) return;
    r.right += 1;
    r.bottom += 1;
    gui::invalidate(hwnd_, &r);
}

// Paints background, focus or selection, header edges, image, sort arrow and text in that order,
// shrinking rect as each takes its space. The caller's rectangle has inclusive corners. Colours,
// font and modes set on the way are undone by restore_dc, so an exit after save_dc has to restore
// first.
bool CGridCellBase::Draw(gui::DeviceContext* dc, int row, int col, gui::Rect rect, bool erase) {
    CGridCtrl* grid = OwnerGrid();
    if (!grid || !dc || rect.width() <= 0 || rect.height() <= 0) return false;
    const int saved = dc->save_dc();
    dc->set_bk_mode(gui::TRANSPARENT);
    const CGridDefaultCell* def = DefaultCellOf();
    if (!def) {
        dc->restore_dc(saved);
        return false;
    }
    // CLR_DEFAULT in a cell means the colour comes from the default cell for its kind.
    Colour text = GetTextColour() == CLR_DEFAULT ? def->GetTextColour() : GetTextColour();
    Colour back = def->GetBackColour();
    // A cell with its own background has to fill it even when the caller did not ask, as the
    // strips beneath hold just the default colour.
    if (GetBackColour() != CLR_DEFAULT) {
        back = GetBackColour();
        erase = true;
    }
    const int lines = grid->GetGridLines();
    if (IsFocused() || IsHighlighted()) {
        if (IsSelected()) {
            back = gui::system_colour(gui::COLOR_HIGHLIGHT);
            text = gui::system_colour(gui::COLOR_HIGHLIGHTTEXT);
            erase = true;
        }
        // A cell at 10 to 89 is filled up to 90. With grid lines it is framed up to 89, leaving
        // the line's pixel alone; without them the frame uses 90 too. Both ways rect is back at 89
        // before it shrinks by one to clear the frame.
        rect.right += 1;
        rect.bottom += 1;
        if (erase) dc->fill_rect(rect, back);
        if (lines != GVL_NONE) {
            rect.right -= 1;
            rect.bottom -= 1;
        }
        if (grid->GetFrameFocusCell()) dc->frame_rect(rect, text);
        dc->set_text_colour(text);
        if (lines == GVL_NONE) {
            rect.right -= 1;
            rect.bottom -= 1;
        }
        rect.inflate(-1, -1);
    } else if (IsSelected()) {
        dc->fill_rect({rect.left, rect.top, rect.right + 1, rect.bottom + 1},
                      gui::system_colour(gui::COLOR_HIGHLIGHT));
        dc->set_text_colour(gui::system_colour(gui::COLOR_HIGHLIGHTTEXT));
    } else {
        if (erase) dc->fill_rect({rect.left, rect.top, rect.right + 1, rect.bottom + 1}, back);
        dc->set_text_colour(text);
    }

    // A header cell in the row or column of the focus looks pressed in while focus tracking is on.
    // Otherwise it gets a light top and left edge and a dark right and bottom one, which reads as
    // raised.
    if (IsFixed() && lines != GVL_NONE) {
        const CCellID focus = grid->GetFocusCell();
        if (grid->GetTrackFocusCell() && grid->IsValid(focus) &&
            (focus.row == row || focus.col == col)) {
            dc->draw_edge({rect.left, rect.top, rect.right + 1, rect.bottom + 1},
                          gui::BDR_SUNKENINNER, gui::BF_RECT);
        } else {
            // The pen from this first select is the caller's, so it is the one put back; the
            // second select returns the light pen, which is not needed.
            const gui::Pen old =
                dc->select_pen({gui::PS_SOLID, 0, gui::system_colour(gui::COLOR_BTNHIGHLIGHT)});
            dc->move_to({rect.right, rect.top});
            dc->line_to({rect.left, rect.top});
            dc->line_to({rect.left, rect.bottom});
            dc->select_pen({gui::PS_SOLID, 0, gui::system_colour(gui::COLOR_3DDKSHADOW)});
            dc->move_to({rect.right, rect.top});
            dc->line_to({rect.right, rect.bottom});
            dc->line_to({rect.left, rect.bottom});
            dc->select_pen(old);
        }
        rect.inflate(-1, -1);
    }

    const gui::LogFont* font = ReadFontObject();
    // The font goes in before the sort arrow and the text, since the arrow takes its size from the
    // font.
    if (font) dc->select_font(*font);
    const int margin = GetMargin();
    rect.left += margin;
    rect.right -= margin;

    if (const auto image = ImageSize()) {
        // The margins already taken off are added back, so the image is tested against the full
        // space. One that does not fit is left out, yet the text still moves: margin 3 and a 16
        // pixel image shift it by 19.
        if (rect.width() + 2 * margin >= image->cx && rect.height() + 2 * margin >= image->cy)
            grid->GetImageList()->draw(*dc, GetImage(), {rect.left, rect.top});
        rect.left += margin + image->cx;
    }

    if (row == 0 && col == grid->GetSortColumn()) {
        // Text 16 high in a rect 14 high gives min(12, 10) = 10. A result of zero or less draws no
        // arrow.
        const int size = std::min(dc->text_extent("M").cy - 4, rect.height() - 4);
        // Escapement counts tenths of a degree, so 900 is text turned upright; the arrow is then
        // centred instead of set at the right end.
        const bool vertical = dc->font().escapement == 900;
        if (size > 0 && rect.left + size < rect.right + 2 * margin) {
            const int x = vertical ? rect.left + (rect.width() - size) / 2 : rect.right - size;
            const int y = rect.bottom - 2 - size;
            const bool up = grid->GetSortAscending();
            // At x = 100, y = 5 and size 10, ascending order puts the tip at (105, 5) and the base
            // from (100, 15) to (110, 15); descending order turns it over.
            auto triangle = [&](int dx, int colour_index) {
                const gui::Point a{x + dx + size / 2, (up ? y : y + size) + dx};
                const gui::Point b{x + dx, (up ? y + size : y) + dx};
                const gui::Point c{x + dx + size, (up ? y + size : y) + dx};
                const gui::Pen old =
                    dc->select_pen({gui::PS_SOLID, 0, gui::system_colour(colour_index)});
                dc->move_to(a);
                dc->line_to(b);
                dc->line_to(c);
                dc->line_to(a);
                dc->select_pen(old);
            };
            // The light copy, one pixel down and right, has to come first so the dark one lies
            // over it.
            triangle(1, gui::COLOR_BTNHIGHLIGHT);
            triangle(0, gui::COLOR_BTNSHADOW);
            if (!vertical) rect.right -= size;
        }
    }

    const char* t = GetText();
    // DT_NOPREFIX prints an ampersand as it is instead of underlining the next letter.
    dc->draw_text(t ? t : "", rect, GetFormat() | gui::DT_NOPREFIX);
    dc->restore_dc(saved);
    return true;
}

// Returns the space the text needs with margins. A passed context gets its font back; with none,
// the grid window's is borrowed, and failing that the default cell's size stands in, or zero
// without a default cell.
gui::Size CGridCellBase::MeasureText(std::string_view text, gui::DeviceContext* dc) const {
    const CGridDefaultCell* def = DefaultCellOf();
    gui::DcLease lease;
    if (!dc) {
        const CGridCtrl* grid = OwnerGrid();
        lease = gui::get_dc(grid ? grid->hwnd() : 0);
        dc = lease.get();
    }
    if (!dc) return def ? gui::Size{def->GetWidth(), def->GetHeight()} : gui::Size{};
    const gui::LogFont* font = ReadFontObject();
    // With no font to set, the current one is selected again, so old holds a valid font to put
    // back in both cases.
    const gui::LogFont old = dc->select_font(font ? *font : dc->font());
    const uint32_t format = GetFormat();
    gui::Size size;
    if (!(format & gui::DT_WORDBREAK) || (format & gui::DT_SINGLELINE)) {
        size = dc->text_extent(text);
    } else {
        int32_t widest = 0;
        // "ab\ncdef" is cut at 0 to 2 and 3 to 7, then start = 8 ends the loop. Empty text gets
        // one pass. The widest line becomes the wrapping width, so the height comes out for the
        // given line breaks.
        for (size_t start = 0; start <= text.size();) {
            const size_t nl = std::min(text.find('\n', start), text.size());
            widest = std::max(widest, dc->text_extent(text.substr(start, nl - start)).cx);
            start = nl + 1;
        }
        gui::Rect r{0, 0, widest + 1, 0};
        dc->draw_text(text, r, format | gui::DT_CALCRECT);
        size = {r.width(), r.height()};
    }
    const int margin = GetMargin();
    size.cx += dc->text_metrics().overhang + 4 * margin;
    size.cy += 2 * margin;
    const int esc = dc->font().escapement;
    // Quarter-turned text swaps its sides: 60 x 16 with margin 3 and no overhang grows to 72 x 22,
    // turns into 22 x 72 and ends as 22 x 84.
    if (esc == 900 || esc == -900) {
        std::swap(size.cx, size.cy);
        size.cy += 4 * margin;
    }
    dc->select_font(old);
    return size;
}

// The image stands beside the text, so widths add up while the taller of the two sets the height.
gui::Size CGridCellBase::MeasureCell(gui::DeviceContext* dc) const {
    const char* t = GetText();
    gui::Size size = MeasureText(t ? t : "", dc);
    if (const auto image = ImageSize()) {
        size.cx += image->cx;
        size.cy = std::max(size.cy, image->cy);
    }
    return size;
}

}  // namespace ferrant::controls
