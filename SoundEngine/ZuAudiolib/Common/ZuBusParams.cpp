// What buses contribute to the parameters of voices and of mixing stages.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"

namespace {

constexpr ZuPropertyBitArray Bit(ZuUInt32 in_prop) { return 1ull << in_prop; }
constexpr ZuPropertyBitArray kAuxSends = 0x1Full << ZuPropID_UserAuxSendVolume0 | 0x3FFull << ZuPropID_UserAuxSendLPF0;
constexpr ZuPropertyBitArray kOutputBus =
    Bit(ZuPropID_OutputBusVolume) | Bit(ZuPropID_OutputBusHPF) | Bit(ZuPropID_OutputBusLPF);

bool Maximum() { return ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum; }

// A contribution that the Maximum behaviour keeps apart under {prop, None, not a bus, 0, 0}.
void AddKeptApart(ZuSoundParams& io_params, ZuUInt32 in_prop, ZuReal32 in_fValue) {
  ZuParamUpdatesKey key;
  key.propID = (ZuUInt8)in_prop;
  io_params.KeepApart(key, in_fValue);
}

// Into in_prop's slot, or kept apart when Maximum applies to it.
void AddOrKeepApart(ZuSoundParams& io_params, ZuUInt32 in_prop, ZuReal32 in_fValue) {
  if (Maximum() && (io_params.nonAdditiveProps >> in_prop) & 1)
    AddKeptApart(io_params, in_prop, in_fValue);
  else
    *io_params.PropSlot(in_prop) += in_fValue;
}

}  // namespace

void CZuBus::GetControlBusParams(ZuSoundParams& io_params, const ZuRTPCKey& in_key) {
  GetPropAndRTPCAndState(io_params, in_key);
  {
    // Mutes reach voices through their own walk, not through these values.
    ZuMutedMap discarded;
    ApplyTransitionsOnProperties(io_params, discarded, in_key);
    discarded.Term();
  }
  io_params.fBusVolume += GetDuckedVolume(ZuPropID_BusVolume);

  CZuBus* pParent = ParentBusNode();
  if (!pParent || pParent->IsMixingBus()) return;
  ZuSoundParams parent;
  parent.Request = io_params.Request & ~kAuxSends;
  parent.nonAdditiveProps = io_params.nonAdditiveProps;
  pParent->GetControlBusParams(parent, in_key);

  AddOrKeepApart(io_params, ZuPropID_OutputBusVolume, parent.fBusVolume);
  AddOrKeepApart(io_params, ZuPropID_OutputBusVolume, parent.fOutputBusVolume);
  if (Maximum()) {
    const ZuUInt32 n = parent.nonAdditiveValues.Length();
    if (n && io_params.nonAdditiveValues.Reserve(io_params.nonAdditiveValues.Length() + n) == ZU_Success) {
      for (const ZuParamUpdatesItem& item : parent.nonAdditiveValues) {
        bool bExists = false;
        if (ZuParamUpdatesItem* p = io_params.nonAdditiveValues.Set(item.key, bExists)) p->value = item.value;
      }
      io_params.bNonAdditiveDirty = true;
    }
  } else {
    io_params.fOutputBusLPF += parent.fOutputBusLPF;
    io_params.fOutputBusHPF += parent.fOutputBusHPF;
  }
  parent.nonAdditiveValues.Term();
}

void CZuBus::GetMixingBusParameters(ZuSoundParams& io_params, const ZuRTPCKey& in_key) {
  io_params.SetRequest(Bit(ZuPropID_BusVolume) | 0x7FFFFull << ZuPropID_UserAuxSendVolume0);
  GetControlBusParams(io_params, in_key);
  if (Maximum() && (io_params.nonAdditiveProps >> ZuPropID_Volume) & 1)
    AddKeptApart(io_params, ZuPropID_Volume, io_params.fBusVolume);
  else
    io_params.fVolume += io_params.fBusVolume;
  for (int i = 0; i < 4; ++i) io_params.aAuxSend[i] = m_pAuxChunk ? m_pAuxChunk->aAux[i] : 0;
  io_params.bGameDefinedAuxEnabled = m_bUseGameAuxSends;
  io_params.reflectionsAuxBus = m_reflectionsAuxBus;
}

