// Events that every TCP client must see (laser time-out, mode reset, frequency out of
// range, stream overrun) are queued as -200 with a text in the clients' error queue.
#pragma once

#include <string_view>

void add_error_to_error_queue(std::string_view text);
