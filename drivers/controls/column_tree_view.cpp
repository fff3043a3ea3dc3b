// The column tree view: its children, the columns, the sideways scrolling that moves
// header and tree together, the notifications it handles or passes up, and the clicks
// the tree hands it.
#include <algorithm>

#include "drivers/controls/column_tree.h"
#include "drivers/controls/window_classes.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

constexpr int kHeaderId = 1;
constexpr int kTreeId = 2;
constexpr int kLineStep = 15;

}  // namespace

CColumnTreeView::CCellInfo::CCellInfo()
    : text_colour(gui::system_colour(gui::COLOR_WINDOWTEXT)),
      back_colour(gui::system_colour(gui::COLOR_WINDOW)) {}

CColumnTreeView::CColumnTreeView(bool init_on_subclass)
    : tree_(this), init_on_subclass_(init_on_subclass) {
    if (init_on_subclass) RegisterColumnTreeClass();
}

CColumnTreeView::~CColumnTreeView() {
    // Destroyed here, while the members still exist, because WM_DESTROY comes back through
    // OnMessage to OnDestroy.
    if (gui::is_window(hwnd_)) gui::destroy_window(hwnd_);
}

bool CColumnTreeView::Create(const gui::Rect& rect, gui::Hwnd parent, int id, uint32_t style) {
    RegisterColumnTreeClass();
    const gui::Hwnd w = gui::create_window({"CColumnTreeView", "", style, 0, rect, parent, 0, id});
    if (!w) return false;
    hwnd_ = w;
    gui::set_window_proc(hwnd_, [this](gui::Hwnd h, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(h, m, wp, lp);
    });
    // As a created window is told: first its creation, then its size.
    gui::send_message(hwnd_, gui::WM_CREATE);
    const gui::Rect client = gui::client_rect(hwnd_);
    // WM_SIZE carries the width in the low word and the height in the high word. This first size
    // is what places the header and the tree, since InitView leaves them with empty rectangles.
    gui::send_message(hwnd_, gui::WM_SIZE, 0,
                      gui::LParam(uint32_t(client.width()) | (uint32_t(client.height()) << 16)));
    return true;
}

bool CColumnTreeView::SubclassWindow(gui::Hwnd w) {
    if (!gui::is_window(w)) return false;
    hwnd_ = w;
    gui::set_window_proc(hwnd_, [this](gui::Hwnd h, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(h, m, wp, lp);
    });
    if (init_on_subclass_) InitView();
    return true;
}

// Builds the children once: initialised_ turns a second call away, which would otherwise create
// another tree and header.
void CColumnTreeView::InitView() {
    if (!gui::is_window(hwnd_) || initialised_) return;
    gui::register_controls();
    tree_.Create(gui::WS_CHILD | gui::WS_VISIBLE | gui::TVS_NOHSCROLL | gui::TVS_NOTOOLTIPS, {},
                 hwnd_, kTreeId);
    header_ = gui::create_window({gui::kHeaderClass,
                                  "",
                                  gui::WS_CHILD | gui::WS_VISIBLE | gui::HDS_FULLDRAG,
                                  0,
                                  {},
                                  hwnd_,
                                  0,
                                  kHeaderId});
    // The header borrows the tree's font, so the tree has to exist first. A tree without a font of
    // its own is measured with the default one.
    const gui::LResult font = gui::send_message(tree_.hwnd(), gui::WM_GETFONT);
    gui::send_message(header_, gui::WM_SETFONT, gui::WParam(font));
    const gui::LogFont tree_font =
        font ? *reinterpret_cast<const gui::LogFont*>(font) : gui::default_font();
    // The themed style of the control library draws a taller header and indents more.
    const bool themed = gui::control_library_version() > 5;
    // A font 16 pixels high gives a header of 20, or 23 when themed.
    header_height_ = gui::font_pixel_height(tree_font) + (themed ? 7 : 4);
    text_indent_ = themed ? 9 : 6;
    offset_ = 0;
    SyncColumnWidths();
    // Set last, so the LayoutChildren call inside SyncColumnWidths does nothing while the setup is
    // still running.
    initialised_ = true;
}

// Returns -1 until InitView has made the header. The cached widths are read again at once because
// drawing and click tests use them, not the header.
int CColumnTreeView::AddColumnAt(int index, std::string_view heading, int width, uintptr_t data) {
    if (!header_) return -1;
    const int at = gui::header_insert(header_, index, heading, width, data);
    SyncColumnWidths();
    return at;
}

bool CColumnTreeView::SetColumnPixels(int index, int width) {
    // widths_ is not touched here; it is refreshed when HDN_ITEMCHANGED reaches OnNotify.
    return header_ && gui::header_set_width(header_, index, width);
}

