#include "ZU/SoundEngine/Common/ZuSoundBase.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

ZuInt16 CZuSoundBase::Loop() {
  ZuInt64 loop = OwnInt(ZuPropID_Loop);
  if (const RANGED_MODIFIERS<ZuPropValue>* pRange = m_ranges.FindProp(ZuPropID_Loop)) {
    const ZuInt64 lo = pRange->m_min.iValue;
    const ZuInt64 hi = pRange->m_max.iValue;
    loop += lo;
    if (lo != hi) {
      const ZuReal64 r = (ZuReal64)ZURANDOM::g_ZuRng.Random() / 2147483647.0;
      loop += (ZuInt64)(r * (ZuReal64)(hi - lo) + 0.5);
    }
  }
  // 0 loops for ever: a range that reaches below it must not turn into a huge count.
  if (loop < 0) return 1;
  if (loop > 32767) return 32767;
  return (ZuInt16)loop;
}

bool CZuSoundBase::IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) {
  if (Loop() == 0) return true;
  return CZuParameterNodeBase::IsInfiniteLooping(in_pInstigator);
}

void CZuSoundBase::LoopCrossfadeCurveShape(ZuCurveInterpolation& out_up, ZuCurveInterpolation& out_down) const {
  out_up = (ZuCurveInterpolation)OwnInt(ZuPropID_CrossfadeUpCurve);
  out_down = (ZuCurveInterpolation)OwnInt(ZuPropID_CrossfadeDownCurve);
}

void CZuSoundBase::GetTrim(ZuReal32& out_fBegin, ZuReal32& out_fEnd) const {
  out_fBegin = OwnFloat(ZuPropID_TrimInTime);
  out_fEnd = OwnFloat(ZuPropID_TrimOutTime);
}

void CZuSoundBase::GetFade(ZuReal32& out_fBegin, ZuCurveInterpolation& out_eBeginCurve, ZuReal32& out_fEnd,
                           ZuCurveInterpolation& out_eEndCurve) const {
  out_fBegin = OwnFloat(ZuPropID_FadeInTime);
  out_eBeginCurve = (ZuCurveInterpolation)OwnInt(ZuPropID_FadeInCurve);
  out_fEnd = OwnFloat(ZuPropID_FadeOutTime);
  out_eEndCurve = (ZuCurveInterpolation)OwnInt(ZuPropID_FadeOutCurve);
}

namespace {
// Calls in_fn on each voice of the node, the next one read first: a voice may leave the list during
// its call, and the record with it once it was the last.
template <class F>
void ForEachVoice(ZuActivityChunk* in_pChunk, F in_fn) {
  if (!in_pChunk) return;
  for (CZuPBI* p = in_pChunk->m_listPBI.First(); p;) {
    CZuPBI* pNext = p->pNextLightItem;
    in_fn(p);
    p = pNext;
  }
}

// The node's voices of the playing ID, all of them for 0, in the order of the node's list; the next
// one is read first as above.
template <class F>
void ForVoicesOfID(ZuActivityChunk* in_pChunk, ZuPlayingID in_id, F in_fn) {
  if (!in_id) return ForEachVoice(in_pChunk, in_fn);
  if (!in_pChunk) return;
  for (CZuPBI* p = in_pChunk->VoicesOfID(in_id).First(); p;) {
    CZuPBI* pNext = p->pNextIDItem;
    if (p->GetPlayingID() == in_id) in_fn(p);
    p = pNext;
  }
}

// The node's voices of the game object, all of them without one.
template <class F>
void ForVoicesOf(ZuActivityChunk* in_pChunk, CZuRegisteredObj* in_pGameObj, F in_fn) {
  ForEachVoice(in_pChunk, [&](CZuPBI* p) {
    if (!in_pGameObj || p->GetGameObjectPtr() == in_pGameObj) in_fn(p);
  });
}

// A field of the given key matches when it is its "any" value or equal to the voice's.
bool KeyMatches(const ZuRTPCKey& in_given, const ZuRTPCKey& in_voice) {
  return (!in_given.pGameObj || in_given.pGameObj == in_voice.pGameObj) &&
         (!in_given.playingID || in_given.playingID == in_voice.playingID) &&
         (!in_given.midiTargetID || in_given.midiTargetID == in_voice.midiTargetID) &&
         (in_given.midiChannel == ZU_INVALID_MIDI_CHANNEL || in_given.midiChannel == in_voice.midiChannel) &&
         (in_given.midiNote == ZU_INVALID_MIDI_NOTE || in_given.midiNote == in_voice.midiNote);
}
}  // namespace

