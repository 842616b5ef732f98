#include "support/ZuTestSeamCalls.h"

#include <string.h>

#include <atomic>
#include <thread>

namespace {

struct Slot {
  std::atomic<const char*> pszName{nullptr};  // null until the call is published
  std::atomic<ZuUInt64> uArg{0};
};

// Slots taken stay below kClosed; a Reset holds the count at kClosed or above while it clears, so
// that calls made then take no slot.
const ZuUInt32 kClosed = 0x80000000u;

Slot s_slots[ZuTestSeamCalls::kCapacity];
std::atomic<ZuUInt32> s_uTaken{0};
std::atomic<ZuUInt32> s_uWriters{0};  // calls between taking a slot and publishing it
std::atomic<ZuTestSeamCalls::Observer> s_pfnObserver{nullptr};
std::atomic<void*> s_pObserverCookie{nullptr};

// Installed before any test runs, in every program that reads the record.
[[maybe_unused]] const bool s_bInstalled = (ZuSeamCalls::SetProbe(ZuTestSeamCalls::Record), true);

ZuUInt32 Kept() {
  const ZuUInt32 n = s_uTaken.load();
  if (n >= kClosed) return 0;
  return n < ZuTestSeamCalls::kCapacity ? n : ZuTestSeamCalls::kCapacity;
}

// A slot taken by a call still on its way is published within a few instructions.
const char* NameAt(ZuUInt32 in_uIndex) {
  const char* psz;
  while (!(psz = s_slots[in_uIndex].pszName.load(std::memory_order_acquire))) std::this_thread::yield();
  return psz;
}

}  // namespace

void ZuTestSeamCalls::Record(const char* in_pszName, ZuUInt64 in_uArg) {
  if (!in_pszName) in_pszName = "";
  s_uWriters.fetch_add(1);
  const ZuUInt32 i = s_uTaken.fetch_add(1);
  if (i < kCapacity) {
    s_slots[i].uArg.store(in_uArg, std::memory_order_relaxed);
    s_slots[i].pszName.store(in_pszName, std::memory_order_release);
  }
  s_uWriters.fetch_sub(1);
  if (Observer pfn = s_pfnObserver.load(std::memory_order_acquire))
    pfn(in_pszName, in_uArg, s_pObserverCookie.load(std::memory_order_relaxed));
}

void ZuTestSeamCalls::Reset() {
  s_pfnObserver.store(nullptr);
  s_pObserverCookie.store(nullptr);
  const ZuUInt32 uTaken = s_uTaken.exchange(kClosed);
  // Calls that took a slot before the close publish it before the slots are cleared.
  while (s_uWriters.load() != 0) std::this_thread::yield();
  const ZuUInt32 n = uTaken < kCapacity ? uTaken : kCapacity;
  for (ZuUInt32 i = 0; i < n; ++i) s_slots[i].pszName.store(nullptr, std::memory_order_relaxed);
  s_uTaken.store(0);
  ZuSeamCalls::SetProbe(Record);
}

void ZuTestSeamCalls::SetObserver(Observer in_pfnObserver, void* in_pCookie) {
  s_pfnObserver.store(nullptr);
  s_pObserverCookie.store(in_pCookie);
  s_pfnObserver.store(in_pfnObserver);
}

ZuUInt32 ZuTestSeamCalls::Total() {
  const ZuUInt32 n = s_uTaken.load();
  return n >= kClosed ? 0 : n;
}

ZuUInt32 ZuTestSeamCalls::Size() { return Kept(); }

ZuTestSeamCalls::Entry ZuTestSeamCalls::At(ZuUInt32 in_uIndex) {
  if (in_uIndex >= Kept()) return {"", 0};
  const char* psz = NameAt(in_uIndex);
  return {psz, s_slots[in_uIndex].uArg.load(std::memory_order_relaxed)};
}

ZuUInt32 ZuTestSeamCalls::Count(const char* in_pszName) {
  ZuUInt32 uCount = 0;
  for (ZuUInt32 i = 0, n = Kept(); i < n; ++i)
    if (strcmp(NameAt(i), in_pszName) == 0) ++uCount;
  return uCount;
}

ZuUInt32 ZuTestSeamCalls::Find(const char* in_pszName, ZuUInt32 in_uFrom) {
  const ZuUInt32 n = Kept();
  for (ZuUInt32 i = in_uFrom; i < n; ++i)
    if (strcmp(NameAt(i), in_pszName) == 0) return i;
  return n;
}
