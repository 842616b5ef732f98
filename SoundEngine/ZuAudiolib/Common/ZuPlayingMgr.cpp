#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

CZuPlayingMgr* g_pPlayingMgr = nullptr;

// A cancel that missed the wake-up of the callback it waits for looks again after this long.
static const unsigned kCancelWaitStepMs = 2;

void ZuPlayingMgrRemoveItemActiveCount(ZuPlayingID in_playingID) {
  if (g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(in_playingID);
}

// Callbacks running on this thread (they nest): a cancel made from inside one does not wait.
static thread_local ZuUInt32 t_uCallbacksHere = 0;

CZuPlayingMgr::CZuPlayingMgr() : m_uCallbackDepth(0), m_uCallbackSeq(0), m_uCancelWaiters(0) {}

CZuPlayingMgr::~CZuPlayingMgr() { Term(); }

ZURESULT CZuPlayingMgr::Init() {
  m_CallbackEvent.Signal();
  g_pBusCallbackMgr = &m_BusCallbackMgr;
  return m_PlayingMap.InitBuckets(ZU_PLAYINGMGR_INITIAL_BUCKETS);
}

void CZuPlayingMgr::Term() {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  for (PlayingMap::IteratorEx it = m_PlayingMap.BeginEx(); it != m_PlayingMap.End();) {
    PlayingMgrItem* pItem = *it;
    it = m_PlayingMap.Erase(it);
    FreeItem(pItem);
  }
  m_PlayingMap.Term();
  if (g_pBusCallbackMgr == &m_BusCallbackMgr) g_pBusCallbackMgr = nullptr;
  m_BusCallbackMgr.Term();
}

void CZuPlayingMgr::FreeItem(PlayingMgrItem* in_pItem) {
  in_pItem->m_PBIList.Term();
  in_pItem->userParam.Term();
  if (in_pItem->pGameObj) in_pItem->pGameObj->Release();
  in_pItem->~PlayingMgrItem();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pItem);
}

// ---- registration

ZURESULT CZuPlayingMgr::AddPlayingID(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID,
                                     const ZuCustomParamType& in_customParam, ZuCallbackFunc in_pfnCallback,
                                     void* in_pCookie, ZuUInt32 in_uiRegisteredNotif, ZuUniqueID in_eventID) {
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(PlayingMgrItem));
  if (!pMem) return ZU_InsufficientMemory;
  PlayingMgrItem* pItem = ::new (pMem) PlayingMgrItem();
  pItem->eventID = in_eventID;
  pItem->GameObj = in_gameObjectID;
  pItem->userParam.Init(in_customParam, in_playingID);
  pItem->pfnCallback = in_pfnCallback;
  pItem->pCookie = in_pCookie;
  pItem->uiRegisteredNotif = in_pfnCallback ? in_uiRegisteredNotif : (in_uiRegisteredNotif & ZU_PLAYINGMGR_NOCALLBACK_MASK);

  m_csMapLock.Lock();
  const bool bLinked = m_PlayingMap.Set(pItem) != nullptr;
  m_csMapLock.Unlock();
  if (bLinked) return ZU_Success;
  FreeItem(pItem);
  return ZU_InsufficientMemory;
}

ZURESULT CZuPlayingMgr::AddPlayingID(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID,
                                     ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuUInt32 in_uiRegisteredNotif,
                                     ZuUniqueID in_eventID) {
  ZuCustomParamType noParam;
  memset(&noParam, 0, sizeof(noParam));
  return AddPlayingID(in_playingID, in_gameObjectID, noParam, in_pfnCallback, in_pCookie, in_uiRegisteredNotif,
                      in_eventID);
}

ZURESULT CZuPlayingMgr::AddPlayingID(const ZuQueuedMsg_Event& in_event, ZuCallbackFunc in_pfnCallback,
                                     void* in_pCookie, ZuUInt32 in_uiRegisteredNotif, ZuUniqueID in_eventID) {
  return AddPlayingID(in_event.PlayingID, in_event.gameObjID, in_event.CustomParam, in_pfnCallback, in_pCookie,
                      in_uiRegisteredNotif, in_eventID);
}

