// The tree part of the column tree on the layer's tree control: with a view it hands
// clicks to the view after its own handling, takes every key (Delete empties the
// selected item's column 2), ends an open edit before scrolling, and passes the editors'
// reports and commands on, and paints off screen. Used alone, it only filters clicks on
// labels.
#include "drivers/controls/column_tree.h"

namespace ferrant::controls {

namespace {

// The end-of-edit report of the editors.
constexpr int kEndEditCode = GRIDN_ENDLABELEDIT;
constexpr int kLabelSlack = 6;

}  // namespace

CColumnTreeCtrl::~CColumnTreeCtrl() {
    if (gui::is_window(hwnd_)) gui::destroy_window(hwnd_);
}

bool CColumnTreeCtrl::Create(uint32_t style, const gui::Rect& rect, gui::Hwnd parent, int id) {
    gui::register_controls();
    class_proc_ = gui::find_class(gui::kTreeClass)->proc;
    hwnd_ = gui::create_window({gui::kTreeClass, "", style, 0, rect, parent, 0, id});
    if (!hwnd_) return false;
    gui::set_window_proc(hwnd_, [this](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        return OnMessage(w, m, wp, lp);
    });
    return true;
}

bool CColumnTreeCtrl::LabelClickPasses(gui::Point p) const {
    const gui::TreeItem item = gui::tree_hit_test(hwnd_, p);
    const auto label = item ? gui::tree_item_rect(hwnd_, item, true) : std::nullopt;
    if (!label || !label->contains(p)) return true;
    const gui::LResult font = gui::send_message(hwnd_, gui::WM_GETFONT);
    const int advance = gui::font_advance(font ? *reinterpret_cast<const gui::LogFont*>(font)
                                               : gui::default_font());
    const std::string text = gui::tree_text(hwnd_, item);
    const int first_part = int(text.substr(0, text.find('\t')).size()) * advance + kLabelSlack;
    return p.x < first_column_width_ && p.x < label->left + first_part;
}

gui::LResult CColumnTreeCtrl::OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
    const gui::Point p = gui::param_point(lp);
    switch (msg) {
        case gui::WM_LBUTTONDOWN:
        case gui::WM_LBUTTONDBLCLK:
            if (!view_) {
                if (LabelClickPasses(p)) return class_proc_(w, msg, wp, lp);
                gui::set_focus(w);
                return 0;
            }
            class_proc_(w, msg, wp, lp);
            if (msg == gui::WM_LBUTTONDOWN)
                view_->OnTreeButtonDown(p);
            else
                view_->OnTreeDoubleClick(p);
            return 0;
        case gui::WM_LBUTTONUP:
            class_proc_(w, msg, wp, lp);
            if (view_) view_->OnTreeButtonUp();
            return 0;
        case gui::WM_KEYDOWN:
            if (!view_) return class_proc_(w, msg, wp, lp);
            if (wp == gui::WParam(gui::VK_DELETE))
                view_->PutCellText(gui::tree_selection(w), 2, "");
            return 0;
        case gui::WM_MOUSEWHEEL:
        case gui::WM_VSCROLL:
            // Taking the focus ends an open edit before the rows move under it.
            gui::set_focus(w);
            return class_proc_(w, msg, wp, lp);
        case gui::WM_PAINT: {
            // The tree paints into a bitmap of its client area, which reaches the screen in
            // one copy, so the cells drawn over the items never flicker.
            const gui::DcLease screen = gui::begin_paint(w);
            if (!screen) return 0;
            const gui::Rect client = gui::client_rect(w);
            const auto memory = screen->create_compatible({client.width(), client.height()});
            if (!memory) return 0;
            class_proc_(w, msg, gui::WParam(memory.get()), 0);
            screen->bit_blt(client, *memory, {0, 0});
            return 0;
        }
        case gui::WM_ERASEBKGND:
            return 1;
        case gui::WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (view_ && hdr->id == uintptr_t(kColumnTreeEditorId) && hdr->code == kEndEditCode)
                return view_->OnEndEdit();
            return class_proc_(w, msg, wp, lp);
        }
        case gui::WM_COMMAND: {
            const gui::Hwnd child = gui::Hwnd(lp);
            if (child && gui::parent_of(child) == w)
                return gui::send_message(child, OCM_COMMAND, wp, lp);
            return class_proc_(w, msg, wp, lp);
        }
        default:
            return class_proc_(w, msg, wp, lp);
    }
}

}  // namespace ferrant::controls
