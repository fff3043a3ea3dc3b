// libTalvorProbe.so and the suite that loads it share one window system: the classes the
// driver registers at load are the host's to create, and the driver's reply wait
// dispatches the messages the host posted to its thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/system.h"
#include "platform/gui/window.h"
#include "platform/os/clock.h"
#include "platform/win/string_table.h"
#include "tests/support/scripted_peer.h"
#include "tests/talvordrv/driver_host.h"

namespace ferrant::talvor {
namespace {

namespace gui = platform::gui;

class SharedWindowSystem : public testing::Test {
  protected:
    void SetUp() override { gui::reset_window_system(); }
    void TearDown() override {
        host_.reset();
        platform::win::unload_string_table();
        gui::reset_window_system();
    }

    // Loads the driver from the suite's library folder; with `language`, its English
    // language library is put there first.
    void load(bool language) {
        if (language) libraries_.write("Lexmora.dll", "283\tNo reply from %s\n");
        host_ = std::make_unique<DriverHost>("", "[software\\Talvor\\Directories]\nLibraries=sz:" +
                                                     libraries_.path().string() + "\n");
        ASSERT_TRUE(host_->load());
    }

    test::TempDir libraries_;
    std::unique_ptr<DriverHost> host_;
};

TEST_F(SharedWindowSystem, HostCreatesAGridInTheClassTheDriverRegistered) {
    load(false);
    EXPECT_FALSE(gui::find_class("MFCGridCtrl"));  // no language library, no classes
    host_.reset();

    load(true);
    for (const char* name : {"MFCGridCtrl", "CColumnTreeView"}) {
        std::optional<gui::WindowClass> cls = gui::find_class(name);
        ASSERT_TRUE(cls) << name;
        EXPECT_EQ(cls->style, 11u) << name;
        EXPECT_EQ(cls->cursor, gui::IDC_ARROW) << name;
        EXPECT_EQ(cls->background, 16) << name;
        EXPECT_FALSE(cls->proc) << name;
    }
    controls::CGridCtrl grid(3, 2, 1, 1);
    ASSERT_TRUE(grid.Create({0, 0, 200, 100}, 0, 7, gui::WS_VISIBLE));
    EXPECT_EQ(gui::window_class_name(grid.hwnd()), "MFCGridCtrl");
    EXPECT_EQ(gui::send_message(grid.hwnd(), gui::WM_GETDLGCODE),
              gui::DLGC_WANTARROWS | gui::DLGC_WANTCHARS | gui::DLGC_WANTTAB);
    EXPECT_TRUE(grid.PutCellText(1, 1, "12.5"));
    EXPECT_EQ(grid.ReadCellText(1, 1), "12.5");
}

TEST_F(SharedWindowSystem, ReplyWaitDispatchesWhatTheHostPosted) {
    load(true);
    constexpr uint32_t kHostMessage = 0x0400 + 7;  // of the application's own range
    gui::WindowClass cls;
    cls.name = "TalvorSuiteFrame";
    ASSERT_TRUE(gui::register_class(cls));
    gui::CreateParams params;
    params.class_name = cls.name;
    const gui::Hwnd frame = gui::create_window(params);
    ASSERT_NE(frame, 0u);
    const int64_t start = platform::os::now_ms();
    int64_t handled_after_ms = -1;
    gui::set_window_proc(frame, [&](gui::Hwnd w, uint32_t m, gui::WParam wp, gui::LParam lp) {
        if (m != kHostMessage) return gui::default_window_proc(w, m, wp, lp);
        handled_after_ms = platform::os::now_ms() - start;
        return gui::LResult(0);
    });
    ASSERT_TRUE(gui::post_message(frame, kHostMessage));

    // The first axis is answered only after a second.
    test::ScriptedPeer peer({test::receive_line(), test::pause(1000), test::send("3\r\n"),
                             test::receive_line(), test::send("4\r\n"), test::receive_line(),
                             test::send("12\r\n")});
    const DriverEntries& d = host_->entries;
    FakeLink link("127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(d.read(&link, ""), 1);
    EXPECT_GE(platform::os::now_ms() - start, 1000);
    EXPECT_GE(handled_after_ms, 0) << "the posted message waits in the host's queue";
    EXPECT_LT(handled_after_ms, 1000);
    EXPECT_EQ(d.value(0), 13.0);
    EXPECT_EQ(link.calls, 0);
    d.terminate(0, 0);
    peer.received();
}

}  // namespace
}  // namespace ferrant::talvor
