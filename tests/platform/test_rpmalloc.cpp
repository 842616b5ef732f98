// The allocator beneath the memory manager, on one thread: size classes, alignment, the mapping
// discipline (only through the page functions, not one mapping per block, every mapping given back),
// the overall limit, reallocation across heaps and its failure, heaps of blocks and released heaps.
#include "rpmalloc/rpmalloc.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <mutex>
#include <thread>
#include <vector>

#if defined(FENVO_ASAN) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TEST_ASAN 1
#endif

namespace {

// Page functions that map with mmap and keep an account of every mapping, so that the tests can
// check that the allocator maps only through them and gives every mapping back as it was made.
struct PageAccount {
  static constexpr size_t kMax = 4096;
  struct Mapping {
    void* address;
    size_t size;
    size_t offset;
  };
  std::mutex mutex;
  Mapping live[kMax];
  size_t liveCount = 0;
  size_t maps = 0;
  size_t unmaps = 0;
  size_t bytes = 0;
  size_t peakBytes = 0;
  size_t badUnmaps = 0;
  size_t nextOffset = 0;  // reported through *offset, to check that it comes back
  bool failNext = false;

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    liveCount = maps = unmaps = bytes = peakBytes = badUnmaps = nextOffset = 0;
    failNext = false;
  }
};

PageAccount g_pages;

void* CountingMap(size_t size, size_t* offset) {
  std::lock_guard<std::mutex> lock(g_pages.mutex);
  if (g_pages.failNext) {
    g_pages.failNext = false;
    return nullptr;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (g_pages.liveCount == PageAccount::kMax) {
    munmap(p, size);
    return nullptr;
  }
  *offset = g_pages.nextOffset++;
  g_pages.live[g_pages.liveCount++] = {p, size, *offset};
  ++g_pages.maps;
  g_pages.bytes += size;
  if (g_pages.bytes > g_pages.peakBytes) g_pages.peakBytes = g_pages.bytes;
  return p;
}

void CountingUnmap(void* address, size_t size, size_t offset, size_t release) {
  std::lock_guard<std::mutex> lock(g_pages.mutex);
  ++g_pages.unmaps;
  for (size_t i = 0; i < g_pages.liveCount; ++i) {
    PageAccount::Mapping& m = g_pages.live[i];
    if (m.address == address) {
      if (m.size != size || m.offset != offset || release != size) ++g_pages.badUnmaps;
      g_pages.bytes -= m.size;
      munmap(m.address, m.size);
      m = g_pages.live[--g_pages.liveCount];
      return;
    }
  }
  ++g_pages.badUnmaps;
}

// A second pair, to check that a new configuration after finalize takes effect.
size_t g_otherMaps = 0;
size_t g_otherUnmaps = 0;
void* OtherMap(size_t size, size_t* offset) {
  ++g_otherMaps;
  return CountingMap(size, offset);
}
void OtherUnmap(void* address, size_t size, size_t offset, size_t release) {
  ++g_otherUnmaps;
  CountingUnmap(address, size, offset, release);
}

size_t g_errors = 0;
void CountError(const char*) { ++g_errors; }

rpmalloc_config_t Config(size_t limit) {
  rpmalloc_config_t c;
  memset(&c, 0, sizeof(c));
  c.memory_map = CountingMap;
  c.memory_unmap = CountingUnmap;
  c.error_callback = CountError;
  c.overall_memory_limit = limit;
  return c;
}

bool IsAligned(const void* p, size_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }

uint8_t PatternByte(uintptr_t seed, size_t i) { return static_cast<uint8_t>((seed * 131u) ^ (i * 7u) ^ (i >> 8)); }
void Fill(void* p, size_t n, uintptr_t seed) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = PatternByte(seed, i);
}
bool Check(const void* p, size_t n, uintptr_t seed) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != PatternByte(seed, i)) return false;
  return true;
}

class RpmallocTest : public ::testing::Test {
 protected:
  void Init(size_t limit = 0) {
    rpmalloc_config_t c = Config(limit);
    ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
    m_initialised = true;
    heap = zu_rpmalloc_heap_acquire(0);
    ASSERT_NE(heap, nullptr);
  }
  void SetUp() override {
    g_pages.Reset();
    g_errors = 0;
  }
  void TearDown() override {
    if (m_initialised) Finish();
  }
  // Finalises and checks that every mapping went back as it was made.
  void Finish() {
    zu_rpmalloc_finalize(0);
    m_initialised = false;
    EXPECT_EQ(zu_rpmalloc_total_reserved_size(), 0u);
    EXPECT_EQ(g_pages.maps, g_pages.unmaps);
    EXPECT_EQ(g_pages.liveCount, 0u);
    EXPECT_EQ(g_pages.bytes, 0u);
    EXPECT_EQ(g_pages.badUnmaps, 0u);
  }
  // The allocator's total always matches what the page functions hold.
  void ExpectReservedMatches() { EXPECT_EQ(zu_rpmalloc_total_reserved_size(), g_pages.bytes); }

