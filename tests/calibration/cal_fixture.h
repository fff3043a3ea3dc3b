// Helpers of the calibration reader tests: a generated set run through the readers in
// the store's order (TFP, then TEM, then external, each only after the previous one
// succeeded) with the log captured, and line and field edits of generated files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "server/calibration/cal_data.h"
#include "server/calibration/cal_files.h"
#include "server/calibration/ext_files.h"
#include "tests/support/cal_set.h"

namespace ferrant::test {

using CalFiles = std::vector<CalFile>;

// Passes generated calibration files to the readers in memory, without a folder on disk, and
// changes their text for error cases. file_list() builds the readers' input, load() runs the
// readers on it, and the outcome is returned in a Loaded. For edits, lines_of() and fields_of()
// take a text apart, text_of() and line_of() put it together again, and edit_lines() and
// set_field() use them to change a file in place. A changed file has to be resealed before loading
// unless the stale checksum is the point of the test.
struct Loaded {
    std::unique_ptr<cal_data_t> data;
    // The readers' return values; 1 is success and lets the next step run.
    int tfp = 0;
    int tem = 0;  // 0 also when the step did not run
    int ext = 0;
    std::string log;

    // The reference points into `data` and is valid as long as that block lives. Empty slots are
    // skipped, and a missing mode throws, so a test stops with a message and not on a null
    // pointer.
    const cal_tfp_t& tfp_block(int mode) const {
        for (const auto& b : data->actCorrTfp) {
            if (b && b->mode == mode) return *b;
        }
        throw std::runtime_error("no TFP block of mode " + std::to_string(mode));
    }
    const cal_e_t& tem_block(int mode) const {
        for (const auto& b : data->actCorrE) {
            if (b && b->mode == mode) return *b;
        }
        throw std::runtime_error("no TEM block of mode " + std::to_string(mode));
    }
};

inline cal_file_list_t file_list(int serial, const std::vector<int>& modes, const CalFiles& files) {
    cal_file_list_t list;
    list.serial = serial;
    list.modes = modes;
    for (const CalFile& f : files) list.files.push_back({f.name, f.text});
    // Sorted by name, so the readers see the same order however a test has put its files together.
    std::sort(list.files.begin(), list.files.end(),
              [](const cal_file_t& a, const cal_file_t& b) { return a.name < b.name; });
    return list;
}

inline Loaded load(int serial, const std::vector<int>& modes, const CalFiles& files,
                   int debugWord = 0) {
    const cal_file_list_t list = file_list(serial, modes, files);
    const std::atomic<int> flags{debugWord};
    Loaded r;
    // Created before the first step, so `data` is set even when a reader fails, and may then be
    // partly filled.
    r.data = std::make_unique<cal_data_t>();
    r.data->serial = serial;
    ::testing::internal::CaptureStderr();
    r.tfp = correctionLoad_TFP(list, *r.data, &flags);
    // A failed step stops the chain: if TFP does not return 1, tem stays 0, and with it ext.
    if (r.tfp == 1) r.tem = correctionLoad_TEM(list, *r.data, &flags);
    if (r.tem == 1) r.ext = correctionLoad_Ext(list, *r.data, &flags);
    r.log = ::testing::internal::GetCapturedStderr();
    return r;
}

inline Loaded load(const CalSetSpec& spec, const CalFiles& files, int debugWord = 0) {
    return load(spec.serial, spec.modes, files, debugWord);
}

// Gives a reference into the vector, which adding or removing files makes invalid.
inline CalFile& named(CalFiles& files, std::string_view name) {
    for (CalFile& f : files) {
        if (f.name == name) return f;
    }
    throw std::runtime_error("no generated file " + std::string(name));
}

// A name that is not there is no error here, unlike in named().
inline void remove_named(CalFiles& files, std::string_view name) {
    std::erase_if(files, [name](const CalFile& f) { return f.name == name; });
}

// The lines of a text (without line feeds) and back; the generator ends every line.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Ends every line with a line feed, so a text that lacked the last one gains it on the way through
// lines_of() and back.
inline std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Empty fields are kept: "a\t\tb" gives "a", "", "b", and an empty line gives one empty field.
inline std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // Without a further tab the length is huge, and substr() cuts it to the end of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

inline std::string line_of(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    return line;
}

// Changes the lines of `file` through `edit`; `seal` writes the new checksum.
inline void edit_lines(CalFile& file, const std::function<void(std::vector<std::string>&)>& edit,
                       bool seal = true) {
    std::vector<std::string> lines = lines_of(file.text);
    edit(lines);
    file.text = text_of(lines);
    // Left out, the old checksum stays with the new text, which is how a test gets a checksum
    // mismatch.
    if (seal) reseal(file);
}

inline void set_field(CalFile& file, size_t line, size_t field, const std::string& value,
                      bool seal = true) {
    edit_lines(
        file,
        [&](std::vector<std::string>& lines) {
            // Line and field count from 0. An index out of range throws before the file's text is
            // replaced, so the file stays as it was.
            std::vector<std::string> fields = fields_of(lines.at(line));
            fields.at(field) = value;
            lines[line] = line_of(fields);
        },
        seal);
}

inline std::string field(const CalFile& file, size_t line, size_t field) {
    return fields_of(lines_of(file.text).at(line)).at(field);
}

}  // namespace ferrant::test
