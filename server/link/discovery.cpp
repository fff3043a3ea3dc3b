// The poll for new units in the order of the device list, the firmware check and upload
// of a new unit, its start outside the list lock, the back-off for units that fail to
// start, and the unit table with the master assignment.
#include "server/link/discovery.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/jtag.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

namespace ftdi = ferrant::platform::ftdi;
namespace os = ferrant::platform::os;

namespace {

// A device node must carry exactly this description to count as a unit; enumerate passes over all
// others.
constexpr std::string_view kDataChannel = "Vexa 1.2 A";

// Conversion stops at the first character that is no digit, and the result stays 0 when no number
// can be read or it does not fit an int. "0042" gives 42.
int decimal(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool debug(int word, int flag) {
    return (word & flag) != 0;
}

// The attribute lets the compiler check the arguments against the format. It sits on a declaration
// of its own because GCC does not accept it in this place on a definition.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call below uses up `args`, so the writing call needs its own copy, taken
    // before that.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const size_t at = out.size();
        // vsnprintf also writes a terminating zero, so the string grows by one byte more than the
        // text and is cut back afterwards. Appending "abc" to 10 characters grows it to 14 and
        // then leaves 13.
        out.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// A unit that failed to start is tried again after 2 s, then after twice the previous
// wait, up to a minute, so that a broken unit neither floods the log nor keeps
// re-programming its FPGA every poll.
constexpr int64_t kFirstRetryMs = 2000;
constexpr int64_t kLongestRetryMs = 60000;

// The pointer leads into startRetries, so use it only until an entry is added or removed.
vexa_list_t::start_retry_t* retry_of(vexa_list_t& list, int serial) {
    for (auto& r : list.startRetries)
        if (r.ciSerial == serial) return &r;
    return nullptr;
}

// Records how the start of unit `serial` went: success ends its streak of failures; a
// failure is logged once per streak and sets the time of the next try.
void note_start(vexa_list_t& list, int serial, bool started) {
    if (started) {
        // Dropping the entry forgets the failure count too, so a later failure is logged again and
        // waits from the shortest interval.
        std::erase_if(list.startRetries, [&](const auto& r) { return r.ciSerial == serial; });
        return;
    }
    vexa_list_t::start_retry_t* r = retry_of(list, serial);
    if (!r) {
        pprintf(
            "ERROR:%d|0:Windows_VexaFindNew, CI did not start, tried again at growing intervals "
            "of up to %lld s\n",
            serial, static_cast<long long>(kLongestRetryMs / 1000));
        r = &list.startRetries.emplace_back();
        r->ciSerial = serial;
    }
    ++r->failures;
    // A count of 1 waits 2000 ms, 2 waits 4000 ms and 5 waits 32000 ms; 6 would give 64000 ms and
    // is held at 60000. The limit of 16 doublings keeps the shift from overflowing however long
    // the streak gets.
    const int doublings = std::min(r->failures - 1, 16);
    // The wait runs from the end of the failed attempt, so the time spent on programming does not
    // shorten it.
    r->notBeforeMs = os::now_ms() + std::min(kFirstRetryMs << doublings, kLongestRetryMs);
}

// Adds the unit of device-list node `index`, unknown so far; 1 when it runs. The unit
// is checked, programmed and started without listLock and joins the list only once its
// first register bank has come, so no command ever sees it half made.
int add_new_unit(vexa_list_t& list, const ftdi::FT_DEVICE_LIST_INFO_NODE& node, int index,
                 std::string_view serialText) {
    const int serial = decimal(serialText);
    // Tested before anything is allocated or opened, so a unit that is still waiting costs a poll
    // almost nothing. The 0 keeps it out of the count of added units.
    if (const auto* r = retry_of(list, serial); r && os::now_ms() < r->notBeforeMs) return 0;
    std::unique_ptr<vexa_t> unit;
    try {
        unit = std::make_unique<vexa_t>();
    } catch (const std::bad_alloc&) {
        pprintf("ERROR: Windows_VexaFindNew(), malloc vexaNew failed.\n");
        exit_programm();
    }
    unit->ciSerial = serial;
    // The length is bounded because a name that fills its fixed field need not end in a zero.
    unit->description.assign(node.Description, strnlen(node.Description, ftdi::kDescriptionLength));
    unit->usbSerial.assign(node.SerialNumber, strnlen(node.SerialNumber, ftdi::kSerialLength));
    unit->serialText = serialText;
    unit->ftdiIndex = static_cast<uint16_t>(index);
    // The firmware step has to give 1 before the unit is started; otherwise the second call is
    // skipped.
    const bool runs = InitNewVexaDevice(list, *unit, false, list.debugFlags.load()) == 1 &&
                      initNewCiStrukture(list, *unit, false) == 1;
    note_start(list, serial, runs);
    // The half-built unit is destroyed on this return, so the next attempt begins with a fresh
    // record.
    if (!runs) return 0;
    std::lock_guard lock(list.listLock);
    return listNewCi(list, std::move(unit));
}

// Builds and walks the device list (step 4 of a poll); the number of units added.
int enumerate(vexa_list_t& list, uint32_t devices, int debugWord) {
    if (debug(debugWord, DBG_USB)) {
        pprintf(
            "DEBUG:Windows_VexaFindNew(): Creating device info list for new number of devices, "
            "old: %lu, new: %lu.\n",
            static_cast<unsigned long>(list.numberOfDevicesOld),
            static_cast<unsigned long>(devices));
    }
    uint32_t count = 0;
    std::vector<ftdi::FT_DEVICE_LIST_INFO_NODE> nodes;
    // This call builds the driver's list, which FT_GetDeviceInfoList then copies out, so the order
    // matters.
    bool ok = ftdi::FT_CreateDeviceInfoList(&count) == ftdi::FT_OK;
    if (ok) {
        nodes.resize(count);
        ok = count == 0 || ftdi::FT_GetDeviceInfoList(nodes.data(), &count) == ftdi::FT_OK;
        // Trims the nodes to the count the second call reported, or to none after an error, so
        // that the loop below never walks unfilled entries.
        nodes.resize(ok ? count : 0);
    }
    if (!ok)
        pprintf(
            "ERROR: Windows_VexaFindNew(): FT_GetDeviceInfoList(): failed to get device info\n");
    int added = 0;
    // Counted anew on every walk, because the next poll compares it with the number of listed
    // units.
    list.vexadevices = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ftdi::FT_DEVICE_LIST_INFO_NODE& node = nodes[i];
        if (std::string_view(node.Description,
                             strnlen(node.Description, ftdi::kDescriptionLength)) != kDataChannel) {
            continue;
        }
        // Counted before it is known whether the unit will start. A unit that fails therefore
        // leaves this number above the list count, which makes the next poll enumerate again and
        // so reach the retry.
        ++list.vexadevices;
        std::string_view serial(node.SerialNumber, strnlen(node.SerialNumber, ftdi::kSerialLength));
        // Cuts the serial at its first 'A', so "1234A" becomes "1234"; without an 'A' the whole
        // text stays.
        serial = serial.substr(0, serial.find('A'));
        const std::string serialText(serial);
        if (debug(debugWord, DBG_USB))
            pprintf("DEBUG:Windows_VexaFindNew(): found CI device %s\t", serialText.c_str());
        // Kept outside the block so that listLock is released before add_new_unit, which takes the
        // same lock itself.
        bool known = false;
        {
            // Look-up and index refresh in one hold, so the index names the same unit.
            std::lock_guard lock(list.listLock);
            // The look-up has a side effect: a serial that is not listed is also entered in newCI.
            const int at = isFoundCINewCi(list, serialText);
            if (at >= 0) {
                known = true;
                vexa_t& unit = *list.dev[static_cast<size_t>(at)];
                // The driver's index is only a position in its list and can shift when other
                // devices come or go.
                if (unit.ftdiIndex != i) {
                    if (debug(debugWord, DBG_USB)) {
                        pprintf(
                            "DEBUG: Windows_VexaFindNew(): change in index for CI %s: %d(old) "
                            "-> %d(new)\n",
                            serialText.c_str(), unit.ftdiIndex, static_cast<int>(i));
                    }
                    unit.ftdiIndex = static_cast<uint16_t>(i);
                }
            }
        }
        if (!known) added += add_new_unit(list, node, static_cast<int>(i), serialText);
    }
    // Keeps the number from FT_ListDevices, not the one from the info list, because the next poll
    // compares it with a result of that same call.
    list.numberOfDevicesOld = devices;
    return added;
}

}  // namespace

