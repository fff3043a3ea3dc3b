// Splitting a fuzz input into calibration files, and the shape check after a load.
#include "tests/fuzz/cal_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace ferrant::fuzz {

namespace {

// Cuts one text into named files and, after a load, checks the layout of the result. A marker
// counts only at the start of a line, so there are two forms of it: one for the very start of the
// text and one with the preceding line feed. The splitter walks from marker to marker, seals a
// body where its first line asks for it, and sorts the files by name at the end. The check works
// on loaded data alone and aborts at the first broken rule.
constexpr std::string_view kFileLine = "==> ";
constexpr std::string_view kNextFile = "\n==> ";

// A sealed copy when line 0 asks for it, else the text as it is.
std::string sealed_text(const std::string& name, std::string_view text, test::CalKind kind) {
    const std::string_view line0 = text.substr(0, text.find('\n'));
    const size_t tab = line0.rfind('\t');
    // Only the last tab-separated field counts and it must be exactly "?", so a carriage return
    // after it leaves the text unsealed.
    if (tab == std::string_view::npos || line0.substr(tab + 1) != "?") return std::string(text);
    test::CalFile file{name, std::string(text), kind};
    test::reseal(file);
    return std::move(file.text);
}

// Start of the file line at or after `from`, or npos.
size_t file_line(std::string_view text, size_t from) {
    if (from == 0 && text.starts_with(kFileLine)) return 0;
    // The search starts one byte early because the line feed before a marker may be the one that
    // ended the previous line. In "==> a\n==> b" the body of a starts at 6, the search at 5 finds
    // the line feed, and 6 is returned, giving a an empty body.
    const size_t lf = text.find(kNextFile, from == 0 ? 0 : from - 1);
    return lf == std::string_view::npos ? lf : lf + 1;
}

}  // namespace

CalInput split_cal_files(std::string_view text, test::CalKind kind) {
    CalInput input;
    size_t at = file_line(text, 0);
    // Without any file line the position is npos, so the head takes the whole text and the loop
    // does not run.
    input.head = text.substr(0, at);
    while (at != std::string_view::npos) {
        // A name line that ends the text without a line feed gives an empty body, as both
        // positions are held to the text size.
        const size_t nameEnd = std::min(text.find('\n', at), text.size());
        const size_t start = std::min(nameEnd + 1, text.size());
        const size_t next = file_line(text, start);
        const std::string name(text.substr(at + kFileLine.size(), nameEnd - at - kFileLine.size()));
        const std::string_view body = text.substr(start, std::min(next, text.size()) - start);
        input.files.push_back({name, sealed_text(name, body, kind)});
        at = next;
    }
    std::sort(input.files.begin(), input.files.end(),
              [](const cal_file_t& a, const cal_file_t& b) { return a.name < b.name; });
    return input;
}

void check_loaded(const cal_data_t& data) {
    const auto require = [](bool ok) {
        if (!ok) std::abort();
    };
    const auto ascending = [](const std::vector<double>& v) {
        // Looking for a neighbour that is greater or equal also rejects repeats: 1, 2, 2 fails.
        return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) == v.end();
    };
    constexpr size_t axes = kCalAxes;
    for (const auto& b : data.actCorrTfp) {
        if (!b || b->valid == 0) continue;
        require(ascending(b->calFreqs));
        require(b->adcTemps.size() == b->calTemps.size());
        // One value per temperature, frequency, power and axis: 2 temperatures, 3 frequencies and
        // 4 powers need 24 values for each axis.
        require(b->calRssi.size() ==
                b->calTemps.size() * b->calFreqs.size() * b->calPowers.size() * axes);
    }
    for (const auto& e : data.actCorrE) {
        if (!e || e->valid == 0) continue;
        require(ascending(e->calFreqs));
        require(e->calRssi.size() == e->calFreqs.size() * axes);
    }
    if (!data.corrX || data.corrX->status != kExtCalLoaded) return;
    for (const auto& m : data.corrX->calXM) {
        // Equal refE values pass here, unlike repeated frequencies above.
        require(std::is_sorted(m->calXME.begin(), m->calXME.end(),
                               [](const auto& a, const auto& b) { return a->refE < b->refE; }));
        for (const auto& e : m->calXME) {
            require(e->calDB.size() == e->calFreqs.size() * axes);
            // The name must have its terminating zero inside the array, or reading it as a C
            // string would run past the end.
            require(std::memchr(e->certName, 0, sizeof e->certName) != nullptr);
        }
    }
}

}  // namespace ferrant::fuzz
