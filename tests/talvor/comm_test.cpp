// The instrument link's base behaviour: the escape routine and the status-byte query.
#include "drivers/talvor/comm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ferrant::talvor {
namespace {

TEST(Comm, ExpandEscapesTurnsEscapesIntoCharacters) {
    struct Row {
        std::string_view text;
        std::string_view expanded;
    };
    using namespace std::string_view_literals;
    const Row rows[] = {
        {R"(a\"b\'c\\d)", "a\"b'c\\d"},
        {R"(\b\f\n\r\t\v)", "\b\f\n\r\t\v"},
        {R"(\41GH)", "AGH"},  // hex digits run until the first other character
        {R"(\41\42)", "AB"},
        {R"(\4aZ)", "JZ"},
        {R"(\B)", "\x0B"},       // upper-case B is a hex digit, lower-case b a backspace
        {R"(\141424344)", "D"},  // a long run keeps the low byte of its code
        {R"(\0x)", "\0x"sv},
        {R"(\q\x41)", R"(\q\x41)"},  // other pairs stay as they are
        {R"(end\)", R"(end\)"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(CComm::ExpandEscapes(row.text), row.expanded) << row.text;
}

class AnsweringLink final : public CComm {
  public:
    explicit AnsweringLink(std::string reply) : reply_(std::move(reply)) {}
    void Write(const char* command) override { written = command; }
    int ReadRaw(char* buffer, bool, int max) override {
        const size_t n = std::min(reply_.size(), size_t(max));
        std::memcpy(buffer, reply_.data(), n);
        buffer[n] = '\0';
        return int(n);
    }
    void Slot7() override {}
    std::string written;

  private:
    std::string reply_;
};

TEST(Comm, StatusByteIsTheReplysLeadingInteger) {
    struct Row {
        const char* reply;
        uint16_t value;
    };
    const Row rows[] = {
        {"65\n", 65},
        {"  +16", 16},
        {"-1", 0xFFFF},
        {"abc", 0},
        {"", 0},
        {"12abc", 12},
        // Longer than a 32-bit integer: its largest value, never an overflow.
        {"99999999999999999999999999", uint16_t(INT32_MAX)},
        {"-99999999999999999999999999", uint16_t(-int64_t(INT32_MAX))},
    };
    for (const Row& row : rows) {
        AnsweringLink link(row.reply);
        EXPECT_EQ(link.ReadStatusByte(), row.value) << row.reply;
        EXPECT_EQ(link.written, "*STB?");
    }
}

}  // namespace
}  // namespace ferrant::talvor
