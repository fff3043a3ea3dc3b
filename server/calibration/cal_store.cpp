// The calibration store: finding the probes of the calibration folder, reading their
// files from folders or zip archives, building their data sets and the summary box.
#include "server/calibration/cal_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <new>
#include <string_view>

#include "platform/os/clock.h"
#include "server/calibration/cal_files.h"
#include "server/calibration/cal_text.h"
#include "server/calibration/ext_files.h"
#include "server/link/debug_flags.h"
#include "server/scpi/pprintf.h"
#include "ziparchive/ziparchive.h"

namespace os = ferrant::platform::os;

namespace {

constexpr char kSep = '/';
// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint64_t kEpoch1904 = 2082844800;
constexpr size_t kBoxBuffer = 2048;

// Owns the directory handle, so every early return in the scanning loops still closes it. Copying
// is deleted because two owners would close the same handle twice. d is null when the folder could
// not be opened, and callers must test it before readdir.
struct Dir {
    DIR* d;
    explicit Dir(const std::string& path) : d(opendir(path.c_str())) {}
    ~Dir() {
        if (d != nullptr) closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
};

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as no folder.
bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The length test comes first because the unsigned subtraction would wrap for a name shorter than
// the tail.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Serial 12 gives "sn12", the stem of the folder name, the archive name and the text looked for in
// file names.
std::string sn_text(int serial) {
    return "sn" + std::to_string(serial);
}

double seconds_since(int64_t ns) {
    return static_cast<double>(os::now_ns() - ns) / 1e9;
}

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out, bool& opened) {
    std::ifstream in(path, std::ios::binary);
    // Reported separately from the result so that callers can tell a failed open from a failed
    // read in their messages.
    opened = static_cast<bool>(in);
    if (!opened) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, which must be caught before the cast to an unsigned size.
    if (size < 0 || !cal_text::resize(out, static_cast<size_t>(size))) return false;
    in.read(out.data(), size);
    // A short read counts as a failure, so a truncated file is never handed on as complete.
    return in.gcount() == size;
}

// Appends each matching CSV file of the probe's folder, in directory order; readInCalDataFromFiles
// sorts them afterwards. Gives 1, or -3 at the first problem, in which case files read earlier are
// still in the list and must not be used.
int read_folder(const std::string& probeFolder, int serial, cal_file_list_t& files,
                const std::atomic<int>* flags) {
    const std::string sn = sn_text(serial);
    // A folder of the same name nested inside, such as sn12/sn12, is refused outright instead of
    // being searched.
    if (is_dir(probeFolder + kSep + sn)) {
        pprintf("Invalid calibration directory structure '%s%c', load aborted for sn%d.\n",
                (probeFolder + kSep + sn).c_str(), kSep, serial);
        return -3;
    }
    Dir dir(probeFolder);
    if (dir.d == nullptr) {
        pprintf("readInCalDataFromFiles(), cal file '%s' open failed.\n", probeFolder.c_str());
        return -3;
    }
    while (const dirent* entry = readdir(dir.d)) {
        const std::string name = entry->d_name;
        // Also drops the "." and ".." entries that readdir delivers, since they lack ".csv".
        if (!cal_text::nameHas(name, sn, ".csv")) continue;
        const std::string path = probeFolder + kSep + name;
        if (debug_on(flags, DBG_CAL))
            pprintf("DEBUG:readInCalDataFromFiles(), opening cal file %s.\n", path.c_str());
        cal_file_t file;
        file.name = name;
        bool opened = false;
        if (!read_file(path, file.data, opened)) {
            if (!opened) {
                pprintf("readInCalDataFromFiles(), cal file '%s' open failed.\n", path.c_str());
            } else {
                pprintf("readInCalDataFromFiles(), cal file %s (size %d Bytes) read failed.\n",
                        path.c_str(), static_cast<int>(file.data.size()));
            }
            // One unreadable file gives up the whole probe, so a data set is never built from part
            // of its files.
            return -3;
        }
        if (!cal_text::append(files.files, std::move(file))) {
            pprintf(
                "readInCalDataFromFiles() DIR,  filesData->singleFileData realloc, load "
                "aborted.\n");
            return -3;
        }
    }
    return 1;
}

// Does for an archive what read_folder does for a folder, with -2 as its failure code. The archive
// is first read whole into memory, then walked entry by entry, and only matching entries are
// unpacked.
int read_archive(const std::string& archive, int serial, cal_file_list_t& files,
                 const std::atomic<int>* flags) {
    std::string bytes;
    bool opened = false;
    if (!read_file(archive, bytes, opened)) {
        if (!opened) {
            pprintf("readInCalDataFromFiles(), zip file %s open failed.\n", archive.c_str());
        } else {
            pprintf("readInCalDataFromFiles(), zip file read failed.\n");
        }
        return -2;
    }
    if (debug_on(flags, DBG_CAL)) {
        pprintf("DEBUG:readInCalDataFromFiles(), opening zip file %s, size: %d Bytes.\n",
                archive.c_str(), static_cast<int>(bytes.size()));
    }
    // A view, not a copy: bytes must stay unchanged and alive while the stream is in use. Being
    // declared before stream and zip, it is also destroyed after them.
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
    ziparchive::MemoryStream stream;
    if (!stream.create(raw)) {
        pprintf("readInCalDataFromFiles(), mz_stream_mem_create failed.\n");
        return -2;
    }
    if (!stream.open()) {
        pprintf("readInCalDataFromFiles(), mz_stream_open failed.\n");
        return -2;
    }
    ziparchive::Archive zip;
    if (!zip.open(stream)) {
        pprintf("readInCalDataFromFiles(), mz_zip_open failed.\n");
        return -2;
    }
    if (!zip.goto_first_entry()) {
        pprintf("readInCalDataFromFiles(), mz_zip_goto_first_entry failed.\n");
        return -2;
    }
    const std::string sn = sn_text(serial);
    do {
        ziparchive::EntryInfo info;
        if (!zip.entry_info(info)) {
            pprintf("readInCalDataFromFiles(), mz_zip_entry_get_info failed.\n");
            return -2;
        }
        // Skips folder entries, whose names end in a separator. In this do-while loop, continue
        // jumps to the goto_next_entry condition, so the walk still advances.
        if (info.name.empty() || info.name.back() == '/' || info.name.back() == '\\') continue;
        // Drops the path inside the archive, with either kind of separator: "sn12/sn12m3.csv"
        // becomes "sn12m3.csv". Names from both sources then look alike to the sorting and the
        // mode search.
        const size_t cut = info.name.find_last_of("/\\");
        const std::string name = cut == std::string::npos ? info.name : info.name.substr(cut + 1);
        if (!cal_text::nameHas(name, sn, ".csv")) continue;
        cal_file_t file;
        file.name = name;
        // The buffer gets the unpacked size before reading, because entry_read fills the span it
        // is given and cannot enlarge it.
        if (!cal_text::resize(file.data, info.size)) {
            pprintf("readInCalDataFromFiles() ZIP, data allocate failed.\n");
            return -2;
        }
        if (!zip.entry_read_open()) {
            pprintf("readInCalDataFromFiles(), mz_zip_entry_read_open failed.\n");
            return -2;
        }
        const int64_t got = zip.entry_read(
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(file.data.data()), file.data.size()));
        // The negative case is tested first, since a negative result cast to unsigned would become
        // a huge number.
        if (got < 0 || static_cast<uint64_t>(got) != info.size) {
            pprintf("readInCalDataFromFiles(), mz_zip_entry_read failed.\n");
            return -2;
        }
        if (!zip.entry_close()) {
            pprintf("readInCalDataFromFiles(), mz_zip_entry_close failed.\n");
            return -2;
        }
        if (!cal_text::append(files.files, std::move(file))) {
            pprintf(
                "readInCalDataFromFiles() ZIP,  filesData->singleFileData realloc, load "
                "aborted.\n");
            return -2;
        }
    } while (zip.goto_next_entry());
    // A failed close rejects the probe even though all its entries were read.
    if (!zip.close()) {
        pprintf("readInCalDataFromFiles(), mz_zip_close failed.\n");
        return -2;
    }
    return 1;
}

