// Reading, summarising and validating the ini file. Values are stored as the texts they
// were given; paths are resolved against the program's folder.
#include "server/link/ini_file.h"

#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/link/debug_flags.h"
#include "server/scpi/fatal.h"

namespace {

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Strict decimal integer: the whole text, optional sign, nothing else.
bool parse_int(const std::string& text, long& out) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an old value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Text left after the digits fails, so "80x" is no number. strtol would skip leading white
    // space, hence the separate test of the first character.
    if (errno != 0 || end == text.c_str() || *end != '\0' ||
        std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    out = v;
    return true;
}

bool in_range(const std::string& text, long lo, long hi) {
    long v = 0;
    return parse_int(text, v) && v >= lo && v <= hi;
}

bool is_directory(const std::string& path) {
    // Opening proves more than existence: a plain file or a folder without read permission fails
    // too.
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    closedir(d);
    return true;
}

// Ties a key's name to the list member it fills, so that apply can store every setting the same
// way.
struct Key {
    const char* name;
    std::string vexa_list_t::*member;
    size_t limit;  // what extract_var_string takes
    size_t size;   // the member's size with its terminating zero
    bool path;
};

// Names are compared as prefixes and the first match wins, so a new key that begins with another
// key's name must stand before it.
constexpr Key kKeys[] = {
    {"com_port", &vexa_list_t::comPort, 8, kIniPortSize, false},
    {"host", &vexa_list_t::host, 512, kIniPathSize, false},
    {"update_check", &vexa_list_t::updateCheck, 8, kIniFlagSize, false},
    {"cal_path", &vexa_list_t::calPath, 512, kIniPathSize, true},
    {"save_path", &vexa_list_t::savePath, 512, kIniPathSize, true},
    {"timeout_dialog", &vexa_list_t::dialogOnTimeout, 8, kIniFlagSize, false},
};
constexpr Key kPortKey = {"port", &vexa_list_t::port, 8, kIniPortSize, false};

bool starts_with_nocase(std::string_view line, const char* key) {
    const size_t n = std::char_traits<char>::length(key);
    return line.size() >= n && strncasecmp(line.data(), key, n) == 0;
}

void apply(vexa_list_t& list, const Key& key, std::string_view fromEquals,
           const std::string& folder) {
    std::string value;
    // An empty or overlong value leaves the member as it was, which keeps the default or an
    // earlier line's value.
    if (!extract_var_string(fromEquals, value, key.limit)) return;
    if (key.path) value = parse_path_string(value, folder);
    // A resolved path that does not fit is kept as it stands, so that validation
    // reports it as a folder that cannot be opened.
    if (!key.path && value.size() + 1 > key.size) return;
    list.*key.member = value;
}

void summary_row(const char* name, const std::string& value, bool mayShorten) {
    // The shortened form fills the column exactly: 25 leading characters, 5 for " ... " and the
    // last 24 make 54. A value of 55 characters is the first that would not fit.
    if (mayShorten && value.size() >= 55) {
        fprintf(stderr, "|%-22s|%-.25s ... %24s|\n", name, value.c_str(),
                value.c_str() + value.size() - 24);
    } else {
        fprintf(stderr, "|%-22s|%-54s|\n", name, value.c_str());
    }
}

}  // namespace

std::string program_folder(const std::string& programPath) {
    size_t cut = programPath.find_last_of('/');
    // A bare program name gives the current folder, and "/server" gives "/" instead of an empty
    // text.
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return programPath.substr(0, cut);
}

int extract_var_string(std::string_view text, std::string& out, size_t limit) {
    // The equals sign is stripped here because callers pass the text from '=' on: ="10000"
    // followed by a carriage return yields 10000.
    auto lead = [](char c) { return c == '=' || c == '\t' || c == ' ' || c == '"' || c == '\''; };
    auto trail = [](char c) {
        return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'';
    };
    size_t b = 0;
    while (b < text.size() && lead(text[b])) ++b;
    size_t e = text.size();
    while (e > b && trail(text[e - 1])) --e;
    // On failure `out` is left untouched. The limit counts characters after stripping, without a
    // terminating zero.
    if (e == b || e - b > limit) return 0;
    out.assign(text.substr(b, e - b));
    return 1;
}

