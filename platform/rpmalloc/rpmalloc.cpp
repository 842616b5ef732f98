// The general-purpose allocator beneath the memory manager.
//
// Layout
// - Memory is mapped only through the configured page functions. Mappings are assumed to be no more
//   than page aligned; everything that needs 64 KiB alignment over-maps and aligns inside, and every
//   memory_unmap gives back exactly one earlier mapping (its address, its size, the offset that
//   memory_map reported).
// - Small blocks (up to kSmallMax) come from 64 KiB windows ("spans") aligned to 64 KiB, carved into
//   blocks of one size class. A span's header sits in its first 128 bytes, so the span of a block is
//   its address rounded down to 64 KiB. Spans are taken from chunks: one mapping holds a chunk header
//   and chunk_windows spans.
// - Larger blocks get a mapping of their own, with a span header at a 64 KiB boundary inside it and
//   the block right after it (or, for alignments of 64 KiB and more, exactly 64 KiB after it: a block
//   address that is itself a multiple of 64 KiB therefore has its header 64 KiB below). A few freed
//   large mappings are kept for reuse.
//
// Heaps and threads
// - A heap belongs to the thread that acquired it. That thread's frees go onto the heap's own free
//   list of the block's class (a "bin", bounded in bytes), and its allocations take from that list
//   first: neither touches the span nor needs an atomic. A bin that fills up gives half its blocks
//   back to their spans' local free lists; the heap's release, and a span that cannot be mapped,
//   give back all. Blocks in a bin count as out of their span.
// - Any other thread pushes the block onto the span's atomic "remote" list (a lock-free stack); the
//   heap adopts that list when the span runs out of local blocks.
// - A span with no free block leaves its heap's list of usable spans and marks its remote list with
//   kDetached. The first remote free that finds the mark takes it off and hands the span to the
//   heap's atomic reclaim list; the heap puts such spans back into use on its next slow path. If
//   the owner frees into the span first, it takes the mark off itself.
// - A released heap keeps its spans that still have blocks out and waits on a list of released heaps;
//   the next heap_acquire takes it back, so frees that arrived in the meantime are put back into use.
// - Chunk, large-mapping and heap bookkeeping sits under one spin lock, only on slow paths: the
//   owner's small allocation and free take no lock and make no system call.
//
// Under AddressSanitizer free blocks, the part of a block past the requested size and unused span
// space are poisoned; usable_size then reports the requested size (1 for size 0), and freeing a
// free block is reported.
#include "rpmalloc.h"

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

#if defined(FENVO_ASAN) || defined(__SANITIZE_ADDRESS__)
#define ZU_RPM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZU_RPM_ASAN 1
#endif
#endif
#ifdef ZU_RPM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zu_rpm {

constexpr size_t kSpanSize = 65536;
constexpr size_t kSpanMask = kSpanSize - 1;
constexpr size_t kHeaderSize = 128;  // room for a span header at the start of each span
constexpr size_t kSpanData = kSpanSize - kHeaderSize;
constexpr size_t kAlign = 16;        // natural alignment of every block
constexpr uint32_t kDefaultChunkWindows = 16;
constexpr uint32_t kMaxChunkWindows = 256;
constexpr uint32_t kLargeCacheCount = 8;
constexpr size_t kLargeCacheMaxMapping = 4u << 20;
constexpr size_t kHeapPageSize = 16384;
constexpr uint32_t kBinBytes = 32768;  // a heap's bin of one class holds about this much at most
constexpr uint32_t kBinMaxBlocks = 128;

// Size classes: 16-byte steps up to 256, four steps per doubling up to 4096, then the largest
// multiples of 16 that give 14, 12, 10, 9, ... 2 blocks per span.
constexpr uint32_t kClassSizes[] = {
    16,   32,   48,   64,   80,   96,   112,  128,  144,   160,   176,   192,   208,   224,   240,  256,
    320,  384,  448,  512,  640,  768,  896,  1024, 1280,  1536,  1792,  2048,  2560,  3072,  3584, 4096,
    4672, 5440, 6528, 7264, 8176, 9344, 10896, 13072, 16352, 21792, 32704};
constexpr uint32_t kClassCount = sizeof(kClassSizes) / sizeof(kClassSizes[0]);
constexpr size_t kSmallMax = kClassSizes[kClassCount - 1];

constexpr bool classes_valid() {
  for (uint32_t c = 0; c < kClassCount; ++c) {
    if (kClassSizes[c] % kAlign != 0 || kClassSizes[c] > kSpanData) return false;
    if (c > 0 && kClassSizes[c] <= kClassSizes[c - 1]) return false;
  }
  return kClassSizes[0] == kAlign;
}
static_assert(classes_valid(), "size classes must be increasing multiples of 16 that fit a span");

