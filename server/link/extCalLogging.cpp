// The external-calibration measurement log file: its name, header and lines.
#include "server/link/extCalLogging.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/save_file_name.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// The column names, in the order in which line_of() adds the values; a change to one needs the
// same change in the other.
constexpr const char* kHeader =
    "#RSSIx\tRSSIy\tRSSIz\tT\tf\tEx\tEy\tEz\tEmag\tSerNo CI\tSerNo FP\tMode\tFW CI\tFW "
    "Server\tt\tcal:ext\tfLPE\tACCx\tACCy\tACCz\txyzma\n";
// Indexed by the selector of the query.
constexpr char kSelectorColumn[] = {'x', 'y', 'z', 'm', 'a'};
constexpr double kAccelZero = 1e-6;

bool log_debug(const vexa_t& v) {
    return debug_on(v.debugFlags, DBG_LOG);
}

// Fixed-point text that does not depend on the process locale.
void add_fixed(std::string& line, double value, int precision) {
    // Room for the longest case: a double has up to 309 digits before the point, plus sign, point
    // and the decimals.
    char text[400];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    // If the conversion fails, the field stays empty but its tab is still written, so the later
    // columns keep their places.
    line.append(text, ec == std::errc() ? end : text);
    line += '\t';
}

template <class Int>
void add_integer(std::string& line, Int value) {
    line += std::to_string(value);
    line += '\t';
}

// Builds one line in the order of kHeader. It reads the unit's values without locking, relying on
// the valueLock that the caller of writeLineToExtCalLogFile() holds.
std::string line_of(vexa_t& v, uint32_t selector, int fwRevision) {
    std::string line;
    for (double r : v.rssi) add_fixed(line, r, 4);
    // A raw reading of 2040 is 21 degrees and 16 steps make one degree, so 2056 is logged as
    // 22.0000.
    add_fixed(line, (v.adcTemp - 2040) * 0.0625 + 21, 4);
    add_fixed(line, std::round(v.frequency * 1000) / 1000, 3);
    const double e[kAxes] = {v.efield[0], v.efield[1], v.efield[2]};
    for (double x : e) add_fixed(line, x, 6);
    add_fixed(line, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), 6);
    add_integer(line, v.ciSerial);
    add_integer(line, probeSerial(v));
    add_integer(line, v.actMode);
    add_integer(line, Vexa_getRegisterValue(v, regdef::REVISION));
    add_integer(line, fwRevision);
    add_integer(line, static_cast<unsigned long long>(ferrant::platform::os::seconds_since_1904()));
    add_integer(line, static_cast<int>(v.corr.useExtCal));
    add_fixed(line, v.lpFrequency, 6);
    // The probe's sensor axes lie turned against its field axes, as in the acceleration
    // queries.
    const double y = std::fabs(v.accel[0]) < kAccelZero ? v.accel[0] : -v.accel[0];
    // The x column takes the second sensor axis and the y column the negated first: readings of
    // 0.5, 0.25 and 1 are logged as 0.250, -0.500 and 1.000.
    add_fixed(line, v.accel[1], 3);
    add_fixed(line, y, 3);
    add_fixed(line, v.accel[2], 3);
    // The last column ends with the line break alone, without a tab.
    line += selector < std::size(kSelectorColumn) ? kSelectorColumn[selector] : 'u';
    line += '\n';
    return line;
}

}  // namespace

void openExtCalLogFile(vexa_t& v) {
    const int serial = probeSerial(v);
    if (v.extCalFile || serial <= 0) return;
    const std::string folder = v.savePath != nullptr ? *v.savePath : std::string();
    std::error_code ec;
    // The overload with an error code does not throw; a folder that cannot be examined counts as
    // missing.
    if (!std::filesystem::is_directory(folder, ec)) {
        pprintf("ERROR:Cannot open directory '%s'\n", folder.c_str());
        return;
    }
    const std::string path =
        save_file_name(folder, "extCalLog", serial, std::time(nullptr), ".csv");
    if (log_debug(v)) {
        pprintf("DEBUG:%d|%d: openExtCalLogFile: opening external log file '%s'.\n", v.ciSerial,
                serial, path.c_str());
    }
    // Append mode keeps the content of a file that already has this name; the header is then
    // written again behind it.
    std::unique_ptr<std::FILE, file_closer_t> file(std::fopen(path.c_str(), "a+"));
    if (!file) {
        pprintf("ERROR:%d|%d: failed to open external calibration logging file %s.\n", v.ciSerial,
                serial, path.c_str());
        return;
    }
    if (log_debug(v)) {
        pprintf("DEBUG:%d|%d: opening of external calibration logging file successful.\n",
                v.ciSerial, serial);
    }
    std::fputs(kHeader, file.get());
    std::fflush(file.get());
    // File and serial are set together and only after success, so an open file always has the
    // serial of the probe it was opened for.
    v.extCalFile = std::move(file);
    v.extCalFileSerial = serial;
}

void closeExtCalLogFile(vexa_t& v) {
    // Dropping the pointer closes the file through its deleter.
    v.extCalFile.reset();
    v.extCalFileSerial = 0;
}

void writeLineToExtCalLogFile(vexa_t& v, uint32_t selector, int fwRevision) {
    // A lost probe counts as a change too: its file is closed, openExtCalLogFile() refuses a
    // serial of 0, and the call ends with the error below. When the probe comes back, a file is
    // opened anew.
    if (v.extCalFile && v.extCalFileSerial != probeSerial(v)) {
        closeExtCalLogFile(v);
        if (log_debug(v)) {
            pprintf("DEBUG:%d|%d: closing of external calibration logging file successful.\n",
                    v.ciSerial, probeSerial(v));
        }
    }
    // Does nothing while the probe's file is open, so it can be called for each line.
    openExtCalLogFile(v);
    if (!v.extCalFile) {
        pprintf("ERROR:%d|%d: writeLineToExtCalLogFile(): no file to write.\n", v.ciSerial,
                probeSerial(v));
        return;
    }
    const std::string line = line_of(v, selector, fwRevision);
    const size_t written = std::fwrite(line.data(), 1, line.size(), v.extCalFile.get());
    // Flushed after each line, so that the measurements are in the file even if the server ends
    // abruptly.
    std::fflush(v.extCalFile.get());
    if (log_debug(v)) {
        pprintf("DEBUG:%d|%d:written: %d to external cal file.\n", v.ciSerial, probeSerial(v),
                static_cast<int>(written));
    }
}
