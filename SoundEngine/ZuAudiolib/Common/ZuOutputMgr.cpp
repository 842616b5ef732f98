/*
 * Keeps the list of output devices and decides how many buffers the engine renders per frame. Init
 * creates a dummy primary device and a helper thread; InitMainDevice then swaps the dummy for the
 * requested device, and further devices are added, replaced or removed while the list, the device
 * count and the set of claimed listeners are kept in step. IsDataNeeded asks the sinks for their
 * demand and, on the way, carries out resets, reconnects and delayed suspends. When no device sets
 * the pace, the helper thread wakes the audio thread instead. The primary device is linked first,
 * and several steps rely on that.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"

CZuOutputMgr::ZuDeviceList CZuOutputMgr::m_listDevices = {nullptr, nullptr, 0};
ZuRamp CZuOutputMgr::m_masterVolume(1.f, 1.f);
ZuDeviceCapture::NameTemplate CZuOutputMgr::m_captureName;
// A reset is pending while this counter differs from m_uLastReset. ResetMainDevice raises it, and
// ManageDevicesState compares the two once per call.
std::atomic<ZuUInt32> CZuOutputMgr::m_uResetDevice{0};
std::atomic<ZuUInt32> CZuOutputMgr::m_uLastReset{0};
std::atomic<bool> CZuOutputMgr::m_bAllSecondaryOutputs{false};
std::atomic<ZuUInt32> CZuOutputMgr::m_eEngineSuspendState{CZuOutputMgr::eActive};
std::atomic<bool> CZuOutputMgr::m_bRenderWhileSuspended{true};
std::atomic<bool> CZuOutputMgr::m_bStopSuspendThread{false};
ZuThread CZuOutputMgr::m_hSuspendedThread = 0;
ZuSemaphore CZuOutputMgr::m_hRunSuspendedThread;
bool CZuOutputMgr::m_bSuspendThreadRunning = false;
ZuUInt32 CZuOutputMgr::m_uSuspendDelay = 0;
// The union of all devices' listener sets. FindDevice uses it to tell whether a listener is
// claimed by some device.
ZuListenerSet CZuOutputMgr::m_setAssignedListeners;
std::atomic<ZuDeviceStatusCallbackFunc> CZuOutputMgr::s_pSinkCallback{nullptr};
std::atomic<CZuOutputMgr::MainDeviceState> CZuOutputMgr::m_mainDeviceState{CZuOutputMgr::PreInitBank};
// Below 0 means that no volume is saved, as a real volume may be 0.
ZuReal32 CZuOutputMgr::m_fVolumeBeforeSuspend = -1.f;
// When set, this function answers IsDataNeeded by itself, and the devices are not managed from
// there.
std::atomic<CZuOutputMgr::DataNeededFunc> CZuOutputMgr::s_pfnDataNeeded{nullptr};
void* CZuOutputMgr::s_pDataNeededCookie = nullptr;

namespace {

// A copy of the list length that can be read without touching the list. Link and Unlink store it
// with release order after changing the links, and HasAnyDevice reads it with acquire.
std::atomic<ZuUInt32> s_uNumDevicesStorage{0};

// The buffer period used for timing, never the global itself: below 1 ms it counts as 10.
ZuUInt32 TickMs() {
  const ZuTimeMs t = ZuAudioLibSettings::g_msPerBufferTick;
  return t < 1 ? 10u : (ZuUInt32)t;
}

bool Contains(const ZuListenerSet& in_set, ZuGameObjectID in_id) { return in_set.Exists(in_id) != nullptr; }

// Adds the listener keeping the set sorted; false when out of memory.
bool InsertSorted(ZuListenerSet& io_set, ZuGameObjectID in_id) { return io_set.Set(in_id) != nullptr; }

bool Overlap(const ZuListenerSet& in_a, const ZuListenerSet& in_b) {
  for (ZuUInt32 i = 0; i < in_a.Length(); ++i)
    if (Contains(in_b, in_a[i])) return true;
  return false;
}

// Null when memory runs out. The block must go back through FreeDevice, which runs the destructor
// and uses the same pool.
ZuDevice* NewDevice(ZuOutputDeviceID in_key, const ZuOutputSettings& in_settings, bool in_bPrimary,
                    bool in_bFollowDefault) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuDevice));
  return p ? ::new (p) ZuDevice(in_key, in_settings, in_bPrimary, in_bFollowDefault) : nullptr;
}

void FreeDevice(ZuDevice* in_pDevice) {
  in_pDevice->~ZuDevice();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pDevice);
}

// The device ID fills the upper 32 bits and the share set the lower: device 2 with share set 5
// gives 0x0000000200000005. The cast before the shift keeps the upper half from being lost.
ZuOutputDeviceID MakeID(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice) {
  return ((ZuOutputDeviceID)in_idDevice << 32) | in_shareSet;
}

}  // namespace

bool CZuOutputMgr::HasAnyDevice() { return s_uNumDevicesStorage.load(std::memory_order_acquire) != 0; }

// ---- list

void CZuOutputMgr::Link(ZuDevice* in_pDevice, bool in_bFirst) {
  // The primary device goes to the front, because resets and the fallback for timing address the
  // first entry.
  if (in_bFirst) {
    in_pDevice->pNextItem = m_listDevices.pFirst;
    m_listDevices.pFirst = in_pDevice;
    if (!m_listDevices.pLast) m_listDevices.pLast = in_pDevice;
  } else {
    in_pDevice->pNextItem = nullptr;
    if (m_listDevices.pLast)
      m_listDevices.pLast->pNextItem = in_pDevice;
    else
      m_listDevices.pFirst = in_pDevice;
    m_listDevices.pLast = in_pDevice;
  }
  ++m_listDevices.uLength;
  s_uNumDevicesStorage.store(m_listDevices.uLength, std::memory_order_release);
}

// Takes the device out without freeing it. A device that is not in the list leaves the links and
// the length as they are.
void CZuOutputMgr::Unlink(ZuDevice* in_pDevice) {
  ZuDevice* pPrev = nullptr;
  for (ZuDevice* p = m_listDevices.pFirst; p; pPrev = p, p = p->pNextItem) {
    if (p != in_pDevice) continue;
    if (pPrev)
      pPrev->pNextItem = p->pNextItem;
    else
      m_listDevices.pFirst = p->pNextItem;
    if (m_listDevices.pLast == p) m_listDevices.pLast = pPrev;
    p->pNextItem = nullptr;
    --m_listDevices.uLength;
    break;
  }
  s_uNumDevicesStorage.store(m_listDevices.uLength, std::memory_order_release);
}

void CZuOutputMgr::DestroyDevice(ZuDevice* in_pDevice) { FreeDevice(in_pDevice); }

// ---- life

ZURESULT CZuOutputMgr::Init() {
  // A second Init tears the running state down first, so the thread and semaphore are not created
  // twice.
  if (m_bSuspendThreadRunning || m_listDevices.pFirst) Term();
  m_bStopSuspendThread = false;
  m_eEngineSuspendState = eActive;
  m_uSuspendDelay = 0;
  m_bRenderWhileSuspended = true;
  m_fVolumeBeforeSuspend = -1.f;
  // The semaphore has to exist before the thread that waits on it. It starts at 0, so the thread
  // sleeps until StartSilentMode or TermAll releases it.
  if (ZUPLATFORM::ZuCreateSemaphore(m_hRunSuspendedThread, 0) != ZU_Success) return ZU_Fail;
  ZUPLATFORM::ZuCreateThread(SuspendedThreadFunc, nullptr, g_PDSettings.threadOutputMgr, &m_hSuspendedThread,
                             "ZU Suspended");
  if (!ZUPLATFORM::ZuIsValidThread(&m_hSuspendedThread)) {
    ZUPLATFORM::ZuDestroySemaphore(m_hRunSuspendedThread);
    return ZU_Fail;
  }
  // Set as soon as the thread exists, since the error returns below leave it running and TermAll
  // goes by this flag to stop it.
  m_bSuspendThreadRunning = true;

  ZuOutputSettings settings{};
  settings.idDevice = 0xFFFFFFFFu;
  // A dummy stands in as primary until InitMainDevice runs, so a lookup of output 0 already finds
  // a device.
  ZuDevice* pDevice = NewDevice(MakeID(0, 0xFFFFFFFFu), settings, true, true);
  if (!pDevice) return ZU_InsufficientMemory;
  if (pDevice->CreateDummy(ZuDevice::eActive) != ZU_Success) {
    FreeDevice(pDevice);
    return ZU_InsufficientMemory;
  }
  const ZURESULT e = pDevice->InitDefaultAngles();
  if (e != ZU_Success) {
    FreeDevice(pDevice);
    return e;
  }
  Link(pDevice, true);
  return ZU_Success;
}

void CZuOutputMgr::Term() {
  ZuSeamCalls::Record("CZuOutputMgr::Term");
  TermAll();
}

void CZuOutputMgr::TermIfRunning() {
  if (m_listDevices.pFirst || m_bSuspendThreadRunning) TermAll();
}

void CZuOutputMgr::TermAll() {
  ZuDevice* pPrimary = nullptr;
  // Each device is unlinked before its removal is announced, so a callback that looks it up no
  // longer finds it. The primary is set aside and goes after all the others.
  while (ZuDevice* p = m_listDevices.pFirst) {
    Unlink(p);
    if (p->m_bPrimaryMaster && !pPrimary) {
      pPrimary = p;
      continue;
    }
    NotifyDeviceStatus(p, ZuAudioDeviceEvent_Removal, ZU_Success);
    DestroyDevice(p);
  }
  if (pPrimary) {
    NotifyDeviceStatus(pPrimary, ZuAudioDeviceEvent_Removal, ZU_Success);
    DestroyDevice(pPrimary);
  }
  m_masterVolume = ZuRamp(1.f, 1.f);
  m_captureName.Term();
  m_setAssignedListeners.Term();
  m_mainDeviceState = PreInitBank;
  m_bAllSecondaryOutputs = false;
  if (m_bSuspendThreadRunning) {
    // The flag comes before the release, so the woken thread sees it and leaves both of its loops.
    // The semaphore may be destroyed only after the thread has been joined.
    m_bStopSuspendThread = true;
    ZUPLATFORM::ZuReleaseSemaphore(m_hRunSuspendedThread);
    ZUPLATFORM::ZuWaitForSingleThread(&m_hSuspendedThread);
    ZUPLATFORM::ZuClearThread(&m_hSuspendedThread);
    ZUPLATFORM::ZuDestroySemaphore(m_hRunSuspendedThread);
    m_bSuspendThreadRunning = false;
  }
  m_uLastReset = 0;
  m_uResetDevice = 0;
}

// The status callback is taken out during the teardown, so no removals are announced, and is then
// put back. The scripted data source is dropped for good.
void CZuOutputMgr::ResetStandIn() {
  const ZuDeviceStatusCallbackFunc pCallback = s_pSinkCallback;
  s_pSinkCallback = nullptr;
  TermAll();
  s_pSinkCallback = pCallback;
  s_pfnDataNeeded = nullptr;
  s_pDataNeededCookie = nullptr;
  m_bAllSecondaryOutputs = false;
  m_eEngineSuspendState = eActive;
  m_bRenderWhileSuspended = true;
  m_uSuspendDelay = 0;
  m_fVolumeBeforeSuspend = -1.f;
  m_uResetDevice = 0;
  m_uLastReset = 0;
  m_mainDeviceState = PreInitBank;
}

// ---- notifications

void CZuOutputMgr::NotifyDeviceStatus(const ZuDevice* in_pDevice, ZuAudioDeviceEvent in_eEvent, ZURESULT in_eResult) {
  // Read once into a local, so the null test and the call use the same pointer even if the
  // callback is changed meanwhile.
  const ZuDeviceStatusCallbackFunc pCallback = s_pSinkCallback;
  if (!pCallback || !in_pDevice) return;
  pCallback(ZU::SoundEngine::GetGlobalPluginContext(), in_pDevice->m_userSettings.audioDeviceShareset,
                  in_pDevice->m_userSettings.idDevice, in_eEvent, in_eResult);
}

void CZuOutputMgr::WakeAudioThread() {
  if (g_pAudioMgr) g_pAudioMgr->m_audioThread.WakeupEventsConsumer();
}

// The incoming device ID is discarded even if it is not zero; the share set is kept unless it is
// 0. With devices 7 and 9 where 9 is the default, the result is 9; if neither is marked, it is the
// first, 7. When no list can be had, the ID stays 0.
void CZuOutputMgr::ReplaceIDForDefaultDevice(ZuUniqueID& io_shareSet, ZuUInt32& io_idDevice) {
  io_idDevice = 0;
  if (io_shareSet == 0) io_shareSet = ZuDevice::kSystemShareSet;
  static constexpr ZuUInt32 kMaxDevices = 20;
  ZuDeviceDescription devices[kMaxDevices];
  // Goes in as the capacity of the array and comes back as the number of devices found.
  ZuUInt32 uCount = kMaxDevices;
  if (ZU::SoundEngine::GetDeviceList(io_shareSet, uCount, devices) != ZU_Success || uCount == 0) return;
  io_idDevice = devices[0].idDevice;
  for (ZuUInt32 i = 0; i < uCount; ++i)
    if (devices[i].isDefaultDevice) {
      io_idDevice = devices[i].idDevice;
      break;
    }
}

// ---- lookups

ZuDevice* CZuOutputMgr::FindByHalves(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice, bool in_bFindAny) {
  const ZuOutputDeviceID id = MakeID(in_shareSet, in_idDevice);
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_uDeviceID == id) return p;
  // A separate second pass, so an exact match further down the list wins over an earlier device
  // that merely shares the share set.
  if (in_bFindAny)
    for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
      if (p->m_userSettings.audioDeviceShareset == in_shareSet) return p;
  return nullptr;
}

ZuDevice* CZuOutputMgr::GetDevice(ZuOutputDeviceID in_idOutput) {
  if (in_idOutput == 0) return GetPrimaryDevice();
  ZuUniqueID shareSet = (ZuUniqueID)in_idOutput;
  ZuUInt32 idDevice = (ZuUInt32)(in_idOutput >> 32);
  return GetDevice(shareSet, idDevice, false);
}

// Both halves are written back: two zeros become those of the primary device, and a single zero
// half is resolved to the default device. The caller can therefore read which device was really
// looked for.
ZuDevice* CZuOutputMgr::GetDevice(ZuUniqueID& io_shareSet, ZuUInt32& io_idDevice, bool in_bFindAny) {
  if (io_shareSet == 0 && io_idDevice == 0) {
    ZuDevice* pPrimary = GetPrimaryDevice();
    if (pPrimary) {
      io_shareSet = (ZuUniqueID)pPrimary->m_uDeviceID;
      io_idDevice = (ZuUInt32)(pPrimary->m_uDeviceID >> 32);
    }
    return pPrimary;
  }
  // Has to be worked out before the next line, which fills in the zero device ID that this test
  // depends on.
  const bool bAny = in_bFindAny && io_idDevice == 0 && io_shareSet != 0;
  if (io_shareSet == 0 || io_idDevice == 0) ReplaceIDForDefaultDevice(io_shareSet, io_idDevice);
  return FindByHalves(io_shareSet, io_idDevice, bAny);
}

ZURESULT CZuOutputMgr::EnableMeteringCallback(ZuOutputDeviceID in_idOutput, ZuMeteringFlags in_eFlags) {
  (void)in_eFlags;
  return GetDevice(in_idOutput) ? ZU_Success : ZU_DeviceNotFound;
}

ZuDevice* CZuOutputMgr::FindSystemDevice(const ZuDevice* in_pExcept) {
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p != in_pExcept && p->m_userSettings.audioDeviceShareset == ZuDevice::kSystemShareSet) return p;
  return nullptr;
}

ZuDevice* CZuOutputMgr::GetPrimaryDevice() {
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_bPrimaryMaster) return p;
  return nullptr;
}

ZuDevice* CZuOutputMgr::GetPluginDevice(ZuPluginID in_pluginID) {
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_uSinkPluginID == in_pluginID) return p;
  return nullptr;
}

ZuDevice* CZuOutputMgr::FindDevice(const ZU::CZuBusCtx& in_busCtx) {
  CZuBus* pBus = in_busCtx.GetBus();
  // A context without a bus names its device directly, and the primary device serves when that one
  // is gone.
  if (!pBus) {
    for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
      if (p->m_uDeviceID == in_busCtx.DeviceID()) return p;
    return GetPrimaryDevice();
  }
  ZuUniqueID shareSet = pBus->DeviceShareset();
  if (shareSet == CZuBus::kNoShareset) {
    for (CZuBus* p = pBus->ParentBusNode(); p; p = p->ParentBusNode())
      if (p->DeviceShareset() != CZuBus::kNoShareset) {
        shareSet = p->DeviceShareset();
        // The share set inherited from the nearest ancestor that names one is kept on the bus, so
        // the next lookup does not climb again.
        pBus->DeviceShareset(shareSet);
        break;
      }
  }
  // A bus that names no share set, or 0, feeds the primary device's, as an output request with
  // share set 0 names the primary device.
  if (shareSet == 0 || shareSet == CZuBus::kNoShareset) {
    const ZuDevice* pPrimary = GetPrimaryDevice();
    if (!pPrimary) return nullptr;
    shareSet = pPrimary->m_userSettings.audioDeviceShareset;
  }
  const ZuGameObjectID listener = in_busCtx.GameObjectID();
  // Tested against all devices, not just those of this share set. If listener 3 is claimed by a
  // device on another share set, a device here with an empty set does not take it, and the result
  // is null.
  const bool bUnassigned = !Contains(m_setAssignedListeners, listener);
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) {
    if (p->m_userSettings.audioDeviceShareset != shareSet) continue;
    if (Contains(p->m_listenersSet, listener)) return p;
    // A device with no listeners of its own renders every listener no device claims.
    if (!p->m_bMultiInstance && p->m_listenersSet.Length() == 0 && bUnassigned) return p;
  }
  return nullptr;
}

// ---- listeners

void CZuOutputMgr::RebuildAssignedListeners() {
  // Built anew because devices on different share sets may hold the same listener. Taking out just
  // one device's listeners would also drop those that another device still claims.
  m_setAssignedListeners.RemoveAll();
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    for (ZuUInt32 i = 0; i < p->m_listenersSet.Length(); ++i) InsertSorted(m_setAssignedListeners, p->m_listenersSet[i]);
}

void CZuOutputMgr::SetListenersOnDevice(ZuListenerSet& io_listeners, ZuDevice& io_device) {
  // The caller's set is handed over, so it must not be relied on afterwards. The device's former
  // listeners remain in the assigned set until RebuildAssignedListeners runs.
  io_device.m_listenersSet.Transfer(io_listeners);
  for (ZuUInt32 i = 0; i < io_device.m_listenersSet.Length(); ++i)
    InsertSorted(m_setAssignedListeners, io_device.m_listenersSet[i]);
}

void CZuOutputMgr::UnsetListenersOnDevice(ZuDevice& io_device) {
  io_device.m_listenersSet.RemoveAll();
  RebuildAssignedListeners();
}

// ---- devices

ZURESULT CZuOutputMgr::InitMainDevice(const ZuOutputSettings& in_settings) {
  ZuSeamCalls::Record("CZuOutputMgr::InitMainDevice", in_settings.audioDeviceShareset);
  ZuOutputSettings settings = in_settings;
  // Decided before the next line fills in the zero halves, after which the request for the default
  // could no longer be recognized.
  const bool bFollowDefault = settings.idDevice == 0 || settings.audioDeviceShareset == 0;
  if (bFollowDefault) ReplaceIDForDefaultDevice(settings.audioDeviceShareset, settings.idDevice);
  const ZuOutputDeviceID key = MakeID(settings.audioDeviceShareset, settings.idDevice);
  if (ZuDevice* pPrimary = GetPrimaryDevice()) {
    // Asking again for the device that already runs changes nothing. One that runs on a dummy is
    // replaced even when its key is the same, which gives the sink another chance.
    if (pPrimary->m_uDeviceID == key && pPrimary->m_eState != ZuDevice::eForcedDummy && !pPrimary->RunsDummy())
      return ZU_Success;
    const bool bReal = !pPrimary->RunsDummy();
    RemoveOutputDevice(0, bReal);
  }
  ZuListenerSet none;
  return _AddOutputDevice(key, settings, none, true, bFollowDefault);
}

// A partial success means that an existing device serves the request, and callers here see that as
// plain success.
ZURESULT CZuOutputMgr::AddOutputDevice(const ZuOutputSettings& in_settings, ZuListenerSet& io_listeners) {
  const bool bFollowDefault = in_settings.idDevice == 0 || in_settings.audioDeviceShareset == 0;
  const ZURESULT e = _AddOutputDevice(MakeID(in_settings.audioDeviceShareset, in_settings.idDevice), in_settings,
                                      io_listeners, false, bFollowDefault);
  return e == ZU_PartialSuccess ? ZU_Success : e;
}

// Gives the device a sink or a dummy, trying at most two rounds. If the plugin is missing or
// unsuitable, the device is moved to the system share set and tried once more; a second failure of
// that kind finds the system share set already in use and ends with a forced dummy.
ZURESULT CZuOutputMgr::InitSink(ZuDevice*& io_pDevice) {
  ZuDevice& d = *io_pDevice;
  if (OfflineRendering::IsEnabled()) return d.CreateDummy(ZuDevice::eActive);
  for (;;) {
    const ZURESULT e = d.CreateSink();
    if (e == ZU_Success || e == ZU_InsufficientMemory) return e;
    if (e == ZU_DeviceNotCompatible) {
      // Marks the dummy as final, so silent mode neither replaces it on entry nor tries to
      // reactivate the device on exit.
      d.m_bSinkIncompatible = true;
      return d.CreateDummy(ZuDevice::eActive);
    }
    // Other errors may pass, so the device gets a forced dummy, which ManageDevicesState later
    // treats as a device to reconnect.
    if (e != ZU_PluginNotRegistered && e != ZU_NotCompatible && e != ZU_IDNotFound)
      return d.CreateDummy(ZuDevice::eForcedDummy);
    if (ZuDevice* pSystem = FindSystemDevice(&d)) {
      io_pDevice = pSystem;  // the caller destroys the new device and carries on with this one
      return ZU_PartialSuccess;
    }
    if (d.m_userSettings.audioDeviceShareset == ZuDevice::kSystemShareSet) return d.CreateDummy(ZuDevice::eForcedDummy);
    // The buses that fed the failed share set follow the device, or they would reach no device.
    CZuBus::ReplaceTopBusSharesets(d.m_userSettings.audioDeviceShareset, ZuDevice::kSystemShareSet);
    d.m_userSettings.audioDeviceShareset = ZuDevice::kSystemShareSet;
    ReplaceIDForDefaultDevice(d.m_userSettings.audioDeviceShareset, d.m_userSettings.idDevice);
    // The key is rebuilt from the new halves, or lookups would still search for the share set that
    // failed.
    d.m_uDeviceID = MakeID(d.m_userSettings.audioDeviceShareset, d.m_userSettings.idDevice);
  }
}

ZURESULT CZuOutputMgr::InitDevice(ZuDevice& io_device, const ZuListenerSet& in_listeners) {
  const ZURESULT eAngles = io_device.InitDefaultAngles();
  if (eAngles != ZU_Success) return eAngles;
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) {
    if (p->m_userSettings.audioDeviceShareset != io_device.m_userSettings.audioDeviceShareset) continue;
    // Devices on one share set must split the listeners between them. Beside a device with
    // listeners 1 and 2, a new one with 3 is accepted, while one with 2 and 3 or with none is
    // refused. A single device with an empty set takes all unclaimed listeners and so leaves no
    // room for another.
    if (in_listeners.Length() == 0 || (!p->m_bMultiInstance && p->m_listenersSet.Length() == 0) ||
        Overlap(in_listeners, p->m_listenersSet))
      return ZU_NoDistinctListener;
  }
  // A second pass, made only after every check has passed, so a refused device does not change the
  // flag of the others.
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_userSettings.audioDeviceShareset == io_device.m_userSettings.audioDeviceShareset) {
      p->m_bMultiInstance = true;
      io_device.m_bMultiInstance = true;
    }
  Link(&io_device, io_device.m_bPrimaryMaster);
  // A capture already under way is extended to the new device, under the next name from the
  // template.
  if (m_captureName.IsSet())
    if (const char* pszName = m_captureName.Next()) io_device.StartOutputCapture(pszName);
  return ZU_Success;
}

ZURESULT CZuOutputMgr::_AddOutputDevice(ZuOutputDeviceID in_key, const ZuOutputSettings& in_settings,
                                        ZuListenerSet& io_listeners, bool in_bMainDevice, bool in_bFollowDefault) {
  ZuOutputSettings settings = in_settings;
  // Read before anything is changed, as only the first attempt at a main device decides
  // m_mainDeviceState.
  const bool bFirstMain = in_bMainDevice && m_mainDeviceState == PreInitBank;
  const ZuUniqueID requested = settings.audioDeviceShareset;
  ZURESULT e = ZU_Success;
  if (settings.audioDeviceShareset != 0 || settings.idDevice != 0) {
    if (settings.audioDeviceShareset == 0 || settings.idDevice == 0)
      ReplaceIDForDefaultDevice(settings.audioDeviceShareset, settings.idDevice);
    // Returns before the listeners are handed over, so the caller's set and the existing device
    // both stay as they were.
    if (FindByHalves(settings.audioDeviceShareset, settings.idDevice, false)) return ZU_PartialSuccess;
  } else if (GetPrimaryDevice()) {
    return ZU_PartialSuccess;
  }
  // A device that follows the default is keyed by the device it resolved to, as the lookups resolve
  // a zero half the same way; keyed by the zero half it could never be found by its own output ID.
  const ZuOutputDeviceID key =
      in_bFollowDefault && settings.audioDeviceShareset != 0 ? MakeID(settings.audioDeviceShareset, settings.idDevice)
                                                             : in_key;
  ZuDevice* pDevice = NewDevice(key, settings, in_bMainDevice, in_bFollowDefault);
  if (!pDevice) {
    e = ZU_InsufficientMemory;
  } else {
    // InitSink may point pDevice at the system device that is already in the list. This second
    // pointer keeps hold of the new block, so that the right one is freed.
    ZuDevice* pNew = pDevice;
    e = InitSink(pDevice);
    if (e == ZU_PartialSuccess) {
      FreeDevice(pNew);
      if (in_bMainDevice) MakePrimary(*pDevice);
    } else {
      if (e == ZU_Success) e = InitDevice(*pDevice, io_listeners);
      if (e != ZU_Success) {
        // No unlink is needed, because InitDevice links the device only after its last check that
        // can fail.
        FreeDevice(pDevice);
        pDevice = nullptr;
      }
    }
  }
  if (bFirstMain) {
    const ZuDevice* pFirst = m_listDevices.pFirst;
    // Having some device is not enough: the first one must carry the share set asked for. If the
    // request fell back to the system share set, the state is Failed although a device runs, and
    // StartOutputCapture then refuses to start.
    m_mainDeviceState =
        ((e == ZU_Success || e == ZU_PartialSuccess) && pFirst && pFirst->m_userSettings.audioDeviceShareset == requested)
            ? Initialized
            : Failed;
  }
  // On failure there is no device left to pass to NotifyDeviceStatus, so the callback gets the IDs
  // from the settings instead.
  if (e != ZU_Success && e != ZU_PartialSuccess) {
    if (const ZuDeviceStatusCallbackFunc pCallback = s_pSinkCallback)
      pCallback(ZU::SoundEngine::GetGlobalPluginContext(), settings.audioDeviceShareset, settings.idDevice,
                      ZuAudioDeviceEvent_Initialization, e);
    return e;
  }
  // Has to be read before the next line replaces the set.
  const bool bHadListeners = pDevice->m_listenersSet.Length() != 0;
  SetListenersOnDevice(io_listeners, *pDevice);
  if (bHadListeners) RebuildAssignedListeners();  // a carried-on device gave its old set up
  CZuLEngine::ReevaluateGraph(false);
  NotifyDeviceStatus(pDevice, ZuAudioDeviceEvent_Initialization, ZU_Success);
  return e;
}

void CZuOutputMgr::MakePrimary(ZuDevice& io_device) {
  if (io_device.m_bPrimaryMaster) return;
  if (GetPrimaryDevice()) return;  // never two
  // Taken out and linked again, because a primary device belongs at the front of the list.
  Unlink(&io_device);
  io_device.m_bPrimaryMaster = true;
  Link(&io_device, true);
}

ZURESULT CZuOutputMgr::RemoveOutputDevice(ZuOutputDeviceID in_idOutput, bool in_bNotify) {
  ZuDevice* pDevice = nullptr;
  if (in_idOutput == 0) {
    pDevice = GetPrimaryDevice();
  } else {
    ZuUniqueID shareSet = (ZuUniqueID)in_idOutput;
    ZuUInt32 idDevice = (ZuUInt32)(in_idOutput >> 32);
    // Output IDs given with a zero device half may match any device of the share set here, unlike
    // in the lookup used for volume.
    pDevice = GetDevice(shareSet, idDevice, true);
  }
  if (!pDevice) return ZU_Fail;
  Unlink(pDevice);
  // Done after the unlink, so the listeners of the departing device are no longer counted.
  if (pDevice->m_listenersSet.Length()) RebuildAssignedListeners();
  if (in_bNotify && !pDevice->RunsDummy()) NotifyDeviceStatus(pDevice, ZuAudioDeviceEvent_Removal, ZU_Success);
  DestroyDevice(pDevice);
  CZuLEngine::ReevaluateGraph(false);
  // The capture template ends with the last device.
  if (!m_listDevices.pFirst) m_captureName.Term();
  return ZU_Success;
}

ZURESULT CZuOutputMgr::ReplaceDevice(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_idOutput) {
  ZuSeamCalls::Record("CZuOutputMgr::ReplaceDevice", in_idOutput);
  ZuUniqueID shareSet = (ZuUniqueID)in_idOutput;
  ZuUInt32 idDevice = (ZuUInt32)(in_idOutput >> 32);
  ZuDevice* pOld = in_idOutput == 0 ? GetPrimaryDevice() : GetDevice(shareSet, idDevice, true);
  if (!pOld) return ZU_DeviceNotFound;
  // Copied because the old device is destroyed before the new one is created. Running out of
  // memory here returns before any bus or device has been touched.
  ZuListenerSet listeners;
  for (ZuUInt32 i = 0; i < pOld->m_listenersSet.Length(); ++i)
    if (!listeners.AddLast(pOld->m_listenersSet[i])) return ZU_InsufficientMemory;
  ZuOutputSettings settings = in_settings;
  // A zero share set keeps the old one. Otherwise the buses that fed the old share set are moved
  // to the new one, so that they still find a device.
  if (settings.audioDeviceShareset == 0)
    settings.audioDeviceShareset = pOld->m_userSettings.audioDeviceShareset;
  else
    CZuBus::ReplaceTopBusSharesets(pOld->m_userSettings.audioDeviceShareset, settings.audioDeviceShareset);
  const bool bPrimary = pOld->m_bPrimaryMaster;
  CZuLEngine::ReevaluateGraph(true);
  // The old device is gone after this call, so what is needed from it has been read above.
  RemoveOutputDevice(pOld->m_uDeviceID, true);
  // Stored before a zero device ID is resolved below, so the settings keep the request as it was
  // made.
  if (bPrimary) g_settings.settingsMainOutput = settings;
  const bool bFollowDefault = settings.idDevice == 0;
  if (bFollowDefault) ReplaceIDForDefaultDevice(settings.audioDeviceShareset, settings.idDevice);
  return _AddOutputDevice(MakeID(settings.audioDeviceShareset, settings.idDevice), settings, listeners, bPrimary,
                          bFollowDefault);
}

ZURESULT CZuOutputMgr::SetOutputVolume(ZuOutputDeviceID in_idOutput, ZuReal32 in_fVolume) {
  ZuDevice* pDevice = GetDevice(in_idOutput);
  if (!pDevice) return ZU_DeviceNotFound;
  // Only the end point of the ramp moves, so the volume glides there from its previous value.
  pDevice->m_fVolume.fNext = in_fVolume;
  return ZU_Success;
}

void CZuOutputMgr::EndOfFrame() {
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) p->FrameEnd();
  // The ramp is flat from here on, until a new target is set.
  m_masterVolume.fPrev = m_masterVolume.fNext;
}

// ---- frame budget

ZuUInt32 CZuOutputMgr::IsDataNeeded() {
  if (DataNeededFunc pfn = s_pfnDataNeeded) return pfn(s_pDataNeededCookie);
  return ManageDevicesState(false);
}

// Returns the number of buffers to render now: the smallest demand among the active devices that
// count for the budget. It also finishes suspends and wakeups that are due, performs a requested
// reset and reconnects devices, and it can return 0 when there is nothing to do.
ZuUInt32 CZuOutputMgr::ManageDevicesState(bool in_bDoReinitNow) {
  const ZuUInt32 uTick = TickMs();
  // The number of buffers in a second. With a tick of 10 ms that is 100, so with four refills,
  // reconnects are tried at remainders 0 to 3 of every 100 buffers rather than at each call. The
  // lower bound of 1 avoids a division by zero for ticks above 1000 ms.
  const ZuUInt32 uPeriod = 1000u / uTick > 0 ? 1000u / uTick : 1u;
  const ZuUInt32 uBufferTick = g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0;
  const bool bReinit = in_bDoReinitNow || (uBufferTick % uPeriod) < g_PDSettings.uNumRefillsInVoice;

  const ZuUInt32 eState = m_eEngineSuspendState;
  // A countdown that reached 0 in an earlier call is completed here, now with no delay.
  if (m_uSuspendDelay == 0 && (eState == eSuspendPending || eState == eWakeupPending))
    SetDeviceSuspended(eState == eSuspendPending, m_bRenderWhileSuspended, 0);

  const ZuUInt32 uReset = m_uResetDevice.load();
  // Several requests since the last call lead to a single reset, because only the difference
  // between the counters matters.
  if (uReset != m_uLastReset.load() && m_listDevices.pFirst) {
    m_uLastReset = uReset;
    if (m_eEngineSuspendState == eActive) m_listDevices.pFirst->ForceReset();
  }

  const bool bAsk = m_eEngineSuspendState == eActive || m_eEngineSuspendState == eSuspendPending;
  ZuUInt32 uResult = 0xFFFFFFFFu;
  bool bAllSecondary = true;
  ZuUInt32 uReconnects = 0;
  ZuUInt32 n = 0;
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) {
    // A device without a sink counts as waiting to be activated.
    ZuUInt32 eDevState = ZuDevice::eToActivate;
    if (p->Sink()) {
      eDevState = p->m_eState;
      if (bAsk) {
        const ZURESULT e = p->Sink()->IsDataNeeded(n);
        // This puts devices on a forced dummy among those to reconnect.
        if (eDevState != ZuDevice::eActive) eDevState = ZuDevice::eToActivate;
        if (e == ZU_Fail) {
          p->ForceReset();
          eDevState = ZuDevice::eToActivate;
        }
      }
    }
    bool bContributes = eDevState == ZuDevice::eActive;
    if (eDevState == ZuDevice::eToActivate && bReinit) {
      ++uReconnects;
      // Asked again after the reconnect, since the earlier answer came from the sink that was
      // replaced.
      bContributes = p->ReInitSink() == ZU_Success && p->Sink() && p->Sink()->IsDataNeeded(n) == ZU_Success;
    }
    if (bContributes && !p->IsSecondaryForBudget()) {
      // The smallest demand wins: if two devices ask for 3 and 2 buffers, 2 are rendered, so
      // neither gets more than it asked for.
      if (n < uResult) uResult = n;
      bAllSecondary = false;
    }
  }
  const bool bWasAllSecondary = m_bAllSecondaryOutputs;
  m_bAllSecondaryOutputs = bAllSecondary;
  if (!m_listDevices.pFirst) return 0;

  if (!bAllSecondary) {
    // In the first frame after the silent phase, the demand of the first device's sink is taken in
    // place of the minimum.
    if (bWasAllSecondary && m_eEngineSuspendState == eActive && m_listDevices.pFirst->Sink())
      m_listDevices.pFirst->Sink()->IsDataNeeded(uResult);
  } else {
    IZuSinkPluginBase* pFirstSink = m_listDevices.pFirst->Sink();
    if (!pFirstSink || pFirstSink->IsDataNeeded(uResult) != ZU_Success) {
      m_uLastReset = m_uLastReset.load() - 1;  // the primary device is reset at the next frame
      return 0;
    }
    if (!bWasAllSecondary) {
      // On the change to no pacing device, all go onto dummies and the helper thread takes over
      // the timing, so nothing is rendered in this frame.
      StartSilentMode(true, false);
      uResult = 0;
    }
  }
  if (uReconnects) CZuLEngine::ReevaluateGraph(false);

  // The largest value is the starting one and means that no device gave an answer.
  if (uResult == 0 || uResult == 0xFFFFFFFFu) return 0;
  // Counts the delay down by the time about to be rendered. With 100 ms left and 2 buffers of 10
  // ms, 80 remain. With 15 ms left before a suspend, the result is cut to 1 buffer and the delay
  // becomes 0, so the next call completes the suspend.
  const ZuUInt64 uSpan = (ZuUInt64)uResult * uTick;
  if (m_uSuspendDelay > uSpan) {
    m_uSuspendDelay -= (ZuUInt32)uSpan;
  } else if (m_eEngineSuspendState == eSuspendPending) {
    const ZuUInt32 u = m_uSuspendDelay / uTick;
    uResult = u > 1 ? u : 1;
    m_uSuspendDelay = 0;
  } else if (m_eEngineSuspendState == eWakeupPending) {
    m_uSuspendDelay = 0;
  }
  return uResult;
}

// ---- suspension and silent mode

ZURESULT CZuOutputMgr::SetDeviceSuspended(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelayMs) {
  ZuSeamCalls::Record("CZuOutputMgr::SetDeviceSuspended",
                      ((ZuUInt64)in_uDelayMs << 2) | (in_bSuspend ? 1u : 0u) | (in_bRender ? 2u : 0u));
  const ZuUInt32 eState = m_eEngineSuspendState;
  // The engine is already in the wanted state, so only the render flag can change. While active,
  // that flag stays true whatever is passed.
  if ((in_bSuspend && eState == eSuspended) || (!in_bSuspend && eState == eActive)) {
    if (in_bRender != m_bRenderWhileSuspended) m_bRenderWhileSuspended = in_bRender || !in_bSuspend;
    return ZU_PartialSuccess;
  }
  ZuUInt32 uDelay = in_uDelayMs;
  if (in_bSuspend && eState == eActive) {
    m_eEngineSuspendState = eSuspendPending;
    // Saved only when leaving the active state. A second suspend while one is pending takes the
    // other branch, so the volume already set to 0 does not overwrite the saved one.
    m_fVolumeBeforeSuspend = m_masterVolume.fNext;
    m_masterVolume.fNext = 0.f;
    const ZuUInt32 uMin = TickMs() * g_PDSettings.uNumRefillsInVoice;
    // A delay other than 0 is stretched to cover the refills of a voice: with a 10 ms tick and
    // four refills, 5 ms becomes 40 ms. A delay of 0 stays immediate.
    if (uDelay != 0 && uDelay < uMin) uDelay = uMin;
  } else {
    m_eEngineSuspendState = in_bSuspend ? eSuspendPending : eWakeupPending;
  }
  m_uSuspendDelay = uDelay;
  // A delay of at least one tick is left to ManageDevicesState to count down. A shorter one is
  // carried out at once.
  if (uDelay >= TickMs()) {
    m_bRenderWhileSuspended = in_bRender;
    return ZU_PartialSuccess;
  }
  m_uSuspendDelay = 0;
  if (!in_bSuspend) {
    // Must come before ExitSilentMode, which calls ManageDevicesState. That would find a pending
    // wakeup with no delay left and call back into this method.
    m_eEngineSuspendState = eActive;
    m_bRenderWhileSuspended = true;
    if (m_fVolumeBeforeSuspend >= 0.f) m_masterVolume.fNext = m_fVolumeBeforeSuspend;
    m_fVolumeBeforeSuspend = -1.f;
    ExitSilentMode();
    ZU::SoundEngine::_CallGlobalExtensions(ZuGlobalCallbackLocation_WakeupFromSuspend);
    return ZU_Success;
  }
  m_bRenderWhileSuspended = in_bRender;
  const ZURESULT e = StartSilentMode(in_bRender, false);
  // The state stays at suspend pending with a delay of 0, so the next ManageDevicesState tries
  // again.
  if (e != ZU_Success) return e;
  m_eEngineSuspendState = eSuspended;
  ZU::SoundEngine::_CallGlobalExtensions(ZuGlobalCallbackLocation_Suspend);
  return ZU_Success;
}

// Puts the devices onto forced dummies. A failure does not stop the loop, so the others still get
// theirs, and the first error is returned.
ZURESULT CZuOutputMgr::StartSilentMode(bool in_bRender, bool in_bNotify) {
  ZuSeamCalls::Record("CZuOutputMgr::StartSilentMode", (in_bRender ? 1u : 0u) | (in_bNotify ? 2u : 0u));
  ZURESULT eFirst = ZU_Success;
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) {
    if (p->m_bSinkIncompatible) continue;  // already on its final dummy
    const ZURESULT e = p->CreateDummy(ZuDevice::eForcedDummy);
    if (e != ZU_Success && eFirst == ZU_Success) eFirst = e;
  }
  if (m_listDevices.pFirst) CZuLEngine::ReevaluateGraph(false);
  m_bRenderWhileSuspended = in_bRender;
  // Set before the semaphore is released, since the helper thread keeps waking the audio thread
  // only while this flag is true. Set afterwards, the thread could find it false and go back to
  // waiting.
  m_bAllSecondaryOutputs = eFirst == ZU_Success;
  if (m_bSuspendThreadRunning) ZUPLATFORM::ZuReleaseSemaphore(m_hRunSuspendedThread);
  return eFirst;
}

// Marks the devices for activation and reconnects them at once, without waiting for the periodic
// window. The result is true when at least one device sets the pace again; with a scripted budget
// the flag is only read, not updated.
bool CZuOutputMgr::ExitSilentMode() {
  ZuSeamCalls::Record("CZuOutputMgr::ExitSilentMode");
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem)
    if (p->m_eState != ZuDevice::eToActivate && !p->m_bSinkIncompatible) p->SetState(ZuDevice::eToActivate);
  if (!s_pfnDataNeeded) ManageDevicesState(true);
  return !m_bAllSecondaryOutputs;
}

void CZuOutputMgr::ResetMainDevice() {
  if (OfflineRendering::IsEnabled()) return;
  // Only raises the counter, so the reset itself happens in ManageDevicesState and not in the
  // calling thread.
  ++m_uResetDevice;
  WakeAudioThread();
}

void* CZuOutputMgr::SuspendedThreadFunc(void*) {
  ZU::MemoryMgr::InitForThread();
  // Computed once when the thread starts, so a later change of the tick does not alter its pace.
  const ZuInt64 periodNs = (ZuInt64)TickMs() * 1000000;
  while (!m_bStopSuspendThread) {
    ZUPLATFORM::ZuWaitForSemaphore(m_hRunSuspendedThread);
    // Paces the audio thread with sleeps for as long as no device does so. When a device takes
    // over or the engine stops, the thread goes back to waiting on the semaphore.
    while (m_bAllSecondaryOutputs && !m_bStopSuspendThread) {
      // A scripted budget is a test's own clock.
      if ((m_bRenderWhileSuspended || m_eEngineSuspendState != eSuspended) && !s_pfnDataNeeded) WakeAudioThread();
      ZUPLATFORM::SleepNanoseconds(periodNs);
    }
  }
  ZU::MemoryMgr::TermForThread();
  return nullptr;
}

// ---- capture

void CZuOutputMgr::StartOutputCapture(const char* in_pszName) {
  // One capture runs at a time, and it needs the main device to have started on the share set
  // asked for.
  if (m_captureName.IsSet() || m_mainDeviceState != Initialized) return;
  if (!in_pszName || !in_pszName[0]) return;
  if (m_captureName.Init(in_pszName) != ZU_Success) return;
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) {
    // The primary device records under the given name itself, the others under names drawn from
    // the template.
    if (p->m_bPrimaryMaster) {
      p->StartOutputCapture(in_pszName);
    } else if (const char* pszName = m_captureName.Next()) {
      p->StartOutputCapture(pszName);
    }
  }
}

void CZuOutputMgr::StopOutputCapture() {
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) p->StopOutputCapture();
  // Clearing the template also allows a new capture to start.
  m_captureName.Term();
}

void CZuOutputMgr::AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength) {
  if (!in_pszText && in_uLength) return;
  // The text comes with a length and need not end in a zero, so a terminated copy is made: 5
  // characters take 6 bytes. A null text of length 0 gives an empty marker.
  char* pCopy = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, (size_t)in_uLength + 1));
  if (!pCopy) return;
  if (in_uLength) memcpy(pCopy, in_pszText, in_uLength);
  pCopy[in_uLength] = 0;
  for (ZuDevice* p = m_listDevices.pFirst; p; p = p->pNextItem) p->AddOutputCaptureMarker(pCopy, in_uLength);
  // All devices share this one copy, so they may use it only during the calls above.
  ZU::MemoryMgr::Free(ZuMemID_Object, pCopy);
}