// Turns a time stamp counted in seconds from 1904 into a local date, with 0 meaning that there is
// none. For example, 2082931200 less the offset of 2082844800 leaves 86400, which is 1970/01/02 in
// UTC.
std::string date_of(uint64_t ts) {
    if (ts == 0) return "None";
    // Stamps before 1970 are held at 0, as the unsigned subtraction would otherwise wrap to a far
    // future date.
    const time_t t = static_cast<time_t>(ts >= kEpoch1904 ? ts - kEpoch1904 : 0);
    struct tm local {};
    char text[32] = "None";
    if (localtime_r(&t, &local) != nullptr) strftime(text, sizeof text, "%Y/%m/%d", &local);
    return text;
}

// The defaults describe a probe without a data set, so a failed load needs no further filling in.
struct Row {
    std::string check = "Fail";
    std::string inHouse = "None";
    std::string external = "None";
    bool pass = false;
};

// Pairs the TFP and TEM blocks by index and sorts each pair's mode into a pass or a fail list.
// With modes 0 and 2 good and 3 bad the row shows "Fail: 3"; the good modes are not mentioned once
// anything failed.
Row row_of(const cal_data_t* data) {
    Row row;
    if (data == nullptr) return row;
    std::string passText = "Pass: ";
    std::string failText = "Fail: ";
    bool anyPass = false;
    bool anyFail = false;
    // Runs to the end of the longer list, so a block without a partner is still visited and counts
    // as failed.
    for (size_t i = 0; i < data->actCorrTfp.size() || i < data->actCorrE.size(); ++i) {
        const cal_tfp_t* tfp = i < data->actCorrTfp.size() ? data->actCorrTfp[i].get() : nullptr;
        const cal_e_t* tem = i < data->actCorrE.size() ? data->actCorrE[i].get() : nullptr;
        // The mode comes from whichever block exists, TFP first, and is -1 when both are missing.
        const int mode = tfp != nullptr ? tfp->mode : tem != nullptr ? tem->mode : -1;
        const bool ok = tfp != nullptr && tem != nullptr && tfp->valid && tem->valid;
        bool& any = ok ? anyPass : anyFail;
        std::string& text = ok ? passText : failText;
        text += (any ? "," : "") + std::to_string(mode);
        any = true;
    }
    const bool extFailed = data->corrX && data->corrX->status == kExtCalFailed;
    // Added straight after the modes without a comma: "Fail: 3E", or "Fail: E" when only the
    // external data failed.
    if (extFailed) failText += "E";
    if (anyFail || extFailed) {
        row.check = failText;
        return row;
    }
    row.check = passText;
    row.pass = true;
    row.inHouse = date_of(data->calTimestamp);
    row.external = data->corrX ? date_of(data->corrX->timestamp) : "None";
    return row;
}