bool CZuPlayingMgr::UseExistingItem(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID,
                                    ZuUniqueID in_eventID) {
  if (in_playingID == 0) return false;
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_playingID);
  if (!pItem || pItem->GameObj != in_gameObjectID || pItem->eventID != in_eventID) return false;
  ++pItem->cAction;
  return true;
}

// ---- voices and counts

ZURESULT CZuPlayingMgr::SetPBI(ZuPlayingID in_PlayingID, CZuTransportAware* in_pPBI, CZuRegisteredObj* in_pGameObj,
                               ZuUInt32* out_puRegisteredNotif) {
  if (out_puRegisteredNotif) *out_puRegisteredNotif = 0;
  if (!in_pPBI) return ZU_Fail;
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (!pItem) return ZU_Success;
  if (!pItem->m_PBIList.AddLast(in_pPBI)) return ZU_Fail;
  if (!pItem->pGameObj && in_pGameObj) {
    pItem->pGameObj = in_pGameObj;
    in_pGameObj->AddRef();
  }
  if (out_puRegisteredNotif) *out_puRegisteredNotif = pItem->uiRegisteredNotif;
  return ZU_Success;
}

void CZuPlayingMgr::Remove(ZuPlayingID in_PlayingID, CZuTransportAware* in_pPBI) {
  m_csMapLock.Lock();
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (!pItem) {
    m_csMapLock.Unlock();
    return;
  }
  pItem->m_PBIList.Remove(in_pPBI);
  CheckRemovePlayingID(in_PlayingID, pItem);
}

void CZuPlayingMgr::AddItemActiveCount(ZuPlayingID in_PlayingID) {
  if (in_PlayingID == 0) return;
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (pItem) ++pItem->cAction;
}

void CZuPlayingMgr::RemoveItemActiveCount(ZuPlayingID in_PlayingID) {
  m_csMapLock.Lock();
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (!pItem) {
    m_csMapLock.Unlock();
    return;
  }
  // A count given back twice must not keep the ID alive below zero.
  if (pItem->cAction > 0) --pItem->cAction;
  CheckRemovePlayingID(in_PlayingID, pItem);
}

void CZuPlayingMgr::CheckRemovePlayingID(ZuPlayingID in_PlayingID, PlayingMgrItem* in_pItem) {
  if (!in_pItem->m_PBIList.IsEmpty() || in_pItem->cAction != 0) {
    m_csMapLock.Unlock();
    return;
  }
  ZuEventCallbackInfo info;
  info.pCookie = in_pItem->pCookie;
  info.gameObjID = in_pItem->GameObj;
  info.playingID = in_PlayingID;
  info.eventID = in_pItem->eventID;
  const ZuCallbackFunc pfnCallback = in_pItem->pfnCallback;
  const ZuUInt32 uiNotif = in_pItem->uiRegisteredNotif;
  const bool bDeliver = pfnCallback && (uiNotif & ZU_EndOfEvent);
  m_PlayingMap.RemoveItem(in_pItem);
  // Counted as running from here, so that a cancel (which can no longer find the item) still
  // waits for this end of event.
  if (bDeliver) BeginCallback();
  m_csMapLock.Unlock();

  // No other thread can reach the item now.
  if ((uiNotif & ZU_EnableGetSourceStreamBuffering) && g_pPositionRepository)
    g_pPositionRepository->RemovePlayingIDForBuffering(in_PlayingID);
  ZuRTPCKey key;
  key.pGameObj = in_pItem->pGameObj;
  key.playingID = in_PlayingID;
  in_pItem->RemoveGameSyncScope(key);
  FreeItem(in_pItem);

  if (!bDeliver) return;
  pfnCallback(ZU_EndOfEvent, &info);
  EndCallback();
}

CZuGameSyncScope* CZuPlayingMgr::GetGameSyncScope(ZuPlayingID in_playingID) {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  return m_PlayingMap.Exists(in_playingID);
}

// ---- delivery

