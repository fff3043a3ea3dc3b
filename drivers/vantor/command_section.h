// One command section of the probe's configuration file (`clsZundParam`): its lines, each
// a command with a delay, the text a reply must contain and the value separator, and a
// current line that the accessors read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/interfaces.h"

namespace ferrant::vantor {

// More lines than any probe needs; a larger "Count" is cut to this.
inline constexpr int32_t kMaxSectionLines = 1000;

struct VisaLine {
    int32_t delay_ms;
    std::string command;
};

// "text@delay@command", "@delay@command" or a bare command; a single "@" leaves the whole
// text as the command.
VisaLine split_visa_line(std::string_view text);

class clsZundParam {
  public:
    explicit clsZundParam(platform::com::HostUtil& util);

    int32_t LineCount() const { return static_cast<int32_t>(lines_.size()); }
    // With `NewLine`, that line (clamped to the section) becomes current first.
    std::string VisaString(std::optional<int32_t> NewLine = {});
    std::string Response(std::optional<int32_t> NewLine = {});
    std::string HeaderOffset(std::optional<int32_t> NewLine = {});
    // Decimal text.
    std::string Delay(std::optional<int32_t> NewLine = {});

    // Fills the section from `ConfFile` (null: one empty line). A key that cannot be read
    // keeps its default.
    void ReadParameters(platform::com::SettingsObject* ConfFile, std::string_view Section);

  private:
    struct Line {
        std::string command;
        std::string response;
        std::string header_offset;
        int32_t delay_ms = 0;
    };
    void SelectLine(int32_t NewLine);
    // The current line; an empty one when the section has none.
    const Line& current(std::optional<int32_t> NewLine);

    platform::com::HostUtil* util_;
    std::vector<Line> lines_{1};
    int32_t current_ = 1;
};

}  // namespace ferrant::vantor
