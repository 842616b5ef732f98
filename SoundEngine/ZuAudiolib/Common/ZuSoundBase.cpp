#include "ZU/SoundEngine/Common/ZuSoundBase.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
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

void CZuSoundBase::ToVoices(const char* in_pszName, CZuRegisteredObj* in_pGameObj) const {
  if (!m_pActivityChunk) return;
  ZuSeamCalls::Record(in_pszName, (ZuUInt64)(ZuUIntPtr)in_pGameObj);
}

void CZuSoundBase::ProcessCommand(ActionParams&) { ToVoices("CZuPBI::ProcessCommand", nullptr); }
void CZuSoundBase::PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase*, ZuPlayingID) {
  ToVoices("CZuPBI::PlayToEnd", in_pGameObj);
}
void CZuSoundBase::ParamNotification(NotifParams&) { ToVoices("CZuPBI::ParamNotification", nullptr); }
void CZuSoundBase::MuteNotification(ZuReal32, ZuMutedMapItem&, bool) { ToVoices("CZuPBI::MuteNotification", nullptr); }
void CZuSoundBase::MuteNotification(ZuReal32, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem&, bool) {
  ToVoices("CZuPBI::MuteNotification", in_pGameObj);
}
void CZuSoundBase::PropagatePositioningNotification(ZuReal32, ZuRtpcPropID, CZuRegisteredObj* in_pGameObj) {
  ToVoices("CZuPBI::PositioningChangeNotification", in_pGameObj);
}
void CZuSoundBase::RecalcNotification(bool, bool) { ToVoices("CZuPBI::RecalcNotification", nullptr); }
void CZuSoundBase::ClearLimiters() { ToVoices("CZuPBI::ClearLimiters", nullptr); }
namespace {
// The node's voices of the game object, all of them without one.
template <class F>
void ForVoicesOf(ZuActivityChunk* in_pChunk, CZuRegisteredObj* in_pGameObj, F in_fn) {
  if (!in_pChunk) return;
  for (CZuPBI* p : in_pChunk->m_listPBI)
    if (!in_pGameObj || p->GetGameObjectPtr() == in_pGameObj) in_fn(p);
}
}  // namespace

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
void CZuSoundBase::ForAllPBI(ZuForAllPBIFunc, const ZuRTPCKey& in_key, void*) {
  ToVoices("CZuPBI::ForAllPBI", in_key.pGameObj);
}
