/*
 * Creates transitions, steps them on each call of ProcessTransitionsList and frees them when they
 * finish or have no users left. AddTransitionToList builds one in raw memory and files it under
 * fades or states; from then on the lists own it, and the pointer a caller holds goes stale once
 * it ends. Users run code in the middle of a walk, so the walk leaves finished slots null and
 * Compact closes them afterwards.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"

#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuTransitionManager* g_pTransitionManager = nullptr;

namespace {

ZuUInt32 CurrentBufferTick() { return g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0; }

void Destroy(CZuTransition* in_p) {
  in_p->~CZuTransition();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
}

// Slots emptied during a walk are closed up afterwards, in order.
void Compact(CZuTransitionManager::TransitionList& io_list) {
  ZuUInt32 w = 0;
  // The write index never passes the read index, so the copy works in place: A, null, B becomes A,
  // B, B, and the surplus tail slot is then removed.
  for (ZuUInt32 r = 0; r < io_list.Length(); ++r)
    if (io_list[r]) io_list[w++] = io_list[r];
  while (io_list.Length() > w) io_list.RemoveLast();
}

}  // namespace

void CZuTransitionManager::Term() {
  ZuSeamCalls::Record("CZuTransitionManager::Term");
  TransitionList* lists[] = {&m_ActiveTransitionsList_Fade, &m_ActiveTransitionsList_State};
  for (TransitionList* pList : lists) {
    // A user may start another transition while it receives its final value: the walk reaches it too.
    for (ZuUInt32 i = 0; i < pList->Length(); ++i) {
      CZuTransition* p = (*pList)[i];
      if (!p) continue;
      p->Finish();
      (*pList)[i] = nullptr;
      Destroy(p);
    }
    pList->Term();
  }
}

CZuTransition* CZuTransitionManager::AddTransitionToList(const TransitionParameters& in_params,
                                                         ZuTransitionCategory in_eCategory) {
  if (!isfinite(in_params.fStartValue) || !isfinite(in_params.fTargetValue)) return nullptr;
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuTransition));
  if (!pMem) return nullptr;
  CZuTransition* p = ::new (pMem) CZuTransition();
  TransitionList& list = in_eCategory == TC_State ? m_ActiveTransitionsList_State : m_ActiveTransitionsList_Fade;
  if (p->InitParameters(in_params, CurrentBufferTick()) != ZU_Success || !list.AddLast(p)) {
    Destroy(p);
    return nullptr;
  }
  return p;
}

ZURESULT CZuTransitionManager::AddTransitionUser(CZuTransition* in_pTransition, ITransitionable* in_pUser) {
  return in_pTransition ? in_pTransition->AddUser(in_pUser) : ZU_Fail;
}

// Taking away the last user does not free the transition; ProcessList does so when it next finds
// it without users.
ZURESULT CZuTransitionManager::RemoveTransitionUser(CZuTransition* in_pTransition, ITransitionable* in_pUser) {
  return in_pTransition ? in_pTransition->RemoveUser(in_pUser) : ZU_Fail;
}

void CZuTransitionManager::PauseAllTransitionInList(TransitionList& io_list) {
  // A slot may be null when a user calls this during a walk. The pause takes effect when
  // ProcessList next visits the transition.
  for (CZuTransition* p : io_list)
    if (p) p->Pause();
}

void CZuTransitionManager::ResumeAllTransitionInList(TransitionList& io_list) {
  for (CZuTransition* p : io_list)
    if (p) p->Resume();
}

void CZuTransitionManager::ChangeParameter(CZuTransition* in_pTransition, ZuIntPtr in_eTarget, ZuReal32 in_fValue,
                                           ZuTimeMs in_duration, ZuCurveInterpolation in_eCurve,
                                           ZuValueMeaning in_eMeaning) {
  in_pTransition->ChangeParameter(in_eTarget, in_fValue, in_duration, in_eCurve, in_eMeaning, CurrentBufferTick());
}

void CZuTransitionManager::ProcessList(TransitionList& io_list, ZuUInt32 in_uBufferTick) {
  // By index: a user may start another transition, which may move the array.
  for (ZuUInt32 i = 0; i < io_list.Length(); ++i) {
    CZuTransition* p = io_list[i];
    if (!p) continue;
    // Checked before the state, so a paused transition that lost its users is freed as well.
    bool bRemove = p->NumUsers() == 0;
    if (!bRemove) {
      switch (p->m_eState) {
        case CZuTransition::ToPause:
          p->m_eState = CZuTransition::Paused;
          p->m_uLastBufferTickUpdated = in_uBufferTick;
          continue;
        case CZuTransition::Paused:
          continue;
        case CZuTransition::ToResume:
          p->m_eState = CZuTransition::Running;
          // Shifts the start by the paused time, so the transition goes on where it stopped:
          // started at 100, paused at 110 and resumed at 140, it gets start 130 and has 10 ticks
          // elapsed, as it had at 110.
          p->m_uStartTimeInBufferTick += in_uBufferTick - p->m_uLastBufferTickUpdated;
          break;
        default:
          break;
      }
      bRemove = p->ComputeTransition(in_uBufferTick);
    }
    if (bRemove) {
      io_list[i] = nullptr;
      Destroy(p);
    }
  }
  Compact(io_list);
}

void CZuTransitionManager::ProcessTransitionsList(ZuUInt32 in_uBufferTick) {
  ZuFrameProbe::At(ZuFrameProbe::Step_Transitions, in_uBufferTick);
  m_bProcessing = true;
  // A state transition started by a fade's user is stepped in this same pass; a fade started
  // during the state walk waits for the next one.
  ProcessList(m_ActiveTransitionsList_Fade, in_uBufferTick);
  ProcessList(m_ActiveTransitionsList_State, in_uBufferTick);
  m_bProcessing = false;
}

ZuUInt16 CZuTransitionManager::Count(const TransitionList& in_list) {
  ZuUInt32 n = 0;
  for (CZuTransition* p : in_list) n += p != nullptr;
  // The result has 16 bits: 70000 would wrap to 4464, so it is held at 65535.
  return (ZuUInt16)(n > 0xFFFF ? 0xFFFF : n);
}

void CZuTransitionManager::GetTransitionsUsage(ZuUInt16& out_uFades, ZuUInt16& out_uStates) const {
  out_uFades = Count(m_ActiveTransitionsList_Fade);
  out_uStates = Count(m_ActiveTransitionsList_State);
}