// The sequence is odd while any callback runs. Voice jobs notify from several workers at once, so
// both ends count under the lock.
void CZuPlayingMgr::BeginCallback() {
  ++t_uCallbacksHere;
  if (m_uCallbackDepth++ != 0) return;
  m_uCallbackSeq.store(m_uCallbackSeq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void CZuPlayingMgr::EndCallback() {
  --t_uCallbacksHere;
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  if (--m_uCallbackDepth != 0) return;
  m_uCallbackSeq.store(m_uCallbackSeq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (m_uCancelWaiters.load(std::memory_order_relaxed)) m_CallbackEvent.Signal();
}

void CZuPlayingMgr::DoCallbackUnlocked(ZuCallbackFunc in_pFunc, ZuCallbackType in_type, ZuCallbackInfo* in_pData) {
  BeginCallback();
  m_csMapLock.Unlock();
  in_pFunc(in_type, in_pData);
  EndCallback();
}

ZuCallbackFunc CZuPlayingMgr::PrepareNotification(ZuPlayingID in_PlayingID, ZuUInt32 in_uBit,
                                                  ZuCallbackInfo& out_info, bool in_bEventInfo) {
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (!pItem || !pItem->pfnCallback || !(pItem->uiRegisteredNotif & in_uBit)) {
    m_csMapLock.Unlock();
    return nullptr;
  }
  out_info.pCookie = pItem->pCookie;
  out_info.gameObjID = pItem->GameObj;
  if (in_bEventInfo) {
    ZuEventCallbackInfo& info = static_cast<ZuEventCallbackInfo&>(out_info);
    info.playingID = in_PlayingID;
    info.eventID = pItem->eventID;
  }
  return pItem->pfnCallback;
}

void CZuPlayingMgr::NotifyEndOfDynamicSequenceItem(ZuPlayingID in_PlayingID, ZuUniqueID in_audioNodeID,
                                                   void* in_pCustomInfo) {
  m_csMapLock.Lock();
  ZuDynamicSequenceItemCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_EndOfDynamicSequenceItem, info, false);
  if (!pfn) return;
  info.playingID = in_PlayingID;
  info.audioNodeID = in_audioNodeID;
  info.pCustomInfo = in_pCustomInfo;
  DoCallbackUnlocked(pfn, ZU_EndOfDynamicSequenceItem, &info);
}

void CZuPlayingMgr::NotifyDuration(ZuPlayingID in_PlayingID, ZuReal32 in_fDuration, ZuReal32 in_fEstimatedDuration,
                                   ZuUniqueID in_idAudioNode, ZuUniqueID in_idMedia, bool in_bStreaming) {
  m_csMapLock.Lock();
  ZuDurationCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_Duration, info, true);
  if (!pfn) return;
  info.fDuration = in_fDuration;
  info.fEstimatedDuration = in_fEstimatedDuration;
  info.audioNodeID = in_idAudioNode;
  info.mediaID = in_idMedia;
  info.bStreaming = in_bStreaming;
  DoCallbackUnlocked(pfn, ZU_Duration, &info);
}

void CZuPlayingMgr::NotifyMusicPlayStarted(ZuPlayingID in_PlayingID) {
  m_csMapLock.Lock();
  ZuEventCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_MusicPlayStarted, info, true);
  if (pfn) DoCallbackUnlocked(pfn, ZU_MusicPlayStarted, &info);
}

void CZuPlayingMgr::MusicPlaylistCallback(ZuPlayingID in_PlayingID, ZuUniqueID in_playlistID,
                                          ZuUInt32 in_uNumPlaylistItems, ZuUInt32& io_uSelection,
                                          ZuUInt32& io_uItemDone) {
  m_csMapLock.Lock();
  ZuMusicPlaylistCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_MusicPlaylistSelect, info, true);
  if (!pfn) return;
  info.playlistID = in_playlistID;
  info.uNumPlaylistItems = in_uNumPlaylistItems;
  info.uPlaylistSelection = io_uSelection;
  info.uPlaylistItemDone = io_uItemDone;
  DoCallbackUnlocked(pfn, ZU_MusicPlaylistSelect, &info);
  io_uSelection = info.uPlaylistSelection;
  io_uItemDone = info.uPlaylistItemDone;
}

