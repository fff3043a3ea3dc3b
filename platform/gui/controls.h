// The standard controls the grid and the column tree use, as window classes of the
// headless window system with typed access to their state: a text edit, a drop-down
// list, a header and a tree with custom-draw notifications. register_controls adds the
// four classes; a control's state lives until its window is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gui/window.h"

namespace ferrant::platform::gui {

constexpr char kEditClass[] = "Edit";
constexpr char kComboClass[] = "ComboBox";
constexpr char kHeaderClass[] = "Header";
constexpr char kTreeClass[] = "Tree";

constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t ES_LEFT = 0x0000;
constexpr uint32_t ES_CENTER = 0x0001;
constexpr uint32_t ES_RIGHT = 0x0002;
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t TVS_NOTOOLTIPS = 0x0080;
constexpr uint32_t TVS_NOHSCROLL = 0x8000;
constexpr uint32_t HDS_FULLDRAG = 0x0080;
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;

// The header, tree and drop-down list keep the font of WM_SETFONT; WM_GETFONT answers
// the address of their copy, or 0 before one is set.

// Registers the four classes (again: nothing).
void register_controls();

// Edit. Typed characters (WM_CHAR) replace the selection; Backspace (8) deletes it or the
// character before the caret; Return (13) starts a new line in a multi-line edit and is
// ignored in a single-line one. WM_PASTE inserts the clipboard text (its first line in a
// single-line edit).
void edit_set_text(Hwnd w, std::string_view text);
std::string edit_text(Hwnd w);
// Selects [start, end); end -1 selects to the end. The caret stands at the end.
void edit_set_selection(Hwnd w, int start, int end);
std::pair<int, int> edit_selection(Hwnd w);
int edit_line_count(Hwnd w);
std::optional<LogFont> edit_font(Hwnd w);

// Drop-down list.
int combo_add(Hwnd w, std::string_view text);
int combo_count(Hwnd w);
// -1 clears the selection; an index out of range is refused.
bool combo_set_selection(Hwnd w, int index);
int combo_selection(Hwnd w);
std::string combo_text(Hwnd w, int index);
void combo_clear(Hwnd w);
void combo_show_dropdown(Hwnd w, bool show);
bool combo_dropped(Hwnd w);
// The index of the entry equal to `text`, or -1.
int combo_find_exact(Hwnd w, std::string_view text);
// The height of the entries of the dropped list.
void combo_set_item_height(Hwnd w, int height);
int combo_item_height(Hwnd w);
// The user picks entry `index` in the dropped list: it becomes the selection, the list
// closes and the parent gets WM_COMMAND with CBN_SELENDOK (high word) and the id.
constexpr uint32_t CBN_SELENDOK = 9;
bool combo_pick(Hwnd w, int index);

// Header: items side by side from x = 0, as tall as the client area.
int header_insert(Hwnd w, int index, std::string_view text, int width, uintptr_t data = 0);
uintptr_t header_data(Hwnd w, int index);
int header_count(Hwnd w);
bool header_delete(Hwnd w, int index);
bool header_set_width(Hwnd w, int index, int width);
int header_width(Hwnd w, int index);
std::string header_text(Hwnd w, int index);
std::optional<Rect> header_item_rect(Hwnd w, int index);
// A width set through header_set_width or by dragging a divider is reported to the
// parent as HDN_ITEMCHANGED; a drag reports every move with HDS_FULLDRAG, else only its
// end. A button pressed within kHeaderDividerSlop of an item's right edge starts a drag
// and takes the capture; a double click on an item sends HDN_ITEMDBLCLICK.
constexpr int HDN_ITEMCHANGED = -301;
constexpr int HDN_ITEMDBLCLICK = -303;
constexpr int kHeaderDividerSlop = 3;
struct NMHEADER {
    NMHDR hdr;
    int item = -1;
    int button = 0;
    int width = 0;
};

// Tree. Items are numbered from 1 (0 = none, and the root as a parent); each item is
// kTreeItemHeight tall and its level indented by kTreeIndent. WM_VSCROLL (lines and
// pages) and WM_MOUSEWHEEL (the wheel's scroll lines a notch of kWheelDelta) move the
// top row; items above it have no rectangle.
using TreeItem = uintptr_t;
constexpr int kTreeItemHeight = 18;
constexpr int kTreeIndent = 19;
constexpr int kWheelDelta = 120;

TreeItem tree_insert(Hwnd w, TreeItem parent, std::string_view text, uintptr_t data = 0);
// Removes the item and everything below it.
bool tree_delete(Hwnd w, TreeItem item);
TreeItem tree_child(Hwnd w, TreeItem item);  // 0: the first top-level item
TreeItem tree_next(Hwnd w, TreeItem item);
TreeItem tree_parent(Hwnd w, TreeItem item);
std::string tree_text(Hwnd w, TreeItem item);
uintptr_t tree_data(Hwnd w, TreeItem item);
// False when there is no such item.
bool tree_set_text(Hwnd w, TreeItem item, std::string_view text);
bool tree_set_data(Hwnd w, TreeItem item, uintptr_t data);
void tree_expand(Hwnd w, TreeItem item, bool expand);
bool tree_select(Hwnd w, TreeItem item);
TreeItem tree_selection(Hwnd w);
// A button pressed on a tree gives it the focus and selects the item under the pointer.
TreeItem tree_hit_test(Hwnd w, Point p);
// The whole row of a shown item, or with `label` only its text part.
std::optional<Rect> tree_item_rect(Hwnd w, TreeItem item, bool label);

// Custom draw: a painting tree sends NM_CUSTOMDRAW to its parent for the whole paint and,
// when asked, for each shown item before and after the item is drawn. WM_PAINT with a
// device context in wparam paints the tree into that context.
constexpr int NM_CUSTOMDRAW = -12;
constexpr uint32_t CDDS_PREPAINT = 0x00001;
constexpr uint32_t CDDS_POSTPAINT = 0x00002;
constexpr uint32_t CDDS_ITEMPREPAINT = 0x10001;
constexpr uint32_t CDDS_ITEMPOSTPAINT = 0x10002;
constexpr LResult CDRF_DODEFAULT = 0x00;
constexpr LResult CDRF_SKIPDEFAULT = 0x04;
constexpr LResult CDRF_NOTIFYPOSTPAINT = 0x10;
constexpr LResult CDRF_NOTIFYITEMDRAW = 0x20;

struct NMCUSTOMDRAW {
    NMHDR hdr;
    uint32_t stage = 0;
    DeviceContext* dc = nullptr;
    Rect rect;
    TreeItem item = 0;
    bool selected = false;
    uintptr_t data = 0;
    bool focused = false;  // the selected item of a tree that has the focus
    Colour text_colour = 0;
    Colour back_colour = 0;  // of the item's text
};

}  // namespace ferrant::platform::gui
