#include "run_parse.hpp"

#include <algorithm>
#include <limits>

#include "track_format.hpp"

namespace {

constexpr uint64_t unreachable = std::numeric_limits<uint64_t>::max() / 4;

// Repeat counts fall into classes of equal prefix cost: 1, then 2 to 7 (a
// 3-bit field), 8 to 15, 16 to 31, and so on, up to the longest stream: no
// run repeats more often than a track has bytes, so fields of up to 16 bits
// (the width of max_track_length) are all the parse needs.
struct count_class {
    uint32_t low, high;
    int bits;
};

std::vector<count_class> count_classes() {
    std::vector<count_class> classes = {{1, 1, prefix_bits(1)}, {2, 7, prefix_bits(2)}};
    const int widest = count_field_width(static_cast<uint32_t>(max_track_length));
    for (int width = min_count_field_bits + 1; width <= widest; ++width)
        classes.push_back({1U << (width - 1), (1U << width) - 1, prefix_bits(1U << (width - 1))});
    return classes;
}

// A trie of the phrases, walked along the stream to find every phrase that
// starts at a position in time proportional to the longest phrase. It is
// built as linked nodes, then laid out flat (each node's children and the
// phrases that end there in runs of two shared arrays), since the walk from
// every position of every parse is what the search spends most on.
class phrase_trie {
  public:
    explicit phrase_trie(const track_model& model) : root_{} {
        struct building {
            std::vector<std::pair<uint8_t, int>> children;
            std::vector<int> phrases;  // those that end here; equal phrases all do
        };
        std::vector<building> built(1);
        for (std::size_t p = 0; p < model.phrases.size(); ++p) {
            const byte_string& phrase = model.phrases[p];
            if (phrase.empty() || model.code_length[byte_symbols + p] == 0) continue;
            int at = 0;
            for (uint8_t b : phrase) {
                int next = 0;
                for (const auto& c : built[static_cast<std::size_t>(at)].children)
                    if (c.first == b) next = c.second;
                if (next == 0) {
                    next = static_cast<int>(built.size());
                    built[static_cast<std::size_t>(at)].children.push_back({b, next});
                    built.emplace_back();
                }
                at = next;
            }
            built[static_cast<std::size_t>(at)].phrases.push_back(static_cast<int>(p));
        }
        nodes_.resize(built.size());
        for (std::size_t n = 0; n < built.size(); ++n) {
            node& flat = nodes_[n];
            flat.first_child = static_cast<uint32_t>(children_.size());
            flat.first_phrase = static_cast<uint32_t>(phrases_.size());
            for (const auto& c : built[n].children) children_.push_back({c.first, c.second});
            for (int p : built[n].phrases) phrases_.push_back(p);
            flat.end_child = static_cast<uint32_t>(children_.size());
            flat.end_phrase = static_cast<uint32_t>(phrases_.size());
        }
        for (const auto& c : built[0].children) root_[c.first] = c.second;
    }
    template <typename F>
    void each_match(const uint8_t* stream, std::size_t size, std::size_t from, F found) const {
        int at = 0;
        for (std::size_t i = from; i < size; ++i) {
            at = child(at, stream[i]);
            if (at == 0) return;
            const node& n = nodes_[static_cast<std::size_t>(at)];
            for (uint32_t k = n.first_phrase; k < n.end_phrase; ++k) found(phrases_[k]);
        }
    }
    bool empty() const { return nodes_.size() == 1; }