void CZuPlayingMgr::NotifyMarker(ZuPlayingID in_PlayingID, const ZuAudioMarker* in_pMarker) {
  if (!in_pMarker) return;
  m_csMapLock.Lock();
  ZuMarkerCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_Marker, info, true);
  if (!pfn) return;
  info.uIdentifier = in_pMarker->dwIdentifier;
  info.uPosition = in_pMarker->dwPosition;
  info.strLabel = in_pMarker->strLabel;
  info.uLabelSize = in_pMarker->dwLabelSize;
  DoCallbackUnlocked(pfn, ZU_Marker, &info);
}

void CZuPlayingMgr::NotifyMarkers(const ZuMarkerNotification* in_pMarkers, ZuUInt32 in_uNumMarkers) {
  if (!in_pMarkers) return;
  for (ZuUInt32 i = 0; i < in_uNumMarkers; ++i) NotifyMarker(in_pMarkers[i].playingID, &in_pMarkers[i].marker);
}

void CZuPlayingMgr::NotifySpeakerVolumeMatrix(ZuPlayingID in_PlayingID, ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo) {
  if (!in_pInfo) return;
  m_csMapLock.Lock();
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_SpeakerVolumeMatrix, *in_pInfo, true);
  if (pfn) DoCallbackUnlocked(pfn, ZU_SpeakerVolumeMatrix, in_pInfo);
}

void CZuPlayingMgr::PrepareMusicNotification(const PlayingMgrItem& in_item, const ZuSegmentInfo& in_segmentInfo,
                                             ZuCallbackType in_type, char* in_pszUserCueName,
                                             ZuMusicSyncCallbackInfo& out_info) {
  out_info.pCookie = in_item.pCookie;
  out_info.gameObjID = in_item.GameObj;
  out_info.playingID = in_item.userParam.PlayingID();
  out_info.segmentInfo = in_segmentInfo;
  out_info.musicSyncType = in_type;
  out_info.pszUserCueName = in_pszUserCueName;
}

void CZuPlayingMgr::NotifyMusicSync(ZuPlayingID in_PlayingID, ZuCallbackType in_type,
                                    const ZuSegmentInfo& in_segmentInfo, char* in_pszUserCueName) {
  m_csMapLock.Lock();
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  if (!pItem || !pItem->pfnCallback || !(pItem->uiRegisteredNotif & in_type)) {
    m_csMapLock.Unlock();
    return;
  }
  ZuMusicSyncCallbackInfo info;
  PrepareMusicNotification(*pItem, in_segmentInfo, in_type, in_pszUserCueName, info);
  DoCallbackUnlocked(pItem->pfnCallback, in_type, &info);
}

void CZuPlayingMgr::NotifyMusic(ZuPlayingID in_PlayingID, ZuCallbackType in_NotifType,
                                const ZuSegmentInfo& in_segmentInfo) {
  NotifyMusicSync(in_PlayingID, in_NotifType, in_segmentInfo, nullptr);
}

void CZuPlayingMgr::NotifyMusicUserCues(ZuPlayingID in_PlayingID, const ZuSegmentInfo& in_segmentInfo,
                                        char* in_pszUserCueName) {
  NotifyMusicSync(in_PlayingID, ZU_MusicSyncUserCue, in_segmentInfo, in_pszUserCueName);
}

void CZuPlayingMgr::NotifyStarvation(ZuPlayingID in_PlayingID, ZuUniqueID /*in_idAudioNode*/) {
  m_csMapLock.Lock();
  ZuEventCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_Starvation, info, true);
  if (pfn) DoCallbackUnlocked(pfn, ZU_Starvation, &info);
}

void CZuPlayingMgr::NotifyMidiEvent(ZuPlayingID in_PlayingID, const ZuMIDIEvent& in_midiEvent) {
  m_csMapLock.Lock();
  ZuMIDIEventCallbackInfo info;
  ZuCallbackFunc pfn = PrepareNotification(in_PlayingID, ZU_MIDIEvent, info, true);
  if (!pfn) return;
  info.midiEvent = in_midiEvent;
  DoCallbackUnlocked(pfn, ZU_MIDIEvent, &info);
}

