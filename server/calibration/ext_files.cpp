// External calibration readers: one pass per file, then the checks of the whole.
#include "server/calibration/ext_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "server/calibration/cal_text.h"
#include "server/link/debug_flags.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

using cal_text::Fields;
using cal_text::Lines;

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr float kDefaultRefE = 15.0f;
// Single-file form: mode 0 holds 30 MHz and above, mode 3 up to 200 MHz.
constexpr double kMode0From = 3e7;
constexpr double kMode3Upto = 2e8;
// 62 characters and the terminator fit into the 64 bytes of `cert`, so the copy in take_cert is
// never cut a second time.
constexpr size_t kCertKept = 62;
// 31 * 86400 + 1. The spread is compared with >=, so exactly 31 days (2678400 s) still pass.
constexpr uint64_t kMaxDateSpread = 2678401;  // 31 days and one second

// What line 0 and the certificate line give every entry of the file.
struct ext_header_t {
    // These defaults stay in force for whatever the file leaves out; the certificate remains
    // "unknown" when its line is absent or is a bare "#".
    double avgTemp = 0;
    uint64_t timestamp = 0;
    char cert[64] = "unknown";
};

// Where data lines go: the entry of the mode line, or the two default modes.
struct ext_target_t {
    // Either `entry` is set or the pair `mode0` and `mode3`. set() needs to look at only one of
    // the pair, because both are created together and the file is refused if the second cannot be
    // made. The pointers are borrowed; the records belong to `corrX`.
    cal_x_me_t* entry = nullptr;
    cal_x_me_t* mode0 = nullptr;
    cal_x_me_t* mode3 = nullptr;
    bool set() const { return entry != nullptr || mode0 != nullptr; }
};

// Finds the record of a mode or appends one, so several files of the same mode collect their
// entries in one place. The list holds pointers to the records, so a record keeps its address when
// the list grows.
cal_x_m_t* mode_record(cal_x_t& corrX, int mode) {
    for (auto& m : corrX.calXM) {
        if (m->mode == mode) return m.get();
    }
    auto m = cal_text::make<cal_x_m_t>();
    if (!m) {
        pprintf("correctionLoad_Ext(), failed to init new cal_x_m_t structure, aborting laod.\n");
        return nullptr;
    }
    m->mode = mode;
    if (!cal_text::append(corrX.calXM, std::move(m))) {
        pprintf("correctionLoad_Ext(), realloc corrX->calXM failed.\n");
        return nullptr;
    }
    return corrX.calXM.back().get();
}

// Copies the header values at the moment of creation, which is why the certificate line has to be
// taken before the first entry is made.
cal_x_me_t* new_entry(cal_x_m_t& m, float refE, const ext_header_t& h) {
    auto e = cal_text::make<cal_x_me_t>();
    if (!e) {
        pprintf("correctionLoad_Ext(), failed to init new cal_x_me_t structure, aborting laod.\n");
        return nullptr;
    }
    e->refE = refE;
    e->avgTemp = h.avgTemp;
    e->timestamp = h.timestamp;
    snprintf(e->certName, sizeof e->certName, "%s", h.cert);
    if (!cal_text::append(m.calXME, std::move(e))) {
        pprintf("correctionLoad_Ext(), realloc corrX->calXM[m]->calXME failed.\n");
        return nullptr;
    }
    return m.calXME.back().get();
}

cal_x_me_t* default_entry(cal_x_t& corrX, int mode, const ext_header_t& h) {
    cal_x_m_t* m = mode_record(corrX, mode);
    return m == nullptr ? nullptr : new_entry(*m, kDefaultRefE, h);
}

// The caller has checked that the line starts with "#", so cutting one character is valid here. A
// name of 70 characters is shortened to 62 with a message and the load goes on: the certificate
// alone never refuses a file.
void take_cert(std::string_view line, const char* name, ext_header_t& h) {
    std::string_view cert = line.substr(1);
    if (cert.empty()) {
        pprintf("correctionLoad_Ext(), %s missing cal cert string, continuing load.\n", name);
        return;
    }
    if (cert.size() > kCertKept) {
        pprintf("correctionLoad_Ext(), external certificate Name too long (%d), max: %d,\n",
                static_cast<int>(line.size()), static_cast<int>(sizeof h.cert));
        cert = cert.substr(0, kCertKept);
    }
    // The view has no terminator of its own, so the length is passed as the precision.
    snprintf(h.cert, sizeof h.cert, "%.*s", static_cast<int>(cert.size()), cert.data());
}

