/*
 * Gives the memory manager an allocator that counts live blocks and bytes and can refuse requests
 * on demand. Install points the settings at the hooks, which end in Alloc and Release. A Header in
 * front of each block keeps what Release needs to undo the counts and free the memory. FailAt,
 * FailFrom and SetLimit only set atomics shared by all threads, and ShouldFail reads them at each
 * attempt.
 */
#include "ZuTestMemHooks.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace ZuTest {
namespace {

struct Header {
  void* raw;
  size_t size;
  ZuInt32 category;
  ZuUInt32 magic;
};
const ZuUInt32 kMagic = 0x7E57A11Cu;

std::atomic<long> g_attempts{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failFrom{false};
std::atomic<bool> g_failed{false};
std::atomic<size_t> g_limit{0};
std::atomic<long> g_live{0};
std::atomic<size_t> g_liveBytes{0};
std::atomic<long> g_liveByCategory[ZuMemID_NUM];

// Relies on Alloc placing the header directly below the user pointer, at an alignment that suits
// both.
Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(p) - 1; }

bool ShouldFail(size_t in_uSize) {
  const long n = ++g_attempts;
  const long at = g_failAt.load();
  bool fail = at != 0 && (g_failFrom.load() ? n >= at : n == at);
  const size_t limit = g_limit.load();
  // The size is compared first so that limit - in_uSize cannot wrap. With a limit of 1000 and 900
  // bytes live, a request for 100 passes and one for 200 fails.
  if (limit && (in_uSize > limit || g_liveBytes.load() > limit - in_uSize)) fail = true;
  if (fail) g_failed = true;
  return fail;
}

int CategoryIndex(ZuMemPoolId in_poolId) {
  int c = in_poolId & ZuMemID_MASK;
  return c < ZuMemID_NUM ? c : 0;
}

void* Alloc(ZuMemPoolId in_poolId, size_t in_uSize, size_t in_uAlign) {
  if (ShouldFail(in_uSize)) return nullptr;
  if (in_uAlign < alignof(Header)) in_uAlign = alignof(Header);
  if (in_uAlign < 16) in_uAlign = 16;
  if (in_uSize > SIZE_MAX - in_uAlign - sizeof(Header)) return nullptr;  // the sum below would wrap
  void* raw = malloc(in_uSize + in_uAlign + sizeof(Header));
  if (!raw) return nullptr;
  // Rounds up past the header; the alignment must be a power of two. With a 24-byte header,
  // alignment 16 and raw at 0x1000, user becomes 0x1020 and the header starts at 0x1008.
  ZuUIntPtr user = ((ZuUIntPtr)raw + sizeof(Header) + in_uAlign - 1) & ~(ZuUIntPtr)(in_uAlign - 1);
  Header* h = HeaderOf((void*)user);
  h->raw = raw;
  h->size = in_uSize;
  h->category = CategoryIndex(in_poolId);
  h->magic = kMagic;
  ++g_live;
  g_liveBytes += in_uSize;
  ++g_liveByCategory[h->category];
  return (void*)user;
}

void Release(void* p) {
  if (!p) return;
  Header* h = HeaderOf(p);
  EXPECT_EQ(kMagic, h->magic) << "free of a block these hooks did not allocate";
  if (h->magic != kMagic) return;
  h->magic = 0;
  --g_live;
  g_liveBytes -= h->size;
  --g_liveByCategory[h->category];
  free(h->raw);
}

void* HookMalloc(ZuMemPoolId id, size_t size) { return Alloc(id, size, 16); }
void* HookMalign(ZuMemPoolId id, size_t size, ZuUInt32 align) { return Alloc(id, size, align); }
// Always moves the block, so each call counts as one attempt, and old and new both count towards
// the limit until the old one is released.
void* HookReallocAligned(ZuMemPoolId id, void* p, size_t size, ZuUInt32 align) {
  void* n = Alloc(id, size, align);
  if (!n) return nullptr;  // the old block stays valid
  if (p) {
    size_t old = HeaderOf(p)->size;
    memcpy(n, p, old < size ? old : size);
    Release(p);
  }
  return n;
}
void* HookRealloc(ZuMemPoolId id, void* p, size_t size) { return HookReallocAligned(id, p, size, 16); }
void HookFree(ZuMemPoolId, void* p) { Release(p); }
size_t HookSizeOf(ZuMemPoolId, void* p) { return p ? HeaderOf(p)->size : 0; }
size_t HookTotalReserved() { return g_liveBytes.load(); }

}  // namespace

void MemHooks::Install(ZuMemSettings& io_settings) {
  io_settings.pfMalloc = HookMalloc;
  io_settings.pfMalign = HookMalign;
  io_settings.pfRealloc = HookRealloc;
  io_settings.pfReallocAligned = HookReallocAligned;
  io_settings.pfFree = HookFree;
  io_settings.pfSizeOfMemory = HookSizeOf;
  io_settings.pfTotalReservedMemorySize = HookTotalReserved;
  io_settings.pfInitForThread = nullptr;
  io_settings.pfTermForThread = nullptr;
  io_settings.pfTrimForThread = nullptr;
}

ZURESULT MemHooks::InitMemoryMgr() {
  if (ZU::MemoryMgr::IsInitialized()) ZU::MemoryMgr::Term();
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  Install(settings);
  return ZU::MemoryMgr::Init(&settings);
}

void MemHooks::TermMemoryMgr() { ZU::MemoryMgr::Term(); }

// The live counts stay, because blocks allocated earlier are still subtracted when they are freed.
void MemHooks::Reset() {
  g_attempts = 0;
  g_failAt = 0;
  g_failFrom = false;
  g_failed = false;
  g_limit = 0;
}

void MemHooks::FailAt(long in_nth) {
  g_failFrom = false;
  g_failed = false;
  // Counted from now: after 10 attempts, FailAt(3) refuses the 13th. Zero turns the failure off.
  g_failAt = in_nth ? g_attempts.load() + in_nth : 0;
}

// g_failed is kept, so FailureHappened still answers for the time before.
void MemHooks::Disarm() {
  g_failFrom = false;
  g_failAt = 0;
}

void MemHooks::FailFrom(long in_nth) {
  FailAt(in_nth);
  // Set after FailAt, which clears it.
  g_failFrom = in_nth != 0;
}

void MemHooks::SetLimit(size_t in_uBytes) { g_limit = in_uBytes; }
long MemHooks::AllocationCount() { return g_attempts.load(); }
long MemHooks::LiveCount() { return g_live.load(); }
long MemHooks::LiveCount(ZuMemPoolId in_category) { return g_liveByCategory[CategoryIndex(in_category)].load(); }
size_t MemHooks::LiveBytes() { return g_liveBytes.load(); }
bool MemHooks::FailureHappened() { return g_failed.load(); }

}  // namespace ZuTest