// The box goes to the log printer in pieces of at most one 2048-byte buffer.
class BoxPrinter {
  public:
    // Makes room before a row is added. A row has at most 159 characters, so starting from at most
    // 1848 the text ends at 2007 or less, still within one buffer.
    void beforeRow() {
        if (text_.size() + 200 > kBoxBuffer) flush();
    }
    // Leaves room for the closing line, which is added without a call to beforeRow: 1947 plus its
    // roughly 80 characters stays below 2048.
    void afterRow() {
        if (text_.size() > 1947) flush();
    }
    void addText(const std::string& t) { text_ += t; }
    void flush() {
        // The text is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        if (!text_.empty()) pprintf("%s", text_.c_str());
        text_.clear();
    }

  private:
    std::string text_;
};

}  // namespace

int getAvailableCalDatSerialnumberList(const std::string& folder, std::vector<int>& serials) {
    serials.clear();
    Dir dir(folder);
    if (dir.d == nullptr) {
        // Blanks out the "Please wait..." line, which ended in a carriage return and so left the
        // cursor at its start.
        pprintf("%-64s\n", "");
        pprintf("Cannot open directory '%s'\n", folder.c_str());
        return -1;
    }
    while (const dirent* entry = readdir(dir.d)) {
        // Points into the entry, which the next readdir may overwrite; path below therefore takes
        // its own copy.
        const std::string_view name = entry->d_name;
        if (name.substr(0, 2) != "sn") continue;
        const std::string path = folder + kSep + std::string(name);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            pprintf("%s: no such file or directory.\n", path.c_str());
            return -1;
        }
        // Plain files count only as ".zip": "sn12.txt" is passed over.
        if (!S_ISDIR(st.st_mode) && !ends_with(name, ".zip")) continue;
        // Reading stops at the first non-digit, so "sn12" and "sn12.zip" both give 12.
        const int serial = cal_text::readInt(name.substr(2));
        // A probe with both a folder and an archive is listed once here. readInCalDataFromFiles
        // then refuses it as a duplicate, which makes it show up as failed in the summary.
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) continue;
        if (!cal_text::append(serials, serial)) {
            pprintf(
                "ERROR: getAvailableCalDatSerialnumberList(): extending probe list to %d failed.\n",
                static_cast<int>(serials.size() + 1));
            return -1;
        }
    }
    std::sort(serials.begin(), serials.end());
    return static_cast<int>(serials.size());
}

