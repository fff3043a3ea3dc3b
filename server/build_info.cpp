// The one place that reads the compiler's build date and time.
#include "server/build_info.h"

const char* build_date() {
    return __DATE__;
}
const char* build_time() {
    return __TIME__;
}
