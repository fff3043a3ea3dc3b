// A stand-in for the field-probe suite: a trace recorder with scripted error decisions,
// a device list of one device, data objects read from INI files in a temporary folder
// (a configuration file names its type under [FileInfo] FileType), waits in virtual time,
// and the driver library loaded with dlopen.
#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/vantor/sondel_exports.h"
#include "platform/com/interfaces.h"
#include "platform/win/ini_file.h"
#include "tests/support/driver_library.h"
#include "tests/support/server_process.h"

namespace ferrant::test {

using namespace platform::com;

struct TraceLine {
    std::string kind, component, cls, operation, detail, thread;
};

struct AskedDecision {
    int32_t number;
    std::string description;
    int32_t step;
};

class TraceRecorder : public HostTrace {
  public:
    bool Enabled() override { return enabled; }
    void Record(std::string_view kind, std::string_view component, std::string_view cls,
                std::string_view operation, std::string_view detail,
                std::string_view thread) override;
    // The next scripted answer, 0 (pass the error on) when the script is used up.
    int32_t ErrorDecision(const ComError& error, int32_t thread, int32_t step) override;

    // The operations of the records of `kind`, in order.
    std::vector<std::string> operations(std::string_view kind) const;

    bool enabled = true;
    std::vector<TraceLine> lines;
    std::deque<int32_t> answers;
    std::vector<AskedDecision> asked;
};

// A settings object over one INI file, read when it is opened.
class IniSettings : public SettingsObject {
  public:
    explicit IniSettings(const std::filesystem::path& path);
    std::string FileType() override { return ReadText("FileInfo", "FileType", ""); }
    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view fallback) override;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) override;

  private:
    platform::win::IniFile file_;
};

struct DeviceEntry {
    std::string type = "FieldProbe";
    std::string description = "probe";
    int32_t interface_code = 60;
    std::string visa_address;
};

class DeviceListStub : public HostDeviceList {
  public:
    std::string DeviceType(std::string_view) override { return device.type; }
    std::string Description(std::string_view) override { return device.description; }
    int32_t InterfaceCode(std::string_view) override { return device.interface_code; }
    std::string VisaAddress(std::string_view) override { return device.visa_address; }
    DeviceEntry device;
};

// Kind 1 opens the device settings file; kind 8 the named file, which must exist.
class IniData : public HostData {
  public:
    explicit IniData(std::filesystem::path device_settings)
        : settings_(std::move(device_settings)) {}
    std::unique_ptr<SettingsObject> Open(int32_t kind, int32_t mode, std::string_view name,
                                         int32_t a, int32_t b) override;

  private:
    std::filesystem::path settings_;
};

class VirtualUtil : public HostUtil {
  public:
    double LowerFrequencyLimit() override { return 1e5; }
    double UpperFrequencyLimit() override { return 6e9; }
    double SmallerOf(double value, std::span<const double> others) override;
    double LargerOf(double value, std::span<const double> others) override;
    void Wait(int32_t ms) override { waits.push_back(ms); }
    // Waits of exactly `ms`.
    size_t waits_of(int32_t ms) const;

    std::vector<int32_t> waits;
};

// The services, files and the loaded driver; one device named "Probe".
class FakeHost {
  public:
    FakeHost();
    ::testing::AssertionResult loaded() const;

    // Writes the configuration file (INI text without its [FileInfo] section, which is
    // added with `type`) and names it in the device settings.
    void write_config(const std::string& sections, const std::string& type = "GenericFieldProbe");
    // A new instance; the caller releases it with release().
    _clsSondel* create();
    void release(_clsSondel* instance) { release_(instance); }
    std::string prog_id() const { return prog_id_(); }
    const HostServices& services() const { return services_; }

    TempDir files;
    TraceRecorder trace;
    DeviceListStub device_list;
    IniData data;
    VirtualUtil util;

  private:
    DriverLibrary library_;
    HostServices services_;
    decltype(&Sondel_Create) create_ = nullptr;
    decltype(&Sondel_Release) release_ = nullptr;
    decltype(&Sondel_ProgID) prog_id_ = nullptr;
};

// An instance released at the end of the scope.
class Instance {
  public:
    explicit Instance(FakeHost& host) : host_(host), object_(host.create()) {}
    ~Instance() { host_.release(object_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    bool ok() const { return object_ != nullptr; }
    _clsSondel& sondel() { return *object_; }
    clsDevice& device() { return object_->Device(); }
    clsIFldPrbRemote& probe() { return object_->FieldProbe(); }

  private:
    FakeHost& host_;
    _clsSondel* object_;
};

}  // namespace ferrant::test
