// The option cache and the sources behind it.
#include "drivers/talvor/options.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "drivers/talvor/ado_set.h"
#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/registry.h"
#include "drivers/talvor/suite_database.h"
#include "platform/win/profile.h"

namespace ferrant::talvor {
namespace {

// Passed to the registry read as its fallback, so that a missing value can be told from a stored
// one. A value of -100 that really is stored therefore also counts as missing.
constexpr int32_t kNotStored = -100;
// As a signed 32-bit number this is -842150451, the form in which it is compared with a value that
// was read.
constexpr int32_t kUninitialised = int32_t(0xCDCDCDCD);
constexpr size_t kProfileTextChars = 260;

// The map is built on first use, which matters because the library's constructor already reads an
// option while loading. The key is the option name alone: the same name under two sections or
// suites shares one entry, and so do the integer and the text readers. The transparent comparison
// lets a string_view be looked up without building a string.
std::map<std::string, std::string, std::less<>>& cache() {
    static std::map<std::string, std::string, std::less<>> options;
    return options;
}

std::optional<std::string> cached(std::string_view name) {
    auto it = cache().find(name);
    if (it == cache().end()) return std::nullopt;
    return it->second;
}

// The cache holds text, so an entry stored by a text reader is converted here: "12abc" gives 12,
// and text without a leading number gives 0, which still counts as found.
std::optional<int32_t> cached_int(std::string_view name) {
    auto text = cached(name);
    if (!text) return std::nullopt;
    return int32_t(std::atoi(text->c_str()));
}

// Stores the value and hands it back, so that a reader can cache and return in one step. An
// existing entry is overwritten.
int32_t remember(std::string_view name, int32_t value) {
    cache()[std::string(name)] = std::to_string(value);
    return value;
}

std::string remember(std::string_view name, std::string value) {
    cache()[std::string(name)] = value;
    return value;
}

// Runs `use` on the g_Options row of `name` (added first when `add` and it is missing) and
// returns what it returns; nothing without a database or a row, or after an error (shown).
template <typename Use>
auto with_option_row(std::string_view name, bool add, Use use)
    -> decltype(use(std::declval<CADOSet&>())) {
    // The connection lives for this one call; each access that misses the cache opens and closes
    // the database again.
    auto connection = OpenSuiteDatabase();
    if (!connection) return std::nullopt;
    decltype(use(std::declval<CADOSet&>())) result;
    try {
        // The set holds a plain pointer to the connection. Declared inside the try block, it is
        // gone before the connection is closed below, also when an exception leaves the block.
        CADOSet set(connection.get(), 3);
        if (set.Open("SELECT * FROM g_Options WHERE sDescription = ?", {std::string(name)})) {
            if (set.IsEOF() && add) {
                set.AddNew();
                set.SetText("sDescription", name);
            }
            // Without a row, and with `add` false, `use` is not called and the result stays empty,
            // which sends the readers on to their next source.
            if (!set.IsEOF()) result = use(set);
        }
    } catch (const platform::db::Error& e) {
        // Handled apart from other exceptions so that the box can show the error code. Both
        // handlers fall through to the close below.
        ShowComError(e.code, e.what());
        result.reset();
    } catch (const std::exception& e) {
        ReportException(e);
        result.reset();
    }
    CloseSuiteDatabase(connection);
    return result;
}

std::optional<int32_t> database_int(std::string_view name) {
    return with_option_row(name, false, [](CADOSet& set) -> std::optional<int32_t> {
        int32_t v = 0;
        if (!set.GetInt("iOption", v)) return std::nullopt;
        return v;
    });
}

std::optional<std::string> database_text(std::string_view name) {
    return with_option_row(name, false, [](CADOSet& set) -> std::optional<std::string> {
        std::string text;
        if (!set.GetText("sPath", text)) return std::nullopt;
        return text;
    });
}

template <typename Store>
void store_in_database(std::string_view name, Store store) {
    // The optional<bool> carries no news for the caller; with_option_row needs an optional as its
    // result type. Update comes after `store`, so that the new field value is part of what is
    // written, for an added row as well as for a found one.
    with_option_row(name, true, [&](CADOSet& set) -> std::optional<bool> {
        store(set);
        set.Update();
        return true;
    });
}

}  // namespace

int32_t GetOptionInt(std::string_view name, std::string_view section, int32_t fallback) {
    if (auto v = cached_int(name)) return *v;
    if (auto v = database_int(name)) return remember(name, *v);
    // The fallback is cached like a real value, so an entry written to the file later is not seen
    // until ClearOptionCache.
    return remember(name, platform::win::get_profile_int("QRN.INI", section, name, fallback));
}

int32_t GetOptionRegInt(std::string_view suite, std::string_view sub, std::string_view name,
                        int32_t fallback) {
    std::optional<int32_t> v = cached_int(name);
    if (!v) v = ReadRegInt(Hive::current_user, suite, sub, name, kNotStored);
    // The test also covers a cached value. After SetOptionRegInt with -100, a read with fallback 5
    // returns 5 and replaces the cached -100 by 5.
    if (*v == kNotStored || *v == kUninitialised) v = fallback;
    return remember(name, *v);
}

// `third` changes its meaning with the source: it is the sub key for the registry, where the
// default is empty, and the default text for "win.ini".
std::string GetOptionString(bool from_registry, std::string_view suite_or_section,
                            std::string_view name, std::string_view third) {
    if (auto text = cached(name)) return *text;
    if (auto text = database_text(name)) return remember(name, std::move(*text));
    if (from_registry)
        return remember(name,
                        ReadRegString(Hive::local_machine, suite_or_section, third, name, ""));
    return remember(name, platform::win::get_profile_string("win.ini", suite_or_section, name,
                                                            third, kProfileTextChars));
}

int32_t GetOptionMachineInt(std::string_view suite, std::string_view sub, std::string_view name,
                            int32_t fallback) {
    if (auto v = cached_int(name)) return *v;
    if (auto v = database_int(name)) return remember(name, *v);
    return remember(name, ReadRegInt(Hive::local_machine, suite, sub, name, fallback));
}

void SetOptionInt(std::string_view name, int32_t value) {
    // The cache is set first, so later reads in this process see the new value even when the
    // database cannot be opened.
    remember(name, value);
    store_in_database(name, [&](CADOSet& set) { set.SetInt("iOption", value); });
}

void SetOptionRegInt(std::string_view suite, std::string_view sub, std::string_view name,
                     int32_t value) {
    remember(name, value);
    // The result of the write is not passed on; after a failed write the cache still answers with
    // the new value until it is cleared.
    WriteRegInt(Hive::current_user, suite, sub, name, value);
}

void SetOptionString(std::string_view name, std::string_view text) {
    remember(name, std::string(text));
    store_in_database(name, [&](CADOSet& set) { set.SetText("sPath", text); });
}

void ClearOptionCache() {
    cache().clear();
}

}  // namespace ferrant::talvor
