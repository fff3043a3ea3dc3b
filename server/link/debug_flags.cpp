// Debug names and numbers of the command line and of the SCPI debug command.
#include "server/link/debug_flags.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "server/scpi/pprintf.h"

int eval_debug_flag(std::string& text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        // The decimal number the text begins with, saturated like a checked conversion.
        long long value = 0;
        for (char c : text) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            value = value * 10 + (c - '0');
            if (value > INT_MAX) return INT_MAX;
        }
        return static_cast<int>(value);
    }
    for (const debug_flag_t& f : debug_flag) {
        if (text == f.name) return f.value;
    }
    pprintf("ERROR: Debug flag '%s' unknown.\n", text.c_str());
    return 0;
}

int debug_word_from_args(int argc, const char* const* argv) {
    int word = 0;
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-d") != 0 && std::strcmp(argv[i], "--debug") != 0) continue;
        const std::string value = argv[i + 1];
        unsigned sum = 0;  // wraps instead of overflowing
        size_t start = 0;
        for (;;) {
            size_t comma = value.find(',', start);
            // A comma at the very end stays part of the last name.
            if (comma == value.size() - 1) comma = std::string::npos;
            std::string name =
                value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (name.size() < 128) sum += static_cast<unsigned>(eval_debug_flag(name));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (sum != 0) word = static_cast<int>(sum);
    }
    return word;
}

std::string debug_flag_help() {
    std::string text;
    for (const debug_flag_t& f : debug_flag) {
        char value[16];
        snprintf(value, sizeof value, "0x%X", static_cast<unsigned>(f.value));
        text.append("| `").append(f.name).append("` | ").append(value).append(" | ");
        text.append(f.area).append(" |\n");
    }
    return text;
}
