// The subscriber of a running plug-in instance (an insert effect, a source plug-in, a sink, a device
// effect) to the game syncs and states that drive its parameters. It owns the instance's clone of
// the settings' parameter object, follows the game syncs of the settings' curves at the instance's
// scope, combines base value, states and curves for every driven property by the property's
// accumulation, and pushes each result with SetParam(property, &value, 4). Exclusive, additive and
// Boolean properties change incrementally; multiplied and maximum ones keep their contributions.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuBehavioralCtx;
class CZuModulatorData;

class IZuRTPCSubscriberPlugin : public IZuRTPCSubscriber {
 public:
  virtual ZuPluginID GetPluginID() const = 0;
  virtual void Term() = 0;
  virtual void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                                      ZuReal32 in_fNew) = 0;
};

enum PluginPropertyUpdateType : ZuUInt8 {
  PluginPropertyUpdateType_FxBase = 0,
  PluginPropertyUpdateType_Rtpc = 1,
  PluginPropertyUpdateType_State = 2,
};

// One contribution to a multiplied or maximum property: the base (ID 0), a curve or a state group.
struct PluginPropertyUpdate {
  ZuUInt32 updateId;
  ZuReal32 fValue;
  ZuUInt16 propertyId;
  PluginPropertyUpdateType updateType;
};

typedef ZuArray<PluginPropertyUpdate, const PluginPropertyUpdate&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
    PluginPropertyUpdates;

class PluginRTPCSub : public IZuRTPCSubscriberPlugin, public CZuGameSyncTarget {
 public:
  PluginRTPCSub();
  ~PluginRTPCSub() override;
  // Copying a subscriber does nothing: TakeFrom moves one.
  PluginRTPCSub& operator=(const PluginRTPCSub&) { return *this; }

  // The voice's clone of the settings' parameter object, in their instance list, subscribed at the
  // context's scope (the global one without context). False without settings, or when the clone or
  // its registration fails (nothing is kept then). Settings without a parameter object give no
  // copy and no subscription; the instance still names their plug-in.
  bool Clone(CZuFxBase* in_pFx, CZuBehavioralCtx* in_pCtx);
  // For owners without a voice (buses, output devices): game syncs registered at the key only when
  // asked.
  bool Clone(CZuFxBase* in_pFx, CZuBehavioralCtx* in_pCtx, const ZuRTPCKey& in_key, CZuModulatorData* in_pModData,
             bool in_bRegister);
  bool Clone(CZuFxBase* in_pFx, const ZuRTPCKey& in_key, CZuModulatorData* in_pModData, bool in_bRegister);

  // References to every curve of the settings, the value and contribution arrays reserved up front,
  // the game syncs registered, the modulators triggered and every property pushed. False (nothing
  // pushed) without a copy or when memory runs out.
  bool RegisterGameSyncs(CZuBehavioralCtx* in_pCtx, const ZuRTPCKey& in_key, CZuModulatorData* in_pModData);
  bool RegisterGameSyncs();

  void SubscribeRtpc(CZuBehavioralCtx* in_pCtx);
  void SubscribeRtpc(const ZuRTPCKey& in_key, CZuModulatorData* in_pModData);
  // Registration only, at the present key.
  void SubscribeToRtpcCurves();
  void TriggerModulators(CZuRegisteredObj* in_pGameObj, CZuModulatorData* in_pModData);
  void TriggerModulators(CZuBehavioralCtx* in_pCtx);
  void UnsubscribeRtpc();

  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;

  void UpdateTargetParam(PluginPropertyUpdateType in_eType, ZuUInt32 in_updateID, ZuUInt16 in_propertyId,
                         ZuUInt8 in_eAccum, ZuReal32 in_fPrevious, ZuReal32 in_fValue);
  void UpdateTargetParam(const ZuRtpcCurve* in_pCurve, ZuReal32 in_fPrevious, ZuReal32 in_fValue);

  // Recomputes the property from the base, the states and the curves and pushes it; the accumulation
  // in force (that of the curves, else that of the states, else None).
  ZuUInt8 CalculateProperty(ZuUInt16 in_propertyId, ZuReal32 in_fBase);
  // With the settings' base value; a property without accumulation gets it directly.
  void CalculateProperty(ZuUInt16 in_propertyId);
  void CalculateProperties();
  // The states' combination into io_fValue by the accumulation.
  void GetPropertyStateValues(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum, ZuReal32& io_fValue);
  // A state contribution of a multiplied or maximum property; others keep none.
  void StateAwareParamValue(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum, ZuUInt32 in_stateGroup, ZuReal32 in_fValue);

  // The property's entry, appended when absent (1 for Multiply, else 0); null when it cannot be.
  PluginPropertyValue* EnsurePropertyValue(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum);
  void ErasePropertyUpdates(ZuUInt16 in_propertyId);

  void AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve);
  void RemoveRtpcCurveRef(ZuRtpcCurveID in_curveID);

  ZURESULT SetPluginParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize);
  // Output devices lend their own parameter object, which this subscriber never terminates; their
  // share sets are not effect settings yet.
  void Subscribe(IZuPluginParam* in_pParam, ZuUniqueID in_shareSetID);
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize) {
    return pParam ? SetPluginParam(in_paramID, in_pValue, in_uSize) : ZU_Fail;
  }

  ZuPluginID GetPluginID() const override { return pFx ? pFx->GetFXID() : 0; }
  void Term() override;
  // Ends this subscriber and takes over the other's copy and settings (its key too when this one has
  // no registration); the other is left empty and ended.
  void TakeFrom(PluginRTPCSub& io_other);

  IZuPluginParam* pParam;
  CZuFxBase* pFx;
  PluginPropertyValues propertyValues;
  PluginPropertyUpdates propertyUpdates;
  PluginRTPCSub* pNextLightItem;
  ZuRtpcCurveRefArray m_rtpcCurves;

 private:
  PluginRTPCSub(const PluginRTPCSub&) = delete;

  bool TakeSettings(CZuFxBase* in_pFx);
  PluginPropertyValue* FindPropertyValue(ZuUInt16 in_propertyId);
  bool AppendUpdate(ZuUInt32 in_id, ZuReal32 in_fValue, ZuUInt16 in_propertyId, PluginPropertyUpdateType in_eType);
  void Push(ZuUInt16 in_propertyId, ZuReal32 in_fValue);
  void RegisterCurves();
  void ResetKeyWhenUnregistered();

  bool m_bLentParam;  // pParam belongs to an output device
};

// An output device's sink instance with its parameter subscription.
class ZuSinkPluginParams : public PluginRTPCSub {
 public:
  ZuSinkPluginParams() : pSink(nullptr) {}
  ~ZuSinkPluginParams() override { Term(); }
  void Term() override;
  void TakeFrom(ZuSinkPluginParams& io_other);

  IZuSinkPluginBase* pSink;
};

// A device effect instance in its slot, with its parameter subscription.
class ZuAudioDeviceEffectParams : public PluginRTPCSub {
 public:
  ZuAudioDeviceEffectParams() : pEffect(nullptr), slot(0) {}
  ~ZuAudioDeviceEffectParams() override { Term(); }
  void Term() override;
  void TakeFrom(ZuAudioDeviceEffectParams& io_other);

  IZuPlugin* pEffect;
  ZuUInt32 slot;
};
