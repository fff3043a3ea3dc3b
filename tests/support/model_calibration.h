// A calibration set written to a folder of its own and loaded into a unit list's
// calibration store, for in-process tests and benchmarks whose units need their probe's
// calibration.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/support/cal_set.h"
#include "tests/support/server_process.h"

struct vexa_list_t;

namespace ferrant::test {

class ModelCalibration {
  public:
    // Writes the sets of `specs` and loads them into `list`'s store, which refers to the
    // folder's path text held here: `list` must not outlive this.
    ModelCalibration(vexa_list_t& list, std::initializer_list<CalSetSpec> specs);
    ModelCalibration(vexa_list_t& list, const CalSetSpec& spec) : ModelCalibration(list, {spec}) {}
    // Why a set could not be written; empty when all were.
    const std::string& error() const { return error_; }

  private:
    TempDir folder_;
    std::string path_;
    std::string error_;
};

}  // namespace ferrant::test
