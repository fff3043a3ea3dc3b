// TFP and TEM readers: each file is checked and parsed from memory in one pass, and
// every refusal names the file and, where there is one, the line.
#include "server/calibration/cal_files.h"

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

// The closing "f" keeps modes apart: "sn5m1f" does not occur in a name with "sn5m12f".
std::string tfp_pattern(int serial, int mode) {
    char text[48];
    snprintf(text, sizeof text, "sn%dm%df", serial, mode);
    return text;
}

// The ".csv" directly after the mode sets this name apart from the TFP pattern, which has an "f"
// there.
std::string tem_name(int serial, int mode) {
    char text[48];
    snprintf(text, sizeof text, "sn%dm%d.csv", serial, mode);
    return text;
}

// Uses the same 1e-6 tolerance as calIndexOf, so two frequencies accepted as different here cannot
// match the same key there by equality of their values alone.
bool contains(std::span<const double> values, double v) {
    return std::any_of(values.begin(), values.end(),
                       [v](double x) { return std::fabs(x - v) < 1e-6; });
}

// Line 0 of one TFP file; the first file also fixes the temperature list. `adcSums`
// collects the ADC temperatures × 100. 1, or -1 on refusal.
int tfp_line0(const cal_file_list_t& files, const cal_file_t& file, std::string_view line0,
              bool first, cal_tfp_t& block, std::vector<double>& adcSums, uint64_t& calTime) {
    const char* name = file.name.c_str();
    Fields f(line0);
    // The fields are taken strictly in order: serial, mode, frequency, then time stamp,
    // temperature and ADC temperature for each calibration temperature. The checksum that follows
    // is left to the RSSI pass.
    const int serial = cal_text::readSerial(f.next());
    if (serial != files.serial) {
        pprintf("correctionLoad_TfP_Header(), serial number missmatch in %s: %d != %d \n", name,
                serial, files.serial);
        return -1;
    }
    // The whole line is searched, so a comma in any field refuses the file, not just one in the
    // frequency.
    if (line0.find(',') != npos) {
        pprintf("correctionLoad_TfP_Header(), wrong decimal number format in %s, aborting load. \n",
                name);
        return -1;
    }
    const int mode = cal_text::readInt(f.next());
    if (mode != block.mode) {
        pprintf("correctionLoad_TfP_Header(), mode number missmatch in %s, %d != %d \n", name, mode,
                block.mode);
        return -1;
    }
    const double freq = cal_text::readDouble(f.next());
    // Each file brings exactly one frequency. Two files with the same one would write to the same
    // cells of calRssi.
    if (contains(block.calFreqs, freq)) {
        pprintf(
            "correctionLoad_TfP_Header(), found duplicate of frequency %lf in file %s, aborting "
            "load\n",
            freq, name);
        return -1;
    }
    if (!cal_text::append(block.calFreqs, freq)) {
        pprintf("correctionLoad_TfP_Header(), realloc (*singleCalTfp)->calFreqs failed\n");
        return -1;
    }
    // The caller has sized calTemps from the first file, and that size also sets how many groups
    // are read from each later file.
    for (size_t t = 0; t < block.calTemps.size(); ++t) {
        calTime = std::max(calTime, cal_text::readU64(f.next()));
        const auto temp = static_cast<int8_t>(cal_text::readInt(f.next()));
        if (first) {
            // A temperature listed twice could not be told apart in calRssi.
            if (std::find(block.calTemps.begin(), block.calTemps.begin() + t, temp) !=
                block.calTemps.begin() + t) {
                pprintf(
                    "correctionLoad_TfP_Header(), found duplicate of temperature %d in file %s, "
                    "aborting load\n",
                    temp, name);
                return -1;
            }
            block.calTemps[t] = temp;
        } else if (temp != block.calTemps[t]) {
            pprintf(
                "correctionLoad_TfP_Header(), temperature mismatch in %s: %d, expected %d, "
                "aborting load. \n",
                name, temp, block.calTemps[t]);
            return -1;
        }
        // Summed over all files of the mode; the header pass turns the sums into means once it
        // knows the number of files.
        adcSums[t] += cal_text::readDouble(f.next()) * 100;
    }
    return 1;
}

