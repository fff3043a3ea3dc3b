// The Polvane field-monitor driver: sets the server's frequency and reads the three
// field components through the VISA session the suite passes. No state, no threads,
// no locks, no messages; VISA statuses are the only report.
#include "drivers/polvane/ferrant_1v2.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

namespace visa = ferrant::platform::visa;

constexpr size_t kCommandSize = 100;
constexpr size_t kReplySize = 100;
constexpr char kRevision[] = "1.00";
// What a component is when it could not be read.
constexpr double kNoValue = std::bit_cast<double>(uint64_t{0xFFF8000000000000});

visa::ViStatus write_text(visa::ViSession vi, std::string_view text) {
    return visa::viWrite(vi, reinterpret_cast<visa::ViConstBuf>(text.data()),
                         static_cast<visa::ViUInt32>(text.size()), nullptr);
}

}  // namespace

extern "C" {

// One body serves the six entry points whose arguments are ignored.
static int32_t ignore_arguments(...) {
    return 0;
}
int32_t Close(...) __attribute__((alias("ignore_arguments")));
int32_t ConfigureChannel(...) __attribute__((alias("ignore_arguments")));
int32_t ConfigureCorrection(...) __attribute__((alias("ignore_arguments")));
int32_t ConfigurePulse(...) __attribute__((alias("ignore_arguments")));
int32_t Initialize(...) __attribute__((alias("ignore_arguments")));
int32_t Reset(...) __attribute__((alias("ignore_arguments")));

int32_t GetDriverRevision(char* text, int32_t size) {
    if (!text || size < 1) return EINVAL;
    if (static_cast<size_t>(size) < sizeof kRevision) {
        text[0] = '\0';
        return ERANGE;
    }
    std::memcpy(text, kRevision, sizeof kRevision);
    return 0;
}

int32_t GetOptions(int32_t, int32_t* options) {
    *options = 0;
    return 0;
}

visa::ViStatus SetFrequency(visa::ViSession vi, double frequency_hz) {
    char command[kCommandSize];
    int length = std::snprintf(command, sizeof command, "syst:freq %lf\n", frequency_hz);
    // Sending a cut-short number would set a wrong frequency.
    if (length < 0 || static_cast<size_t>(length) >= sizeof command)
        return visa::VI_ERROR_INV_LENGTH;
    return write_text(vi, {command, static_cast<size_t>(length)});
}

visa::ViStatus ReadData(visa::ViSession vi, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int32_t, int32_t, int32_t, double* x, double* y,
                        double* z) {
    *x = *y = *z = kNoValue;
    char reply[kReplySize] = {};
    visa::ViStatus status = write_text(vi, "meas:e:all?\n");
    if (status < 0) return status;
    while (!std::strstr(reply, "\r\n")) {
        const size_t length = std::strlen(reply);
        // A full buffer would otherwise ask for 0 bytes for ever.
        if (length == kReplySize - 1) return visa::VI_ERROR_IO;
        status = visa::viRead(vi, reinterpret_cast<visa::ViPBuf>(reply + length),
                              static_cast<visa::ViUInt32>(kReplySize - 1 - length), nullptr);
        if (status < 0) return status;
    }
    if (std::strstr(reply, "NAN")) return status;
    // Fields that do not convert keep their NaN.
    std::sscanf(reply, "%lf,%lf,%lf,", x, y, z);
    return status;
}

}  // extern "C"
