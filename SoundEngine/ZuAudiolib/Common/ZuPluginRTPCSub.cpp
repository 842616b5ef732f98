#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"

namespace {

bool KeepsContributions(ZuUInt8 in_eAccum) {
  return in_eAccum == ZuRtpcAccum_Multiply || in_eAccum == ZuRtpcAccum_Maximum;
}
ZuReal32 Neutral(ZuUInt8 in_eAccum) { return in_eAccum == ZuRtpcAccum_Multiply ? 1.0f : 0.0f; }

// The states' combination: product, maximum, or a sum for every other accumulation.
ZuReal32 CombineState(ZuUInt8 in_eAccum, ZuReal32 in_fValue, ZuReal32 in_fState) {
  if (in_eAccum == ZuRtpcAccum_Multiply) return in_fValue * in_fState;
  if (in_eAccum == ZuRtpcAccum_Maximum) return in_fState > in_fValue ? in_fState : in_fValue;
  return in_fValue + in_fState;
}

// The curves' and contributions' combination; accumulations that combine nothing leave the value.
ZuReal32 Combine(ZuUInt8 in_eAccum, ZuReal32 in_fValue, ZuReal32 in_fPart) {
  switch (in_eAccum) {
    case ZuRtpcAccum_Exclusive: return in_fPart;
    case ZuRtpcAccum_Multiply: return in_fValue * in_fPart;
    case ZuRtpcAccum_Maximum: return in_fPart > in_fValue ? in_fPart : in_fValue;
    case ZuRtpcAccum_Additive:
    case ZuRtpcAccum_Boolean: return in_fValue + in_fPart;
    default: return in_fValue;
  }
}

const ZuRTPCKey kGlobalKey;

}  // namespace

PluginRTPCSub::PluginRTPCSub()
    : CZuGameSyncTarget(kGlobalKey), pParam(nullptr), pFx(nullptr), pNextLightItem(nullptr), m_bLentParam(false) {}

PluginRTPCSub::~PluginRTPCSub() { PluginRTPCSub::Term(); }

// ---- cloning and registration

bool PluginRTPCSub::TakeSettings(CZuFxBase* in_pFx) {
  Term();
  if (!in_pFx) return false;
  if (in_pFx->m_pParam) {
    pParam = in_pFx->m_pParam->Clone(&ZuFXMemAlloc::m_instanceLower);
    if (!pParam) return false;
  }
  pFx = in_pFx;
  pFx->AddInstance(this);
  return true;
}

bool PluginRTPCSub::Clone(CZuFxBase* in_pFx, CZuBehavioralCtx* in_pCtx) {
  if (!TakeSettings(in_pFx)) return false;
  if (!pParam) return true;
  const ZuRTPCKey& key = in_pCtx ? in_pCtx->GetGameSyncTargetRtpcKey() : kGlobalKey;
  if (RegisterGameSyncs(in_pCtx, key, nullptr)) return true;
  Term();
  return false;
}

bool PluginRTPCSub::Clone(CZuFxBase* in_pFx, CZuBehavioralCtx* in_pCtx, const ZuRTPCKey& in_key,
                          CZuModulatorData* in_pModData, bool in_bRegister) {
  if (!TakeSettings(in_pFx)) return false;
  if (!pParam || !in_bRegister) return true;
  if (RegisterGameSyncs(in_pCtx, in_key, in_pModData)) return true;
  Term();
  return false;
}

bool PluginRTPCSub::Clone(CZuFxBase* in_pFx, const ZuRTPCKey& in_key, CZuModulatorData* in_pModData,
                          bool in_bRegister) {
  return Clone(in_pFx, nullptr, in_key, in_pModData, in_bRegister);
}

bool PluginRTPCSub::RegisterGameSyncs() { return RegisterGameSyncs(nullptr, kGlobalKey, nullptr); }

