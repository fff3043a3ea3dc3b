// The driver class `clsSondel`: one instance per field-probe device of the suite, reached
// through `clsDevice`, `clsIFldPrbRemote` and its own `_clsSondel`. Every text it sends
// comes from the device's configuration file and goes out through a VISA control; every
// wait goes through the suite's utility object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/vantor/command_section.h"
#include "drivers/vantor/visa_control.h"
#include "platform/com/interfaces.h"

namespace ferrant::vantor {

using namespace platform::com;

inline constexpr int32_t kDriverError = 4012;
inline constexpr char kDefaultResource[] = "TCPIP0::127.0.0.1::10000::SOCKET";

// The command sections, in the order the file is read.
enum class Section : size_t {
    Identify,
    Initialize,
    CheckActive,
    SetAxis,
    SetAvgCount,
    DoZeroing,
    SetMeasFreq,
    ActivateCorr,
    Trigger,
    TriggerForce,
    TriggerStatus,
    ReadAxisResult,
    ReadAllAxis,
    StartTest,
    StopTest,
};
inline constexpr size_t kSectionCount = static_cast<size_t>(Section::StopTest) + 1;
extern const std::array<const char*, kSectionCount> kSectionNames;

// A reply contains `text` when the reply is not empty and holds it; so an empty expected
// text matches any reply but an empty one.
bool reply_contains(std::string_view reply, std::string_view text);

class clsSondel final : public _clsSondel, public clsDevice, public clsIFldPrbRemote {
  public:
    explicit clsSondel(const HostServices& host);
    ~clsSondel() override;

    // _clsSondel
    void clsIFldPrbRemote_Zero() override { Zero(); }
    void clsIFldPrbRemote_SetAxis(gcAxis axis) override { SetAxis(axis); }
    void clsIFldPrbRemote_Measure(double& value) override { Measure(value); }
    void clsIFldPrbRemote_GetParametersFromDevList() override { GetParametersFromDevList(); }
    clsDevice& Device() override { return *this; }
    clsIFldPrbRemote& FieldProbe() override { return *this; }

    // clsDevice
    std::string get_Name() override { return name_; }
    void put_Name(const std::string& name) override;
    std::string get_Description() override { return description_; }
    std::string get_DeviceType() override { return device_type_; }
    int32_t get_Interface() override { return interface_; }
    int32_t get_Address() override { return 0; }
    void put_Status(int32_t status) override;
    int32_t get_Status() override { return status_; }
    std::array<std::string, 4> get_Info() override { return info_; }
    double get_MaxFrequency() override { return host_.util->UpperFrequencyLimit(); }
    double get_MinFrequency() override { return host_.util->LowerFrequencyLimit(); }
    void ShowDeviceDialog(int32_t, const std::string&, const std::string&) override {}
    void Initialize() override;
    void Check() override;
    void WriteSettingsFile(const std::string&, const std::string&) override {}
    void ReadSettingsFile(const std::string&, const std::string&) override {}
    void StartTest() override;
    void StopTest() override;
    std::vector<int32_t> GetInterfaces(const std::string&) override { return {60}; }
    std::string GetSettingsString(const std::string&, const std::string&) override { return {}; }

    // clsIFldPrbRemote
    void put_FreqCorr(int16_t value) override { freq_corr_ = value; }
    void put_Frequency(double hz) override { frequency_ = hz; }
    bool get_IsMultiChannel() override { return false; }
    bool get_SupMultiAxis() override { return true; }
    bool get_UseAutoRange() override { return true; }
    void put_Board(int32_t) override {}
    void put_SwitchOffTime(int32_t) override {}
    void put_Range(int32_t) override {}
    std::array<double, 4> get_AxisResult() override { return axis_results_; }
    void put_ChanAvgSel(int32_t) override {}
    void put_EnableZeroing(bool) override {}
    int32_t get_Detector() override { return 3; }
    void put_Detector(int32_t detector) override { detector_ = detector; }
    void put_ModParam(int32_t) override {}
    void Zero() override;
    void SetAxis(gcAxis axis) override { axis_ = axis; }
    void Measure(double& value) override;
    void GetParametersFromDevList() override;
    int32_t get_Channels() override { return 1; }
    void put_MeasureUnit(int32_t) override {}

  private:
    // Trace records and the error decision (sondel.cpp).
    void trace_start(std::string_view operation, std::string_view detail = {});
    void trace_end(std::string_view operation);
    void step(int32_t number, const std::function<void()>& body);
    void read_configuration();

    // The VISA link (sondel_link.cpp).
    void CheckDevicePhysical();
    void WriteToIFC(const std::string& command, int32_t delay_ms);
    std::string ReadFromIFC();

    // The device sequences (sondel_sequences.cpp).
    bool InitDevice();
    double GetMeasValue();
    clsZundParam& lines(Section section) { return sections_[static_cast<size_t>(section)]; }
    bool has_lines(Section section) const {
        return sections_[static_cast<size_t>(section)].LineCount() > 0;
    }
    // Line `n` of `section`, with `command` in place of its own when given.
    void send_line(Section section, int32_t n, const std::string* command = nullptr);
    void send_all(Section section);
    void poll_check_active();
    void poll_trigger();
    double read_all_axis();
    double read_axis_result();

    HostServices host_;
    std::string name_;
    std::string description_;
    std::string device_type_;
    int32_t interface_ = 60;
    int32_t status_ = 0;
    int32_t axis_ = 0;
    double frequency_ = 0;
    int32_t detector_ = 0;
    int16_t freq_corr_ = 0;
    std::array<double, 4> axis_results_{};
    std::array<std::string, 4> info_{"", "", "", kDefaultResource};
    std::string visa_resource_ = kDefaultResource;
    std::string config_path_;
    std::string terminator_;
    char termination_ = 0;
    int32_t timeout_ = 0;
    int32_t baud_ = 0, data_bits_ = 0, stop_bits_ = 0, parity_ = 0;
    std::vector<clsZundParam> sections_;
    std::unique_ptr<VisaControl> form_;
};

}  // namespace ferrant::vantor