// Class lookup: entry i is the smallest class of at least i * 16 bytes.
struct ClassTable {
  uint8_t cls[kSmallMax / kAlign + 1];
};
constexpr ClassTable make_class_table() {
  ClassTable t{};
  uint32_t c = 0;
  for (size_t i = 0; i <= kSmallMax / kAlign; ++i) {
    while (kClassSizes[c] < i * kAlign) ++c;
    t.cls[i] = static_cast<uint8_t>(c);
  }
  return t;
}
constexpr ClassTable kClassTable = make_class_table();

// Blocks a bin of the class may hold: kBinBytes' worth, between 1 and kBinMaxBlocks.
constexpr uint32_t bin_limit(uint32_t cls) {
  return kBinBytes / kClassSizes[cls] == 0 ? 1
         : kBinBytes / kClassSizes[cls] > kBinMaxBlocks ? kBinMaxBlocks
                                                        : kBinBytes / kClassSizes[cls];
}

enum : uint8_t { kKindSmall = 1, kKindLarge = 2 };
// Where a small span stands for its heap: in its list of usable spans; off the list with the remote
// list marked kDetached; off the list with the mark taken by a remote free (on its way back through
// the heap's reclaim list).
enum : uint8_t { kStateListed = 0, kStateDetached = 1, kStateReclaiming = 2 };
constexpr uintptr_t kDetached = 1;

struct Chunk;

struct Span {
  // Fixed while the span has blocks out; read by any thread's free. Kept in the header's first
  // cache line with the owner's fields, so that a free reads one line of it.
  heap_t* heap;
  uint32_t block_size;
  uint8_t kind;
  uint8_t cls;
  uint8_t state;
  std::atomic<uint8_t> aligned;  // some block was handed out at an address inside it
  // The owning heap's fields (also the large block's list links).
  void* local_free;
  char* carve;  // next never-used block
  char* carve_end;
  Span* next;
  Span* prev;
  // Apart from the above: written by other threads' frees.
  alignas(64) std::atomic<uintptr_t> remote;
  Span* reclaim_next;
  Chunk* chunk;
  uint32_t used;  // blocks out, counting remote frees not yet adopted (and those in the heap's bins)
  // Large blocks: the mapping.
  char* map_base;
  size_t map_size;
  size_t map_offset;
};
static_assert(sizeof(Span) <= kHeaderSize, "span header must fit its reserved room");

struct Chunk {
  size_t map_size;
  size_t map_offset;
  Chunk* all_next;
  Chunk* all_prev;
  Chunk* avail_next;
  Chunk* avail_prev;
  char* first;  // first span, 64 KiB aligned
  Span* free_list;
  uint32_t windows;
  uint32_t free_count;
  uint32_t carved;
  bool in_avail;
};

struct CachedMapping {  // at the base of a cached large mapping
  CachedMapping* next;
  size_t size;
  size_t offset;
};

struct HeapPage {  // at the base of a mapping of heap records
  HeapPage* next;
  size_t size;
  size_t offset;
};

class SpinLock {
 public:
  void lock() {
    for (;;) {
      if (!m_flag.exchange(true, std::memory_order_acquire)) return;
      for (unsigned spins = 0; m_flag.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) sched_yield();
      }
    }
  }
  void unlock() { m_flag.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_flag{false};
};

class LockGuard {
 public:
  explicit LockGuard(SpinLock& l) : m_lock(l) { m_lock.lock(); }
  ~LockGuard() { m_lock.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  SpinLock& m_lock;
};

}  // namespace zu_rpm

using namespace zu_rpm;

struct Bin {
  void* head;     // free blocks of the class, linked through their first word
  uint32_t room;  // blocks the bin takes before it gives half back to the spans
};

struct heap_t {
  std::atomic<uintptr_t> owner;  // the owning thread, 0 while released
  heap_t* next_released;
  bool released;
  Bin bins[kClassCount];     // used by the heap's user only
  Span* spans[kClassCount];  // usable spans of each class; the head is the one in use
  alignas(64) std::atomic<Span*> reclaim;
};

namespace {

struct Global {
  std::atomic<bool> ready{false};
  void* (*map_fn)(size_t, size_t*) = nullptr;
  void (*unmap_fn)(void*, size_t, size_t, size_t) = nullptr;
  void (*error_fn)(const char*) = nullptr;
  int (*map_fail_fn)(size_t) = nullptr;
  size_t page = 4096;
  size_t limit = 0;
  uint32_t chunk_windows = kDefaultChunkWindows;
  std::atomic<size_t> mapped{0};

