// The VISA control the driver talks through, over our VISA library: a resource name,
// serial settings (applied to ASRL resources only), a time-out, a termination character,
// open, the status of the last open or write, write, read one reply, close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/visa/visa.h"

namespace ferrant::vantor {

// VISA codes, as the attributes take them.
struct SerialSettings {
    uint32_t baud = 9600;
    uint32_t data_bits = 8;
    uint32_t stop_bits = 10;
    uint32_t parity = 0;
    uint32_t flow_control = 0;
};

class VisaControl {
  public:
    VisaControl() = default;
    ~VisaControl() { Close(); }
    VisaControl(const VisaControl&) = delete;
    VisaControl& operator=(const VisaControl&) = delete;

    // A new name drops the serial settings; SetSerial gives them again for an ASRL one.
    void SetResourceName(std::string name) {
        resource_ = std::move(name);
        serial_ = false;
    }
    void SetSerial(const SerialSettings& settings);
    void SetTimeout(uint32_t ms) { timeout_ms_ = ms; }
    void SetTermination(char character, bool enabled);

    // Closes a session still open, then opens the resource with the settings above.
    void Open();
    // 0 after a good open or write; the failing VISA status otherwise.
    platform::visa::ViStatus Status() const { return status_; }
    void Write(std::string_view text);
    // One reply up to and with the termination character, within one time-out and the
    // reply limit; a failed read throws ComError with the VISA status as its number.
    std::string Read();
    void Close();

  private:
    std::string resource_;
    bool serial_ = false;
    SerialSettings settings_;
    uint32_t timeout_ms_ = 2000;
    char termination_ = '\n';
    bool termination_enabled_ = false;
    platform::visa::ViSession rm_ = platform::visa::VI_NULL;
    platform::visa::ViSession vi_ = platform::visa::VI_NULL;
    platform::visa::ViStatus status_ = platform::visa::VI_SUCCESS;
};

}  // namespace ferrant::vantor
