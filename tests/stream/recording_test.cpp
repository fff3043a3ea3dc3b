// Free-running recordings of a virtual unit: the file pair's samples and tables, the
// length and skip settings, table changes, new pairs at the file limit, and the errors
// that stop a recording without losing what was written.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <fstream>

#include "server/link/save_file_name.h"
#include "tests/stream/stream_fixture.h"

namespace stream_test {
namespace {

using ::testing::HasSubstr;

class LengthAndSkip : public StreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(LengthAndSkip, WriteExactlyTheLengthAndStopByThemselves) {
    const int skip = GetParam();
    online();
    ASSERT_EQ(run(":STR:LEN 1000;:STR:SKI " + std::to_string(skip) + ";:STR:EN 1"), "");
    fill(2000);
    fill(2000);
    EXPECT_EQ(run(":STR:EN?;:STR:PRO?"), "0;1000");
    ASSERT_EQ(pairs(), 1u);
    const ferrant::test::StreamFiles f = files();
    EXPECT_EQ(f.samples.size(), 1000u);
    ASSERT_EQ(f.tables.size(), 1u);
    EXPECT_TRUE(ferrant::test::tables_match_model(f, calSet, skip));
    EXPECT_TRUE(ferrant::test::continues_ramp(f, kRamp, skip));
}

INSTANTIATE_TEST_SUITE_P(Skip, LengthAndSkip, ::testing::Values(0, 2));

// A change before the first frame is written: the pair's first table is the one its first
// samples were converted with; the new one follows at the position of its first sample.
TEST_F(StreamTest, FrequencyChangeAddsATableAtItsFirstSample) {
    online();
    ASSERT_EQ(run(":STR:EN 1"), "");
    fill(100);
    const int firstNew = next_ramp_code();
    ASSERT_EQ(run(":SYST:FREQ 3e9"), "");
    fill(1000);
    ASSERT_EQ(run(":STR:EN 0"), "");
    const ferrant::test::StreamFiles f = files();
    ASSERT_EQ(f.tables.size(), 2u);
    EXPECT_EQ(f.tables[0].frequency, 1e8);
    EXPECT_EQ(f.tables[1].frequency, 3e9);
    EXPECT_TRUE(ferrant::test::tables_match_model(f, calSet, 0));
    EXPECT_TRUE(ferrant::test::continues_ramp(f, kRamp, 0));
    size_t index = 0;
    while (index < f.samples.size() && f.samples[index].code[0] != firstNew) ++index;
    EXPECT_EQ(f.tables[1].position, index + 1);
    EXPECT_EQ(index, 100u);
}

TEST_F(StreamTest, NewPairsBeginAtTheFileLimit) {
    online();
    {
        std::lock_guard trig(v().trigLock);
        v().stream.fileSamples = 300;
    }
    ASSERT_EQ(run(":STR:LEN 700;:STR:EN 1"), "");
    fill(1000);
    ASSERT_EQ(pairs(), 3u);
    ferrant::test::StreamFiles all;
    for (size_t pair = 0; pair < 3; ++pair) {
        const ferrant::test::StreamFiles f = files(pair);
        EXPECT_EQ(f.samples.size(), pair < 2 ? 300u : 100u);
        EXPECT_TRUE(ferrant::test::tables_match_model(f, calSet, 0)) << "pair " << pair;
        all.samples.insert(all.samples.end(), f.samples.begin(), f.samples.end());
    }
    EXPECT_TRUE(ferrant::test::continues_ramp(all, kRamp, 0));
}

TEST_F(StreamTest, WriteErrorStopsAndKeepsWhatWasWritten) {
    online();
    ASSERT_EQ(run(":STR:EN 1"), "");
    fill(300);
    {
        std::lock_guard trig(v().trigLock);
        ASSERT_TRUE(v().stream.bin.open());
        // The device of a full disk.
        v().stream.bin = stream_file_t(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    }
    EXPECT_THAT(fill_logged(300), HasSubstr("saveStreamDataBlockToFile: could not write"));
    EXPECT_EQ(run(":STR:EN?"), "0");
    EXPECT_THAT(client_errors(),
                HasSubstr("-200,\"Execution error;501|1:stream file write failed"));
    EXPECT_EQ(files().samples.size(), 256u);
}

// Files of the process may grow to `bytes` for the guard's life; a write beyond that
// fails as on a full disk, after the bytes that still fit.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

class FullDisk : public StreamTest {
  protected:
    // `n` simulated triples while files can hold `bytes`; the log.
    std::string fill_on_full_disk(rlim_t bytes, uint64_t n) {
        const FileSizeLimit full(bytes);
        EXPECT_TRUE(full.ok());
        return fill_logged(n);
    }
};

// The disk fills in the middle of a frame: the file keeps whole samples only, the
// progress counts what reached it, and the log tells how much of the frame did not.
TEST_F(FullDisk, KeepsWholeSamplesAndCountsThem) {
    online();
    ASSERT_EQ(run(":STR:EN 1"), "");
    fill(300);
    ASSERT_EQ(run(":STR:PRO?"), "256");
    // 146 samples and 2 bytes of the next frame fit.
    const std::string log = fill_on_full_disk(256 * 7 + 1024, 300);
    EXPECT_THAT(log, HasSubstr("could not write last 770 bytes of 1792 bytes"));
    EXPECT_EQ(run(":STR:EN?;:STR:PRO?"), "0;402");
    EXPECT_THAT(client_errors(), HasSubstr("stream file write failed"));
    const std::vector<std::filesystem::path> bins = ferrant::test::stream_bins(save_.path());
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(bins.front()), 402u * 7);
    const ferrant::test::StreamFiles f = files();
    EXPECT_TRUE(ferrant::test::continues_ramp(f, kRamp, 0));
}

// The disk fills while a table record is written: the ".lut" file keeps its whole
// records, and the samples before the change stay.
TEST_F(FullDisk, KeepsWholeTableRecords) {
    online();
    ASSERT_EQ(run(":STR:EN 1"), "");
    fill(100);
    ASSERT_EQ(run(":SYST:FREQ 3e9"), "");
    const std::string log = fill_on_full_disk(kStreamLutRecordBytes + 1000, 300);
    EXPECT_THAT(log, HasSubstr("could not write streamLutEBuf in file"));
    EXPECT_EQ(run(":STR:EN?;:STR:PRO?"), "0;100");
    const ferrant::test::StreamFiles f = files();
    EXPECT_EQ(f.tables.size(), 1u);
    EXPECT_EQ(f.samples.size(), 100u);
}

TEST_F(StreamTest, MissingFolderStopsTheRecording) {
    online();
    std::filesystem::remove_all(save_.path());
    ASSERT_EQ(run(":STR:EN 1"), "");
    EXPECT_THAT(fill_logged(300), HasSubstr("Cannot open directory"));
    EXPECT_EQ(run(":STR:EN?"), "0");
    EXPECT_THAT(client_errors(), HasSubstr("-200"));
    std::filesystem::create_directory(save_.path());
}

TEST_F(StreamTest, ExistingFileIsNeverOverwritten) {
    online();
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> names;
    for (std::time_t t = now; t < now + 5; ++t) {
        names.push_back(save_file_name(save_.path().string(), "stream", 1, t, ".bin"));
        std::ofstream(names.back()) << "keep";
    }
    ASSERT_EQ(run(":STR:EN 1"), "");
    EXPECT_THAT(fill_logged(300), HasSubstr("failed to open stream RSSI file"));
    EXPECT_EQ(run(":STR:EN?;:STR:PRO?"), "0;0") << "nothing was written";
    EXPECT_THAT(client_errors(), HasSubstr("-200"));
    for (const std::string& name : names) EXPECT_EQ(std::filesystem::file_size(name), 4u);
}

// The list holds for each position the table before it: a second change at the same
// position keeps the first entry, and a 17th pending change stops the recording.
TEST_F(StreamTest, TableChangeList) {
    online();
    ASSERT_EQ(run(":STR:EN 1"), "");
    std::unique_lock trig(v().trigLock);
    std::unique_lock value(v().valueLock);
    stream_t& s = v().stream;
    streamLutChange(v(), {0, 0, 1e8, 2000, 1});
    streamLutChange(v(), {0, 0, 2e8, 2000, 1});
    ASSERT_EQ(s.lutChangeCount, 1);
    EXPECT_EQ(s.lutChange[0].frequency, 1e8);
    for (int k = 1; k < kStreamLutChanges; ++k) {
        s.wpos = k;
        streamLutChange(v(), {0, 0, 1e8 + k, 2000, 1});
    }
    EXPECT_EQ(s.lutChangeCount, kStreamLutChanges);
    s.wpos = kStreamLutChanges;
    ::testing::internal::CaptureStderr();
    streamLutChange(v(), {0, 0, 5e8, 2000, 1});
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("pending"));
    EXPECT_EQ(s.enabled, 0);
    value.unlock();
    trig.unlock();
    EXPECT_THAT(client_errors(), HasSubstr("-200"));
}

}  // namespace
}  // namespace stream_test
