// Seam: stands in for the effect share sets and custom effects of the hierarchy until they exist: an
// indexed object with its plug-in ID and the media IDs it lists. FetchDataArray acquires those media
// as the real one does, and records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuIndexable.h"

class ZuDataReferenceArray;

class CZuFxBase : public CZuIndexable {
 public:
  static constexpr ZuUInt32 kMaxMedia = 8;

  // A new effect inserted in the index (share-set or custom-effect table) with one reference for the
  // caller; null when out of memory or refused by the index.
  static CZuFxBase* Create(ZuUniqueID in_id, bool in_bShareSet, ZuPluginID in_fxID = 0);

  void Destroy() override { DestroyIn(ZuMemID_Structure); }
  bool RemoveFromIndex() override { return InternalRemove(m_bShareSet ? FxShareSet : FxCustom); }

  ZuPluginID GetFXID() const { return m_FXID; }
  bool IsShareSet() const { return m_bShareSet; }
  ZuUInt32 GetMediaCount() const { return m_uNumMedia; }
  // All ones at or past the count.
  ZuUniqueID GetMediaID(ZuUInt32 in_uIndex) const {
    return in_uIndex < m_uNumMedia ? m_aMediaIDs[in_uIndex] : 0xFFFFFFFFu;
  }
  // Acquires every listed medium into the array, by index.
  void FetchDataArray(ZuDataReferenceArray& io_array, bool in_bFromBus);

  // Stand-in controls.
  ZuPluginID m_FXID;
  bool m_bShareSet;
  ZuUInt32 m_uNumMedia;
  ZuUniqueID m_aMediaIDs[kMaxMedia];

 private:
  CZuFxBase(bool in_bShareSet, ZuPluginID in_fxID)
      : m_FXID(in_fxID), m_bShareSet(in_bShareSet), m_uNumMedia(0), m_aMediaIDs() {}
};
