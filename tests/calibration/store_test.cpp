// The calibration store over real folders: probe folders and zip archives giving the same
// data, the summary box as the console shows it, and the folder layouts it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/calibration/cal_store.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/server_process.h"

namespace ferrant::test {
namespace {

// Each test writes calibration files into a Store's own temporary folder, calls load() and then
// checks the list of loaded probes and the text the loader wrote to standard error. The log holds
// only the latest load, so files and path have to be in place before load() and the checks come
// after it. Sets come from the fixture's specs, which a test alters to make one probe fail. The
// last two tests skip the Store and call the directory-reading functions directly, with files
// whose names alone decide the result.
constexpr uint64_t kDay = 86400;

// A store on a temporary calibration folder, its log captured while it loads.
struct Store {
    // Each Store has a folder of its own, so several can live in one test and differ only in how
    // the same files are packed.
    TempDir dir;
    std::string path = dir.path().string();
    std::atomic<int> flags{0};
    corr_list_t list;
    std::string log;

    Store() {
        // The summary dates are local calendar dates.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ now, since not every conversion function is
        // required to reread it. With another zone, a time near midnight could print as the
        // neighbouring day in the summary.
        tzset();
    }

    // A failed ASSERT leaves only this helper, not the calling test, so a later check may fail as
    // well. The first reported failure, with the writer's error text, is the one to read.
    void folder(const CalSetSpec& s, const CalFiles& files) const {
        std::string error;
        ASSERT_TRUE(write_cal_folder(dir.path(), s.serial, files, &error)) << error;
    }
    // Names the archive after the serial, such as "sn12.zip" for serial 12. With `inner` given,
    // the files lie in a folder of that name inside the archive.
    void archive(const CalSetSpec& s, const CalFiles& files, const std::string& inner = {}) const {
        std::string error;
        const auto zip = dir.path() / ("sn" + std::to_string(s.serial) + ".zip");
        ASSERT_TRUE(write_cal_zip(zip, files, inner, &error)) << error;
    }
    void load() {
        // The list is given pointers to members of this object at each load. A test can therefore
        // change `path` after construction, and the Store has to outlive any use of its list.
        list.debugFlags = &flags;
        list.calPath = &path;
        ::testing::internal::CaptureStderr();
        loadCompleteCalibrationData(list);
        log = ::testing::internal::GetCapturedStderr();
    }
    // Returns everything from the box's first line to the end of the log, so comparing it for
    // equality also proves that nothing is printed after the box. Without a box the result is
    // empty.
    std::string box() const {
        const size_t from = log.find("+---------------------------Calibration Data Summary");
        return from == std::string::npos ? std::string() : log.substr(from);
    }
};

// Two modes instead of the default set's full range keep the files few where the tests don't look
// at the mode list.
CalSetSpec small_set(int serial, ExtForm ext = ExtForm::Multi) {
    CalSetSpec s = default_cal_set(serial, ext);
    s.modes = {0, 3};
    return s;
}

// Compares exactly, without tolerance, because both sides were read from the same file contents.
// Sizes are asserted before the loops, so a shorter list ends the comparison instead of being read
// past its end.
void expect_same(const cal_data_t& a, const cal_data_t& b) {
    EXPECT_EQ(a.check, b.check);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.lowFreqFlag, b.lowFreqFlag);
    EXPECT_EQ(a.calTimestamp, b.calTimestamp);
    ASSERT_EQ(a.actCorrTfp.size(), b.actCorrTfp.size());
    for (size_t i = 0; i < a.actCorrTfp.size(); ++i) {
        const cal_tfp_t& x = *a.actCorrTfp[i];
        const cal_tfp_t& y = *b.actCorrTfp[i];
        EXPECT_EQ(x.mode, y.mode);
        EXPECT_EQ(x.valid, y.valid);
        EXPECT_EQ(x.calPowers, y.calPowers);
        EXPECT_EQ(x.calFreqs, y.calFreqs);
        EXPECT_EQ(x.calTemps, y.calTemps);
        EXPECT_EQ(x.adcTemps, y.adcTemps);
        EXPECT_EQ(x.calRssi, y.calRssi);
        // The index of actCorrTfp is used for actCorrE too: the two lists run in parallel, one
        // entry of each per mode.
        const cal_e_t& e = *a.actCorrE[i];
        const cal_e_t& f = *b.actCorrE[i];
        EXPECT_EQ(e.eRef, f.eRef);
        EXPECT_EQ(e.adcTemp, f.adcTemp);
        EXPECT_EQ(e.calFreqs, f.calFreqs);
        EXPECT_EQ(e.calRssi, f.calRssi);
    }
    // Both sides must have external data before it is dereferenced. The helper therefore suits
    // sets made with it, such as small_set with its default form, and not sets made with
    // ExtForm::None.
    ASSERT_TRUE(a.corrX && b.corrX);
    EXPECT_EQ(a.corrX->status, b.corrX->status);
    EXPECT_EQ(a.corrX->timestamp, b.corrX->timestamp);
    ASSERT_EQ(a.corrX->calXM.size(), b.corrX->calXM.size());
    for (size_t m = 0; m < a.corrX->calXM.size(); ++m) {
        const cal_x_m_t& x = *a.corrX->calXM[m];
        const cal_x_m_t& y = *b.corrX->calXM[m];
        EXPECT_EQ(x.mode, y.mode);
        ASSERT_EQ(x.calXME.size(), y.calXME.size());
        for (size_t k = 0; k < x.calXME.size(); ++k) {
            EXPECT_EQ(x.calXME[k]->refE, y.calXME[k]->refE);
            EXPECT_EQ(x.calXME[k]->calFreqs, y.calXME[k]->calFreqs);
            EXPECT_EQ(x.calXME[k]->calDB, y.calXME[k]->calDB);
            // Compares the characters of two C strings, where EXPECT_EQ would compare their
            // addresses.
            EXPECT_STREQ(x.calXME[k]->certName, y.calXME[k]->certName);
        }
    }
}

TEST(Store, FolderAndArchivesGiveTheSameData) {
    const CalSetSpec s = small_set(12);
    const CalFiles files = make_cal_set(s);
    Store folder, top, inner;
    folder.folder(s, files);
    top.archive(s, files);
    inner.archive(s, files, "sn12");
    for (Store* st : {&folder, &top, &inner}) {
        st->load();
        ASSERT_EQ(st->list.calData.size(), 1u) << st->log;
    }
    expect_same(*folder.list.calData[0], *top.list.calData[0]);
    expect_same(*folder.list.calData[0], *inner.list.calData[0]);
    // Checking one copy is enough: expect_same has already found `check` equal in all three.
    EXPECT_EQ(folder.list.calData[0]->check, 1);
}

TEST(Store, SummaryBoxKeepsThePassingProbes) {
    Store st;
    const CalSetSpec good = default_cal_set(1);
    st.folder(good, make_cal_set(good));

    CalSetSpec temLess = default_cal_set(2, ExtForm::None);
    temLess.modes = {0, 1};
    CalFiles temLessFiles = make_cal_set(temLess);
    // The file goes while mode 1 stays in the spec, so the archive holds a set with a gap. The box
    // reports that mode as "Fail: 1".
    remove_named(temLessFiles, "sn2m1.csv");
    st.archive(temLess, temLessFiles);

    CalSetSpec extLate = small_set(3);
    // Moves the second external entry by 32 * 86400 = 2764800 seconds and leaves the others alone.
    // The in-house modes stay complete, so the row shows only "E" as the reason.
    extLate.ext[1].timestamp += 32 * kDay;
    st.folder(extLate, make_cal_set(extLate));

    // The name starts with "sn" but has no number after it. The loader takes it as serial 0, finds
    // neither sn0 nor sn0.zip, and gives it a failed row.
    std::filesystem::create_directory(st.dir.path() / "snapshot");
    st.load();

    EXPECT_EQ(
        st.box(),
        "+---------------------------Calibration Data Summary--------------------------+\n"
        "|Ferrant#  |Check                             |In-House Cal.  |External Cal.  |\n"
        "+----------+----------------------------------+---------------+---------------+\n"
        "| 0        | Fail                             | None          | None          |\n"
        "| 1        | Pass: 0,1,2,3,4,5,6,7            | 2024/01/02    | 2024/01/03    |\n"
        "| 2        | Fail: 1                          | None          | None          |\n"
        "| 3        | Fail: E                          | None          | None          |\n"
        "+-----------------------------------------------------------------------------+\n\n");
    EXPECT_NE(st.log.find("readInCalDataFromFiles(): Cannot open directory '" + st.path +
                          "/sn0' or file '" + st.path + "/sn0.zip'.\n"),
              std::string::npos)
        << st.log;
    EXPECT_NE(st.log.find("correctionLoad_TEM(): SN2 : missing TEM file \"sn2m1.csv\"\n"),
              std::string::npos);
    // The box has four rows, but only the probe that passed enters the list.
    ASSERT_EQ(st.list.calData.size(), 1u);
    EXPECT_EQ(st.list.calData[0]->serial, 1);

    // A reload starts from nothing: the probe that failed now passes, in serial order.
    std::filesystem::remove(st.dir.path() / "sn2.zip");
    // The archive had to be removed first, because a folder and an archive for the same serial are
    // refused together. Probe 3 is still wrong, so the reload gives two entries, not three.
    st.folder(temLess, make_cal_set(temLess));
    st.load();
    ASSERT_EQ(st.list.calData.size(), 2u);
    EXPECT_EQ(st.list.calData[0]->serial, 1);
    EXPECT_EQ(st.list.calData[1]->serial, 2);
}

TEST(Store, EmptyFolderPrintsNoBox) {
    Store st;
    st.load();
    // The second message follows a carriage return and overwrites the first on the same console
    // line. It has 26 characters and is padded with 38 spaces to 64, enough to cover the 53
    // characters of the first.
    EXPECT_EQ(st.log, "\nRead-in of available calibration data. Please wait...\r" +
                          std::string("No calibration data found.") + std::string(64 - 26, ' ') +
                          "\n");
    EXPECT_TRUE(st.list.calData.empty());
}

TEST(Store, MissingFolderIsReported) {
    Store st;
    // Changed before load(), which passes on the address of `path`, so the loader sees the folder
    // that does not exist.
    st.path += "/absent";
    st.load();
    EXPECT_NE(st.log.find("Cannot open directory '" + st.path + "'\n"), std::string::npos)
        << st.log;
    EXPECT_EQ(st.box(), "");
}

TEST(Store, RefusedLayouts) {
    const CalSetSpec s = small_set(123, ExtForm::None);
    const CalFiles files = make_cal_set(s);
    {
        Store st;
        st.folder(s, files);
        // Neither source is preferred when both exist, even though they hold identical files: the
        // probe fails as a whole but keeps its row in the box.
        st.archive(s, files);
        st.load();
        EXPECT_NE(
            st.log.find("readInCalDataFromFiles(): found calibration data duplicate for SN123: "
                        "\"sn123.zip\" and \"/sn123/\", load aborted\n"),
            std::string::npos)
            << st.log;
        EXPECT_NE(st.box().find("| 123      | Fail  "), std::string::npos);
        EXPECT_TRUE(st.list.calData.empty());
    }
    {
        Store st;
        st.folder(s, files);
        // A nested folder of the same name is accepted inside an archive, as the first test shows,
        // but not on disk. The valid files beside it do not save the probe.
        std::filesystem::create_directory(st.dir.path() / "sn123" / "sn123");
        st.load();
        EXPECT_NE(st.log.find("Invalid calibration directory structure '" + st.path +
                              "/sn123/sn123/', load aborted for sn123.\n"),
                  std::string::npos)
            << st.log;
        EXPECT_TRUE(st.list.calData.empty());
    }
    {
        Store st;
        std::filesystem::create_directory(st.dir.path() / "sn123");
        // A folder with only foreign files counts as empty.
        st.dir.write("sn123/readme.txt", "not calibration data\n");
        st.load();
        EXPECT_NE(st.log.find("Empty calibration data folder 'sn123'.\n"), std::string::npos)
            << st.log;
    }
}

TEST(Store, ModesInOrderOfTheSortedNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sn7");
    for (const char* name :
         {"sn7m2.csv", "sn7m10f1e9.csv", "sn7m1.csv", "sn7m1f1e8.csv", "sn7m10.csv"}) {
        // All files get the same short content, as only their names matter here.
        dir.write(std::string("sn7/") + name, "#7\n");
    }
    cal_file_list_t files;
    const std::atomic<int> flags{0};
    ASSERT_EQ(readInCalDataFromFiles(dir.path().string(), 7, files, &flags), 1);
    // Modes are listed at their first appearance in the sorted names. '.' sorts before '0' and '0'
    // before 'f', so sn7m10.csv comes between sn7m1.csv and sn7m1f1e8.csv. The latter names mode 1
    // again and adds no second entry.
    EXPECT_EQ(files.modes, (std::vector<int>{1, 10, 2}));
    std::vector<std::string> names;
    for (const cal_file_t& f : files.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"sn7m1.csv", "sn7m10.csv", "sn7m10f1e9.csv",
                                               "sn7m1f1e8.csv", "sn7m2.csv"}));
}

TEST(Store, SerialsOfFoldersAndArchivesOnce) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sn5");
    std::filesystem::create_directory(dir.path() / "sn40");
    dir.write("sn5.zip", "");
    dir.write("sn9.txt", "");
    dir.write("other.zip", "");
    std::vector<int> serials;
    EXPECT_EQ(getAvailableCalDatSerialnumberList(dir.path().string(), serials), 2);
    // Serial 5 exists as folder and archive but counts once, and the result is in numeric order,
    // whereas sorted names would put sn40 before sn5. A text file and an archive without a serial
    // in its name are left out.
    EXPECT_EQ(serials, (std::vector<int>{5, 40}));
}

}  // namespace
}  // namespace ferrant::test