// The power list from the data lines of the first file; every power once.
int tfp_powers(const cal_file_t& file, Lines& lines, cal_tfp_t& block) {
    std::string_view line;
    std::string_view raw;
    while (lines.next(line, raw)) {
        const double power = cal_text::readInt(line);
        for (float p : block.calPowers) {
            if (std::fabs(p - power) < 1e-6) {
                pprintf(
                    "correctionLoad_TfP_Header(), found duplicate of power %lf  in file %s, "
                    "aborting load\n",
                    power, file.name.c_str());
                return -1;
            }
        }
        if (!cal_text::append(block.calPowers, static_cast<float>(power))) {
            pprintf("correctionLoad_TfP_Header(), realloc (*singleCalTfp)->calPowers failed\n");
            return -1;
        }
    }
    return 1;
}

// Data lines of one TFP file into calRssi. 1, or -5 on refusal.
int tfp_rssi_file(const cal_file_list_t& files, cal_tfp_t& block, std::span<const int> modeFiles,
                  size_t k, std::vector<uint8_t>& seen) {
    // `modeFiles` holds indexes into the full file list; its entry 0 is the file that supplied the
    // power list.
    const cal_file_t& file = files.files[modeFiles[k]];
    const char* name = file.name.c_str();
    const size_t temps = block.calTemps.size();
    // Three axes for each temperature: 2 temperatures make 6 values per data line.
    const int values = static_cast<int>(temps * kCalAxes);

    Lines lines(file.data);
    std::string_view line;
    std::string_view raw;
    lines.next(line, raw);
    Fields f(line);
    f.next();
    f.next();
    const double freq = cal_text::readDouble(f.next());
    for (int i = 0; i < values; ++i) f.next();
    const uint64_t stated = cal_text::readU64(f.next());
    if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
        pprintf(
            "correctionLoad_TfP_Header(), %s: line %d: found invalid character '%c', aborting "
            "load.\n",
            name, 1, line[bad]);
        return -5;
    }

    // The caller shares one `seen` list between the files; each file has to start with no power
    // marked.
    std::fill(seen.begin(), seen.end(), 0);
    uint64_t sum = 0;
    int count = 0;
    while (lines.next(line, raw)) {
        if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
            pprintf(
                "correctionLoad_TfP_Header(), %s: line %d: found invalid character '%c', aborting "
                "load.\n",
                name, lines.number(), line[bad]);
            return -5;
        }
        sum += cal_text::byteSum(raw);
        Fields v(line);
        const int power = cal_text::readInt(v.next());
        // Found by value, so a file may list the powers in another order than the first file, but
        // may not bring a new one.
        const int p = calIndexOf(block.calPowers, power, block.powerCache);
        if (p < 0) {
            pprintf(
                "correctionLoad_TfP_RSSI(), power %d in %s, line %d, is not a power of '%s', "
                "aborting load.\n",
                power, name, lines.number(), files.files[modeFiles[0]].name.c_str());
            return -5;
        }
        // A power given twice leaves another one without values.
        if (seen[p] != 0) {
            pprintf(
                "correctionLoad_TfP_Header(), found duplicate of power %lf  in file %s, aborting "
                "load\n",
                static_cast<double>(power), name);
            return -5;
        }
        seen[p] = 1;
        int n = 0;
        while (!v.done()) {
            const std::string_view field = v.next();
            // Values beyond 3T are only counted: they have no temperature.
            if (n < values) {
                // Columns run through the axes first, then the temperatures: n=4 is axis 1 of
                // temperature 1. The frequency also goes by value, because calFreqs has been
                // sorted and no longer follows the file order.
                lutStore(block, n % kCalAxes, power, freq, block.calTemps[n / kCalAxes],
                         cal_text::readRssi(field));
            }
            ++n;
        }
        // Both too few and too many values refuse the file; the loop counted the surplus ones for
        // this test.
        if (n != values) {
            pprintf(
                "correctionLoad_TfP_RSSI(), wrong number of rssi values in %s, line %d, got %d "
                "instead of %d, "
                "aborting load.\n",
                name, lines.number(), n, values);
            return -5;
        }
        ++count;
    }
    // The sum is complete only after the last line, so the file's values are already in calRssi
    // when a mismatch shows. The -5 makes correctionLoad_TFP mark the whole block invalid.
    if (sum != stated) {
        pprintf("correctionLoad_TfP_RSSI(), checksum error %llu %llu in %s, aborting load.\n",
                static_cast<unsigned long long>(stated), static_cast<unsigned long long>(sum),
                name);
        return -5;
    }
    // Unknown and repeated powers were refused above, so an equal count means that each power of
    // the first file occurred once and no cell of this frequency was left out.
    if (count != static_cast<int>(block.calPowers.size())) {
        pprintf(
            "correctionLoad_TfP_RSSI(), error in power numbers between file '%s': %d and '%s': %d, "
            "aborting load "
            "%d.\n",
            name, count, files.files[modeFiles[0]].name.c_str(),
            static_cast<int>(block.calPowers.size()), modeFiles[k]);
        return -5;
    }
    return 1;
}

