// The calibration store: the data sets of every probe whose calibration files under the
// calibration folder are complete and valid. A probe's files lie in a folder "sn<N>" or
// in an archive "sn<N>.zip"; they are read whole into memory, parsed, and summarised in
// the "Calibration Data Summary" box. Rebuilt by main at start and on every reset, while
// no unit exists; read-only in between.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/calibration/cal_data.h"

// Throws the store's contents away, loads every probe of the folder `*list.calPath`,
// prints the summary box and keeps the probes whose every mode loaded.
void loadCompleteCalibrationData(corr_list_t& list);

// The probe serials of the folder's "sn*" folders and "sn*.zip" archives, each once,
// ascending. Their number, or -1 when the folder cannot be read.
int getAvailableCalDatSerialnumberList(const std::string& folder, std::vector<int>& serials);

// Reads the calibration files of probe `serial` from its folder or its archive, sorted
// by name, with the mode list. 1; -1 when neither or both exist; -2 on archive problems;
// -3 on folder problems or without files.
int readInCalDataFromFiles(const std::string& folder, int serial, cal_file_list_t& files,
                           const std::atomic<int>* flags);

// A probe's data set from its files: TFP, then TEM, then external, each only after the
// previous step succeeded. Its check flag tells success; null without memory.
std::unique_ptr<cal_data_t> correctionLoadModes(int serial, const cal_file_list_t& files,
                                                const std::atomic<int>* flags);

void cleanFileListData(cal_file_list_t& files);
void cleanUpSingleCalData(std::unique_ptr<cal_data_t>& data);
void cleanupCorrList(corr_list_t& list);