bool PluginRTPCSub::RegisterGameSyncs(CZuBehavioralCtx* in_pCtx, const ZuRTPCKey& in_key,
                                      CZuModulatorData* in_pModData) {
  if (!pFx || !pParam) return false;
  m_rtpcCurves.RemoveAll();
  propertyUpdates.RemoveAll();
  propertyValues.RemoveAll();
  if (m_rtpcCurves.AddAllFrom(pFx->RtpcCurves()) != ZU_Success) return false;

  // Everything notifications may need, so that they do not allocate.
  ZuUInt32 uValues = 0, uUpdates = 0;
  for (ZuUInt32 i = 0; i < pFx->GetPropertyCount(); ++i) {
    const ZuUInt8 accum = pFx->GetProperty(i).rtpcAccum;
    if (accum == ZuRtpcAccum_None) continue;
    ++uValues;
    if (KeepsContributions(accum)) ++uUpdates;
  }
  for (ZuRtpcCurveArray::Iterator it = pFx->RtpcCurves().Begin(); it != pFx->RtpcCurves().End(); ++it)
    if (KeepsContributions((*it)->rtpcAccum)) ++uUpdates;
  ZuUInt32 uChunks = 0;
  for (const ZuStateGroupChunk* p = pFx->FirstStateChunk(); p; p = p->m_pNextStateAware) ++uChunks;
  for (ZuUInt32 i = 0; i < pFx->GetStatePropertyCount(); ++i)
    if (KeepsContributions(pFx->GetStateProperty(i).accumType)) uUpdates += uChunks;
  if (propertyValues.Reserve(uValues) != ZU_Success || propertyUpdates.Reserve(uUpdates) != ZU_Success) return false;

  for (ZuUInt32 i = 0; i < pFx->GetPropertyCount(); ++i) {
    const PluginPropertyValue& prop = pFx->GetProperty(i);
    if (prop.rtpcAccum != ZuRtpcAccum_None) propertyValues.AddLast({prop.propertyId, prop.rtpcAccum, prop.fValue});
  }

  if (in_pCtx) {
    SubscribeRtpc(in_pCtx);
  } else {
    if (NumRegistrations() == 0) m_rtpcKey = in_key;
    RegisterCurves();
    TriggerModulators(in_key.pGameObj, in_pModData);
  }

  for (ZuUInt32 i = 0; i < pFx->GetPropertyCount(); ++i) {
    const PluginPropertyValue& prop = pFx->GetProperty(i);
    if (prop.rtpcAccum != ZuRtpcAccum_None) CalculateProperty(prop.propertyId, prop.fValue);
  }
  return true;
}

void PluginRTPCSub::RegisterCurves() {
  for (ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.Begin(); it != m_rtpcCurves.End(); ++it)
    RegisterGameSyncTarget(it->gameSyncID);
}

void PluginRTPCSub::SubscribeRtpc(CZuBehavioralCtx* in_pCtx) {
  if (in_pCtx && NumRegistrations() == 0) m_rtpcKey = in_pCtx->GetGameSyncTargetRtpcKey();
  RegisterCurves();
  TriggerModulators(in_pCtx);
}

void PluginRTPCSub::SubscribeRtpc(const ZuRTPCKey& in_key, CZuModulatorData* in_pModData) {
  if (NumRegistrations() == 0) m_rtpcKey = in_key;
  RegisterCurves();
  TriggerModulators(in_key.pGameObj, in_pModData);
}

void PluginRTPCSub::SubscribeToRtpcCurves() { RegisterCurves(); }

void PluginRTPCSub::TriggerModulators(CZuRegisteredObj* in_pGameObj, CZuModulatorData* io_pModData) {
  for (ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.Begin(); it != m_rtpcCurves.End(); ++it)
    if (it->gameSyncID.type == ZuGameSyncType_Modulator)
      CZuModulatorMgr::TriggerForSubscription(it->gameSyncID.id, CZuModulatorMgr::Scope_GameObject, in_pGameObj,
                                              io_pModData);
}

void PluginRTPCSub::TriggerModulators(CZuBehavioralCtx*) {
  for (ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.Begin(); it != m_rtpcCurves.End(); ++it)
    if (it->gameSyncID.type == ZuGameSyncType_Modulator)
      CZuModulatorMgr::TriggerForSubscription(it->gameSyncID.id, CZuModulatorMgr::Scope_Global, nullptr, nullptr);
}

