/*
 * Keeps, per bus or output device, the game's callback for speaker volumes or metering, and tells
 * the engine which of them need that data. Registering changes a list under m_csLock, then sends
 * the engine a flag worked out from that list. The Do functions look the entry up and run the
 * game's function with m_csLock still held. A registration made from inside such a callback
 * changes the list at once, but its flag waits in m_DeferredFlags until ApplyDeferredFlags. The
 * lock must therefore allow the same thread to enter it again.
 */
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

CZuBusCallbackMgr* g_pBusCallbackMgr = nullptr;

namespace {

// Linear search giving the first match, or 0xFFFFFFFF when the key is absent. Store adds a key
// only after this search has missed, so a key has one entry at most.
template <class T_LIST, class T_KEY>
ZuUInt32 IndexOf(const T_LIST& in_list, const T_KEY& in_key) {
  for (ZuUInt32 i = 0; i < in_list.Length(); ++i)
    if (in_list[i].key == in_key) return i;
  return (ZuUInt32)-1;
}

// The pointer leads into the list's own storage, so it holds only until the list next grows or
// loses an entry, and the lock must be held while it is used.
template <class T_LIST, class T_KEY>
auto* Find(T_LIST& in_list, const T_KEY& in_key) {
  const ZuUInt32 i = IndexOf(in_list, in_key);
  return i == (ZuUInt32)-1 ? nullptr : &in_list[i].info;
}

// Adds or replaces the key's entry; false when the list cannot grow.
template <class T_LIST, class T_KEY, class T_INFO>
bool Store(T_LIST& io_list, const T_KEY& in_key, const T_INFO& in_info) {
  if (T_INFO* p = Find(io_list, in_key)) {
    *p = in_info;
    return true;
  }
  auto* pEntry = io_list.AddLast();
  if (!pEntry) return false;
  pEntry->key = in_key;
  pEntry->info = in_info;
  return true;
}

template <class T_LIST, class T_KEY>
void Remove(T_LIST& io_list, const T_KEY& in_key) {
  const ZuUInt32 i = IndexOf(io_list, in_key);
  if (i != (ZuUInt32)-1) io_list.Erase(i);
}

// The reference is dropped before returning, so the answer is true of that moment only and does
// not keep the bus loaded. Without an index, no bus counts as loaded.
bool BusIsLoaded(ZuUniqueID in_busID) {
  CZuIndexable* p = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, in_busID) : nullptr;
  if (!p) return false;
  p->Release();
  return true;
}

// The metering lists' rule: null with flags removes, anything else is stored.
template <class T_LIST, class T_KEY, class T_CALLBACK>
ZURESULT SetMetering(CZuLock& io_lock, T_LIST& io_list, const T_KEY& in_key, T_CALLBACK in_pCallback,
                     ZuMeteringFlags in_eFlags, void* in_pCookie) {
  ZuAutoLock<CZuLock> lock(io_lock);
  if (!in_pCallback && in_eFlags != ZU_NoMetering) {
    Remove(io_list, in_key);
    return ZU_Success;
  }
  // A null callback with ZU_NoMetering gets here too: its entry stays in the list, but the enabled
  // tests read it as off.
  const CZuBusCallbackMgr::MeterCallbackInfo<T_CALLBACK> info{in_pCallback, in_eFlags, in_pCookie};
  return Store(io_list, in_key, info) ? ZU_Success : ZU_InsufficientMemory;
}

// Callbacks being run by the calling thread.
thread_local ZuUInt32 t_uCallbackDepth = 0;

// Declared after the lock in each Do function, so the depth falls back before m_csLock is
// released. Being per thread, it leaves other threads that register during a callback undeferred:
// they wait for m_csLock instead.
struct CallbackScope {
  CallbackScope() { ++t_uCallbackDepth; }
  ~CallbackScope() { --t_uCallbackDepth; }
};

}  // namespace

void CZuBusCallbackMgr::Term() {
  ZuAutoLock<CZuLock> lock(m_csLock);
  m_ListCallbacks.Term();
  m_ListMeteringCallbacks.Term();
  m_ListDeviceMeteringCallbacks.Term();
  m_DeferredFlags.Term();
}

