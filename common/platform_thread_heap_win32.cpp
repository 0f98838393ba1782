// Windows: the C++ allocations of each thread come from a heap of its own.
//
// The C runtime that mingw-w64 links (msvcrt) takes every allocation from
// the one process heap, whose lock the threads then take turns at: where
// the packer's threads allocate and free small vectors millions of times,
// more threads made a run slower, under wine several times slower than one
// thread. A heap per thread has a lock that only its own thread takes,
// except where a block goes to another thread to be freed (the packed
// tracks), which stays correct: each block records its heap.
//
// Linked into the programs that run threads (trackpack), never into a
// library: it replaces the global operator new and delete.

#include <windows.h>

#include <cstddef>
#include <new>

namespace {

// Before each block: the heap it came from, in room that keeps the
// alignment operator new promises.
constexpr std::size_t block_header = 16;  // bytes
static_assert(block_header >= sizeof(HANDLE) && block_header % alignof(std::max_align_t) == 0,
              "the header keeps the block aligned");

thread_local HANDLE own_heap = nullptr;

HANDLE this_threads_heap() {
    if (!own_heap) {
        own_heap = HeapCreate(0, 0, 0);
        if (!own_heap) own_heap = GetProcessHeap();
    }
    return own_heap;
}

void* allocate(std::size_t size) noexcept {
    const HANDLE heap = this_threads_heap();
    if (size > static_cast<std::size_t>(-1) - block_header) return nullptr;
    void* block = HeapAlloc(heap, 0, size + block_header);
    if (!block) return nullptr;
    *static_cast<HANDLE*>(block) = heap;
    return static_cast<char*>(block) + block_header;
}

void release(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - block_header;
    HeapFree(*reinterpret_cast<HANDLE*>(block), 0, block);
}

void* allocate_or_throw(std::size_t size) {
    for (;;) {
        if (void* p = allocate(size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
