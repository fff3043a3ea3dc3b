// Calibration data of the probes as the file readers build them and the correction
// engine reads them: per calibration mode the power sweeps (TFP) and the TEM reference,
// the external dB corrections, one probe's data set, the list of kept data sets, and
// the in-memory file list the readers work on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

constexpr int kCalAxes = 3;

// The last key looked up by value in one dimension and the index it had (-1 when none
// yet): the values of one data line share their keys, so most look-ups end here.
struct cal_index_cache_t {
    double key = 0;
    int index = -1;
};

// In-house sweep of one calibration mode: the RSSI of the three axes over power,
// calibration frequency and calibration temperature.
struct cal_tfp_t {
    uint8_t valid = 0;
    int mode = -1;
    std::vector<float> calPowers;  // dB, in file order
    std::vector<double> calFreqs;  // Hz, ascending
    std::vector<int8_t> calTemps;  // °C, one per calibration temperature
    std::vector<double> adcTemps;  // ADC counts of each calibration temperature
    std::vector<int16_t> calRssi;  // [temperature][frequency][power][axis]
    cal_index_cache_t tempCache;
    cal_index_cache_t freqCache;
    cal_index_cache_t powerCache;
};

// Position of one value in `calRssi`.
inline size_t calRssiIndex(const cal_tfp_t& b, size_t temp, size_t freq, size_t power,
                           size_t axis) {
    return ((temp * b.calFreqs.size() + freq) * b.calPowers.size() + power) * kCalAxes + axis;
}

// TEM reference of one calibration mode: the RSSI that the field eRef produces.
struct cal_e_t {
    uint8_t valid = 0;
    int mode = -1;
    double adcTemp = 0;            // ADC counts during the TEM measurement
    double eRef = 0;               // V/m
    std::vector<double> calFreqs;  // Hz, ascending
    std::vector<int16_t> calRssi;  // [frequency][axis]
};

// One external calibration at one reference field strength.
struct cal_x_me_t {
    float refE = 15.0f;  // V/m
    double avgTemp = 0;  // °C
    std::vector<double> calFreqs;
    std::vector<float> calDB;  // [frequency][axis]
    uint64_t timestamp = 0;
    char certName[64] = "unknown";  // at most 62 characters are kept
};

// The external calibrations of one external mode (0 or 3), by refE ascending.
struct cal_x_m_t {
    uint64_t timestamp = 0;
    double freqMin = 0;
    double freqMax = 0;
    int mode = -1;
    std::vector<std::unique_ptr<cal_x_me_t>> calXME;
};

constexpr uint8_t kExtCalFailed = 0;
constexpr uint8_t kExtCalLoaded = 1;
constexpr uint8_t kExtCalAbsent = 255;

// A probe's external calibration.
struct cal_x_t {
    uint64_t timestamp = 0;
    uint8_t status = kExtCalFailed;
    std::vector<std::unique_ptr<cal_x_m_t>> calXM;
};

// All calibration data of one probe. The block arrays have one slot per calibration
// mode, in the order of the probe's mode list.
struct cal_data_t {
    uint8_t check = 1;  // 1 while every loading step succeeded
    int serial = 0;
    int lowFreqFlag = 0;
    uint64_t calTimestamp = 0;  // seconds since 1904, newest TFP or TEM time stamp
    std::vector<std::unique_ptr<cal_tfp_t>> actCorrTfp;
    std::vector<std::unique_ptr<cal_e_t>> actCorrE;
    std::unique_ptr<cal_x_t> corrX;
};

// The kept data sets, by probe serial ascending.
struct corr_list_t {
    const std::atomic<int>* debugFlags = nullptr;
    std::vector<std::unique_ptr<cal_data_t>> calData;
    const std::string* calPath = nullptr;  // the ini value
};

// One calibration file read whole; the name carries no folder.
struct cal_file_t {
    std::string name;
    std::string data;
};

// The files of one probe, sorted by name, and its calibration modes in order of first
// appearance.
struct cal_file_list_t {
    int serial = 0;
    std::vector<int> modes;
    std::vector<cal_file_t> files;
};

// Index of `key` in `values` (a match differs by less than 1e-6), through `cache`;
// -1 when absent.
int calIndexOf(std::span<const float> values, double key, cal_index_cache_t& cache);
int calIndexOf(std::span<const double> values, double key, cal_index_cache_t& cache);
int calIndexOf(std::span<const int8_t> values, double key, cal_index_cache_t& cache);

// Stores one TFP RSSI value at the indexes of power, frequency and temperature found by
// value; nothing happens when one of them is absent or the axis is above 2.
void lutStore(cal_tfp_t& block, int axis, double power, double frequency, int temperature,
              int16_t value);
