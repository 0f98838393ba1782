#include "tune_packing.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

unsigned packing_threads(std::size_t size, unsigned processors, uint64_t available) {
    uint64_t room = run_memory_limit - run_memory_reserve;
    // Where the machine has less, the streams share half of what it has:
    // the rest is the system's, and the allocator's slack.
    if (available > 0) room = std::min(room, available / 2);
    const uint64_t fit = room / stream_memory_bound(size);
    const uint64_t most = std::min<uint64_t>({fit, uint64_t{processors}, uint64_t{chip_register_count}});
    return static_cast<unsigned>(std::max<uint64_t>(1, most));
}

namespace {

// One stream, packed; the allocator's failure is an outcome, not an end.
void pack_one_stream(const std::vector<uint8_t>& stream, const pack_options& options, tune_packing& packing,
                     std::size_t r) {
    try {
        pack_result result;
        packing.statuses[r] = pack_stream(stream.data(), stream.size(), options, result);
        packing.tracks[r] = std::move(result);
        packing.outcomes[r] = packing.statuses[r] == pack_status::ok ? stream_packing::packed : stream_packing::failed;
    } catch (const std::bad_alloc&) {
        packing.tracks[r] = pack_result{};
        packing.outcomes[r] = stream_packing::no_memory;
    }
}

}  // namespace

void pack_tune_streams(const std::array<std::vector<uint8_t>, chip_register_count>& streams, unsigned threads,
                       const pack_options& options, tune_packing& packing) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> short_of_memory{false};
    const auto work = [&] {
        for (std::size_t r; !short_of_memory && (r = next++) < streams.size();) {
            pack_one_stream(streams[r], options, packing, r);
            if (packing.outcomes[r] == stream_packing::no_memory) short_of_memory = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        while (pool.size() + 1 < std::max(1u, threads)) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads: the ones started and this one share the streams.
    } catch (const std::bad_alloc&) {
    }
    packing.threads = static_cast<unsigned>(pool.size()) + 1;
    work();
    for (std::thread& t : pool) t.join();
    // What ran out of memory beside others, or was never started once one
    // did, alone now, one after another.
    for (std::size_t r = 0; r < streams.size(); ++r) {
        const bool started = r < next.load();
        if (started && packing.outcomes[r] != stream_packing::no_memory) continue;
        pack_one_stream(streams[r], options, packing, r);
        if (packing.outcomes[r] == stream_packing::no_memory) return;
    }
}
