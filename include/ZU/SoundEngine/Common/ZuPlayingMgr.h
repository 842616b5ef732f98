// The live playing IDs: for each, its event and game object, the game's callback and the
// notifications it wants, and how many pending actions and voices it still has. Notifications come
// from a thread that holds the global lock (frame jobs, a writer draining a full queue, Term), so at
// most one callback runs at a time; the map lock is never held while the game's callback runs.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioMarker.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuManualEvent.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuTransportAware;  // a voice or music context playing for an ID
class CZuRegisteredObj;

// Without a callback function only these registered bits are kept: the enable bits, and the marker
// and user-cue bits (which then deliver nothing, delivery needs a function).
#define ZU_PLAYINGMGR_NOCALLBACK_MASK 0xFFF02004u
// A cancelled item keeps only its enable bits.
#define ZU_PLAYINGMGR_CANCEL_MASK 0xFFF00000u
#define ZU_PLAYINGMGR_INITIAL_BUCKETS 11u

class CZuPlayingMgr {
 public:
  class PlayingMgrItem : public CZuGameSyncScope {
   public:
    PlayingMgrItem()
        : cAction(1),
          eventID(0),
          GameObj(ZU_INVALID_GAME_OBJECT),
          pGameObj(nullptr),
          pfnCallback(nullptr),
          pCookie(nullptr),
          uiRegisteredNotif(0),
          pNextItem(nullptr) {}

    ZuArray<CZuTransportAware*> m_PBIList;
    ZuInt32 cAction;  // pending actions, plus 1 until the registering record or object gives it back
    ZuUniqueID eventID;
    ZuGameObjectID GameObj;
    CZuRegisteredObj* pGameObj;  // one reference, from the first voice that brings one
    UserParams userParam;        // its playing ID is the map key
    ZuCallbackFunc pfnCallback;
    void* pCookie;
    ZuUInt32 uiRegisteredNotif;
    PlayingMgrItem* pNextItem;
  };

  struct ItemKeyPolicy {
    static ZuPlayingID Key(const PlayingMgrItem* in_pItem) { return in_pItem->userParam.PlayingID(); }
    static ZuUInt32 Hash(ZuPlayingID in_id) { return in_id; }
  };
  // The map starts with a bucket count below the list of primes; growth then follows the list.
  class PlayingMap : public ZuHashListBare<ZuPlayingID, PlayingMgrItem, ZuArrayAllocatorDefault, ItemKeyPolicy> {
   public:
    // Exactly in_uBuckets empty buckets; ZU_Fail without memory.
    ZURESULT InitBuckets(ZuUInt32 in_uBuckets) {
      Term();
      return m_table.Resize(in_uBuckets) ? ZU_Success : ZU_Fail;
    }
  };

  CZuPlayingMgr();
  ~CZuPlayingMgr();

  // 11 empty buckets (ZU_Fail without memory); signals that no callback runs; sets g_pBusCallbackMgr.
  ZURESULT Init();
  // Frees the items still present (without callbacks) and the buckets.
  void Term();

  // ZU_InsufficientMemory when the item cannot be had: nothing is registered.
  ZURESULT AddPlayingID(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID,
                        const ZuCustomParamType& in_customParam, ZuCallbackFunc in_pfnCallback, void* in_pCookie,
                        ZuUInt32 in_uiRegisteredNotif, ZuUniqueID in_eventID);
  ZURESULT AddPlayingID(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID, ZuCallbackFunc in_pfnCallback,
                        void* in_pCookie, ZuUInt32 in_uiRegisteredNotif, ZuUniqueID in_eventID);
  // Playing ID, game object and custom parameter from the record.
  ZURESULT AddPlayingID(const ZuQueuedMsg_Event& in_event, ZuCallbackFunc in_pfnCallback, void* in_pCookie,
                        ZuUInt32 in_uiRegisteredNotif, ZuUniqueID in_eventID);

  // Counts one more active item on the item of that ID, game object and event; false for ID 0 or
  // no such item.
  bool UseExistingItem(ZuPlayingID in_playingID, ZuGameObjectID in_gameObjectID, ZuUniqueID in_eventID);

  // A voice starts playing for the ID. ZU_Fail for a null voice or when the list cannot grow (the
  // voice is then not counted). An unknown ID is ZU_Success and writes 0.
  ZURESULT SetPBI(ZuPlayingID in_PlayingID, CZuTransportAware* in_pPBI, CZuRegisteredObj* in_pGameObj,
                  ZuUInt32* out_puRegisteredNotif);
  // The record of the ID, as the owner of the game-sync values set at its scope; null when unknown.
  // Records end only on the audio thread, the caller's.
  CZuGameSyncScope* GetGameSyncScope(ZuPlayingID in_playingID);
  // A voice has ended; may end the ID.
  void Remove(ZuPlayingID in_PlayingID, CZuTransportAware* in_pPBI);

  // One pending action (or queued record) more or less; ID 0 is ignored. The decrement may end the ID.
  void AddItemActiveCount(ZuPlayingID in_PlayingID);
  void RemoveItemActiveCount(ZuPlayingID in_PlayingID);