  private:
    struct node {
        uint32_t first_child, end_child;
        uint32_t first_phrase, end_phrase;
    };
    struct edge {
        uint8_t byte;
        int to;
    };
    // The root has a child for most first bytes: a table; the other nodes
    // have one or two.
    int child(int at, uint8_t b) const {
        if (at == 0) return root_[b];
        const node& n = nodes_[static_cast<std::size_t>(at)];
        for (uint32_t k = n.first_child; k < n.end_child; ++k)
            if (children_[k].byte == b) return children_[k].to;
        return 0;
    }
    std::vector<node> nodes_;
    std::vector<edge> children_;
    std::vector<int> phrases_;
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

// Every occurrence of a phrase, grouped into chains: the occurrences that
// follow each other without a gap, so that a run of the phrase is a step
// along one chain.
struct phrase_chains {
    struct occurrence {
        int phrase;
        std::size_t chain;  // index into `chains`
        std::size_t node;   // the occurrence's place in its chain, from 0
    };
    struct chain {
        std::size_t start;  // the stream position of node 0
        std::size_t step;   // the phrase's length
        int symbol;
        std::vector<window> windows;  // one per count class the chain reaches
    };
    std::vector<chain> chains;
    // The occurrences that end at each position, ending_from[j] up to
    // ending_from[j + 1].
    std::vector<uint32_t> ending_from;
    std::vector<occurrence> ending;
};

phrase_chains find_phrase_chains(const uint8_t* stream, std::size_t size, const track_model& model) {
    phrase_chains found;
    found.ending_from.assign(size + 2, 0);
    const phrase_trie trie(model);
    if (trie.empty()) return found;
    // The phrases that start at each position.
    std::vector<uint32_t> starting_from(size + 1, 0);
    std::vector<int> starting;
    for (std::size_t i = 0; i < size; ++i) {
        starting_from[i] = static_cast<uint32_t>(starting.size());
        trie.each_match(stream, size, i, [&](int p) { starting.push_back(p); });
    }
    starting_from[size] = static_cast<uint32_t>(starting.size());
    // An occurrence continues the chain of the same phrase that ends where
    // it starts, if there is one, and starts a chain of its own otherwise.
    std::vector<phrase_chains::occurrence> at_start(starting.size());
    std::vector<uint32_t> count_ending(size + 2, 0);
    for (std::size_t i = 0; i < size; ++i) {
        for (uint32_t m = starting_from[i]; m < starting_from[i + 1]; ++m) {
            const int p = starting[m];
            const std::size_t length = model.phrases[static_cast<std::size_t>(p)].size();
            phrase_chains::occurrence o{p, found.chains.size(), 0};
            if (i >= length) {
                for (uint32_t k = starting_from[i - length]; k < starting_from[i - length + 1]; ++k) {
                    if (starting[k] == p) o = {p, at_start[k].chain, at_start[k].node + 1};
                }
            }
            if (o.node == 0) found.chains.push_back({i, length, byte_symbols + p, {}});
            at_start[m] = o;
            ++count_ending[i + length];
        }
    }
    for (std::size_t j = 0; j <= size; ++j) found.ending_from[j + 1] = found.ending_from[j] + count_ending[j];
    found.ending.resize(starting.size());
    std::vector<uint32_t> fill(found.ending_from.begin(), found.ending_from.end() - 1);
    for (std::size_t i = 0; i < size; ++i) {
        for (uint32_t m = starting_from[i]; m < starting_from[i + 1]; ++m) {
            const std::size_t end = i + model.phrases[static_cast<std::size_t>(starting[m])].size();
            found.ending[fill[end]++] = at_start[m];
        }
    }
    return found;
}

// The window minimum of one count class: `entering` becomes a start within
// reach, starts before `oldest` fall out, and the cheapest start left is
// returned.
// `cost_of` gives a start's cost.
template <typename Cost>
std::size_t cheapest_start(window& w, std::size_t entering, std::size_t oldest, Cost cost_of) {
    while (w.starts.size() > w.head && cost_of(w.starts.back()) >= cost_of(entering)) w.starts.pop_back();
    w.starts.push_back(entering);
    while (w.starts[w.head] < oldest) ++w.head;
    return w.starts[w.head];
}

// The shortest path over stream positions: cost[i] is the bits of the
// cheapest way to spell the first i bytes, back[i] the last run of it.
struct run_paths {
    std::vector<uint64_t> cost;
    std::vector<step> back;
    uint64_t run_price;

    run_paths(std::size_t size, uint64_t price) : cost(size + 1, unreachable), back(size + 1), run_price(price) {
        cost[0] = 0;
    }

    void relax(std::size_t from, std::size_t to, int symbol, uint32_t count, uint64_t bits) {
        const uint64_t total = cost[from] + bits + run_price;
        if (total < cost[to]) {
            cost[to] = total;
            back[to] = {from, symbol, count};
        }
    }
};

// Runs of byte values: for the value that ends at j, one run per count class
// that the current stretch of equal bytes reaches, each from the cheapest
// start in that class's window.
struct byte_runs {
    std::vector<window> windows;
    std::size_t used = 0;  // the classes the current stretch has reached
    std::size_t stretch_start = 0;

