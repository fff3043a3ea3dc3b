// Entry point of ferrant_server: launcher test, start-up in its fixed order, the
// one-second supervision loop and the orderly shutdown with the console hand-shake.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/console_events.h"
#include "platform/os/program.h"
#include "server/build_info.h"
#include "server/calibration/amplitude_table.h"
#include "server/calibration/cal_store.h"
#include "server/link/debug_flags.h"
#include "server/link/discovery.h"
#include "server/link/firmware_load.h"
#include "server/link/ini_file.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/list_access.h"
#include "server/scpi/tcp_com.h"

namespace os = ferrant::platform::os;

namespace {

vexa_list_t vexaList;

// Console hand-shake: 0 at start; the handler sets kHandlerWaiting before it asks for
// the exit, main sets 1 when all units are closed, the handler answers 2.
constexpr int kHandlerWaiting = 3;
std::atomic<int> cleanupOK{0};

bool exitHandler(os::ConsoleEvent event) {
    if (event == os::ConsoleEvent::CtrlBreak) return true;
    if (event == os::ConsoleEvent::CtrlC) {
        fprintf(stderr, "\nInterrupted via Ctrl-C, exiting.\n");
    } else {
        printf("\nCtrl-Close event\n\n");
        fflush(stdout);
        fprintf(stderr, "\nInterrupted via closing console window or END TASK, exiting.\n");
    }
    int expected = 0;
    if (!cleanupOK.compare_exchange_strong(expected, kHandlerWaiting)) return true;
    vexaList.exitRequest = 1;
    while (cleanupOK.load() != 1) os::sleep_ms(1000);
    cleanupOK = 2;
    return true;
}

// A copy of the program named after one of the GUI programs only starts that program.
bool run_as_launcher(const std::string& exe) {
    const char* gui = nullptr;
    if (exe.find("Orbelin.exe") != std::string::npos) {
        gui = "orbelin_gui";
    } else if (exe.find("Vespran.exe") != std::string::npos) {
        gui = "vespran_gui";
    } else {
        return false;
    }
    printf("Starting \\lib\\%s\\%s.exe.\n", gui, gui);
    fflush(stdout);
    const std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
    const std::string program = folder + "../lib/" + gui + "/" + gui + ".exe";
    if (os::start_program(program, {program}) < 0) {
        fprintf(stderr, "ERROR: could not start '%s'.\n", program.c_str());
    }
    return true;
}

void supervise(const std::string& exe, const char* argv0) {
    while (vexaList.exitRequest.load() != 1) {
        fflush(stderr);
        std::vector<std::unique_ptr<vexa_t>> stopped;
        {
            std::lock_guard lock(vexaList.listLock);
            if (vexaList.resetRequest.load() == 1) {
                while (!vexaList.dev.empty())
                    VexaCloseSingle(vexaList, vexaList.dev.front()->ciSerial);
                get_and_print_config_data(vexaList, exe, argv0);
                loadCompleteCalibrationData(vexaList.corrList);
                vexaList.resetRequest = 0;
            }
            stopped = VexaTakeExited(vexaList);
        }
        // Joined outside the lock, so that commands go on while a failed link times out.
        VexaCloseTaken(stopped);
        // Discovery takes the list lock itself, only for its short steps.
        if (vexaList.autoConnect.load() == 1) VexaFindNew(vexaList);
        os::sleep_ms(1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string exe = os::program_path();
    if (run_as_launcher(exe)) return 0;

    init_tcp_com_VexaList_structure(&vexaList);
    std::signal(SIGPIPE, SIG_IGN);
    vexaList.autoConnect = 1;
    vexaList.corrList.debugFlags = &vexaList.debugFlags;
    initLutE2(vexaList);
    // A failed unpack has told why and leaves no image: start-up goes on without it.
    fw_load(vexaList.fwImage, vexaList.fwSize, vexaList.fwRevision);
    vexaList.debugFlags = debug_word_from_args(argc, argv);

    if (!os::install_console_handler(exitHandler)) {
        fprintf(stderr, "\nERROR: Could not set control handler");
        return 1;
    }
    const char* installPath = std::getenv("FERRANT_1.2_PATH");
    fprintf(stderr, "Ferrant 1.2 TCP Server, %d bit, built %s %s.\n",
            static_cast<int>(sizeof(void*) * 8), build_date(), build_time());
    fprintf(stderr, "\nFerrant 1.2 Install Path: '%s'\n", installPath ? installPath : "unknown");

    get_and_print_config_data(vexaList, exe, argc > 0 ? argv[0] : "");
    vexaList.corrList.calPath = &vexaList.calPath;
    loadCompleteCalibrationData(vexaList.corrList);
    std::thread tcp = start_tcp_thread(vexaList);

    supervise(exe, argc > 0 ? argv[0] : "");

    tcp.join();
    VexaCloseAll(vexaList);
    if (cleanupOK.load() == kHandlerWaiting) {
        cleanupOK = 1;
        while (cleanupOK.load() != 2) os::sleep_ms(1000);
    }
    return 0;
}
