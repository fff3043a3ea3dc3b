// The most a driver takes from a peer as one reply. Replies are a line of numbers, and
// the server's largest answers (table dumps) stay below a megabyte; a peer that sends
// more without ending the reply is faulty and the read fails.
#pragma once

#include <cstddef>

namespace ferrant::drivers {

inline constexpr size_t kMaxReplyBytes = size_t(16) << 20;

}  // namespace ferrant::drivers