void VexaFindNew(vexa_list_t& list) {
    // isFoundCINewCi appends to newCI while the poll runs, so both have to start empty here.
    list.newCICount = 0;
    list.newCI.clear();
    int before = 0;
    {
        std::lock_guard lock(list.listLock);
        // Remembered so that the prompt is set only when the list goes from empty to its first
        // unit, and later arrivals leave it alone.
        before = list.count();
    }
    Windows_VexaFindNew(list);
    // By now newCICount holds the units really added, not the candidates found, so a poll in which
    // every start failed prints no table.
    if (list.newCICount == 0) return;
    std::lock_guard lock(list.listLock);
    VexaPrintTable(list);
    if (before == 0 && !list.dev.empty()) {
        const vexa_t& first = *list.dev.front();
        setPromptString(first.ciSerial, first.fpSerial.load(), 2);
    }
}

// A poll that finds the bus as before ends without a word; one that enumerated, or
// that could not count the devices, prints its time with debug flag usb.
void Windows_VexaFindNew(vexa_list_t& list) {
    // Read once, so the whole poll works with the same debug flags even if a command changes them
    // meanwhile.
    const int debugWord = list.debugFlags.load();
    const int64_t start = os::now_ns();
    int added = 0;
    uint32_t devices = 0;
    // Asks only for the number of devices, which spares building the full list on polls where
    // nothing has changed.
    const ftdi::FT_STATUS status =
        ftdi::FT_ListDevices(&devices, nullptr, ftdi::FT_LIST_NUMBER_ONLY);
    if (status != ftdi::FT_OK) {
        pprintf("ERROR: FT_ListDevices failed %lu.\n", static_cast<unsigned long>(status));
    } else {
        int listed = 0;
        {
            std::lock_guard lock(list.listLock);
            listed = list.count();
        }
        // The device count alone is not enough. With 4 devices, 2 of them data channels, and only
        // 1 unit listed because the other failed to start, 2 differs from 1 and the bus is walked
        // again.
        const bool unchanged = devices == list.numberOfDevicesOld && list.vexadevices == listed;
        if (devices == 0 || unchanged) {
            list.newCICount = 0;
            return;
        }
        added = enumerate(list, devices, debugWord);
    }
    if (debug(debugWord, DBG_USB)) {
        pprintf("DEBUG: Windows_VexaFindNew(): time %g\n",
                static_cast<double>(os::now_ns() - start) * 1e-9);
    }
    // Replaces the running number of candidates left by isFoundCINewCi; it is 0 when the devices
    // could not be counted.
    list.newCICount = added;
}

