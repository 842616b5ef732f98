// The settings of one plug-in as the hierarchy uses it (an effect, a source, a sink, a mixer or a
// device effect): the plug-in's ID and parameter object, the media it reaches by index, the game-
// parameter curves and state properties that drive its parameters, and their base values. Every
// running instance of the plug-in holds a subscriber in the settings' instance list, so that a change
// of the settings reaches all of them at once.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"

class ZuDataReferenceArray;
class PluginRTPCSub;
class CZuModulatorData;
struct ZuModulatorTriggerParams;

typedef ZuUInt16 ZuPluginPropertyId;

// The base value and accumulation of one plug-in property; None: not driven, set directly.
struct PluginPropertyValue {
  ZuUInt16 propertyId;
  ZuUInt8 rtpcAccum;
  ZuReal32 fValue;
};
typedef ZuArray<PluginPropertyValue, const PluginPropertyValue&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
    PluginPropertyValues;

struct FxBaseStateAwareData {
  StateGroupChunkList m_stateChunks;
  StatePropertyArray m_stateProperties;
};

// The state part of effect settings: its data is allocated on first need.
class CZuFxBaseStateAware : public CZuStateAware {
 public:
  CZuFxBaseStateAware() : m_pData(nullptr) {}
  ~CZuFxBaseStateAware() override { FreeStateData(); }

  bool StateTransitionAdded() override { return true; }
  void StateTransitionRemoved() override {}
  StatePropertyArray* GetStateProperties() override { return m_pData ? &m_pData->m_stateProperties : nullptr; }
  const StatePropertyArray* GetStateProperties() const { return m_pData ? &m_pData->m_stateProperties : nullptr; }
  StateGroupChunkList* GetStateChunks() override { return m_pData ? &m_pData->m_stateChunks : nullptr; }
  // The first chunk, null when none.
  ZuStateGroupChunk* FirstStateChunk() const { return m_pData ? m_pData->m_stateChunks.pFirst : nullptr; }
  bool EnsureStateData() override;
  bool HaveStateData() const override { return m_pData != nullptr; }

 protected:
  // Transitions end and chunks leave their groups before the data goes.
  void FreeStateData();

  FxBaseStateAwareData* m_pData;
};

class CZuFxBase : public CZuIndexable, public CZuFxBaseStateAware {
 public:
  static constexpr ZuPluginID kNoPlugin = 0xFFFFFFFF;