// Slots may still be empty, and a block found here may be invalid, so the caller has to test both
// the pointer and `valid`.
const cal_tfp_t* tfp_of_mode(const cal_data_t& calData, int mode) {
    for (const auto& b : calData.actCorrTfp) {
        if (b && b->mode == mode) return b.get();
    }
    return nullptr;
}

// One TEM file into `block`; 1 when it is valid.
int tem_file(const cal_file_list_t& files, const cal_file_t& file, const cal_tfp_t* tfp,
             cal_e_t& block, uint64_t& calTime) {
    const char* name = file.name.c_str();
    if (cal_text::hasCrLf(file.data)) {
        pprintf(
            "correctionLoad_TEM(): Line-ending error: \\r\\n instead of \\n in file %s, aborting "
            "load.\n",
            name);
        return 0;
    }
    Lines lines(file.data);
    std::string_view line;
    std::string_view raw;
    lines.next(line, raw);
    if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
        pprintf("correctionLoad_TEM(), %s: line %d: found invalid character '%c', aborting load.\n",
                name, 1, line[bad]);
        return 0;
    }
    Fields f(line);
    const int serial = cal_text::readSerial(f.next());
    if (serial != files.serial) {
        pprintf("correctionLoad_TEM(), serial number missmatch in %s, %d !=%d, aborting load. \n",
                name, serial, files.serial);
        return 0;
    }
    const int mode = cal_text::readInt(f.next());
    if (mode != block.mode) {
        pprintf("correctionLoad_TEM(), mode number mismatch in %s, %d != %d, aborting load\n", name,
                mode, block.mode);
        return 0;
    }
    block.eRef = cal_text::readDouble(f.next());
    block.adcTemp = cal_text::readDouble(f.next());
    // Raises the time stamp shared with the TFP blocks; an older TEM file leaves it unchanged.
    calTime = std::max(calTime, cal_text::readU64(f.next()));
    const uint64_t stated = cal_text::readU64(f.next());

    uint64_t sum = 0;
    // A wrong column count does not stop the pass: each such line is logged and the checksum is
    // still compared before the file is refused.
    bool columnsOk = true;
    while (lines.next(line, raw)) {
        if (const size_t bad = cal_text::findInvalid(line); bad != npos) {
            pprintf(
                "correctionLoad_TEM(), %s: line %d: found invalid character '%c', aborting load.\n",
                name, lines.number(), line[bad]);
            return 0;
        }
        sum += cal_text::byteSum(raw);
        const int tabs = cal_text::countTabs(line);
        // Three tabs separate four columns: the frequency and one RSSI value per axis.
        if (tabs != 3) {
            pprintf(
                "correctionLoad_TEM(), file '%s': line %d invalid number of columns, got "
                "%d,expected %d.\n",
                name, lines.number(), tabs + 1, 4);
            columnsOk = false;
            continue;
        }
        Fields v(line);
        const double freq = cal_text::readDouble(v.next());
        // The look-up brackets need ascending frequencies, each once.
        if (!block.calFreqs.empty() && !(freq > block.calFreqs.back())) {
            pprintf(
                "correctionLoad_TEM(), file '%s': line %d: frequency %.0lf not above the previous "
                "frequency "
                "%.0lf, aborting load.\n",
                name, lines.number(), freq, block.calFreqs.back());
            return 0;
        }
        if (!cal_text::append(block.calFreqs, freq)) {
            pprintf("correctionLoad_TEM(), realloc corrENew->calFreqs failed\n");
            return 0;
        }
        // Three values go in for each frequency, which keeps both lists in step: axis a of
        // frequency f is at f * 3 + a.
        for (int a = 0; a < kCalAxes; ++a) {
            if (!cal_text::append(block.calRssi, cal_text::readRssi(v.next()))) {
                pprintf("correctionLoad_TEM(), realloc corrENew->calRssi failed\n");
                return 0;
            }
        }
    }
    if (sum != stated) {
        pprintf("correctionLoad_TEM(), checksum error 5 %llu %llu in %s, aborting load.\n",
                static_cast<unsigned long long>(stated), static_cast<unsigned long long>(sum),
                name);
        return 0;
    }
    if (!columnsOk) return 0;
    if (block.calFreqs.empty()) {
        pprintf("correctionLoad_TEM(), no frequency lines in %s, aborting load.\n", name);
        return 0;
    }
    // Both lists are ascending, so back() is the highest frequency, and a valid TFP block has at
    // least one. A sweep up to 6 GHz with a TEM file ending at 3 GHz is refused; equal ends pass.
    // Without a valid TFP block there is nothing to compare.
    if (tfp != nullptr && tfp->valid && block.calFreqs.back() < tfp->calFreqs.back()) {
        pprintf(
            "correctionLoad_TEM(), maximum TEM Cell frequency smaller than maximum TFP sweep "
            "frequency: "
            "%.0lf<%.0lf in %s\n",
            block.calFreqs.back(), tfp->calFreqs.back(), name);
        return 0;
    }
    return 1;
}

}  // namespace

