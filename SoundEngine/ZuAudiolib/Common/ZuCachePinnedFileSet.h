// Stream-cache pinning of event files: one set per (event, game object) of the streamed files the
// event would play (pinned with the active priority) and could play under other game-sync values
// (the inactive priority), following the game syncs that decide between them. Every operation runs
// under one recursive lock; pins and unpins come from the audio thread, buffer queries from the game.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

class CZuEvent;
class CZuRegisteredObj;

struct ZuCachePinnedFileSetKey {
  ZuRTPCKey m_rtpcKey;  // the game object only (null: the set of all objects)
  CZuEvent* m_pEvent = nullptr;
  bool operator==(const ZuCachePinnedFileSetKey& in_o) const {
    return m_pEvent == in_o.m_pEvent && m_rtpcKey == in_o.m_rtpcKey;
  }
};

typedef ZuArray<ZuFileID, ZuFileID, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuPinnedFileArray;

class ZuCachePinnedFileSet final : public IZuGameSyncTarget {
 public:
  // Gathers and pins the files and registers with the game syncs that decide them; null (and nothing
  // pinned, registered or held) when any of it fails.
  static ZuCachePinnedFileSet* Create(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj, ZuPriority in_active,
                                      ZuPriority in_inactive);
  // Unpins every file, leaves every game sync, releases the game object and frees the set.
  void Destroy();

  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return key.m_rtpcKey; }
  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;

  // The caching priorities of the files move to the new ones.
  void UpdatePriorities(ZuPriority in_active, ZuPriority in_inactive);
  // The least buffered file (100 without files) and whether any reports a full cache.
  ZURESULT GetBufferStatus(ZuReal32& out_fPercent, bool& out_bCacheFull) const;

  ZuCachePinnedFileSetKey key;
  ZuGameSyncArray m_SwitchGroups;  // sorted; the set is registered with each
  ZuPinnedFileArray m_ActiveFiles;
  ZuPinnedFileArray m_InactiveFiles;
  ZuPriority m_uActivePriority = 0;
  ZuPriority m_uInactivePriority = 0;
  ZuCachePinnedFileSet* pNextItem = nullptr;

 private:
  ZuCachePinnedFileSet() {}
  ~ZuCachePinnedFileSet() {}
  // Gathers again (with the changing game sync and its new value, 0 for none), pins what is newly
  // needed before unpinning what was; out_gameSyncs receives the deciding game syncs.
  ZURESULT GatherAndPinFilesInStreamCache(ZuUInt32 in_changedGameSync, ZuUInt32 in_newValue,
                                          ZuGameSyncArray& out_gameSyncs);
  // Registers with the game syncs of in_new not in m_SwitchGroups, then leaves those of m_SwitchGroups
  // not in in_new, and takes in_new as its set; on a failed registration the ones this call made are
  // undone and the set stays as it was.
  ZURESULT ReplaceRegistrations(ZuGameSyncArray& io_new);
};

void PinFilesInStreamCache(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj, ZuPriority in_active,
                           ZuPriority in_inactive);
void UnpinFilesInStreamCache(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj);
// Removes and destroys every pinned file set of the event, whatever its game object.
void UnpinAllFilesInStreamCache(CZuEvent* in_pEvent);
// ZU_Fail when the pair has no set or a file's status fails.
ZURESULT GetBufferStatusForPinnedFiles(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj,
                                       ZuReal32& out_fPercentBuffered, bool& out_bCacheFull);

// The sets alive, and the set of a pair (under the lock, for tests).
ZuUInt32 NumCachePinnedFileSets();
ZuCachePinnedFileSet* FindCachePinnedFileSet(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj);
extern CZuLock g_CachePinnedFilesLock;
