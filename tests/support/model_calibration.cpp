/*
 * Writes each requested calibration set into a temporary folder, then points the unit list's
 * calibration store at that folder and loads it; a failed write stops further writing, not the
 * load.
 */
#include "tests/support/model_calibration.h"

#include "server/calibration/cal_store.h"
#include "server/link/vexa.h"

namespace ferrant::test {

ModelCalibration::ModelCalibration(vexa_list_t& list, std::initializer_list<CalSetSpec> specs)
    : path_(folder_.path().string()) {
    for (const CalSetSpec& spec : specs) {
        if (!write_cal_folder(folder_.path(), spec.serial, make_cal_set(spec), &error_)) break;
    }
    list.corrList.debugFlags = &list.debugFlags;
    list.corrList.calPath = &path_;
    loadCompleteCalibrationData(list.corrList);
}

}  // namespace ferrant::test