// Returns the position in the list, or -1 after noting the serial as a candidate. Serials are
// compared as numbers, so leading zeros make no difference. It walks `dev` without locking, so the
// caller holds listLock, as enumerate does.
int isFoundCINewCi(vexa_list_t& list, std::string_view serialText) {
    const int serial = decimal(serialText);
    for (size_t i = 0; i < list.dev.size(); ++i) {
        const vexa_t& unit = *list.dev[i];
        if (unit.ciSerial != serial) continue;
        // A virtual unit with this serial counts as found, so the real device is not added beside
        // it.
        if (unit.virt)
            pprintf("Can't add new CI %d, virtual CI with same serial number already exists\n",
                    serial);
        return static_cast<int>(i);
    }
    try {
        list.newCI.push_back(serial);
    } catch (const std::bad_alloc&) {
        pprintf("\nERROR: isFoundCINewCi(): failed to reallocate vexaList->newCI.\n");
        exit_programm();
    }
    list.newCICount = static_cast<int>(list.newCI.size());
    return -1;
}

// Returns 1 when the unit may be started and 0 when it may not; add_new_unit turns a 0 into a
// failed start and a later retry.
int InitNewVexaDevice(vexa_list_t& list, vexa_t& v, bool isVirtual, int debugWord) {
    v.fpSerial = 0;
    if (debug(debugWord, DBG_POL)) {
        pprintf("DEBUG:InitNewVexaDevice():check if newly arrived CI %d needs to be flashed\n",
                v.ciSerial);
    }
    v.stop = 0;
    // Points at the list's own debug word, so later changes reach the unit at once. The list must
    // therefore outlive its units.
    v.debugFlags = &list.debugFlags;
    // A virtual unit has no hardware to check or program.
    if (isVirtual) return 1;

    const bool fw = debug(debugWord, DBG_FW);
    if (fw) pprintf("DEBUG:InitNewVexaDevice():CI %d test of firmware, start\n", v.ciSerial);
    int result = 0;
    switch (newFirmwareToWrite(v, list.fwRevision)) {
        case 1:
            fprintf(stderr, "\rCI #%-4d ", v.ciSerial);
            // A result other than 0 sets `stop`, which also skips the second firmware check below.
            if (jtag_write(v, std::span<const uint8_t>(list.fwImage.get(),
                                                       static_cast<size_t>(list.fwSize))) != 0) {
                v.stop = 1;
                fprintf(stderr, "\n");
            }
            if (fw) {
                pprintf("DEBUG:InitNewVexaDevice():CI %d: new firmware written, successful: %d\n",
                        v.ciSerial, v.stop.load() == 0 ? 1 : 0);
            }
            if (v.stop.load() == 0) {
                // Asks the unit again after the upload instead of relying on the write result.
                // Only 0 accepts it; a repeated 1 means the firmware still counts as outdated, and
                // the unit is stopped.
                switch (newFirmwareToWrite(v, list.fwRevision)) {
                    case 0:
                        result = 1;
                        break;
                    case 1:
                        v.stop = 1;
                        break;
                    default:
                        break;
                }
            }
            break;
        case 0:
            if (fw)
                pprintf("DEBUG:InitNewVexaDevice():CI %d:no need to write new Firmware\n",
                        v.ciSerial);
            result = 1;
            break;
        default:
            break;  // the channel answers to another serial: tried again at a later poll
    }
    if (fw) pprintf("DEBUG:InitNewVexaDevice():CI %d test of firmware, end\n", v.ciSerial);
    return result;
}