void PluginRTPCSub::ResetKeyWhenUnregistered() {
  if (NumRegistrations() == 0) m_rtpcKey = kGlobalKey;
}

void PluginRTPCSub::UnsubscribeRtpc() {
  UnregisterAllGameSyncTargets();
  m_rtpcCurves.RemoveAll();
  ResetKeyWhenUnregistered();
}

void PluginRTPCSub::AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve) {
  if (m_rtpcCurves.AddCurveRef(in_pCurve) == ZU_Success) RegisterGameSyncTarget(in_pCurve->GameSyncID());
}

void PluginRTPCSub::RemoveRtpcCurveRef(ZuRtpcCurveID in_curveID) {
  ZuGameSyncID id = {0, ZuGameSyncType_MaxNum};
  bool bRemaining = true;
  if (m_rtpcCurves.FindByCurveID(in_curveID) == m_rtpcCurves.End()) return;
  m_rtpcCurves.RemoveCurveRef(in_curveID, id, bRemaining);
  if (!bRemaining) UnregisterGameSyncTarget(id);
}

// ---- values

PluginPropertyValue* PluginRTPCSub::FindPropertyValue(ZuUInt16 in_propertyId) {
  for (ZuUInt32 i = 0; i < propertyValues.Length(); ++i)
    if (propertyValues[i].propertyId == in_propertyId) return &propertyValues[i];
  return nullptr;
}

PluginPropertyValue* PluginRTPCSub::EnsurePropertyValue(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum) {
  if (PluginPropertyValue* p = FindPropertyValue(in_propertyId)) return p;
  return propertyValues.AddLast({in_propertyId, in_eAccum, Neutral(in_eAccum)});
}

void PluginRTPCSub::ErasePropertyUpdates(ZuUInt16 in_propertyId) {
  for (ZuUInt32 i = propertyUpdates.Length(); i > 0; --i)
    if (propertyUpdates[i - 1].propertyId == in_propertyId) propertyUpdates.Erase(i - 1);
}

bool PluginRTPCSub::AppendUpdate(ZuUInt32 in_id, ZuReal32 in_fValue, ZuUInt16 in_propertyId,
                                 PluginPropertyUpdateType in_eType) {
  return propertyUpdates.AddLast({in_id, in_fValue, in_propertyId, in_eType}) != nullptr;
}

void PluginRTPCSub::Push(ZuUInt16 in_propertyId, ZuReal32 in_fValue) {
  if (pParam) pParam->SetParam((ZuPluginParamID)in_propertyId, &in_fValue, sizeof(in_fValue));
}

void PluginRTPCSub::GetPropertyStateValues(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum, ZuReal32& io_fValue) {
  if (!pFx) return;
  for (ZuStateGroupChunk* p = pFx->FirstStateChunk(); p; p = p->m_pNextStateAware) {
    const ZuStateGroupValue* pValue = pFx->m_bUseState ? p->GetGroupValue(in_propertyId) : nullptr;
    const ZuReal32 f = pValue ? pValue->fValue : Neutral(in_eAccum);
    io_fValue = CombineState(in_eAccum, io_fValue, f);
    StateAwareParamValue(in_propertyId, in_eAccum, p->m_ulStateGroup, f);
  }
}

void PluginRTPCSub::StateAwareParamValue(ZuUInt16 in_propertyId, ZuUInt8 in_eAccum, ZuUInt32 in_stateGroup,
                                         ZuReal32 in_fValue) {
  if (KeepsContributions(in_eAccum))
    AppendUpdate(in_stateGroup, in_fValue, in_propertyId, PluginPropertyUpdateType_State);
}

