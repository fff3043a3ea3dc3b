// Register history, laser time-out report (log line, client event, CSV file, dialog
// program) and the sensor conversions shared by the measurement queries and logs.
#include "server/link/CI_Polling.h"

#include <strings.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "server/link/debug_flags.h"
#include "server/link/ini_file.h"
#include "server/link/regdefs.h"
#include "server/link/save_file_name.h"
#include "server/link/vexa.h"
#include "server/scpi/error_push.h"
#include "server/scpi/pprintf.h"

namespace os = ferrant::platform::os;

namespace {

// Register fields of history columns 0 to 8; columns 9 to 11 come from the unit record.
constexpr int kRegisterColumns[] = {regdef::MAGA,    regdef::MAGB,  regdef::VLAS,
                                    regdef::ILAS,    regdef::VPELT, regdef::IPELT,
                                    regdef::VLASSWP, regdef::T_HOT, regdef::T_COLD};
constexpr int kProbeTempColumn = 9;
constexpr int kUptimeColumn = 10;
constexpr int kFifoWposColumn = 11;
// Columns 0 to 8 index kRegisterColumns directly, so the first column taken from the unit record
// has to equal that array's size. Adding a register means moving the three column constants along,
// and the next check then ties the last one to kRegFifoCount.
static_assert(std::size(kRegisterColumns) == kProbeTempColumn);
static_assert(kFifoWposColumn + 1 == kRegFifoCount);

constexpr const char* kDialogProgram = "../lib/vespran_gui/vespran_gui.exe";

// The dialog is one program for the whole process, like its window: every unit's
// time-out looks at the same child.
struct DialogChild {
    std::mutex lock;
    // Stays -1 until a dialog has been started from here.
    pid_t pid = -1;
};

// The static local is built once, on the first call, even when several unit threads arrive
// together.
DialogChild& dialog_child() {
    static DialogChild child;
    return child;
}

// A column without an array reads as code 0, so each CSV row keeps its twelve fields. The
// conversions still apply: a missing T_HOT column prints as 83.6, not as 0.
int history(const vexa_t& v, int column, int row) {
    return v.regFifo[column] ? v.regFifo[column][row] : 0;
}

// timeout_dialog of the ini file as it is now; 1 when the file or the key is missing.
int dialog_setting(const vexa_t& v) {
    // Only a successful number conversion replaces this 1, so a null path, a file that does not
    // open, an absent key or a text that is no number all leave the dialog switched on.
    int value = 1;
    if (v.iniPath == nullptr) return value;
    if (debug_on(v.debugFlags, DBG_TIMEOUT)) {
        pprintf(
            "DEBUG:%d|%d:open_timeout_dialog(), opening '%s' to read TIMEOUT_DIALOG "
            "configuration.\n",
            v.ciSerial, probeSerial(v), v.iniPath->c_str());
    }
    std::ifstream in(*v.iniPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The key has to start at the first character of the line, in upper or lower case.
        if (strncasecmp(line.c_str(), "timeout_dialog", 14) != 0) continue;
        std::string text;
        if (extract_var_string(std::string_view(line).substr(equals), text, 7)) {
            sscanf(text.c_str(), "%d", &value);
        }
        // The first line with the key decides, even when no value could be read from it.
        break;
    }
    return value;
}

}  // namespace

// The temperature falls as the code rises: code 0 gives 83.6 and code 10000 gives about 50.0.
double adcReg2temp(int code) {
    return code * (-0.0033596) + 83.6;
}

// The cast makes codes from 0x8000 up negative. 14815 gives 2.0 V and 0xFFFF, read as -1, gives
// about -0.000135 V.
double adcReg2Voltage(int code) {
    return static_cast<int16_t>(code) / 7407.5;
}

// The factor is 1/8192, so code 8192 is 1 A and 0xE000, read as -8192, is -1 A.
double adcReg2Current(int code) {
    return static_cast<int16_t>(code) * 0.0001220703125;
}

// Code 2040 stands for 21 degrees and 16 codes make one degree, so 2056 gives 22.
double lis3dhReg2Temp(double code) {
    return (code - 2040) * 0.0625 + 21;
}

// Codes above 2048 are lowered by 4096 to become negative: 84 gives 1 g, and 4012 becomes -84 and
// gives -1 g.
double lis3dhReg2gee(int code) {
    return (code <= 2048 ? code : code - 4096) / 84.0;
}

void Vexa_ProcessRegisters(vexa_t& v) {
    const int timeout = Vexa_getRegisterValue(v, regdef::TIMEOUT);
    const int errovr = Vexa_getRegisterValue(v, regdef::ERROVR);
    const int toen = Vexa_getRegisterValue(v, regdef::TOEN);
    // The two error bits count only while TOEN is 1, so a TOEN that drops to 0 also ends the
    // condition and arms the next report.
    const int condition = toen == 1 && (timeout == 1 || errovr == 1) ? 1 : 0;

    if (toen == 1) {
        // The laser enable command clears it; only the first TOEN after that counts.
        uint64_t unset = 0;
        // The time is stored only while the field is still 0, with test and store in one atomic
        // step. When a time is already there, the call merely copies it into `unset`, which is not
        // used again.
        v.laserReadyTime.compare_exchange_strong(unset, os::seconds_since_1904());
    }

    const int row = v.regFifoWpos;
    for (int c = 0; c < kProbeTempColumn; ++c) {
        const int value = Vexa_getRegisterValue(v, kRegisterColumns[c]);
        if (v.regFifo[c]) v.regFifo[c][row] = value;
    }
    if (v.regFifo[kProbeTempColumn]) v.regFifo[kProbeTempColumn][row] = v.probeTemp;
    if (v.regFifo[kUptimeColumn]) v.regFifo[kUptimeColumn][row] = v.probeTimer;
    if (v.regFifo[kFifoWposColumn]) v.regFifo[kFifoWposColumn][row] = v.usbFifoWpos;
    // The mask wraps the position, 511 going back to 0, and works only for a power-of-two size.
    // Afterwards regFifoWpos names the oldest row, which the CSV export relies on.
    v.regFifoWpos = (row + 1) & (kRegFifoSize - 1);

    // timeoutActive still holds the condition of the previous pass, so this is true only on a
    // rising edge. The current row is already stored by now, so the CSV file ends with the sample
    // that raised the time-out.
    if (condition == 1 && v.timeoutActive == 0) {
        pprintf("CI #%d\t FP Time-out error\n", v.ciSerial);
        char text[64];
        snprintf(text, sizeof text, "CI #%d\t FP Time-out error.", v.ciSerial);
        add_error_to_error_queue(text);
        create_timeout_log_file_(v);
        open_timeout_dialog(v);
    }
    v.timeoutActive = condition;
}