// Does more than print: it also renumbers the units and assigns the master, so it has to run after
// the list has grown, with listLock held as VexaFindNew does.
void VexaPrintTable(vexa_list_t& list) {
    std::string text;
    appendf(text,
            "+--------------Computer Interfaces Summary--------------+\n|%-10s|%-12s|%-15s|%-15s|\n"
            "|----------+------------+---------------+---------------|\n",
            "Device#", "CI#", "Hardware Rev.", "CI-Firmware");
    bool masterGiven = false;
    for (size_t i = 0; i < list.dev.size(); ++i) {
        vexa_t& unit = *list.dev[i];
        unit.listIndex = static_cast<uint8_t>(i);
        if (unit.stop.load() == 0) {
            // The first real unit that is not stopped becomes master and every later running one
            // gets 0. In a list of virtual, stopped, real, real, the unit at index 2 is master.
            // Stopped units keep their register untouched.
            const bool master = !unit.virt && !masterGiven;
            masterGiven = masterGiven || master;
            Vexa_setRegisterValue(unit, regdef::STAT_MA, master ? 1 : 0);
        }
        const int revision = Vexa_getRegisterValue(unit, regdef::REVISION);
        if (unit.virt) {
            // The serial and the word "virtual" take 4 and 8 places, together the 12 of the CI#
            // column. The description is cut to 9 characters, so the channel letter of "Vexa 1.2
            // A" is dropped.
            appendf(text, "|%-10d|%-4d%-8s|%-15.9s|%-15d|\n", static_cast<int>(i), unit.ciSerial,
                    "virtual", unit.description.c_str(), revision);
        } else {
            appendf(text, "|%-10d|%-12d|%-15.9s|%-15d|\n", static_cast<int>(i), unit.ciSerial,
                    unit.description.c_str(), revision);
        }
    }
    text += "+-------------------------------------------------------+\n\n";
    // The finished table goes out in one call, and as an argument, so a percent sign in a
    // description is not taken for a format.
    pprintf("%s", text.c_str());
}
