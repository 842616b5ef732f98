// The memory manager on one thread: Init's checks of the hook table, the forwarders outside Init and
// Term, host hooks, heap routing by size, category and registration, the overall limit, the page
// functions, allocation failure, and the recursive lock of the global heap.
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuSpinLock.h"
#include "support/ZuTestMemHooks.h"
#include "rpmalloc/rpmalloc.h"

namespace {

using namespace ZU;

const ZuMemPoolId kObject = ZuMemID_Object;
// Category and media type flag together. The flag matters for routing: blocks asked for with it
// come from the global heap at any size.
const ZuMemPoolId kMedia = ZuMemID_Media | ZuMemType_Media;
// The device flag comes on top, and the test hooks still count such a block under plain
// ZuMemID_Media.
const ZuMemPoolId kDeviceMedia = ZuMemID_Media | ZuMemType_Media | ZuMemType_Device;
const size_t kMiB = 1024 * 1024;

// Tells which heap a block came from. The tests also rely on null for a block the default
// allocator did not hand out, which is how they notice host hooks at work.
rpmalloc_heap_t* HeapOf(void* p) { return zu_rpmalloc_get_heap_for_ptr(0, p); }

// Byte i becomes seed + 7 * i, cut to 8 bits: seed 5 gives 5, 12, 19. As 7 is odd, the pattern
// repeats only after 256 bytes, so contents copied to a slightly wrong offset do not match.
void Fill(void* p, size_t n, unsigned seed) {
  for (size_t i = 0; i < n; ++i) static_cast<unsigned char*>(p)[i] = (unsigned char)(seed + i * 7);
}

// Needs the seed that Fill was given; n may be smaller than the filled length, as after a shrink,
// and n = 0 holds trivially.
bool Holds(const void* p, size_t n, unsigned seed) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const unsigned char*>(p)[i] != (unsigned char)(seed + i * 7)) return false;
  return true;
}

// Both zeros have a meaning: maxThreadLocal 0 keeps every request on the global heap, and limit 0
// means no overall limit. The two fields are set after GetDefaultSettings so that it cannot
// overwrite them.
ZuMemSettings Defaults(ZuUInt32 maxThreadLocal = 0, ZuUInt64 limit = 0) {
  ZuMemSettings s;
  MemoryMgr::GetDefaultSettings(s);
  s.uMaxThreadLocalHeapAllocSize = maxThreadLocal;
  s.uMemAllocationSizeLimit = limit;
  return s;
}

// Install works on top of the defaults, so a field it leaves alone still has a defined value.
ZuMemSettings HostHooks() {
  ZuMemSettings s;
  MemoryMgr::GetDefaultSettings(s);
  ZuTest::MemHooks::Install(s);
  return s;
}

// Host hooks that must never be called once the defaults have replaced them.
int g_hostThreadHookCalls = 0;
// Stands in for the init, term and trim hooks alike, so the tests can check the number of calls
// but not which hook ran.
void HostThreadHook() { ++g_hostThreadHookCalls; }
// An odd figure that is easily told from a real total, so a call that reached HostReserved would
// show in the result.
const size_t kHostReserved = 123456789;
size_t HostReserved() { return kHostReserved; }

// Each test ends with this thread unregistered and the memory manager stopped.
class MemoryMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hostThreadHookCalls = 0;
    ZuTest::MemHooks::Reset();
  }
  // The order matters: the thread unregisters while its heap still exists, and Term runs before
  // Reset because it may still free blocks through the host hooks. After a test that has already
  // stopped the manager, the first two calls do nothing.
  void TearDown() override {
    MemoryMgr::TermForThread();
    MemoryMgr::Term();
    ZuTest::MemHooks::Reset();
  }
  // For settings that must be accepted. The assertion returns from Start alone, so after a failure
  // the calling test goes on to its next line.
  static void Start(ZuMemSettings s) { ASSERT_EQ(ZU_Success, MemoryMgr::Init(&s)); }

  // Media is always served from the global heap.
  static rpmalloc_heap_t* GlobalHeap() {
    void* p = MemoryMgr::Malloc(kMedia, 16);
    rpmalloc_heap_t* heap = HeapOf(p);
    MemoryMgr::Free(kMedia, p);
    return heap;
  }
};

// Also the state before any Init: this is the first test of the program.
TEST_F(MemoryMgrTest, ForwardersOutsideInitAndTermAreHarmless) {
  // The first pass sees the state before any Init, the second the state the first pass's Term left
  // behind. The start and stop at the end of the body also shows that the manager can be started
  // again.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "before Init" : "after Term");
    EXPECT_FALSE(MemoryMgr::IsInitialized());
    // Its address plays a block that was never allocated. A forwarder that wrote through it would
    // change the value checked below.
    int local = 0;
    EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, 16));
    EXPECT_EQ(nullptr, MemoryMgr::Malign(kObject, 16, 64));
    EXPECT_EQ(nullptr, MemoryMgr::Realloc(kObject, nullptr, 16));
    EXPECT_EQ(nullptr, MemoryMgr::ReallocAligned(kObject, &local, 16, 64));
    MemoryMgr::Free(kObject, &local);
    MemoryMgr::Free(kObject, nullptr);
    EXPECT_EQ(0u, MemoryMgr::TotalReservedMemorySize());
    EXPECT_EQ(0u, MemoryMgr::SizeOfMemory(kObject, &local));
    MemoryMgr::InitForThread();
    MemoryMgr::TrimForThread();
    MemoryMgr::TermForThread();
    EXPECT_EQ(0, local);

    Start(Defaults(4096));
    void* p = MemoryMgr::Malloc(kObject, 64);
    EXPECT_NE(nullptr, p);
    MemoryMgr::Free(kObject, p);
    MemoryMgr::Term();
  }
  MemoryMgr::Term();  // a second Term is harmless too
}

