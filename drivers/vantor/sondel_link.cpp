// The VISA link of the driver class: Check connects and identifies the device; every
// sequence sends through WriteToIFC and reads through ReadFromIFC.
#include "drivers/vantor/sondel.h"

namespace ferrant::vantor {

namespace {

SerialSettings serial_codes(int32_t baud, int32_t data_bits, int32_t stop_bits, int32_t parity) {
    return {.baud = static_cast<uint32_t>(baud),
            .data_bits = data_bits == 7 ? 7u : 8u,
            .stop_bits = stop_bits == 1 ? 10u : 20u,
            .parity = parity == 1 || parity == 2 ? static_cast<uint32_t>(parity) : 0u,
            .flow_control = 0};
}

}  // namespace

bool reply_contains(std::string_view reply, std::string_view text) {
    return !reply.empty() && reply.find(text) != std::string_view::npos;
}

void clsSondel::Check() {
    constexpr char op[] = "clsDevice_Check";
    trace_start(op);
    step(1, [&] { CheckDevicePhysical(); });
    trace_end(op);
}

void clsSondel::CheckDevicePhysical() {
    constexpr char op[] = "CheckDevicePhysical";
    trace_start(op);
    if (status_ == 0 || !form_) {
        status_ = 0;
        trace_end(op);
        return;
    }
    clsZundParam& identify = lines(Section::Identify);
    try {
        // Without an Identify line there is nothing that could identify the device.
        if (!has_lines(Section::Identify)) {
            status_ = 0;
            trace_end(op);
            return;
        }
        form_->SetResourceName(visa_resource_);
        if (visa_resource_.find("ASRL") != std::string::npos)
            form_->SetSerial(serial_codes(baud_, data_bits_, stop_bits_, parity_));
        form_->SetTimeout(10000);
        form_->SetTermination(termination_, true);
        form_->Open();
        if (form_->Status() != 0) {
            status_ = 0;
            form_->Close();
        } else {
            status_ = 1;
            WriteToIFC(identify.VisaString(1), std::stoi(identify.Delay(1)));
            const std::string reply = ReadFromIFC();
            if (reply_contains(reply, identify.Response(1))) {
                info_[2] = reply;
            } else {
                // Closed whatever Status was on entry: an open session per failed Check
                // would use up the server's client slots.
                status_ = 0;
                form_->Close();
            }
        }
    } catch (const ComError&) {
        status_ = 0;
        form_->Close();
    }
    trace_end(op);
}

void clsSondel::WriteToIFC(const std::string& command, int32_t delay_ms) {
    constexpr char op[] = "WriteToIFC";
    trace_start(op);
    const double zero = 0;
    const double delay = host_.util->LargerOf(delay_ms, std::span(&zero, 1));
    // Sending again is what a retry of a failed write means.
    step(1, [&] {
        if (status_ != 1) return;
        if (form_) form_->Write(command + terminator_);
        if (!form_ || form_->Status() != 0) throw ComError(kDriverError, "VISA Cmd: " + command);
    });
    if (delay > 30) host_.util->Wait(static_cast<int32_t>(delay));
    trace_end(op);
}

std::string clsSondel::ReadFromIFC() {
    constexpr char op[] = "ReadFromIFC";
    trace_start(op);
    std::string reply;
    step(1, [&] {
        if (status_ == 1 && form_) reply = form_->Read();
    });
    trace_end(op);
    return reply;
}

}  // namespace ferrant::vantor
