// The device sequences of the driver class: initialise, start and stop a test, zero, and
// measure (axis, frequency, trigger, trigger poll, values).
#include <charconv>

#include "drivers/vantor/number_text.h"
#include "drivers/vantor/sondel.h"

namespace ferrant::vantor {

namespace {

// 200 rounds of 200 ms bound the wait for an active device to about 40 s, plus the time the
// queries and their own delays take.
constexpr int32_t kCheckActiveRounds = 200;
constexpr int32_t kCheckActiveWaitMs = 200;
// 50 rounds of 100 ms make about 5 s for one pass; poll_trigger can run two passes, so about 10 s.
constexpr int32_t kTriggerRounds = 50;
constexpr int32_t kTriggerWaitMs = 100;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string_view set_axis_text(int32_t axis) {
    switch (axis) {
        case 0:
            return "XYZ";
        case 1:
            return "X";
        case 2:
            return "Y";
        case 3:
            return "Z";
        default:
            return "";
    }
}

// Differs from set_axis_text only outside 1 to 3: for axis 5 the SetAxis placeholder becomes
// empty, while the query still asks for "XYZ".
std::string_view read_axis_text(int32_t axis) {
    return axis >= 1 && axis <= 3 ? set_axis_text(axis) : "XYZ";
}

// Whole hertz in plain digits, whatever the locale.
std::string frequency_text(double hz) {
    // The largest double has 309 digits before the point, so 400 characters hold any finite value.
    // Precision 0 rounds: 1e9 gives "1000000000".
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, hz, std::chars_format::fixed, 0);
    return std::string(buffer, end.ptr);
}

// Empty parts are kept, so positions stay meaningful: "1;;2" gives "1", "" and "2". The parts are
// views into `text`, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    // An empty separator would be found at 0 each time and never advance, so the whole text
    // becomes the one part.
    if (separator.empty()) return {text};
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

// A value with decimal commas allowed; a text without a number (such as "NAN") is an
// error rather than a silent 0 V/m.
double measured_value(std::string_view part, const std::string& reply) {
    // Works on a copy, since `part` may be a view into the reply. read_all_axis splits first, so a
    // comma that separates values is gone before the rest turn into points: "1,25" reads as 1.25.
    std::string text(part);
    for (char& c : text)
        if (c == ',') c = '.';
    if (const auto value = leading_number(text)) return *value;
    throw ComError(kDriverError, "Invalid Measurement Result!\r\n" + reply);
}

}  // namespace

// VisaString(n) is called even when `command` replaces its text, and before Delay(), which is
// given no line number; keep that order. A delay text that does not start with a number makes
// std::stoi throw.
void clsSondel::send_line(Section section, int32_t n, const std::string* command) {
    clsZundParam& own_lines = lines(section);
    const std::string own = own_lines.VisaString(n);
    WriteToIFC(command ? *command : own, std::stoi(own_lines.Delay()));
}

void clsSondel::send_all(Section section) {
    for (int32_t n = 1; n <= lines(section).LineCount(); ++n) send_line(section, n);
}

void clsSondel::poll_check_active() {
    if (!has_lines(Section::CheckActive)) return;
    const std::string expected = lines(Section::CheckActive).Response(1);
    int32_t counter = kCheckActiveRounds;
    std::string reply;
    // Asks at least once, and waits after a matching reply too. Running out of rounds raises no
    // error; the caller's sequence simply goes on.
    do {
        send_line(Section::CheckActive, 1);
        reply = ReadFromIFC();
        --counter;
        host_.util->Wait(kCheckActiveWaitMs);
    } while (!reply_contains(reply, expected) && counter >= 1);
}

void clsSondel::poll_trigger() {
    const std::string expected = lines(Section::TriggerStatus).Response(1);
    int32_t counter = kTriggerRounds;
    bool forced = false;
    for (;;) {
        std::string reply;
        do {
            send_line(Section::TriggerStatus, 1);
            reply = ReadFromIFC();
            host_.util->Wait(kTriggerWaitMs);
            --counter;
        } while (!reply_contains(reply, expected) && counter > 0);
        // Ends on a match or after the second pass. Without a match the path is 50 queries, the
        // TriggerForce lines, 50 more queries, then a plain return, after which GetMeasValue reads
        // the values anyway.
        if (reply_contains(reply, expected) || forced) return;
        forced = true;
        if (!has_lines(Section::TriggerForce)) return;
        send_all(Section::TriggerForce);
        counter = kTriggerRounds;
    }
}