int CColumnTreeView::GetColumnPixels(int index) const {
    return header_ ? gui::header_width(header_, index) : -1;
}

int CColumnTreeView::GetColumnTotal() const {
    return header_ ? gui::header_count(header_) : 0;
}

// Reads all widths back from the header, which owns them. The order matters: the scroll bar needs
// the new total, and the layout then reads the position from the scroll bar.
void CColumnTreeView::SyncColumnWidths() {
    const int n = gui::header_count(header_);
    widths_.assign(size_t(n), 0);
    total_width_ = 0;
    for (int i = 0; i < n; ++i) {
        widths_[size_t(i)] = gui::header_width(header_, i);
        total_width_ += widths_[size_t(i)];
    }
    if (n > 0) tree_.SetFirstColumnWidth(widths_[0]);
    SyncHorizontalScroll();
    LayoutChildren();
}

void CColumnTreeView::SyncHorizontalScroll() {
    const int client = gui::client_rect(hwnd_).width();
    // With 500 pixels of columns in a client 300 wide, an offset of 250 becomes 200. If the client
    // grows to 600 the difference is -100, and the outer max brings the offset to 0.
    offset_ = std::max(std::min(offset_, total_width_ - client), 0);
    gui::set_scroll_info(hwnd_, gui::SB_HORZ,
                         {0, total_width_, uint32_t(std::max(client, 0)), offset_, offset_});
}

// Scrolls by shifting header and tree left and widening them by the same amount, so their right
// edge stays at the client's. With a client of 300, a total of 500 and a position of 120, both run
// from -120 to 300, which keeps the tree's vertical scroll bar in view.
void CColumnTreeView::LayoutChildren() {
    if (!initialised_) return;
    const gui::Rect client = gui::client_rect(hwnd_);
    int width = client.width(), x = 0;
    if (client.width() < total_width_) {
        const int pos = gui::scroll_info(hwnd_, gui::SB_HORZ).pos;
        width += pos;
        x = -pos;
    }
    gui::move_window(header_, {x, 0, x + width, header_height_});
    gui::move_window(tree_.hwnd(), {x, header_height_, x + width, client.height()});
}

// Turns a scroll request into a new offset. Codes without a case leave the offset as it is and end
// at the comparison below.
void CColumnTreeView::OnHScroll(gui::WParam wp) {
    const int client = gui::client_rect(hwnd_).width();
    int offset = offset_;
    switch (wp & 0xFFFF) {
        case gui::SB_LINELEFT:
            offset -= kLineStep;
            break;
        case gui::SB_LINERIGHT:
            offset += kLineStep;
            break;
        case gui::SB_PAGELEFT:
            offset -= client;
            break;
        case gui::SB_PAGERIGHT:
            offset += client;
            break;
        case gui::SB_THUMBTRACK:
            offset = int((wp >> 16) & 0xFFFF);
            break;
        case gui::SB_LEFT:
            offset = 0;
            break;
        case gui::SB_RIGHT:
            offset = total_width_ - client;
            break;
    }
    // A step right from 195, with 500 pixels of columns and a client of 300, gives 210 and is cut
    // to 200. The inner max keeps the upper bound from falling below 0, which std::clamp does not
    // allow.
    offset = std::clamp(offset, 0, std::max(total_width_ - client, 0));
    if (offset == offset_) return;
    offset_ = offset;
    // The bar is read first so that only its position changes; range and page stay as
    // SyncHorizontalScroll set them.
    gui::ScrollInfo bar = gui::scroll_info(hwnd_, gui::SB_HORZ);
    bar.pos = offset;
    gui::set_scroll_info(hwnd_, gui::SB_HORZ, bar);
    LayoutChildren();
}

void CColumnTreeView::OnDestroy() {
    // The editors go first, so no end of an edit reaches records that are being freed.
    CloseEditors();
    // From here LayoutChildren returns at once, so no late message moves the children.
    initialised_ = false;
    RemoveAllCells();
    records_.clear();
}

// Makes the notification look as if the view itself had sent it, then offers it to each ancestor
// in turn until one answers non-zero. The caller's header is changed in place.
bool CColumnTreeView::ForwardNotify(NMHDR& hdr) const {
    hdr.from = hwnd_;
    hdr.id = uintptr_t(gui::control_id(hwnd_));
    for (gui::Hwnd p = gui::parent_of(hwnd_); p; p = gui::parent_of(p))
        if (gui::send_message(p, gui::WM_NOTIFY, hdr.id, gui::LParam(&hdr))) return true;
    return false;
}