  rpmalloc_heap_t* heap = nullptr;

 private:
  bool m_initialised = false;
};

TEST_F(RpmallocTest, CallsBeforeInitialiseDoNothing) {
  EXPECT_EQ(zu_rpmalloc_heap_acquire(0), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_alloc(0, nullptr, 16), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_aligned_alloc(0, nullptr, 64, 16), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_realloc(0, nullptr, nullptr, 16, 0), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_aligned_realloc(0, nullptr, nullptr, 64, 16, 0), nullptr);
  zu_rpmalloc_heap_free(0, nullptr, nullptr);
  zu_rpmalloc_heap_release(0, nullptr);
  zu_rpmalloc_heap_thread_set_current(0, nullptr);
  EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, nullptr), nullptr);
  EXPECT_EQ(zu_rpmalloc_usable_size(0, nullptr), 0u);
  EXPECT_EQ(zu_rpmalloc_total_reserved_size(), 0u);
  zu_rpmalloc_finalize(0);
  EXPECT_EQ(g_pages.maps, 0u);
}

TEST_F(RpmallocTest, OnlyInstanceZero) {
  rpmalloc_config_t c = Config(0);
  EXPECT_NE(zu_rpmalloc_initialize_config(1, &c), 0);
  Init();
  EXPECT_EQ(zu_rpmalloc_heap_acquire(1), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_alloc(1, heap, 16), nullptr);
  // A second initialisation leaves the first configuration in force.
  rpmalloc_config_t other = Config(0);
  other.memory_map = OtherMap;
  other.memory_unmap = OtherUnmap;
  g_otherMaps = 0;
  EXPECT_EQ(zu_rpmalloc_initialize_config(0, &other), 0);
  void* p = zu_rpmalloc_heap_alloc(0, heap, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_otherMaps, 0u);
  zu_rpmalloc_heap_free(0, heap, p);
}

TEST_F(RpmallocTest, HalfGivenPageFunctionsAreRefused) {
  rpmalloc_config_t c = Config(0);
  c.memory_unmap = nullptr;
  EXPECT_NE(zu_rpmalloc_initialize_config(0, &c), 0);
  EXPECT_EQ(zu_rpmalloc_heap_acquire(0), nullptr);
}

// Every size from 0 to past the small classes, then large ones: usable size at least the request,
// 16-byte alignment, the whole usable size writable, no two blocks overlapping.
TEST_F(RpmallocTest, SizeClasses) {
  Init();
  std::vector<size_t> sizes;
  for (size_t s = 0; s <= 4200; ++s) sizes.push_back(s);
  for (size_t s = 4200; s <= 70000; s += 97) sizes.push_back(s);
  const size_t edges[] = {4672, 4673, 8176, 8177, 16352, 16353, 21792, 21793, 32704, 32705, 32768, 65536,
                          65537, 131072, 1000000, 3u << 20};
  for (size_t s : edges) sizes.push_back(s);

  struct Block {
    void* p;
    size_t usable;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < sizes.size(); ++i) {
    size_t s = sizes[i];
    void* p = zu_rpmalloc_heap_alloc(0, heap, s);
    ASSERT_NE(p, nullptr) << s;
    EXPECT_TRUE(IsAligned(p, 16)) << s;
    size_t u = zu_rpmalloc_usable_size(0, p);
    ASSERT_GE(u, s);
    EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, p), heap);
    Fill(p, u, i);
    blocks.push_back({p, u});
  }
  for (size_t i = 0; i < blocks.size(); ++i) ASSERT_TRUE(Check(blocks[i].p, blocks[i].usable, i)) << sizes[i];
  ExpectReservedMatches();
  for (Block& b : blocks) zu_rpmalloc_heap_free(0, heap, b.p);
  ExpectReservedMatches();
  EXPECT_EQ(g_pages.badUnmaps, 0u);
}

TEST_F(RpmallocTest, SmallClassesWasteLittle) {
  Init();
  for (size_t s = 1; s <= 32704; ++s) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, s);
    ASSERT_NE(p, nullptr);
#ifndef TEST_ASAN
    size_t u = zu_rpmalloc_usable_size(0, p);
    // 16-byte steps at first, then at most a quarter more, then whole fractions of a span.
    if (s <= 256) EXPECT_LT(u - s, 16u) << s;
    else if (s <= 4096) EXPECT_LE(u, s + s / 4 + 16) << s;
    else EXPECT_LE(u, s + s / 2 + 16) << s;
#endif
    zu_rpmalloc_heap_free(0, heap, p);
  }
}

