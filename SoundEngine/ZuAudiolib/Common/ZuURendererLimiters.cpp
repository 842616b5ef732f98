#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

namespace {
CZuURenderer::ZuSortedLimiters s_limiters;
// Kills the newest on ties and allows virtual behaviour; key 0.
CZuLimiter s_globalLimiter(256, true, true);

bool Passed(const CZuPBI* p) {
  return p->m_bWasKicked || p->m_bIsForcedToVirtualizeForLimiting || p->m_bIsVirtual || p->m_bIsExemptedFromLimiter;
}
}  // namespace

bool CZuURenderer::m_bLimitersDirty = false;
bool CZuURenderer::m_bLimiterMarksSet = false;

void CZuURenderer::MarkForcedToVirtualize(CZuPBI* io_pPBI) {
  io_pPBI->m_bIsForcedToVirtualizeForLimiting = true;
  m_bLimiterMarksSet = true;
}

CZuLimiter& CZuURenderer::GetGlobalLimiter() { return s_globalLimiter; }
const CZuURenderer::ZuSortedLimiters& CZuURenderer::GetLimiters() { return s_limiters; }

ZURESULT CZuURenderer::SetMaxNumVoicesLimit(ZuUInt16 in_uMax) {
  if (in_uMax == 0) return ZU_InvalidParameter;
  s_globalLimiter.SetMaxInstances(in_uMax);
  return ZU_Success;
}

void CZuURenderer::AddLimiter(CZuLimiter* in_pLimiter) {
  // Binary search for the first limiter that does not come before the new one.
  ZuUInt32 lo = 0, count = s_limiters.Length();
  while (count > 0) {
    const ZuUInt32 half = count / 2;
    if (s_limiters[lo + half]->m_limiterKey.ComesBefore(in_pLimiter->m_limiterKey)) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  CZuLimiter** pp = s_limiters.Insert(lo);
  if (pp) *pp = in_pLimiter;
  // Out of memory the limiter is not processed per frame; its voices still count in it at new plays.
}

void CZuURenderer::RemoveLimiter(CZuLimiter* in_pLimiter) {
  for (ZuUInt32 i = 0; i < s_limiters.Length(); ++i)
    if (s_limiters[i] == in_pLimiter) {
      s_limiters.Erase(i);
      break;
    }
  if (s_limiters.IsEmpty()) s_limiters.Term();
}

void CZuURenderer::TermLimiters() { s_limiters.Term(); }

ZURESULT CZuURenderer::Kick(CZuLimiter* in_pLimiter, ZuUInt16 in_uMaxInstances, ZuReal32 in_fPriority,
                            CZuRegisteredObj* in_pGameObj, bool in_bKillNewest, bool in_bUseVirtualBehavior,
                            CZuParameterNodeBase*& out_pKickedNode, KickFrom in_eReason) {
  out_pKickedNode = nullptr;
  if (!in_pLimiter) return ZU_Success;
  ZuUInt32 uCounted = 0;
  CZuPBI* pCandidate = nullptr;
  ZuReal32 fCandidate = 0.f;
  ZuBelowThresholdBehavior eCandidate = ZuBelowThresholdBehavior_ContinueToPlay;
  bool bRoom = false;
  for (const CZuLimiter::Entry& e : in_pLimiter->Voices()) {
    CZuPBI* p = e.pPBI;
    if ((in_pGameObj && p->GetGameObjectPtr() != in_pGameObj) || Passed(p)) continue;
    ++uCounted;
    if (e.key.priority > in_fPriority) continue;
    ZuUInt32 q;
    const ZuBelowThresholdBehavior eBehavior = p->GetVirtualBehavior(q);
    if (in_bUseVirtualBehavior && eBehavior == ZuBelowThresholdBehavior_ContinueToPlay) {
      if (uCounted <= in_uMaxInstances) bRoom = true;
      continue;
    }
    pCandidate = p;
    fCandidate = e.key.priority;
    eCandidate = eBehavior;
  }
  if (uCounted < in_uMaxInstances) return ZU_Success;
  // The new voice is the newest: at equal priority it is the one that loses when newest die.
  if (pCandidate && (fCandidate > in_fPriority || (fCandidate == in_fPriority && in_bKillNewest)))
    pCandidate = nullptr;
  if (pCandidate) {
    out_pKickedNode = pCandidate->GetSoundNode();
    if (!in_bUseVirtualBehavior || eCandidate == ZuBelowThresholdBehavior_KillVoice) pCandidate->Kick(in_eReason);
    return ZU_Success;
  }
  if (bRoom) return ZU_Success;
  return in_bUseVirtualBehavior ? ZU_MustBeVirtualized : ZU_Fail;
}

ZURESULT CZuURenderer::ValidateMaximumNumberVoiceLimit(ZuReal32 in_fPriority) {
  const ZuUInt16 uMax = s_globalLimiter.GetMaxInstances();
  // Every listed voice counts, also those that play directly or never entered the global limiter.
  const ZuInt64 iLive = (ZuInt64)m_listCtxs.Length() - (ZuInt64)m_uNumVirtualizedSounds.load();
  if (iLive + 1 <= (ZuInt64)uMax) return ZU_Success;
  // The same decision as a full node limiter that kills the newest and allows virtual behaviour.
  CZuParameterNodeBase* pKicked;
  return Kick(&s_globalLimiter, uMax, in_fPriority, nullptr, true, true, pKicked, KickFrom_OverGlobalLimit);
}

void CZuURenderer::ProcessLimiters() {
  const bool bRecollect = m_bLimitersDirty && !m_bBusInvalid;
  // Every voice, in a limiter or not: a voice exempt from limiters may have been marked by the global
  // limit at its start, and only this clears it. Without a mark or a recollection there is nothing
  // to do per voice.
  if (bRecollect || m_bLimiterMarksSet)
    for (CZuPBI* p = m_listCtxs.First(); p; p = p->pNextItem) {
      if (bRecollect) p->UpdateLimiters();
      p->m_bIsForcedToVirtualizeForLimiting = false;
    }
  m_bLimiterMarksSet = false;
  if (bRecollect) m_bLimitersDirty = false;
  for (ZuUInt32 i = 0; i < s_limiters.Length(); ++i) s_limiters[i]->UpdateFlags();
}
