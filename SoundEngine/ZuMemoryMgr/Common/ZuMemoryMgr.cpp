/*
 * Routes memory requests through a table of hooks, g_settings, which Init fills either with the
 * caller's functions or with default ones built on rpmalloc. The default ones share a global heap
 * under sGlobalHeapLock and give each registered thread a heap of its own for small requests
 * outside the media pools. InitForThread registers a thread, its heap is taken at the first small
 * request, and TermForThread gives it back. Before Init and after Term the hooks are null, so
 * allocations return null and Free does nothing.
 */
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

#include <string.h>
#include <sys/mman.h>

#include <limits>

#include "ZU/SoundEngine/Common/ZuSpinLock.h"
#include "rpmalloc/rpmalloc.h"

// Sized by ZuMemID_NUM: a name too many does not compile, but a missing one leaves a null pointer
// at the end.
const char* const g_aPoolNames[ZuMemID_NUM] = {
    "Object",         "Event",
    "Structure",      "Media",
    "Game Object",    "Processing",
    "Processing (Plug-in)", "Streaming",
    "Streaming I/O",  "Spatial Audio",
    "Geometry",       "Reflection/Diffraction Paths",
    "Game Simulator", "Monitor Queue",
    "Profiler",       "File Package",
    "Sound Engine",   "Integration",
    "Job Manager",    "Temp (Audio Render)",
};

