/*
 * Keeps callbacks in one list per location, with separate arrays for synchronous and asynchronous
 * ones, and calls them when that location is reached. A registration turns each bit of its
 * location mask into a record in the list with that bit's index. Callbacks may unregister during a
 * walk: the record is then only marked, and it is freed when the outermost walk of that list ends.
 * The four functions that register or unregister by callback take the global lock, while
 * GenericRegisterGlobalCallback and the underscore functions do not.
 */
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"

#include <new>
#include <utility>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

ZuGlobalCallbackList<ZuGlobalCallbackRecord> g_aBehavioralExtensions[ZuGlobalCallbackLocation_Num];
ZuGlobalCallbackList<ZuGlobalCallbackAsyncRecord> g_aAsyncBehavioralExtensions[ZuGlobalCallbackLocation_Num];

namespace {

const ZuUInt32 kAllLocations = (1u << ZuGlobalCallbackLocation_Num) - 1;
// Asynchronous callbacks run only inside the frame, Begin to End.
const ZuUInt32 kAsyncLocations = ZuGlobalCallbackLocation_Begin | ZuGlobalCallbackLocation_PreProcessMessageQueueForRender |
                                 ZuGlobalCallbackLocation_PostMessagesProcessed | ZuGlobalCallbackLocation_BeginRender |
                                 ZuGlobalCallbackLocation_EndRender | ZuGlobalCallbackLocation_End;

// Open registry registrations (under the global lock).
ZuUInt32 g_uRegistryDepth = 0;

// The mask must not be 0, or the loop would find no bit to stop at; callers test for that first.
// For 0x28, binary 101000, the result is 3.
ZuUInt32 LowestBitIndex(ZuUInt32 in_uMask) {
  ZuUInt32 i = 0;
  while (!(in_uMask & (1u << i))) ++i;
  return i;
}

template <class TRecord, class TFunc>
TRecord* AppendRecord(ZuGlobalCallbackList<TRecord>& io_list, TFunc in_pFunc, void* in_pCookie) {
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(TRecord));
  if (!pMem) return nullptr;
  TRecord* pRecord = ::new (pMem) TRecord(in_pFunc, in_pCookie);
  // Marks records made between _BeginRegistryRegistration and _EndRegistryRegistration, so that
  // _RemoveRegistryExtensions can pick them out later.
  pRecord->bFromRegistry = g_uRegistryDepth != 0;
  io_list.AddLast(pRecord);
  return pRecord;
}

template <class TRecord>
void FreeRecord(TRecord* in_pRecord) {
  in_pRecord->~TRecord();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, in_pRecord);
}

// Frees the records unregistered while the list was walked, once no walk is left.
template <class TRecord>
void SweepRemoved(ZuGlobalCallbackList<TRecord>& io_list) {
  // When a callback starts another walk of the same list, the inner walk ends with the depth still
  // at 1 or more, and the sweep is left to the outer one.
  if (io_list.uWalkDepth || !io_list.bHasRemoved) return;
  io_list.bHasRemoved = false;
  for (auto it = io_list.BeginEx(); it.pItem;) {
    if (it.pItem->bRemoved) {
      TRecord* pRecord = it.pItem;
      it = io_list.Erase(it);
      FreeRecord(pRecord);
    } else {
      ++it;
    }
  }
}

// Live records that in_fnMatch picks, the first only or all. During a walk they are only marked,
// so that the walker's next record stays valid.
template <class TRecord, class FMatch>
bool RemoveMatching(ZuGlobalCallbackList<TRecord>& io_list, FMatch&& in_fnMatch, bool in_bFirstOnly) {
  bool bRemoved = false;
  for (auto it = io_list.BeginEx(); it.pItem;) {
    TRecord* pRecord = it.pItem;
    // Records already marked are passed over, so if a function is registered twice, unregistering
    // it twice within one walk removes both.
    if (pRecord->bRemoved || !in_fnMatch(*pRecord)) {
      ++it;
      continue;
    }
    bRemoved = true;
    if (io_list.uWalkDepth) {
      pRecord->bRemoved = true;
      io_list.bHasRemoved = true;
      ++it;
    } else {
      it = io_list.Erase(it);
      FreeRecord(pRecord);
    }
    if (in_bFirstOnly) break;
  }
  return bRemoved;
}

template <class TRecord, class TFunc>
bool RemoveFirst(ZuGlobalCallbackList<TRecord>& io_list, TFunc in_pFunc) {
  // Only the function is compared, not the cookie: of two registrations that differ by cookie, the
  // earlier one goes.
  return RemoveMatching(io_list, [in_pFunc](const TRecord& in_r) { return in_r.pFunc == in_pFunc; }, true);
}