// Line 2 "#<mode>\t<refE>": a new entry of that mode becomes the target.
int mode_line(std::string_view line, int number, const char* name, const ext_header_t& h,
              cal_x_t& corrX, ext_target_t& target) {
    // Without a tab, `head` is the whole line, and refE becomes -1 further down. A line "#3", tab,
    // "15" gives mode 3 and refE 15.
    const size_t tab = line.find('\t');
    const std::string_view head = line.substr(0, tab);
    if (const size_t bad = cal_text::findInvalid(head); bad != npos) {
        pprintf("correctionLoad_Ext(), %s: line %d: found invalid character '%c', aborting load.\n",
                name, number, head[bad]);
        return -1;
    }
    const int mode = cal_text::readInt(head.substr(1));
    // A line without refE is refused like one with a negative refE.
    const double refE = tab == npos ? -1 : cal_text::readDouble(line.substr(tab + 1));
    if (mode < 0 || refE < 0) {
        pprintf(
            "correctionLoad_Ext(), '%s': line %d: unable to parse valid mode and refE "
            "information.\n",
            name, number);
        return -1;
    }
    cal_x_m_t* m = mode_record(corrX, mode);
    if (m == nullptr) return -1;
    // Rounded to float before the comparison because the stored values are floats. 100.1 differs
    // from its float by about 1.5e-6, so comparing the unrounded value would miss a duplicate at
    // the tolerance of 1e-6.
    const auto ref = static_cast<float>(refE);
    for (const auto& e : m->calXME) {
        if (std::fabs(static_cast<double>(e->refE) - ref) < 1e-6) {
            pprintf(
                "correctionLoad_Ext(), found duplicate of calibration reference E-field strength "
                "%.2f V/m for "
                "mode %d, aborting load.\n",
                static_cast<double>(ref), mode);
            return -1;
        }
    }
    // The target is replaced as a whole: a default pair created by a data line just before this
    // one receives no further points.
    target = {};
    target.entry = new_entry(*m, ref, h);
    return target.entry == nullptr ? -1 : 1;
}

// `calDB` is one flat list with kCalAxes values per frequency, so point i has its values from i *
// kCalAxes on. Both lists must grow together; a failure between them leaves them uneven, and the
// -1 makes the caller refuse the load.
int add_point(cal_x_me_t& e, double freq, const float (&db)[kCalAxes]) {
    if (!cal_text::append(e.calFreqs, freq)) {
        pprintf("correctionLoad_Ext(), realloc corrX->calXM[idx]->calXME[e]->calFreqs failed.\n");
        return -1;
    }
    for (float d : db) {
        if (!cal_text::append(e.calDB, d)) {
            pprintf("correctionLoad_Ext(), realloc corrX->calXM[idx]->calXME[e]->calDB failed.\n");
            return -1;
        }
    }
    return 1;
}

// One line "<frequency>\t<dB X>\t<dB Y>\t<dB Z>" into the target entries.
int data_line(std::string_view line, int number, const char* name, const ext_target_t& target) {
    if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
        // A comma most likely stands for a decimal comma, so it gets a message of its own instead
        // of the general one.
        if (line[bad] == ',') {
            pprintf("correctionLoad_Ext(), wrong decimal number format in %s, aborting load. \n",
                    name);
        } else {
            pprintf(
                "correctionLoad_Ext(), %s: line %d: found invalid character '%c', aborting load.\n",
                name, number, line[bad]);
        }
        return -1;
    }
    Fields v(line);
    const double freq = cal_text::readDouble(v.next());
    cal_x_me_t* entries[2] = {target.entry, nullptr};
    // Without a mode line the frequency decides, and the two ranges overlap: 10 MHz goes to mode 3
    // only, 100 MHz to both modes, 300 MHz to mode 0 only.
    if (target.entry == nullptr) {
        entries[0] = freq >= kMode0From ? target.mode0 : nullptr;
        entries[1] = freq <= kMode3Upto ? target.mode3 : nullptr;
    }
    // Both targets are searched before either gets the point, so a duplicate in one of them does
    // not leave the point in the other. The whole list is searched, so equal frequencies are found
    // even when they are not on neighbouring lines.
    for (const cal_x_me_t* e : entries) {
        if (e == nullptr) continue;
        for (double f : e->calFreqs) {
            if (std::fabs(f - freq) < 1e-6) {
                pprintf(
                    "correctionLoad_Ext(), found multiple values for frequency %e Hz in file '%s', "
                    "aborting "
                    "load. \n",
                    freq, name);
                return -1;
            }
        }
    }
    // The frequency has no tab before it and each value has one, so the number of tabs equals the
    // number of values.
    const int values = cal_text::countTabs(line);
    if (values != kCalAxes) {
        pprintf(
            "correctionLoad_Ext() '%s': number of calDB values in line %d : %d != 3, aborting "
            "load.\n",
            name, number, values);
        return -1;
    }
    float db[kCalAxes];
    for (float& d : db) d = static_cast<float>(cal_text::readDouble(v.next()));
    // Points are appended in the order of the file. check_mode and entry_db read the list as
    // ascending, with the lowest frequency in front and the highest at the back.
    for (cal_x_me_t* e : entries) {
        if (e != nullptr && add_point(*e, freq, db) != 1) return -1;
    }
    return 1;
}