namespace ZUPLATFORM {

// Turns mmap's MAP_FAILED, which is not null, into the null that callers can test for. Anonymous
// pages start out zeroed.
void* AllocVM(size_t in_size, size_t* /*out_allocSize*/) {
  void* p = mmap(nullptr, in_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Only a nonzero in_release gives address space back, and it is also the length that is unmapped.
// A call with 0 leaves the pages mapped and usable.
void FreeVM(void* in_address, size_t /*in_size*/, size_t /*in_extra*/, size_t in_release) {
  if (in_release) munmap(in_address, in_release);
}

}  // namespace ZUPLATFORM

namespace {

ZuMemSettings g_settings;
bool s_bInitialized = false;
bool g_bRpmallocInitialized = false;
rpmalloc_heap_t* sGlobalHeaps = nullptr;
// Largest request, in bytes, that a thread's own heap may serve; larger ones go to the global
// heap.
ZuUInt32 sMaxThreadLocalHeapAllocSize = 0;
CZuSpinLock sGlobalHeapLock;

// 0: this thread uses the global heap; all ones: registered, takes its own heap at its next small
// request; anything else: this thread's own heap.
thread_local ZuUIntPtr sThreadLocalHeap = 0;
const ZuUIntPtr kHeapPending = ~(ZuUIntPtr)0;
// Bumped by every Init with the default hooks: a heap that a thread took before the last Term was
// unmapped with the allocator and must not be used again.
ZuUInt32 sHeapSession = 0;
// The session in which this thread took its heap, written together with sThreadLocalHeap. The two
// must change together, or a stale heap would pass for a current one.
thread_local ZuUInt32 sThreadLocalHeapSession = 0;

// This thread's slot; a heap from an earlier Init turns back into "registered".
ZuUIntPtr ThreadHeapSlot() {
  // A heap taken in session 1 is dropped without a release once Init has raised sHeapSession to 2,
  // since its memory is already gone. The thread then takes a new heap at its next small request.
  if (sThreadLocalHeap != 0 && sThreadLocalHeap != kHeapPending && sThreadLocalHeapSession != sHeapSession)
    sThreadLocalHeap = kHeapPending;
  return sThreadLocalHeap;
}

void ErrorCallback(const char*) {}

// Out of line: taken once per thread heap, not per allocation.
__attribute__((noinline)) rpmalloc_heap_t* AcquireThreadHeap() {
  rpmalloc_heap_t* heap = zu_rpmalloc_heap_acquire(0);
  if (!heap) return sGlobalHeaps;  // stays pending: try again at the next request
  zu_rpmalloc_heap_thread_set_current(0, heap);
  sThreadLocalHeap = (ZuUIntPtr)heap;
  sThreadLocalHeapSession = sHeapSession;
  return heap;
}

inline rpmalloc_heap_t* GetHeapForAllocation(ZuMemPoolId in_poolId, size_t in_uSize) {
  // Media requests go to the global heap whatever their size. With a limit of 4096, a request for
  // 4096 bytes may use the thread's heap and one for 4097 may not; with a limit of 0, every
  // request of at least one byte goes to the global heap.
  if ((in_poolId & ZuMemType_Media) || in_uSize > sMaxThreadLocalHeapAllocSize) return sGlobalHeaps;
  ZuUIntPtr slot = ThreadHeapSlot();
  if (slot == kHeapPending) return AcquireThreadHeap();
  return slot == 0 ? sGlobalHeaps : (rpmalloc_heap_t*)slot;
}

// Holds the global heap's lock for the enclosing scope, or does nothing when the flag is false.
// The flag is kept so that the destructor unlocks exactly when the constructor locked.
struct GlobalHeapGuard {
  explicit GlobalHeapGuard(bool in_bLock) : m_bLocked(in_bLock) {
    if (m_bLocked) sGlobalHeapLock.Lock();
  }
  ~GlobalHeapGuard() {
    if (m_bLocked) sGlobalHeapLock.Unlock();
  }
  bool m_bLocked;
};

void* DefaultMalloc(ZuMemPoolId in_poolId, size_t in_uSize) {
  rpmalloc_heap_t* heap = GetHeapForAllocation(in_poolId, in_uSize);
  // Tests the heap really chosen, not the thread's slot, because AcquireThreadHeap falls back to
  // the global heap when it gets none. The guard lives until after the allocation in the return
  // statement.
  GlobalHeapGuard guard(heap == sGlobalHeaps);
  return zu_rpmalloc_heap_alloc(0, heap, in_uSize);
}

void* DefaultMalign(ZuMemPoolId in_poolId, size_t in_uSize, ZuUInt32 in_uAlignment) {
  rpmalloc_heap_t* heap = GetHeapForAllocation(in_poolId, in_uSize);
  GlobalHeapGuard guard(heap == sGlobalHeaps);
  // The allocator takes the alignment before the size, the reverse of this function's own order.
  return zu_rpmalloc_heap_aligned_alloc(0, heap, in_uAlignment, in_uSize);
}

void* DefaultReallocAligned(ZuMemPoolId in_poolId, void* in_pAddress, size_t in_uSize, ZuUInt32 in_uAlignment) {
  rpmalloc_heap_t* dest = GetHeapForAllocation(in_poolId, in_uSize);
  // The block may live in another heap than the one now chosen, for example when it grows past the
  // thread limit. A move then touches both heaps, so the lock is needed if either one is the
  // global heap.
  rpmalloc_heap_t* src = in_pAddress ? zu_rpmalloc_get_heap_for_ptr(0, in_pAddress) : nullptr;
  GlobalHeapGuard guard(dest == sGlobalHeaps || src == sGlobalHeaps);
  // An alignment of 0 means none was asked for; DefaultRealloc relies on this.
  if (in_uAlignment) return zu_rpmalloc_heap_aligned_realloc(0, dest, in_pAddress, in_uAlignment, in_uSize, 0);
  return zu_rpmalloc_heap_realloc(0, dest, in_pAddress, in_uSize, 0);
}

void* DefaultRealloc(ZuMemPoolId in_poolId, void* in_pAddress, size_t in_uSize) {
  return DefaultReallocAligned(in_poolId, in_pAddress, in_uSize, 0);
}

void DefaultFree(ZuMemPoolId, void* in_pAddress) {
  if (!in_pAddress) return;
  // The owner is found from the address, not from the pool or the calling thread, so a block goes
  // back to the heap it came from. The lock follows that owner too.
  rpmalloc_heap_t* heap = zu_rpmalloc_get_heap_for_ptr(0, in_pAddress);
  GlobalHeapGuard guard(heap == sGlobalHeaps);
  zu_rpmalloc_heap_free(0, heap, in_pAddress);
}

size_t DefaultSizeOfMemory(ZuMemPoolId, void* in_pAddress) { return zu_rpmalloc_usable_size(0, in_pAddress); }

size_t DefaultTotalReservedMemorySize() { return zu_rpmalloc_total_reserved_size(); }

// Only marks the thread; no heap is taken until a small request needs one, so a thread that never
// allocates costs nothing.
void DefaultInitForThread() { sThreadLocalHeap = kHeapPending; }

void DefaultTermForThread() {
  // ThreadHeapSlot has to run before sThreadLocalHeap is read: it turns a heap of an earlier
  // session into pending, which is not released here. Afterwards the slot is 0 and the thread's
  // requests use the global heap.
  if (ThreadHeapSlot() != kHeapPending) zu_rpmalloc_heap_release(0, (rpmalloc_heap_t*)sThreadLocalHeap);
  sThreadLocalHeap = 0;
}

void DefaultTrimForThread() {
  if (ThreadHeapSlot() == kHeapPending) return;
  zu_rpmalloc_heap_release(0, (rpmalloc_heap_t*)sThreadLocalHeap);
  // Pending rather than 0 keeps the thread registered, so its next small request takes a heap
  // again.
  sThreadLocalHeap = kHeapPending;
}

}  // namespace

namespace ZU {
namespace MemoryMgr {

void GetDefaultSettings(ZuMemSettings& out_settings) {
  // Leaves the allocation hooks null, which makes Init choose the default allocator, and the
  // thread limit 0.
  memset(&out_settings, 0, sizeof(out_settings));
  out_settings.bEnableSeparateDeviceHeap = true;
  TempAlloc::GetDefaultSettings(out_settings.tempAllocSettings);
  out_settings.pfAllocVM = ZUPLATFORM::AllocVM;
  out_settings.pfFreeVM = ZUPLATFORM::FreeVM;
}

ZURESULT Init(ZuMemSettings* in_pSettings) {
  // A second Init succeeds without looking at its settings; the first ones stay in force until
  // Term.
  if (s_bInitialized) return ZU_Success;
  if (!in_pSettings) return ZU_Fail;
  const ZuMemSettings& s = *in_pSettings;

  // The five main hooks come as a set, because memory from one allocator must not be freed by
  // another. The size, total and thread hooks may be missing beside a custom pfMalloc, since the
  // wrappers below test for null. All checks come before g_settings is written, so a rejected call
  // changes nothing.
  if (s.pfMalloc) {
    if (!s.pfMalign || !s.pfRealloc || !s.pfReallocAligned || !s.pfFree) return ZU_Fail;
  } else if (s.pfMalign || s.pfRealloc || s.pfReallocAligned || s.pfFree || s.pfSizeOfMemory) {
    return ZU_Fail;
  }
  // The page functions are how the default allocator gets memory at all.
  if (!s.pfMalloc && (!s.pfAllocVM || !s.pfFreeVM)) return ZU_Fail;

  g_settings.uMemoryDebugLevel = s.uMemoryDebugLevel;
  g_settings.pfAllocVM = s.pfAllocVM;
  g_settings.pfFreeVM = s.pfFreeVM;
  g_settings.uVMPageSize = s.uVMPageSize;
  g_settings.bEnableSeparateDeviceHeap = s.bEnableSeparateDeviceHeap;
  memcpy(g_settings.tempAllocSettings, s.tempAllocSettings, sizeof(g_settings.tempAllocSettings));

  if (s.pfMalloc) {
    g_settings.pfInitForThread = s.pfInitForThread;
    g_settings.pfTermForThread = s.pfTermForThread;
    g_settings.pfTrimForThread = s.pfTrimForThread;
    g_settings.pfMalloc = s.pfMalloc;
    g_settings.pfMalign = s.pfMalign;
    g_settings.pfRealloc = s.pfRealloc;
    g_settings.pfReallocAligned = s.pfReallocAligned;
    g_settings.pfFree = s.pfFree;
    g_settings.pfTotalReservedMemorySize = s.pfTotalReservedMemorySize;
    g_settings.pfSizeOfMemory = s.pfSizeOfMemory;
  } else {
    rpmalloc_config_t config;
    memset(&config, 0, sizeof(config));
    config.memory_map = s.pfAllocVM;
    config.memory_unmap = s.pfFreeVM;
    config.error_callback = ErrorCallback;
    config.page_size = s.uVMPageSize;
    // On 32-bit a limit of 4 GiB or more cannot be represented: keep it a limit, not "none".
    config.overall_memory_limit = s.uMemAllocationSizeLimit > std::numeric_limits<size_t>::max()
                                      ? std::numeric_limits<size_t>::max()
                                      : (size_t)s.uMemAllocationSizeLimit;
    zu_rpmalloc_initialize_config(0, &config);
    sGlobalHeaps = zu_rpmalloc_heap_acquire(0);
    // Undoes the allocator's start and clears the settings copied above, so the state is again
    // that before Init and a later call can try afresh.
    if (!sGlobalHeaps) {
      zu_rpmalloc_finalize(0);
      memset(&g_settings, 0, sizeof(g_settings));
      return ZU_InsufficientMemory;
    }
    g_bRpmallocInitialized = true;
    ++sHeapSession;
    sMaxThreadLocalHeapAllocSize = s.uMaxThreadLocalHeapAllocSize;
    g_settings.pfInitForThread = DefaultInitForThread;
    g_settings.pfTermForThread = DefaultTermForThread;
    g_settings.pfTrimForThread = DefaultTrimForThread;
    g_settings.pfMalloc = DefaultMalloc;
    g_settings.pfMalign = DefaultMalign;
    g_settings.pfRealloc = DefaultRealloc;
    g_settings.pfReallocAligned = DefaultReallocAligned;
    g_settings.pfFree = DefaultFree;
    g_settings.pfTotalReservedMemorySize = DefaultTotalReservedMemorySize;
    g_settings.pfSizeOfMemory = DefaultSizeOfMemory;
  }
  // Keeps the limit as the caller gave it, not the value cut to size_t for the allocator.
  g_settings.uMemAllocationSizeLimit = s.uMemAllocationSizeLimit;

  // Blocks are made on demand when the first ones cannot be.
  TempAlloc::Init(g_settings.tempAllocSettings);
  s_bInitialized = true;
  return ZU_Success;
}

bool IsInitialized() { return s_bInitialized; }

void Term() {
  // Goes first, while the hooks and the global heap are still in place for it.
  TempAlloc::Term();
  // True only when Init chose the default allocator; with custom hooks there is no heap to release
  // here.
  if (g_bRpmallocInitialized) {
    zu_rpmalloc_heap_release(0, sGlobalHeaps);
    sGlobalHeaps = nullptr;
    zu_rpmalloc_finalize(0);
    g_bRpmallocInitialized = false;
  }
  if (s_bInitialized) {
    s_bInitialized = false;
    // Nulls the hooks, so late calls through the wrappers get null or 0 instead of reaching an
    // allocator that has been shut down.
    memset(&g_settings, 0, sizeof(g_settings));
  }
}

void InitForThread() {
  if (g_settings.pfInitForThread) g_settings.pfInitForThread();
}

void TermForThread() {
  if (g_settings.pfTermForThread) g_settings.pfTermForThread();
}

void TrimForThread() {
  if (g_settings.pfTrimForThread) g_settings.pfTrimForThread();
}

void* Malloc(ZuMemPoolId in_poolId, size_t in_uSize) {
  return g_settings.pfMalloc ? g_settings.pfMalloc(in_poolId, in_uSize) : nullptr;
}

void* Malign(ZuMemPoolId in_poolId, size_t in_uSize, ZuUInt32 in_uAlignment) {
  return g_settings.pfMalign ? g_settings.pfMalign(in_poolId, in_uSize, in_uAlignment) : nullptr;
}

void* Realloc(ZuMemPoolId in_poolId, void* in_pAlloc, size_t in_uSize) {
  return g_settings.pfRealloc ? g_settings.pfRealloc(in_poolId, in_pAlloc, in_uSize) : nullptr;
}

void* ReallocAligned(ZuMemPoolId in_poolId, void* in_pAlloc, size_t in_uSize, ZuUInt32 in_uAlignment) {
  return g_settings.pfReallocAligned ? g_settings.pfReallocAligned(in_poolId, in_pAlloc, in_uSize, in_uAlignment)
                                     : nullptr;
}

void Free(ZuMemPoolId in_poolId, void* in_pMemAddress) {
  // The default hook accepts a null address; a custom one gets the address unchecked.
  if (g_settings.pfFree) g_settings.pfFree(in_poolId, in_pMemAddress);
}

size_t TotalReservedMemorySize() {
  // A custom allocator may leave this hook out, so 0 can also mean that the total is not known.
  return g_settings.pfTotalReservedMemorySize ? g_settings.pfTotalReservedMemorySize() : 0;
}

size_t SizeOfMemory(ZuMemPoolId in_poolId, void* in_pMemAddress) {
  return g_settings.pfSizeOfMemory ? g_settings.pfSizeOfMemory(in_poolId, in_pMemAddress) : 0;
}

// The same lock that GlobalHeapGuard takes: until the matching release, other threads' default
// requests on the global heap wait, while those served by a thread's own heap go on.
void AcquireGlobalHeapLock() { sGlobalHeapLock.Lock(); }
void ReleaseGlobalHeapLock() { sGlobalHeapLock.Unlock(); }

void GetCategoryStats(ZuMemPoolId, CategoryStats&) {}
void GetGlobalStats(GlobalStats& out_stats) { memset(&out_stats, 0, sizeof(out_stats)); }
void StartProfileThreadUsage() {}
ZuUInt64 StopProfileThreadUsage() { return 0; }
void DumpToFile(const ZuOSChar*) {}

}  // namespace MemoryMgr
}  // namespace ZU
