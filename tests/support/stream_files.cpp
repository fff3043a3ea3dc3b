// The stream file reader and its checks.
#include "tests/support/stream_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ferrant::test {
namespace {

// Loads a recording's samples and tables into memory and compares them with what the calibration
// model and the ramp predict. Both files are packed records without padding, and their sizes are
// checked before parsing, so the cursor that get() moves ends exactly at the end of the data. The
// two checkers work on the parsed result, so read_stream_files() has to succeed first. A sample
// takes 7 bytes: one for the parity and two for each of three codes.
constexpr size_t kSampleBytes = 7;
constexpr size_t kCodes = 16384;
// The header fields take 8 + 2 + 1 + 8 + 4 + 4 = 27 bytes, in the order in which they are read
// below.
constexpr size_t kHeaderBytes = 27;
// One float for each code and axis follows the header: 27 + 16384 * 12 = 196635 bytes per table.
constexpr size_t kTableBytes = kHeaderBytes + kCodes * 3 * 4;

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies a value out and moves the caller's pointer past it, so the order of the calls is the file
// layout. memcpy is needed because packed fields lie at unaligned addresses; the bytes are taken
// in the host's order.
template <class T>
T get(const uint8_t*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

}  // namespace

::testing::AssertionResult read_stream_files(const std::filesystem::path& bin, StreamFiles& out) {
    std::filesystem::path lut = bin;
    lut.replace_extension(".lut");
    if (!std::filesystem::exists(bin) || !std::filesystem::exists(lut))
        return ::testing::AssertionFailure() << "no file pair " << bin;
    const std::vector<uint8_t> samples = read_all(bin);
    const std::vector<uint8_t> tables = read_all(lut);
    // An empty file passes, since 0 is a multiple of 7, and gives no samples.
    if (samples.size() % kSampleBytes != 0)
        return ::testing::AssertionFailure() << bin << " has " << samples.size() << " bytes";
    if (tables.size() % kTableBytes != 0)
        return ::testing::AssertionFailure() << lut << " has " << tables.size() << " bytes";
    // Earlier contents are dropped only once both sizes are right. After a range failure the
    // result still holds the samples read so far, the bad one last.
    out = {};
    for (const uint8_t* at = samples.data(); at != samples.data() + samples.size();) {
        StreamSample& s = out.samples.emplace_back();
        s.parity = get<uint8_t>(at);
        for (uint16_t& c : s.code) c = get<uint16_t>(at);
        // Parity is 0 or 1 and the highest code is 16383. The sample is already in the list here,
        // so its index is the size less one.
        if (s.parity > 1 || *std::max_element(s.code.begin(), s.code.end()) >= kCodes) {
            return ::testing::AssertionFailure()
                   << "sample " << out.samples.size() - 1 << " out of range";
        }
    }
    for (const uint8_t* at = tables.data(); at != tables.data() + tables.size();) {
        StreamTable& t = out.tables.emplace_back();
        t.position = get<uint64_t>(at);
        t.serial = get<uint16_t>(at);
        t.mode = get<uint8_t>(at);
        t.frequency = get<double>(at);
        t.adcTemp = get<float>(at);
        t.skip = get<int32_t>(at);
        // The vector must have its full 49152 elements before the copy. The file order, three axes
        // for each code, is the one field() indexes.
        t.e.resize(kCodes * 3);
        std::memcpy(t.e.data(), at, t.e.size() * sizeof(float));
        at += t.e.size() * sizeof(float);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult tables_match_model(const StreamFiles& files, const CalSetSpec& set,
                                              int skip) {
    if (files.tables.empty() || files.tables.front().position != 0)
        return ::testing::AssertionFailure() << "no table at the file's start";
    // Away from the ends of the calibration powers, where the tables level off.
    const double pLow = set.powers.front() + 10;
    const double pHigh = set.powers.back() - 10;
    for (size_t i = 0; i < files.tables.size(); ++i) {
        const StreamTable& t = files.tables[i];
        if (t.skip != skip || t.serial != set.serial)
            return ::testing::AssertionFailure() << "table " << i << " header";
        for (int axis = 0; axis < 3; ++axis) {
            // A step of 97 tests 169 codes per axis, 0 to 16296, instead of all 16384.
            for (int code = 0; code < static_cast<int>(kCodes); code += 97) {
                const double p = model_power(set.model, axis, code, t.frequency, t.adcTemp);
                if (p < pLow || p > pHigh) continue;
                const double model = model_field(set.model, axis, code, t.frequency, t.adcTemp);
                // Field strength is an amplitude, hence the factor 20: a value 1 % too high is
                // about 0.086 dB off.
                const double db = 20 * std::log10(t.field(code, axis) / model);
                // The limit shrinks as the gain grows: a gain of 100 allows 0.06 dB. Written as a
                // negated comparison, it also fails for NaN, which a negative field value would
                // give.
                if (!(std::fabs(db) <= 6 / set.model.gain)) {
                    return ::testing::AssertionFailure()
                           << "table " << i << " axis " << axis << " code " << code << ": "
                           << t.field(code, axis) << " V/m, model " << model;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult continues_ramp(const StreamFiles& files, int ramp, int skip) {
    // Fewer than two samples pass, as there is no step to check.
    for (size_t i = 1; i < files.samples.size(); ++i) {
        const int before = files.samples[i - 1].code[0];
        const int now = files.samples[i].code[0];
        // The ramp wraps: with ramp 1000 and skip 1, code 999 is followed by (999 + 2) % 1000 = 1.
        if (now != (before + skip + 1) % ramp) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": X " << now << " after " << before;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::filesystem::path> stream_bins(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> bins;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".bin") bins.push_back(entry.path());
    }
    // A directory is listed in no particular order, so sorting gives tests a stable sequence.
    std::sort(bins.begin(), bins.end());
    return bins;
}

}  // namespace ferrant::test