TEST_F(RpmallocTest, AlignedAllocation) {
  Init();
  const size_t sizes[] = {0, 1, 16, 17, 100, 1000, 4096, 5000, 20000, 40000, 200000};
  std::vector<void*> blocks;
  for (size_t align = 1; align <= (size_t(1) << 20); align <<= 1) {
    for (size_t s : sizes) {
      void* p = zu_rpmalloc_heap_aligned_alloc(0, heap, align, s);
      ASSERT_NE(p, nullptr) << align << " " << s;
      EXPECT_TRUE(IsAligned(p, align < 16 ? 16 : align)) << align << " " << s;
      size_t u = zu_rpmalloc_usable_size(0, p);
      ASSERT_GE(u, s);
      EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, p), heap);
      Fill(p, u, align + s);
      ASSERT_TRUE(Check(p, u, align + s));
      blocks.push_back(p);
    }
  }
  // Blocks all still intact together, then freed.
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
  ExpectReservedMatches();

  // Alignment 0 is the natural one; others that are not powers of two are refused.
  void* p = zu_rpmalloc_heap_aligned_alloc(0, heap, 0, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsAligned(p, 16));
  zu_rpmalloc_heap_free(0, heap, p);
  for (size_t bad : {size_t(3), size_t(24), size_t(48), size_t(100), size_t(65535)}) {
    EXPECT_EQ(zu_rpmalloc_heap_aligned_alloc(0, heap, bad, 10), nullptr) << bad;
  }
}

TEST_F(RpmallocTest, ManySmallBlocksFewMappings) {
  Init();
  const size_t kCount = 20000;
  std::vector<void*> blocks(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    blocks[i] = zu_rpmalloc_heap_alloc(0, heap, 16 + (i % 8) * 16);
    ASSERT_NE(blocks[i], nullptr);
  }
  // 20000 blocks of 16..128 bytes fill about 1.4 MiB of spans: a handful of mappings.
  EXPECT_LE(g_pages.maps, 4u);
  size_t mapsBefore = g_pages.maps;
  // Freeing and allocating again reuses the same spans.
  for (size_t i = 0; i < kCount; i += 2) zu_rpmalloc_heap_free(0, heap, blocks[i]);
  for (size_t i = 0; i < kCount; i += 2) {
    blocks[i] = zu_rpmalloc_heap_alloc(0, heap, 16 + (i % 8) * 16);
    ASSERT_NE(blocks[i], nullptr);
  }
  EXPECT_EQ(g_pages.maps, mapsBefore);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
  ExpectReservedMatches();
}

TEST_F(RpmallocTest, RepeatedLargeBlocksReuseMappings) {
  Init();
  for (int i = 0; i < 200; ++i) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 100000 + (i % 4) * 1000);
    ASSERT_NE(p, nullptr);
    memset(p, i, 100000);
    zu_rpmalloc_heap_free(0, heap, p);
  }
  EXPECT_LE(g_pages.maps, 4u);
}

TEST_F(RpmallocTest, OffsetComesBackToUnmap) {
  Init();
  g_pages.nextOffset = 77;  // every mapping gets its own offset; CountingUnmap checks it
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(zu_rpmalloc_heap_alloc(0, heap, 200000));
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
  Finish();
}

TEST_F(RpmallocTest, OverallLimit) {
  const size_t kLimit = 8u << 20;
  Init(kLimit);
  void* small = zu_rpmalloc_heap_alloc(0, heap, 64);
  ASSERT_NE(small, nullptr);

  void* big = zu_rpmalloc_heap_alloc(0, heap, 6u << 20);
  ASSERT_NE(big, nullptr);
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), kLimit);

  // Past the limit: null, and memory_map is not even asked.
  size_t maps = g_pages.maps;
  size_t errors = g_errors;
  EXPECT_EQ(zu_rpmalloc_heap_alloc(0, heap, 4u << 20), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_aligned_alloc(0, heap, 65536, 4u << 20), nullptr);
  EXPECT_EQ(g_pages.maps, maps);
  EXPECT_GT(g_errors, errors);

  // Smaller requests still work.
  void* medium = zu_rpmalloc_heap_alloc(0, heap, 512u << 10);
  EXPECT_NE(medium, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 1000; ++i) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 100);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  // Fill up with small blocks until the limit stops them; the total never passes it.
  for (;;) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 4000);
    if (!p) break;
    blocks.push_back(p);
    ASSERT_LT(blocks.size(), 10000u);
  }
  EXPECT_LE(g_pages.peakBytes, kLimit);
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), kLimit);
  ExpectReservedMatches();

  // Giving the big block back makes room again.
  zu_rpmalloc_heap_free(0, heap, big);
  void* again = zu_rpmalloc_heap_alloc(0, heap, 4u << 20);
  EXPECT_NE(again, nullptr);
  EXPECT_LE(g_pages.peakBytes, kLimit);
  zu_rpmalloc_heap_free(0, heap, again);
  zu_rpmalloc_heap_free(0, heap, medium);
  zu_rpmalloc_heap_free(0, heap, small);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
}

