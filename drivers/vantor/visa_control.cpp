// The VISA control: settings are kept until the open and then written to the session.
#include "drivers/vantor/visa_control.h"

#include <algorithm>
#include <cstdint>

#include "drivers/reply_limit.h"
#include "platform/com/com_error.h"
#include "platform/os/clock.h"

namespace ferrant::vantor {

using namespace platform::visa;

namespace {

platform::com::ComError read_failed(ViStatus status) {
    return platform::com::ComError(status, "VISA Read: the read failed");
}

}  // namespace

// Call it after SetResourceName, which clears serial_, and before Open, which is where the
// settings reach the session.
void VisaControl::SetSerial(const SerialSettings& settings) {
    serial_ = true;
    settings_ = settings;
}

void VisaControl::SetTermination(char character, bool enabled) {
    termination_ = character;
    termination_enabled_ = enabled;
}

void VisaControl::Open() {
    Close();
    status_ = viOpenDefaultRM(&rm_);
    if (status_ < VI_SUCCESS) return;
    // If this fails, rm_ stays open until the next Close, so the caller should close after a bad
    // Status as well.
    status_ = viOpen(rm_, resource_.c_str(), VI_NO_LOCK, 0, &vi_);
    if (status_ < VI_SUCCESS) return;
    // The first failing attribute keeps its status and the later ones are skipped, so Status()
    // names the original cause.
    const auto set = [&](ViAttr attribute, ViAttrState value) {
        if (status_ >= VI_SUCCESS) status_ = viSetAttribute(vi_, attribute, value);
    };
    set(VI_ATTR_TMO_VALUE, timeout_ms_);
    set(VI_ATTR_TERMCHAR, static_cast<unsigned char>(termination_));
    set(VI_ATTR_TERMCHAR_EN, termination_enabled_ ? VI_TRUE : VI_FALSE);
    if (serial_) {
        set(VI_ATTR_ASRL_BAUD, settings_.baud);
        set(VI_ATTR_ASRL_DATA_BITS, settings_.data_bits);
        set(VI_ATTR_ASRL_STOP_BITS, settings_.stop_bits);
        set(VI_ATTR_ASRL_PARITY, settings_.parity);
        set(VI_ATTR_ASRL_FLOW_CNTRL, settings_.flow_control);
    }
    // Positive VISA codes are successes with a remark; callers test Status() against 0, so they
    // are folded into VI_SUCCESS.
    if (status_ > VI_SUCCESS) status_ = VI_SUCCESS;
}

void VisaControl::Write(std::string_view text) {
    ViUInt32 written = 0;
    status_ = viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()),
                      static_cast<ViUInt32>(text.size()), &written);
    // A short write counts as a failure, since the device would hold only part of a command.
    if (status_ >= VI_SUCCESS && written != text.size()) status_ = VI_ERROR_IO;
    if (status_ > VI_SUCCESS) status_ = VI_SUCCESS;
}

std::string VisaControl::Read() {
    // One time-out for the whole reply: each chunk may only take what is left of it.
    const int64_t deadline_ns = platform::os::now_ns() + int64_t(timeout_ms_) * 1'000'000;
    struct RestoreTimeout {
        ViSession vi;
        uint32_t ms;
        ~RestoreTimeout() { viSetAttribute(vi, VI_ATTR_TMO_VALUE, ms); }
    } restore{vi_, timeout_ms_};
    std::string reply;
    ViByte buffer[512];
    for (;;) {
        const int64_t remaining_ns = std::max<int64_t>(deadline_ns - platform::os::now_ns(), 0);
        viSetAttribute(vi_, VI_ATTR_TMO_VALUE, ViAttrState((remaining_ns + 999'999) / 1'000'000));
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi_, buffer, sizeof buffer, &got);
        reply.append(reinterpret_cast<const char*>(buffer), got);
        if (status < VI_SUCCESS) throw read_failed(status);
        if (status != VI_SUCCESS_MAX_CNT) return reply;
        if (reply.size() > drivers::kMaxReplyBytes) throw read_failed(VI_ERROR_IO);
        if (platform::os::now_ns() >= deadline_ns) throw read_failed(VI_ERROR_TMO);
    }
}

void VisaControl::Close() {
    // Closing the resource manager closes the session opened through it.
    if (rm_ != VI_NULL) viClose(rm_);
    // Clearing both handles makes a repeated Close do nothing, as when the destructors follow an
    // explicit one.
    rm_ = VI_NULL;
    vi_ = VI_NULL;
}

}  // namespace ferrant::vantor