TEST(MemoryMgrNames, CategoryDisplayNames) {
  // Sized by ZuMemID_NUM: a category added without a name here leaves a null entry, which
  // EXPECT_STREQ does not match with a real name, and surplus names do not compile.
  const char* const expected[ZuMemID_NUM] = {
      "Object",         "Event",          "Structure",     "Media",           "Game Object",
      "Processing",     "Processing (Plug-in)",            "Streaming",       "Streaming I/O",
      "Spatial Audio",  "Geometry",       "Reflection/Diffraction Paths",     "Game Simulator",
      "Monitor Queue",  "Profiler",       "File Package",  "Sound Engine",    "Integration",
      "Job Manager",    "Temp (Audio Render)"};
  for (int i = 0; i < ZuMemID_NUM; ++i) EXPECT_STREQ(expected[i], g_aPoolNames[i]) << "category " << i;
}

TEST_F(MemoryMgrTest, InitRejectsNullSettings) {
  EXPECT_EQ(ZU_Fail, MemoryMgr::Init(nullptr));
  EXPECT_FALSE(MemoryMgr::IsInitialized());
}

// One row of the table for InitChecksTheHookTable: a starting set, one edit to it, and the result
// Init must give.
struct InitCase {
  const char* name;
  bool host;  // edits start from the whole host set, else from the defaults
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*edit)(ZuMemSettings&);
  ZURESULT expected;
};

// The rows state the rule for mixing. A host set must bring Malign, Realloc, ReallocAligned and
// Free, while the size queries and page functions may be missing. On the default set, replacing
// one of those four or SizeOfMemory is refused, since blocks of one allocator would then reach the
// functions of another. No row changes pfMalloc.
const InitCase kInitCases[] = {
    {"host set complete", true, [](ZuMemSettings&) {}, ZU_Success},
    {"host without Malign", true, [](ZuMemSettings& s) { s.pfMalign = nullptr; }, ZU_Fail},
    {"host without Realloc", true, [](ZuMemSettings& s) { s.pfRealloc = nullptr; }, ZU_Fail},
    {"host without ReallocAligned", true, [](ZuMemSettings& s) { s.pfReallocAligned = nullptr; }, ZU_Fail},
    {"host without Free", true, [](ZuMemSettings& s) { s.pfFree = nullptr; }, ZU_Fail},
    {"host without SizeOfMemory", true, [](ZuMemSettings& s) { s.pfSizeOfMemory = nullptr; }, ZU_Success},
    {"host without TotalReserved", true, [](ZuMemSettings& s) { s.pfTotalReservedMemorySize = nullptr; },
     ZU_Success},
    {"host without page functions", true,
     [](ZuMemSettings& s) {
       // Allowed for a host set, because its own hooks supply the memory; the last two rows show
       // that the defaults cannot do without either function.
       s.pfAllocVM = nullptr;
       s.pfFreeVM = nullptr;
     },
     ZU_Success},
    {"defaults", false, [](ZuMemSettings&) {}, ZU_Success},
    {"defaults with Malign", false, [](ZuMemSettings& s) { s.pfMalign = HostHooks().pfMalign; }, ZU_Fail},
    {"defaults with Realloc", false, [](ZuMemSettings& s) { s.pfRealloc = HostHooks().pfRealloc; }, ZU_Fail},
    {"defaults with ReallocAligned", false,
     [](ZuMemSettings& s) { s.pfReallocAligned = HostHooks().pfReallocAligned; }, ZU_Fail},
    {"defaults with Free", false, [](ZuMemSettings& s) { s.pfFree = HostHooks().pfFree; }, ZU_Fail},
    {"defaults with SizeOfMemory", false, [](ZuMemSettings& s) { s.pfSizeOfMemory = HostHooks().pfSizeOfMemory; },
     ZU_Fail},
    {"defaults with TotalReserved", false, [](ZuMemSettings& s) { s.pfTotalReservedMemorySize = HostReserved; },
     ZU_Success},
    {"defaults with per-thread hooks", false,
     [](ZuMemSettings& s) {
       // Accepted but replaced: the test later checks that the counter is still 0.
       s.pfInitForThread = HostThreadHook;
       s.pfTermForThread = HostThreadHook;
       s.pfTrimForThread = HostThreadHook;
     },
     ZU_Success},
    // The default allocator has no other way to get memory.
    {"defaults without AllocVM", false, [](ZuMemSettings& s) { s.pfAllocVM = nullptr; }, ZU_Fail},
    {"defaults without FreeVM", false, [](ZuMemSettings& s) { s.pfFreeVM = nullptr; }, ZU_Fail},
};

