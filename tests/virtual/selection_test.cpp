// The unit selector and the walk over the addressed units, through a parser context
// whose one query answers each unit's serial, or "NAN" when its probe is not ready; and
// the readiness gates on their own.
#include "server/scpi/selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scpi/scpi.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/scpi-def.h"
#include "tests/virtual/virtual_fixture.h"

namespace virtual_test {
namespace {

// Globals, because the parser calls plain functions that cannot carry the fixture with them. SetUp
// clears both before each test.
std::string replies;
std::vector<int> selectedSeen;

size_t write_reply(scpi::Context&, std::string_view data) {
    replies.append(data);
    return data.size();
}
// Parser errors are discarded; these tests judge the reply text alone.
int no_error(scpi::Context&, int16_t) {
    return 0;
}
const scpi::Interface kInterface = {write_reply, no_error};

// ProbeOk takes only the list and finds its unit through `selected`. The answers are right only if
// the walk sets `selected` to the index of each unit before calling the handler; the recorded
// indices let a test check that.
int SerialQ(scpi::Context& ctx) {
    forEachSelectedUnit(ctx, [](scpi::Context& c, vexa_t& unit) {
        const vexa_list_t& list = scpi_list(c);
        selectedSeen.push_back(list.selected);
        if (ProbeOk(list)) {
            scpi::ResultInt32(c, unit.ciSerial);
        } else {
            returnNAN(c);
        }
    });
    return 1;
}

constexpr scpi::CommandRow kRows[] = {{":SERial?", SerialQ, 0}};

// Units with serials 100, 200, 300 whose lasers are ready; `selected` is 1.
class Selection : public ::testing::Test {
  protected:
    void SetUp() override {
        scpi::Init(ctx, kRows, kInterface, {}, &shared);
        replies.clear();
        selectedSeen.clear();
    }
    void add_units() {
        // Serials far from the indices 0 to 2, so a reply cannot mistake one for the other.
        for (int serial : {100, 200, 300}) {
            auto unit = std::make_unique<vexa_t>();
            unit->ciSerial = serial;
            unit->virt = std::make_unique<virt_t>();  // fields live in the mirror
            Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
            list.dev.push_back(std::move(unit));
        }
        // Not 0, so a walk that falls back to the first unit or fails to restore the selection is
        // noticed.
        list.selected = 1;
    }
    std::string query(const std::string& command) {
        replies.clear();
        scpi::Parse(ctx, command);
        return replies;
    }