TEST_F(RpmallocTest, LimitSmallerThanAChunk) {
  // Small spans still come when the limit leaves room for less than a whole mapping of spans.
  Init(300u << 10);
  std::vector<void*> blocks;
  for (;;) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 1000);
    if (!p) break;
    blocks.push_back(p);
  }
  EXPECT_GT(blocks.size(), 60u);
  EXPECT_LE(g_pages.peakBytes, 300u << 10);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
}

TEST_F(RpmallocTest, FailingMapReturnsNull) {
  Init();
  g_pages.failNext = true;
  EXPECT_EQ(zu_rpmalloc_heap_alloc(0, heap, 1u << 20), nullptr);
  ExpectReservedMatches();
  void* p = zu_rpmalloc_heap_alloc(0, heap, 1u << 20);
  EXPECT_NE(p, nullptr);
  zu_rpmalloc_heap_free(0, heap, p);
}

int g_failCallbacks = 0;
int RetryOnce(size_t) { return g_failCallbacks++ == 0; }

TEST_F(RpmallocTest, MapFailCallbackAsksForAnotherTry) {
  rpmalloc_config_t c = Config(0);
  c.map_fail_callback = RetryOnce;
  ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(h, nullptr);
  g_failCallbacks = 0;
  g_pages.failNext = true;
  void* p = zu_rpmalloc_heap_alloc(0, h, 1u << 20);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(g_failCallbacks, 1);
  zu_rpmalloc_heap_free(0, h, p);
  Finish();
}

TEST_F(RpmallocTest, ReallocKeepsContentAcrossHeaps) {
  Init();
  rpmalloc_heap_t* other = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, heap);

  // Null block: allocates.
  void* p = zu_rpmalloc_heap_realloc(0, heap, nullptr, 40, 0);
  ASSERT_NE(p, nullptr);
  Fill(p, 40, 1);
  size_t have = 40;
  const size_t steps[] = {100, 3000, 30000, 200000, 2000000, 50000, 500, 24, 70000, 16};
  rpmalloc_heap_t* heaps[] = {heap, other};
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    rpmalloc_heap_t* dest = heaps[i % 2];
    size_t s = steps[i];
    void* n = zu_rpmalloc_heap_realloc(0, dest, p, s, 0);
    ASSERT_NE(n, nullptr) << s;
    size_t kept = have < s ? have : s;
    ASSERT_TRUE(Check(n, kept, 1)) << s;
    EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, n), dest) << s;
    EXPECT_GE(zu_rpmalloc_usable_size(0, n), s);
    Fill(n, s, 1);
    have = s;
    p = n;
  }
  // Within the same heap a small change stays in place.
  p = zu_rpmalloc_heap_realloc(0, heap, p, 1000, 0);
  ASSERT_NE(p, nullptr);
  void* q = zu_rpmalloc_heap_realloc(0, heap, p, 1010, 0);
  EXPECT_EQ(q, p);
  p = q;

  // Aligned reallocation.
  for (size_t align : {size_t(64), size_t(4096), size_t(65536)}) {
    Fill(p, 1000, 9);
    void* n = zu_rpmalloc_heap_aligned_realloc(0, other, p, align, 3000, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(IsAligned(n, align));
    EXPECT_TRUE(Check(n, 1000, 9));
    p = zu_rpmalloc_heap_aligned_realloc(0, heap, n, align, 1000, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsAligned(p, align));
    EXPECT_TRUE(Check(p, 1000, 9));
  }
  EXPECT_EQ(zu_rpmalloc_heap_aligned_realloc(0, heap, p, 48, 100, 0), nullptr);

  // Size 0 gives a minimal valid block.
  void* z = zu_rpmalloc_heap_realloc(0, heap, p, 0, 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, z), heap);
  zu_rpmalloc_heap_free(0, heap, z);
  zu_rpmalloc_heap_release(0, other);
}

TEST_F(RpmallocTest, FailedReallocLeavesTheBlock) {
  Init(4u << 20);
  void* p = zu_rpmalloc_heap_alloc(0, heap, 1u << 20);
  ASSERT_NE(p, nullptr);
  Fill(p, 1u << 20, 5);
  void* small = zu_rpmalloc_heap_alloc(0, heap, 300);
  ASSERT_NE(small, nullptr);
  Fill(small, 300, 6);
  size_t usable = zu_rpmalloc_usable_size(0, p);

  EXPECT_EQ(zu_rpmalloc_heap_realloc(0, heap, p, 8u << 20, 0), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_aligned_realloc(0, heap, p, 1u << 16, 8u << 20, 0), nullptr);
  EXPECT_EQ(zu_rpmalloc_usable_size(0, p), usable);
  EXPECT_TRUE(Check(p, 1u << 20, 5));
  EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, p), heap);
  EXPECT_LE(g_pages.peakBytes, 4u << 20);

  // A small block that cannot move because the limit is reached.
  std::vector<void*> fill;
  for (;;) {
    void* f = zu_rpmalloc_heap_alloc(0, heap, 200000);
    if (!f) break;
    fill.push_back(f);
  }
  EXPECT_EQ(zu_rpmalloc_heap_realloc(0, heap, small, 400000, 0), nullptr);
  EXPECT_TRUE(Check(small, 300, 6));
  // The old block is still freeable and writable.
  Fill(p, 1u << 20, 7);
  zu_rpmalloc_heap_free(0, heap, p);
  zu_rpmalloc_heap_free(0, heap, small);
  for (void* f : fill) zu_rpmalloc_heap_free(0, heap, f);
}

