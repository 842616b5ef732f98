// The base of objects that follow game syncs at their own scope: the key of the scope and the set of
// game syncs the object is registered with, so that it registers once per game sync and leaves them all
// when it ends.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

class IZuGameSyncTarget {
 public:
  virtual const ZuRTPCKey& GetGameSyncTargetRtpcKey() const = 0;
  // The game sync's value at the target's scope went from in_fOld to in_fNew.
  virtual void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                                      ZuReal32 in_fNew) = 0;

 protected:
  ~IZuGameSyncTarget() {}
};

// Told of every change of a game sync, at any key.
class IZuGameSyncGlobalTarget {
 public:
  virtual void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                                      ZuReal32 in_fNew) = 0;

 protected:
  ~IZuGameSyncGlobalTarget() {}
};

class CZuGameSyncTarget : public IZuGameSyncTarget {
 public:
  explicit CZuGameSyncTarget(const ZuRTPCKey& in_key) : m_rtpcKey(in_key) {}
  virtual ~CZuGameSyncTarget();

  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return m_rtpcKey; }

  // Registers with the manager the first time; a refusal leaves the game sync out of the set.
  void RegisterGameSyncTarget(ZuGameSyncID in_id);
  void UnregisterGameSyncTarget(ZuGameSyncID in_id);
  // Every game sync in set order; the set keeps its storage.
  void UnregisterAllGameSyncTargets();

  bool IsRegistered(ZuGameSyncID in_id) const;
  ZuUInt32 NumRegistrations() const { return m_gameSyncRegistrations.Length(); }

  ZuRTPCKey m_rtpcKey;

 private:
  CZuGameSyncTarget(const CZuGameSyncTarget&) = delete;
  CZuGameSyncTarget& operator=(const CZuGameSyncTarget&) = delete;

  // Index of the first registration not below the game sync (type first, then ID).
  ZuUInt32 LowerBound(ZuGameSyncID in_id) const;

  ZuArray<ZuGameSyncID, const ZuGameSyncID&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_gameSyncRegistrations;
};
