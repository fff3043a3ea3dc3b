// Test harness for the SCPI library: a context bound to a test table whose interface
// records the reply bytes and the codes the error callback was told of, and the table
// row type (input, reply, error codes left in the queue) the tests are written in.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/scpi.h"

namespace scpi_test {

struct Recorder {
    std::string output;
    std::vector<int16_t> notified;
};

inline size_t RecordWrite(scpi::Context& ctx, std::string_view data) {
    static_cast<Recorder*>(ctx.user)->output.append(data);
    return data.size();
}

inline int RecordError(scpi::Context& ctx, int16_t code) {
    static_cast<Recorder*>(ctx.user)->notified.push_back(code);
    return 0;
}

inline constexpr scpi::Interface kRecording{RecordWrite, RecordError};

struct Harness {
    explicit Harness(std::span<const scpi::CommandRow> table,
                     const std::array<const char*, 5>& idn = {"CORVELLA", "Ferrant", "1.2",
                                                              "Nov 26 2020", "09:43:03"}) {
        scpi::Init(ctx, table, kRecording, idn, &recorder);
    }

    // Parses `text` and returns what was written, clearing the record.
    std::string Run(std::string_view text) {
        recorder.output.clear();
        result = scpi::Parse(ctx, text);
        return std::move(recorder.output);
    }

    // Empties the error queue, oldest first.
    std::vector<int16_t> TakeErrors() {
        std::vector<int16_t> codes;
        while (scpi::ErrorCount(ctx) > 0) codes.push_back(scpi::ErrorPop(ctx).code);
        return codes;
    }

    Recorder recorder;
    scpi::Context ctx;
    scpi::ParseResult result = scpi::ParseResult::Ok;
};

// One row of a table test: the program message, the reply and the queued error codes.
struct Case {
    std::string_view input;
    std::string_view output;
    std::vector<int16_t> errors = {};
};

inline void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

inline void Check(Harness& h, const Case& c) {
    EXPECT_EQ(h.Run(c.input), c.output) << "input: " << c.input;
    EXPECT_EQ(h.TakeErrors(), c.errors) << "input: " << c.input;
}

}  // namespace scpi_test
