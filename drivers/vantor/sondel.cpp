// The driver class: creation and release, trace records, the error decision, the Name and
// Status setters, the configuration file, and the library's entry points.
#include "drivers/vantor/sondel.h"

#include "drivers/vantor/sondel_exports.h"
#include "platform/com/step_runner.h"
#include "platform/win/message_box.h"

namespace ferrant::vantor {

// The order must match the enum Section: read_configuration fills sections_[i] from the name at i,
// while lines() picks an entry by enum value. Two names swapped here would load one command's
// lines under the other without any error.
const std::array<const char*, kSectionCount> kSectionNames = {
    "Identify",      "Initialize",     "CheckActive",  "SetAxis",   "SetAvgCount",
    "DoZeroing",     "SetMeasFreq",    "ActivateCorr", "Trigger",   "TriggerForce",
    "TriggerStatus", "ReadAxisResult", "ReadAllAxis",  "StartTest", "StopTest"};

namespace {
constexpr char kFileType[] = "GenericFieldProbe";
}  // namespace

// Makes one entry per Section value up front, so lines() and has_lines() can index sections_ even
// before a configuration file was read.
clsSondel::clsSondel(const HostServices& host) : host_(host) {
    sections_.reserve(kSectionCount);
    for (size_t i = 0; i < kSectionCount; ++i) sections_.emplace_back(*host_.util);
}

clsSondel::~clsSondel() {
    if (form_) form_->Close();
}

void clsSondel::trace_start(std::string_view operation, std::string_view detail) {
    if (!host_.trace->Enabled()) return;
    host_.trace->Record("start", "Vantor_FieldProbe", "clsSondel", operation, detail,
                        std::to_string(current_thread_id()));
}

void clsSondel::trace_end(std::string_view operation) {
    if (!host_.trace->Enabled()) return;
    host_.trace->Record("end", "", "", operation, "", std::to_string(current_thread_id()));
}

void clsSondel::step(int32_t number, const std::function<void()>& body) {
    run_step(*host_.trace, number, body);
}

// name_ is set before the steps because the device-list and settings lookups in them use it as
// their key.
void clsSondel::put_Name(const std::string& name) {
    constexpr char op[] = "Let clsDevice_Name";
    trace_start(op, name == "Name" ? "True" : "False");
    name_ = name;
    step(1, [&] { device_type_ = host_.device_list->DeviceType(name_); });
    step(2, [&] { GetParametersFromDevList(); });
    // A newly named device counts as not connected. CheckDevicePhysical returns at once while
    // Status is 0, so the caller must put a nonzero Status before Check can open the session.
    status_ = 0;
    trace_end(op);
}

void clsSondel::put_Status(int32_t status) {
    constexpr char op[] = "Let clsDevice_Status";
    trace_start(op);
    status_ = status;
    trace_end(op);
}

void clsSondel::GetParametersFromDevList() {
    constexpr char op[] = "clsIFldPrbRemote_GetParametersFromDeviceList";
    trace_start(op);
    step(1, [&] {
        interface_ = host_.device_list->InterfaceCode(name_);
        description_ = host_.device_list->Description(name_);
    });
    step(2, [&] {
        auto settings = host_.data->Open(kDataDeviceSettings, kDataModeRead, "a", 0, 0);
        config_path_ = settings->ReadText(name_, "GenericCfgFile", "");
    });
    // An empty path skips the file, but the VISA address is still looked up afterwards.
    if (!config_path_.empty()) step(3, [&] { read_configuration(); });
    step(4, [&] { visa_resource_ = host_.device_list->VisaAddress(name_); });
    // Kept across later calls, so a second put_Name reuses the same control. Nothing is opened
    // here; that waits for Check.
    if (!form_) form_ = std::make_unique<VisaControl>();
    trace_end(op);
}

void clsSondel::read_configuration() {
    auto file = host_.data->Open(kDataFile, kDataModeRead, config_path_, 0, 0);
    if (file->FileType() != kFileType) {
        file.reset();
        platform::win::message_box(0,
                                   name_ + ": Configuration File <" + config_path_ +
                                       "> is no Generic Field Probe configuration file!",
                                   name_, platform::win::MB_OK | platform::win::MB_ICONERROR);
        config_path_.clear();
        return;
    }
    constexpr char visa[] = "VisaSettings";
    // terminator_ is appended to each command sent, while termination_ is the single character
    // that ends a reply. Hence 3 sends CR LF but reads up to LF, which leaves the CR inside the
    // reply text. A missing entry counts as 2, LF both ways.
    switch (file->ReadInteger(visa, "EOITermination", 2)) {
        case 1:
            terminator_ = "\r";
            termination_ = '\r';
            break;
        case 3:
            terminator_ = "\r\n";
            termination_ = '\n';
            break;
        default:
            terminator_ = "\n";
            termination_ = '\n';
    }
    timeout_ = file->ReadInteger(visa, "Timeout", 3000);
    // Kept as the file gives them; serial_codes turns them into VISA codes during Check, so StopB
    // 1 becomes 10, and only for a resource name that contains ASRL.
    baud_ = file->ReadInteger(visa, "Baud", 9600);
    data_bits_ = file->ReadInteger(visa, "DataB", 8);
    stop_bits_ = file->ReadInteger(visa, "StopB", 1);
    parity_ = file->ReadInteger(visa, "Parity", 0);
    for (size_t i = 0; i < kSectionCount; ++i)
        sections_[i].ReadParameters(file.get(), kSectionNames[i]);
}

}  // namespace ferrant::vantor

extern "C" {

const char* Sondel_ProgID() {
    return "Vantor_Sondel.clsSondel";
}

ferrant::platform::com::_clsSondel* Sondel_Create(
    const ferrant::platform::com::HostServices* host) {
    if (!host || !host->trace || !host->device_list || !host->data || !host->util) return nullptr;
    // Ownership leaves the unique_ptr here; the caller holds it until Sondel_Release takes the
    // pointer back.
    return std::make_unique<ferrant::vantor::clsSondel>(*host).release();
}

void Sondel_Release(ferrant::platform::com::_clsSondel* instance) {
    // Release ignores errors: closing the session never throws.
    std::unique_ptr<ferrant::platform::com::_clsSondel> owned(instance);
}

}  // extern "C"