  SpinLock lock;  // guards everything below
  Chunk* chunks = nullptr;
  Chunk* avail = nullptr;  // chunks with free spans; wholly free ones at the back
  uint32_t empty_chunks = 0;
  Span* large_live = nullptr;
  CachedMapping* large_cache = nullptr;
  uint32_t large_cache_count = 0;
  HeapPage* heap_pages = nullptr;
  char* heap_next = nullptr;
  char* heap_end = nullptr;
  heap_t* released = nullptr;
};

Global g;
thread_local heap_t* t_current_heap = nullptr;

// ---- small helpers ----

// The thread pointer: unique to each running thread and read without a call (every free asks).
inline uintptr_t self_id() {
  uintptr_t tp;
#if defined(__x86_64__)
  __asm__("mov %%fs:0, %0" : "=r"(tp));
#elif defined(__aarch64__)
  __asm__("mrs %0, tpidr_el0" : "=r"(tp));
#elif defined(__arm__)
  __asm__("mrc p15, 0, %0, c13, c0, 3" : "=r"(tp));
#else
  tp = static_cast<uintptr_t>(pthread_self());
#endif
  return tp;
}
inline bool is_pow2(size_t v) { return v && !(v & (v - 1)); }
inline uintptr_t round_up(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
inline char* span_data(Span* s) { return reinterpret_cast<char*>(s) + kHeaderSize; }

inline Span* span_of(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t w = a & ~static_cast<uintptr_t>(kSpanMask);
  if (w == a) w -= kSpanSize;  // a block aligned to 64 KiB or more: header one span below
  return reinterpret_cast<Span*>(w);
}

inline void asan_poison(const void* p, size_t n) {
#ifdef ZU_RPM_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}
inline void asan_unpoison(const void* p, size_t n) {
#ifdef ZU_RPM_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}
// A block of capacity cap at p now serves size bytes. A live block always has its first byte
// unpoisoned (also for size 0), so that freeing a block twice is caught (asan_check_live).
inline void asan_serve(void* p, size_t size) { asan_unpoison(p, size ? size : 1); }
inline void asan_resize(void* p, size_t cap, size_t size) {
  asan_poison(p, cap);
  asan_serve(p, size);
}
// Touches the first byte of a block about to be freed or reallocated: when the block is already free
// (poisoned), AddressSanitizer reports it here.
inline void asan_check_live(const void* p) {
#ifdef ZU_RPM_ASAN
  if (__asan_address_is_poisoned(p)) (void)*static_cast<const volatile char*>(p);
#else
  (void)p;
#endif
}

// Free-list links live in the first word of a free (poisoned) block.
inline void* get_next(void* b) {
  asan_unpoison(b, kAlign);
  void* n = *static_cast<void**>(b);
  asan_poison(b, kAlign);
  return n;
}
inline void set_next(void* b, void* n) {
  asan_unpoison(b, kAlign);
  *static_cast<void**>(b) = n;
  asan_poison(b, kAlign);
}

void report(const char* message) {
  if (g.error_fn) g.error_fn(message);
}

// ---- page mapping ----

bool reserve_bytes(size_t size) {
  size_t cur = g.mapped.load(std::memory_order_relaxed);
  for (;;) {
    if (size > SIZE_MAX - cur) return false;
    if (g.limit && cur + size > g.limit) return false;
    if (g.mapped.compare_exchange_weak(cur, cur + size, std::memory_order_relaxed)) return true;
  }
}

// Maps size bytes, or returns null without calling memory_map when the limit does not allow it.
void* map_pages(size_t size, size_t* offset) {
  if (!reserve_bytes(size)) return nullptr;
  void* p;
  for (;;) {
    *offset = 0;
    p = g.map_fn(size, offset);
    if (p || !g.map_fail_fn || !g.map_fail_fn(size)) break;
  }
  if (!p) g.mapped.fetch_sub(size, std::memory_order_relaxed);
  return p;
}

void unmap_pages(void* p, size_t size, size_t offset) {
  asan_unpoison(p, size);  // leave no poison behind for whoever maps these addresses next
  g.unmap_fn(p, size, offset, size);
  g.mapped.fetch_sub(size, std::memory_order_relaxed);
}

void* default_map(size_t size, size_t*) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void default_unmap(void* address, size_t, size_t, size_t release) {
  if (release) munmap(address, release);
}

// ---- chunks of spans (under g.lock) ----

void avail_remove(Chunk* c) {
  if (c->avail_prev) c->avail_prev->avail_next = c->avail_next;
  else g.avail = c->avail_next;
  if (c->avail_next) c->avail_next->avail_prev = c->avail_prev;
  c->avail_next = c->avail_prev = nullptr;
  c->in_avail = false;
}
void avail_push_front(Chunk* c) {
  c->avail_prev = nullptr;
  c->avail_next = g.avail;
  if (g.avail) g.avail->avail_prev = c;
  g.avail = c;
  c->in_avail = true;
}
void avail_push_back(Chunk* c) {
  c->avail_next = nullptr;
  c->avail_prev = nullptr;
  if (!g.avail) {
    g.avail = c;
  } else {
    Chunk* t = g.avail;
    while (t->avail_next) t = t->avail_next;
    t->avail_next = c;
    c->avail_prev = t;
  }
  c->in_avail = true;
}

void unmap_chunk_locked(Chunk* c) {
  if (c->in_avail) avail_remove(c);
  if (c->all_prev) c->all_prev->all_next = c->all_next;
  else g.chunks = c->all_next;
  if (c->all_next) c->all_next->all_prev = c->all_prev;
  unmap_pages(c, c->map_size, c->map_offset);
}

Chunk* map_chunk_locked() {
  for (uint32_t n = g.chunk_windows; n >= 1; n /= 2) {
    size_t size = round_up(static_cast<size_t>(n + 1) * kSpanSize, g.page);
    size_t offset = 0;
    void* p = map_pages(size, &offset);
    if (!p) continue;
    uintptr_t base = reinterpret_cast<uintptr_t>(p);
    uintptr_t first = round_up(base + sizeof(Chunk), kSpanSize);
    uintptr_t end = base + size;
    if (first >= end || (end - first) / kSpanSize == 0) {  // the mapping was not even page aligned
      unmap_pages(p, size, offset);
      continue;
    }
    Chunk* c = new (p) Chunk();
    c->map_size = size;
    c->map_offset = offset;
    c->first = reinterpret_cast<char*>(first);
    uintptr_t windows = (end - first) / kSpanSize;
    c->windows = static_cast<uint32_t>(windows > kMaxChunkWindows ? kMaxChunkWindows : windows);
    c->free_count = c->windows;
    c->all_next = g.chunks;
    if (g.chunks) g.chunks->all_prev = c;
    g.chunks = c;
    avail_push_front(c);
    return c;
  }
  return nullptr;
}

bool flush_caches_locked() {
  bool any = false;
  while (CachedMapping* m = g.large_cache) {
    g.large_cache = m->next;
    unmap_pages(m, m->size, m->offset);
    any = true;
  }
  g.large_cache_count = 0;
  for (Chunk* c = g.avail; c;) {
    Chunk* next = c->avail_next;
    if (c->free_count == c->windows) {
      unmap_chunk_locked(c);
      --g.empty_chunks;
      any = true;
    }
    c = next;
  }
  return any;
}

Span* take_window_locked() {
  Chunk* c = g.avail;
  if (!c) {
    c = map_chunk_locked();
    if (!c && flush_caches_locked()) c = map_chunk_locked();
    if (!c) return nullptr;
  } else if (c->free_count == c->windows) {
    --g.empty_chunks;
  }
  Span* w;
  if (c->free_list) {
    w = c->free_list;
    c->free_list = w->next;
  } else {
    w = reinterpret_cast<Span*>(c->first + static_cast<size_t>(c->carved++) * kSpanSize);
  }
  if (--c->free_count == 0) avail_remove(c);
  w->chunk = c;
  return w;
}

void release_window_locked(Span* w) {
  Chunk* c = w->chunk;
  w->next = c->free_list;
  c->free_list = w;
  ++c->free_count;
  if (!c->in_avail) avail_push_front(c);
  if (c->free_count == c->windows) {
    if (g.empty_chunks >= 1) {
      unmap_chunk_locked(c);
    } else {
      ++g.empty_chunks;
      avail_remove(c);
      avail_push_back(c);
    }
  }
}

// ---- small blocks ----

void list_push_front(Span** head, Span* s) {
  s->prev = nullptr;
  s->next = *head;
  if (*head) (*head)->prev = s;
  *head = s;
}
void list_remove(Span** head, Span* s) {
  if (s->prev) s->prev->next = s->next;
  else *head = s->next;
  if (s->next) s->next->prev = s->prev;
  s->next = s->prev = nullptr;
}

inline bool has_room(const Span* s) { return s->local_free || s->carve < s->carve_end; }

// Takes the span's remote frees into its local free list (the span must be listed).
uint32_t adopt_remote(Span* s) {
  uintptr_t l = s->remote.exchange(0, std::memory_order_acquire);
  if (!l) return 0;
  void* head = reinterpret_cast<void*>(l);
  void* tail = head;
  uint32_t n = 1;
  for (void* x; (x = get_next(tail)) != nullptr; tail = x) ++n;
  set_next(tail, s->local_free);
  s->local_free = head;
  s->used -= n;
  return n;
}

void release_span(Span* s) {
  LockGuard guard(g.lock);
  release_window_locked(s);
}

// An empty listed span goes back to the chunk unless it is its class's only span.
void release_if_spare(heap_t* h, Span* s) {
  if (s->prev || s->next) {
    list_remove(&h->spans[s->cls], s);
    release_span(s);
  }
}

void drain_reclaim(heap_t* h) {
  Span* s = h->reclaim.exchange(nullptr, std::memory_order_acquire);
  while (s) {
    Span* next = s->reclaim_next;
    s->state = kStateListed;
    list_push_front(&h->spans[s->cls], s);
    adopt_remote(s);
    if (s->used == 0) release_if_spare(h, s);
    s = next;
  }
}

Span* new_span(heap_t* h, uint32_t cls) {
  Span* s;
  {
    LockGuard guard(g.lock);
    s = take_window_locked();
  }
  if (!s) return nullptr;
  Chunk* c = s->chunk;
  s = new (s) Span();
  s->chunk = c;
  s->heap = h;
  s->kind = kKindSmall;
  s->cls = static_cast<uint8_t>(cls);
  s->block_size = kClassSizes[cls];
  s->carve = span_data(s);
  s->carve_end = s->carve + (kSpanData / s->block_size) * s->block_size;
  s->state = kStateListed;
  asan_poison(span_data(s), kSpanData);
  list_push_front(&h->spans[cls], s);
  return s;
}

// A span of the class with a block to give, or null when no memory can be had.
Span* span_with_room(heap_t* h, uint32_t cls) {
  if (h->reclaim.load(std::memory_order_relaxed)) drain_reclaim(h);
  for (;;) {
    Span* s = h->spans[cls];
    if (!s) break;
    if (has_room(s) || adopt_remote(s)) return s;
    list_remove(&h->spans[cls], s);
    s->state = kStateDetached;
    uintptr_t expected = 0;
    if (!s->remote.compare_exchange_strong(expected, kDetached, std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
      // A remote free came in between: the span has room after all.
      s->state = kStateListed;
      list_push_front(&h->spans[cls], s);
      adopt_remote(s);
      return s;
    }
  }
  return new_span(h, cls);
}

inline void* pop_block(Span* s) {
  void* b = s->local_free;
  if (b) {
    s->local_free = get_next(b);
  } else {
    b = s->carve;
    s->carve += s->block_size;
  }
  ++s->used;
  return b;
}

void free_local(heap_t* h, Span* s, void* b);

// Gives the n most recently freed blocks of the bin back to their spans.
void flush_bin(heap_t* h, uint32_t cls, uint32_t n) {
  Bin& bin = h->bins[cls];
  while (n-- && bin.head) {
    void* b = bin.head;
    bin.head = get_next(b);
    ++bin.room;
    free_local(h, span_of(b), b);
  }
}

// Empties every bin; true when there was anything in them.
bool flush_bins(heap_t* h) {
  bool any = false;
  for (uint32_t c = 0; c < kClassCount; ++c) {
    if (!h->bins[c].head) continue;
    flush_bin(h, c, UINT32_MAX);
    any = true;
  }
  return any;
}

void reset_bins(heap_t* h) {
  for (uint32_t c = 0; c < kClassCount; ++c) h->bins[c] = Bin{nullptr, bin_limit(c)};
}

__attribute__((noinline)) void* alloc_from_span(heap_t* h, uint32_t cls) {
  Span* s = h->spans[cls];
  if (!s || !has_room(s)) {
    s = span_with_room(h, cls);
    // Blocks waiting in the bins may free whole spans for this request.
    if (!s && flush_bins(h)) s = span_with_room(h, cls);
    if (!s) return nullptr;
  }
  return pop_block(s);
}

inline void* alloc_small(heap_t* h, uint32_t cls) {
  Bin& bin = h->bins[cls];
  void* b = bin.head;
  if (__builtin_expect(b != nullptr, 1)) {
    bin.head = get_next(b);
    ++bin.room;
    return b;
  }
  return alloc_from_span(h, cls);
}

inline void* block_start(Span* s, void* p) {
  if (!s->aligned.load(std::memory_order_relaxed)) return p;
  char* d = span_data(s);
  size_t i = static_cast<size_t>(static_cast<char*>(p) - d) / s->block_size;
  return d + i * s->block_size;
}

void free_local(heap_t* h, Span* s, void* b) {
  set_next(b, s->local_free);
  s->local_free = b;
  --s->used;
  if (s->state == kStateDetached) {
    uintptr_t expected = kDetached;
    if (s->remote.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      s->state = kStateListed;
      list_push_front(&h->spans[s->cls], s);
    } else {
      s->state = kStateReclaiming;  // a remote free took the mark and hands the span back
    }
  }
  if (s->state == kStateListed && s->used == 0) release_if_spare(h, s);
}

void free_remote(Span* s, void* b) {
  heap_t* h = s->heap;
  uintptr_t old = s->remote.load(std::memory_order_relaxed);
  do {
    set_next(b, reinterpret_cast<void*>(old & ~kDetached));
    // Acquire as well: taking the mark orders this thread after the owner's detach (and so after the
    // owner's last look at reclaim_next).
  } while (!s->remote.compare_exchange_weak(old, reinterpret_cast<uintptr_t>(b), std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
  if (old & kDetached) {  // this free took the mark: hand the span back to its heap
    Span* r = h->reclaim.load(std::memory_order_relaxed);
    do {
      s->reclaim_next = r;
    } while (!h->reclaim.compare_exchange_weak(r, s, std::memory_order_release, std::memory_order_relaxed));
  }
}

// ---- large blocks ----

// Mapping size that fits a block of size bytes aligned to al (>= 16) wherever a page-aligned mapping lands.
bool large_mapping_size(size_t size, size_t al, size_t* out) {
  size_t pg = g.page < kSpanSize ? g.page : kSpanSize;
  size_t front;
  if (al < kSpanSize) front = (kSpanSize - pg) + (al > kHeaderSize ? al : kHeaderSize);
  else front = kSpanSize + (al > pg ? al - pg : 0);
  if (size > SIZE_MAX - front - g.page) return false;
  *out = round_up(front + size, g.page);
  return true;
}

// Header and block positions inside a mapping; false when the block does not fit.
bool place_large(char* base, size_t msize, size_t size, size_t al, uintptr_t* hdr, uintptr_t* blk) {
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  uintptr_t end = b + msize;
  uintptr_t h, p;
  if (al < kSpanSize) {
    h = round_up(b, kSpanSize);
    p = h + (al > kHeaderSize ? al : kHeaderSize);
  } else {
    p = round_up(b + kSpanSize, al);
    h = p - kSpanSize;
  }
  if (h < b || p < h || p > end || end - p < size) return false;
  *hdr = h;
  *blk = p;
  return true;
}

void* alloc_large(heap_t* h, size_t size, size_t al) {
  size_t need;
  if (al > (SIZE_MAX >> 2) || !large_mapping_size(size, al, &need)) return nullptr;
  LockGuard guard(g.lock);
  char* base = nullptr;
  size_t msize = 0, moffset = 0;
  CachedMapping** best = nullptr;
  for (CachedMapping** link = &g.large_cache; *link; link = &(*link)->next) {
    size_t s = (*link)->size;
    if (s >= need && s - need <= need / 2 && (!best || s < (*best)->size)) best = link;
  }
  if (best) {
    CachedMapping* m = *best;
    *best = m->next;
    --g.large_cache_count;
    base = reinterpret_cast<char*>(m);
    msize = m->size;
    moffset = m->offset;
    asan_unpoison(base, msize);
  } else {
    void* p = map_pages(need, &moffset);
    if (!p && flush_caches_locked()) p = map_pages(need, &moffset);
    if (!p) {
      report("rpmalloc: cannot map memory for a large block");
      return nullptr;
    }
    base = static_cast<char*>(p);
    msize = need;
  }
  uintptr_t hdr, blk;
  if (!place_large(base, msize, size, al, &hdr, &blk)) {  // only when a mapping lacks page alignment
    unmap_pages(base, msize, moffset);
    report("rpmalloc: memory_map returned a mapping that is not page aligned");
    return nullptr;
  }
  Span* s = new (reinterpret_cast<void*>(hdr)) Span();
  s->kind = kKindLarge;
  s->heap = h;
  s->map_base = base;
  s->map_size = msize;
  s->map_offset = moffset;
  s->next = g.large_live;
  if (g.large_live) g.large_live->prev = s;
  g.large_live = s;
  void* p = reinterpret_cast<void*>(blk);
  asan_resize(p, static_cast<size_t>(base + msize - static_cast<char*>(p)), size);
  return p;
}

void free_large(Span* s) {
  LockGuard guard(g.lock);
  if (s->prev) s->prev->next = s->next;
  else g.large_live = s->next;
  if (s->next) s->next->prev = s->prev;
  char* base = s->map_base;
  size_t size = s->map_size, offset = s->map_offset;
  if (g.large_cache_count < kLargeCacheCount && size <= kLargeCacheMaxMapping) {
    CachedMapping* m = new (base) CachedMapping();
    m->size = size;
    m->offset = offset;
    m->next = g.large_cache;
    g.large_cache = m;
    ++g.large_cache_count;
    asan_poison(base + kAlign * 2, size - kAlign * 2);
  } else {
    unmap_pages(base, size, offset);
  }
}

// ---- blocks of either kind ----

// As alloc_large; when the mapping cannot be had, the heap's waiting free blocks go back first.
void* alloc_large_or_flush(heap_t* h, size_t size, size_t al) {
  void* p = alloc_large(h, size, al);
  if (!p && flush_bins(h)) p = alloc_large(h, size, al);
  return p;
}

inline void* heap_alloc(heap_t* h, size_t size) {
  if (size <= kSmallMax) {
    void* b = alloc_small(h, kClassTable.cls[(size + kAlign - 1) / kAlign]);
    if (b) asan_serve(b, size);
    return b;
  }
  return alloc_large_or_flush(h, size, kAlign);
}

void* heap_alloc_aligned(heap_t* h, size_t al, size_t size) {
  if (al <= kAlign) return heap_alloc(h, size);
  size_t need = size ? size : 1;  // a block must not end on a span boundary
  if (al <= kSmallMax && need <= kSmallMax - (al - kAlign)) {
    uint32_t cls = kClassTable.cls[(need + al - kAlign + kAlign - 1) / kAlign];
    void* b = alloc_small(h, cls);
    if (!b) return nullptr;
    void* p = reinterpret_cast<void*>(round_up(reinterpret_cast<uintptr_t>(b), al));
    if (p != b) {
      Span* s = span_of(b);
      if (!s->aligned.load(std::memory_order_relaxed)) s->aligned.store(1, std::memory_order_relaxed);
    }
    asan_serve(p, size);
    return p;
  }
  return alloc_large_or_flush(h, size, al);
}

// Bytes from p to the end of its block.
size_t capacity_of(Span* s, void* p) {
  if (s->kind == kKindLarge) return static_cast<size_t>(s->map_base + s->map_size - static_cast<char*>(p));
  char* b = static_cast<char*>(block_start(s, p));
  return static_cast<size_t>(b + s->block_size - static_cast<char*>(p));
}

size_t usable_of(void* p, size_t cap) {
#ifdef ZU_RPM_ASAN
  void* poisoned = __asan_region_is_poisoned(p, cap);
  return poisoned ? static_cast<size_t>(static_cast<char*>(poisoned) - static_cast<char*>(p)) : cap;
#else
  (void)p;
  return cap;
#endif
}

void free_block(void* p) {
  asan_check_live(p);
  Span* s = span_of(p);
  if (s->kind == kKindLarge) {
    free_large(s);
    return;
  }
  void* b = block_start(s, p);
  asan_poison(b, s->block_size);
  heap_t* h = s->heap;
  if (h->owner.load(std::memory_order_relaxed) != self_id()) {
    free_remote(s, b);
    return;
  }
  uint32_t cls = s->cls;
  Bin& bin = h->bins[cls];
  set_next(b, bin.head);
  bin.head = b;
  if (__builtin_expect(--bin.room == 0, 0)) flush_bin(h, cls, bin_limit(cls) - bin_limit(cls) / 2);
}

void* heap_realloc(heap_t* dest, void* p, size_t size, size_t al) {
  if (al < kAlign) al = kAlign;
  if (!p) return heap_alloc_aligned(dest, al, size);
  asan_check_live(p);
  Span* s = span_of(p);
  size_t cap = capacity_of(s, p);
  size_t old = usable_of(p, cap);
  size_t need = size ? size : 1;
  bool fits = need <= cap && (reinterpret_cast<uintptr_t>(p) & (al - 1)) == 0;
  bool roomy = s->kind == kKindLarge ? need < cap / 2 : (cap > 2 * kAlign && need < cap / 2);
  if (fits && s->heap == dest && !roomy) {
    asan_resize(p, cap, size);
    return p;
  }
  void* n = heap_alloc_aligned(dest, al, size);
  if (!n) {
    if (!fits) return nullptr;
    asan_resize(p, cap, size);  // it fits where it is: keep it there
    return p;
  }
  memcpy(n, p, old < size ? old : size);
  free_block(p);
  return n;
}

heap_t* new_heap_locked() {
  size_t rec = round_up(sizeof(heap_t), alignof(heap_t));
  if (!g.heap_next || g.heap_next + rec > g.heap_end) {
    size_t size = round_up(kHeapPageSize, g.page);
    size_t offset = 0;
    void* p = map_pages(size, &offset);
    if (!p && flush_caches_locked()) p = map_pages(size, &offset);
    if (!p) return nullptr;
    HeapPage* hp = new (p) HeapPage();
    hp->size = size;
    hp->offset = offset;
    hp->next = g.heap_pages;
    g.heap_pages = hp;
    g.heap_next = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(p) + sizeof(HeapPage), alignof(heap_t)));
    g.heap_end = static_cast<char*>(p) + size;
  }
  heap_t* h = new (g.heap_next) heap_t();
  reset_bins(h);
  g.heap_next += rec;
  return h;
}

void reset_state() {
  g.chunks = nullptr;
  g.avail = nullptr;
  g.empty_chunks = 0;
  g.large_live = nullptr;
  g.large_cache = nullptr;
  g.large_cache_count = 0;
  g.heap_pages = nullptr;
  g.heap_next = nullptr;
  g.heap_end = nullptr;
  g.released = nullptr;
  g.mapped.store(0, std::memory_order_relaxed);
}

// Relaxed: a caller holding a heap or a block got it after initialisation, through whatever handed it
// over; before initialisation and after finalize the flag is simply false.
inline bool ready(int instance) { return instance == 0 && g.ready.load(std::memory_order_relaxed); }

}  // namespace

extern "C" {

int zu_rpmalloc_initialize_config(int instance, const rpmalloc_config_t* config) {
  if (instance != 0) return -1;
  if (g.ready.load(std::memory_order_acquire)) return 0;
  rpmalloc_config_t c{};
  if (config) c = *config;
  if (!c.memory_map != !c.memory_unmap) return -1;
  g.map_fn = c.memory_map ? c.memory_map : default_map;
  g.unmap_fn = c.memory_unmap ? c.memory_unmap : default_unmap;
  g.error_fn = c.error_callback;
  g.map_fail_fn = c.map_fail_callback;
  size_t page = c.page_size;
  if (!is_pow2(page)) {
    long sys = sysconf(_SC_PAGESIZE);
    page = sys > 0 && is_pow2(static_cast<size_t>(sys)) ? static_cast<size_t>(sys) : 4096;
  }
  g.page = page;
  g.limit = c.overall_memory_limit;
  g.chunk_windows = c.span_map_count == 0 ? kDefaultChunkWindows
                    : c.span_map_count > kMaxChunkWindows ? kMaxChunkWindows
                                                          : static_cast<uint32_t>(c.span_map_count);
  reset_state();
  g.ready.store(true, std::memory_order_release);
  return 0;
}

void zu_rpmalloc_finalize(int instance) {
  if (!ready(instance)) return;
  LockGuard guard(g.lock);
  g.ready.store(false, std::memory_order_release);
  for (Span* s = g.large_live; s;) {
    Span* next = s->next;
    unmap_pages(s->map_base, s->map_size, s->map_offset);
    s = next;
  }
  for (CachedMapping* m = g.large_cache; m;) {
    CachedMapping* next = m->next;
    unmap_pages(m, m->size, m->offset);
    m = next;
  }
  for (Chunk* c = g.chunks; c;) {
    Chunk* next = c->all_next;
    unmap_pages(c, c->map_size, c->map_offset);
    c = next;
  }
  for (HeapPage* hp = g.heap_pages; hp;) {
    HeapPage* next = hp->next;
    unmap_pages(hp, hp->size, hp->offset);
    hp = next;
  }
  reset_state();
  t_current_heap = nullptr;
}

rpmalloc_heap_t* zu_rpmalloc_heap_acquire(int instance) {
  if (!ready(instance)) return nullptr;
  heap_t* h;
  {
    LockGuard guard(g.lock);
    h = g.released;
    if (h) g.released = h->next_released;
    else h = new_heap_locked();
  }
  if (!h) return nullptr;
  h->next_released = nullptr;
  h->released = false;
  h->owner.store(self_id(), std::memory_order_relaxed);
  return h;
}

void zu_rpmalloc_heap_release(int instance, rpmalloc_heap_t* heap) {
  if (!ready(instance) || !heap || heap->released) return;
  flush_bins(heap);
  drain_reclaim(heap);
  for (uint32_t c = 0; c < kClassCount; ++c) {
    for (Span* s = heap->spans[c]; s;) {
      Span* next = s->next;
      adopt_remote(s);
      if (s->used == 0) {
        list_remove(&heap->spans[c], s);
        release_span(s);
      }
      s = next;
    }
  }
  if (t_current_heap == heap) t_current_heap = nullptr;
  heap->owner.store(0, std::memory_order_relaxed);
  heap->released = true;
  LockGuard guard(g.lock);
  heap->next_released = g.released;
  g.released = heap;
}

void zu_rpmalloc_heap_thread_set_current(int instance, rpmalloc_heap_t* heap) {
  if (instance == 0) t_current_heap = heap;
}

void* zu_rpmalloc_heap_alloc(int instance, rpmalloc_heap_t* heap, size_t size) {
  if (!heap || !ready(instance)) return nullptr;
  return heap_alloc(heap, size);
}

void* zu_rpmalloc_heap_aligned_alloc(int instance, rpmalloc_heap_t* heap, size_t alignment, size_t size) {
  if (!heap || !ready(instance)) return nullptr;
  if (alignment != 0 && !is_pow2(alignment)) return nullptr;
  return heap_alloc_aligned(heap, alignment, size);
}

void* zu_rpmalloc_heap_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t size, unsigned int) {
  if (!heap || !ready(instance)) return nullptr;
  return heap_realloc(heap, ptr, size, kAlign);
}

void* zu_rpmalloc_heap_aligned_realloc(int instance, rpmalloc_heap_t* heap, void* ptr, size_t alignment,
                                       size_t size, unsigned int) {
  if (!heap || !ready(instance)) return nullptr;
  if (alignment != 0 && !is_pow2(alignment)) return nullptr;
  return heap_realloc(heap, ptr, size, alignment);
}

void zu_rpmalloc_heap_free(int instance, rpmalloc_heap_t*, void* ptr) {
  if (!ptr || !ready(instance)) return;
  free_block(ptr);
}

rpmalloc_heap_t* zu_rpmalloc_get_heap_for_ptr(int instance, void* ptr) {
  if (!ptr || !ready(instance)) return nullptr;
  return span_of(ptr)->heap;
}

size_t zu_rpmalloc_usable_size(int instance, void* ptr) {
  if (!ptr || !ready(instance)) return 0;
  return usable_of(ptr, capacity_of(span_of(ptr), ptr));
}

size_t zu_rpmalloc_total_reserved_size(void) { return g.mapped.load(std::memory_order_relaxed); }

}  // extern "C"