// False has two meanings: outside a callback the caller must update the flag itself, while with
// *out_pFailed set the queue could not grow and the caller must give up.
bool CZuBusCallbackMgr::DeferFlag(FlagKind in_eKind, ZuUInt64 in_key, bool* out_pFailed) {
  *out_pFailed = false;
  if (t_uCallbackDepth == 0) return false;
  ZuAutoLock<CZuLock> lock(m_csLock);
  // One entry per kind and key is enough, because the flag's value is read only when applied. If a
  // callback registers on bus 7 and then removes it, one entry is queued and it later switches the
  // flag off. The kind is compared as well, since a bus and a device may share a number.
  for (const DeferredFlag& f : m_DeferredFlags)
    if (f.eKind == in_eKind && f.key == in_key) return true;
  DeferredFlag* p = m_DeferredFlags.AddLast();
  if (!p) {
    *out_pFailed = true;
    return false;
  }
  p->key = in_key;
  p->eKind = in_eKind;
  return true;
}

// The key is wide enough for a device ID; bus IDs are widened into it and cast back here.
void CZuBusCallbackMgr::UpdateFlag(const DeferredFlag& in_flag) {
  switch (in_flag.eKind) {
    case Flag_Volume:
      CZuLEngine::EnableVolumeCallback((ZuUniqueID)in_flag.key, IsVolumeCallbackEnabled((ZuUniqueID)in_flag.key));
      break;
    case Flag_Metering:
      CZuLEngine::EnableMeteringCallback((ZuUniqueID)in_flag.key, IsMeteringCallbackEnabled((ZuUniqueID)in_flag.key));
      break;
    case Flag_DeviceMetering:
      CZuOutputMgr::EnableMeteringCallback(in_flag.key, IsDeviceMeteringCallbackEnabled(in_flag.key));
      break;
  }
}

// Takes no global lock itself, so the caller must hold it for the rule below to apply to these
// updates. UpdateFlag enters m_csLock a second time through the enabled tests.
void CZuBusCallbackMgr::ApplyDeferredFlags() {
  ZuAutoLock<CZuLock> lock(m_csLock);
  for (const DeferredFlag& f : m_DeferredFlags) UpdateFlag(f);
  m_DeferredFlags.RemoveAll();
}

// Each flag update reads the list under the global lock rather than taking the caller's argument:
// two game threads registering and removing on one bus then always leave the flag as the list is.
// The global lock is never taken while m_csLock is held here; the list is read under both in the
// audio thread's order.

ZURESULT CZuBusCallbackMgr::SetVolumeCallback(ZuUniqueID in_busID, ZuBusCallbackFunc in_pCallback, void* in_pCookie) {
  if (!BusIsLoaded(in_busID)) return ZU_IDNotFound;
  bool bFailed;
  // Queued before the list changes, so a full queue leaves the registration as it was. If Store
  // then fails, the queued entry merely sends the unchanged state again.
  const bool bDeferred = DeferFlag(Flag_Volume, in_busID, &bFailed);
  if (bFailed) return ZU_InsufficientMemory;
  {
    ZuAutoLock<CZuLock> lock(m_csLock);
    if (!in_pCallback)
      Remove(m_ListCallbacks, in_busID);
    else if (!Store(m_ListCallbacks, in_busID, BusCallbackInfo{in_pCallback, in_pCookie}))
      return ZU_InsufficientMemory;
  }
  if (bDeferred) return ZU_Success;
  CZuFunctionCritical global;
  UpdateFlag(DeferredFlag{in_busID, Flag_Volume});
  return ZU_Success;
}

ZURESULT CZuBusCallbackMgr::SetMeteringCallback(ZuUniqueID in_busID, ZuBusMeteringCallbackFunc in_pCallback,
                                                ZuMeteringFlags in_eFlags, void* in_pCookie) {
  if (!BusIsLoaded(in_busID)) return ZU_IDNotFound;
  bool bFailed;
  const bool bDeferred = DeferFlag(Flag_Metering, in_busID, &bFailed);
  if (bFailed) return ZU_InsufficientMemory;
  const ZURESULT e = SetMetering(m_csLock, m_ListMeteringCallbacks, in_busID, in_pCallback, in_eFlags, in_pCookie);
  if (e != ZU_Success || bDeferred) return e;
  CZuFunctionCritical global;
  UpdateFlag(DeferredFlag{in_busID, Flag_Metering});
  return ZU_Success;
}

