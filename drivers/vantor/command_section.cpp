// Command sections: the line syntax and the reading of one section's keys.
#include "drivers/vantor/command_section.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drivers/vantor/number_text.h"

namespace ferrant::vantor {

using platform::com::ComError;

VisaLine split_visa_line(std::string_view text) {
    const size_t first = text.find('@');
    if (first == std::string_view::npos) return {0, std::string(text)};
    const std::string_view after = text.substr(first + 1);
    int32_t delay = 0;
    if (const auto number = leading_number(after)) {
        // Halves round away from zero, so "12.5" gives 13. The clamp must come before the cast,
        // because converting a double outside the int32_t range is undefined.
        const double rounded = std::round(*number);
        delay = static_cast<int32_t>(std::clamp<double>(
            rounded, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    const size_t second = after.find('@');
    // The delay still counts with a single '@': "READ@20" gives a delay of 20 and the command
    // "READ@20".
    if (second == std::string_view::npos) return {delay, std::string(text)};
    // Text before the first '@' is dropped, and further '@' characters stay in the command:
    // "ch@50@READ?" gives 50 and "READ?".
    return {delay, std::string(after.substr(second + 1))};
}

clsZundParam::clsZundParam(platform::com::HostUtil& util) : util_(&util) {}

void clsZundParam::SelectLine(int32_t NewLine) {
    const double count = LineCount();
    const double smaller = util_->SmallerOf(NewLine, std::span(&count, 1));
    const double one = 1;
    current_ = static_cast<int32_t>(util_->LargerOf(smaller, std::span(&one, 1)));
}

const clsZundParam::Line& clsZundParam::current(std::optional<int32_t> NewLine) {
    static const Line none{};
    if (NewLine) SelectLine(*NewLine);
    // Needed for an empty section, and also because ReadParameters can load fewer lines without
    // resetting current_. The reference returned below is valid only until lines_ is refilled.
    if (current_ < 1 || current_ > LineCount()) return none;
    return lines_[current_ - 1];
}

std::string clsZundParam::VisaString(std::optional<int32_t> NewLine) {
    return current(NewLine).command;
}
std::string clsZundParam::Response(std::optional<int32_t> NewLine) {
    return current(NewLine).response;
}
std::string clsZundParam::HeaderOffset(std::optional<int32_t> NewLine) {
    return current(NewLine).header_offset;
}
std::string clsZundParam::Delay(std::optional<int32_t> NewLine) {
    return std::to_string(current(NewLine).delay_ms);
}

void clsZundParam::ReadParameters(platform::com::SettingsObject* ConfFile,
                                  std::string_view Section) {
    if (!ConfFile) {
        lines_.assign(1, Line{});
        current_ = 1;
        return;
    }
    // Each read on its own: a failing one leaves its default.
    const auto text = [&](const std::string& key, std::string_view fallback) {
        try {
            return ConfFile->ReadText(Section, key, fallback);
        } catch (const ComError&) {
            return std::string(fallback);
        }
    };
    // Stays 0 when "Count" cannot be read, which leaves the section without lines.
    int32_t count = 0;
    try {
        count = ConfFile->ReadInteger(Section, "Count", 0);
    } catch (const ComError&) {
    }
    // The clamp comes before the cast, as a negative count would turn into a huge size. Assigning
    // also drops all lines of an earlier read.
    lines_.assign(static_cast<size_t>(std::clamp(count, 0, kMaxSectionLines)), Line{});
    for (size_t i = 0; i < lines_.size(); ++i) {
        // Keys count from 1, so lines_[0] comes from "VisaLine1".
        const std::string n = std::to_string(i + 1);
        Line& line = lines_[i];
        line.response = text("VisaResponse" + n, "");
        // A comma, not the digit 0: a default that splits numbers at their zeros would
        // turn 10 into 1 without a word.
        line.header_offset = text("HeaderOffset" + n, ",");
        VisaLine parts = split_visa_line(text("VisaLine" + n, ""));
        line.delay_ms = parts.delay_ms;
        line.command = std::move(parts.command);
    }
}

}  // namespace ferrant::vantor