void create_timeout_log_file_(vexa_t& v) {
    // A null save path becomes an empty folder name, which fails the directory test below and ends
    // in the logged error. The error_code overload keeps that test from throwing.
    const std::string folder = v.savePath != nullptr ? *v.savePath : std::string();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        pprintf("ERROR:Cannot open save_path directory '%s'\n", folder.c_str());
        return;
    }
    const std::string path = save_file_name(folder, "timeout", v.ciSerial, time(nullptr), ".csv");
    const char* name = path.c_str();

    const bool debug = debug_on(v.debugFlags, DBG_TIMEOUT);
    if (debug) {
        pprintf("DEBUG:%d|%d: create_timeout_log_file_: opening timeout log file '%s'.\n",
                v.ciSerial, probeSerial(v), name);
    }
    // Append mode keeps the contents of a file that already has this name. The owner closes the
    // file on every way out.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(name, "a+"), fclose);
    if (!file) {
        pprintf("ERROR:%d|%d: failed to open timeout file %s.\n", v.ciSerial, probeSerial(v), name);
        return;
    }
    if (debug)
        pprintf("DEBUG:%d|%d: opening of timeout file successful.\n", v.ciSerial, probeSerial(v));

    FILE* f = file.get();
    fprintf(f,
            "#CI_SN:%d\n#FP_SN:%d\n#laser_enable_timestamp:%llu\n#laser_ready_timestamp:%llu\n"
            "#laser_timeout_timestamp:%llu\n",
            v.ciSerial, probeSerial(v), static_cast<unsigned long long>(v.laserEnableTime.load()),
            static_cast<unsigned long long>(v.laserReadyTime.load()),
            static_cast<unsigned long long>(os::seconds_since_1904()));
    fprintf(f,
            "#MAGA\tMAGB\tVLAS\tILAS\tVPELT\tIPELT\tVLASSWP\tT_HOT\tT_COLD\tprobe_"
            "temp\tuptime\tusbFifoWpos\n");
    for (int i = 0; i < kRegFifoSize; ++i) {
        // Starts at the oldest row and wraps: with regFifoWpos at 5 the rows come as 5 to 511,
        // then 0 to 4.
        const int r = (v.regFifoWpos + i) & (kRegFifoSize - 1);
        fprintf(f, "%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.1f\t%.1f\t%.1f\t%d\t%u\n",
                history(v, 0, r), history(v, 1, r), adcReg2Voltage(history(v, 2, r)),
                adcReg2Current(history(v, 3, r)), adcReg2Voltage(history(v, 4, r)),
                adcReg2Current(history(v, 5, r)), adcReg2Voltage(history(v, 6, r)),
                adcReg2temp(history(v, 7, r)), adcReg2temp(history(v, 8, r)),
                lis3dhReg2Temp(history(v, kProbeTempColumn, r)), history(v, kUptimeColumn, r),
                static_cast<unsigned>(history(v, kFifoWposColumn, r)));
    }
    fflush(f);
    // Closes the file here instead of at the end of the scope, so that the debug line below comes
    // after the real close.
    file.reset();
    if (debug_on(v.debugFlags, DBG_LOG))
        pprintf("DEBUG:%d|%d: closing of timeout file.\n", v.ciSerial, probeSerial(v));
}

void open_timeout_dialog(vexa_t& v) {
    if (dialog_setting(v) != 1) return;
    std::string folder = program_folder(os::program_path());
    // kDialogProgram is relative to the folder of the server program, so the separator is needed
    // before joining them, and the working directory plays no part.
    if (folder.back() != '/') folder += '/';

    DialogChild& child = dialog_child();
    // Held from the running check until the new pid is stored. Otherwise two units timing out
    // together could both find no dialog and start two.
    std::lock_guard lock(child.lock);
    const bool debug = debug_on(v.debugFlags, DBG_TIMEOUT);
    if (os::program_running(child.pid)) {
        if (debug)
            pprintf("DEBUG:%d|%d:open_timeout_dialog(), 'vespran_gui.exe' already running.\n",
                    v.ciSerial, probeSerial(v));
        return;
    }
    if (debug)
        pprintf("DEBUG:%d|%d:open_timeout_dialog(), starting '%s%s'\n", v.ciSerial, probeSerial(v),
                folder.c_str(), kDialogProgram);
    const std::string program = folder + kDialogProgram;
    child.pid = os::start_program(program, {program});
}
