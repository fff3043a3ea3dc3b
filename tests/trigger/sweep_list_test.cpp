// The sweep frequency list that the record length and the sweep settings give: one
// frequency per complete step, empty while the settings are unusable.
#include "server/link/sweep_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "server/link/vexa.h"

namespace {

struct ListRow {
    const char* name;
    std::function<void(vexa_t&)> setup;
    std::vector<double> list;
    friend void PrintTo(const ListRow& r, std::ostream* os) { *os << r.name; }
};

class SweepList : public ::testing::TestWithParam<ListRow> {};

TEST_P(SweepList, FromSettings) {
    vexa_t unit;  // length 10000, one point, 1e8 Hz
    GetParam().setup(unit);
    computeNewSweepFreqList(unit);
    const std::vector<double>& list = unit.sweep.swActFreqList;
    // The loop below indexes both lists, so a different size has to end the test here.
    ASSERT_EQ(list.size(), GetParam().list.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_NEAR(list[i], GetParam().list[i], 1e-6 * GetParam().list[i]) << i;
}

// Starts the cycle again until n entries are out: three frequencies and n = 10 end on the first
// one again. The cycle must not be empty, as i is taken modulo its size.
std::vector<double> repeat(std::vector<double> cycle, size_t n) {
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(cycle[i % cycle.size()]);
    return out;
}

// Ten steps with the default settings start at 1e8 Hz and grow by a factor of 1.1 each, to about
// 2.36e8 Hz at the tenth.
std::vector<double> powers(size_t n) {
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(1e8 * std::pow(1.1, static_cast<double>(i % 10)));
    return out;
}

// A new unit has a length of 10000 and a step of 1000, hence 10 entries in the fixed row. A step
// of 10001 leaves no complete step and so an empty list.
INSTANTIATE_TEST_SUITE_P(
    Settings, SweepList,
    ::testing::Values(
        ListRow{"fixed", [](vexa_t&) {}, std::vector<double>(10, 1e8)},
        ListRow{"no step", [](vexa_t& u) { u.sweep.swTStep = 0; }, {}},
        ListRow{"window reversed", [](vexa_t& u) { u.sweep.swTBegin = 900; }, {}},
        ListRow{"step beyond the record", [](vexa_t& u) { u.sweep.swTStep = 10001; }, {}},
        ListRow{"window end at the step", [](vexa_t& u) { u.sweep.swTEnd = 1000; },
                std::vector<double>(10, 1e8)},
        ListRow{"partial last step",
                [](vexa_t& u) {
                    // Steps are counted over the whole record: 2 * 3500 / 1000 = 7. Counting the 3
                    // complete steps of each point would give 6.
                    u.trigLength = 3500;
                    u.trigPoints = 2;
                },
                std::vector<double>(7, 1e8)},
        ListRow{"linear",
                [](vexa_t& u) {
                    u.sweep.swMode = kSweepLin;
                    u.sweep.swStep = 1e8;
                    u.sweep.swCount = 3;
                },
                repeat({1e8, 2e8, 3e8}, 10)},
        ListRow{"logarithmic", [](vexa_t& u) { u.sweep.swMode = kSweepLog; }, powers(10)},
        ListRow{"step too small",
                [](vexa_t& u) {
                    u.sweep.swMode = kSweepLin;
                    u.sweep.swStep = 1e-7;
                },
                {}},
        ListRow{"no count",
                [](vexa_t& u) {
                    u.sweep.swMode = kSweepLog;
                    u.sweep.swCount = 0;
                },
                {}},
        ListRow{"arbitrary",
                [](vexa_t& u) {
                    // Seven steps over three frequencies run through the list twice and end on
                    // 1e6.
                    u.trigLength = 7000;
                    u.sweep.swMode = kSweepList;
                    u.sweep.swArbFreqList = {1e6, 2e6, 5e6};
                },
                repeat({1e6, 2e6, 5e6}, 7)},
        ListRow{"arbitrary empty", [](vexa_t& u) { u.sweep.swMode = kSweepList; }, {}},
        ListRow{"unknown mode", [](vexa_t& u) { u.sweep.swMode = 9; }, {}}));

TEST(SweepListFollows, TheFrequencyOnlyWhenFixed) {
    vexa_t unit;
    unit.frequency = 3e8;
    sweepFrequencyChanged(unit);
    EXPECT_EQ(unit.sweep.swActFreqList, std::vector<double>(10, 3e8));
    // A change of the mode field alone builds no list, and sweepFrequencyChanged leaves the list
    // as it is in linear mode, so the entries of 3e8 remain.
    unit.sweep.swMode = kSweepLin;
    unit.frequency = 4e8;
    sweepFrequencyChanged(unit);
    EXPECT_EQ(unit.sweep.swActFreqList, std::vector<double>(10, 3e8));
}

}  // namespace
