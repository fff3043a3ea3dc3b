// Test helpers over viRead and viWrite that work in strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/visa/visa.h"

namespace ferrant::test {

struct ReadResult {
    platform::visa::ViStatus status;
    std::string text;  // the bytes placed, as many as the read reported
    friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

inline ReadResult read_text(platform::visa::ViSession vi, size_t count) {
    std::string buf(count, '\0');
    platform::visa::ViUInt32 got = 0xFFFFFFFF;
    auto status = platform::visa::viRead(vi, reinterpret_cast<platform::visa::ViPBuf>(buf.data()),
                                         static_cast<platform::visa::ViUInt32>(count), &got);
    buf.resize(got <= count ? got : 0);
    return {status, buf};
}

inline platform::visa::ViStatus write_text(platform::visa::ViSession vi, std::string_view text) {
    return platform::visa::viWrite(vi, reinterpret_cast<platform::visa::ViConstBuf>(text.data()),
                                   static_cast<platform::visa::ViUInt32>(text.size()), nullptr);
}

}  // namespace ferrant::test