    // The shared record refers to the list and the context points to the shared record. The
    // declaration order builds each before its user and destroys it after.
    vexa_list_t list;
    command_shared_t shared{list};
    scpi::Context ctx;
};

// One command with its expected reply for three listed units and for an empty list, both without
// the line end.
struct SelectorRow {
    const char* name;
    const char* command;
    const char* withUnits;
    const char* withoutUnits;
};

class Selector : public Selection, public ::testing::WithParamInterface<SelectorRow> {};

TEST_P(Selector, AddressesItsUnitsAndRestoresTheSelection) {
    const SelectorRow& row = GetParam();
    // Runs before any unit is added, so the same command is first tried on an empty list.
    EXPECT_EQ(query(row.command), std::string(row.withoutUnits) + "\r\n");
    add_units();
    EXPECT_EQ(query(row.command), std::string(row.withUnits) + "\r\n");
    EXPECT_EQ(list.selected, 1);
}

// The selector is cut to an integer, so 0.5 acts as 0 and addresses all units. A negative number,
// an unknown set or a value beyond int addresses none, and the reply is a single NAN.
INSTANTIATE_TEST_SUITE_P(Rows, Selector,
                         ::testing::Values(SelectorRow{"absent", ":SER?", "200", "NAN"},
                                           SelectorRow{"all", ":SER? 0", "100,200,300", "NAN"},
                                           SelectorRow{"fraction_of_zero", ":SER? 0.5",
                                                       "100,200,300", "NAN"},
                                           SelectorRow{"negative", ":SER? -1", "NAN", "NAN"},
                                           SelectorRow{"no_such_set", ":SER? 3", "NAN", "NAN"},
                                           SelectorRow{"beyond_int", ":SER? 1e300", "NAN", "NAN"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Selection, EachUnitAnswersWithItsIndexSelected) {
    add_units();
    // Makes the probe of the middle unit not ready. Its NAN must take its place between the other
    // answers without ending the walk.
    Vexa_setRegisterValue(*list.dev[1], regdef::POWER_CTRL, 0);
    Vexa_setRegisterValue(*list.dev[1], regdef::TIMEOUT, 1);
    EXPECT_EQ(query(":SER? 0"), "100,NAN,300\r\n");
    EXPECT_EQ(selectedSeen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.selected, 1);
    // The next query without selector addresses the caller's unit again.
    Vexa_setRegisterValue(*list.dev[1], regdef::TIMEOUT, 0);
    // The timeout alone held the probe back: with it cleared the unit answers, although POWER_CTRL
    // is still 0.
    EXPECT_EQ(query(":SER?"), "200\r\n");
}

TEST_F(Selection, CallersUnitGoneAnswersNan) {
    add_units();
    // Past the end of three units. The handler is not called, one NAN is sent, and the stale index
    // is left as it is.
    list.selected = 7;
    EXPECT_EQ(query(":SER?"), "NAN\r\n");
    EXPECT_TRUE(selectedSeen.empty());
    EXPECT_EQ(list.selected, 7);
}

TEST_F(Selection, GatesOnTheSelectedUnit) {
    add_units();
    vexa_t& unit = *list.dev[1];
    EXPECT_TRUE(CiOk(list));
    EXPECT_TRUE(ProbeOk(list));
    EXPECT_FALSE(CiAndInterpolOk(list));  // no calibration looked up yet
    EXPECT_FALSE(InterpolOk(list));

    unit.corr.state = 1;
    unit.corr.lutS.push_back(std::make_unique<lut_t>());
    EXPECT_FALSE(CiAndInterpolOk(list));  // the table is not computed
    unit.corr.lutS.front()->valid = 1;
    EXPECT_TRUE(CiAndInterpolOk(list));
    EXPECT_TRUE(InterpolOk(list));

    unit.stop = 1;  // its link failed: no stale values until main takes it off the list
    EXPECT_FALSE(ProbeOk(list));
    EXPECT_FALSE(InterpolOk(list));
    unit.stop = 0;

    Vexa_setRegisterValue(unit, regdef::ERROVR, 1);
    EXPECT_FALSE(ProbeOk(list));
    EXPECT_FALSE(InterpolOk(list));
    EXPECT_TRUE(CiAndInterpolOk(list));
    unit.corr.state = 0;
    EXPECT_FALSE(CiAndInterpolOk(list));

    for (int bad : {-1, 3}) {
        list.selected = bad;
        EXPECT_FALSE(CiOk(list));
        EXPECT_FALSE(ProbeOk(list));
        EXPECT_FALSE(CiAndInterpolOk(list));
        EXPECT_FALSE(InterpolOk(list));
    }
}

TEST_F(Selection, UnitIndexAndTriggerRecord) {
    add_units();
    EXPECT_EQ(getActProbe(list, list.dev[2].get()), 2);
    EXPECT_EQ(getActProbe(list, nullptr), -1);
    // A unit that exists but is not in the list, so the search by address must give -1 as it does
    // for null.
    vexa_t stranger;
    EXPECT_EQ(getActProbe(list, &stranger), -1);
    EXPECT_FALSE(trigger_eval_ready(stranger));
    stranger.trigState = 4;
    EXPECT_TRUE(trigger_eval_ready(stranger));
}

TEST(AxisRange, OfEachTag) {
    struct Row {
        int tag, first, last, count;
    };
    // Tags 0 to 2 name one axis each. Tags 3 and 4 both span 0 to 3, but tag 3 counts as one
    // result and tag 4 as four.
    for (const Row& row :
         {Row{0, 0, 0, 1}, Row{1, 1, 1, 1}, Row{2, 2, 2, 1}, Row{3, 0, 3, 1}, Row{4, 0, 3, 4}}) {
        // A value that no row expects, so an output the function fails to write is noticed.
        int first = -9;
        int last = -9;
        int count = -9;
        get_axis_range(row.tag, first, last, count);
        EXPECT_EQ(first, row.first) << row.tag;
        EXPECT_EQ(last, row.last) << row.tag;
        EXPECT_EQ(count, row.count) << row.tag;
    }
}

}  // namespace
}  // namespace virtual_test
