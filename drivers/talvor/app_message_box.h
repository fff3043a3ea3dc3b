// The library's message box. Every box of the common code (error reports, database
// errors) goes through the application's box hook, so that inside a driver it gets the
// driver's caption, icon rule and owner window like the driver's own boxes. Without an
// application the box has the suite's caption and no owner.
#pragma once

#include <string_view>

namespace ferrant::talvor {

using AppMessageBoxHook = int (*)(std::string_view text, unsigned type);

// Installed by the application while it runs; null removes it.
void SetAppMessageBoxHook(AppMessageBoxHook hook);
int AppMessageBox(std::string_view text, unsigned type);

}  // namespace ferrant::talvor