template <class TRecord>
void RemoveFromRegistry(ZuGlobalCallbackList<TRecord>& io_list) {
  RemoveMatching(io_list, [](const TRecord& in_r) { return in_r.bFromRegistry; }, false);
}

// Calls in_fnCall on every live record, in order. The next record is read before each call.
template <class TRecord, class FCall>
void WalkList(ZuGlobalCallbackList<TRecord>& io_list, FCall&& in_fnCall) {
  ++io_list.uWalkDepth;
  for (TRecord* pRecord = io_list.First(); pRecord;) {
    // A record appended while the last one is being called is not reached in this walk, because
    // the next pointer was already read as null.
    TRecord* pNext = pRecord->pNextItem;
    // Skips a record that an earlier callback of this walk has unregistered.
    if (!pRecord->bRemoved) in_fnCall(pRecord);
    pRecord = pNext;
  }
  --io_list.uWalkDepth;
  SweepRemoved(io_list);
}

// Frees at once whatever the walk depth is, so no walk of the list may be in progress.
template <class TRecord>
void FreeAll(ZuGlobalCallbackList<TRecord>& io_list) {
  while (TRecord* pRecord = io_list.First()) {
    io_list.RemoveFirst();
    FreeRecord(pRecord);
  }
  io_list.bHasRemoved = false;
}

template <class TRecord, class TFunc>
ZURESULT Unregister(ZuGlobalCallbackList<TRecord>* io_aLists, TFunc in_pCallback, ZuUInt32 in_eLocation,
                    ZuUInt32 in_uAllowed) {
  if (in_eLocation == 0 || in_eLocation > kAllLocations) return ZU_InvalidParameter;
  bool bRemoved = false;
  for (ZuUInt32 i = 0; i < ZuGlobalCallbackLocation_Num; ++i) {
    const ZuUInt32 uBit = 1u << i;
    if (!(in_eLocation & uBit)) continue;
    // Bits are taken from the lowest up, so removals made before a disallowed bit was met stay
    // done.
    if (!(in_uAllowed & uBit)) return ZU_InvalidParameter;
    if (RemoveFirst(io_aLists[i], in_pCallback)) bRemoved = true;
  }
  // Finding the callback at one of the requested locations is enough for success.
  return bRemoved ? ZU_Success : ZU_InvalidParameter;
}

}  // namespace

namespace ZU {
namespace SoundEngine {

ZURESULT GenericRegisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation, void* in_pCookie) {
  if (!in_pCallback || in_eLocation > kAllLocations) return ZU_InvalidParameter;
  for (ZuUInt32 i = 0; i < ZuGlobalCallbackLocation_Num; ++i) {
    if (!(in_eLocation & (1u << i))) continue;
    ZuGlobalCallbackRecord* pRecord = AppendRecord(g_aBehavioralExtensions[i], in_pCallback, in_pCookie);
    // Records already added for lower bits stay registered when a later one cannot be allocated.
    if (!pRecord) return ZU_InsufficientMemory;
    // With the Register bit set, the callback runs once for each record made, the one for the
    // Register location included: a mask of Register and two other locations gives three calls,
    // each with its own record.
    if (in_eLocation & ZuGlobalCallbackLocation_Register)
      in_pCallback(pRecord, ZuGlobalCallbackLocation_Register, in_pCookie);
  }
  return ZU_Success;
}

ZURESULT RegisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation, void* in_pCookie,
                                ZuPluginType /*in_eType*/, ZuUInt32 /*in_ulCompanyID*/, ZuUInt32 /*in_ulPluginID*/) {
  // The lock is held while the callback gets its Register calls.
  CZuFunctionCritical lock;
  return GenericRegisterGlobalCallback(in_pCallback, in_eLocation, in_pCookie);
}

ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) {
  CZuFunctionCritical lock;
  return Unregister(g_aBehavioralExtensions, in_pCallback, in_eLocation, kAllLocations);
}