TEST_F(MemoryMgrTest, InitChecksTheHookTable) {
  for (const InitCase& c : kInitCases) {
    SCOPED_TRACE(c.name);
    // The 4096-byte thread limit is needed for the defaults, or the own-heap check below could not
    // succeed.
    ZuMemSettings s = c.host ? HostHooks() : Defaults(4096);
    c.edit(s);
    // Taken before Init, because under host hooks Init itself leaves blocks live. The difference
    // between the two counts keeps those apart from the block the test allocates.
    const long liveBefore = ZuTest::MemHooks::LiveCount();
    ASSERT_EQ(c.expected, MemoryMgr::Init(&s));
    EXPECT_EQ(c.expected == ZU_Success, MemoryMgr::IsInitialized());
    const long liveRunning = ZuTest::MemHooks::LiveCount();  // the temporary allocator's blocks
    // Also tried after a refused Init, where it must give null. Those rows then skip Term, as
    // nothing was started.
    void* p = MemoryMgr::Malloc(kObject, 32);
    if (c.expected != ZU_Success) {
      EXPECT_EQ(nullptr, p);
      continue;
    }
    ASSERT_NE(nullptr, p);
    if (c.host) {
      // Exactly one more live block: the request reached the host's Malloc once.
      EXPECT_EQ(liveRunning + 1, ZuTest::MemHooks::LiveCount());
      EXPECT_EQ(nullptr, HeapOf(p)) << "the allocator must not run under host hooks";
    } else {
      // The defaults replace whatever per-thread and total-reserved hooks the settings carried.
      EXPECT_EQ(liveBefore, liveRunning);
      EXPECT_NE(nullptr, HeapOf(p));
      EXPECT_EQ(zu_rpmalloc_total_reserved_size(), MemoryMgr::TotalReservedMemorySize());
      EXPECT_NE(kHostReserved, MemoryMgr::TotalReservedMemorySize());
      MemoryMgr::InitForThread();
      // p was allocated before registration and sits in the global heap. This second block of the
      // same size must come from elsewhere.
      void* own = MemoryMgr::Malloc(kObject, 32);
      EXPECT_NE(GlobalHeap(), HeapOf(own)) << "InitForThread must register the thread for its own heap";
      MemoryMgr::Free(kObject, own);
      MemoryMgr::TrimForThread();
      MemoryMgr::TermForThread();
      EXPECT_EQ(0, g_hostThreadHookCalls);
    }
    // p belongs to the global heap, so it can still be freed after TermForThread.
    MemoryMgr::Free(kObject, p);
    MemoryMgr::Term();
    // Term has to give back the blocks Init took as well, not just leave the test's own block
    // freed.
    EXPECT_EQ(liveBefore, ZuTest::MemHooks::LiveCount());
  }
}

TEST_F(MemoryMgrTest, SecondInitKeepsTheFirstSettings) {
  Start(HostHooks());
  ZuMemSettings defaults = Defaults();
  EXPECT_EQ(ZU_Success, MemoryMgr::Init(&defaults));
  // The same null is refused when the manager is stopped, so success here shows that the running
  // check comes before the null check.
  EXPECT_EQ(ZU_Success, MemoryMgr::Init(nullptr)) << "already running: nothing is examined";
  void* p = MemoryMgr::Malloc(ZuMemID_Event, 40);
  EXPECT_EQ(1, ZuTest::MemHooks::LiveCount(ZuMemID_Event)) << "the host hooks must still be in force";
  MemoryMgr::Free(ZuMemID_Event, p);
  EXPECT_EQ(0, ZuTest::MemHooks::LiveCount(ZuMemID_Event));
}

TEST_F(MemoryMgrTest, InitAfterTermTakesTheNewSettings) {
  Start(HostHooks());
  MemoryMgr::Term();
  EXPECT_EQ(0, ZuTest::MemHooks::LiveCount());
  Start(Defaults());
  void* p = MemoryMgr::Malloc(ZuMemID_Event, 40);
  ASSERT_NE(nullptr, p);
  // The hooks' count stays at 0 although a block is live, so nothing of the first run's table is
  // still in use.
  EXPECT_EQ(0, ZuTest::MemHooks::LiveCount());
  EXPECT_NE(nullptr, HeapOf(p));
  MemoryMgr::Free(ZuMemID_Event, p);
  MemoryMgr::Term();
  Start(HostHooks());
  p = MemoryMgr::Malloc(ZuMemID_Event, 40);
  EXPECT_EQ(1, ZuTest::MemHooks::LiveCount(ZuMemID_Event));
  MemoryMgr::Free(ZuMemID_Event, p);
}

// Host hooks receive every call with its pool id as given, and their per-thread hooks run.
TEST_F(MemoryMgrTest, HostHooksGetTheCallsAsMade) {
  ZuMemSettings s = HostHooks();
  s.pfInitForThread = HostThreadHook;
  s.pfTermForThread = HostThreadHook;
  s.pfTrimForThread = HostThreadHook;
  Start(s);
  // Baselines rather than zeros, because the manager's own start has already allocated through the
  // hooks.
  const long live = ZuTest::MemHooks::LiveCount();
  const size_t bytes = ZuTest::MemHooks::LiveBytes();
  MemoryMgr::InitForThread();
  MemoryMgr::TrimForThread();
  MemoryMgr::TermForThread();
  // One call each for init, trim and term.
  EXPECT_EQ(3, g_hostThreadHookCalls);

  void* media = MemoryMgr::Malloc(kDeviceMedia, 100);
  void* aligned = MemoryMgr::Malign(ZuMemID_Processing, 100, 256);
  ASSERT_NE(nullptr, media);
  ASSERT_NE(nullptr, aligned);
  EXPECT_EQ(0u, (uintptr_t)aligned % 256);
  EXPECT_EQ(1, ZuTest::MemHooks::LiveCount(ZuMemID_Media));
  EXPECT_EQ(1, ZuTest::MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_EQ(100u, MemoryMgr::SizeOfMemory(kDeviceMedia, media));
  // Two requests of 100 bytes add exactly 200: the hooks count the bytes asked for, without
  // rounding or alignment padding, and the manager passes their sum on.
  EXPECT_EQ(bytes + 200, MemoryMgr::TotalReservedMemorySize());
  Fill(media, 100, 3);
  media = MemoryMgr::Realloc(kDeviceMedia, media, 300);
  ASSERT_NE(nullptr, media);
  EXPECT_TRUE(Holds(media, 100, 3));
  // Shrinks from 100 to 50 bytes while the alignment goes up from 256 to 512, so a block that is
  // already big enough may still have to move.
  aligned = MemoryMgr::ReallocAligned(ZuMemID_Processing, aligned, 50, 512);
  EXPECT_EQ(0u, (uintptr_t)aligned % 512);
  MemoryMgr::Free(kDeviceMedia, media);
  MemoryMgr::Free(ZuMemID_Processing, aligned);
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());

  // Sizes nobody can have give null, also where the hooks' own sums would wrap.
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, SIZE_MAX));
  EXPECT_EQ(nullptr, MemoryMgr::Malign(kObject, SIZE_MAX - 8, 64));
  // Leaves room for 1000 more bytes: the first 600 fit, and a second 600 would make 1200. The
  // SIZE_MAX request is repeated because a limit is now in force, and a plain sum of live bytes
  // and SIZE_MAX would wrap to one less than the live bytes, which is under the limit.
  ZuTest::MemHooks::SetLimit(ZuTest::MemHooks::LiveBytes() + 1000);
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, SIZE_MAX));
  void* within = MemoryMgr::Malloc(kObject, 600);
  EXPECT_NE(nullptr, within);
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, 600));
  MemoryMgr::Free(kObject, within);
  // Lifted before the manager is started again below, so that the limit has no part in the
  // remaining checks.
  ZuTest::MemHooks::SetLimit(0);
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  // The manager must stop first, since Init ignores new settings while it runs.
  MemoryMgr::Term();

  // Without the optional queries the memory manager answers 0.
  s.pfSizeOfMemory = nullptr;
  s.pfTotalReservedMemorySize = nullptr;
  Start(s);
  void* p = MemoryMgr::Malloc(kObject, 8);
  EXPECT_EQ(0u, MemoryMgr::SizeOfMemory(kObject, p));
  EXPECT_EQ(0u, MemoryMgr::TotalReservedMemorySize());
  MemoryMgr::Free(kObject, p);
}