bool CColumnTreeView::Notify(int code, gui::TreeItem item, int col, CComboInPlace* combo) const {
    // The header is the first member, so its address also serves receivers as that of the whole
    // record. The record lives on the stack and is valid only during the call.
    NMCOLUMNTREE nm{{0, 0, code}, item, col, combo};
    return ForwardNotify(nm.hdr);
}

// The children's ids must be tested before ForwardNotify, which overwrites hdr.id with the view's
// own.
gui::LResult CColumnTreeView::OnNotify(NMHDR& hdr) {
    if (hdr.id == kHeaderId && hdr.code == gui::HDN_ITEMCHANGED) {
        SyncColumnWidths();
        // The cells are drawn from widths_, so the rows have to be painted again after a column
        // changes.
        gui::invalidate(tree_.hwnd());
        return 0;
    }
    if (hdr.id == kTreeId && hdr.code == gui::NM_CUSTOMDRAW)
        return OnCustomDraw(reinterpret_cast<const gui::NMCUSTOMDRAW&>(hdr));
    return ForwardNotify(hdr);
}

gui::LResult CColumnTreeView::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    switch (msg) {
        case gui::WM_CREATE:
            InitView();
            return 0;
        case gui::WM_PAINT:
            gui::validate(w);  // the children paint
            return 0;
        case gui::WM_ERASEBKGND:
            return 1;
        case gui::WM_SIZE:
            // The scroll bar is corrected first because LayoutChildren takes its position from it.
            SyncHorizontalScroll();
            LayoutChildren();
            return 0;
        case gui::WM_HSCROLL:
            OnHScroll(wp);
            return 0;
        case gui::WM_NOTIFY:
            return OnNotify(*reinterpret_cast<NMHDR*>(lp));
        case gui::WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return gui::default_window_proc(w, msg, wp, lp);
    }
}

// Gives one rectangle per column, side by side from the row's left edge: widths of 100 and 60 on a
// row starting at 0 give 0 to 100 and 100 to 160. The result is empty when the tree has no
// rectangle for the item.
std::vector<gui::Rect> CColumnTreeView::ColumnSpans(gui::TreeItem item) const {
    std::vector<gui::Rect> spans;
    const auto row = gui::tree_item_rect(tree_.hwnd(), item, false);
    if (!row) return spans;
    int left = row->left;
    for (int w : widths_) {
        spans.push_back({left, row->top, left + w, row->bottom});
        left += w;
    }
    return spans;
}

// Finds the clicked cell and acts by where the click fell: on the control it toggles and notifies,
// elsewhere it opens an editor if the cell has one. Disabled cells ignore the click.
void CColumnTreeView::OnTreeButtonDown(gui::Point p) {
    const gui::TreeItem item = gui::tree_hit_test(tree_.hwnd(), p);
    if (!item) return;
    const auto spans = ColumnSpans(item);
    for (int col = 0; col < int(spans.size()); ++col) {
        if (!spans[size_t(col)].contains(p)) continue;
        CCellInfo info;
        GetCellInfo(item, col, info);
        if (!(info.state & CTCELL_ENABLED)) continue;
        if (info.control_rect.contains(p)) {
            bool checked;
            if (info.style & CTCELL_CHECKBOX) {
                // Toggled before the owner is told, so a handler that queries the cell finds the
                // new state.
                ToggleCell(item, col, checked);
                Notify(CTN_CHECKCHANGED, item, col);
            } else if (info.style & CTCELL_BUTTON) {
                ToggleCell(item, col, checked);
                // Remembered before the notification, so that a button release arriving while the
                // owner is still handling it can let the button up.
                pressed_ = {item, col};
                Notify(CTN_CELLCLICK, item, col);
            }
        } else if (info.style & (CTCELL_EDIT | CTCELL_COMBO)) {
            OpenCellEditor(item, col, spans[size_t(col)], info);
        }
    }
}

// Undoes the toggle made on pressing, since a button shows its checked state as pushed. Check
// boxes never set pressed_ and so keep their new state.
void CColumnTreeView::OnTreeButtonUp() {
    if (!pressed_.item) return;
    bool checked;
    ToggleCell(pressed_.item, pressed_.col, checked);
    pressed_ = {};
}

void CColumnTreeView::OnTreeDoubleClick(gui::Point p) {
    const gui::TreeItem item = gui::tree_hit_test(tree_.hwnd(), p);
    const auto spans = ColumnSpans(item);
    const auto hit =
        std::find_if(spans.begin(), spans.end(), [p](const gui::Rect& r) { return r.contains(p); });
    // The column is the index of the hit span, or -1 when the point lies in none, as to the right
    // of the last column.
    Notify(CTN_CELLCLICK, item, hit == spans.end() ? -1 : int(hit - spans.begin()));
}

}  // namespace ferrant::controls