const cal_e_t* tem_of_mode(const cal_data_t& calData, int mode) {
    for (const auto& b : calData.actCorrE) {
        if (b && b->valid && b->mode == mode) return b.get();
    }
    return nullptr;
}

// Checks of one external mode against its in-house TEM range; empty entries go.
int check_mode(const cal_data_t& calData, cal_x_t& corrX, cal_x_m_t& m) {
    const int serial = calData.serial;
    // Asked before empty entries are dropped: a file that uses the default pair needs in-house TEM
    // data for both mode 0 and mode 3, even if one of them received no points.
    const cal_e_t* tem = tem_of_mode(calData, m.mode);
    if (tem == nullptr) {
        pprintf(
            "correctionLoad_Ext(), sn%d external calibration mode not contained in in-house "
            "calibration data .\n",
            serial);
        return -1;
    }
    const double temFirst = tem->calFreqs.front();
    const double temLast = tem->calFreqs.back();
    // `i` moves on only when an entry is kept, since erasing one shifts the next entry into its
    // place.
    for (size_t i = 0; i < m.calXME.size();) {
        cal_x_me_t& e = *m.calXME[i];
        // An entry is empty when its mode line had no data after it, or when the default pair got
        // data on one side only, such as a file with nothing but points above 200 MHz. Dropping it
        // is no error, and its date and range count for nothing.
        if (e.calFreqs.empty()) {
            pprintf(
                "correctionLoad_Ext(), FP %d: missing external calibration data for mode %d, refE "
                "%.1f V/m\n",
                serial, m.mode, static_cast<double>(e.refE));
            m.calXME.erase(m.calXME.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const double first = e.calFreqs.front();
        const double last = e.calFreqs.back();
        if (first < temFirst || last > temLast) {
            pprintf(
                "correctionLoad_Ext(), sn%d mode %d external calibration frequency range not "
                "contained in "
                "in-house calibration:\n (ext) [%e, %e] not in [%e, %e] (in-house).\n",
                serial, m.mode, first, last, temFirst, temLast);
            return -1;
        }
        m.timestamp = std::max(m.timestamp, e.timestamp);
        corrX.timestamp = std::max(corrX.timestamp, e.timestamp);
        // 0 stands for a minimum not yet set, so the first entry always supplies it.
        if (m.freqMin == 0 || first < m.freqMin) m.freqMin = first;
        m.freqMax = std::max(m.freqMax, last);
        ++i;
    }
    // A mode that lost all its entries still counts as passed here; correctionLoad_Ext then
    // removes it.
    if (m.calXME.empty()) return 1;
    // The entries of a mode must all share at least one frequency: the highest start may not lie
    // above the lowest end. Ranges of 1 to 10 and 5 to 20 MHz pass with 5 <= 10. Ranges of 1 to 5,
    // 4 to 10 and 9 to 20 MHz are refused with 9 > 5, although each one touches the next.
    double maxFirst = m.calXME.front()->calFreqs.front();
    double minLast = m.calXME.front()->calFreqs.back();
    for (const auto& e : m.calXME) {
        maxFirst = std::max(maxFirst, e->calFreqs.front());
        minLast = std::min(minLast, e->calFreqs.back());
    }
    if (maxFirst > minLast) {
        pprintf(
            "correctionLoad_Ext(), FP #%d: frequency ranges for external calibration files for "
            "mode %d do not "
            "add up to gapless frequency range, aborting load.\n",
            serial, m.mode);
        return -1;
    }
    // Orders the entries by field strength whatever the order of the files was.
    // corrSetActiveExtCalData passes this order on to the active list, though db_for_field finds
    // its neighbours by value and does not rely on it.
    std::stable_sort(m.calXME.begin(), m.calXME.end(),
                     [](const auto& a, const auto& b) { return a->refE < b->refE; });
    return 1;
}

}  // namespace

// Checks line endings and the header line, hands each further line to the reader for its kind, and
// compares the checksum last. Entries go into `corrX` while the file is being read, before the
// checksum is known, so after -1 the contents of `corrX` must not be used.
int readInExtCalFile(const cal_data_t& calData, cal_x_t& corrX, const cal_file_t& file,
                     bool singleFileForm, const std::atomic<int>* flags) {
    const char* name = file.name.c_str();
    if (debug_on(flags, DBG_CAL))
        pprintf("DEBUG:correctionLoad_Ext(), parsing external correction file %s.\n", name);
    if (cal_text::hasCrLf(file.data)) {
        pprintf(
            "correctionLoad_Ext(): Line-ending error: \\r\\n instead of \\n in file %s, aborting "
            "load.\n",
            name);
        return -1;
    }
    Lines lines(file.data);
    std::string_view line;
    std::string_view raw;
    // The header line is taken before the loop and stays out of the byte sum, because it carries
    // the stated sum itself.
    lines.next(line, raw);
    Fields f(line);
    const int serial = cal_text::readSerial(f.next());
    if (serial != calData.serial) {
        pprintf("correctionLoad_Ext(), serial number missmatch in %s: %d != %d, aborting load.\n",
                name, serial, calData.serial);
        return -1;
    }
    ext_header_t header;
    header.avgTemp = cal_text::readDouble(f.next());
    header.timestamp = cal_text::readU64(f.next());
    const uint64_t stated = cal_text::readU64(f.next());
    if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
        pprintf("correctionLoad_Ext(), %s: line %d: found invalid character '%c', aborting load.\n",
                name, 1, line[bad]);
        return -1;
    }

    uint64_t sum = 0;
    ext_target_t target;
    while (lines.next(line, raw)) {
        const int index = lines.number() - 1;
        const bool hash = !line.empty() && line[0] == '#';
        // Skipped before the sum is updated, so these comments do not count towards the checksum,
        // while the certificate and mode lines do.
        if (hash && index >= 3) continue;  // comment
        if (hash && index == 1) {
            take_cert(line, name, header);
        } else if (hash && index == 2) {
            if (mode_line(line, lines.number(), name, header, corrX, target) != 1) return -1;
        } else {
            // Everything that does not start with "#" is treated as data, wherever it stands. An
            // empty line comes here too and is refused, since it has no tabs.
            if (!target.set()) {
                if (!singleFileForm) {
                    pprintf(
                        "correctionLoad_Ext(), missing mode and refE information for file '%s', "
                        "aborting load. "
                        "\n",
                        name);
                    return -1;
                }
                // Created only at the first data line, so that a certificate line before it has
                // already been taken and a mode line could still have set a target. From then on
                // set() is true, and the pair is made once per file.
                target.mode0 = default_entry(corrX, 0, header);
                target.mode3 = target.mode0 == nullptr ? nullptr : default_entry(corrX, 3, header);
                if (target.mode3 == nullptr) return -1;
            }
            if (data_line(line, lines.number(), name, target) != 1) return -1;
        }
        sum += cal_text::byteSum(raw);
    }
    // Catches a multi-file form without data and without a mode line, which the check inside the
    // loop never saw. A file with a mode line but no data passes and leaves an empty entry for
    // check_mode to drop.
    if (!singleFileForm && target.entry == nullptr) {
        pprintf(
            "correctionLoad_Ext(), missing mode and refE information for file '%s', aborting load. "
            "\n",
            name);
        return -1;
    }
    if (sum != stated) {
        pprintf("correctionLoad_Ext(), Checksum error 6 %llu %llu in %s, aborting load.\n",
                static_cast<unsigned long long>(stated), static_cast<unsigned long long>(sum),
                name);
        return -1;
    }
    return 1;
}