ZURESULT RegisterGlobalAsyncCallback(ZuGlobalCallbackAsyncFunc in_pCallback, ZuUInt32 in_eLocation, void* in_pCookie,
                                     ZuPluginType /*in_eType*/, ZuUInt32 /*in_ulCompanyID*/,
                                     ZuUInt32 /*in_ulPluginID*/) {
  if (!in_pCallback || in_eLocation > kAllLocations) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  for (ZuUInt32 i = 0; i < ZuGlobalCallbackLocation_Num; ++i) {
    const ZuUInt32 uBit = 1u << i;
    if (!(in_eLocation & uBit)) continue;
    // Checked bit by bit, so records for allowed lower bits are already in place when this
    // returns.
    if (!(kAsyncLocations & uBit)) return ZU_InvalidParameter;
    if (!AppendRecord(g_aAsyncBehavioralExtensions[i], in_pCallback, in_pCookie)) return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

ZURESULT UnregisterGlobalAsyncCallback(ZuGlobalCallbackAsyncFunc in_pCallback, ZuUInt32 in_eLocation) {
  CZuFunctionCritical lock;
  return Unregister(g_aAsyncBehavioralExtensions, in_pCallback, in_eLocation, kAsyncLocations);
}

// The index picks the list, while in_eLocation is handed to the callbacks as it came.
void _CallSyncGlobalExtensionsByLocationIndex(ZuUInt32 in_eLocation, ZuUInt32 in_uIndex) {
  if (in_uIndex >= ZuGlobalCallbackLocation_Num) return;
  const ZuGlobalCallbackLocation eLocation = (ZuGlobalCallbackLocation)in_eLocation;
  WalkList(g_aBehavioralExtensions[in_uIndex],
           [eLocation](ZuGlobalCallbackRecord* in_pRecord) { in_pRecord->pFunc(in_pRecord, eLocation, in_pRecord->pCookie); });
}

void _CallGlobalExtensions(ZuUInt32 in_eLocation) {
  if (in_eLocation == 0) return;
  _CallSyncGlobalExtensionsByLocationIndex(in_eLocation, LowestBitIndex(in_eLocation));
}

// Starts the asynchronous callbacks, joins their jobs into one, then runs the synchronous
// callbacks of the same location on the calling thread. The caller must wait for the returned job;
// it is the default-constructed one when no callback gave a job to join.
ZU::JobMgr::Job _CallGlobalExtensionsAsync(ZuUInt32 in_eLocation) {
  ZU::JobMgr::Job result(ZuJobType_AudioProcessing);
  if (in_eLocation == 0) return result;
  const ZuUInt32 uIndex = LowestBitIndex(in_eLocation);
  if (uIndex >= ZuGlobalCallbackLocation_Num) return result;
  const ZuGlobalCallbackLocation eLocation = (ZuGlobalCallbackLocation)in_eLocation;

  ZuGlobalCallbackList<ZuGlobalCallbackAsyncRecord>& list = g_aAsyncBehavioralExtensions[uIndex];
  if (!list.IsEmpty()) {
    ZuArray<ZU::JobMgr::Job, const ZU::JobMgr::Job&,
            ZuHybridAllocator<8 * sizeof(ZU::JobMgr::Job), alignof(ZU::JobMgr::Job), ZuMemID_SoundEngine>>
        jobs;
    WalkList(list, [&jobs, eLocation](ZuGlobalCallbackAsyncRecord* in_pRecord) {
      ZU::JobMgr::Job job = in_pRecord->pFunc(in_pRecord, eLocation, in_pRecord->pCookie);
      // A job that cannot be kept for the join is waited for here.
      if (job.IsValid() && !jobs.EmplaceLast(std::move(job))) ZU::JobMgr::WorkUntilDone(std::move(job));
    });
    if (jobs.Length()) {
      result = ZU::JobMgr::WhenAll(jobs.Data(), jobs.Length(), "CallGlobalExt WhenAll", ZuJobType_AudioProcessing);
      // Without a join the callers would not wait: the jobs finish before the chain goes on.
      if (!result.IsValid())
        for (ZuUInt32 i = 0; i < jobs.Length(); ++i) ZU::JobMgr::WorkUntilDone(std::move(jobs[i]));
    }
  }
  // The joined jobs may still be running at this point, so synchronous callbacks cannot count on
  // their results.
  _CallSyncGlobalExtensionsByLocationIndex(in_eLocation, uIndex);
  return result;
}

// A count rather than a flag, so that registrations can nest.
void _BeginRegistryRegistration() { ++g_uRegistryDepth; }

void _EndRegistryRegistration() {
  // An end without a begin is ignored; otherwise the unsigned count would wrap and every later
  // record would be marked as coming from the registry.
  if (g_uRegistryDepth) --g_uRegistryDepth;
}

void _RemoveRegistryExtensions() {
  for (ZuUInt32 i = 0; i < ZuGlobalCallbackLocation_Num; ++i) {
    // Goes through RemoveMatching, so during a walk the records are only marked; those registered
    // outside a registry registration stay.
    RemoveFromRegistry(g_aBehavioralExtensions[i]);
    RemoveFromRegistry(g_aAsyncBehavioralExtensions[i]);
  }
}

void _TermGlobalExtensions() {
  for (ZuUInt32 i = 0; i < ZuGlobalCallbackLocation_Num; ++i) {
    FreeAll(g_aBehavioralExtensions[i]);
    FreeAll(g_aAsyncBehavioralExtensions[i]);
  }
}

}  // namespace SoundEngine
}  // namespace ZU