TEST_F(MemoryMgrTest, WithoutThreadHeapsEveryRequestUsesTheGlobalHeap) {
  Start(Defaults(0));
  // Registering alone is not enough: with a thread limit of 0 even a 1-byte request stays on the
  // global heap.
  MemoryMgr::InitForThread();
  rpmalloc_heap_t* global = GlobalHeap();
  ASSERT_NE(nullptr, global);
  for (size_t size : {(size_t)1, (size_t)16, (size_t)4096, (size_t)100000}) {
    void* p = MemoryMgr::Malloc(kObject, size);
    void* q = MemoryMgr::Malign(kObject, size, 128);
    EXPECT_EQ(global, HeapOf(p)) << size;
    EXPECT_EQ(global, HeapOf(q)) << size;
    MemoryMgr::Free(kObject, p);
    MemoryMgr::Free(kObject, q);
  }
}

// One request and the heap it must come from, given a thread limit of 4096.
struct RouteCase {
  ZuMemPoolId pool;
  size_t size;
  ZuUInt32 align;  // 0: Malloc, else Malign
  bool own;        // from the thread's own heap, else from the global heap
};

TEST_F(MemoryMgrTest, RegisteredThreadTakesSmallRequestsFromItsOwnHeap) {
  Start(Defaults(4096));
  rpmalloc_heap_t* global = GlobalHeap();
  // Kept live until the end: registering later does not move a block, and it is freed from a
  // thread that has its own heap by then.
  void* before = MemoryMgr::Malloc(kObject, 16);
  EXPECT_EQ(global, HeapOf(before)) << "a thread that never registered uses the global heap";

  MemoryMgr::InitForThread();
  // The limit is inclusive, so a request of exactly 4096 bytes is enough to make the thread take
  // its own heap.
  void* first = MemoryMgr::Malloc(kObject, 4096);
  rpmalloc_heap_t* own = HeapOf(first);
  ASSERT_NE(nullptr, own);
  ASSERT_NE(global, own);

  // Two things send a request to the global heap: more than 4096 bytes, or the media type flag.
  // For Malign the size alone is compared, without the alignment: 4096 bytes aligned to 64 still
  // come from the thread's heap.
  const RouteCase cases[] = {
      {kObject, 1, 0, true},
      {kObject, 4096, 0, true},
      {kObject, 4097, 0, false},
      {kObject, 1 << 20, 0, false},
      {ZuMemID_Object | ZuMemType_Device, 64, 0, true},  // the device flag does not route
      {(ZuMemPoolId)(ZuMemID_Event | ZuMemType_NoTrack), 64, 0, true},
      {kMedia, 1, 0, false},
      {kMedia, 4096, 0, false},
      {kDeviceMedia, 64, 0, false},
      {kObject, 4096, 64, true},
      {kObject, 4097, 64, false},
      {kMedia, 64, 64, false},
  };
  std::vector<void*> blocks;
  for (const RouteCase& c : cases) {
    void* p = c.align ? MemoryMgr::Malign(c.pool, c.size, c.align) : MemoryMgr::Malloc(c.pool, c.size);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.own ? own : global, HeapOf(p)) << std::hex << "pool 0x" << c.pool << std::dec << " size "
                                               << c.size << " align " << c.align;
    if (c.align) {
      EXPECT_EQ(0u, (uintptr_t)p % c.align);
    }
    // At least the size asked for, because the allocator may round a block up.
    EXPECT_GE(MemoryMgr::SizeOfMemory(c.pool, p), c.size);
    // Writes the block to its full requested size. The contents are read back once all the blocks
    // exist, so later requests must not have disturbed them.
    Fill(p, c.size, (unsigned)c.size);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(Holds(blocks[i], cases[i].size, (unsigned)cases[i].size)) << i;
    MemoryMgr::Free(cases[i].pool, blocks[i]);
  }
  MemoryMgr::Free(kObject, first);
  MemoryMgr::Free(kObject, before);
}

