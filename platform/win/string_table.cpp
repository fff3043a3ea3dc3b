// The current string table, replaced whole so a reader never sees a half-loaded one.
#include "platform/win/string_table.h"

#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace ferrant::platform::win {
namespace {

using Table = std::map<unsigned, std::string>;

// Guards only the pointer `current`. The table behind it is const once published, so readers
// search it without the lock.
std::mutex table_lock;
std::shared_ptr<const Table> current;

}  // namespace

bool load_string_table(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    auto table = std::make_shared<Table>();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab = line.find('\t');
        unsigned id = 0;
        if (tab == std::string::npos) continue;
        // The id must fill everything before the tab: "12" is taken, while "12x" or an empty id
        // drops the line. An id listed twice keeps its last text.
        auto [end, error] = std::from_chars(line.data(), line.data() + tab, id);
        if (error != std::errc() || end != line.data() + tab) continue;
        (*table)[id] = line.substr(tab + 1);
    }
    // Taken only after the whole file is parsed, so readers keep getting the old table during a
    // load.
    std::lock_guard lock(table_lock);
    current = std::move(table);
    return true;
}

void unload_string_table() {
    std::lock_guard lock(table_lock);
    current.reset();
}

std::optional<std::string> load_string(unsigned id) {
    std::shared_ptr<const Table> table;
    {
        std::lock_guard lock(table_lock);
        // This shared copy keeps the table alive if another thread replaces or unloads it during
        // the search.
        table = current;
    }
    if (!table) return std::nullopt;
    auto it = table->find(id);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

}  // namespace ferrant::platform::win
