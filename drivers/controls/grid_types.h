// The records the grid exchanges: cell addresses and blocks, the item record of one cell,
// the notification records sent to the owner window, and the state and mask bits.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/gui/types.h"
#include "platform/gui/window.h"

namespace ferrant::controls {

namespace gui = platform::gui;
using gui::Colour;

// Cell state bits.
constexpr uint32_t GRIDSTATE_FOCUSED = 0x01;
constexpr uint32_t GRIDSTATE_SELECTED = 0x02;
constexpr uint32_t GRIDSTATE_HIGHLIGHTED = 0x04;
constexpr uint32_t GRIDSTATE_READONLY = 0x08;
constexpr uint32_t GRIDSTATE_FIXED = 0x10;
constexpr uint32_t GRIDSTATE_FIXEDROW = 0x20;
constexpr uint32_t GRIDSTATE_FIXEDCOL = 0x40;
constexpr uint32_t GRIDSTATE_MODIFIED = 0x80;

// Markers in the data of a row's first cell.
constexpr uintptr_t GRID_ROWDATA_EDITNEXT = 0x2;
constexpr uintptr_t GRID_ROWDATA_LINK = 0x4;

// "Take the default cell's colour."
constexpr Colour CLR_DEFAULT = 0xFF000000;

struct CCellID {
    int32_t row = -1;
    int32_t col = -1;
    auto operator<=>(const CCellID&) const = default;
};

struct CCellBlock {
    int32_t min_row = -1;
    int32_t min_col = -1;
    int32_t max_row = -1;
    int32_t max_col = -1;
    bool operator==(const CCellBlock&) const = default;

    bool IsValid() const {
        return min_row >= 0 && min_col >= 0 && max_row >= 0 && max_col >= 0 && max_row >= min_row &&
               max_col >= min_col;
    }
    int64_t Count() const {
        return IsValid() ? int64_t(max_row - min_row + 1) * (max_col - min_col + 1) : 0;
    }
};

// Mask bits of GRIDITEM.
constexpr uint32_t GRIDIF_TEXT = 0x001;
constexpr uint32_t GRIDIF_IMAGE = 0x002;
constexpr uint32_t GRIDIF_PARAM = 0x004;
constexpr uint32_t GRIDIF_STATE = 0x008;
constexpr uint32_t GRIDIF_BKCLR = 0x010;
constexpr uint32_t GRIDIF_FGCLR = 0x020;
constexpr uint32_t GRIDIF_FORMAT = 0x040;
constexpr uint32_t GRIDIF_FONT = 0x080;
constexpr uint32_t GRIDIF_MARGIN = 0x100;

struct GRIDITEM {
    int32_t row = 0;
    int32_t col = 0;
    uint32_t mask = 0;
    uint32_t state = 0;
    uint32_t format = 0;
    int32_t image = -1;
    Colour back_colour = CLR_DEFAULT;
    Colour text_colour = CLR_DEFAULT;
    uintptr_t data = 0;  // pointer-width, so an application can keep a pointer here
    gui::LogFont font;
    int32_t margin = 0;
    std::string text;
};

// Notification codes.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int GRIDN_SELCHANGING = -100;
constexpr int GRIDN_SELCHANGED = -101;
constexpr int GRIDN_BEGINLABELEDIT = -105;
constexpr int GRIDN_ENDLABELEDIT = -106;
constexpr int GRIDN_ODCACHEHINT = -113;
constexpr int GRIDN_GETDISPINFO = -150;
constexpr int GRIDN_MODIFIED = 1025;

using gui::NMHDR;

struct NMGRIDVIEW {
    NMHDR hdr;
    int32_t row = -1;
    int32_t col = -1;
};

struct GRIDDISPINFO {
    NMHDR hdr;
    GRIDITEM item;
};

struct GRIDCACHEHINT {
    NMHDR hdr;
    CCellBlock range;
};

}  // namespace ferrant::controls