ZURESULT CZuBusCallbackMgr::SetDeviceMeteringCallback(ZuOutputDeviceID in_idOutput,
                                                      ZuOutputDeviceMeteringCallbackFunc in_pCallback,
                                                      ZuMeteringFlags in_eFlags, void* in_pCookie) {
  if (t_uCallbackDepth) {
    // The frame's thread holds the global lock while any callback runs, so the devices stay as they are.
    if (!CZuOutputMgr::GetDevice(in_idOutput)) return ZU_DeviceNotFound;
  } else {
    CZuFunctionCritical global;
    if (!CZuOutputMgr::GetDevice(in_idOutput)) return ZU_DeviceNotFound;
  }
  bool bFailed;
  const bool bDeferred = DeferFlag(Flag_DeviceMetering, in_idOutput, &bFailed);
  if (bFailed) return ZU_InsufficientMemory;
  const ZURESULT e =
      SetMetering(m_csLock, m_ListDeviceMeteringCallbacks, in_idOutput, in_pCallback, in_eFlags, in_pCookie);
  if (e != ZU_Success || bDeferred) return e;
  // The global lock was released after the device check, so the device may have gone by now; the
  // result of this call is therefore what the caller gets.
  CZuFunctionCritical global;
  return CZuOutputMgr::EnableMeteringCallback(in_idOutput, IsDeviceMeteringCallbackEnabled(in_idOutput));
}

bool CZuBusCallbackMgr::DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info) {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const BusCallbackInfo* p = Find(m_ListCallbacks, in_busID);
  if (!p || !p->pCallback) return false;
  io_info.pCookie = p->pCookie;
  CallbackScope scope;
  // The callback may register or remove on this same list, which can move or erase the entry, so p
  // must not be read after this call.
  p->pCallback(&io_info);
  return true;
}

bool CZuBusCallbackMgr::DoMeteringCallback(ZuUniqueID in_busID, ZuGameObjectID in_gameObjectID,
                                           ZU::ZuMetering* in_pMetering, ZuChannelConfig in_channelConfig) {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const auto* p = Find(m_ListMeteringCallbacks, in_busID);
  // An entry kept without a callback calls nothing, even in a frame that began before the flags
  // were turned off.
  if (!p || !p->pCallback) return false;
  ZuBusMeteringCallbackInfo info{};
  info.pCookie = p->pCookie;
  info.gameObjID = in_gameObjectID;
  info.pMetering = in_pMetering;
  info.channelConfig = in_channelConfig;
  info.eMeteringFlags = p->eFlags;
  CallbackScope scope;
  p->pCallback(&info);
  return true;
}

bool CZuBusCallbackMgr::DoDeviceMeteringCallback(ZuOutputDeviceID in_idOutput,
                                                 ZuOutputDeviceMeteringCallbackInfo& io_info) {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const auto* p = Find(m_ListDeviceMeteringCallbacks, in_idOutput);
  if (!p || !p->pCallback) return false;
  io_info.pCookie = p->pCookie;
  io_info.eMeteringFlags = p->eFlags;
  CallbackScope scope;
  p->pCallback(&io_info);
  return true;
}

bool CZuBusCallbackMgr::IsVolumeCallbackEnabled(ZuUniqueID in_busID) const {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const BusCallbackInfo* p = Find(m_ListCallbacks, in_busID);
  return p && p->pCallback;
}

ZuMeteringFlags CZuBusCallbackMgr::IsMeteringCallbackEnabled(ZuUniqueID in_busID) const {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const auto* p = Find(m_ListMeteringCallbacks, in_busID);
  // Gives the flags to compute rather than a yes or no; a missing entry and one without a callback
  // both give ZU_NoMetering.
  return p && p->pCallback ? p->eFlags : ZU_NoMetering;
}

ZuMeteringFlags CZuBusCallbackMgr::IsDeviceMeteringCallbackEnabled(ZuOutputDeviceID in_idOutput) const {
  ZuAutoLock<CZuLock> lock(m_csLock);
  const auto* p = Find(m_ListDeviceMeteringCallbacks, in_idOutput);
  return p && p->pCallback ? p->eFlags : ZU_NoMetering;
}
