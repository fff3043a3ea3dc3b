// Header matching. Init compiles the command table once: every short and long form of
// every pattern node is interned as an id, each pattern becomes a sequence of id pairs,
// and each id lists, for queries and settings apart, the rows whose first header node
// may carry it. A header is then looked up node by node and tried only against those
// rows, in table order.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace scpi {
namespace {

constexpr uint32_t kNoId = UINT32_MAX;
constexpr size_t kMaxNodes = 16;  // longer patterns never match

struct NoCaseHash {
    size_t operator()(std::string_view text) const {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (char c : text) hash = (hash ^ static_cast<uint8_t>(Upper(c))) * 1099511628211ull;
        return static_cast<size_t>(hash);
    }
};

struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
};

struct Node {
    uint32_t shortId = kNoId;
    uint32_t longId = kNoId;
    bool optional = false;
    bool numbered = false;  // "#": a numeric suffix may follow the mnemonic
};

struct Pattern {
    uint32_t firstNode = 0;
    uint8_t nodes = 0;
    uint8_t mandatory = 0;
    uint8_t numbered = 0;
    bool query = false;
    bool usable = false;
};

// A pattern node before interning.
struct NodeText {
    std::string shortForm;
    std::string longForm;
    bool optional = false;
    bool numbered = false;
};

struct PatternText {
    std::vector<NodeText> nodes;
    bool query = false;
};

std::string UpperCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// Splits "[:TRIGger]:SWeep:LF#?" into its nodes; ':' before the first node is optional.
PatternText SplitPattern(std::string_view pattern) {
    PatternText out;
    if (!pattern.empty() && pattern.back() == '?') {
        out.query = true;
        pattern.remove_suffix(1);
    }
    bool optional = false;
    size_t start = 0;
    for (size_t i = 0; i <= pattern.size(); ++i) {
        char c = i < pattern.size() ? pattern[i] : ':';
        if (c != ':' && c != '[' && c != ']') continue;
        std::string_view text = pattern.substr(start, i - start);
        if (!text.empty()) {
            NodeText node;
            node.optional = optional;
            node.numbered = text.back() == '#';
            if (node.numbered) text.remove_suffix(1);
            node.longForm = UpperCopy(text);
            node.shortForm = UpperCopy(text.substr(0, ShortLength(text)));
            out.nodes.push_back(std::move(node));
        }
        if (c == '[') optional = true;
        if (c == ']') optional = false;
        start = i + 1;
    }
    return out;
}

}  // namespace

struct CommandIndex {
    std::vector<std::string> names;  // interned mnemonic forms; an id indexes this
    std::unordered_map<std::string_view, uint32_t, NoCaseHash, NoCaseEqual> ids;
    std::vector<Node> nodes;
    std::vector<Pattern> patterns;  // one per table row
    std::vector<uint32_t> starts;   // per id and query flag: first entry in `rows`, plus an end
    std::vector<uint32_t> rows;     // per id: rows a header may start with it, in table order

    uint32_t Lookup(std::string_view text) const {
        auto it = ids.find(text);
        return it == ids.end() ? kNoId : it->second;
    }

    std::span<const uint32_t> Candidates(uint32_t id, bool query) const {
        if (id == kNoId) return {};
        size_t key = 2 * size_t{id} + (query ? 1 : 0);
        return std::span<const uint32_t>(rows).subspan(starts[key], starts[key + 1] - starts[key]);
    }
};

size_t ShortLength(std::string_view mnemonic) {
    size_t n = 0;
    while (n < mnemonic.size() && !(mnemonic[n] >= 'a' && mnemonic[n] <= 'z')) ++n;
    return n == 0 ? mnemonic.size() : n;
}

bool MnemonicMatches(std::string_view mnemonic, std::string_view text) {
    return EqualNoCase(mnemonic, text) ||
           EqualNoCase(mnemonic.substr(0, ShortLength(mnemonic)), text);
}

std::shared_ptr<const CommandIndex> BuildIndex(std::span<const CommandRow> commands) {
    auto index = std::make_shared<CommandIndex>();

    std::vector<PatternText> texts;
    texts.reserve(commands.size());
    for (const CommandRow& row : commands) {
        texts.push_back(row.pattern != nullptr && row.handler != nullptr ? SplitPattern(row.pattern)
                                                                         : PatternText{});
    }

    for (const PatternText& text : texts) {
        for (const NodeText& node : text.nodes) {
            index->names.push_back(node.shortForm);
            index->names.push_back(node.longForm);
        }
    }
    std::sort(index->names.begin(), index->names.end());
    index->names.erase(std::unique(index->names.begin(), index->names.end()), index->names.end());
    for (uint32_t id = 0; id < index->names.size(); ++id) index->ids.emplace(index->names[id], id);

    std::vector<std::vector<uint32_t>> candidates(2 * index->names.size());
    for (uint32_t r = 0; r < texts.size(); ++r) {
        const PatternText& text = texts[r];
        Pattern pattern;
        pattern.firstNode = static_cast<uint32_t>(index->nodes.size());
        pattern.query = text.query;
        pattern.usable = !text.nodes.empty() && text.nodes.size() <= kMaxNodes;
        if (pattern.usable) {
            pattern.nodes = static_cast<uint8_t>(text.nodes.size());
            bool leading = true;  // still among the nodes a header may start with
            for (const NodeText& nodeText : text.nodes) {
                Node node{index->Lookup(nodeText.shortForm), index->Lookup(nodeText.longForm),
                          nodeText.optional, nodeText.numbered};
                index->nodes.push_back(node);
                pattern.mandatory += node.optional ? 0 : 1;
                pattern.numbered += node.numbered ? 1 : 0;
                if (!leading) continue;
                for (uint32_t id : {node.shortId, node.longId}) {
                    std::vector<uint32_t>& list = candidates[2 * size_t{id} + (text.query ? 1 : 0)];
                    if (list.empty() || list.back() != r) list.push_back(r);
                }
                leading = node.optional;
            }
        }
        index->patterns.push_back(pattern);
    }

    index->starts.reserve(candidates.size() + 1);
    for (const std::vector<uint32_t>& list : candidates) {
        index->starts.push_back(static_cast<uint32_t>(index->rows.size()));
        index->rows.insert(index->rows.end(), list.begin(), list.end());
    }
    index->starts.push_back(static_cast<uint32_t>(index->rows.size()));
    return index;
}