// Collects everything that fixes the shape of calRssi, namely temperatures, frequencies and
// powers, before a single RSSI value is stored. Any refused file ends the pass for the whole mode.
int correctionLoad_TfP_Header(const cal_file_list_t& files, cal_tfp_t& block,
                              std::vector<int>& modeFiles, uint64_t& calTime) {
    const std::string pattern = tfp_pattern(files.serial, block.mode);
    std::vector<double> adcSums;
    modeFiles.clear();
    for (size_t i = 0; i < files.files.size(); ++i) {
        const cal_file_t& file = files.files[i];
        if (!cal_text::nameHas(file.name, pattern, ".csv")) continue;
        if (cal_text::hasCrLf(file.data)) {
            pprintf(
                "readInCalDataFromFiles(): Line-ending error: \\r\\n instead of \\n in file %s.\n",
                file.name.c_str());
            return -1;
        }
        Lines lines(file.data);
        std::string_view line0;
        std::string_view raw;
        lines.next(line0, raw);
        // Kept in a variable because the push_back below changes what modeFiles.empty() returns,
        // while the power list still has to be read for this file.
        const bool first = modeFiles.empty();
        if (first) {
            const int temps = std::max(0, (cal_text::countTabs(line0) - 2) / 3);
            // Both lists must have their size before tfp_line0, which writes to them by index.
            if (!cal_text::resize(block.calTemps, temps) || !cal_text::resize(adcSums, temps)) {
                pprintf("correctionLoad_TfP_Header(), realloc (*singleCalTfp)->calTemps failed\n");
                return -1;
            }
        }
        if (tfp_line0(files, file, line0, first, block, adcSums, calTime) != 1) return -1;
        // Interpolation over temperature needs a pair of temperatures.
        if (first && block.calTemps.size() < 2) {
            pprintf(
                "correctionLoad_TfP_Header(), %s: %d calibration temperatures, at least 2 needed, "
                "aborting "
                "load.\n",
                file.name.c_str(), static_cast<int>(block.calTemps.size()));
            return -1;
        }
        // Records the file for the RSSI pass, which reads exactly these indexes and does not match
        // names again.
        modeFiles.push_back(static_cast<int>(i));
        if (first && tfp_powers(file, lines, block) != 1) return -1;
    }
    // No matching file gives 0 and not -1, but correctionLoad_TFP accepts only 1 and so treats
    // both as a failure.
    if (modeFiles.empty()) {
        pprintf("correctionLoad_TfP_Header(): SN%d: Mode %d: missing TFP files.\n", files.serial,
                block.mode);
        block.valid = 0;
        return 0;
    }
    block.adcTemps.swap(adcSums);
    // Mean over the files, cut to two decimals. With two files of 512.25 and 512.5 the sum is
    // 102475; half of it is 51237.5, which is cut to 51237 and gives 512.37.
    for (double& t : block.adcTemps)
        t = std::trunc(t / static_cast<double>(modeFiles.size())) / 100;
    // Has to wait until every file has added its frequency, and has to come before the RSSI pass:
    // values are stored by frequency index, so sorting afterwards would assign them to the wrong
    // frequencies.
    std::sort(block.calFreqs.begin(), block.calFreqs.end());
    return 1;
}

int correctionLoad_TfP_RSSI(const cal_file_list_t& files, cal_tfp_t& block,
                            std::span<const int> modeFiles) {
    // One cell per combination: 2 temperatures, 3 frequencies, 4 powers and 3 axes make 72.
    const size_t cells = block.calTemps.size() * block.calFreqs.size() * block.calPowers.size() *
                         static_cast<size_t>(kCalAxes);
    std::vector<uint8_t> seen;
    // calRssi needs its full size before the first file is read, because lutStore silently drops a
    // value whose position lies beyond the end.
    if (!cal_text::resize(block.calRssi, cells) ||
        !cal_text::resize(seen, block.calPowers.size())) {
        pprintf("correctionLoad_TfP_RSSI(), realloc singleCalTfp->calRssi failed.\n");
        return -5;
    }
    for (size_t k = 0; k < modeFiles.size(); ++k) {
        // The first refused file ends the pass; cells of the files after it keep their initial
        // value, and the block is not used as valid.
        if (tfp_rssi_file(files, block, modeFiles, k, seen) != 1) return -5;
    }
    return 1;
}

