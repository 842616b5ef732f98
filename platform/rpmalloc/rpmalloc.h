// The general-purpose allocator beneath the memory manager: heaps of size classes over spans that it
// maps only through the configured page functions. Entry points take an instance index; this build
// has one instance (0): any other index is refused (null, 0 or no effect). Before
// zu_rpmalloc_initialize_config and after zu_rpmalloc_finalize every call is harmless: allocations
// return null, frees and releases do nothing, sizes are 0.
//
// Blocks are aligned to 16 bytes. A heap is used for allocation by one thread at a time: the thread
// that acquired it, or another thread that excludes that thread from the heap (as the memory manager's
// global-heap lock does). Any thread may free or reallocate a block of any heap; the acquiring
// thread's own frees work on the heap's per-class free lists without atomics, so they too must be
// excluded while another thread allocates from its heap.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heap_t rpmalloc_heap_t;

typedef struct rpmalloc_config_t {
  // Maps size bytes of readable, writable pages, or returns null. The mapping is only page aligned;
  // *offset may be set to an extra size that is handed back to memory_unmap.
  void* (*memory_map)(size_t size, size_t* offset);
  // Gives back release bytes at address when release is not 0.
  void (*memory_unmap)(void* address, size_t size, size_t offset, size_t release);
  void (*error_callback)(const char* message);
  // Asked when a mapping fails; non-zero means "try again". Not asked when the overall limit refuses
  // a mapping. This callback and error_callback run under the allocator's lock: they must not call it.
  int (*map_fail_callback)(size_t size);
  size_t page_size;      // 0 (or not a power of two): the system's
  size_t span_size;      // not used: spans are 64 KiB
  size_t span_map_count; // spans per mapping of small-block spans; 0: 16 (at most 256)
  int enable_huge_pages; // not used
  size_t overall_memory_limit;  // bytes mapped in all; 0 = no limit
} rpmalloc_config_t;

// Returns 0 on success (also when already initialised: the first configuration stays), -1 for another
// instance or when only one of memory_map and memory_unmap is given. A null config, or both page
// functions null, maps with mmap.
int zu_rpmalloc_initialize_config(int instance, const rpmalloc_config_t* config);
// Gives every mapping back through memory_unmap; all heaps and blocks become invalid. Call it while no
// other thread uses the allocator.
void zu_rpmalloc_finalize(int instance);

// A heap owned by the calling thread, or null when no memory can be had for it. A released heap may be
// handed out again (with the blocks it still has out).
rpmalloc_heap_t* zu_rpmalloc_heap_acquire(int instance);
// By the thread that uses the heap; null is ignored. Blocks still out stay valid until freed.
void zu_rpmalloc_heap_release(int instance, rpmalloc_heap_t* heap);
// Records the calling thread's current heap; allocation always names its heap.
void zu_rpmalloc_heap_thread_set_current(int instance, rpmalloc_heap_t* heap);

// Size 0 gives a valid minimal block. Null when the memory cannot be had (or a null heap).
void* zu_rpmalloc_heap_alloc(int instance, rpmalloc_heap_t* heap, size_t size);
// alignment: a power of two (any size the address space allows); 0 means 16; otherwise null.
void* zu_rpmalloc_heap_aligned_alloc(int instance, rpmalloc_heap_t* heap, size_t alignment, size_t size);
// Moves or resizes the block into heap, keeping its contents; on failure returns null and the old
// block stays valid. The block stays in place only when heap owns it and it fits without much waste;
// a block that fits is also kept where it is when a new one cannot be had. A null block allocates;
// size 0 gives a minimal block (the old one is freed), never null for lack of a size. flags: pass 0.
void* zu_rpmalloc_heap_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t size, unsigned int flags);
void* zu_rpmalloc_heap_aligned_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t alignment,
                                       size_t size, unsigned int flags);
// Any thread may free a block of any heap, also of a released one. Null is ignored.
void zu_rpmalloc_heap_free(int instance, rpmalloc_heap_t* heap, void* ptr);

rpmalloc_heap_t* zu_rpmalloc_get_heap_for_ptr(int instance, void* ptr);
// At least the requested size; the whole of it may be written. Under AddressSanitizer it is the
// requested size exactly, 1 for size 0 (the rest of the block is poisoned).
size_t zu_rpmalloc_usable_size(int instance, void* ptr);
// Bytes currently mapped through memory_map (never above overall_memory_limit when one is set).
size_t zu_rpmalloc_total_reserved_size(void);

#ifdef __cplusplus
}
#endif
