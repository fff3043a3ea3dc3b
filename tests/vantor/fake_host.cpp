// The fake suite's objects.
#include "tests/vantor/fake_host.h"

#include <algorithm>
#include <charconv>

namespace ferrant::test {

IniSettings::IniSettings(const std::filesystem::path& path)
    : file_(platform::win::read_ini(path)) {}

std::string IniSettings::ReadText(std::string_view section, std::string_view key,
                                  std::string_view fallback) {
    // The fallback applies when the section or the key is not found; an entry that is found gives
    // its own text, even an empty one.
    const auto* s = platform::win::find_section(file_, section);
    const auto* e = s ? platform::win::find_entry(*s, key) : nullptr;
    return e ? e->value : std::string(fallback);
}

int32_t IniSettings::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) {
    const std::string text = ReadText(section, key, "");
    int32_t value = fallback;
    // from_chars needs a digit or a minus first, so missing keys, leading blanks and "3000000000"
    // give the fallback, while "12abc" gives 12.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
        return fallback;
    return value;
}

void TraceRecorder::Record(std::string_view kind, std::string_view component, std::string_view cls,
                           std::string_view operation, std::string_view detail,
                           std::string_view thread) {
    // The views may point at text that lives no longer than the call, so each record stores
    // copies.
    lines.push_back({std::string(kind), std::string(component), std::string(cls),
                     std::string(operation), std::string(detail), std::string(thread)});
}

int32_t TraceRecorder::ErrorDecision(const ComError& error, int32_t, int32_t step) {
    // Stored before the script is looked at, so questions answered with the default 0 are counted
    // in `asked` as well.
    asked.push_back({error.number(), error.description(), step});
    if (answers.empty()) return 0;
    const int32_t answer = answers.front();
    answers.pop_front();
    return answer;
}

std::vector<std::string> TraceRecorder::operations(std::string_view kind) const {
    std::vector<std::string> names;
    for (const TraceLine& line : lines)
        if (line.kind == kind) names.push_back(line.operation);
    return names;
}

std::unique_ptr<SettingsObject> IniData::Open(int32_t kind, int32_t, std::string_view name, int32_t,
                                              int32_t) {
    // The device settings ignore `name`; any other kind takes it as the path.
    const std::filesystem::path path = kind == kDataDeviceSettings ? settings_ : name;
    if (!std::filesystem::exists(path)) throw ComError(53, "File not found: " + path.string());
    return std::make_unique<IniSettings>(path);
}

double VirtualUtil::SmallerOf(double value, std::span<const double> others) {
    for (double other : others) value = std::min(value, other);
    return value;
}

double VirtualUtil::LargerOf(double value, std::span<const double> others) {
    for (double other : others) value = std::max(value, other);
    return value;
}

size_t VirtualUtil::waits_of(int32_t ms) const {
    return static_cast<size_t>(std::count(waits.begin(), waits.end(), ms));
}

// Members are built in declaration order, so `files` exists before `data` asks for its path.
// `services_` points at members of this object, so a copy of a host would still refer to the
// original's.
FakeHost::FakeHost()
    : data(files.path() / "devices.ini"),
      library_(FERRANT_SONDEL_DRIVER),
      services_{&trace, &device_list, &data, &util} {
    files.write("devices.ini", "[Probe]\nGenericCfgFile=\n");
    if (library_.loaded()) {
        library_.find("Sondel_Create", create_);
        library_.find("Sondel_Release", release_);
        library_.find("Sondel_ProgID", prog_id_);
    }
}

::testing::AssertionResult FakeHost::loaded() const {
    if (!library_.loaded()) return library_.loaded();
    // create(), release() and prog_id() call these pointers unchecked, so a test has to assert
    // loaded() first.
    if (!create_ || !release_ || !prog_id_) return ::testing::AssertionFailure() << "entry points";
    return ::testing::AssertionSuccess();
}

void FakeHost::write_config(const std::string& sections, const std::string& type) {
    // `sections` has to begin with its own section header, or its first keys would fall under
    // [FileInfo]. Settings objects that are already open keep their old content; the next Open
    // reads the new files.
    files.write("probe.cfg", "[FileInfo]\nFileType=" + type + "\n" + sections);
    files.write("devices.ini",
                "[Probe]\nGenericCfgFile=" + (files.path() / "probe.cfg").string() + "\n");
}

_clsSondel* FakeHost::create() {
    return create_(&services_);
}

}  // namespace ferrant::test
