// The start of every controls test: a fresh window system that draws into a recording
// context, and a visible top-level owner window of 800 x 600 for the control under test.
#pragma once

#include "platform/gui/recording_dc.h"
#include "platform/gui/system.h"
#include "platform/gui/window.h"

namespace ferrant::test {

inline platform::gui::Hwnd fresh_owner_window(platform::gui::RecordingDc& dc) {
    namespace gui = platform::gui;
    gui::reset_window_system();
    gui::set_screen_context(&dc);
    gui::register_class({"Owner", 0, 0, 0});
    return gui::create_window({"Owner", "", gui::WS_VISIBLE, 0, {0, 0, 800, 600}, 0, 0, 0});
}

}  // namespace ferrant::test
