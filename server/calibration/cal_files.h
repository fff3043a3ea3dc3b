// Readers of the in-house calibration files of one probe: the TFP power sweeps (one file
// per calibration mode and frequency) and the TEM reference (one file per mode). They
// parse the in-memory file list, check every file, log each refusal and fill the
// probe's data set.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "server/calibration/cal_data.h"

// For every mode of the list, in order: a TFP block (header pass, then RSSI pass) in the
// mode's slot of `actCorrTfp`, which is sized to the mode list. A block is valid when both
// passes succeed and it holds a frequency and a power; otherwise the data set's check flag
// is cleared. 1 when every block is valid, else 0.
int correctionLoad_TFP(const cal_file_list_t& files, cal_data_t& calData,
                       const std::atomic<int>* flags);

// Line 0 of every TFP file of the block's mode, in list order, and the power list from
// the data lines of the first. `modeFiles` receives the list indexes of exactly these
// files; `calTime` is raised to the newest time stamp. 1, 0 when no file matched, or -1
// on refusal.
int correctionLoad_TfP_Header(const cal_file_list_t& files, cal_tfp_t& block,
                              std::vector<int>& modeFiles, uint64_t& calTime);

// The RSSI values of the files the header pass matched, into `calRssi`. 1, or -5 on
// refusal.
int correctionLoad_TfP_RSSI(const cal_file_list_t& files, cal_tfp_t& block,
                            std::span<const int> modeFiles);

// For every mode, its TEM file, searched after the previous mode's TEM file, into the
// mode's slot of `actCorrE`. 1 when every block is valid, else 0.
int correctionLoad_TEM(const cal_file_list_t& files, cal_data_t& calData,
                       const std::atomic<int>* flags);