    explicit byte_runs(std::size_t classes) : windows(classes) {}

    void ending_at(std::size_t j, const uint8_t* stream, const track_model& model,
                   const std::vector<count_class>& classes, run_paths& paths) {
        const uint8_t value = stream[j - 1];
        if (j == 1 || stream[j - 2] != value) {
            stretch_start = j - 1;
            for (std::size_t c = 0; c < used; ++c) windows[c].clear();
            used = 0;
        }
        const int length = model.code_length[value];
        if (length == 0) return;
        for (std::size_t c = 0; c < classes.size(); ++c) {
            const count_class& k = classes[c];
            if (j < stretch_start + k.low) break;  // the classes rise: none further reaches
            used = std::max(used, c + 1);
            const std::size_t oldest = j >= k.high ? j - k.high : 0;
            const std::size_t from =
                cheapest_start(windows[c], j - k.low, oldest, [&](std::size_t at) { return paths.cost[at]; });
            paths.relax(from, j, value, static_cast<uint32_t>(j - from),
                        static_cast<uint64_t>(k.bits) + static_cast<uint64_t>(length));
        }
    }
};

// Runs of each phrase whose occurrence ends at j: node t of its chain is j,
// and a run of n starts at node t - n.
void phrase_runs_ending_at(std::size_t j, phrase_chains& phrases, const track_model& model,
                           const std::vector<count_class>& classes, run_paths& paths) {
    for (uint32_t e = phrases.ending_from[j]; e < phrases.ending_from[j + 1]; ++e) {
        const phrase_chains::occurrence& o = phrases.ending[e];
        phrase_chains::chain& ch = phrases.chains[o.chain];
        const int code = model.code_length[static_cast<std::size_t>(ch.symbol)];
        const std::size_t t = o.node + 1;
        // A count of 1 starts at the node before: no window needed.
        paths.relax(j - ch.step, j, ch.symbol, 1, static_cast<uint64_t>(classes[0].bits) + static_cast<uint64_t>(code));
        for (std::size_t c = 1; c < classes.size(); ++c) {
            const count_class& k = classes[c];
            if (t < k.low) break;
            if (ch.windows.size() <= c) ch.windows.resize(c + 1);
            const std::size_t oldest = t >= k.high ? t - k.high : 0;
            // Node n stands for the stream position start + n x step.
            const std::size_t from_node = cheapest_start(
                ch.windows[c], t - k.low, oldest, [&](std::size_t n) { return paths.cost[ch.start + n * ch.step]; });
            paths.relax(ch.start + from_node * ch.step, j, ch.symbol, static_cast<uint32_t>(t - from_node),
                        static_cast<uint64_t>(k.bits) + static_cast<uint64_t>(code));
        }
    }
}

}  // namespace

// A shortest path over the stream's positions, found position by position:
// when position j is reached, every run that ends at j is priced from the
// cheapest start its count class allows, and cost[j] is final. Runs of a
// byte value start within the run of equal bytes that ends at j; runs of a
// phrase start on the chain of back-to-back occurrences that ends at j. In
// both, each count class (1, 2 to 7, 8 to 15, ...) keeps a window minimum
// of the starts its counts reach, so every count of every run is priced
// exactly, in time proportional to the classes.
parse_result parse_runs(const uint8_t* stream, std::size_t size, const track_model& model, uint64_t run_price) {
    parse_result result;
    const std::vector<count_class> classes = count_classes();
    phrase_chains phrases = find_phrase_chains(stream, size, model);
    run_paths paths(size, run_price);
    byte_runs bytes(classes.size());
    for (std::size_t j = 1; j <= size; ++j) {
        bytes.ending_at(j, stream, model, classes, paths);
        phrase_runs_ending_at(j, phrases, model, classes, paths);
    }
    if (paths.cost[size] >= unreachable) return result;
    result.possible = true;
    result.bits = paths.cost[size];
    for (std::size_t at = size; at > 0; at = paths.back[at].from)
        result.runs.push_back({paths.back[at].symbol, paths.back[at].count});
    std::reverse(result.runs.begin(), result.runs.end());
    return result;
}