int readInCalDataFromFiles(const std::string& folder, int serial, cal_file_list_t& files,
                           const std::atomic<int>* flags) {
    files = {};
    files.serial = serial;
    const std::string sn = sn_text(serial);
    const std::string probeFolder = folder + kSep + sn;
    const std::string archive = probeFolder + ".zip";
    const bool hasFolder = exists(probeFolder);
    const bool hasArchive = exists(archive);
    if (!hasFolder && !hasArchive) {
        pprintf("readInCalDataFromFiles(): Cannot open directory '%s' or file '%s'.\n",
                probeFolder.c_str(), archive.c_str());
        return -1;
    }
    if (hasFolder && hasArchive) {
        pprintf(
            "readInCalDataFromFiles(): found calibration data duplicate for SN%d: \"sn%d.zip\" and "
            "\"%csn%d%c\", load aborted\n",
            serial, serial, kSep, serial, kSep);
        return -1;
    }
    // Exactly one source exists at this point, so testing one flag is enough to choose the reader.
    const int read = hasFolder ? read_folder(probeFolder, serial, files, flags)
                               : read_archive(archive, serial, files, flags);
    if (read != 1) return read;
    if (files.files.empty()) {
        pprintf("Empty calibration data folder '%s'.\n", sn.c_str());
        return -3;
    }
    // Neither directory nor archive order is fixed; sorting gives the later steps the same
    // sequence from either source.
    std::sort(files.files.begin(), files.files.end(),
              [](const cal_file_t& a, const cal_file_t& b) { return a.name < b.name; });
    // Mode numbers come from the file names: for serial 12, "sn12m3.csv" adds mode 3. Files
    // without this text stay in the list but add no mode, and a mode found in several files is
    // added once.
    const std::string modeText = sn + "m";
    for (const cal_file_t& f : files.files) {
        if (f.name.find(modeText) == std::string::npos) continue;
        const int mode = cal_text::readInt(std::string_view(f.name).substr(f.name.find('m') + 1));
        if (mode < 0 ||
            std::find(files.modes.begin(), files.modes.end(), mode) != files.modes.end())
            continue;
        if (!cal_text::append(files.modes, mode)) {
            pprintf("readInCalDataFromFiles(),  filesData->modes realloc, load aborted.\n");
            return -3;
        }
    }
    return 1;
}

std::unique_ptr<cal_data_t> correctionLoadModes(int serial, const cal_file_list_t& files,
                                                const std::atomic<int>* flags) {
    const int64_t start = os::now_ns();
    auto data = cal_text::make<cal_data_t>();
    if (!data) {
        pprintf("correctionLoadModes(), malloc cal_data_t *rawCalData failed.\n");
        return nullptr;
    }
    data->serial = serial;
    // The && chain stops at the first step that does not return 1, so later loaders never see a
    // set whose earlier part failed.
    const bool loaded = correctionLoad_TFP(files, *data, flags) == 1 &&
                        correctionLoad_TEM(files, *data, flags) == 1 &&
                        correctionLoad_Ext(files, *data, flags) == 1;
    if (!loaded) data->check = 0;
    if (loaded && data->check == 1) {
        // One TFP block whose first frequency lies below 10000 is enough to set the flag. Empty
        // blocks are skipped, since front() needs an element.
        for (const auto& b : data->actCorrTfp) {
            if (b && !b->calFreqs.empty() && b->calFreqs.front() < 10000) {
                data->lowFreqFlag = 1;
                break;
            }
        }
    }
    if (debug_on(flags, DBG_CORR)) {
        char head[128];
        snprintf(head, sizeof head, "DEBUG:correctionLoadModes(), parse time: %g s, SN %d, modes ",
                 seconds_since(start), serial);
        std::string line = head;
        for (int m : files.modes) line += std::to_string(m) + " ";
        pprintf("%s\n", line.c_str());
    }
    // A set that failed is returned too, because the summary needs its blocks to name the modes
    // that failed.
    return data;
}