TEST_F(RpmallocTest, HeapForPointer) {
  Init();
  rpmalloc_heap_t* other = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, nullptr), nullptr);
  struct Case {
    size_t align;
    size_t size;
  } cases[] = {{0, 1}, {0, 500}, {0, 20000}, {0, 40000}, {0, 1u << 20}, {256, 100}, {8192, 3000}, {65536, 10}, {1u << 18, 100000}};
  for (const Case& c : cases) {
    void* a = zu_rpmalloc_heap_aligned_alloc(0, heap, c.align, c.size);
    void* b = zu_rpmalloc_heap_aligned_alloc(0, other, c.align, c.size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, a), heap);
    EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, b), other);
    zu_rpmalloc_heap_free(0, zu_rpmalloc_get_heap_for_ptr(0, a), a);
    zu_rpmalloc_heap_free(0, zu_rpmalloc_get_heap_for_ptr(0, b), b);
  }
  zu_rpmalloc_heap_release(0, other);
}

TEST_F(RpmallocTest, FreeIntoReleasedHeap) {
  Init();
  rpmalloc_heap_t* gone = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(gone, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i) {
    void* p = zu_rpmalloc_heap_alloc(0, gone, 16 + (i % 50) * 24);
    ASSERT_NE(p, nullptr);
    Fill(p, 16, i);
    blocks.push_back(p);
  }
  blocks.push_back(zu_rpmalloc_heap_alloc(0, gone, 100000));
  zu_rpmalloc_heap_release(0, gone);
  zu_rpmalloc_heap_release(0, gone);  // twice: no effect
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(Check(blocks[i], 16, i));
  EXPECT_EQ(zu_rpmalloc_get_heap_for_ptr(0, blocks[0]), gone);

  // Half freed here, half on another thread; then a new heap (the released one again) allocates.
  for (size_t i = 0; i < blocks.size(); i += 2) zu_rpmalloc_heap_free(0, gone, blocks[i]);
  std::thread t([&] {
    for (size_t i = 1; i < blocks.size(); i += 2) zu_rpmalloc_heap_free(0, gone, blocks[i]);
  });
  t.join();
  size_t before = zu_rpmalloc_total_reserved_size();
  rpmalloc_heap_t* again = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(again, nullptr);
  std::vector<void*> more;
  for (int i = 0; i < 3000; ++i) {
    void* p = zu_rpmalloc_heap_alloc(0, again, 16 + (i % 50) * 24);
    ASSERT_NE(p, nullptr);
    more.push_back(p);
  }
  // The freed spans served the new blocks.
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), before);
  for (void* p : more) zu_rpmalloc_heap_free(0, again, p);
  zu_rpmalloc_heap_release(0, again);
}

TEST_F(RpmallocTest, ReleasedHeapGivesEmptySpansBack) {
  Init();
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  std::vector<void*> blocks;
  for (int i = 0; i < 100000; ++i) blocks.push_back(zu_rpmalloc_heap_alloc(0, h, 100));
  size_t full = zu_rpmalloc_total_reserved_size();
  EXPECT_GT(full, 10u << 20);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, h, p);
  zu_rpmalloc_heap_release(0, h);
  // At most one wholly free mapping of spans is kept.
  EXPECT_LT(zu_rpmalloc_total_reserved_size(), 3u << 20);
  ExpectReservedMatches();
}

