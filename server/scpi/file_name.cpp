// The check on file names that clients give.
#include "server/scpi/file_name.h"

#include <algorithm>

bool file_name_allowed(std::string_view name) {
    if (name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    });
}

void file_name_refused(scpi::Context& ctx) {
    scpi::ErrorPush(ctx, -224);
}
