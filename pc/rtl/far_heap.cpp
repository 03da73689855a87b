// The far heap: a boundary-tag allocator on one fixed arena.
//
// The arena is a row of blocks that tile it exactly. Each block is a 16-byte
// header followed by its payload, a multiple of 16 bytes, so every pointer
// handed out is aligned for any host type. Free blocks are kept on a doubly
// linked list whose links live in their payload; freeing merges a block with
// free neighbours at once, so two free blocks are never adjacent and the
// largest free payload is exactly the largest allocation that can succeed.
//
// In sanitized builds every header, every free payload and the padding after
// each allocation is poisoned, so an overrun or a use after free in the
// system's code is reported by AddressSanitizer although the heap is ours.
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/fault.h"
#include "pc/rtl/rtl.h"

namespace pc {
namespace {

constexpr uint32_t granule = 16;
constexpr uint32_t header_bytes = 16;
constexpr uint32_t none = 0xFFFFFFFF;
constexpr uint32_t tag_used = 0x55534544;  // "USED"
constexpr uint32_t tag_free = 0x46524545;  // "FREE"
constexpr uint32_t default_heap_bytes = 655360;

struct header {
    uint32_t size;       // payload bytes
    uint32_t previous;   // offset of the physically previous header, or none
    uint32_t tag;        // tag_used or tag_free
    uint32_t requested;  // bytes asked for (used blocks), for the padding's poison
};
static_assert(sizeof(header) == header_bytes);

struct links {
    uint32_t next_free, previous_free;
};

struct arena {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;  // a multiple of the granule
    uint32_t first_free = none;
};
arena heap;

// All access to headers and links goes through copies, so that the bytes
// can stay poisoned in between.
header load(uint32_t offset) {
    header h;
    ASAN_UNPOISON_MEMORY_REGION(heap.bytes + offset, header_bytes);
    std::memcpy(&h, heap.bytes + offset, header_bytes);
    ASAN_POISON_MEMORY_REGION(heap.bytes + offset, header_bytes);
    return h;
}

void store(uint32_t offset, const header& h) {
    ASAN_UNPOISON_MEMORY_REGION(heap.bytes + offset, header_bytes);
    std::memcpy(heap.bytes + offset, &h, header_bytes);
    ASAN_POISON_MEMORY_REGION(heap.bytes + offset, header_bytes);
}

links load_links(uint32_t offset) {
    links l;
    uint8_t* at = heap.bytes + offset + header_bytes;
    ASAN_UNPOISON_MEMORY_REGION(at, sizeof l);
    std::memcpy(&l, at, sizeof l);
    ASAN_POISON_MEMORY_REGION(at, sizeof l);
    return l;
}

void store_links(uint32_t offset, const links& l) {
    uint8_t* at = heap.bytes + offset + header_bytes;
    ASAN_UNPOISON_MEMORY_REGION(at, sizeof l);
    std::memcpy(at, &l, sizeof l);
    ASAN_POISON_MEMORY_REGION(at, sizeof l);
}

uint32_t next_offset(uint32_t offset, const header& h) {
    uint32_t next = offset + header_bytes + h.size;
    return next < heap.size ? next : none;
}

void set_previous(uint32_t offset, uint32_t previous) {
    if (offset == none) return;
    header h = load(offset);
    h.previous = previous;
    store(offset, h);
}

void push_free(uint32_t offset, uint32_t size, uint32_t previous) {
    store(offset, header{size, previous, tag_free, 0});
    ASAN_POISON_MEMORY_REGION(heap.bytes + offset + header_bytes, size);
    store_links(offset, links{heap.first_free, none});
    if (heap.first_free != none) {
        links l = load_links(heap.first_free);
        l.previous_free = offset;
        store_links(heap.first_free, l);
    }
    heap.first_free = offset;
}

void unlink_free(uint32_t offset) {
    links l = load_links(offset);
    if (l.previous_free == none) {
        heap.first_free = l.next_free;
    } else {
        links p = load_links(l.previous_free);
        p.next_free = l.next_free;
        store_links(l.previous_free, p);
    }
    if (l.next_free != none) {
        links n = load_links(l.next_free);
        n.previous_free = l.previous_free;
        store_links(l.next_free, n);
    }
}

void ensure_heap() {
    if (!heap.bytes) heap_reset(default_heap_bytes);
}

uint32_t round_up(uint32_t bytes) { return (bytes + granule - 1) & ~(granule - 1); }

// A bad pointer handed back is a fault in the system's code; going on
// would corrupt the heap, so the machine stops and says where.
[[noreturn]] void corrupt(const char* operation, const void* block) {
    machine_fault("%s: %p is not a block of the far heap (bad pointer or freed twice)", operation, block);
}

// The header offset of a block handed out, checked.
uint32_t block_offset(const char* operation, const void* block) {
    const uint8_t* p = static_cast<const uint8_t*>(block);
    if (p < heap.bytes + header_bytes || p >= heap.bytes + heap.size) corrupt(operation, block);
    uint32_t offset = uint32_t(p - heap.bytes) - header_bytes;
    if (offset % granule != 0 || load(offset).tag != tag_used) corrupt(operation, block);
    return offset;
}

// Gives a used block `requested` bytes of payload and poisons the padding.
void mark_used(uint32_t offset, uint32_t size, uint32_t previous, uint32_t requested) {
    store(offset, header{size, previous, tag_used, requested});
    ASAN_UNPOISON_MEMORY_REGION(heap.bytes + offset + header_bytes, requested);
    ASAN_POISON_MEMORY_REGION(heap.bytes + offset + header_bytes + requested, size - requested);
}

// When the block at `after` (none: the end of the heap) is free, takes it
// off the free list and adds it to the `size` payload bytes of the block
// before it; `after` then names the block behind the merged one.
void absorb_free_successor(uint32_t& after, uint32_t& size) {
    if (after == none) return;
    const header a = load(after);
    if (a.tag != tag_free) return;
    unlink_free(after);
    size += header_bytes + a.size;
    after = next_offset(after, a);
}

// Cuts a block down to `size` payload bytes when the rest can stand as a
// block of its own; the rest becomes free, merged with a free successor.
void split(uint32_t offset, uint32_t size) {
    header h = load(offset);
    if (h.size < size + header_bytes + granule) return;
    uint32_t rest = offset + header_bytes + size;
    uint32_t rest_size = h.size - size - header_bytes;
    uint32_t after = next_offset(offset, h);
    absorb_free_successor(after, rest_size);
    h.size = size;
    store(offset, h);
    push_free(rest, rest_size, offset);
    set_previous(after, rest);
}

}  // namespace

void heap_reset(uint32_t bytes) {
    if (heap.bytes) {
        ASAN_UNPOISON_MEMORY_REGION(heap.bytes, heap.size);
        std::free(heap.bytes);
    }
    heap.size = bytes & ~(granule - 1);
    if (heap.size < header_bytes + granule) heap.size = header_bytes + granule;
    heap.bytes = static_cast<uint8_t*>(std::aligned_alloc(granule, heap.size));
    if (!heap.bytes) {
        std::fprintf(stderr, "far heap: cannot reserve %u bytes\n", heap.size);
        std::exit(2);
    }
    heap.first_free = none;
    push_free(0, heap.size - header_bytes, none);
}

uint32_t heap_size() {
    ensure_heap();
    return heap.size;
}

void* farmalloc(uint32_t bytes) {
    ensure_heap();
    if (bytes == 0 || bytes > heap.size) return nullptr;
    uint32_t size = round_up(bytes);
    // Best fit keeps large blocks whole for large requests.
    uint32_t best = none, best_size = 0;
    for (uint32_t at = heap.first_free; at != none; at = load_links(at).next_free) {
        uint32_t s = load(at).size;
        if (s >= size && (best == none || s < best_size || (s == best_size && at < best))) {
            best = at;
            best_size = s;
        }
    }
    if (best == none) return nullptr;
    unlink_free(best);
    header h = load(best);
    mark_used(best, h.size, h.previous, h.size);
    split(best, size);
    mark_used(best, load(best).size, h.previous, bytes);
    return heap.bytes + best + header_bytes;
}

void* farcalloc(uint32_t count, uint32_t size) {
    uint64_t total = uint64_t(count) * size;
    if (total > 0xFFFFFFFFu) return nullptr;
    void* block = farmalloc(uint32_t(total));
    if (block) std::memset(block, 0, size_t(total));
    return block;
}

void farfree(void* block) {
    if (!block) return;
    ensure_heap();
    uint32_t offset = block_offset("farfree", block);
    header h = load(offset);
    uint32_t size = h.size, previous = h.previous;
    uint32_t after = next_offset(offset, h);
    absorb_free_successor(after, size);
    if (previous != none) {
        header p = load(previous);
        if (p.tag == tag_free) {
            unlink_free(previous);
            size += header_bytes + p.size;
            offset = previous;
            previous = p.previous;
        }
    }
    push_free(offset, size, previous);
    set_previous(after, offset);
}

void* farrealloc(void* block, uint32_t bytes) {
    if (!block) return farmalloc(bytes);
    if (bytes == 0) {
        farfree(block);
        return nullptr;
    }
    ensure_heap();
    uint32_t offset = block_offset("farrealloc", block);
    header h = load(offset);
    if (bytes > heap.size) return nullptr;
    uint32_t size = round_up(bytes);
    if (size > h.size) {
        // Grow in place into a free successor when it is large enough.
        uint32_t after = next_offset(offset, h);
        if (after != none) {
            header a = load(after);
            if (a.tag == tag_free && h.size + header_bytes + a.size >= size) {
                unlink_free(after);
                h.size += header_bytes + a.size;
                store(offset, h);
                set_previous(next_offset(offset, h), offset);
            }
        }
    }
    if (size <= h.size) {
        mark_used(offset, h.size, h.previous, h.size);
        split(offset, size);
        mark_used(offset, load(offset).size, h.previous, bytes);
        return block;
    }
    void* moved = farmalloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, block, h.requested);
    farfree(block);
    return moved;
}

uint32_t farcoreleft() {
    ensure_heap();
    uint32_t largest = 0;
    for (uint32_t at = heap.first_free; at != none; at = load_links(at).next_free) {
        uint32_t s = load(at).size;
        if (s > largest) largest = s;
    }
    return largest;
}

}  // namespace pc