// Collects the matching files first, then reads them, then judges the result as a whole. The TEM
// blocks in `calData` must be filled before the call, because check_mode compares against them.
int correctionLoad_Ext(const cal_file_list_t& files, cal_data_t& calData,
                       const std::atomic<int>* flags) {
    const int serial = calData.serial;
    calData.corrX = cal_text::make<cal_x_t>();
    if (!calData.corrX) {
        fprintf(stderr,
                "\nERROR:correctionLoad_Ext(), malloc rawCalData->corrX for sn %d failed.\n",
                serial);
        exit_programm();
    }
    cal_x_t& corrX = *calData.corrX;

    char singleName[32];
    char multiPrefix[32];
    snprintf(singleName, sizeof singleName, "sn%d.csv", serial);
    snprintf(multiPrefix, sizeof multiPrefix, "sn%d_", serial);
    const cal_file_t* single = nullptr;
    std::vector<const cal_file_t*> multi;
    for (const cal_file_t& file : files.files) {
        // The underscore in the prefix ends the number, so a file "sn12_a.csv" of probe 12 is not
        // taken for one of probe 1.
        const bool isSingle = file.name == singleName;
        if (!isSingle && !cal_text::nameHas(file.name, multiPrefix, ".csv")) continue;
        if (debug_on(flags, DBG_CAL)) {
            pprintf("DEBUG:correctionLoad_Ext(), found external correction file %s.\n",
                    file.name.c_str());
        }
        if (isSingle) {
            single = &file;
        } else {
            multi.push_back(&file);
        }
    }
    if (single != nullptr && !multi.empty()) {
        pprintf(
            "correctionLoad_Ext(), FP #%d: found external calibration file 'sn%d.csv' and "
            "forbidden additional "
            "file '%s'\n",
            serial, serial, multi.front()->name.c_str());
        return -1;
    }
    if (single == nullptr && multi.empty()) {
        corrX.status = kExtCalAbsent;
        if (debug_on(flags, DBG_CAL)) {
            pprintf("DEBUG:correctionLoad_Ext(), no external calibration file found for sn%d.\n",
                    serial);
        }
        return 1;
    }
    if (single != nullptr) {
        if (readInExtCalFile(calData, corrX, *single, true, flags) != 1) return -1;
    }
    // All files go into the same `corrX`, so mode_line also finds a mode and refE pair that is
    // repeated in another file.
    for (const cal_file_t* file : multi) {
        if (readInExtCalFile(calData, corrX, *file, false, flags) != 1) return -1;
    }

    // Provisional: a failed check below changes it to failed, and it becomes absent if no entry is
    // left.
    corrX.status = kExtCalLoaded;
    for (size_t i = 0; i < corrX.calXM.size();) {
        if (check_mode(calData, corrX, *corrX.calXM[i]) != 1) {
            corrX.status = kExtCalFailed;
            return -1;
        }
        if (corrX.calXM[i]->calXME.empty()) {
            corrX.calXM.erase(corrX.calXM.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // Runs after check_mode, so the dates of dropped empty entries do not widen the spread. The
    // start values let the first entry set both limits.
    uint64_t earliest = UINT64_MAX;
    uint64_t latest = 0;
    for (const auto& m : corrX.calXM) {
        for (const auto& e : m->calXME) {
            earliest = std::min(earliest, e->timestamp);
            latest = std::max(latest, e->timestamp);
        }
    }
    // With no mode left, both limits still have their start values and say nothing about dates,
    // hence the test for an empty list.
    if (!corrX.calXM.empty() && latest - earliest >= kMaxDateSpread) {
        pprintf(
            "correctionLoad_Ext(), FP #%d: calibration dates of external calibration files more "
            "than 1 month "
            "apart, aborting load.\n",
            serial);
        corrX.status = kExtCalFailed;
        return -1;
    }
    // Files that held no data count as no external calibration, not as an error, so the probe can
    // go on with its in-house data.
    if (corrX.calXM.empty()) {
        corrX.status = kExtCalAbsent;
        if (debug_on(flags, DBG_CAL)) {
            pprintf("DEBUG:correctionLoad_Ext(), empty external calibration files for sn%d.\n",
                    serial);
        }
    }
    return 1;
}
