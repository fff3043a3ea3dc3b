// Calibration sets from the model: file texts, checksums, folders and zip archives.
#include "tests/support/cal_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "ziparchive/ziparchive.h"

namespace ferrant::test {

namespace {

// 2024-01-01 00:00 UTC in seconds since 1904.
constexpr uint64_t kDefaultTimestamp = 3786912000;
// In seconds. The TEM file is stamped one day after the first TFP temperature, the default
// external entries two days after it.
constexpr uint64_t kDay = 86400;

// `v` with `decimals` digits after the point.
std::string fixed(double v, int decimals) {
    // Holds 63 characters; snprintf would cut longer text without a sign.
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Whole Hz without an exponent: 1e5 becomes 100000.
std::string hz(double f) {
    return fixed(f, 0);
}

// Rounds to the nearest whole code, halves away from zero, so a written code is at most half a
// code off the model.
std::string code(double v) {
    return std::to_string(std::lround(v));
}

// Byte sum of the checksummed lines of `body` (everything after line 0). External files
// leave out the comment lines: lines from 3 on that begin with "#".
uint64_t checksum(CalKind kind, std::string_view body) {
    uint64_t sum = 0;
    int line = 1;
    size_t start = 0;
    while (start < body.size()) {
        const size_t lf = body.find('\n', start);
        // The line feed belongs to the sum; a last line without one ends with the body.
        const size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
        const bool comment = kind == CalKind::Ext && line >= 3 && body[start] == '#';
        if (!comment) {
            // Without the cast, bytes above 127 would lower the sum wherever char is signed.
            for (size_t i = start; i < end; ++i) sum += static_cast<unsigned char>(body[i]);
        }
        start = end;
        ++line;
    }
    return sum;
}

// Line 0 without its checksum field, then the body: the sealed file.
CalFile sealed(std::string name, CalKind kind, const std::string& head, const std::string& body) {
    return {std::move(name), head + "\t" + std::to_string(checksum(kind, body)) + "\n" + body,
            kind};
}

CalFile tfp_file(const CalSetSpec& s, int mode, double freq) {
    std::string head =
        "#" + std::to_string(s.serial) + "\t" + std::to_string(mode) + "\t" + hz(freq);
    for (size_t t = 0; t < s.temperatures.size(); ++t) {
        head += "\t" + std::to_string(s.timestamp + 3600 * t) + "\t" +
                std::to_string(s.temperatures[t]) + "\t" +
                fixed(adc_of_celsius(s.temperatures[t]), 2);
    }
    std::string body;
    for (int p : s.powers) {
        body += std::to_string(p);
        for (int temp : s.temperatures) {
            for (int a = 0; a < 3; ++a) body += "\t" + code(model_rssi(s.model, a, p, freq, temp));
        }
        body += "\n";
    }
    char name[64];
    snprintf(name, sizeof name, "sn%dm%df%.0f.csv", s.serial, mode, freq);
    return sealed(name, CalKind::Tfp, head, body);
}

// One row per TEM frequency, all at power pRef and temperature temTemp. With the defaults, X at 1
// GHz is 4000 + 10 - 8 = 4002.
CalFile tem_file(const CalSetSpec& s, int mode) {
    const std::string head = "#" + std::to_string(s.serial) + "\t" + std::to_string(mode) + "\t" +
                             fixed(s.model.eRef, 4) + "\t" + fixed(adc_of_celsius(s.temTemp), 2) +
                             "\t" + std::to_string(s.timestamp + kDay);
    std::string body;
    for (double f : s.temFreqs) {
        body += hz(f);
        for (int a = 0; a < 3; ++a)
            body += "\t" + code(model_rssi(s.model, a, s.model.pRef, f, s.temTemp));
        body += "\n";
    }
    char name[64];
    snprintf(name, sizeof name, "sn%dm%d.csv", s.serial, mode);
    return sealed(name, CalKind::Tem, head, body);
}

CalFile ext_file(const CalSetSpec& s, const ExtEntry& e, bool single) {
    const std::string head = "#" + std::to_string(s.serial) + "\t" + fixed(s.extAvgTemp, 2) + "\t" +
                             std::to_string(e.timestamp);
    std::string body;
    if (!single || !e.cert.empty()) body += "#" + e.cert + "\n";
    if (!single) body += "#" + std::to_string(e.mode) + "\t" + fixed(e.refE, 2) + "\n";
    for (double f : e.freqs) {
        body += hz(f);
        for (int a = 0; a < 3; ++a) body += "\t" + fixed(model_ext_db(e, a, f), 4);
        body += "\n";
    }
    char name[64];
    if (single) {
        snprintf(name, sizeof name, "sn%d.csv", s.serial);
    } else {
        snprintf(name, sizeof name, "sn%d_m%d_e%.0f.csv", s.serial, e.mode, e.refE);
    }
    return sealed(name, CalKind::Ext, head, body);
}

ExtEntry ext_entry(int mode, double refE, std::array<double, 3> db, std::vector<double> freqs,
                   uint64_t ts) {
    ExtEntry e;
    e.mode = mode;
    e.refE = refE;
    e.db = db;
    e.dbPerGHz = 0.1;
    e.freqs = std::move(freqs);
    e.cert = "EXT-" + std::to_string(mode) + "-" + std::to_string(static_cast<int>(refE));
    e.timestamp = ts;
    return e;
}

}  // namespace

CalSetSpec default_cal_set(int serial, ExtForm ext) {
    CalSetSpec s;
    s.serial = serial;
    s.modes = {0, 1, 2, 3, 4, 5, 6, 7};
    s.tfpFreqs = {1e5, 1e6, 1e7, 3e7, 1e8, 1e9, 3e9, 6e9};
    // Contains each TFP frequency and ends at the same 6 GHz, as the spec asks of the last TEM
    // frequency.
    s.temFreqs = {1e5, 3e5, 1e6, 3e6, 1e7, 3e7, 1e8, 3e8, 1e9, 3e9, 6e9};
    s.temperatures = {10, 23, 40};
    for (int p = -30; p <= 20; p += 2) s.powers.push_back(p);
    s.timestamp = kDefaultTimestamp;
    s.extForm = ext;
    const uint64_t extTime = kDefaultTimestamp + 2 * kDay;
    if (ext == ExtForm::Single) {
        s.ext.push_back(
            ext_entry(0, 15, {0.5, -0.3, 0.2}, {1e5, 1e6, 1e7, 3e7, 1e8, 2e8, 1e9, 6e9}, extTime));
    } else if (ext == ExtForm::Multi) {
        // The two external modes overlap from 30 to 100 MHz, where both have entries at 10 and 30
        // V/m.
        const std::vector<double> high = {3e7, 1e8, 1e9, 3e9, 6e9};
        const std::vector<double> low = {1e5, 1e6, 1e7, 3e7, 1e8};
        s.ext.push_back(ext_entry(0, 10, {0.5, -0.3, 0.2}, high, extTime));
        s.ext.push_back(ext_entry(0, 30, {0.8, -0.1, 0.4}, high, extTime));
        s.ext.push_back(ext_entry(3, 10, {0.6, -0.2, 0.1}, low, extTime));
        s.ext.push_back(ext_entry(3, 30, {0.9, 0.0, 0.3}, low, extTime));
    }
    return s;
}

// The default set yields 72 files, eight TFP and one TEM for each of eight modes, plus one
// external file in the single form or four in the multi form.
std::vector<CalFile> make_cal_set(const CalSetSpec& spec) {
    std::vector<CalFile> files;
    for (int mode : spec.modes) {
        for (double f : spec.tfpFreqs) files.push_back(tfp_file(spec, mode, f));
        files.push_back(tem_file(spec, mode));
    }
    if (spec.extForm == ExtForm::Single && !spec.ext.empty()) {
        files.push_back(ext_file(spec, spec.ext.front(), true));
    } else if (spec.extForm == ExtForm::Multi) {
        for (const ExtEntry& e : spec.ext) files.push_back(ext_file(spec, e, false));
    }
    // Names compare byte by byte: sn1m0.csv comes before sn1m0f100000.csv, as "." sorts before
    // "f".
    std::sort(files.begin(), files.end(),
              [](const CalFile& a, const CalFile& b) { return a.name < b.name; });
    return files;
}

void reseal(CalFile& file) {
    const size_t lf = file.text.find('\n');
    const std::string line0 = file.text.substr(0, lf);
    const std::string body = lf == std::string::npos ? std::string() : file.text.substr(lf + 1);
    const size_t tab = line0.rfind('\t');
    const std::string head = tab == std::string::npos ? line0 : line0.substr(0, tab);
    file = sealed(file.name, file.kind, head, body);
}

double adc_of_celsius(double celsius) {
    return 2040 + 16 * (celsius - 21);
}
// The factor 0.0625 is 1/16, the exact inverse of the slope above: 23 °C reads 2072 counts, and
// 2072 gives 23 again.
double celsius_of_adc(double adc) {
    return (adc - 2040) * 0.0625 + 21;
}

double model_rssi(const CalModel& m, int axis, double power, double freq, double celsius) {
    return m.base[axis] + m.gain * power + m.freqSlope * freq / 1e9 + m.tempSlope * (celsius - 21);
}

// Takes the model's code at 0 dB as the offset and divides the rest by the gain, which must not be
// zero. The temperature is in ADC counts, unlike that of model_rssi. With the defaults, X code
// 5002 at 1 GHz and 2072 counts is (5002 - 4002) / 100 = 10 dB.
double model_power(const CalModel& m, int axis, double code, double freq, double adcTemp) {
    return (code - model_rssi(m, axis, 0, freq, celsius_of_adc(adcTemp))) / m.gain;
}

// A power equal to pRef gives eRef itself; the 10 dB of the example above give 20 · 10^0.5, about
// 63.2 V/m.
double model_field(const CalModel& m, int axis, double code, double freq, double adcTemp) {
    return m.eRef * std::pow(10.0, (model_power(m, axis, code, freq, adcTemp) - m.pRef) / 20);
}

double model_ext_db(const ExtEntry& e, int axis, double freq) {
    return e.db[axis] + e.dbPerGHz * freq / 1e9;
}

bool write_cal_folder(const std::filesystem::path& calFolder, int serial,
                      std::span<const CalFile> files, std::string* error) {
    const std::filesystem::path folder = calFolder / ("sn" + std::to_string(serial));
    std::error_code ec;
    // A folder that already exists is no error; files of the same name are replaced and others in
    // it stay.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    for (const CalFile& f : files) {
        std::ofstream out(folder / f.name, std::ios::binary | std::ios::trunc);
        out << f.text;
        // The flush brings out write errors still held in the buffer, and a failed open shows here
        // too. Files written before the failure remain.
        if (!out.flush()) {
            if (error) *error = "cannot write " + (folder / f.name).string();
            return false;
        }
    }
    return true;
}

bool write_cal_zip(const std::filesystem::path& zipPath, std::span<const CalFile> files,
                   std::string_view innerFolder, std::string* error) {
    const std::string folder(innerFolder);
    std::vector<std::string> names;
    // Room for every file and the folder entry: no push_back reallocates, so references to the
    // names hold until pack has run.
    names.reserve(files.size() + 1);
    std::vector<ziparchive::PackEntry> entries;
    if (!folder.empty()) {
        names.push_back(folder + "/");
        entries.push_back({names.back(), {}, false});
    }
    for (const CalFile& f : files) {
        names.push_back(folder.empty() ? f.name : folder + "/" + f.name);
        entries.push_back(
            {names.back(), {reinterpret_cast<const uint8_t*>(f.text.data()), f.text.size()}});
    }
    const std::vector<uint8_t> bytes = ziparchive::pack(entries, error);
    // An empty result counts as failure, before zipPath is opened, so an existing archive there is
    // not truncated.
    if (bytes.empty()) return false;
    std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        if (error) *error = "cannot write " + zipPath.string();
        return false;
    }
    return true;
}

}  // namespace ferrant::test
