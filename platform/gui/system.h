// System settings of the headless window system: the colour and metric tables, wheel
// scroll lines, the message font, a text clipboard, the shell-open sink and the
// control-library version. Tests change the tables; reset_system_settings restores them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/types.h"

namespace ferrant::platform::gui {

// System colour indexes.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;

// System metric indexes.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;

// Cursor ids.
constexpr int IDC_ARROW = 32512;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_SIZEWE = 32644;
constexpr int IDC_SIZENS = 32645;
constexpr int IDC_HAND = 32649;

Colour system_colour(int index);
void set_system_colour(int index, Colour c);
int system_metric(int index);
void set_system_metric(int index, int value);
// Lines per wheel notch; empty when the setting cannot be read.
std::optional<int> wheel_scroll_lines();
void set_wheel_scroll_lines(std::optional<int> lines);
// The font of message boxes, the one default grid cells start with.
LogFont message_font();

void set_clipboard_text(std::string_view text);
std::optional<std::string> clipboard_text();

// Opens a document or address with the desktop's handler: xdg-open started with an
// argument vector (never through a shell). While recording, the target is only noted.
bool shell_open(std::string_view target);
void record_shell_open(bool on);
std::vector<std::string> recorded_shell_opens();

// The major version of the common-control library: 6, the style with themes.
int control_library_version();

void reset_system_settings();

}  // namespace ferrant::platform::gui