  virtual bool IsShareSet() const = 0;
  // The item body from its ID: plug-in ID, parameter block, media, curves, state chunk, property
  // values. ZU_BankReadError for bytes that do not hold what they count (nothing reserved for it);
  // the parameter object's refusal of its block; ZU_InsufficientMemory.
  virtual ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pBody, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pBody, in_uSize));
  }

  // A new parameter object for the plug-in, initialised from the block; its refusal leaves the old
  // one. A plug-in without parameter object (or not registered) keeps only its ID.
  ZURESULT SetFX(ZuPluginID in_fxID, const void* in_pBlock, ZuUInt32 in_uSize);
  // Installs the given object (from the upper allocator), ending the old one.
  void SetFX(ZuPluginID in_fxID, IZuPluginParam* in_pParam);

  ZuPluginID GetFXID() const { return m_FXID; }
  IZuPluginParam* GetFXParam() const { return m_pParam; }
  ZuUInt32 GetMediaCount() const { return m_media.Length(); }
  // All ones at or past the count.
  ZuUniqueID GetMediaID(ZuUInt32 in_uIndex) const {
    return in_uIndex < m_media.Length() ? m_media[in_uIndex] : 0xFFFFFFFFu;
  }
  bool IsUsingMedia(ZuUniqueID in_mediaID) const;
  // The media by index into the context's array: ZU_FormatNotReady when any known medium has no
  // data yet, ZU_Success otherwise (unknown media are left out).
  ZURESULT FetchDataArray(ZuDataReferenceArray& io_array, bool in_bFromBus);
  // Starts the modulators that the curves name.
  void TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) const;

  // The running instances, newest first; each holds one reference on the settings, given back when
  // it leaves. Recursive lock: an instance may leave from inside a push.
  void AddInstance(PluginRTPCSub* in_pInstance);
  void RemoveInstance(PluginRTPCSub* in_pInstance);
  PluginRTPCSub* FirstInstance() const { return m_instances; }
  ZuUInt32 NumInstances() const;

  // Curves. A curve already present is a success that changes nothing.
  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_rtpcCurves.Reserve(in_uCount); }
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints);
  void RemoveRtpcCurve(ZuRtpcCurveID in_curveID);
  // All but taking it out of the list and freeing it.
  void RemoveRtpcCurve(ZuRtpcCurve* in_pCurve);
  // Merges a list sorted by parameter then curve ID: equal curves stay, others are replaced, added
  // or removed. in_pPoints holds every curve's points in order.
  void UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uCount, const ZuRTPCGraphPoint* in_pPoints,
                        ZuUInt32 in_uNumPoints);
  const ZuRtpcCurveArray& RtpcCurves() const { return m_rtpcCurves; }

  // Property values.
  void InitPropertyValue(ZuPluginPropertyId in_prop, ZuReal32 in_fValue, ZuUInt8 in_eAccum);
  // True when the base changed; the entry is appended (accumulation None) when absent.
  bool SetPropertyValue(ZuPluginPropertyId in_prop, ZuReal32 in_fValue, ZuUInt8& out_eAccum);
  void SetValueAccumType(ZuPluginPropertyId in_prop, ZuUInt8 in_eAccum);
  ZURESULT SetNumParams(ZuUInt32 in_uCount) { return m_propertyValues.Reserve(in_uCount); }
  ZuUInt32 GetPropertyCount() const { return m_propertyValues.Length(); }
  const PluginPropertyValue& GetProperty(ZuUInt32 in_uIndex) const { return m_propertyValues[in_uIndex]; }
  const PluginPropertyValue* FindPropertyValue(ZuPluginPropertyId in_prop) const;
  void CalculateProperty(ZuPluginPropertyId in_prop);
  void CalculateProperties();
  // One parameter of the settings changed while instances run.
  void SetFXParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize, bool in_bSupportsRtpc);

  // The state property of that ID, null when none.
  const ZuStatePropertyInfo* FindStateProperty(ZuUInt16 in_propertyId) const;
  ZuUInt32 GetStatePropertyCount() const { return GetStateProperties() ? GetStateProperties()->Length() : 0; }
  const ZuStatePropertyInfo& GetStateProperty(ZuUInt32 in_uIndex) const { return (*GetStateProperties())[in_uIndex]; }

  // State hooks.
  void StatePropertiesChanged() override;
  // Final, like the batch, which does not come back through it.
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8 in_accum, ZuStateGroupID in_group, ZuReal32 in_fOld,
                            ZuReal32 in_fNew, bool in_bTransitionDone) final;
  // Each value as above, in order, with no call through the table per value.
  void UpdateStateParamTargets() override;
  void NotifyStateParamTargets() override;

  ZuPluginID m_FXID;
  IZuPluginParam* m_pParam;  // from the upper allocator
  typedef ZuArray<ZuUniqueID, ZuUniqueID, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> ZuMediaMap;
  ZuMediaMap m_media;
  ZuRtpcCurveArray m_rtpcCurves;
  PluginPropertyValues m_propertyValues;
  CZuLock m_instancesLock;  // recursive

 protected:
  CZuFxBase();
  ~CZuFxBase() override;
  // The settings from the item's start, moving past them.
  ZURESULT ReadSettings(ZuReadCursor& io_cur);

 private:
  template <class F>
  void ForEachInstance(F in_fn);
  PluginPropertyValue* FindProperty(ZuPluginPropertyId in_prop);
  void TermParam();
  ZURESULT ReadPlugin(ZuReadCursor& io_cur);
  ZURESULT ReadMedia(ZuReadCursor& io_cur);
  ZURESULT ReadPropertyValues(ZuReadCursor& io_cur);

  PluginRTPCSub* m_instances;
};

// A named effect shared by any number of nodes, buses and devices.
class CZuFxShareSet : public CZuFxBase {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::FxShareSet;
  static constexpr ZuMemPoolId kMemId = ZuMemID_Structure;
  // Null when out of memory.
  static CZuFxShareSet* Create() { return ZuNewIndexable<CZuFxShareSet>(); }
  bool IsShareSet() const override { return true; }
  bool RemoveFromIndex() override { return InternalRemove(kKind); }
};

// An effect private to one node.
class CZuFxCustom : public CZuFxBase {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::FxCustom;
  static constexpr ZuMemPoolId kMemId = ZuMemID_Structure;
  static CZuFxCustom* Create() { return ZuNewIndexable<CZuFxCustom>(); }
  bool IsShareSet() const override { return false; }
  bool RemoveFromIndex() override { return InternalRemove(kKind); }
};