ZuInt32 CZuBus::GetNonMixingBusParameters(ZuSoundParams& io_params, const ZuRTPCKey& in_key) {
  if (IsMixingBus()) return 1;
  io_params.Request = Bit(ZuPropID_BusVolume) | kOutputBus;
  GetControlBusParams(io_params, in_key);
  io_params.fOutputBusVolume += io_params.fBusVolume;
  io_params.fBusVolume = 0.f;
  return 0;
}

ZURESULT CZuBus::GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                                    ZuPBIModValues*, ZuModulatorToTriggerArray* io_pModulators, bool,
                                    CZuParameterNodeBase* in_pStopNode, CZuParameterNodeBase*) {
  // Every bus up the chain in one loop: a voice makes this walk each time its parameters change.
  // Every bus adds to the volume, so it is summed in a local, in the same order, and handed back
  // to io_params around the calls that read or add to it; the request is read once per change.
  const bool bVolume = io_params.Requested(ZuPropID_Volume);
  CZuRegisteredObj* const pGameObj = in_key.pGameObj;
  ZuSoundParams::OwnFilter filter = io_params.OwnValuesFilter();
  ZuReal32 fVolume = io_params.fVolume;
  for (CZuBus* pBus = this; pBus && pBus != in_pStopNode; pBus = pBus->ParentBusNode()) {
    if (bVolume && pBus->m_fDuckedVolume != 0.f) fVolume += pBus->m_fDuckedVolume;
    // GetPropAndRTPCAndState, its own values inline.
    io_params.AccumulateOwn(pBus->m_props, filter, fVolume, [&](ZuUInt32 in_prop, ZuReal32 in_fValue) {
      pBus->KeepOwnValueApart(io_params, in_prop, in_fValue);
    });
    // Curves, overrides, modulators and the background-music mute all need one of these; most
    // buses have none, and one test passes them by.
    if (pBus->m_dynamicParams.HasDynamicParams() | (pBus->m_sisOwner.m_pGlobalSIS != nullptr) |
        (pGameObj && pBus->m_sisOwner.m_pMapSIS) | pBus->m_bIsBackgroundMusicBus) {
      const ZuRtpcCurveArray* pCurves = pBus->RtpcCurves();
      const bool bCurves = pCurves && pCurves->Length() != 0;
      const bool bSIS = pBus->m_sisOwner.GetGlobalSIS() || (pGameObj && pBus->m_sisOwner.NumSIS());
      if (bCurves || bSIS) {
        io_params.fVolume = fVolume;
        if (bCurves) pBus->AddRtpcValues(io_params, in_key);
        if (bSIS) pBus->ApplyTransitionsOnProperties(io_params, io_muted, in_key);
        fVolume = io_params.fVolume;
        filter = io_params.OwnValuesFilter();
      }
      if (io_pModulators && pBus->m_dynamicParams.CheckModulator()) {
        ZuModulatorToTrigger* pEntry = io_pModulators->AddLast();
        if (!pEntry) {
          io_params.fVolume = fVolume;
          return ZU_InsufficientMemory;
        }
        pEntry->pTargetNode = pBus;
        pEntry->pXfrmProvider = pBus;
        if (const ZuRtpcCurveArray* pCurves = pBus->RtpcCurves()) CZuModulatorMgr::GetModulators(*pCurves, *pEntry);
      }
      if (pBus->m_bIsBackgroundMusicBus && IsBackgroundMusicMuted()) pBus->SilenceInMutedMap(io_muted);
    }
    // Only the first bus's own bus volume reaches the voice.
    if (pBus == this) {
      io_params.ClearRequest(Bit(ZuPropID_BusVolume));
      filter = io_params.OwnValuesFilter();
    }
  }
  io_params.fVolume = fVolume;
  return ZU_Success;
}

void CZuBus::SilenceInMutedMap(ZuMutedMap& io_muted) {
  // Any global item of this bus is silenced, whatever muted it.
  for (ZuMutedMapEntry& e : io_muted)
    if (e.key.m_Identifier == this && e.key.m_bIsGlobal) {
      e.fRatio = 0.f;
      return;
    }
  ZuMutedMapEntry entry;
  entry.key.m_Identifier = this;
  entry.key.m_bIsGlobal = 1;
  entry.key.m_bIsPersistent = 0;
  entry.key.m_eReason = ZuDelta_BGMMute;
  entry.fRatio = 0.f;
  io_muted.AddLast(entry);
}
