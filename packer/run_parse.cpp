#include "run_parse.hpp"

#include <algorithm>
#include <limits>

namespace {

constexpr uint64_t unreachable = std::numeric_limits<uint64_t>::max() / 4;

// Repeat counts fall into classes of equal prefix cost: 1, then 2 to 7 (a
// 3-bit field), 8 to 15, 16 to 31, and so on, up to the longest stream.
struct count_class {
    uint32_t low, high;
    int bits;
};

std::vector<count_class> count_classes() {
    std::vector<count_class> classes = {{1, 1, prefix_bits(1)}, {2, 7, prefix_bits(2)}};
    for (int width = 4; width <= 16; ++width)
        classes.push_back({1U << (width - 1), (1U << width) - 1, prefix_bits(1U << (width - 1))});
    return classes;
}

// A trie of the phrases, walked along the stream to find every phrase that
// starts at a position in time proportional to the longest phrase.
class phrase_trie {
  public:
    explicit phrase_trie(const track_model& model) : nodes_(1), root_{} {
        for (std::size_t p = 0; p < model.phrases.size(); ++p) {
            const byte_string& phrase = model.phrases[p];
            if (phrase.empty() || model.code_length[byte_symbols + p] == 0) continue;
            int at = 0;
            for (uint8_t b : phrase) {
                int next = child(at, b);
                if (next == 0) {
                    next = static_cast<int>(nodes_.size());
                    nodes_[static_cast<std::size_t>(at)].children.push_back({b, next});
                    if (at == 0) root_[b] = next;
                    nodes_.emplace_back();
                }
                at = next;
            }
            nodes_[static_cast<std::size_t>(at)].phrases.push_back(static_cast<int>(p));
        }
    }
    template <typename F>
    void each_match(const uint8_t* stream, std::size_t size, std::size_t from, F found) const {
        int at = 0;
        for (std::size_t i = from; i < size; ++i) {
            at = child(at, stream[i]);
            if (at == 0) return;
            for (int p : nodes_[static_cast<std::size_t>(at)].phrases) found(p);
        }
    }
    bool empty() const { return nodes_.size() == 1; }

  private:
    struct node {
        std::vector<std::pair<uint8_t, int>> children;
        std::vector<int> phrases;  // those that end here; equal phrases all do
    };
    // The root has a child for most first bytes: a table; the other nodes
    // have one or two.
    int child(int at, uint8_t b) const {
        if (at == 0) return root_[b];
        for (const auto& c : nodes_[static_cast<std::size_t>(at)].children)
            if (c.first == b) return c.second;
        return 0;
    }
    std::vector<node> nodes_;
    int root_[256];
};

// The starts within reach of one count class, cheapest first: a deque kept
// in a vector, since a run's window is emptied when the run ends.
struct window {
    std::vector<std::size_t> starts;
    std::size_t head = 0;
    void clear() {
        starts.clear();
        head = 0;
    }
};

struct step {
    std::size_t from = 0;
    int symbol = -1;
    uint32_t count = 0;
};

}  // namespace

parse_result parse_runs(const uint8_t* stream, std::size_t size, const track_model& model) {
    parse_result result;
    // cost[i]: the bits of the cheapest way to spell the first i bytes.
    std::vector<uint64_t> cost(size + 1, unreachable);
    cost[0] = 0;
    std::vector<step> back(size + 1);
    const std::vector<count_class> classes = count_classes();
    const phrase_trie trie(model);

    // The phrases that start at each position, match_list[match_from[i]] up
    // to match_list[match_from[i + 1]], and how often each repeats in a row
    // from there (match_repeats, in step).
    std::vector<uint32_t> match_from(size + 2, 0);
    std::vector<int> match_list;
    std::vector<uint32_t> match_repeats;
    if (!trie.empty()) {
        for (std::size_t i = 0; i < size; ++i) {
            match_from[i] = static_cast<uint32_t>(match_list.size());
            trie.each_match(stream, size, i, [&](int p) { match_list.push_back(p); });
        }
        match_from[size] = match_from[size + 1] = static_cast<uint32_t>(match_list.size());
        match_repeats.assign(match_list.size(), 1);
        for (std::size_t i = size; i-- > 0;) {
            for (uint32_t m = match_from[i]; m < match_from[i + 1]; ++m) {
                const std::size_t next = i + model.phrases[static_cast<std::size_t>(match_list[m])].size();
                if (next >= size) continue;
                for (uint32_t n = match_from[next]; n < match_from[next + 1]; ++n) {
                    if (match_list[n] == match_list[m]) match_repeats[m] = match_repeats[n] + 1;
                }
            }
        }
    }

    auto relax = [&](std::size_t from, std::size_t to, int symbol, uint32_t count, uint64_t bits) {
        const uint64_t total = cost[from] + bits;
        if (total < cost[to]) {
            cost[to] = total;
            back[to] = {from, symbol, count};
        }
    };
    // Runs of a phrase, pushed forward from a position whose cost is final.
    // Every count up to 64 is tried; beyond, the largest of each class.
    auto push_phrases = [&](std::size_t i) {
        if (cost[i] >= unreachable || trie.empty()) return;
        for (uint32_t m = match_from[i]; m < match_from[i + 1]; ++m) {
            const std::size_t p = static_cast<std::size_t>(match_list[m]);
            const int symbol = byte_symbols + static_cast<int>(p);
            const int length = model.code_length[static_cast<std::size_t>(symbol)];
            const std::size_t phrase_size = model.phrases[p].size();
            const uint32_t most = match_repeats[m];
            for (uint32_t n = 1; n <= most; ++n) {
                if (n > 64) {
                    const uint32_t class_end = (1U << count_field_width(n)) - 1;
                    n = std::min(class_end, most);
                }
                relax(i, i + n * phrase_size, symbol, n, run_bits(n, length));
            }
        }
    };

    // Runs of a byte value: for each count class, the cheapest start within
    // reach, kept in a window minimum (a deque of rising costs) per class.
    std::vector<window> windows(classes.size());
    std::size_t windows_used = 0;  // the classes the current run has reached
    std::size_t run_start = 0;
    push_phrases(0);
    for (std::size_t j = 1; j <= size; ++j) {
        const uint8_t value = stream[j - 1];
        if (j == 1 || stream[j - 2] != value) {
            run_start = j - 1;
            for (std::size_t c = 0; c < windows_used; ++c) windows[c].clear();
            windows_used = 0;
        }
        const int length = model.code_length[value];
        if (length > 0) {
            for (std::size_t c = 0; c < classes.size(); ++c) {
                const count_class& k = classes[c];
                if (j < run_start + k.low) break;  // the classes rise: none further reaches
                windows_used = std::max(windows_used, c + 1);
                window& w = windows[c];
                const std::size_t entering = j - k.low;  // the newest start this class reaches
                while (w.starts.size() > w.head && cost[w.starts.back()] >= cost[entering]) w.starts.pop_back();
                w.starts.push_back(entering);
                while (w.starts[w.head] + k.high < j) ++w.head;
                const std::size_t from = w.starts[w.head];
                relax(from, j, value, static_cast<uint32_t>(j - from),
                      static_cast<uint64_t>(k.bits) + static_cast<uint64_t>(length));
            }
        }
        if (j < size) push_phrases(j);
    }

    if (cost[size] >= unreachable) return result;
    result.possible = true;
    result.bits = cost[size];
    for (std::size_t at = size; at > 0; at = back[at].from) result.runs.push_back({back[at].symbol, back[at].count});
    std::reverse(result.runs.begin(), result.runs.end());
    return result;
}
