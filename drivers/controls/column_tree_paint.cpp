// Drawing of the column tree: the tree paints its items, and after each item the view
// draws the column edges, the highlight and every cell of the row (text, check box or
// "..." button), clipped to the cell.
#include "drivers/controls/column_tree.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

constexpr char kDots[] = "...";

}  // namespace

// Works in three steps: the first two answers ask the tree for a call per item and then for one
// after each item is painted. Only that last call draws, on top of what the tree has put there.
gui::LResult CColumnTreeView::OnCustomDraw(const gui::NMCUSTOMDRAW& cd) {
    if (cd.stage == gui::CDDS_PREPAINT) return gui::CDRF_NOTIFYITEMDRAW;
    if (cd.stage == gui::CDDS_ITEMPREPAINT) return gui::CDRF_NOTIFYPOSTPAINT;
    if (cd.stage != gui::CDDS_ITEMPOSTPAINT || cd.rect.empty() || !cd.dc || widths_.empty())
        return gui::CDRF_DODEFAULT;
    gui::DeviceContext& dc = *cd.dc;
    const auto label_of = gui::tree_item_rect(tree_.hwnd(), cd.item, true);
    if (!label_of) return gui::CDRF_DODEFAULT;
    gui::Rect label = *label_of;
    const Colour window = gui::system_colour(gui::COLOR_WINDOW);
    // Wipes the label the tree painted, because column 0 is drawn again below, cut to its column.
    dc.fill_rect(label, window);

    // Edges lie on the last pixel of each column: widths of 100, 60 and 80 put them at 99, 159 and
    // 239.
    int right = 0;
    for (int w : widths_) {
        right += w;
        dc.draw_edge({cd.rect.left, cd.rect.top, right - 1, cd.rect.bottom}, gui::BDR_SUNKENINNER,
                     gui::BF_RIGHT);
    }
    dc.draw_edge(cd.rect, gui::BDR_SUNKENINNER, gui::BF_BOTTOM);

    // A deeply indented label can start beyond this limit. Its width is then negative, and the
    // window colour is used so that no highlight appears.
    label.right = widths_[0] - 4;
    const Colour highlight = label.width() < 0 ? window : cd.back_colour;
    if (cd.focused) {
        // The focused row is marked from the label across all columns, a selected one without the
        // focus only within column 0.
        const gui::Rect row{label.left, label.top, total_width_, label.bottom};
        dc.fill_rect(row, highlight);
        dc.draw_focus_rect(row);
    } else if (highlight != window) {
        dc.fill_rect(label, highlight);
    }

    dc.set_text_colour(cd.text_colour);
    DrawCell(dc, cd.item, 0, {label.left + 2, label.top + 1, label.right - 2, label.bottom - 1});
    dc.set_bk_mode(gui::TRANSPARENT);
    int left = widths_[0];
    for (size_t col = 1; col < widths_.size(); ++col) {
        const int w = widths_[col];
        // With widths of 100 and 60 and an indent of 6, column 1 is drawn from 106 to 158.
        DrawCell(dc, cd.item, int(col),
                 {left + text_indent_, label.top + 1, left + w - 2, label.bottom - 1});
        left += w;
    }
    return gui::CDRF_DODEFAULT;
}

void CColumnTreeView::DrawCell(gui::DeviceContext& dc, gui::TreeItem item, int col,
                               const gui::Rect& rect) {
    // Clip box, text colour and background mode changed for one cell are undone by restore_dc, so
    // they don't leak into the next.
    const int saved = dc.save_dc();
    dc.set_clip_box(gui::intersect(dc.clip_box(), rect));
    CCellInfo info;
    GetCellInfo(item, col, info);
    const bool with_text = info.style & CTCELL_TEXT;
    const uint32_t inactive = info.state & CTCELL_ENABLED ? 0 : gui::DFCS_INACTIVE;
    const bool checked = info.state & CTCELL_CHECKED;
    gui::Rect text_rect = rect;
    // With text, the control takes `width` pixels at the left and the text starts `gap` further
    // on: a cell at 106 with a 17 pixel check box has it at 106 to 123 and its text from 125.
    // Without text the control fills the cell.
    auto place_control = [&](int width, int gap) {
        gui::Rect control = rect;
        if (with_text) {
            control.right = rect.left + width;
            text_rect.left = control.right + gap;
        }
        return control;
    };
    if (info.style & (CTCELL_CHECKBOX | CTCELL_BUTTON)) {
        gui::Rect control;
        if (info.style & CTCELL_CHECKBOX) {
            control = place_control(gui::system_metric(gui::SM_CXVSCROLL), 2);
            dc.draw_frame_control(
                control, gui::DFC_BUTTON,
                gui::DFCS_BUTTONCHECK | (checked ? gui::DFCS_CHECKED : 0) | inactive);
        } else {
            // A plain context draws in the default font.
            const int dots = int(sizeof kDots - 1) * gui::font_advance(gui::default_font());
            // The dots' width plus eight borders: an advance of 7 and a border of 1 give 3 * 7 + 8
            // = 29.
            control = place_control(dots + 8 * gui::system_metric(gui::SM_CXBORDER), 4);
            dc.draw_frame_control(
                control, gui::DFC_BUTTON,
                gui::DFCS_BUTTONPUSH | (checked ? gui::DFCS_PUSHED : 0) | inactive);
            dc.set_bk_mode(gui::TRANSPARENT);
            gui::Rect r = control;
            dc.draw_text(kDots, r, gui::DT_CENTER | gui::DT_VCENTER | gui::DT_SINGLELINE);
        }
        CCellInfo stored;
        stored.control_rect = control;
        // OnTreeButtonDown tests clicks against this stored rectangle, so it must match what was
        // just drawn.
        UpdateCell(item, col, CTCI_RECT, stored);
    }
    if (with_text) {
        // The grey of a disabled cell takes precedence over the cell's own colour.
        if (inactive)
            dc.set_text_colour(gui::system_colour(gui::COLOR_GRAYTEXT));
        else if (info.own_text_colour)
            dc.set_text_colour(info.text_colour);
        // Column 0 has its text in the tree item itself; the other columns take it from the cell's
        // record.
        dc.draw_text(col == 0 ? gui::tree_text(tree_.hwnd(), item) : info.text, text_rect,
                     gui::DT_END_ELLIPSIS | gui::DT_NOPREFIX);
    }
    dc.restore_dc(saved);
}

}  // namespace ferrant::controls
