// Readers of a probe's external calibration: dB corrections over frequency per axis at
// one or more reference field strengths, given either as the single file "sn<N>.csv" or
// as files "sn<N>_*.csv" with a mode and refE each. They run after the in-house readers,
// because every external mode must match an in-house mode and its frequency range.
#pragma once

#include <atomic>

#include "server/calibration/cal_data.h"

// Creates the probe's `corrX`, reads every external file and checks the whole: modes
// calibrated in-house, frequency ranges inside the mode's TEM range and overlapping,
// dates at most 31 days apart. Status 255 without (usable) external files. 1, or -1 with
// status 0 on refusal.
int correctionLoad_Ext(const cal_file_list_t& files, cal_data_t& calData,
                       const std::atomic<int>* flags);

// Parses one external file into `corrX`, in the single-file form (lines 1 and 2 optional;
// without a mode line the data go to modes 0 and 3 at 15 V/m by frequency) or the
// multi-file form. 1, or -1 on refusal.
int readInExtCalFile(const cal_data_t& calData, cal_x_t& corrX, const cal_file_t& file,
                     bool singleFileForm, const std::atomic<int>* flags);