  // ---- queries (game threads)
  bool IsActive(ZuPlayingID in_PlayingID);
  ZuUniqueID GetEventIDFromPlayingID(ZuPlayingID in_PlayingID);
  ZuGameObjectID GetGameObjectFromPlayingID(ZuPlayingID in_PlayingID);  // all bits set when unknown
  void* GetCookie(ZuPlayingID in_PlayingID);
  // *io_ruNumIDs 0: only counts. Otherwise it is the array's capacity (a null array is
  // ZU_InvalidParameter) and becomes the number stored.
  ZURESULT GetPlayingIDsFromGameObject(ZuGameObjectID in_GameObjId, ZuUInt32& io_ruNumIDs,
                                       ZuPlayingID* out_aPlayingIDs);

  // ---- cancelling: after these return, no callback of those items runs or will start (from inside
  // the game's callback they return at once).
  void CancelCallback(ZuPlayingID in_playingID);
  void CancelCallbackCookie(void* in_pCookie);
  void CancelCallbackGameObject(ZuGameObjectID in_gameObjectID);

  // ---- notifications (thread holding the global lock); an unknown or ended ID gives nothing
  void NotifyEndOfDynamicSequenceItem(ZuPlayingID in_PlayingID, ZuUniqueID in_audioNodeID, void* in_pCustomInfo);
  void NotifyDuration(ZuPlayingID in_PlayingID, ZuReal32 in_fDuration, ZuReal32 in_fEstimatedDuration,
                      ZuUniqueID in_idAudioNode, ZuUniqueID in_idMedia, bool in_bStreaming);
  void NotifyMusicPlayStarted(ZuPlayingID in_PlayingID);
  void MusicPlaylistCallback(ZuPlayingID in_PlayingID, ZuUniqueID in_playlistID, ZuUInt32 in_uNumPlaylistItems,
                             ZuUInt32& io_uSelection, ZuUInt32& io_uItemDone);
  void NotifyMarker(ZuPlayingID in_PlayingID, const ZuAudioMarker* in_pMarker);
  void NotifyMarkers(const ZuMarkerNotification* in_pMarkers, ZuUInt32 in_uNumMarkers);
  void NotifySpeakerVolumeMatrix(ZuPlayingID in_PlayingID, ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo);
  void NotifyMusic(ZuPlayingID in_PlayingID, ZuCallbackType in_NotifType, const ZuSegmentInfo& in_segmentInfo);
  void NotifyMusicUserCues(ZuPlayingID in_PlayingID, const ZuSegmentInfo& in_segmentInfo, char* in_pszUserCueName);
  void NotifyStarvation(ZuPlayingID in_PlayingID, ZuUniqueID in_idAudioNode);
  void NotifyMidiEvent(ZuPlayingID in_PlayingID, const ZuMIDIEvent& in_midiEvent);

  CZuBusCallbackMgr m_BusCallbackMgr;

 private:
  CZuPlayingMgr(const CZuPlayingMgr&) = delete;
  CZuPlayingMgr& operator=(const CZuPlayingMgr&) = delete;

  // The end-of-event rule: entered with the lock held, always leaves it released.
  void CheckRemovePlayingID(ZuPlayingID in_PlayingID, PlayingMgrItem* in_pItem);
  // Entered with the lock held: marks the callback running, releases the lock, calls, and marks that
  // no callback runs (waking a waiting canceller).
  void DoCallbackUnlocked(ZuCallbackFunc in_pFunc, ZuCallbackType in_type, ZuCallbackInfo* in_pData);
  // Entered with the lock held; with the item's callback for in_uBit, fills the record's common
  // fields and returns the callback, else releases the lock and returns null.
  ZuCallbackFunc PrepareNotification(ZuPlayingID in_PlayingID, ZuUInt32 in_uBit, ZuCallbackInfo& out_info,
                                     bool in_bEventInfo);
  void PrepareMusicNotification(const PlayingMgrItem& in_item, const ZuSegmentInfo& in_segmentInfo,
                                ZuCallbackType in_type, char* in_pszUserCueName, ZuMusicSyncCallbackInfo& out_info);
  // Delivers when any bit of in_type is registered.
  void NotifyMusicSync(ZuPlayingID in_PlayingID, ZuCallbackType in_type, const ZuSegmentInfo& in_segmentInfo,
                       char* in_pszUserCueName);
  // After the items were cancelled under the lock (held on entry, released on return): waits for the
  // callbacks running on other threads, unless the caller is inside a callback itself.
  void WaitForCallbackAndUnlock();
  // A callback starts (under the lock) or ends (taking it) on any notifying thread; they nest.
  void BeginCallback();
  void EndCallback();
  void FreeItem(PlayingMgrItem* in_pItem);

  PlayingMap m_PlayingMap;
  CZuLock m_csMapLock;
  ZuManualEvent m_CallbackEvent;  // signalled when the awaited callback has ended
  ZuUInt32 m_uCallbackDepth;      // callbacks running, on every thread; under m_csMapLock
  ZuAtomicU32 m_uCallbackSeq;     // odd while a callback runs; a canceller waits for the next even value
  ZuAtomicU32 m_uCancelWaiters;   // cancellers waiting on m_CallbackEvent
};

extern CZuPlayingMgr* g_pPlayingMgr;

// For CZuMsgDispatch::HolderHooks::pfnRemoveItemActiveCount: gives the count back to g_pPlayingMgr
// (nothing when there is none).
void ZuPlayingMgrRemoveItemActiveCount(ZuPlayingID in_playingID);
