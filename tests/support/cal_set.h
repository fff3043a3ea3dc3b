// Calibration sets for tests and demos: the TFP, TEM and external calibration files of
// one probe, valid and with correct checksums, computed from a simple model whose field
// strength for every RSSI code is known in closed form; written as a probe folder or as
// a zip archive.
//
// The model, for axis a (0 X, 1 Y, 2 Z), power P in dB, frequency f in Hz and probe
// temperature θ in °C:
//
//     rssi_a(P, f, θ) = base[a] + gain·P + freqSlope·f/1e9 + tempSlope·(θ − 21)
//
// A temperature θ reads adc(θ) = 2040 + 16·(θ − 21) ADC counts, the inverse of the
// server's θ = (adc − 2040)·0.0625 + 21. The TFP file of frequency f holds
// rssi_a(P, f, θ), rounded to a whole code, for every calibration power P and
// temperature θ. The TEM file holds rssi_a(pRef, f, temTemp), rounded, at each TEM
// frequency: the reference field eRef reaches the probe as the power pRef at every
// frequency and temperature. A code c measured at frequency f and ADC temperature T
// therefore stands for the power
//
//     P_a(c) = (c − base[a] − freqSlope·f/1e9 − tempSlope·(θ(T) − 21)) / gain
//
// and the field strength
//
//     E_a(c) = eRef · 10^((P_a(c) − pRef) / 20)  V/m
//
// for codes whose power lies within the calibration powers. A table computed from a
// set deviates from E_a(c) only by whole-code steps: the rounding of the files (half a
// code), the truncations of the correction and its whole reference code, together
// less than 6/gain dB (0.06 dB with the default gain).
//
// An external entry scales the field by 10^(d/20) with
//
//     d_a(f) = db[a] + dbPerGHz·f/1e9  dB,
//
// written to 1e-4 dB. Frequencies are written as whole Hz.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant::test {

struct CalModel {
    std::array<double, 3> base{4000, 4200, 4400};  // codes at 0 dB, 0 Hz and 21 °C
    double gain = 100;                             // codes per dB
    double freqSlope = 10;                         // codes per GHz
    double tempSlope = -4;                         // codes per °C
    double eRef = 20;                              // V/m
    double pRef = 0;                               // dB: the power at which the probe meets eRef
};

// One external calibration: one file of the multi-file form, or the single file.
struct ExtEntry {
    int mode = 0;      // external mode (multi-file form)
    double refE = 15;  // V/m (multi-file form)
    std::array<double, 3> db{};
    double dbPerGHz = 0;
    std::vector<double> freqs;
    std::string cert;  // single-file form: no certificate line when empty
    uint64_t timestamp = 0;
};

enum class ExtForm { None, Single, Multi };

struct CalSetSpec {
    int serial = 1;
    std::vector<int> modes;         // calibration modes
    std::vector<double> tfpFreqs;   // one TFP file per mode and frequency
    std::vector<double> temFreqs;   // ascending; the last not below the last TFP frequency
    std::vector<int> temperatures;  // °C, at least two
    std::vector<int> powers;        // dB, ascending
    int temTemp = 23;               // °C during the TEM measurement
    uint64_t timestamp = 0;         // seconds since 1904 of the first TFP temperature
    CalModel model;
    ExtForm extForm = ExtForm::None;
    std::vector<ExtEntry> ext;  // the single-file form writes the first entry only
    double extAvgTemp = 23;     // °C, line 0 of the external files
};

// The default set: calibration modes 0 to 7, TFP frequencies 100 kHz to 6 GHz at 10, 23
// and 40 °C, powers -30 to 20 dB in 2-dB steps, TEM frequencies 100 kHz to 6 GHz, and
// external calibrations of external modes 0 and 3 (multi-file form: 10 and 30 V/m each;
// single-file form: one file).
CalSetSpec default_cal_set(int serial, ExtForm ext = ExtForm::Multi);

enum class CalKind { Tfp, Tem, Ext };

struct CalFile {
    std::string name;
    std::string text;
    CalKind kind;
};

// The files of `spec`, sorted by name.
std::vector<CalFile> make_cal_set(const CalSetSpec& spec);

// Writes the checksum of the file's present contents into line 0 (after a test changed
// it).
void reseal(CalFile& file);

// ADC counts of a temperature, and the temperature of ADC counts.
double adc_of_celsius(double celsius);
double celsius_of_adc(double adc);

double model_rssi(const CalModel& m, int axis, double power, double freq, double celsius);
// P_a(c) and E_a(c) of the model above.
double model_power(const CalModel& m, int axis, double code, double freq, double adcTemp);
double model_field(const CalModel& m, int axis, double code, double freq, double adcTemp);
double model_ext_db(const ExtEntry& e, int axis, double freq);

// Writes the files into `calFolder`/sn<serial>/. False with the reason in `error`.
bool write_cal_folder(const std::filesystem::path& calFolder, int serial,
                      std::span<const CalFile> files, std::string* error);
// Writes the files as the zip archive `zipPath`, inside the folder `innerFolder` of the
// archive when that is not empty. False with the reason in `error`.
bool write_cal_zip(const std::filesystem::path& zipPath, std::span<const CalFile> files,
                   std::string_view innerFolder, std::string* error);

}  // namespace ferrant::test