// Follows one thread through registered, trimmed, unregistered and registered again, using a
// 64-byte request at each stage to see which heap serves it.
TEST_F(MemoryMgrTest, TermAndTrimForThreadChangeWhereSmallRequestsGo) {
  Start(Defaults(4096));
  rpmalloc_heap_t* global = GlobalHeap();
  MemoryMgr::InitForThread();
  MemoryMgr::TrimForThread();  // registered, no heap yet: nothing to give back
  void* a = MemoryMgr::Malloc(kObject, 64);
  ASSERT_NE(global, HeapOf(a));
  Fill(a, 64, 1);

  // Trim gives the heap back; its blocks stay valid and the next small request takes a heap again.
  MemoryMgr::TrimForThread();
  void* b = MemoryMgr::Malloc(kObject, 64);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(global, HeapOf(b));
  // Checked as well as the comparison with the global heap, since null would also differ from that
  // heap.
  EXPECT_NE(nullptr, HeapOf(b));
  EXPECT_TRUE(Holds(a, 64, 1));
  // Its heap was given back by the trim, so this free must work although the thread may now be
  // using another one.
  MemoryMgr::Free(kObject, a);

  MemoryMgr::TermForThread();
  void* c = MemoryMgr::Malloc(kObject, 64);
  EXPECT_EQ(global, HeapOf(c));
  // Both are freed while the thread has no heap of its own; b came from one.
  MemoryMgr::Free(kObject, b);
  MemoryMgr::Free(kObject, c);
  MemoryMgr::TermForThread();  // unregistered already: nothing happens

  MemoryMgr::InitForThread();
  void* d = MemoryMgr::Malloc(kObject, 64);
  EXPECT_NE(global, HeapOf(d)) << "registering again gives the thread a heap again";
  MemoryMgr::Free(kObject, d);
}

// One reallocation: where the block starts, what is asked for, and the heap it must end in.
struct ReallocCase {
  const char* name;
  ZuMemPoolId fromPool;
  size_t fromSize;
  ZuMemPoolId toPool;
  size_t toSize;
  ZuUInt32 align;  // 0: Realloc, else ReallocAligned
  bool own;        // ends in the thread's own heap, else in the global heap
};

TEST_F(MemoryMgrTest, ReallocMovesBlocksBetweenHeapsKeepingTheirContents) {
  Start(Defaults(4096));
  rpmalloc_heap_t* global = GlobalHeap();
  MemoryMgr::InitForThread();
  // Makes the thread take its heap and shows which one it is, for comparison with each result.
  void* probe = MemoryMgr::Malloc(kObject, 16);
  rpmalloc_heap_t* own = HeapOf(probe);
  ASSERT_NE(global, own);
  // The new size and new pool choose the heap, not the place the block comes from. Growing from
  // 100 to 5000 bytes leaves the thread's heap, and shrinking from 5000 to 100 enters it. Media
  // stays global at 200 bytes. Zero bytes must still return a block rather than act as a free.
  const ReallocCase cases[] = {
      {"grow past the thread limit", kObject, 100, kObject, 5000, 0, false},
      {"grow within the thread limit", kObject, 100, kObject, 4096, 0, true},
      {"shrink a global block", kObject, 5000, kObject, 100, 0, true},
      {"small media stays global", kMedia, 100, kMedia, 200, 0, false},
      {"aligned grow past the limit", kObject, 100, kObject, 8192, 256, false},
      {"aligned shrink", kObject, 9000, kObject, 1000, 1024, true},
      {"to zero bytes", kObject, 100, kObject, 0, 0, true},
  };
  for (const ReallocCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = MemoryMgr::Malloc(c.fromPool, c.fromSize);
    ASSERT_NE(nullptr, p);
    Fill(p, c.fromSize, 5);
    void* q = c.align ? MemoryMgr::ReallocAligned(c.toPool, p, c.toSize, c.align)
                      : MemoryMgr::Realloc(c.toPool, p, c.toSize);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.own ? own : global, HeapOf(q));
    if (c.align) {
      EXPECT_EQ(0u, (uintptr_t)q % c.align);
    }
    // The smaller of the two sizes must survive: 100 bytes when growing from 100 to 5000, and 1000
    // when shrinking from 9000 to 1000.
    EXPECT_TRUE(Holds(q, c.fromSize < c.toSize ? c.fromSize : c.toSize, 5));
    EXPECT_GE(MemoryMgr::SizeOfMemory(c.toPool, q), c.toSize);
    // Freed under the pool the block was moved to; the old pointer p belongs to the allocator once
    // the reallocation has succeeded.
    MemoryMgr::Free(c.toPool, q);
  }
  // A null block allocates, in the heap its size chooses.
  void* p = MemoryMgr::Realloc(kObject, nullptr, 64);
  EXPECT_NE(global, HeapOf(p));
  void* q = MemoryMgr::ReallocAligned(kObject, nullptr, 8192, 64);
  EXPECT_EQ(global, HeapOf(q));
  MemoryMgr::Free(kObject, p);
  MemoryMgr::Free(kObject, q);
  MemoryMgr::Free(kObject, probe);
}