ZuUInt8 PluginRTPCSub::CalculateProperty(ZuUInt16 in_propertyId, ZuReal32 in_fBase) {
  ErasePropertyUpdates(in_propertyId);
  ZuReal32 v = in_fBase;
  ZuUInt8 stateAccum = ZuRtpcAccum_None;
  const ZuStatePropertyInfo* pState = pFx ? pFx->FindStateProperty(in_propertyId) : nullptr;
  if (pState && pFx->FirstStateChunk()) {
    stateAccum = pState->accumType;
    GetPropertyStateValues(in_propertyId, stateAccum, v);
  }

  // Every curve of the property combines by the one rule in force, which notifications use too.
  ZuUInt8 curveAccum = ZuRtpcAccum_None;
  if (pFx) {
    const ZuRtpcCurveArray& curves = pFx->RtpcCurves();
    ZuRtpcCurveArray::Iterator it = curves.FindByParamID(in_propertyId);
    if (it != curves.End() && (*it)->paramID == in_propertyId) curveAccum = (*it)->rtpcAccum;
    for (; it != curves.End() && (*it)->paramID == in_propertyId; ++it) {
      const ZuReal32 out = g_pGameSyncMgr ? g_pGameSyncMgr->GetRtpcCurveValue(*it, m_rtpcKey) : 0.0f;
      v = Combine(curveAccum, v, out);
      if (KeepsContributions(curveAccum)) AppendUpdate((*it)->curveID, out, in_propertyId, PluginPropertyUpdateType_Rtpc);
    }
  }

  const ZuUInt8 accum = curveAccum != ZuRtpcAccum_None ? curveAccum : stateAccum;
  if (accum == ZuRtpcAccum_Boolean) v -= in_fBase;
  if (PluginPropertyValue* pEntry = EnsurePropertyValue(in_propertyId, accum)) {
    pEntry->rtpcAccum = accum;
    pEntry->fValue = v;
  }
  if (KeepsContributions(accum)) AppendUpdate(0, in_fBase, in_propertyId, PluginPropertyUpdateType_FxBase);
  Push(in_propertyId, v);
  return accum;
}

void PluginRTPCSub::CalculateProperty(ZuUInt16 in_propertyId) {
  if (!pFx) return;
  for (ZuUInt32 i = 0; i < pFx->GetPropertyCount(); ++i) {
    const PluginPropertyValue& prop = pFx->GetProperty(i);
    if (prop.propertyId != in_propertyId) continue;
    if (prop.rtpcAccum == ZuRtpcAccum_None)
      Push(in_propertyId, prop.fValue);
    else
      CalculateProperty(in_propertyId, prop.fValue);
    return;
  }
}

void PluginRTPCSub::CalculateProperties() {
  if (!pFx) return;
  for (ZuUInt32 i = 0; i < pFx->GetPropertyCount(); ++i) {
    const PluginPropertyValue& prop = pFx->GetProperty(i);
    if (prop.rtpcAccum != ZuRtpcAccum_None) CalculateProperty(prop.propertyId, prop.fValue);
  }
}

void PluginRTPCSub::OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32 in_fOld, ZuReal32 in_fNew) {
  ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.Begin();
  while (it != m_rtpcCurves.End() && it->gameSyncID != in_id) ++it;
  for (; it != m_rtpcCurves.End() && it->gameSyncID == in_id; ++it) {
    // The curve's two-entry cache serves both values of a change.
    ZuRtpcCurve* pCurve = const_cast<ZuRtpcCurve*>(it->pCurve);
    const ZuReal32 fPrevious = pCurve->Convert(in_fOld);
    const ZuReal32 fValue = pCurve->Convert(in_fNew);
    UpdateTargetParam(pCurve, fPrevious, fValue);
  }
}

void PluginRTPCSub::UpdateTargetParam(const ZuRtpcCurve* in_pCurve, ZuReal32 in_fPrevious, ZuReal32 in_fValue) {
  UpdateTargetParam(PluginPropertyUpdateType_Rtpc, in_pCurve->curveID, (ZuUInt16)in_pCurve->paramID,
                    in_pCurve->rtpcAccum, in_fPrevious, in_fValue);
}

