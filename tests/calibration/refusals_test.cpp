// Mutated copies of a good generated set, each against the line the readers must log and
// the step that must fail: every refusal of the TFP, TEM and external readers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/calibration/cal_fixture.h"

namespace ferrant::test {
namespace {

// Runs a table of rows through one parameterised test. A row can change the model specification,
// the files generated from it, or neither. The changed set is loaded once, the log is searched for
// the row's message, and a switch checks the state that a failure in that step must leave behind.
// The steps run in the order TFP, TEM, external, so a failure in one also fixes what the earlier
// ones must have returned and what the later ones must not have touched. Mode 0 takes the damage,
// while mode 3 shows how far a failure spreads.
constexpr int kSerial = 42;
// Sorted file list of the set: the four external files, then sn42m0.csv, then the TFP
// files of mode 0 by name, the first two being these.
constexpr const char* kTfp1 = "sn42m0f100000.csv";
constexpr const char* kTfp2 = "sn42m0f1000000.csv";
// Counted from 0: the four external files take 0 to 3, the TEM file 4, the first TFP file 5 and
// the second 6. The power-count message ends with this number, so a change to the generated set
// that shifts the list must change it here.
constexpr int kTfp2Index = 6;
constexpr const char* kTem = "sn42m0.csv";
constexpr const char* kExt = "sn42_m0_e10.csv";
constexpr const char* kExt30 = "sn42_m0_e30.csv";

// Two modes are enough: one to damage and one to compare with. The single-file row calls this
// again to get a matching set in the other external form.
CalSetSpec base_spec() {
    CalSetSpec s = default_cal_set(kSerial);
    s.modes = {0, 3};
    return s;
}

// The step that is expected to refuse the set. None also covers sets that load with a note in the
// log.
enum class Fails { None, Tfp, Tem, Ext };

// An aggregate filled by position, so a new member belongs at the end with a default value, or
// every row in the table has to be changed.
struct Row {
    const char* name;
    // Runs before the files are made, so they agree with the changed model and carry correct
    // checksums. It suits faults in the meaning of the data, such as a gap between ranges.
    std::function<void(CalSetSpec&)> spec;  // change of the model set, if any
    // Runs on the finished files and suits faults in the text itself, such as a wrong character, a
    // missing field or a missing file.
    std::function<void(CalFiles&)> edit;    // change of its files, if any
    Fails fails;
    // The line logged; "{stated}" and "{sum}" stand for the checksum in line 0 of
    // `sumFile` and the one of its contents.
    std::string message;
    // Null for a message without placeholders, which is then searched for as it stands.
    const char* sumFile = nullptr;
    // False when the change reaches all modes. A specification with a single temperature leaves
    // mode 3 as unusable as mode 0.
    bool otherModeLoads = true;  // mode 3 keeps a valid block when mode 0 fails
};

// Test names in place of the bytes of a row.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

using Lines = std::vector<std::string>;

// Returns an edit to be run later. It captures by value because the arguments are gone by the time
// the test runs. The checksum is renewed by default, so that the reader can fail on the intended
// fault and not on the checksum. The rows that add a \r turn this off.
std::function<void(CalFiles&)> lines_edit(const char* file, std::function<void(Lines&)> edit,
                                          bool seal = true) {
    return [=](CalFiles& files) { edit_lines(named(files, file), edit, seal); };
}

// The same for one field, with line and field both counted from 0. Renewing the checksum matters
// here too: in a data line, a changed value would otherwise also be a checksum fault.
std::function<void(CalFiles&)> field_edit(const char* file, size_t line, size_t fieldIndex,
                                          std::string value, bool seal = true) {
    return [=](CalFiles& files) { set_field(named(files, file), line, fieldIndex, value, seal); };
}

// Appends a digit to one field and keeps the old checksum.
std::function<void(CalFiles&)> unsealed_change(const char* file, size_t line) {
    return [=](CalFiles& files) {
        CalFile& f = named(files, file);
        set_field(f, line, 1, field(f, line, 1) + "0", false);
    };
}

// The line must contain a tab. Without one, rfind returns npos and erase throws std::out_of_range.
void drop_last_field(std::string& line) {
    line.erase(line.rfind('\t'));
}

const std::vector<Row> kRows = {
    {"GoodSet", {}, {}, Fails::None, ""},

    // TFP header pass.
    {"TfpCrLf",
     {},
     lines_edit(
         kTfp1, [](Lines& l) { l[0] += "\r"; }, false),
     Fails::Tfp,
     "readInCalDataFromFiles(): Line-ending error: \\r\\n instead of \\n in file "
     "sn42m0f100000.csv.\n"},
    {"TfpSerial",
     {},
     field_edit(kTfp1, 0, 0, "#43"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), serial number missmatch in sn42m0f100000.csv: 43 != 42 \n"},
    {"TfpCommaInLine0",
     {},
     field_edit(kTfp1, 0, 5, "1864,00"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), wrong decimal number format in sn42m0f100000.csv, aborting "
     "load. \n"},
    {"TfpMode",
     {},
     field_edit(kTfp1, 0, 1, "3"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), mode number missmatch in sn42m0f100000.csv, 3 != 0 \n"},
    {"TfpTemperatureList",
     {},
     field_edit(kTfp2, 0, 7, "24"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), temperature mismatch in sn42m0f1000000.csv: 24, expected 23, "
     "aborting load. \n"},
    {"TfpRepeatedPowerAdjacent",
     {},
     field_edit(kTfp1, 2, 0, "-30"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), found duplicate of power -30.000000  in file sn42m0f100000.csv, "
     "aborting load\n"},
    {"TfpRepeatedPowerApart",
     {},
     field_edit(kTfp1, 6, 0, "-30"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), found duplicate of power -30.000000  in file sn42m0f100000.csv, "
     "aborting load\n"},
    {"TfpMissing",
     {},
     [](CalFiles& files) {
         // The trailing 'f' in the prefix matters: it leaves the TEM file sn42m0.csv in the set,
         // so what is missing is the TFP data alone. The external files have an underscore after
         // the serial number and do not match either.
         std::erase_if(files, [](const CalFile& f) { return f.name.starts_with("sn42m0f"); });
     },
     Fails::Tfp,
     "correctionLoad_TfP_Header(): SN42: Mode 0: missing TFP files.\n"},
    {"TfpRepeatedFrequency",
     {},
     field_edit(kTfp2, 0, 2, "100000"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), found duplicate of frequency 100000.000000 in file "
     "sn42m0f1000000.csv, aborting "
     "load\n"},
    {"TfpRepeatedTemperature",
     {},
     field_edit(kTfp1, 0, 7, "10"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), found duplicate of temperature 10 in file sn42m0f100000.csv, "
     "aborting load\n"},
    {"TfpOneTemperature",
     [](CalSetSpec& s) { s.temperatures = {23}; },
     {},
     Fails::Tfp,
     "correctionLoad_TfP_Header(), sn42m0f100000.csv: 1 calibration temperatures, at least 2 "
     "needed, aborting "
     "load.\n",
     nullptr,
     false},

    // TFP RSSI pass.
    {"TfpInvalidCharLine0",
     {},
     field_edit(kTfp1, 0, 5, "1864.0x"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), sn42m0f100000.csv: line 1: found invalid character 'x', "
     "aborting load.\n"},
    {"TfpCommaInDataLine",
     {},
     field_edit(kTfp1, 2, 1, "3,5"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), sn42m0f100000.csv: line 3: found invalid character ',', "
     "aborting load.\n"},
    {"TfpTooFewValues",
     {},
     lines_edit(kTfp1, [](Lines& l) { drop_last_field(l[1]); }),
     Fails::Tfp,
     "correctionLoad_TfP_RSSI(), wrong number of rssi values in sn42m0f100000.csv, line 2, got 8 "
     "instead of 9, "
     "aborting load.\n"},
    // More values than temperatures: counted, never placed.
    {"TfpTooManyValues",
     {},
     lines_edit(kTfp1, [](Lines& l) { l[1] += "\t1\t2\t3"; }),
     Fails::Tfp,
     "correctionLoad_TfP_RSSI(), wrong number of rssi values in sn42m0f100000.csv, line 2, got 12 "
     "instead of 9, "
     "aborting load.\n"},
    {"TfpChecksum",
     {},
     unsealed_change(kTfp1, 1),
     Fails::Tfp,
     "correctionLoad_TfP_RSSI(), checksum error {stated} {sum} in sn42m0f100000.csv, aborting "
     "load.\n",
     kTfp1},
    {"TfpPowerCount",
     {},
     lines_edit(kTfp2, [](Lines& l) { l.pop_back(); }),
     Fails::Tfp,
     "correctionLoad_TfP_RSSI(), error in power numbers between file 'sn42m0f1000000.csv': 25 and "
     "'sn42m0f100000.csv': 26, aborting load " +
         std::to_string(kTfp2Index) + ".\n"},
    {"TfpPowerNotListed",
     {},
     field_edit(kTfp2, 3, 0, "99"),
     Fails::Tfp,
     "correctionLoad_TfP_RSSI(), power 99 in sn42m0f1000000.csv, line 4, is not a power of "
     "'sn42m0f100000.csv', "
     "aborting load.\n"},
    {"TfpRepeatedPowerLaterFile",
     {},
     field_edit(kTfp2, 3, 0, "-28"),
     Fails::Tfp,
     "correctionLoad_TfP_Header(), found duplicate of power -28.000000  in file "
     "sn42m0f1000000.csv, aborting load\n"},

    // TEM reader.
    {"TemCrLf",
     {},
     lines_edit(
         kTem, [](Lines& l) { l[3] += "\r"; }, false),
     Fails::Tem,
     "correctionLoad_TEM(): Line-ending error: \\r\\n instead of \\n in file sn42m0.csv, aborting "
     "load.\n"},
    {"TemSerial",
     {},
     field_edit(kTem, 0, 0, "#43"),
     Fails::Tem,
     "correctionLoad_TEM(), serial number missmatch in sn42m0.csv, 43 !=42, aborting load. \n"},
    {"TemMode",
     {},
     field_edit(kTem, 0, 1, "3"),
     Fails::Tem,
     "correctionLoad_TEM(), mode number mismatch in sn42m0.csv, 3 != 0, aborting load\n"},
    {"TemCommaInLine0",
     {},
     field_edit(kTem, 0, 2, "20,0000"),
     Fails::Tem,
     "correctionLoad_TEM(), sn42m0.csv: line 1: found invalid character ',', aborting load.\n"},
    {"TemInvalidCharDataLine",
     {},
     field_edit(kTem, 3, 1, "12a"),
     Fails::Tem,
     "correctionLoad_TEM(), sn42m0.csv: line 4: found invalid character 'a', aborting load.\n"},
    {"TemColumns",
     {},
     lines_edit(kTem, [](Lines& l) { l[2] += "\t5"; }),
     Fails::Tem,
     "correctionLoad_TEM(), file 'sn42m0.csv': line 3 invalid number of columns, got 5,expected "
     "4.\n"},
    {"TemChecksum",
     {},
     unsealed_change(kTem, 1),
     Fails::Tem,
     "correctionLoad_TEM(), checksum error 5 {stated} {sum} in sn42m0.csv, aborting load.\n",
     kTem},
    {"TemBelowTfpRange",
     {},
     field_edit(kTem, 11, 0, "5999999999"),
     Fails::Tem,
     "correctionLoad_TEM(), maximum TEM Cell frequency smaller than maximum TFP sweep frequency: "
     "5999999999<6000000000 in sn42m0.csv\n"},
    {"TemMissing",
     {},
     [](CalFiles& files) { remove_named(files, kTem); },
     Fails::Tem,
     "correctionLoad_TEM(): SN42 : missing TEM file \"sn42m0.csv\"\n"},
    {"TemDescending",
     {},
     lines_edit(kTem, [](Lines& l) { std::swap(l[2], l[3]); }),
     Fails::Tem,
     "correctionLoad_TEM(), file 'sn42m0.csv': line 4: frequency 300000 not above the previous "
     "frequency 1000000, "
     "aborting load.\n"},
    {"TemRepeated",
     {},
     field_edit(kTem, 2, 0, "100000"),
     Fails::Tem,
     "correctionLoad_TEM(), file 'sn42m0.csv': line 3: frequency 100000 not above the previous "
     "frequency 100000, "
     "aborting load.\n"},
    {"TemNoData",
     {},
     lines_edit(kTem, [](Lines& l) { l.resize(1); }),
     Fails::Tem,
     "correctionLoad_TEM(), no frequency lines in sn42m0.csv, aborting load.\n"},

    // External files.
    {"ExtCrLf",
     {},
     lines_edit(
         kExt, [](Lines& l) { l[4] += "\r"; }, false),
     Fails::Ext,
     "correctionLoad_Ext(): Line-ending error: \\r\\n instead of \\n in file sn42_m0_e10.csv, "
     "aborting load.\n"},
    {"ExtSerial",
     {},
     field_edit(kExt, 0, 0, "#43"),
     Fails::Ext,
     "correctionLoad_Ext(), serial number missmatch in sn42_m0_e10.csv: 43 != 42, aborting "
     "load.\n"},
    {"ExtInvalidCharLine0",
     {},
     field_edit(kExt, 0, 1, "23.0x"),
     Fails::Ext,
     "correctionLoad_Ext(), sn42_m0_e10.csv: line 1: found invalid character 'x', aborting "
     "load.\n"},
    {"ExtInvalidCharModeLine",
     {},
     field_edit(kExt, 2, 0, "#0x"),
     Fails::Ext,
     "correctionLoad_Ext(), sn42_m0_e10.csv: line 3: found invalid character 'x', aborting "
     "load.\n"},
    {"ExtInvalidCharDataLine",
     {},
     field_edit(kExt, 4, 1, "0.5x"),
     Fails::Ext,
     "correctionLoad_Ext(), sn42_m0_e10.csv: line 5: found invalid character 'x', aborting "
     "load.\n"},
    {"ExtNegativeMode",
     {},
     field_edit(kExt, 2, 0, "#-1"),
     Fails::Ext,
     "correctionLoad_Ext(), 'sn42_m0_e10.csv': line 3: unable to parse valid mode and refE "
     "information.\n"},
    {"ExtNegativeRefE",
     {},
     field_edit(kExt, 2, 1, "-10.00"),
     Fails::Ext,
     "correctionLoad_Ext(), 'sn42_m0_e10.csv': line 3: unable to parse valid mode and refE "
     "information.\n"},
    {"ExtNoRefE",
     {},
     lines_edit(kExt, [](Lines& l) { l[2] = "#0"; }),
     Fails::Ext,
     "correctionLoad_Ext(), 'sn42_m0_e10.csv': line 3: unable to parse valid mode and refE "
     "information.\n"},
    {"ExtRepeatedRefE",
     {},
     field_edit(kExt30, 2, 1, "10.00"),
     Fails::Ext,
     "correctionLoad_Ext(), found duplicate of calibration reference E-field strength 10.00 V/m "
     "for mode 0, "
     "aborting load.\n"},
    {"ExtMissingModeLine",
     {},
     lines_edit(kExt, [](Lines& l) { l.erase(l.begin() + 1, l.begin() + 3); }),
     Fails::Ext,
     "correctionLoad_Ext(), missing mode and refE information for file 'sn42_m0_e10.csv', aborting "
     "load. \n"},
    {"ExtCommaInDataLine",
     {},
     field_edit(kExt, 4, 1, "0,5"),
     Fails::Ext,
     "correctionLoad_Ext(), wrong decimal number format in sn42_m0_e10.csv, aborting load. \n"},
    {"ExtRepeatedFrequency",
     {},
     field_edit(kExt, 4, 0, "30000000"),
     Fails::Ext,
     "correctionLoad_Ext(), found multiple values for frequency 3.000000e+07 Hz in file "
     "'sn42_m0_e10.csv', "
     "aborting load. \n"},
    {"ExtTwoValues",
     {},
     lines_edit(kExt, [](Lines& l) { drop_last_field(l[3]); }),
     Fails::Ext,
     "correctionLoad_Ext() 'sn42_m0_e10.csv': number of calDB values in line 4 : 2 != 3, aborting "
     "load.\n"},
    {"ExtChecksum",
     {},
     unsealed_change(kExt, 3),
     Fails::Ext,
     "correctionLoad_Ext(), Checksum error 6 {stated} {sum} in sn42_m0_e10.csv, aborting load.\n",
     kExt},
    {"ExtSingleWithOthers",
     {},
     [](CalFiles& files) {
         // A second set is generated just to obtain a well-formed single external file. Its
         // content is therefore good, and the refusal comes from its presence beside the per-mode
         // files.
         CalSetSpec s = base_spec();
         s.extForm = ExtForm::Single;
         // The single form describes one file, so one entry is kept.
         s.ext.resize(1);
         CalFiles single = make_cal_set(s);
         // Adds a copy to the set under test, since the set it comes from ends with this function.
         files.push_back(named(single, "sn42.csv"));
     },
     Fails::Ext,
     "correctionLoad_Ext(), FP #42: found external calibration file 'sn42.csv' and forbidden "
     "additional file "
     "'sn42_m0_e10.csv'\n"},
    {"ExtModeNotInHouse",
     {},
     field_edit(kExt, 2, 0, "#5"),
     Fails::Ext,
     "correctionLoad_Ext(), sn42 external calibration mode not contained in in-house calibration "
     "data .\n"},
    {"ExtOutsideTemRange",
     [](CalSetSpec& s) { s.ext[1].freqs.back() = 7e9; },
     {},
     Fails::Ext,
     "correctionLoad_Ext(), sn42 mode 0 external calibration frequency range not contained in "
     "in-house "
     "calibration:\n (ext) [3.000000e+07, 7.000000e+09] not in [1.000000e+05, 6.000000e+09] "
     "(in-house).\n"},
    {"ExtNotGapless",
     [](CalSetSpec& s) {
         // Leaves 100 to 200 MHz uncovered. Both ranges lie inside the in-house range of 100 kHz
         // to 6 GHz, so the gap is the fault that remains. Ranges that overlap would load.
         s.ext[0].freqs = {1e6, 1e8};
         s.ext[1].freqs = {2e8, 1e9};
     },
     {},
     Fails::Ext,
     "correctionLoad_Ext(), FP #42: frequency ranges for external calibration files for mode 0 do "
     "not add up to "
     "gapless frequency range, aborting load.\n"},
    {"ExtDatesApart",
     [](CalSetSpec& s) { s.ext[3].timestamp += 31 * 86400 + 1; },
     {},
     Fails::Ext,
     "correctionLoad_Ext(), FP #42: calibration dates of external calibration files more than 1 "
     "month apart, "
     "aborting load.\n"},

    // Loads, with or without a note.
    {"ExtDates31Days",
     [](CalSetSpec& s) { s.ext[3].timestamp += 31 * 86400; },
     {},
     Fails::None,
     ""},
    {"ExtLongCert",
     [](CalSetSpec& s) { s.ext[0].cert = std::string(70, 'C'); },
     {},
     Fails::None,
     "correctionLoad_Ext(), external certificate Name too long (71), max: 64,\n"},
    {"ExtEmptyCert",
     [](CalSetSpec& s) { s.ext[0].cert.clear(); },
     {},
     Fails::None,
     "correctionLoad_Ext(), sn42_m0_e10.csv missing cal cert string, continuing load.\n"},
    {"ExtEntryWithoutData",
     [](CalSetSpec& s) { s.ext[1].freqs.clear(); },
     {},
     Fails::None,
     "correctionLoad_Ext(), FP 42: missing external calibration data for mode 0, refE 30.0 V/m\n"},
};

// Replaces the first occurrence only and returns the text unchanged when the key is absent. That
// is enough here, as each placeholder occurs once in a message.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
    const size_t at = text.find(key);
    return at == std::string::npos ? text : text.replace(at, key.size(), value);
}

// Needs no state of its own: each row gets its own specification, files and load result inside the
// test.
class Refusal : public ::testing::TestWithParam<Row> {};

// The order matters: the specification change comes first, then the generation, then the file
// edit, and the checksums are read from the edited files before the load.
TEST_P(Refusal, LogsTheLineAndFailsTheStep) {
    const Row& row = GetParam();
    CalSetSpec spec = base_spec();
    // An empty std::function throws std::bad_function_call when called, so rows leaving a change
    // out depend on this test and the one below.
    if (row.spec) row.spec(spec);
    CalFiles files = make_cal_set(spec);
    if (row.edit) row.edit(files);

    std::string message = row.message;
    // The two checksums depend on the generated text, so they are worked out here instead of being
    // written into the table.
    if (row.sumFile != nullptr) {
        // The copy is given a correct checksum while the file in the set keeps its old one.
        // Sealing the file itself would remove the fault under test.
        CalFile sealedCopy = named(files, row.sumFile);
        reseal(sealedCopy);
        const std::string stated = fields_of(lines_of(named(files, row.sumFile).text)[0]).back();
        const std::string sum = fields_of(lines_of(sealedCopy.text)[0]).back();
        // Stops a row whose edit did not change the checksum, since it would no longer test a
        // mismatch.
        ASSERT_NE(stated, sum);
        message = replaced(replaced(message, "{stated}", stated), "{sum}", sum);
    }

    const Loaded r = load(spec, files);
    // A row without a message demands a silent load, so any stray warning fails it.
    if (message.empty()) {
        EXPECT_EQ(r.log, "");
    } else {
        // A search and not an equality, because a set may cause other lines as well. The whole log
        // is printed on failure, which helps when the wording has changed.
        EXPECT_NE(r.log.find(message), std::string::npos) << "logged:\n" << r.log;
    }

    switch (row.fails) {
        // A TFP failure clears the overall check and the block of mode 0. Mode 3 is still read, so
        // its block stays valid unless the row's change affects it too.
        case Fails::Tfp:
            EXPECT_EQ(r.tfp, 0);
            EXPECT_EQ(r.data->check, 0);
            EXPECT_EQ(r.tfp_block(0).valid, 0);
            EXPECT_EQ(r.tfp_block(3).valid, row.otherModeLoads ? 1 : 0);
            EXPECT_TRUE(r.data->actCorrE.empty());  // the TEM step does not run
            break;
        // The TFP result must still be 1, which shows that the failure belongs to the TEM step.
        // Mode 3 again keeps a valid block.
        case Fails::Tem:
            EXPECT_EQ(r.tfp, 1);
            EXPECT_EQ(r.tem, 0);
            EXPECT_EQ(r.tem_block(0).valid, 0);
            EXPECT_EQ(r.tem_block(3).valid, 1);
            EXPECT_EQ(r.data->corrX, nullptr);  // nor the external one
            break;
        // The external step reports failure as -1, where the other two use 0. The TEM result stays
        // 1, so the in-house data has passed.
        case Fails::Ext:
            EXPECT_EQ(r.tem, 1);
            EXPECT_EQ(r.ext, -1);
            // The structure must exist even after a failure, since its status field is where the
            // failure is recorded. ASSERT stops the test before a null pointer is followed.
            ASSERT_NE(r.data->corrX, nullptr);
            EXPECT_EQ(r.data->corrX->status, kExtCalFailed);
            break;
        // Includes the limit of the date rule: external files 31 * 86400 = 2678400 s apart still
        // load, and one second more belongs to the Ext rows.
        case Fails::None:
            EXPECT_EQ(r.ext, 1);
            EXPECT_EQ(r.data->check, 1);
            ASSERT_NE(r.data->corrX, nullptr);
            EXPECT_EQ(r.data->corrX->status, kExtCalLoaded);
            break;
    }
}

// ValuesIn copies the rows, so every entry in the table becomes a test of its own and a new row
// needs no further registration.
INSTANTIATE_TEST_SUITE_P(Readers, Refusal, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // The row name becomes part of the test name, so it must be unique
                             // and consist of letters, digits or underscores, as GoogleTest
                             // requires.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ferrant::test