TEST_F(MemoryMgrTest, AllocationsPastTheLimitFailAndTheRestGoesOn) {
  const size_t limit = 4 * kMiB;
  // Without thread heaps, all the blocks of this test count against the limit through the global
  // heap alone.
  Start(Defaults(0, limit));
  void* small = MemoryMgr::Malloc(kObject, 64);
  ASSERT_NE(nullptr, small);
  Fill(small, 64, 2);

  std::vector<void*> big;
  void* p;
  // The bound of 64 ends the loop should the limit not take effect.
  while (big.size() < 64 && (p = MemoryMgr::Malloc(kObject, 512 * 1024)) != nullptr) {
    big.push_back(p);
    EXPECT_LE(MemoryMgr::TotalReservedMemorySize(), limit);
  }
  EXPECT_GT(big.size(), 2u);
  // Eight blocks of 512 KiB are 4 MiB, the whole limit. The small block already needs some of
  // that, so fewer than eight can fit. The lower bound above keeps a limit that bites far too
  // early from passing.
  EXPECT_LT(big.size(), 8u) << "the limit did not hold";
  EXPECT_LE(MemoryMgr::TotalReservedMemorySize(), limit);

  // The four failing calls take different paths: a size beyond the whole limit, an aligned
  // request, a size whose rounding could wrap, and a reallocation.
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, 8 * kMiB));
  EXPECT_EQ(nullptr, MemoryMgr::Malign(kObject, 2 * kMiB, 4096));
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kMedia, SIZE_MAX));
  EXPECT_EQ(nullptr, MemoryMgr::Realloc(kObject, small, 8 * kMiB));
  EXPECT_TRUE(Holds(small, 64, 2)) << "a failed reallocation keeps the block";
  // Small requests must go on working at the limit, from memory that is already reserved.
  for (int i = 0; i < 100; ++i) {
    void* s = MemoryMgr::Malloc(kObject, 64);
    EXPECT_NE(nullptr, s);
    MemoryMgr::Free(kObject, s);
  }

  // What is freed can be had again.
  MemoryMgr::Free(kObject, big.back());
  big.back() = MemoryMgr::Malloc(kObject, 512 * 1024);
  EXPECT_NE(nullptr, big.back());
  EXPECT_LE(MemoryMgr::TotalReservedMemorySize(), limit);
  for (void* b : big) MemoryMgr::Free(kObject, b);
  MemoryMgr::Free(kObject, small);
}

// Limits of 4 GiB and more do not fit a 32-bit size: they must stay limits the size can reach, not
// wrap to a small limit or to "none".
TEST_F(MemoryMgrTest, LargeLimitsAreClampedNotCut) {
  // Cut to 32 bits, 1 << 32 and 1 << 40 become 0, which means no limit, the second entry becomes 4
  // MiB and the third a single byte.
  const ZuUInt64 limits[] = {1ull << 32, (1ull << 32) + 4 * kMiB, (1ull << 32) + 1, 1ull << 40, ~0ull};
  for (ZuUInt64 limit : limits) {
    SCOPED_TRACE(limit);
    Start(Defaults(0, limit));
    // Larger than the 4 MiB that the second entry would be cut to, so that limit would refuse this
    // block if its upper bits were lost.
    void* p = MemoryMgr::Malloc(kObject, 8 * kMiB);
    ASSERT_NE(nullptr, p);
    Fill(p, 4096, 1);
    void* q = MemoryMgr::Malloc(kObject, 16);
    EXPECT_NE(nullptr, q);
    EXPECT_LE((ZuUInt64)MemoryMgr::TotalReservedMemorySize(), limit);
    MemoryMgr::Free(kObject, p);
    MemoryMgr::Free(kObject, q);
    MemoryMgr::Term();
  }
}

// Page functions that map with mmap and account for every mapping.
struct PageLedger {
  struct Mapping {
    char* base;
    size_t size;
    // Bytes given back so far; the entry is dropped when this reaches size.
    size_t released;
  };
  std::vector<Mapping> live;
  // Counts successful mappings and never goes down, which lets a test see how many were needed in
  // all.
  size_t maps = 0;
  size_t bytes = 0;
  // Releases that no live mapping encloses. A test expects 0 at the end, so a double or misplaced
  // release is not lost.
  size_t strayUnmaps = 0;
  bool failMaps = false;
  bool quarantine = false;      // give pages back by making them inaccessible, so no address is reused
  std::vector<Mapping> parked;  // quarantined, unmapped at the end of the test

  // The whole range must lie inside one mapping; a block that spans two neighbouring ones does not
  // count.
  bool Contains(const void* p, size_t n) const {
    const char* c = static_cast<const char*>(p);
    for (const Mapping& m : live)
      if (c >= m.base && c + n <= m.base + m.size) return true;
    return false;
  }
};
// Global because the page hooks are plain functions with no context argument. PageFunctionTest
// resets it before each test.
PageLedger g_ledger;

void* LedgerMap(size_t size, size_t* extra) {
  // Returns before anything is mapped or recorded, so a refused request leaves the ledger as it
  // was.
  if (g_ledger.failMaps) return nullptr;
  void* p = ZUPLATFORM::AllocVM(size, extra);
  if (!p) return nullptr;
  // Recorded only after AllocVM has succeeded, with nothing released yet. The extra value goes
  // back to the allocator, which hands it to LedgerUnmap later.
  g_ledger.live.push_back({static_cast<char*>(p), size, 0});
  ++g_ledger.maps;
  g_ledger.bytes += size;
  return p;
}

// Finds the live mapping that encloses the released range and books the release there. The amount
// is release, not size, and address may lie inside a mapping, so partial releases are handled.
void LedgerUnmap(void* address, size_t size, size_t extra, size_t release) {
  char* a = static_cast<char*>(address);
  for (size_t i = 0; i < g_ledger.live.size(); ++i) {
    PageLedger::Mapping& m = g_ledger.live[i];
    if (a < m.base || a + release > m.base + m.size) continue;
    if (g_ledger.quarantine) {
      // The range stays reserved, so the system cannot hand it out again and a late access through
      // an old pointer faults instead of reading newer data.
      mprotect(address, release, PROT_NONE);
      g_ledger.parked.push_back({a, release, release});
    } else {
      ZUPLATFORM::FreeVM(address, size, extra, release);
    }
    // Booked the same way in both modes, so bytes and live mean the same with or without
    // quarantine.
    m.released += release;
    g_ledger.bytes -= release;
    // The erase makes m invalid and shifts the entries behind it; the return right after keeps the
    // loop from going on with either.
    if (m.released == m.size) g_ledger.live.erase(g_ledger.live.begin() + i);
    return;
  }
  // The range is not unmapped in this case, just counted.
  ++g_ledger.strayUnmaps;
}

