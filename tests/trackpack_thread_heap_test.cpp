// Windows: trackpack's threads allocate each from a heap of their own, so
// that they do not take turns at the process heap's lock (under wine that
// made more threads slower than one). Built with the allocator trackpack
// links; the speed itself is a figure of the docs, not a test.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// The heap a block of operator new came from, as the allocator records it.
HANDLE heap_of(const void* p) {
    HANDLE heap = nullptr;
    std::memcpy(&heap, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) - 16), sizeof heap);
    return heap;
}

TEST(TrackpackThreadHeap, EachThreadHasAHeapOfItsOwn) {
    std::vector<void*> blocks(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < blocks.size(); ++t)
        threads.emplace_back([&blocks, t] { blocks[t] = ::operator new(100 + t); });
    for (std::thread& t : threads) t.join();
    void* here = ::operator new(40);
    for (std::size_t t = 0; t < blocks.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_NE(blocks[t], nullptr);
        EXPECT_NE(heap_of(blocks[t]), GetProcessHeap());
        EXPECT_NE(heap_of(blocks[t]), heap_of(here));
        for (std::size_t u = 0; u < t; ++u) EXPECT_NE(heap_of(blocks[t]), heap_of(blocks[u]));
        EXPECT_TRUE(HeapValidate(heap_of(blocks[t]), 0,
                                 reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(blocks[t]) - 16)));
        // Freed by another thread than the one that made it, as the packed
        // tracks are.
        ::operator delete(blocks[t]);
    }
    ::operator delete(here);
}

TEST(TrackpackThreadHeap, BlocksAreAlignedAndFailuresAreBadAlloc) {
    for (std::size_t size :
         {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1000}, std::size_t{1} << 20}) {
        void* p = ::operator new(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
        std::memset(p, 0xA5, size);
        ::operator delete(p);
    }
    // More than any heap holds, and more than the block's header leaves.
    for (volatile std::size_t huge : {static_cast<std::size_t>(-1) - 8, static_cast<std::size_t>(-1) / 2}) {
        EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
        EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    }
    std::vector<int> grown;
    for (int i = 0; i < 100000; ++i) grown.push_back(i);
    EXPECT_EQ(grown[99999], 99999);
}

}  // namespace