bool clsSondel::InitDevice() {
    constexpr char op[] = "InitDevice";
    trace_start(op);
    step(1, [&] { send_all(Section::Initialize); });
    step(2, [&] { poll_check_active(); });
    step(3, [&] {
        if (has_lines(Section::SetAvgCount)) send_line(Section::SetAvgCount, 1);
    });
    step(4, [&] {
        if (has_lines(Section::ActivateCorr)) send_line(Section::ActivateCorr, 1);
    });
    trace_end(op);
    return true;
}

void clsSondel::Initialize() {
    constexpr char op[] = "clsDevice_Initialize";
    trace_start(op);
    step(1, [&] { InitDevice(); });
    trace_end(op);
}

void clsSondel::StartTest() {
    constexpr char op[] = "clsDevice_StartTest";
    trace_start(op);
    // Without StartTest lines the CheckActive poll is skipped as well, since nothing was sent that
    // it could wait for.
    if (status_ != 0 && has_lines(Section::StartTest)) {
        step(1, [&] { send_all(Section::StartTest); });
        step(2, [&] { poll_check_active(); });
    }
    trace_end(op);
}

void clsSondel::StopTest() {
    constexpr char op[] = "clsDevice_StopTest";
    trace_start(op);
    if (status_ != 0) step(1, [&] { send_all(Section::StopTest); });
    trace_end(op);
}

void clsSondel::Zero() {
    constexpr char op[] = "clsIFldPrbRemote_Zero";
    trace_start(op);
    step(1, [&] {
        if (has_lines(Section::DoZeroing)) send_line(Section::DoZeroing, 1);
    });
    trace_end(op);
}

void clsSondel::Measure(double& value) {
    constexpr char op[] = "clsIFldPrbRemote_Measure";
    trace_start(op);
    double result = 0;
    // The result goes through a local, so an exception from the step leaves the caller's value as
    // it was.
    step(1, [&] { result = GetMeasValue(); });
    value = result;
    trace_end(op);
}

// The query, its reply and the conversion are one step, so a retry asks again.
double clsSondel::read_all_axis() {
    clsZundParam& all_axis = lines(Section::ReadAllAxis);
    send_line(Section::ReadAllAxis, 1);
    const std::string reply = ReadFromIFC();
    // The parts point into `reply`, which therefore has to stay alive and unchanged until the last
    // conversion.
    const std::vector<std::string_view> parts = split(reply, all_axis.HeaderOffset(1));
    if (parts.size() < 4)
        throw ComError(kDriverError, "Unsufficient Measurement Results!\r\n" + reply);
    std::array<double, 4> values{};
    // The reply's fourth value moves to index 0 and the first three to 1 to 3, matching the axis
    // codes (0 is XYZ, 1 is X). "1;2;3;3.74" split at ";" is stored as 3.74, 1, 2, 3; further
    // parts are ignored.
    for (size_t i = 0; i < 4; ++i) values[(i + 1) % 4] = measured_value(parts[i], reply);
    // Stored only once all four have converted, so a bad part leaves the previous results whole.
    axis_results_ = values;
    return axis_ >= 0 && axis_ <= 3 ? axis_results_[axis_] : 0;
}

double clsSondel::read_axis_result() {
    const std::string command =
        replace_all(lines(Section::ReadAxisResult).VisaString(1), "%AXIS%", read_axis_text(axis_));
    send_line(Section::ReadAxisResult, 1, &command);
    const std::string reply = ReadFromIFC();
    return measured_value(reply, reply);
}

// The order matters: axis and frequency must be set before the trigger, and the trigger poll must
// end before the values are read.
double clsSondel::GetMeasValue() {
    constexpr char op[] = "GetMeasValue";
    trace_start(op);
    double result = 0;
    step(1, [&] {
        if (!has_lines(Section::SetAxis)) return;
        const std::string command =
            replace_all(lines(Section::SetAxis).VisaString(1), "%AXIS%", set_axis_text(axis_));
        send_line(Section::SetAxis, 1, &command);
    });
    step(2, [&] {
        if (!has_lines(Section::SetMeasFreq)) return;
        const std::string command = replace_all(lines(Section::SetMeasFreq).VisaString(1), "%FRQ%",
                                                frequency_text(frequency_));
        send_line(Section::SetMeasFreq, 1, &command);
    });
    step(3, [&] { send_all(Section::Trigger); });
    step(4, [&] {
        if (has_lines(Section::TriggerStatus)) poll_trigger();
    });
    step(5, [&] {
        // When the file defines both queries, ReadAllAxis wins; only that path refreshes what
        // get_AxisResult returns.
        if (has_lines(Section::ReadAllAxis))
            result = read_all_axis();
        else if (has_lines(Section::ReadAxisResult))
            result = read_axis_result();
        else
            throw ComError(kDriverError, "No Read Measurement Results command defined!");
    });
    trace_end(op);
    return result;
}

}  // namespace ferrant::vantor
