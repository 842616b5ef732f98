/*
 * Creates and destroys the manager, its streams and its devices, and holds the state they share in
 * static members and globals. A device must exist before a file stream can do I/O, and its ID is
 * its index in the device array, which streams, the resolver and the pinned files use to find it.
 * File streams are built, opened and handed out only if the open was accepted; a stream over
 * memory needs no open. The free functions act on the same static state and take no lock here.
 */
#include "StreamManager/Common/ZuStreamMgr.h"

#include <math.h>
#include <sched.h>
#include <string.h>

#include "StreamManager/Common/ZuAutoStmDeferredLinedUp.h"
#include "StreamManager/Common/ZuAutoStmMemory.h"
#include "StreamManager/Common/ZuDeviceDeferredLinedUp.h"
#include "StreamManager/Common/ZuStdStmDeferredLinedUp.h"
#include "StreamManager/Common/ZuStmAlloc.h"

namespace ZU {

IZuStreamMgr* IZuStreamMgr::m_pStreamMgr = nullptr;

namespace StreamMgr {

// Holds at most 31 characters and the terminator.
ZuOSChar m_szCurrentLanguage[ZU_MAX_LANGUAGE_NAME_SIZE] = {0};
bool g_bUseIOThread = true;

// Null entries are free slots. They stay in the array when a device goes, so the IDs of the other
// devices do not shift.
CZuStreamMgr::DeviceArray CZuStreamMgr::m_arDevices;
IZuFileLocationResolver* CZuStreamMgr::m_pFileLocationResolver = nullptr;
CZuStreamMgr::ObserverArray CZuStreamMgr::m_arLangChgObserver;

CZuStreamMgr* CZuStreamMgr::Create() {
  CZuStreamMgr* pMgr = ZuStmNew<CZuStreamMgr>(ZuMemID_Streaming);
  if (pMgr) m_pStreamMgr = pMgr;
  return pMgr;
}

CZuDeviceBase* CZuStreamMgr::GetDevice(ZuDeviceID in_deviceID) {
  if (in_deviceID >= m_arDevices.Length()) return nullptr;
  return m_arDevices[in_deviceID];
}

void CZuStreamMgr::Destroy() {
  m_pFileLocationResolver = nullptr;
  // Pinned files are automatic streams of the devices, so they are destroyed while the devices
  // still exist.
  UnpinAllFiles();
  for (ZuUInt32 i = 0; i < m_arDevices.Length(); ++i) {
    if (m_arDevices[i]) m_arDevices[i]->Destroy();
    m_arDevices[i] = nullptr;
  }
  m_arDevices.Term();
  m_arLangChgObserver.Term();
  m_pStreamMgr = nullptr;
  ZuStmDelete(ZuMemID_Streaming, this);
}

ZURESULT CZuStreamMgr::CreateStd(const ZuFileOpenData& in_FileOpen, IZuStdStream*& out_pStream, bool in_bSyncOpen) {
  out_pStream = nullptr;
  // Exactly one of name and ID must be given: with both set, or neither, the two tests are equal
  // and the open is refused.
  if ((in_FileOpen.pszFileName != nullptr) == (in_FileOpen.fileID != ZU_INVALID_FILE_ID)) return ZU_InvalidParameter;
  CZuStdStmDeferredLinedUp* pStream = ZuStmNew<CZuStdStmDeferredLinedUp>(ZuMemID_Streaming);
  if (!pStream) return ZU_InsufficientMemory;
  ZURESULT r = pStream->Open(in_FileOpen, in_bSyncOpen);
  if (r == ZU_Success && in_bSyncOpen) r = pStream->WaitForOpen();
  if (r != ZU_Success) {
    // Destroy rather than a plain delete, since a stream whose open is still in flight cannot be
    // freed yet; the scheduler frees such a stream later.
    pStream->Destroy();
    return r;
  }
  out_pStream = pStream;
  return ZU_Success;
}

ZURESULT CZuStreamMgr::CreateAuto(const ZuFileOpenData& in_FileOpen, const ZuAutoStmHeuristics& in_heuristics,
                                  const ZuAutoStmBufSettings* in_pBufferSettings, IZuAutoStream*& out_pStream,
                                  bool in_bSyncOpen, bool in_bCaching) {
  out_pStream = nullptr;
  // Refused before anything is allocated: an open naming both or neither never reaches the hook,
  // and a loop that ends before it starts has no sequence to follow.
  if ((in_FileOpen.pszFileName != nullptr) == (in_FileOpen.fileID != ZU_INVALID_FILE_ID)) return ZU_InvalidParameter;
  if (!CZuAutoStmBase::IsValidLoop(in_heuristics)) return ZU_InvalidParameter;
  CZuAutoStmDeferredLinedUp* pStream = ZuStmNew<CZuAutoStmDeferredLinedUp>(ZuMemID_Streaming);
  if (!pStream) return ZU_InsufficientMemory;
  pStream->Init(in_heuristics, in_pBufferSettings);
  if (in_bCaching) pStream->SetCachingKind();
  // The open is never waited for, whatever in_bSyncOpen says: the I/O memory an open's stream waits
  // for may be held by the very thread that would wait. The reader meets a failed open in GetBuffer.
  ZURESULT r = pStream->Open(in_FileOpen, in_bSyncOpen);
  if (r != ZU_Success) {
    pStream->Destroy();
    return r;
  }
  out_pStream = pStream;
  return ZU_Success;
}

ZURESULT CZuStreamMgr::CreateAuto(void* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_heuristics,
                                  IZuAutoStream*& out_pStream) {
  out_pStream = nullptr;
  // NaN needs its own test, because NaN < 0 is false and would pass. A null buffer is accepted
  // only with size 0, which gives an empty stream.
  if (isnan(in_heuristics.fThroughput) || in_heuristics.fThroughput < 0 ||
      !CZuAutoStmBase::IsValidPriority(in_heuristics.priority) || (!in_pBuffer && in_uSize != 0))
    return ZU_InvalidParameter;
  CZuAutoStmMemory* pStream =
      ZuStmNew<CZuAutoStmMemory>(ZuMemID_Streaming, static_cast<ZuUInt8*>(in_pBuffer), in_uSize, in_heuristics);
  if (!pStream) return ZU_InsufficientMemory;
  out_pStream = pStream;
  return ZU_Success;
}

ZURESULT CZuStreamMgr::RelocateMemoryStream(IZuAutoStream* in_pStream, ZuUInt8* in_pNewStart) {
  // Only a stream over memory has data that can move; a file stream's buffers belong to its device.
  if (!in_pStream || !in_pNewStart || in_pStream->GetStreamKind() != ZU_AutoStmKindMemory) return ZU_InvalidParameter;
  static_cast<CZuAutoStmMemory*>(in_pStream)->Relocate(in_pNewStart);
  return ZU_Success;
}

// ---------------------------------------------------------------------------------------------------
// Free functions

IZuStreamMgr* Create(const ZuStreamMgrSettings& /*in_settings*/) {
  if (!ZU::MemoryMgr::IsInitialized()) return nullptr;
  // A second call returns the existing manager and leaves the current language alone; only a new
  // manager starts with an empty one.
  if (IZuStreamMgr::Get()) return IZuStreamMgr::Get();
  m_szCurrentLanguage[0] = 0;
  return CZuStreamMgr::Create();
}

void GetDefaultSettings(ZuStreamMgrSettings& /*out_settings*/) {}

void GetDefaultDeviceSettings(ZuDeviceSettings& out_settings) {
  out_settings.pIOMemory = nullptr;
  out_settings.uIOMemorySize = 2097152;
  out_settings.uIOMemoryAlignment = 16;
  out_settings.ePoolAttributes = 0;
  out_settings.uGranularity = 16384;
  out_settings.threadProperties.nPriority = sched_get_priority_max(SCHED_FIFO);
  out_settings.threadProperties.uStackSize = 131072;
  out_settings.threadProperties.uSchedPolicy = 1;
  out_settings.threadProperties.dwAffinityMask = 0xFFFF;
  out_settings.fTargetAutoStmBufferLength = 380.f;
  out_settings.uMaxConcurrentIO = 8;
  out_settings.bUseStreamCache = false;
  out_settings.uMaxCachePinnedBytes = 0xFFFFFFFFu;
}

// The manager keeps the pointer without owning it: Destroy clears it but does not delete the
// resolver, so it must outlive its use here.
void SetFileLocationResolver(IZuFileLocationResolver* in_pResolver) { CZuStreamMgr::m_pFileLocationResolver = in_pResolver; }

IZuFileLocationResolver* GetFileLocationResolver() { return CZuStreamMgr::m_pFileLocationResolver; }

ZURESULT CreateDevice(const ZuDeviceSettings& in_settings, IZuLowLevelIOHook* in_pLowLevelHook,
                      ZuDeviceID& out_idDevice) {
  out_idDevice = ZU_INVALID_DEVICE_ID;
  if (!IZuStreamMgr::Get()) return ZU_StreamMgrNotInitialized;
  if (!in_pLowLevelHook) return ZU_InvalidParameter;
  // Bad settings are refused before anything is allocated.
  const ZURESULT check = CZuDeviceBase::CheckSettings(in_settings);
  if (check != ZU_Success) return check;

  CZuStreamMgr::DeviceArray& devices = CZuStreamMgr::m_arDevices;
  // The first free slot is reused before the array grows: with slots {A, null, C} the new device
  // gets ID 1, with {A, B} a slot is appended and it gets ID 2. An old ID can therefore name a new
  // device later.
  ZuUInt32 slot = 0;
  while (slot < devices.Length() && devices[slot]) ++slot;
  const bool bAppended = slot == devices.Length();
  // The slot is reserved before the device is built, so that storing the finished device below
  // cannot fail.
  if (bAppended && !devices.AddLast(nullptr)) return ZU_InsufficientMemory;

  CZuDeviceDeferredLinedUp* pDevice = ZuStmNew<CZuDeviceDeferredLinedUp>(ZuMemID_Streaming, in_pLowLevelHook);
  // The device learns its future ID here, but the slot stays null until Init succeeds, so
  // GetDevice does not return a half-built device.
  ZURESULT r = pDevice ? pDevice->Init(in_settings, slot, g_bUseIOThread) : ZU_Fail;
  if (r != ZU_Success) {
    if (pDevice) pDevice->Destroy();
    // Only a slot appended by this call is taken back; a reused one is still null and simply stays
    // free.
    if (bAppended) devices.RemoveLast();
    return r;
  }
  devices[slot] = pDevice;
  out_idDevice = slot;
  return ZU_Success;
}

ZURESULT DestroyDevice(ZuDeviceID in_deviceID) {
  CZuDeviceBase* pDevice = CZuStreamMgr::GetDevice(in_deviceID);
  if (!pDevice) return ZU_InvalidParameter;
  // The slot is emptied first, so that GetDevice and the loops over devices no longer find the
  // device while it is being torn down.
  CZuStreamMgr::m_arDevices[in_deviceID] = nullptr;
  return pDevice->Destroy();
}

void SetDeviceDestroyTimeout(ZuUInt32 in_uMilliseconds) { g_uDeviceDestroyTimeoutMs = in_uMilliseconds; }

ZURESULT PerformIO() {
  // Manual passes are allowed only when the I/O thread is off. Otherwise each existing device gets
  // one pass.
  if (g_bUseIOThread) return ZU_InvalidState;
  for (ZuUInt32 i = 0; i < CZuStreamMgr::m_arDevices.Length(); ++i)
    if (CZuDeviceBase* pDevice = CZuStreamMgr::m_arDevices[i]) pDevice->PerformIO();
  return ZU_Success;
}

bool UsingIOThread() { return g_bUseIOThread; }
// CreateDevice hands the flag's current value to the device's Init, so choose the mode before
// creating devices.
void SetUsingIOThread(bool in_bUseIOThread) { g_bUseIOThread = in_bUseIOThread; }
void ResetUsingIOThread() { g_bUseIOThread = true; }

ZURESULT SetCurrentLanguage(const ZuOSChar* in_pszLanguageName) {
  if (!in_pszLanguageName) return ZU_Fail;
  // The scan stops at 32 characters, so an unterminated or overlong name gives 32 and is refused.
  // A name of 31 characters is the longest accepted.
  const size_t len = strnlen(in_pszLanguageName, ZU_MAX_LANGUAGE_NAME_SIZE);
  if (len >= ZU_MAX_LANGUAGE_NAME_SIZE) return ZU_Fail;
  // An empty name is valid: it has no last character to look at.
  if (len > 0 && (in_pszLanguageName[len - 1] == '/' || in_pszLanguageName[len - 1] == '\\')) return ZU_Fail;
  memcpy(m_szCurrentLanguage, in_pszLanguageName, len + 1);
  CZuStreamMgr::ObserverArray& observers = CZuStreamMgr::m_arLangChgObserver;
  // Runs from the last observer to the first, so a handler that removes its own entry shifts only
  // entries that were already called.
  for (ZuUInt32 i = observers.Length(); i-- > 0;) observers[i].handler(m_szCurrentLanguage, observers[i].pCookie);
  return ZU_Success;
}

const ZuOSChar* GetCurrentLanguage() { return m_szCurrentLanguage; }

ZURESULT AddLanguageChangeObserver(ZuLanguageChangeHandler in_handler, void* in_pCookie) {
  const CZuStreamMgr::LangChgObserver observer = {in_handler, in_pCookie};
  return CZuStreamMgr::m_arLangChgObserver.AddLast(observer) ? ZU_Success : ZU_Fail;
}

void RemoveLanguageChangeObserver(void* in_pCookie) {
  CZuStreamMgr::ObserverArray& observers = CZuStreamMgr::m_arLangChgObserver;
  // Removes every entry with this cookie, whatever its handler. Going backwards matters because
  // Erase moves later entries down: going forwards over two adjacent matches would skip the
  // second.
  for (ZuUInt32 i = observers.Length(); i-- > 0;)
    if (observers[i].pCookie == in_pCookie) observers.Erase(i);
}

void FlushAllCaches() {
  for (ZuUInt32 i = 0; i < CZuStreamMgr::m_arDevices.Length(); ++i)
    if (CZuDeviceBase* pDevice = CZuStreamMgr::m_arDevices[i]) pDevice->FlushCache();
}

ZuUInt64 GetCurBufferPositionFromAutoStm(IZuAutoStream* in_pStream) {
  if (!in_pStream) return 0;
  // The kind decides which cast is valid, as the two stream classes have separate
  // GetCurBufferPosition methods.
  switch (in_pStream->GetStreamKind()) {
    case ZU_AutoStmKindFile:
      return static_cast<CZuAutoStmBase*>(in_pStream)->GetCurBufferPosition();
    case ZU_AutoStmKindMemory:
      return static_cast<CZuAutoStmMemory*>(in_pStream)->GetCurBufferPosition();
    default:
      // Another implementation's own view of its position.
      return in_pStream->GetPosition(nullptr);
  }
}

void OutputSearchedPaths(ZURESULT in_result, ZuAsyncFileOpenData& in_FileOpen, ZuOSChar* out_searchedPath,
                         ZuInt32 in_iPathSize) {
  if (!out_searchedPath || in_iPathSize <= 0) return;
  // Terminated up front, so the early returns and a search without results leave an empty string.
  out_searchedPath[0] = 0;
  if (!IZuStreamMgr::Get()) return;
  IZuFileLocationResolver* pResolver = CZuStreamMgr::m_pFileLocationResolver;
  ZuDeviceID id = ZU_INVALID_DEVICE_ID;
  ZURESULT r = pResolver ? pResolver->GetNextPreferredDevice(in_FileOpen, id) : ZU_NotImplemented;
  // Without a resolver, or with one that does not implement the search, only device 0 is asked,
  // and it writes straight into the caller's buffer.
  if (r == ZU_NotImplemented) {
    if (CZuDeviceBase* pDevice = CZuStreamMgr::GetDevice(0))
      pDevice->GetLowLevelHook()->OutputSearchedPaths(in_result, in_FileOpen, out_searchedPath, in_iPathSize);
    out_searchedPath[in_iPathSize - 1] = 0;
    return;
  }
  const size_t capacity = (size_t)in_iPathSize;
  size_t used = 0;
  // Each device once at most, even for a resolver that keeps naming devices.
  for (ZuUInt32 n = 0; r == ZU_Success && id != ZU_INVALID_DEVICE_ID && n < CZuStreamMgr::NumDeviceSlots(); ++n) {
    if (CZuDeviceBase* pDevice = CZuStreamMgr::GetDevice(id)) {
      // Each hook writes into its own scratch buffer, so it cannot overwrite paths already
      // collected. One device contributes at most 259 characters, and one that writes nothing adds
      // no separator.
      ZuOSChar scratch[260];
      scratch[0] = 0;
      pDevice->GetLowLevelHook()->OutputSearchedPaths(in_result, in_FileOpen, scratch, 260);
      scratch[259] = 0;
      if (scratch[0]) {
        const char* parts[2] = {used ? "; " : "", scratch};
        for (const char* part : parts) {
          const size_t len = strlen(part);
          // One byte is kept for the terminator, and what does not fit is cut. With capacity 8 and
          // 5 used, room is 2: the separator fits, used becomes 7, the path then gets room 0, and
          // the terminator lands at index 7.
          const size_t room = capacity - 1 - used;
          const size_t n2 = len < room ? len : room;
          memcpy(out_searchedPath + used, part, n2);
          used += n2;
        }
        out_searchedPath[used] = 0;
      }
    }
    // The resolver moves on through the open record it is given, so this call must follow the use
    // of the current device.
    r = pResolver->GetNextPreferredDevice(in_FileOpen, id);
  }
}

void MonitorFileOpenError(ZURESULT /*in_result*/, ZuAsyncFileOpenData& /*in_FileOpen*/) {}

}  // namespace StreamMgr
}  // namespace ZU
