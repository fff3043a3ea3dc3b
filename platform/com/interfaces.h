// The interfaces between the field-probe suite and a driver class it creates, as abstract
// classes. The suite implements the host objects (trace, device list, data, utility) and
// hands them to the driver when it creates an instance; the driver implements `clsDevice`,
// `clsIFldPrbRemote` and its default interface `_clsSondel`. Failures cross either way as
// `ComError`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_error.h"

namespace ferrant::platform::com {

// Trace records and the error decision.
class HostTrace {
  public:
    virtual ~HostTrace() = default;
    virtual bool Enabled() = 0;
    virtual void Record(std::string_view kind, std::string_view component, std::string_view cls,
                        std::string_view operation, std::string_view detail,
                        std::string_view thread) = 0;
    // 5: run the failed step again; any other answer: pass the error on.
    virtual int32_t ErrorDecision(const ComError& error, int32_t thread, int32_t step) = 0;
};

// The suite's device list, by device name.
class HostDeviceList {
  public:
    virtual ~HostDeviceList() = default;
    virtual std::string DeviceType(std::string_view name) = 0;
    virtual std::string Description(std::string_view name) = 0;
    virtual int32_t InterfaceCode(std::string_view name) = 0;
    virtual std::string VisaAddress(std::string_view name) = 0;
};

// One opened data object: the device settings or a file of sections and keys.
class SettingsObject {
  public:
    virtual ~SettingsObject() = default;
    virtual std::string FileType() = 0;
    virtual std::string ReadText(std::string_view section, std::string_view key,
                                 std::string_view fallback) = 0;
    virtual int32_t ReadInteger(std::string_view section, std::string_view key,
                                int32_t fallback) = 0;
};

inline constexpr int32_t kDataDeviceSettings = 1;
inline constexpr int32_t kDataFile = 8;
inline constexpr int32_t kDataModeRead = 10;

class HostData {
  public:
    virtual ~HostData() = default;
    // Never null; a failure is thrown.
    virtual std::unique_ptr<SettingsObject> Open(int32_t kind, int32_t mode, std::string_view name,
                                                 int32_t a, int32_t b) = 0;
};

class HostUtil {
  public:
    virtual ~HostUtil() = default;
    virtual double LowerFrequencyLimit() = 0;
    virtual double UpperFrequencyLimit() = 0;
    virtual double SmallerOf(double value, std::span<const double> others) = 0;
    virtual double LargerOf(double value, std::span<const double> others) = 0;
    virtual void Wait(int32_t ms) = 0;
};

struct HostServices {
    HostTrace* trace;
    HostDeviceList* device_list;
    HostData* data;
    HostUtil* util;
};

class clsDevice {
  public:
    virtual ~clsDevice() = default;
    virtual std::string get_Name() = 0;
    virtual void put_Name(const std::string& name) = 0;
    virtual std::string get_Description() = 0;
    virtual std::string get_DeviceType() = 0;
    virtual int32_t get_Interface() = 0;
    virtual int32_t get_Address() = 0;
    virtual void put_Status(int32_t status) = 0;
    virtual int32_t get_Status() = 0;
    virtual std::array<std::string, 4> get_Info() = 0;
    virtual double get_MaxFrequency() = 0;
    virtual double get_MinFrequency() = 0;
    virtual void ShowDeviceDialog(int32_t mode, const std::string& data,
                                  const std::string& section) = 0;
    virtual void Initialize() = 0;
    virtual void Check() = 0;
    virtual void WriteSettingsFile(const std::string& file, const std::string& section) = 0;
    virtual void ReadSettingsFile(const std::string& file, const std::string& section) = 0;
    virtual void StartTest() = 0;
    virtual void StopTest() = 0;
    // Lower bound 0.
    virtual std::vector<int32_t> GetInterfaces(const std::string& device_type) = 0;
    virtual std::string GetSettingsString(const std::string& file, const std::string& section) = 0;
};

enum gcAxis : int32_t { gcAxisAll = 0, gcAxisX = 1, gcAxisY = 2, gcAxisZ = 3 };

class clsIFldPrbRemote {
  public:
    virtual ~clsIFldPrbRemote() = default;
    virtual void put_FreqCorr(int16_t value) = 0;
    virtual void put_Frequency(double hz) = 0;
    virtual bool get_IsMultiChannel() = 0;
    virtual bool get_SupMultiAxis() = 0;
    virtual bool get_UseAutoRange() = 0;
    virtual void put_Board(int32_t board) = 0;
    virtual void put_SwitchOffTime(int32_t time) = 0;
    virtual void put_Range(int32_t range) = 0;
    virtual std::array<double, 4> get_AxisResult() = 0;
    virtual void put_ChanAvgSel(int32_t value) = 0;
    virtual void put_EnableZeroing(bool on) = 0;
    virtual int32_t get_Detector() = 0;
    virtual void put_Detector(int32_t detector) = 0;
    virtual void put_ModParam(int32_t value) = 0;
    virtual void Zero() = 0;
    virtual void SetAxis(gcAxis axis) = 0;
    virtual void Measure(double& value) = 0;
    virtual void GetParametersFromDevList() = 0;
    virtual int32_t get_Channels() = 0;
    virtual void put_MeasureUnit(int32_t unit) = 0;
};

// The driver class's default interface; it also hands out the two suite interfaces of the
// same object.
class _clsSondel {
  public:
    virtual ~_clsSondel() = default;
    virtual void clsIFldPrbRemote_Zero() = 0;
    virtual void clsIFldPrbRemote_SetAxis(gcAxis axis) = 0;
    virtual void clsIFldPrbRemote_Measure(double& value) = 0;
    virtual void clsIFldPrbRemote_GetParametersFromDevList() = 0;
    virtual clsDevice& Device() = 0;
    virtual clsIFldPrbRemote& FieldProbe() = 0;
};

}  // namespace ferrant::platform::com
