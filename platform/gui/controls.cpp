// State and procedures of the edit, drop-down list, header and tree controls. Each
// kind keeps its windows' state in a table of its own, made on first use and dropped
// at WM_DESTROY; one mutex guards the tables, and no procedure is called while it is held.
#include "platform/gui/controls.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gui/system.h"

namespace ferrant::platform::gui {

namespace {

// Both selection ends are byte offsets within 0 and the text's size, equal when there is just a
// caret. They may stand in reverse order; replace_selection sorts them.
struct Edit {
    std::string text;
    int sel_start = 0;
    int sel_end = 0;
    std::optional<LogFont> font;
};

// The selection is -1 or a valid index. Entries are appended, or cleared together with the
// selection, so a stored index cannot go stale.
struct Combo {
    std::vector<std::string> items;
    int selection = -1;
    bool dropped = false;
    int item_height = 16;
    std::optional<LogFont> font;
};

struct HeaderItem {
    std::string text;
    int width = 0;
    uintptr_t data = 0;
};

struct Header {
    std::vector<HeaderItem> items;
    std::optional<LogFont> font;
    // -1 when no drag is under way.
    int dragged = -1;  // the item whose divider is being dragged
    // The left edge of the dragged item, fixed when the button goes down; the new width is
    // measured from it.
    int drag_left = 0;
};

struct TreeNode {
    TreeItem parent = 0;
    std::string text;
    uintptr_t data = 0;
    bool expanded = false;
};

// A node refers to its parent by number, and children are found by scanning the map. A parent must
// exist before its child is inserted and is not changed afterwards, so the links cannot form a
// cycle and walks down the tree end.
struct Tree {
    std::map<TreeItem, TreeNode> nodes;  // item numbers grow, so the map keeps insertion order
    // Counts up without going back, so the number of a deleted item is not given out again.
    TreeItem next = 1;
    TreeItem selection = 0;
    std::optional<LogFont> font;
    size_t top = 0;  // the first shown item on the top row
};

// Not recursive: a function that takes it must not call another one here that does, nor send a
// message whose receiver may ask a control for its state.
std::mutex mutex;
std::map<Hwnd, Edit> edits;
std::map<Hwnd, Combo> combos;
std::map<Hwnd, Header> headers;
std::map<Hwnd, Tree> trees;

using Lock = std::lock_guard<std::mutex>;

// The caller must hold the mutex, also for as long as it uses the reference. An unknown window
// gets a default state, so even a query on a new control has an answer: no text, no items,
// selection -1 or 0.
template <typename S>
S& of(std::map<Hwnd, S>& table, Hwnd w) {
    return table[w];
}

// Changes an item's node under the lock; false when there is no such item.
template <typename F>
bool change_node(Hwnd w, TreeItem item, const F& change) {
    // The callback runs with the mutex held, so it may touch the node it is given but must not
    // call the public tree functions.
    Lock lock(mutex);
    Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    if (it == t.nodes.end()) return false;
    change(it->second);
    return true;
}

// Erasing an absent key does nothing, so one function serves all four kinds of control without
// knowing which one the window is.
void forget(Hwnd w) {
    Lock lock(mutex);
    edits.erase(w);
    combos.erase(w);
    headers.erase(w);
    trees.erase(w);
}

// Replaces the selection by `text` and puts the caret after it.
void replace_selection(Edit& e, std::string_view text) {
    // The ends are sorted because a selection may run backwards. In "abcdefg" with start 5 and end
    // 2, inserting "X" replaces "cde", giving "abXfg" with the caret at 3.
    const int a = std::min(e.sel_start, e.sel_end), b = std::max(e.sel_start, e.sel_end);
    e.text.replace(size_t(a), size_t(b - a), text);
    e.sel_start = e.sel_end = a + int(text.size());
}

// An edit field or a closed drop-down list on the screen: its background and its text.
void paint_text_box(Hwnd w, std::string_view text, const std::optional<LogFont>& font, bool multi) {
    DcLease dc = begin_paint(w);
    if (!dc) return;
    Rect r = client_rect(w);
    dc->fill_rect(r, system_colour(COLOR_WINDOW));
    if (font) dc->select_font(*font);
    dc->set_bk_mode(TRANSPARENT);
    dc->set_text_colour(system_colour(COLOR_WINDOWTEXT));
    dc->draw_text(text, r, multi ? DT_LEFT : DT_LEFT | DT_SINGLELINE | DT_VCENTER);
}

LResult edit_proc(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    const bool multi = window_style(w) & ES_MULTILINE;
    switch (msg) {
        case WM_PAINT: {
            Edit e;
            {
                Lock lock(mutex);
                e = of(edits, w);
            }
            paint_text_box(w, e.text, e.font, multi);
            return 0;
        }
        case WM_CHAR: {
            Lock lock(mutex);
            Edit& e = of(edits, w);
            if (wp == 8) {
                if (e.sel_start == e.sel_end && e.sel_start > 0) --e.sel_start;
                replace_selection(e, "");
            } else if (wp == 13) {
                if (multi) replace_selection(e, "\r\n");
            } else if (wp >= 32 && wp < 256) {
                const char c = char(wp);
                replace_selection(e, std::string_view(&c, 1));
            }
            return 0;
        }
        case WM_PASTE: {
            std::string text = clipboard_text().value_or("");
            if (!multi) text = text.substr(0, text.find_first_of("\r\n"));
            Lock lock(mutex);
            replace_selection(of(edits, w), text);
            return 0;
        }
        case WM_SETFONT: {
            Lock lock(mutex);
            if (wp) of(edits, w).font = *reinterpret_cast<const LogFont*>(wp);
            return 0;
        }
        case WM_DESTROY:
            forget(w);
            return 0;
        default:
            return default_window_proc(w, msg, wp, lp);
    }
}

// WM_SETFONT and WM_GETFONT of a control that keeps its font; false for other messages.
template <typename S>
bool font_message(std::map<Hwnd, S>& table, Hwnd w, uint32_t msg, WParam wp, LResult& answer) {
    if (msg != WM_SETFONT && msg != WM_GETFONT) return false;
    Lock lock(mutex);
    std::optional<LogFont>& font = of(table, w).font;
    if (msg == WM_SETFONT && wp) font = *reinterpret_cast<const LogFont*>(wp);
    // The address points into the map's node. Other windows coming and going do not move it; it
    // ends with this window's own entry.
    answer = msg == WM_GETFONT && font ? LResult(&*font) : 0;
    return true;
}

LResult combo_proc(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    LResult answer = 0;
    if (font_message(combos, w, msg, wp, answer)) return answer;
    if (msg == WM_DESTROY) forget(w);
    if (msg == WM_PAINT) {
        Combo c;
        {
            Lock lock(mutex);
            c = of(combos, w);
        }
        const bool chosen = c.selection >= 0 && size_t(c.selection) < c.items.size();
        paint_text_box(w, chosen ? c.items[size_t(c.selection)] : "", c.font, false);
        return 0;
    }
    return default_window_proc(w, msg, wp, lp);
}

// Call it without the mutex, since the parent may react by asking for widths or texts. The
// structure lives on the stack and is valid just while send_message runs, so a receiver must copy
// what it wants to keep.
void notify_header(Hwnd w, int code, int item, int width) {
    NMHEADER nm{{w, uintptr_t(control_id(w)), code}, item, 0, width};
    if (const Hwnd parent = parent_of(w)) send_message(parent, WM_NOTIFY, nm.hdr.id, LParam(&nm));
}

// The item whose right edge lies within the slop of x (the last one, so a column dragged
// to width 0 can be opened again), or -1.
int divider_at(const Header& h, int x) {
    int right = 0, found = -1;
    for (size_t i = 0; i < h.items.size(); ++i) {
        right += h.items[i].width;
        if (std::abs(x - right) <= kHeaderDividerSlop) found = int(i);
    }
    return found;
}

// An item owns its left edge but not its right: with widths 50 and 80, x = 50 belongs to item 1.
// An item of width 0 cannot be hit, and x beyond the last item gives -1.
int item_at(const Header& h, int x) {
    int left = 0;
    for (size_t i = 0; i < h.items.size(); ++i) {
        if (x >= left && x < left + h.items[i].width) return int(i);
        left += h.items[i].width;
    }
    return -1;
}

LResult header_proc(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    LResult answer = 0;
    if (font_message(headers, w, msg, wp, answer)) return answer;
    const Point p = param_point(lp);
    switch (msg) {
        case WM_LBUTTONDOWN: {
            {
                // The inner block frees the mutex before set_capture, which may cause messages to
                // be handled.
                Lock lock(mutex);
                Header& h = of(headers, w);
                h.dragged = divider_at(h, p.x);
                if (h.dragged < 0) return 0;
                h.drag_left = 0;
                // The dragged item's left edge is the sum of the widths before it: dragging the
                // second of 50 and 80 stores 50.
                for (int i = 0; i < h.dragged; ++i) h.drag_left += h.items[size_t(i)].width;
            }
            set_capture(w);
            return 0;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP: {
            int item, width;
            {
                Lock lock(mutex);
                Header& h = of(headers, w);
                // Moves without a drag end here. The upper bound matters because items can be
                // deleted between the press and this message.
                if (h.dragged < 0 || h.dragged >= int(h.items.size())) return 0;
                item = h.dragged;
                // With a left edge of 50, a pointer at 170 makes the item 120 wide; a pointer left
                // of 50 gives 0 rather than a negative width.
                width = std::max(0, p.x - h.drag_left);
                // Without full drag a move leaves the stored width alone, and the button's release
                // stores and reports the final one.
                if (msg == WM_MOUSEMOVE && !(window_style(w) & HDS_FULLDRAG)) return 0;
                h.items[size_t(item)].width = width;
                // The drag is ended before the capture is released, so a WM_CAPTURECHANGED that
                // follows finds nothing left to cancel.
                if (msg == WM_LBUTTONUP) h.dragged = -1;
            }
            if (msg == WM_LBUTTONUP) release_capture();
            notify_header(w, HDN_ITEMCHANGED, item, width);
            return 0;
        }
        case WM_CAPTURECHANGED: {
            // Losing the capture ends the drag; widths already stored by a full drag stay as they
            // are.
            Lock lock(mutex);
            of(headers, w).dragged = -1;
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            int item;
            {
                Lock lock(mutex);
                item = item_at(of(headers, w), p.x);
            }
            // header_width takes the mutex itself, so it is called after the block above has
            // released it.
            if (item >= 0) notify_header(w, HDN_ITEMDBLCLICK, item, header_width(w, item));
            return 0;
        }
        case WM_DESTROY:
            forget(w);
            return 0;
        default:
            return default_window_proc(w, msg, wp, lp);
    }
}

// The shown items of a tree in display order with their levels.
std::vector<std::pair<TreeItem, int>> shown_items(const Tree& t) {
    std::vector<std::pair<TreeItem, int>> out;
    // A depth-first walk that passes the lambda to itself, as a lambda cannot name itself. For
    // items 1 and 2 at the top and 3 below an expanded 1 it yields (1, 0), (3, 1), (2, 0). A
    // collapsed item hides its whole subtree, even parts marked expanded. Each visit scans all
    // nodes, so the cost is nodes times expanded items.
    auto walk = [&](auto& self, TreeItem parent, int level) -> void {
        for (const auto& [item, node] : t.nodes) {
            if (node.parent != parent) continue;
            out.push_back({item, level});
            if (node.expanded) self(self, item, level + 1);
        }
    };
    walk(walk, 0, 0);
    return out;
}

// The index counts from the top row on screen, not from the first shown item.
Rect row_rect(Hwnd w, size_t index) {
    const int top = int(index) * kTreeItemHeight;
    return {0, top, client_rect(w).right, top + kTreeItemHeight};
}

Rect label_rect(const std::string& text, int level, int top) {
    // Level 0 starts one indent in, at 19, and level 2 at 57. The width is an estimate from the
    // fixed advance of the default font plus 4 pixels, not from the font set on the tree.
    const int left = (level + 1) * kTreeIndent;
    const int width = int(text.size()) * font_advance(default_font()) + 4;
    return {left, top, left + width, top + kTreeItemHeight};
}

// Moves the top row by lines, pages or wheel notches, keeping a full page shown.
void scroll_tree(Hwnd w, uint32_t msg, WParam wp) {
    // At least 1, so a very low client area still scrolls by pages. A height of 80 holds 4 whole
    // rows of 18.
    const int page = std::max(1, client_rect(w).height() / kTreeItemHeight);
    int step = 0;
    if (msg == WM_MOUSEWHEEL) {
        // The high word is a signed distance, hence the int16_t cast. A positive turn scrolls up:
        // 120 with 3 lines a notch gives -3, and -240 gives 6.
        step = -int(int16_t(wp >> 16)) / kWheelDelta * wheel_scroll_lines().value_or(3);
    } else {
        switch (wp & 0xFFFF) {
            case SB_LINEUP:
                step = -1;
                break;
            case SB_LINEDOWN:
                step = 1;
                break;
            case SB_PAGEUP:
                step = -page;
                break;
            case SB_PAGEDOWN:
                step = page;
                break;
        }
    }
    {
        Lock lock(mutex);
        Tree& t = of(trees, w);
        // The last allowed top row still fills the page: 10 shown items and a page of 4 give 6.
        // When all items fit it is 0, and the tree cannot scroll.
        const int last = std::max(0, int(shown_items(t).size()) - page);
        const size_t top = size_t(std::clamp(int(t.top) + step, 0, last));
        // Nothing moved, for example at either end, so no repaint is asked for.
        if (top == t.top) return;
        t.top = top;
    }
    invalidate(w);
}

LResult tree_proc(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    LResult answer = 0;
    if (font_message(trees, w, msg, wp, answer)) return answer;
    if (msg == WM_DESTROY) forget(w);
    if (msg == WM_LBUTTONDOWN) {
        set_focus(w);
        if (const TreeItem item = tree_hit_test(w, param_point(lp))) tree_select(w, item);
        invalidate(w);
        return 0;
    }
    if (msg == WM_VSCROLL || msg == WM_MOUSEWHEEL) {
        scroll_tree(w, msg, wp);
        return 0;
    }
    if (msg != WM_PAINT) return default_window_proc(w, msg, wp, lp);
    // A context in wparam is painted into as it stands (a parent drawing the tree off
    // screen); otherwise the tree paints its invalid part.
    auto* given = reinterpret_cast<DeviceContext*>(wp);
    DcLease dc =
        given ? DcLease(given, given->clip_box(), given->viewport_origin()) : begin_paint(w);
    if (!dc) return 0;
    struct Row {
        TreeItem item;
        int level;
        std::string text;
        uintptr_t data;
        bool selected;
    };
    std::vector<Row> rows;
    {
        Lock lock(mutex);
        const Tree& t = of(trees, w);
        const auto shown = shown_items(t);
        for (size_t i = t.top; i < shown.size(); ++i) {
            const auto [item, level] = shown[i];
            const TreeNode& n = t.nodes.at(item);
            rows.push_back({item, level, n.text, n.data, item == t.selection});
        }
    }
    const Hwnd parent = parent_of(w);
    const bool has_focus = focus() == w;
    auto notify = [&](uint32_t stage, const Rect& r, const Row* row) {
        const bool selected = row && row->selected;
        NMCUSTOMDRAW cd{{w, uintptr_t(control_id(w)), NM_CUSTOMDRAW},
                        stage,
                        dc.get(),
                        r,
                        row ? row->item : 0,
                        selected,
                        row ? row->data : 0,
                        selected && has_focus,
                        system_colour(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT),
                        system_colour(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW)};
        return parent ? send_message(parent, WM_NOTIFY, cd.hdr.id, LParam(&cd)) : CDRF_DODEFAULT;
    };
    const LResult whole = notify(CDDS_PREPAINT, client_rect(w), nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Rect r = row_rect(w, i);
        const LResult item =
            whole & CDRF_NOTIFYITEMDRAW ? notify(CDDS_ITEMPREPAINT, r, &rows[i]) : CDRF_DODEFAULT;
        if (!(item & CDRF_SKIPDEFAULT)) {
            Rect label = label_rect(rows[i].text, rows[i].level, r.top);
            if (rows[i].selected) dc->fill_rect(label, system_colour(COLOR_HIGHLIGHT));
            dc->draw_text(rows[i].text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
        if (item & CDRF_NOTIFYPOSTPAINT) notify(CDDS_ITEMPOSTPAINT, r, &rows[i]);
    }
    if (whole & CDRF_NOTIFYPOSTPAINT) notify(CDDS_POSTPAINT, client_rect(w), nullptr);
    return 0;
}

}  // namespace

// Must run before windows of these classes are created, as it ties each class name to its
// procedure.
void register_controls() {
    register_class({kEditClass, 0, IDC_ARROW, COLOR_WINDOW + 1, edit_proc});
    register_class({kComboClass, 0, IDC_ARROW, COLOR_WINDOW + 1, combo_proc});
    register_class({kHeaderClass, 0, IDC_ARROW, COLOR_BTNFACE + 1, header_proc});
    register_class({kTreeClass, 0, IDC_ARROW, COLOR_WINDOW + 1, tree_proc});
}

void edit_set_text(Hwnd w, std::string_view text) {
    Lock lock(mutex);
    Edit& e = of(edits, w);
    e.text = text;
    // The old offsets could lie beyond the new text, so the caret goes back to the start.
    e.sel_start = e.sel_end = 0;
}

std::string edit_text(Hwnd w) {
    Lock lock(mutex);
    return of(edits, w).text;
}

void edit_set_selection(Hwnd w, int start, int end) {
    Lock lock(mutex);
    Edit& e = of(edits, w);
    const int n = int(e.text.size());
    // Clamping keeps the offsets inside the text; std::string::replace in replace_selection throws
    // for a start beyond the end.
    e.sel_start = std::clamp(start, 0, n);
    e.sel_end = end < 0 ? n : std::clamp(end, 0, n);
}

std::pair<int, int> edit_selection(Hwnd w) {
    Lock lock(mutex);
    const Edit& e = of(edits, w);
    return {e.sel_start, e.sel_end};
}

int edit_line_count(Hwnd w) {
    Lock lock(mutex);
    // Counts line feeds, so "a\r\nb" has 2 lines and an empty text has 1.
    return 1 + int(std::count(of(edits, w).text.begin(), of(edits, w).text.end(), '\n'));
}

std::optional<LogFont> edit_font(Hwnd w) {
    Lock lock(mutex);
    return of(edits, w).font;
}

int combo_add(Hwnd w, std::string_view text) {
    Lock lock(mutex);
    Combo& c = of(combos, w);
    c.items.emplace_back(text);
    return int(c.items.size()) - 1;
}

int combo_count(Hwnd w) {
    Lock lock(mutex);
    return int(of(combos, w).items.size());
}

bool combo_set_selection(Hwnd w, int index) {
    Lock lock(mutex);
    Combo& c = of(combos, w);
    if (index < -1 || index >= int(c.items.size())) return false;
    c.selection = index;
    return true;
}

int combo_selection(Hwnd w) {
    Lock lock(mutex);
    return of(combos, w).selection;
}

std::string combo_text(Hwnd w, int index) {
    Lock lock(mutex);
    const Combo& c = of(combos, w);
    // The range check also covers -1, so the text of an absent selection is simply empty.
    return index >= 0 && index < int(c.items.size()) ? c.items[size_t(index)] : "";
}

void combo_clear(Hwnd w) {
    Lock lock(mutex);
    of(combos, w) = Combo{};
}

void combo_show_dropdown(Hwnd w, bool show) {
    Lock lock(mutex);
    of(combos, w).dropped = show;
}

bool combo_dropped(Hwnd w) {
    Lock lock(mutex);
    return of(combos, w).dropped;
}

int combo_find_exact(Hwnd w, std::string_view text) {
    Lock lock(mutex);
    const auto& items = of(combos, w).items;
    const auto it = std::find(items.begin(), items.end(), text);
    return it == items.end() ? -1 : int(it - items.begin());
}

void combo_set_item_height(Hwnd w, int height) {
    Lock lock(mutex);
    of(combos, w).item_height = height;
}

int combo_item_height(Hwnd w) {
    Lock lock(mutex);
    return of(combos, w).item_height;
}

bool combo_pick(Hwnd w, int index) {
    {
        Lock lock(mutex);
        Combo& c = of(combos, w);
        // An entry can be picked just while the list is open. A refused pick changes nothing and
        // sends nothing.
        if (!c.dropped || index < 0 || index >= int(c.items.size())) return false;
        c.selection = index;
        c.dropped = false;
    }
    // The notification code goes in the high word and the id in the low one: id 5 gives 0x90005.
    // Cutting the id to 16 bits keeps it from spilling into the code. The state is already
    // updated, so the parent reads the new selection when it handles the message.
    const WParam command = (WParam(CBN_SELENDOK) << 16) | uint16_t(control_id(w));
    if (const Hwnd parent = parent_of(w)) send_message(parent, WM_COMMAND, command, LParam(w));
    return true;
}

int header_insert(Hwnd w, int index, std::string_view text, int width, uintptr_t data) {
    Lock lock(mutex);
    auto& items = of(headers, w).items;
    // An index past the end appends and a negative one inserts at the front. The index actually
    // used is returned, and later items move up by one.
    index = std::clamp(index, 0, int(items.size()));
    items.insert(items.begin() + index, {std::string(text), std::max(width, 0), data});
    return index;
}

uintptr_t header_data(Hwnd w, int index) {
    Lock lock(mutex);
    const auto& items = of(headers, w).items;
    return index >= 0 && index < int(items.size()) ? items[size_t(index)].data : 0;
}

int header_count(Hwnd w) {
    Lock lock(mutex);
    return int(of(headers, w).items.size());
}

bool header_delete(Hwnd w, int index) {
    Lock lock(mutex);
    auto& items = of(headers, w).items;
    if (index < 0 || index >= int(items.size())) return false;
    items.erase(items.begin() + index);
    return true;
}

bool header_set_width(Hwnd w, int index, int width) {
    {
        Lock lock(mutex);
        auto& items = of(headers, w).items;
        // A negative width is refused here, while header_insert turns it into 0.
        if (index < 0 || index >= int(items.size()) || width < 0) return false;
        items[size_t(index)].width = width;
    }
    // Sent after the lock is released and also when the width is unchanged, so a parent that sets
    // the width in its handler must guard against endless repetition.
    notify_header(w, HDN_ITEMCHANGED, index, width);
    return true;
}

int header_width(Hwnd w, int index) {
    Lock lock(mutex);
    const auto& items = of(headers, w).items;
    // -1 marks a missing item, because 0 is a valid width.
    return index >= 0 && index < int(items.size()) ? items[size_t(index)].width : -1;
}

std::string header_text(Hwnd w, int index) {
    Lock lock(mutex);
    const auto& items = of(headers, w).items;
    return index >= 0 && index < int(items.size()) ? items[size_t(index)].text : "";
}

std::optional<Rect> header_item_rect(Hwnd w, int index) {
    const int height = client_rect(w).height();
    Lock lock(mutex);
    const auto& items = of(headers, w).items;
    if (index < 0 || index >= int(items.size())) return std::nullopt;
    int left = 0;
    // With widths 50, 80 and 30, item 2 spans 130 to 160.
    for (int i = 0; i < index; ++i) left += items[size_t(i)].width;
    return Rect{left, 0, left + items[size_t(index)].width, height};
}

TreeItem tree_insert(Hwnd w, TreeItem parent, std::string_view text, uintptr_t data) {
    Lock lock(mutex);
    Tree& t = of(trees, w);
    // An unknown parent is refused with 0, which is no item's number. Parent 0 puts the item at
    // the top level, behind its existing siblings.
    if (parent && !t.nodes.count(parent)) return 0;
    const TreeItem item = t.next++;
    t.nodes[item] = {parent, std::string(text), data, false};
    return item;
}

bool tree_delete(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    Tree& t = of(trees, w);
    if (!t.nodes.count(item)) return false;
    // The list grows while it is walked: for a chain 1, 2, 3 it goes from {1} to {1, 2} to {1, 2,
    // 3}. It is indexed because push_back may move its storage. Erasing waits until the list is
    // complete, as it would break the iteration over the nodes.
    std::vector<TreeItem> doomed{item};
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const auto& [k, n] : t.nodes)
            if (n.parent == doomed[i]) doomed.push_back(k);
    for (TreeItem k : doomed) {
        t.nodes.erase(k);
        if (t.selection == k) t.selection = 0;
    }
    return true;
}

TreeItem tree_child(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    // Top-level items have parent 0, so item 0 finds the first of them. The lowest number comes
    // first, which is the oldest child.
    for (const auto& [k, n] : of(trees, w).nodes)
        if (n.parent == item) return k;
    return 0;
}

TreeItem tree_next(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    if (it == t.nodes.end()) return 0;
    const TreeItem parent = it->second.parent;
    // Later siblings have higher numbers, so the search starts right behind the item and passes
    // over nodes with other parents.
    for (++it; it != t.nodes.end(); ++it)
        if (it->second.parent == parent) return it->first;
    return 0;
}

TreeItem tree_parent(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    return it == t.nodes.end() ? 0 : it->second.parent;
}

std::string tree_text(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    return it == t.nodes.end() ? "" : it->second.text;
}

uintptr_t tree_data(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    return it == t.nodes.end() ? 0 : it->second.data;
}

bool tree_set_text(Hwnd w, TreeItem item, std::string_view text) {
    return change_node(w, item, [&](TreeNode& n) { n.text = text; });
}

bool tree_set_data(Hwnd w, TreeItem item, uintptr_t data) {
    return change_node(w, item, [&](TreeNode& n) { n.data = data; });
}

void tree_expand(Hwnd w, TreeItem item, bool expand) {
    Lock lock(mutex);
    Tree& t = of(trees, w);
    auto it = t.nodes.find(item);
    // An unknown item is ignored. The flag can be set before the item has children and takes
    // effect once they are inserted.
    if (it != t.nodes.end()) it->second.expanded = expand;
}

bool tree_select(Hwnd w, TreeItem item) {
    Lock lock(mutex);
    Tree& t = of(trees, w);
    // Item 0 is accepted and clears the selection. This changes the state without a repaint; the
    // click handler invalidates the window itself.
    if (item && !t.nodes.count(item)) return false;
    t.selection = item;
    return true;
}

TreeItem tree_selection(Hwnd w) {
    Lock lock(mutex);
    return of(trees, w).selection;
}

TreeItem tree_hit_test(Hwnd w, Point p) {
    const Rect client = client_rect(w);
    // Must come before the division: y = -5 divided by 18 gives 0 and would hit the top row.
    if (!client.contains(p)) return 0;
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    const auto shown = shown_items(t);
    // With the top row at 5, y = 40 falls in row 2 and means shown item 7. The whole row counts,
    // not just its label.
    const size_t index = t.top + size_t(p.y / kTreeItemHeight);
    return index < shown.size() ? shown[index].first : 0;
}

std::optional<Rect> tree_item_rect(Hwnd w, TreeItem item, bool label) {
    const Rect client = client_rect(w);
    Lock lock(mutex);
    const Tree& t = of(trees, w);
    const auto shown = shown_items(t);
    // Items above the top row, below a collapsed parent or unknown are not met, and the result is
    // empty. Items below the client area do get a rectangle.
    for (size_t i = t.top; i < shown.size(); ++i) {
        if (shown[i].first != item) continue;
        const int top = int(i - t.top) * kTreeItemHeight;
        if (!label) return Rect{0, top, client.right, top + kTreeItemHeight};
        return label_rect(t.nodes.at(item).text, shown[i].second, top);
    }
    return std::nullopt;
}

}  // namespace ferrant::platform::gui