void cleanFileListData(cal_file_list_t& files) {
    files = {};
}

void cleanUpSingleCalData(std::unique_ptr<cal_data_t>& data) {
    data.reset();
}

// Destroys the data sets themselves. Each corr_t holds plain pointers into them, so none may still
// be attached when this runs.
void cleanupCorrList(corr_list_t& list) {
    list.calData.clear();
    list.calData.shrink_to_fit();
}

void loadCompleteCalibrationData(corr_list_t& list) {
    const int64_t start = os::now_ns();
    cleanupCorrList(list);
    pprintf("\nRead-in of available calibration data. Please wait...\r");
    const std::string folder = list.calPath != nullptr ? *list.calPath : std::string(".");
    std::vector<int> serials;
    const int count = getAvailableCalDatSerialnumberList(folder, serials);
    if (count == 0) pprintf("%-64s\n", "No calibration data found.");
    // Also covers -1, for which the scan has already printed its own message. The store stays
    // empty in both cases.
    if (count <= 0) return;

    // Runs parallel to serials. A probe whose files could not be read keeps a null entry, which
    // row_of shows as "Fail".
    std::vector<std::unique_ptr<cal_data_t>> sets(serials.size());
    for (size_t i = 0; i < serials.size(); ++i) {
        cal_file_list_t files;
        if (readInCalDataFromFiles(folder, serials[i], files, list.debugFlags) == 1) {
            sets[i] = correctionLoadModes(serials[i], files, list.debugFlags);
        }
        // Frees the raw text before the next probe is read, so the file contents of only one probe
        // are held at a time.
        cleanFileListData(files);
    }

    BoxPrinter box;
    char header[512];
    snprintf(header, sizeof header,
             "+---------------------------Calibration Data Summary--------------------------+\n"
             "|%-10s|%-34s|%-15s|%-15s|\n"
             "+----------+----------------------------------+---------------+---------------+\n",
             "Ferrant#", "Check", "In-House Cal.", "External Cal.");
    box.addText(header);
    for (size_t i = 0; i < serials.size(); ++i) {
        box.beforeRow();
        const Row row = row_of(sets[i].get());
        char line[160];
        // snprintf limits the row to 159 characters, which the reserve in beforeRow relies on.
        snprintf(line, sizeof line, "| %-9d| %-33s| %-14s| %-14s|\n", serials[i], row.check.c_str(),
                 row.inHouse.c_str(), row.external.c_str());
        box.addText(line);
        box.afterRow();
        // Only passing sets move into the store; a failed one is freed as soon as its row is
        // written.
        if (!row.pass) {
            cleanUpSingleCalData(sets[i]);
            continue;
        }
        if (!cal_text::append(list.calData, std::move(sets[i]))) {
            // Prints the rows gathered so far first, so that the error message follows them in the
            // log.
            box.flush();
            pprintf(
                "loadCompleteCalibrationData(), Error extending corrList->calData list to %d.\n",
                static_cast<int>(list.calData.size() + 1));
            // Running out of memory empties the store instead of leaving it with only some of the
            // probes.
            cleanupCorrList(list);
            return;
        }
    }
    box.addText(
        "+-----------------------------------------------------------------------------+\n\n");
    box.flush();
    if (debug_on(list.debugFlags, DBG_CORR))
        pprintf("DEBUG:LoadCalData time %g s\n", seconds_since(start));
}
