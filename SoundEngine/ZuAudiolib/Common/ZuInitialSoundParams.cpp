/*
 * Fills, copies and clears a set of sound parameters gathered from a node and its ancestors, along
 * with the node they are valid from and the control bus applied to them.
 * PopulateInitialSoundParams builds on what an earlier call gathered and adds the values of a
 * category bus at the end. Failures and a change of bus go through Term, so no half-gathered set
 * is kept.
 */
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"

void ZuInitialSoundParams::Term() {
  soundParams.Reset(false);
  soundParams.nonAdditiveValues.Term();
  mutedMap.Term();
  ranges = ZuPBIModValues{};
  modulators.Term();
  pParamsValidFromNode = nullptr;
  pControlBus = nullptr;
}

ZURESULT ZuInitialSoundParams::DoCopy(const ZuInitialSoundParams& in_src) {
  if (&in_src == this) return ZU_Success;
  // Cleared before the source is examined, so copying an uncomputed source leaves this object
  // empty instead of keeping its old values.
  Term();
  if (!in_src.IsComputed()) return ZU_Success;
  if (soundParams.Copy(in_src.soundParams) != ZU_Success || mutedMap.Copy(in_src.mutedMap) != ZU_Success ||
      modulators.Copy(in_src.modulators) != ZU_Success) {
    Term();
    return ZU_InsufficientMemory;
  }
  ranges = in_src.ranges;
  pParamsValidFromNode = in_src.pParamsValidFromNode;
  pControlBus = in_src.pControlBus;
  return ZU_Success;
}

ZURESULT ZuPBIParams::PopulateInitialSoundParams(CZuParameterNodeBase* in_pFrom) {
  ZuInitialSoundParams* p = pInitialSoundParams;
  if (!p || !in_pFrom || p->pParamsValidFromNode == in_pFrom || midiEvent.IsValid()) return ZU_Success;
  CZuParameterNodeBase* pBus = in_pFrom->GetControlBus();
  if (p->IsComputed() && p->pControlBus != pBus) p->Term();
  if (!p->IsComputed()) p->soundParams.Reset(false);
  ZuRTPCKey key{};
  key.pGameObj = pGameObj;
  key.playingID = userParams.PlayingID();
  // What an earlier node of the request gathered (an ancestor of in_pFrom) is not walked again.
  CZuParameterNodeBase* pStop = p->pParamsValidFromNode;
  p->soundParams.Request = ZuSoundParams::kVoiceRequest;
  const ZURESULT r = in_pFrom->GetAudioParameters(p->soundParams, p->mutedMap, key, &p->ranges, &p->modulators,
                                                  true, pStop);
  if (r != ZU_Success) {
    p->Term();
    return r;
  }
  p->pParamsValidFromNode = in_pFrom;
  // pControlBus records the bus already applied, so a later call for another node with the same
  // bus does not add its values twice.
  if (pBus && pBus != p->pControlBus && pBus->m_bIsBusCategory) {
    ZuRTPCKey any{};
    static_cast<CZuBus*>(pBus)->GetNonMixingBusParameters(p->soundParams, any);
    p->pControlBus = pBus;
  }
  return ZU_Success;
}