// ---- cancelling

void CZuPlayingMgr::WaitForCallbackAndUnlock() {
  const ZuUInt32 uSeq = m_uCallbackSeq.load(std::memory_order_relaxed);
  // Inside a callback, waiting for the others could wait for a callback that waits for this one.
  if (!(uSeq & 1) || t_uCallbacksHere != 0) {
    m_csMapLock.Unlock();
    return;
  }
  // Only the callback running now can still be for the cancelled items: the ones that start later
  // read the cleared callback under the lock.
  const ZuUInt32 uTarget = uSeq + 1;
  m_uCancelWaiters.fetch_add(1, std::memory_order_relaxed);
  while ((ZuInt32)(m_uCallbackSeq.load(std::memory_order_relaxed) - uTarget) < 0) {
    // Reset while the awaited callbacks still run: the last end signals under this lock, after this.
    m_CallbackEvent.Reset();
    m_csMapLock.Unlock();
    m_CallbackEvent.WaitFor(kCancelWaitStepMs);
    m_csMapLock.Lock();
  }
  m_uCancelWaiters.fetch_sub(1, std::memory_order_relaxed);
  m_csMapLock.Unlock();
}

static void CancelItem(CZuPlayingMgr::PlayingMgrItem* in_pItem) {
  in_pItem->pfnCallback = nullptr;
  in_pItem->uiRegisteredNotif &= ZU_PLAYINGMGR_CANCEL_MASK;
}

void CZuPlayingMgr::CancelCallback(ZuPlayingID in_playingID) {
  m_csMapLock.Lock();
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_playingID);
  if (pItem) CancelItem(pItem);
  WaitForCallbackAndUnlock();
}

void CZuPlayingMgr::CancelCallbackCookie(void* in_pCookie) {
  m_csMapLock.Lock();
  for (PlayingMgrItem* pItem : m_PlayingMap)
    if (pItem->pCookie == in_pCookie) CancelItem(pItem);
  WaitForCallbackAndUnlock();
}

void CZuPlayingMgr::CancelCallbackGameObject(ZuGameObjectID in_gameObjectID) {
  m_csMapLock.Lock();
  for (PlayingMgrItem* pItem : m_PlayingMap)
    if (pItem->GameObj == in_gameObjectID) CancelItem(pItem);
  WaitForCallbackAndUnlock();
}

// ---- queries

bool CZuPlayingMgr::IsActive(ZuPlayingID in_PlayingID) {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  return m_PlayingMap.Exists(in_PlayingID) != nullptr;
}

ZuUniqueID CZuPlayingMgr::GetEventIDFromPlayingID(ZuPlayingID in_PlayingID) {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  return pItem ? pItem->eventID : 0;
}

ZuGameObjectID CZuPlayingMgr::GetGameObjectFromPlayingID(ZuPlayingID in_PlayingID) {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  return pItem ? pItem->GameObj : ZU_INVALID_GAME_OBJECT;
}

void* CZuPlayingMgr::GetCookie(ZuPlayingID in_PlayingID) {
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  PlayingMgrItem* pItem = m_PlayingMap.Exists(in_PlayingID);
  return pItem ? pItem->pCookie : nullptr;
}

ZURESULT CZuPlayingMgr::GetPlayingIDsFromGameObject(ZuGameObjectID in_GameObjId, ZuUInt32& io_ruNumIDs,
                                                    ZuPlayingID* out_aPlayingIDs) {
  const ZuUInt32 uCapacity = io_ruNumIDs;
  if (uCapacity && !out_aPlayingIDs) return ZU_InvalidParameter;
  io_ruNumIDs = 0;
  ZuAutoLock<CZuLock> lock(m_csMapLock);
  for (PlayingMgrItem* pItem : m_PlayingMap) {
    if (pItem->GameObj != in_GameObjId) continue;
    if (uCapacity) {
      if (io_ruNumIDs >= uCapacity) break;
      out_aPlayingIDs[io_ruNumIDs] = pItem->userParam.PlayingID();
    }
    ++io_ruNumIDs;
  }
  return ZU_Success;
}
