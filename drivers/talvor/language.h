// Loading the language texts: the string table of the language chosen in the registry
// ("Langue": 0 French, 1 English) from the folder "Directories" / "Libraries" becomes the
// current source of string resources, and the window classes of the grid controls are
// registered through the callback the caller hands in.
#pragma once

#include <functional>

namespace ferrant::talvor {

// Registers the grid control's and the column tree's window classes.
using RegisterWindowClasses = std::function<void()>;

// 0 for a language code other than 0 and 1; else 1, also when the table does not load
// (then nothing is registered and the texts fall back to the built-in ones).
int LoadLanguageLibrary(const RegisterWindowClasses& register_window_classes);

}  // namespace ferrant::talvor
