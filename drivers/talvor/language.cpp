// The language-table load.
#include "drivers/talvor/language.h"

#include <algorithm>
#include <string>

#include "drivers/talvor/constants.h"
#include "drivers/talvor/registry.h"
#include "platform/win/string_table.h"

namespace ferrant::talvor {

// Texts and window classes come up together here: the folder and the language code are read from
// the registry, the code picks the library, and only a table that loaded leads to the callback.
int LoadLanguageLibrary(const RegisterWindowClasses& register_window_classes) {
    std::string folder =
        ReadRegString(Hive::local_machine, kSuiteName, kDirectories, "Libraries", "c:\\Talvor");
    // A stored folder may be written with '\'; paths here are native.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // With no stored choice the fallback 1 selects English.
    int language = ReadRegInt(Hive::current_user, kSuiteName, "", kLanguageValue, 1);
    // Any other code, 2 for example, stops here before a table is touched, and the 0 makes
    // InitInstance fail.
    if (language != 0 && language != 1) return 0;
    // Nothing is put between the two parts, and the default folder ends without a slash, so the
    // library constant has to bring its own.
    std::string path = folder + std::string(language == 0 ? kFrenchLibrary : kEnglishLibrary);
    // The callback is tested because calling an empty std::function throws.
    if (platform::win::load_string_table(path) && register_window_classes)
        register_window_classes();
    return 1;
}

}  // namespace ferrant::talvor