std::string parse_path_string(std::string_view value, const std::string& folder) {
    std::string rest(value);
    std::string base = folder;
    bool climbed = false;
    if (rest.size() >= 3) {
        // Every "..\" or "../" climbs one folder up; what stands before it is dropped.
        size_t pos = 0;
        // With folder "/opt/x/bin" and value "../cal", the base becomes "/opt/x", the rest "cal"
        // and the result "/opt/x/cal".
        while (pos + 2 < rest.size()) {
            if (rest[pos] == '.' && rest[pos + 1] == '.' && is_sep(rest[pos + 2])) {
                size_t cut = std::string::npos;
                // The search starts before the last character, so a trailing separator is not
                // taken for the cut: "/opt/x/" climbs to "/opt". A base of one character is not
                // searched at all.
                for (size_t i = base.size() > 1 ? base.size() - 1 : 0; i-- > 0;) {
                    if (is_sep(base[i])) {
                        cut = i;
                        break;
                    }
                }
                // A cut at index 0 keeps the separator, so climbing stops at the root.
                if (cut != std::string::npos) base.resize(cut == 0 ? 1 : cut);
                rest.erase(0, pos + 3);
                pos = 0;
                climbed = true;
            } else {
                ++pos;
            }
        }
    }
    std::string out;
    // A drive letter such as "C:" also counts as absolute.
    const bool absolute = !rest.empty() && (is_sep(rest[0]) || (rest.size() > 1 && rest[1] == ':'));
    // After a climb the rest is joined to the base even if it starts with a separator.
    if (!climbed && absolute) {
        out = rest;
    } else {
        out = base;
        // The root already ends in a separator, so none is added there.
        if (out.empty() || !is_sep(out.back())) out += '/';
        out += rest;
    }
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

void read_config_text(vexa_list_t& list, std::string_view text, const std::string& folder) {
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 4095) line.resize(4095);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // The view starts at the '=' and points into `line`, so it is valid only until the next
        // getline.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view fromEquals = std::string_view(line).substr(eq);
        // "port" is tested on its own; the other keys take the first that matches.
        if (starts_with_nocase(line, kPortKey.name)) apply(list, kPortKey, fromEquals, folder);
        for (const Key& key : kKeys) {
            if (starts_with_nocase(line, key.name)) {
                apply(list, key, fromEquals, folder);
                break;
            }
        }
    }
}

// Stops at the first invalid value, so one error is reported per start.
std::string validate_config(const vexa_list_t& list) {
    char line[1200];
    auto error = [&](const char* what) {
        snprintf(line, sizeof line, "\nERROR while parsing configuration file '%s': %s\n",
                 kIniFileName, what);
        return std::string(line);
    };
    if (!in_range(list.updateCheck, 0, 1))
        return error("invalid UPDATE_CHECK value (0 or 1 allowed).");
    if (!in_range(list.port, 1, 65535)) return error("invalid PORT value (1-65535 allowed).");
    if (!in_range(list.comPort, 1, 255)) return error("invalid COM_PORT value (1-255 allowed).");
    // The length is tested first, counting the terminating zero. This catches the overlong paths
    // that apply stores on purpose.
    if (list.calPath.size() + 1 > kIniPathSize || !is_directory(list.calPath)) {
        return error(("Cannot open CAL_PATH directory '" + list.calPath + "'").c_str());
    }
    if (list.savePath.size() + 1 > kIniPathSize || !is_directory(list.savePath)) {
        return error(("Cannot open SAVE_PATH directory '" + list.savePath + "'").c_str());
    }
    return {};
}

void get_and_print_config_data(vexa_list_t& list, const std::string& programPath,
                               const char* argv0) {
    const std::string folder = program_folder(programPath);
    if (debug_on(&list.debugFlags, DBG_INIFILE)) {
        printf("DEBUG: work directory: '%s'\nDEBUG: argv[0]: '%s'\n", programPath.c_str(),
               argv0 ? argv0 : "");
        printf("DEBUG: ini-file path: '%s'\n", folder.c_str());
    }
    // Defaults go in before the file is read, because reading only replaces what it finds.
    list.port = "10000";
    list.comPort = "10";
    list.host = "localhost";
    list.updateCheck = "0";
    list.calPath = folder;
    list.savePath = folder;
    list.dialogOnTimeout = "1";
    list.iniPath = (folder == "/" ? folder : folder + "/") + kIniFileName;
    // The line is left open: either the "not found" text or the line break before the summary
    // follows.
    fprintf(stderr, "Configuration file: '%s'", list.iniPath.c_str());

    std::ifstream file(list.iniPath);
    // A missing file is no error; the defaults still go through the validation below.
    if (!file) {
        fprintf(stderr, " not found, using defaults.");
    } else {
        std::stringstream text;
        text << file.rdbuf();
        read_config_text(list, text.str(), folder);
    }

    fprintf(stderr,
            "\n+----------------------------Configuration Summary----------------------------+\n");
    fprintf(stderr,
            "|%-22s|%-54s|\n|----------------------+-----------------------------------------------"
            "-------|\n",
            "Name", "Value");
    summary_row("HOST", list.host, true);
    summary_row("PORT", list.port, false);
    summary_row("CAL_PATH", list.calPath, true);
    summary_row("SAVE_PATH", list.savePath, true);
    summary_row("COM_PORT", list.comPort, false);
    summary_row("UPDATE_CHECK", list.updateCheck, false);
    summary_row("TIMEOUT_DIALOG", list.dialogOnTimeout, false);
    fprintf(stderr,
            "+-----------------------------------------------------------------------------+\n");

    // Validation follows the summary, so the rejected value is already on the screen when the
    // error line appears.
    const std::string error = validate_config(list);
    if (!error.empty()) {
        fputs(error.c_str(), stderr);
        exit_programm();
    }
}
