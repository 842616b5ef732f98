// Seam: stands in for the effect share sets and custom effects of the hierarchy until they exist: an
// indexed object with its plug-in ID and the media IDs it lists. FetchDataArray acquires those media
// as the real one does, and records its calls. Of the settings, it holds what the running instances'
// subscribers read: a parameter object (a test's, terminated with the settings), the game-parameter
// curves, the base values and accumulations of the driven properties, the state properties and
// state-group chunks a test sets, and the list of running instances under its lock.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"

class ZuDataReferenceArray;
class PluginRTPCSub;

// One state group's current values of the settings' state properties, sorted by property.
struct ZuFxStateGroupChunk {
  static constexpr ZuUInt32 kMaxValues = 8;
  struct Value {
    ZuUInt16 propertyId;
    ZuReal32 fValue;
  };
  // Null when the group has no value for the property.
  const Value* Find(ZuUInt16 in_propertyId) const {
    for (ZuUInt32 i = 0; i < uNumValues; ++i)
      if (m_groupValues[i].propertyId == in_propertyId) return &m_groupValues[i];
    return nullptr;
  }
  ZuUInt32 m_ulStateGroup = 0;
  ZuUInt32 uNumValues = 0;
  Value m_groupValues[kMaxValues] = {};
  ZuFxStateGroupChunk* m_pNextStateAware = nullptr;
};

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

  struct PropertyValue {
    ZuUInt16 propertyId;
    ZuUInt8 rtpcAccum;  // ZuRtpcAccum; None: set directly
    ZuReal32 fValue;
  };
  static constexpr ZuUInt32 kMaxProperties = 8;
  ZuUInt32 GetPropertyCount() const { return m_uNumProperties; }
  const PropertyValue& GetProperty(ZuUInt32 in_uIndex) const { return m_aProperties[in_uIndex]; }
  const ZuRtpcCurveArray& RtpcCurves() const { return m_rtpcCurves; }
  // The first state-group chunk, null when none.
  ZuFxStateGroupChunk* GetStateChunks() const { return m_pStateChunks; }
  // The state property of that ID, null when none.
  const ZuStatePropertyInfo* FindStateProperty(ZuUInt16 in_propertyId) const {
    for (ZuUInt32 i = 0; i < m_uNumStateProperties; ++i)
      if (m_aStateProperties[i].propertyId == in_propertyId) return &m_aStateProperties[i];
    return nullptr;
  }
  ZuUInt32 GetStatePropertyCount() const { return m_uNumStateProperties; }
  const ZuStatePropertyInfo& GetStateProperty(ZuUInt32 in_uIndex) const { return m_aStateProperties[in_uIndex]; }

  // The running instances, newest first; joining takes a reference on the settings, leaving does not
  // give it back.
  void AddInstance(PluginRTPCSub* in_pInstance);
  void RemoveInstance(PluginRTPCSub* in_pInstance);
  PluginRTPCSub* FirstInstance() const { return m_pInstances; }

  // Stand-in controls.
  ZuPluginID m_FXID;
  bool m_bShareSet;
  ZuUInt32 m_uNumMedia;
  ZuUniqueID m_aMediaIDs[kMaxMedia];
  IZuPluginParam* m_pParam = nullptr;  // from the upper allocator
  ZuRtpcCurveArray m_rtpcCurves;
  ZuUInt32 m_uNumProperties = 0;
  PropertyValue m_aProperties[kMaxProperties] = {};
  ZuUInt8 m_bUseState = 1;
  ZuFxStateGroupChunk* m_pStateChunks = nullptr;  // the test's
  ZuUInt32 m_uNumStateProperties = 0;
  ZuStatePropertyInfo m_aStateProperties[kMaxProperties];
  CZuLock m_instancesLock;

 private:
  CZuFxBase(bool in_bShareSet, ZuPluginID in_fxID)
      : m_FXID(in_fxID), m_bShareSet(in_bShareSet), m_uNumMedia(0), m_aMediaIDs() {}
  ~CZuFxBase() override;

  PluginRTPCSub* m_pInstances = nullptr;
};
