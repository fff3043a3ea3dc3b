// Resource names: the accepted forms, what they open, and the texts refused.
#include "platform/visa/resource.h"

#include <gtest/gtest.h>

namespace ferrant::platform::visa {
namespace {

// Each row pairs a resource text with the Resource it must parse to, or with nullopt when the text
// must be refused. The two helpers build the expected values and leave the fields of the other
// kind empty, so a parser that fills a field it should not touch fails the row. The one
// parameterised test compares presence first and then field by field, and a failing row prints its
// quoted text.
struct NameRow {
    const char* name;
    std::optional<Resource> expected;
    friend void PrintTo(const NameRow& row, std::ostream* os) { *os << '"' << row.name << '"'; }
};

Resource tcp(const char* host, uint16_t port) {
    return {Resource::Kind::tcp_socket, host, port, {}};
}
Resource serial(const char* device) {
    return {Resource::Kind::serial, {}, 0, device};
}

class Names : public ::testing::TestWithParam<NameRow> {};

TEST_P(Names, Parse) {
    const NameRow& row = GetParam();
    std::optional<Resource> got = parse_resource(row.name);
    // Fatal, because the field checks dereference both optionals; past this line they are both set
    // or both empty.
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.name;
    if (!got) return;
    EXPECT_EQ(got->kind, row.expected->kind) << row.name;
    EXPECT_EQ(got->host, row.expected->host) << row.name;
    EXPECT_EQ(got->port, row.expected->port) << row.name;
    EXPECT_EQ(got->device, row.expected->device) << row.name;
}

// Port rows take both ends of 1 to 65535 and the values just outside. ASRL numbers count from 1,
// so 12 opens ttyS11 and 0 has no device.
INSTANTIATE_TEST_SUITE_P(
    Rows, Names,
    ::testing::Values(
        NameRow{"TCPIP0::127.0.0.1::10000::SOCKET", tcp("127.0.0.1", 10000)},
        NameRow{"TCPIP::localhost::1::SOCKET", tcp("localhost", 1)},
        NameRow{"tcpip3::Server-A::65535::socket", tcp("Server-A", 65535)},
        NameRow{"ASRL1::INSTR", serial("/dev/ttyS0")}, NameRow{"asrl12", serial("/dev/ttyS11")},
        NameRow{"ASRL/dev/ttyUSB0::INSTR", serial("/dev/ttyUSB0")},
        NameRow{"ASRL/dev/pts/7", serial("/dev/pts/7")}, NameRow{"", std::nullopt},
        NameRow{"TCPIP", std::nullopt}, NameRow{"TCPIP0::127.0.0.1::SOCKET", std::nullopt},
        NameRow{"TCPIP0::127.0.0.1::0::SOCKET", std::nullopt},
        NameRow{"TCPIP0::127.0.0.1::65536::SOCKET", std::nullopt},
        NameRow{"TCPIP0::127.0.0.1::80x::SOCKET", std::nullopt},
        NameRow{"TCPIP0::127.0.0.1::80::INSTR", std::nullopt},
        NameRow{"TCPIP0::::80::SOCKET", std::nullopt},
        NameRow{"TCPIPx::host::80::SOCKET", std::nullopt},
        NameRow{"TCPIP0::host::80::SOCKET::", std::nullopt}, NameRow{"ASRL", std::nullopt},
        NameRow{"ASRL0::INSTR", std::nullopt}, NameRow{"ASRL1::SOCKET", std::nullopt},
        NameRow{"ASRL1::INSTR::", std::nullopt}, NameRow{"ASRL99999999999::INSTR", std::nullopt},
        NameRow{"GPIB0::5::INSTR", std::nullopt}, NameRow{" TCPIP0::h::1::SOCKET", std::nullopt}));

}  // namespace
}  // namespace ferrant::platform::visa