// Each voice decides from the request's game object and playing ID whether it applies. A request for
// one playing ID passes over the others here, without a call for each voice of the node.
void CZuSoundBase::ProcessCommand(ActionParams& in_params) {
  ForVoicesOfID(m_pActivityChunk, in_params.playingID, [&](CZuPBI* p) { p->ProcessCommand(in_params); });
}

void CZuSoundBase::PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID) {
  ForVoicesOfID(m_pActivityChunk, in_playingID, [&](CZuPBI* p) {
    if (!in_pGameObj || p->GetGameObjectPtr() == in_pGameObj) p->PlayToEnd(in_pNode);
  });
}

void CZuSoundBase::ParamNotification(NotifParams& in_params) {
  ForVoicesOf(m_pActivityChunk, in_params.pGameObj, [&](CZuPBI* p) {
    p->ParamNotification(in_params.eParamID, in_params.fValue, in_params.fDelta, in_params.nodeID);
  });
}

void CZuSoundBase::MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bPrioritize) {
  ForEachVoice(m_pActivityChunk, [&](CZuPBI* p) { p->MuteNotification(in_fRatio, in_item, in_bPrioritize); });
}

void CZuSoundBase::MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem& in_item,
                                    bool in_bPrioritize) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj,
              [&](CZuPBI* p) { p->MuteNotification(in_fRatio, in_item, in_bPrioritize); });
}

void CZuSoundBase::PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                                    CZuRegisteredObj* in_pGameObj) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj, [&](CZuPBI* p) { p->PositioningChangeNotification(in_fValue, in_eProp); });
}

// A live edit (a new output bus among them) recomputes everything, positioning included.
void CZuSoundBase::RecalcNotification(bool in_bLiveEdit, bool) {
  ForEachVoice(m_pActivityChunk, [&](CZuPBI* p) { p->RecalcNotification(in_bLiveEdit); });
}

void CZuSoundBase::UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj, [&](CZuPBI* p) { p->UpdateFX(in_uSlot); });
}
void CZuSoundBase::NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj, [&](CZuPBI* p) { p->NotifyBypassAllFX(in_bBypass); });
}
void CZuSoundBase::NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj, [&](CZuPBI* p) { p->NotifyBypassFX(in_uSlot, in_bBypass); });
}
void CZuSoundBase::NotifyBypassFX(CZuRegisteredObj* in_pGameObj) {
  ForVoicesOf(m_pActivityChunk, in_pGameObj, [](CZuPBI* p) { p->NotifyBypassFX(); });
}

// A key that names a voice reaches it only through its own node: a walk from a parent visits every
// sound below, and the voice must be called once.
void CZuSoundBase::ForAllPBI(ZuForAllPBIFunc in_pfn, const ZuRTPCKey& in_key, void* in_pCookie) {
  if (!m_pActivityChunk || !in_pfn) return;
  if (in_key.pPBI) {
    if (in_key.pPBI->GetSoundNode() == this) in_pfn(in_key.pPBI, in_key, in_pCookie);
    return;
  }
  ForEachVoice(m_pActivityChunk, [&](CZuPBI* p) {
    if (KeyMatches(in_key, p->GetRTPCKey())) in_pfn(p, in_key, in_pCookie);
  });
}
