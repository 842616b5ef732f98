// The general-purpose allocator beneath the memory manager: heaps of size classes over spans that it
// maps only through the configured page functions. Entry points take an instance index; this build
// has one instance (0).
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
  // Asked when a mapping fails; non-zero means "try again".
  int (*map_fail_callback)(size_t size);
  size_t page_size;      // 0: the system's
  size_t span_size;      // 0: the allocator's own
  size_t span_map_count; // 0: the allocator's own
  int enable_huge_pages;
  size_t overall_memory_limit;  // bytes mapped in all; 0 = no limit
} rpmalloc_config_t;

int zu_rpmalloc_initialize_config(int instance, const rpmalloc_config_t* config);
void zu_rpmalloc_finalize(int instance);

rpmalloc_heap_t* zu_rpmalloc_heap_acquire(int instance);
void zu_rpmalloc_heap_release(int instance, rpmalloc_heap_t* heap);
void zu_rpmalloc_heap_thread_set_current(int instance, rpmalloc_heap_t* heap);

void* zu_rpmalloc_heap_alloc(int instance, rpmalloc_heap_t* heap, size_t size);
void* zu_rpmalloc_heap_aligned_alloc(int instance, rpmalloc_heap_t* heap, size_t alignment, size_t size);
// Moves or resizes the block into heap, keeping its contents; on failure returns null and the old
// block stays valid.
void* zu_rpmalloc_heap_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t size, unsigned int flags);
void* zu_rpmalloc_heap_aligned_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t alignment,
                                       size_t size, unsigned int flags);
// Any thread may free a block of any heap, also of a released one. Null is ignored.
void zu_rpmalloc_heap_free(int instance, rpmalloc_heap_t* heap, void* ptr);

rpmalloc_heap_t* zu_rpmalloc_get_heap_for_ptr(int instance, void* ptr);
size_t zu_rpmalloc_usable_size(int instance, void* ptr);
size_t zu_rpmalloc_total_reserved_size(void);

#ifdef __cplusplus
}
#endif