int correctionLoad_TFP(const cal_file_list_t& files, cal_data_t& calData,
                       const std::atomic<int>* flags) {
    // One slot per mode, so that slot i belongs to files.modes[i] here and in actCorrE.
    if (!cal_text::resize(calData.actCorrTfp, files.modes.size())) {
        pprintf("correctionLoadModes(): could not realloc rawCalData->actCorrTfp->\n ");
        calData.check = 0;
        return 0;
    }
    int all = 1;
    for (size_t i = 0; i < files.modes.size(); ++i) {
        const int mode = files.modes[i];
        if (debug_on(flags, DBG_CAL))
            pprintf("DEBUG:correctionLoad_TFP(), SN: %d M: %d\n", files.serial, mode);
        auto block = cal_text::make<cal_tfp_t>();
        if (!block) {
            fprintf(stderr, "\nERROR:correctionLoad_TFP(), malloc corrTfpNew for mode %d failed.\n",
                    mode);
            exit_programm();
        }
        // Set before the header pass, which builds its file name pattern from it and compares it
        // with the mode in each file.
        block->mode = mode;
        std::vector<int> modeFiles;
        // The && keeps the RSSI pass from running after a failed header pass, whose lists and
        // modeFiles it depends on. The header pass raises the data set's time stamp directly.
        const bool parsed =
            correctionLoad_TfP_Header(files, *block, modeFiles, calData.calTimestamp) == 1 &&
            correctionLoad_TfP_RSSI(files, *block, modeFiles) == 1;
        block->valid = parsed && !block->calFreqs.empty() && !block->calPowers.empty() ? 1 : 0;
        if (block->valid) {
            if (debug_on(flags, DBG_CAL)) pprintf("DEBUG:Corr SN%d OK.\n", files.serial);
        } else {
            if (debug_on(flags, DBG_CAL)) {
                pprintf("DEBUG:Corr SN%d NG: %d %d\n", files.serial,
                        static_cast<int>(block->calFreqs.size()),
                        static_cast<int>(block->calPowers.size()));
            }
            // One bad mode clears the flag for the whole data set, but the loop goes on, so the
            // problems of the remaining modes are logged too.
            calData.check = 0;
            all = 0;
        }
        // An invalid block is stored as well, so its slot still tells the mode.
        calData.actCorrTfp[i] = std::move(block);
    }
    return all;
}

int correctionLoad_TEM(const cal_file_list_t& files, cal_data_t& calData, const std::atomic<int>*) {
    if (!cal_text::resize(calData.actCorrE, files.modes.size())) {
        pprintf("correctionLoadModes(): could not realloc  rawCalData->actCorrE->\n ");
        return 0;
    }
    int all = 1;
    // The search position moves only forward, so the TEM files have to stand in the file list in
    // the same order as their modes.
    size_t from = 0;
    for (size_t i = 0; i < files.modes.size(); ++i) {
        const int mode = files.modes[i];
        auto block = cal_text::make<cal_e_t>();
        if (!block) {
            fprintf(stderr, "\nERROR:correctionLoad_TEM(), malloc corrENew for mode %d failed.\n",
                    mode);
            exit_programm();
        }
        block->mode = mode;
        const std::string name = tem_name(files.serial, mode);
        size_t j = from;
        while (j < files.files.size() && files.files[j].name.find(name) == npos) ++j;
        // A missing file leaves `valid` at its default of 0 and `from` unchanged, so the next mode
        // searches from the same place.
        if (j == files.files.size()) {
            pprintf("correctionLoad_TEM(): SN%d : missing TEM file \"%s\"\n", files.serial,
                    name.c_str());
        } else {
            from = j + 1;
            // The TFP blocks must already be loaded into this data set for the frequency range
            // check; without one for the mode, tem_file gets a null pointer and skips that check.
            block->valid = static_cast<uint8_t>(tem_file(
                files, files.files[j], tfp_of_mode(calData, mode), *block, calData.calTimestamp));
        }
        if (!block->valid) all = 0;
        // Stored even when invalid or missing its file, so the slots stay aligned with the mode
        // list.
        calData.actCorrE[i] = std::move(block);
    }
    return all;
}