namespace {

struct HeaderNode {
    uint32_t whole = kNoId;     // id of the node's full text
    uint32_t stripped = kNoId;  // id of the text before its trailing digits
    int32_t suffix = -1;        // value of those digits, -1 without digits
};

bool NodeMatches(const Node& node, const HeaderNode& header) {
    uint32_t id = node.numbered ? header.stripped : header.whole;
    return id != kNoId && (id == node.shortId || id == node.longId);
}

// Matches pattern nodes [p, pEnd) to header nodes [h, hEnd); an optional node is first
// taken, then skipped. `suffix` receives the numbers of the "#" nodes on the way.
bool MatchFrom(const Node* p, const Node* pEnd, const HeaderNode* h, const HeaderNode* hEnd,
               int32_t* suffix) {
    if (p == pEnd) return h == hEnd;
    int32_t* next = p->numbered ? suffix + 1 : suffix;
    if (h != hEnd && NodeMatches(*p, *h)) {
        if (p->numbered) *suffix = h->suffix;
        if (MatchFrom(p + 1, pEnd, h + 1, hEnd, next)) return true;
    }
    if (!p->optional) return false;
    if (p->numbered) *suffix = -1;
    return MatchFrom(p + 1, pEnd, h, hEnd, next);
}

// Splits a header into looked-up nodes; false when some node can match no pattern.
bool SplitHeader(const CommandIndex& index, std::string_view header,
                 std::array<HeaderNode, kMaxNodes>& nodes, size_t& count) {
    count = 0;
    size_t start = 0;
    while (true) {
        size_t colon = header.find(':', start);
        std::string_view text =
            header.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (text.empty() || count == kMaxNodes) return false;
        HeaderNode& node = nodes[count++];
        node.whole = index.Lookup(text);
        size_t stem = text.size();  // the text before its trailing digits
        while (stem > 0 && text[stem - 1] >= '0' && text[stem - 1] <= '9') --stem;
        if (stem == 0) {
            node.stripped = kNoId;
        } else if (stem == text.size()) {
            node.stripped = node.whole;
        } else {
            int64_t value = 0;  // saturates above the int32 range, which no suffix may take
            for (char c : text.substr(stem))
                value = std::min<int64_t>(value * 10 + (c - '0'), INT64_C(1) << 32);
            bool fits = value <= INT32_MAX;
            node.stripped = fits ? index.Lookup(text.substr(0, stem)) : kNoId;
            node.suffix = fits ? static_cast<int32_t>(value) : -1;
        }
        if (node.whole == kNoId && node.stripped == kNoId) return false;
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

}  // namespace

const CommandRow* MatchHeader(Context& ctx, std::string_view header) {
    if (!ctx.index) return nullptr;
    const CommandIndex& index = *ctx.index;
    bool query = !header.empty() && header.back() == '?';
    if (query) header.remove_suffix(1);
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);

    std::array<HeaderNode, kMaxNodes> nodes;
    size_t count = 0;
    if (!SplitHeader(index, header, nodes, count)) return nullptr;

    // Rows reachable through either reading of the first node, merged in table order.
    std::span<const uint32_t> a = index.Candidates(nodes[0].whole, query);
    std::span<const uint32_t> b;
    if (nodes[0].stripped != nodes[0].whole) b = index.Candidates(nodes[0].stripped, query);
    std::array<int32_t, kMaxNodes> suffixes;
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        uint32_t r;
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            r = a[i++];
        } else {
            if (i < a.size() && a[i] == b[j]) ++i;
            r = b[j++];
        }
        const Pattern& pattern = index.patterns[r];
        if (!pattern.usable || count < pattern.mandatory || count > pattern.nodes) {
            continue;
        }
        const Node* first = index.nodes.data() + pattern.firstNode;
        if (MatchFrom(first, first + pattern.nodes, nodes.data(), nodes.data() + count,
                      suffixes.data())) {
            ctx.suffixes.assign(suffixes.begin(), suffixes.begin() + pattern.numbered);
            return &ctx.commands[r];
        }
    }
    return nullptr;
}

}  // namespace scpi