void PluginRTPCSub::UpdateTargetParam(PluginPropertyUpdateType in_eType, ZuUInt32 in_updateID, ZuUInt16 in_propertyId,
                                      ZuUInt8 in_eAccum, ZuReal32 in_fPrevious, ZuReal32 in_fValue) {
  if (!pParam) return;
  PluginPropertyValue* pEntry = EnsurePropertyValue(in_propertyId, in_eAccum);
  if (!pEntry) return;
  // The property's accumulation in force decides, whatever the curve or state's own says, so that a
  // change gives what a full recomputation gives.
  const ZuUInt8 accum = pEntry->rtpcAccum;
  ZuReal32 v;
  if (accum == ZuRtpcAccum_Additive || accum == ZuRtpcAccum_Boolean) {
    v = pEntry->fValue + (in_fValue - in_fPrevious);
  } else if (accum == ZuRtpcAccum_Exclusive) {
    v = in_fValue;
  } else {
    v = Neutral(accum);
    bool bMatched = false;
    for (ZuUInt32 i = 0; i < propertyUpdates.Length(); ++i) {
      PluginPropertyUpdate& u = propertyUpdates[i];
      if (u.propertyId != in_propertyId) continue;
      if (u.updateType == in_eType && u.updateId == in_updateID) {
        u.fValue = in_fValue;
        bMatched = true;
      }
      v = Combine(accum, v, u.fValue);
    }
    if (!bMatched && AppendUpdate(in_updateID, in_fValue, in_propertyId, in_eType)) v = Combine(accum, v, in_fValue);
  }
  pEntry->fValue = v;
  Push(in_propertyId, v);
}

// ---- the copy

ZURESULT PluginRTPCSub::SetPluginParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize) {
  return pParam ? pParam->SetParam(in_paramID, in_pValue, in_uSize) : ZU_Success;
}

void PluginRTPCSub::Subscribe(IZuPluginParam* in_pParam, ZuUniqueID) {
  Term();
  pParam = in_pParam;
  m_bLentParam = in_pParam != nullptr;
}

void PluginRTPCSub::Term() {
  UnregisterAllGameSyncTargets();
  // Out of the settings' list before anything a push reaches goes: pushes may walk it on the audio
  // thread while an output device's instance ends on another.
  if (pFx) {
    // Unlinked while pFx still holds: a walk in progress finishes first. Gives the instance's
    // reference back, which may end the settings.
    pFx->RemoveInstance(this);
    pFx = nullptr;
  }
  m_rtpcCurves.Term();
  ResetKeyWhenUnregistered();
  if (pParam && !m_bLentParam) pParam->Term(&ZuFXMemAlloc::m_instanceLower);
  pParam = nullptr;
  m_bLentParam = false;
  propertyValues.Term();
  propertyUpdates.Term();
}

void PluginRTPCSub::TakeFrom(PluginRTPCSub& io_other) {
  if (&io_other == this) return;
  Term();
  pParam = io_other.pParam;
  m_bLentParam = io_other.m_bLentParam;
  io_other.pParam = nullptr;
  io_other.m_bLentParam = false;
  if (NumRegistrations() == 0) m_rtpcKey = io_other.m_rtpcKey;
  if (io_other.pFx) {
    pFx = io_other.pFx;
    pFx->AddInstance(this);
  }
  io_other.Term();
}

void ZuSinkPluginParams::Term() {
  if (pSink) pSink->Term(&ZuFXMemAlloc::m_instanceLower);
  pSink = nullptr;
  PluginRTPCSub::Term();
}

void ZuSinkPluginParams::TakeFrom(ZuSinkPluginParams& io_other) {
  if (&io_other == this) return;
  Term();
  IZuSinkPluginBase* p = io_other.pSink;
  io_other.pSink = nullptr;
  PluginRTPCSub::TakeFrom(io_other);
  pSink = p;
}

void ZuAudioDeviceEffectParams::Term() {
  if (pEffect) pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
  pEffect = nullptr;
  PluginRTPCSub::Term();
}

void ZuAudioDeviceEffectParams::TakeFrom(ZuAudioDeviceEffectParams& io_other) {
  if (&io_other == this) return;
  Term();
  IZuPlugin* p = io_other.pEffect;
  io_other.pEffect = nullptr;
  slot = io_other.slot;
  PluginRTPCSub::TakeFrom(io_other);
  pEffect = p;
}
