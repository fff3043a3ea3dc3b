// Both classes use the default window procedure: behaviour comes from the control object
// attached to each window.
#include "drivers/controls/window_classes.h"

#include "platform/gui/system.h"
#include "platform/gui/window.h"

namespace ferrant::controls {

namespace gui = platform::gui;

namespace {

bool register_once(const char* name) {
    if (gui::find_class(name)) return true;
    const gui::WindowClass cls{name, gui::CS_VREDRAW | gui::CS_HREDRAW | gui::CS_DBLCLKS,
                               gui::IDC_ARROW, gui::COLOR_BTNFACE + 1};
    if (gui::register_class(cls) || gui::find_class(name)) return true;
    throw ResourceException(std::string("cannot register window class ") + name);
}

}  // namespace

bool RegisterGridClass() {
    return register_once("MFCGridCtrl");
}

bool RegisterColumnTreeClass() {
    return register_once("CColumnTreeView");
}

}  // namespace ferrant::controls