// A heap's own frees wait in its per-class lists; releasing the heap gives them back to their
// spans, so that spans with nothing else out go back too.
TEST_F(RpmallocTest, ReleasedHeapEmptiesItsFreeLists) {
  Init();
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(h, nullptr);
  const size_t before = zu_rpmalloc_total_reserved_size();
  std::vector<void*> blocks;
  for (size_t s = 16; s <= 32704; s += s < 256 ? 16 : s / 4) blocks.push_back(zu_rpmalloc_heap_alloc(0, h, s));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  EXPECT_GT(zu_rpmalloc_total_reserved_size(), before + (2u << 20));  // a span per class
  for (void* p : blocks) zu_rpmalloc_heap_free(0, h, p);
  zu_rpmalloc_heap_release(0, h);
  // What stays is at most the one wholly free mapping of spans that is kept.
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), before + 17 * 65536 + 4096);
  ExpectReservedMatches();
  // The heap comes back with nothing stale in its lists.
  rpmalloc_heap_t* again = zu_rpmalloc_heap_acquire(0);
  ASSERT_EQ(again, h);
  std::vector<void*> more;
  for (int i = 0; i < 200; ++i) {
    void* p = zu_rpmalloc_heap_alloc(0, again, 48);
    ASSERT_NE(p, nullptr);
    Fill(p, 48, i);
    more.push_back(p);
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Check(more[i], 48, i)) << i;
  for (void* p : more) zu_rpmalloc_heap_free(0, again, p);
  zu_rpmalloc_heap_release(0, again);
}

// Blocks freed into the heap's lists must not keep whole spans from a request at the limit: a class
// filled after another class was filled and freed gets about as much as on a fresh heap.
TEST_F(RpmallocTest, FreedBlocksMakeWayForAnotherClassAtTheLimit) {
  Init(2u << 20);
  auto fill = [](rpmalloc_heap_t* h, size_t size, std::vector<void*>& out) {
    for (;;) {
      void* p = zu_rpmalloc_heap_alloc(0, h, size);
      if (!p) break;
      out.push_back(p);
      ASSERT_LT(out.size(), 100000u);
    }
  };
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(h, nullptr);
  std::vector<void*> small;
  fill(h, 100, small);
  const size_t fresh = small.size();
  ASSERT_GT(fresh, 5000u);
  for (void* p : small) zu_rpmalloc_heap_free(0, h, p);
  zu_rpmalloc_heap_release(0, h);
  small.clear();

  h = zu_rpmalloc_heap_acquire(0);
  std::vector<void*> medium;
  fill(h, 1000, medium);
  ASSERT_GT(medium.size(), 500u);
  // Scattered, so that the blocks still waiting in the heap's list come from many spans.
  for (size_t i = 0; i < medium.size(); ++i) zu_rpmalloc_heap_free(0, h, medium[(i * 7919) % medium.size()]);
  fill(h, 100, small);
  EXPECT_GE(small.size() + 2 * (65536 / 112), fresh);  // at most a span or two short
  EXPECT_LE(g_pages.peakBytes, 2u << 20);
  for (void* p : small) zu_rpmalloc_heap_free(0, h, p);
  zu_rpmalloc_heap_release(0, h);
}

TEST_F(RpmallocTest, FinalizeGivesEverythingBack) {
  Init();
  rpmalloc_heap_t* other = zu_rpmalloc_heap_acquire(0);
  for (int i = 0; i < 5000; ++i) zu_rpmalloc_heap_alloc(0, i % 2 ? heap : other, (i * 37) % 40000);
  for (int i = 0; i < 20; ++i) zu_rpmalloc_heap_aligned_alloc(0, heap, 1u << 17, 300000);
  void* cached = zu_rpmalloc_heap_alloc(0, heap, 200000);
  zu_rpmalloc_heap_free(0, heap, cached);
  zu_rpmalloc_heap_release(0, other);
  EXPECT_GT(g_pages.maps, 20u);
  Finish();
  // After finalize, calls are harmless again.
  EXPECT_EQ(zu_rpmalloc_heap_acquire(0), nullptr);
  EXPECT_EQ(zu_rpmalloc_heap_alloc(0, heap, 10), nullptr);
}

TEST_F(RpmallocTest, InitialiseAgainAfterFinalize) {
  Init();
  void* p = zu_rpmalloc_heap_alloc(0, heap, 1000);
  ASSERT_NE(p, nullptr);
  Finish();

  rpmalloc_config_t c = Config(1u << 20);
  c.memory_map = OtherMap;
  c.memory_unmap = OtherUnmap;
  g_otherMaps = g_otherUnmaps = 0;
  g_pages.Reset();
  ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(h, nullptr);
  void* q = zu_rpmalloc_heap_alloc(0, h, 1000);
  ASSERT_NE(q, nullptr);
  EXPECT_GT(g_otherMaps, 0u);
  EXPECT_EQ(zu_rpmalloc_heap_alloc(0, h, 2u << 20), nullptr);  // the new limit holds
  EXPECT_LE(zu_rpmalloc_total_reserved_size(), 1u << 20);
  zu_rpmalloc_heap_free(0, h, q);
  zu_rpmalloc_finalize(0);
  EXPECT_EQ(g_otherMaps, g_otherUnmaps);
  EXPECT_EQ(g_pages.bytes, 0u);
  EXPECT_EQ(zu_rpmalloc_total_reserved_size(), 0u);
}