// Puts the ledger behind the default allocator. The ledger must outlast the manager, because Term
// still returns pages through it.
class PageFunctionTest : public MemoryMgrTest {
 protected:
  void SetUp() override {
    MemoryMgrTest::SetUp();
    g_ledger = PageLedger();
  }
  void TearDown() override {
    // Term runs in here and may park more pages, so the parked ranges are unmapped afterwards.
    MemoryMgrTest::TearDown();
    for (const PageLedger::Mapping& m : g_ledger.parked) munmap(m.base, m.size);
  }
  static ZuMemSettings LedgerSettings(ZuUInt32 maxThreadLocal) {
    ZuMemSettings s = Defaults(maxThreadLocal);
    s.pfAllocVM = LedgerMap;
    s.pfFreeVM = LedgerUnmap;
    return s;
  }
};

TEST_F(PageFunctionTest, AllMemoryIsMappedThroughThemAndReturnedAtTerm) {
  Start(LedgerSettings(4096));
  MemoryMgr::InitForThread();
  struct Request {
    ZuMemPoolId pool;
    size_t size;
    ZuUInt32 align;
  } const requests[] = {{kObject, 16, 0},        {kObject, 3000, 0},     {kObject, 20000, 0},
                        {kMedia, 64, 0},         {kMedia, 3 * kMiB, 0},  {kObject, 100, 65536},
                        {kObject, 200000, 4096}, {kDeviceMedia, 100, 0}, {kObject, 40000, 0}};
  std::vector<void*> blocks;
  // Even indexes are objects and odd ones media, so both heaps are in use. Sizes run from 16 to 79
  // bytes, which is why 16 is the length checked for all of them below.
  for (int i = 0; i < 1000; ++i) blocks.push_back(MemoryMgr::Malloc(i % 2 ? kMedia : kObject, 16 + i % 64));
  EXPECT_LT(g_ledger.maps, 10u) << "small blocks must share mappings";
  for (void* p : blocks) EXPECT_TRUE(g_ledger.Contains(p, 16));
  for (int round = 0; round < 50; ++round) {
    for (const Request& r : requests) {
      void* p = r.align ? MemoryMgr::Malign(r.pool, r.size, r.align) : MemoryMgr::Malloc(r.pool, r.size);
      ASSERT_NE(nullptr, p);
      EXPECT_TRUE(g_ledger.Contains(p, r.size)) << "block of " << r.size << " outside every mapping";
      blocks.push_back(p);
    }
    // The same figure from two sides: what the ledger saw mapped and what the allocator believes
    // it has reserved.
    EXPECT_EQ(g_ledger.bytes, MemoryMgr::TotalReservedMemorySize());
  }
  // Half of the blocks are freed while the thread is registered, the rest after it has left. As
  // there are nine requests in a round, their index parity flips from round to round and both
  // halves hold blocks of either heap. Media blocks are freed under kObject too, so the default
  // allocator must find the heap from the block.
  for (size_t i = 0; i < blocks.size(); i += 2) MemoryMgr::Free(kObject, blocks[i]);
  MemoryMgr::TrimForThread();
  MemoryMgr::TermForThread();
  for (size_t i = 1; i < blocks.size(); i += 2) MemoryMgr::Free(kObject, blocks[i]);
  EXPECT_EQ(g_ledger.bytes, MemoryMgr::TotalReservedMemorySize());
  MemoryMgr::Term();
  // Term alone must bring this to 0. The pages still counted above belong to the allocator's own
  // stock, not to live blocks.
  EXPECT_EQ(0u, g_ledger.bytes);
  EXPECT_TRUE(g_ledger.live.empty());
  EXPECT_EQ(0u, g_ledger.strayUnmaps);
}

TEST_F(PageFunctionTest, FailedMappingsGiveNullAndNothingElseBreaks) {
  g_ledger.failMaps = true;
  ZuMemSettings s = LedgerSettings(4096);
  EXPECT_EQ(ZU_InsufficientMemory, MemoryMgr::Init(&s)) << "no global heap without memory";
  EXPECT_FALSE(MemoryMgr::IsInitialized());
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, 16));
  EXPECT_EQ(0u, g_ledger.bytes);

  g_ledger.failMaps = false;
  // The same settings now work, so the failed Init must not have left a half-started manager
  // behind.
  Start(s);
  MemoryMgr::InitForThread();
  // One live block in the thread's heap and one in the global heap, so both have memory mapped
  // before the failures begin.
  void* keep = MemoryMgr::Malloc(kObject, 64);
  void* keepGlobal = MemoryMgr::Malloc(kMedia, 64);
  ASSERT_NE(nullptr, keep);
  ASSERT_NE(nullptr, keepGlobal);
  Fill(keep, 64, 4);
  g_ledger.failMaps = true;
  // At 2 MiB this is over the thread limit and goes to the global heap like the media request;
  // neither fits in what is mapped.
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kObject, 2 * kMiB));
  EXPECT_EQ(nullptr, MemoryMgr::Malloc(kMedia, 2 * kMiB));
  EXPECT_EQ(nullptr, MemoryMgr::Realloc(kObject, keep, 2 * kMiB));
  EXPECT_TRUE(Holds(keep, 64, 4));
  void* fromSpan = MemoryMgr::Malloc(kObject, 48);  // a span already mapped can still serve it
  EXPECT_NE(nullptr, fromSpan);
  g_ledger.failMaps = false;
  // The same request that failed above must succeed once mapping works again.
  void* big = MemoryMgr::Malloc(kObject, 2 * kMiB);
  EXPECT_NE(nullptr, big);
  MemoryMgr::Free(kObject, big);
  MemoryMgr::Free(kObject, fromSpan);
  MemoryMgr::Free(kObject, keep);
  MemoryMgr::Free(kMedia, keepGlobal);
  MemoryMgr::TermForThread();
  MemoryMgr::Term();
  EXPECT_EQ(0u, g_ledger.bytes);
}

