// The box hook of the application.
#include "drivers/talvor/app_message_box.h"

#include "drivers/talvor/constants.h"
#include "platform/win/message_box.h"

namespace ferrant::talvor {
namespace {

AppMessageBoxHook g_hook = nullptr;

}  // namespace

void SetAppMessageBoxHook(AppMessageBoxHook hook) {
    g_hook = hook;
}

int AppMessageBox(std::string_view text, unsigned type) {
    if (g_hook) return g_hook(text, type);
    return platform::win::message_box(0, text, kSuiteName, type);
}

}  // namespace ferrant::talvor