TEST_F(RpmallocTest, HeapAcquireFailsWhenNoMemory) {
  rpmalloc_config_t c = Config(0);
  ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
  g_pages.failNext = true;
  EXPECT_EQ(zu_rpmalloc_heap_acquire(0), nullptr);
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  EXPECT_NE(h, nullptr);
  zu_rpmalloc_finalize(0);
  EXPECT_EQ(g_pages.maps, g_pages.unmaps);
}

TEST_F(RpmallocTest, NullConfigMapsWithMmap) {
  ASSERT_EQ(zu_rpmalloc_initialize_config(0, nullptr), 0);
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  ASSERT_NE(h, nullptr);
  void* p = zu_rpmalloc_heap_alloc(0, h, 100);
  void* q = zu_rpmalloc_heap_alloc(0, h, 1u << 20);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  memset(q, 1, 1u << 20);
  EXPECT_GT(zu_rpmalloc_total_reserved_size(), 1u << 20);
  EXPECT_EQ(g_pages.maps, 0u);
  zu_rpmalloc_finalize(0);
  EXPECT_EQ(zu_rpmalloc_total_reserved_size(), 0u);
}

TEST_F(RpmallocTest, SpansPerMapping) {
  rpmalloc_config_t c = Config(0);
  c.span_map_count = 4;
  ASSERT_EQ(zu_rpmalloc_initialize_config(0, &c), 0);
  rpmalloc_heap_t* h = zu_rpmalloc_heap_acquire(0);
  size_t maps = g_pages.maps;
  // Eight spans of 2-block classes: two mappings of four spans.
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i) blocks.push_back(zu_rpmalloc_heap_alloc(0, h, 30000));
  EXPECT_EQ(g_pages.maps - maps, 2u);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, h, p);
  Finish();
}

TEST_F(RpmallocTest, KeptMappingsMakeWayAtTheLimit) {
  Init(6u << 20);
  // A freed large block and a wholly free mapping of spans stay mapped for reuse ...
  void* big = zu_rpmalloc_heap_alloc(0, heap, 3u << 20);
  ASSERT_NE(big, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 2000; ++i) blocks.push_back(zu_rpmalloc_heap_alloc(0, heap, 1000));
  zu_rpmalloc_heap_free(0, heap, big);
  for (void* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
  size_t kept = zu_rpmalloc_total_reserved_size();
  EXPECT_GT(kept, 3u << 20);
  // ... until a request needs the room: then they are given back first.
  void* other = zu_rpmalloc_heap_alloc(0, heap, 4u << 20);
  EXPECT_NE(other, nullptr);
  EXPECT_LE(g_pages.peakBytes, 6u << 20);
  zu_rpmalloc_heap_free(0, heap, other);
}

TEST_F(RpmallocTest, ShrinkThatCannotMoveStaysInPlace) {
  Init(3u << 20);
  void* big = zu_rpmalloc_heap_alloc(0, heap, 2u << 20);
  ASSERT_NE(big, nullptr);
  Fill(big, 5000, 3);
  // Use up the rest of the limit with one class, so a span of another class cannot be had.
  std::vector<void*> fill;
  for (;;) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 60000);
    if (!p) break;
    fill.push_back(p);
  }
  for (;;) {
    void* p = zu_rpmalloc_heap_alloc(0, heap, 16000);
    if (!p) break;
    fill.push_back(p);
  }
  void* p = zu_rpmalloc_heap_realloc(0, heap, big, 5000, 0);
  EXPECT_EQ(p, big);
  EXPECT_TRUE(Check(p, 5000, 3));
  EXPECT_GE(zu_rpmalloc_usable_size(0, p), 5000u);
  zu_rpmalloc_heap_free(0, heap, p);
  for (void* f : fill) zu_rpmalloc_heap_free(0, heap, f);
}

// A seeded mix of sizes, alignments, reallocations and frees in two heaps, checked by pattern.
TEST_F(RpmallocTest, RandomMixKeepsEveryBlockIntact) {
  Init();
  rpmalloc_heap_t* other = zu_rpmalloc_heap_acquire(0);
  struct Live {
    void* p;
    size_t size;
    uint32_t seed;
  };
  std::vector<Live> live;
  uint32_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int step = 0; step < 20000; ++step) {
    uint32_t r = next();
    if (live.empty() || r % 3 != 0) {
      size_t size = (r >> 4) % 16 == 0 ? (next() % 300000) : (next() % 2000);
      size_t align = (r >> 8) % 8 == 0 ? (size_t(16) << (next() % 10)) : 0;
      rpmalloc_heap_t* h = (r >> 12) & 1 ? heap : other;
      void* p = zu_rpmalloc_heap_aligned_alloc(0, h, align, size);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(align == 0 || IsAligned(p, align));
      Fill(p, size, step);
      live.push_back({p, size, static_cast<uint32_t>(step)});
    } else {
      size_t i = next() % live.size();
      ASSERT_TRUE(Check(live[i].p, live[i].size, live[i].seed)) << step;
      if (r % 5 == 0) {
        size_t size = next() % 5000;
        void* n = zu_rpmalloc_heap_realloc(0, (r >> 9) & 1 ? heap : other, live[i].p, size, 0);
        ASSERT_NE(n, nullptr);
        size_t kept = live[i].size < size ? live[i].size : size;
        ASSERT_TRUE(Check(n, kept, live[i].seed));
        Fill(n, size, step);
        live[i] = {n, size, static_cast<uint32_t>(step)};
      } else {
        zu_rpmalloc_heap_free(0, nullptr, live[i].p);
        live[i] = live.back();
        live.pop_back();
      }
    }
  }
  for (Live& l : live) {
    ASSERT_TRUE(Check(l.p, l.size, l.seed));
    zu_rpmalloc_heap_free(0, nullptr, l.p);
  }
  ExpectReservedMatches();
  zu_rpmalloc_heap_release(0, other);
}

