#include "code_lengths.hpp"

#include <algorithm>
#include <vector>

namespace {

struct node {
    uint64_t weight;
    int left;   // child node index, or -1 for a leaf
    int right;  // for a leaf: the symbol
};

// Plain Huffman lengths for the used symbols; returns the longest.
int huffman_lengths(const std::vector<uint64_t>& weight, const std::vector<int>& symbols, uint8_t* lengths) {
    std::vector<node> nodes;
    nodes.reserve(2 * symbols.size());
    // Two queues: leaves sorted by weight, and the merged nodes, which come
    // out in order of weight by construction.
    std::vector<int> leaves;
    for (int s : symbols) {
        leaves.push_back(static_cast<int>(nodes.size()));
        nodes.push_back({weight[static_cast<std::size_t>(s)], -1, s});
    }
    std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return nodes[a].weight < nodes[b].weight; });
    std::vector<int> merged;
    std::size_t next_leaf = 0;
    std::size_t next_merged = 0;
    auto take = [&]() {
        if (next_merged >= merged.size() ||
            (next_leaf < leaves.size() && nodes[leaves[next_leaf]].weight <= nodes[merged[next_merged]].weight))
            return leaves[next_leaf++];
        return merged[next_merged++];
    };
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        const int a = take();
        const int b = take();
        merged.push_back(static_cast<int>(nodes.size()));
        nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
    }
    // Depths from the root down: every child comes before its parent in nodes.
    std::vector<int> depth(nodes.size(), 0);
    int longest = 0;
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
        const node& n = nodes[static_cast<std::size_t>(i)];
        if (n.left < 0) {
            lengths[n.right] = static_cast<uint8_t>(depth[static_cast<std::size_t>(i)]);
            longest = std::max(longest, depth[static_cast<std::size_t>(i)]);
        } else {
            depth[static_cast<std::size_t>(n.left)] = depth[static_cast<std::size_t>(n.right)] =
                depth[static_cast<std::size_t>(i)] + 1;
        }
    }
    return longest;
}

}  // namespace

int used_symbols(const uint32_t* freq, int count, int& only_symbol) {
    int used = 0;
    only_symbol = 0;
    for (int s = 0; s < count; ++s) {
        if (freq[s] == 0) continue;
        ++used;
        only_symbol = s;
    }
    return used;
}

void build_code_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths) {
    std::fill(lengths, lengths + count, 0);
    std::vector<int> symbols;
    std::vector<uint64_t> weight(static_cast<std::size_t>(count), 0);
    for (int s = 0; s < count; ++s) {
        if (freq[s] == 0) continue;
        symbols.push_back(s);
        weight[static_cast<std::size_t>(s)] = freq[s];
    }
    if (symbols.size() < 2) return;
    // Too long a code: flatten the weights and build again. Each round halves
    // the spread, so with at most 2^max_length symbols this ends.
    while (huffman_lengths(weight, symbols, lengths) > max_length) {
        for (int s : symbols) weight[static_cast<std::size_t>(s)] = (weight[static_cast<std::size_t>(s)] + 1) / 2;
    }
}