// A thread that stays registered across Term and Init must not reach into the unmapped heap it had.
TEST_F(PageFunctionTest, ThreadHeapDoesNotOutliveTerm) {
  g_ledger.quarantine = true;  // unmapped pages stay reserved and unreadable
  Start(LedgerSettings(4096));
  MemoryMgr::InitForThread();
  void* p = MemoryMgr::Malloc(kObject, 64);
  MemoryMgr::Free(kObject, p);
  // TermForThread is left out on purpose: the thread stays registered while its heap goes away.
  MemoryMgr::Term();

  Start(LedgerSettings(4096));
  rpmalloc_heap_t* global = GlobalHeap();
  p = MemoryMgr::Malloc(kObject, 64);
  ASSERT_NE(nullptr, p);
  EXPECT_NE(global, HeapOf(p)) << "still registered: it takes a new heap";
  Fill(p, 64, 9);
  EXPECT_TRUE(Holds(p, 64, 9));
  MemoryMgr::Free(kObject, p);
  MemoryMgr::Term();

  Start(LedgerSettings(4096));
  // The thread still counts as registered but has no heap in this run, so there is nothing to give
  // back.
  MemoryMgr::TrimForThread();
  MemoryMgr::Term();
  Start(LedgerSettings(4096));
  // Ends the registration carried over from the first run, so the next small request must go to
  // the global heap.
  MemoryMgr::TermForThread();
  p = MemoryMgr::Malloc(kObject, 64);
  EXPECT_EQ(GlobalHeap(), HeapOf(p));
  MemoryMgr::Free(kObject, p);
}

// The memory manager's own start and stop allocate nothing that they keep, and an allocation failure
// reaches the caller as null without breaking what follows.
TEST_F(MemoryMgrTest, AllocationFailureSweepOverHostHooks) {
  // All allocations fail from the first one on, and Init must still report success.
  ZuTest::MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr()) << "the temporary allocator's start is not reported";
  ZuTest::MemHooks::TermMemoryMgr();
  // Turns the failures off again before the sweep sets its own.
  ZuTest::MemHooks::FailAt(0);
  EXPECT_EQ(0, ZuTest::MemHooks::LiveCount());

  // The lambda is run again and again with the failure at a later allocation, and returns true
  // when nothing failed. It must therefore leave no state behind between runs.
  const long runs = ZuTest::SweepAllocationFailures([] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    bool ok = false;
    void* p = MemoryMgr::Malloc(ZuMemID_Event, 100);
    if (p) {
      Fill(p, 100, 6);
      void* q = MemoryMgr::Realloc(ZuMemID_Event, p, 300);
      // A failed Realloc leaves p valid and a successful one replaces it, so q ? q : p is the one
      // live block, to be checked here and freed below.
      EXPECT_TRUE(Holds(q ? q : p, 100, 6));
      ok = q != nullptr;
      MemoryMgr::Free(ZuMemID_Event, q ? q : p);
    }
    ZuTest::MemHooks::TermMemoryMgr();
    return ok;
  });
  // At least one run that met a failure and one that went through; a single run would mean that no
  // failure was ever injected.
  EXPECT_GE(runs, 2);
  EXPECT_EQ(0, ZuTest::MemHooks::LiveCount());
}

// Pins the two counters. The lock count is -1 when free and goes up by one per hold, so three
// holds read 2, while the depth reads 3.
TEST(SpinLock, OwnerMayTakeItAgainWithoutWaiting) {
  CZuSpinLock lock;
  EXPECT_EQ(-1, lock.GetLockCount());
  lock.Lock();
  EXPECT_EQ(0, lock.GetLockCount());
  lock.Lock();  // would sleep for ever on its own semaphore if it were not recursive
  lock.Lock();
  EXPECT_EQ(2, lock.GetLockCount());
  EXPECT_EQ(3, lock.GetLockDepth());
  // TryLock refuses even the owner, unlike Lock. It must not change the counters either: two
  // unlocks later the count is back at 0.
  EXPECT_FALSE(lock.TryLock());
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(0, lock.GetLockCount());
  lock.Unlock();
  EXPECT_EQ(-1, lock.GetLockCount());
  EXPECT_EQ(0, lock.GetLockDepth());
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
  EXPECT_EQ(-1, lock.GetLockCount());
}

// The thread never registers, so all the requests here use the global heap and its lock.
TEST_F(MemoryMgrTest, HostMayHoldTheGlobalHeapLockAroundAllocations) {
  Start(Defaults(4096));
  MemoryMgr::AcquireGlobalHeapLock();
  MemoryMgr::AcquireGlobalHeapLock();
  void* p = MemoryMgr::Malloc(kMedia, 64);  // takes the lock once more inside
  // Moves a block from 64 to 10000 bytes, which takes an allocation, a copy and a free while the
  // lock is already held twice.
  void* q = MemoryMgr::Realloc(kObject, p, 10000);
  ASSERT_NE(nullptr, q);
  MemoryMgr::Free(kObject, q);
  // As many releases as acquires, since a lock taken twice stays held after the first one.
  MemoryMgr::ReleaseGlobalHeapLock();
  MemoryMgr::ReleaseGlobalHeapLock();
  q = MemoryMgr::Malloc(kMedia, 64);
  EXPECT_NE(nullptr, q);
  MemoryMgr::Free(kMedia, q);
}

}  // namespace