#ifdef TEST_ASAN
// Under AddressSanitizer the slack past the request and free blocks are poisoned.
TEST_F(RpmallocTest, PoisonsSlackAndFreeBlocks) {
  Init();
  for (size_t s : {size_t(1), size_t(13), size_t(100), size_t(1000), size_t(30000), size_t(100000)}) {
    char* p = static_cast<char*>(zu_rpmalloc_heap_alloc(0, heap, s));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zu_rpmalloc_usable_size(0, p), s);
    EXPECT_EQ(__asan_region_is_poisoned(p, s), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + s)) << s;
    char* a = static_cast<char*>(zu_rpmalloc_heap_aligned_alloc(0, heap, 256, s));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(a + s));
    EXPECT_EQ(zu_rpmalloc_usable_size(0, a), s);
    // Growing in place moves the poison.
    char* g = static_cast<char*>(zu_rpmalloc_heap_realloc(0, heap, p, s + 1, 0));
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(g + s));
    EXPECT_TRUE(__asan_address_is_poisoned(g + s + 1));
    zu_rpmalloc_heap_free(0, heap, g);
    EXPECT_TRUE(__asan_address_is_poisoned(g));
    zu_rpmalloc_heap_free(0, heap, a);
  }
}

// A freed block waits in its heap's list, linked through its first word: it stays poisoned all
// over while it waits, and serves the next request of its class with only that request open.
TEST_F(RpmallocTest, BlocksWaitingForReusePoisoned) {
  Init();
  char* blocks[4];
  for (char*& p : blocks) {
    p = static_cast<char*>(zu_rpmalloc_heap_alloc(0, heap, 48));
    ASSERT_NE(p, nullptr);
  }
  for (char* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
  for (char* p : blocks)
    for (size_t i = 0; i < 48; ++i) ASSERT_TRUE(__asan_address_is_poisoned(p + i)) << i;
  volatile char* v = blocks[1];
  EXPECT_DEATH(v[0] = 1, "use-after-poison");
  EXPECT_DEATH(zu_rpmalloc_heap_free(0, heap, blocks[2]), "use-after-poison");
  // Taken again newest first, each open exactly as far as asked.
  for (int i = 3; i >= 0; --i) {
    char* p = static_cast<char*>(zu_rpmalloc_heap_alloc(0, heap, 33));
    ASSERT_EQ(p, blocks[i]);
    EXPECT_EQ(__asan_region_is_poisoned(p, 33), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 33));
    EXPECT_EQ(zu_rpmalloc_usable_size(0, p), 33u);
  }
  for (char* p : blocks) zu_rpmalloc_heap_free(0, heap, p);
}

TEST_F(RpmallocTest, OverflowIsCaught) {
  Init();
  char* p = static_cast<char*>(zu_rpmalloc_heap_alloc(0, heap, 24));
  ASSERT_NE(p, nullptr);
  volatile char* v = p;
  EXPECT_DEATH(v[24] = 1, "use-after-poison");
  zu_rpmalloc_heap_free(0, heap, p);
  EXPECT_DEATH(v[0] = 1, "use-after-poison");
  EXPECT_DEATH(zu_rpmalloc_heap_free(0, heap, p), "use-after-poison");
  void* big = zu_rpmalloc_heap_alloc(0, heap, 100000);
  zu_rpmalloc_heap_free(0, heap, big);  // kept for reuse, poisoned
  EXPECT_DEATH(zu_rpmalloc_heap_free(0, heap, big), "use-after-poison");
  EXPECT_DEATH(zu_rpmalloc_heap_realloc(0, heap, p, 100, 0), "use-after-poison");
  // A block of size 0 is live all the same.
  void* z = zu_rpmalloc_heap_alloc(0, heap, 0);
  EXPECT_EQ(zu_rpmalloc_usable_size(0, z), 1u);
  zu_rpmalloc_heap_free(0, heap, z);
}
#endif

}  // namespace
