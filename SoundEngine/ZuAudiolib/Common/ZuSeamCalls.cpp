/*
 * Keeps a log of named calls behind one mutex, which the queries also take, and passes each call
 * on to an optional observer. The log keeps the first entries up to its capacity, while the total
 * goes on counting. Between separate queries the log may grow, so a size and a later search can
 * differ.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

#include <string.h>

#include <mutex>

namespace {
// Calls come from the frame, the audio thread and game threads; tests read while they run.
std::mutex s_lock;
// Entries keep the name pointer and not a copy, so names must outlive the log; string literals do.
ZuSeamCalls::Entry s_entries[ZuSeamCalls::kCapacity];
ZuUInt32 s_uTotal = 0;
ZuSeamCalls::Observer s_pfnObserver = nullptr;
void* s_pObserverCookie = nullptr;
}  // namespace

void ZuSeamCalls::Record(const char* in_pszName, ZuUInt64 in_uArg) {
  Observer pfnObserver;
  void* pCookie;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_uTotal < kCapacity) s_entries[s_uTotal] = {in_pszName, in_uArg};
    ++s_uTotal;
    pfnObserver = s_pfnObserver;
    pCookie = s_pObserverCookie;
  }
  // Called outside the lock, so an observer may itself use this class without deadlock.
  if (pfnObserver) pfnObserver(in_pszName, in_uArg, pCookie);
}

void ZuSeamCalls::Reset() {
  std::lock_guard<std::mutex> lock(s_lock);
  s_pfnObserver = nullptr;
  s_pObserverCookie = nullptr;
  // Old entries stay in the array but are no longer reachable through the size.
  s_uTotal = 0;
}

void ZuSeamCalls::SetObserver(Observer in_pfnObserver, void* in_pCookie) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_pfnObserver = in_pfnObserver;
  s_pObserverCookie = in_pCookie;
}

ZuUInt32 ZuSeamCalls::Total() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_uTotal;
}

ZuUInt32 ZuSeamCalls::Size() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_uTotal < kCapacity ? s_uTotal : kCapacity;
}

ZuSeamCalls::Entry ZuSeamCalls::At(ZuUInt32 in_uIndex) {
  std::lock_guard<std::mutex> lock(s_lock);
  // The index must be below Size(); it is not checked.
  return s_entries[in_uIndex];
}

ZuUInt32 ZuSeamCalls::Count(const char* in_pszName) {
  std::lock_guard<std::mutex> lock(s_lock);
  ZuUInt32 uCount = 0;
  for (ZuUInt32 i = 0, n = s_uTotal < kCapacity ? s_uTotal : kCapacity; i < n; ++i)
    if (strcmp(s_entries[i].pszName, in_pszName) == 0) ++uCount;
  return uCount;
}

ZuUInt32 ZuSeamCalls::Find(const char* in_pszName, ZuUInt32 in_uFrom) {
  std::lock_guard<std::mutex> lock(s_lock);
  const ZuUInt32 n = s_uTotal < kCapacity ? s_uTotal : kCapacity;
  for (ZuUInt32 i = in_uFrom; i < n; ++i)
    if (strcmp(s_entries[i].pszName, in_pszName) == 0) return i;
  // "Not found" is the number of stored entries, not a special value.
  return n;
}
