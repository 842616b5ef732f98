// Owns every running transition in two lists, fades and state transitions, and advances them once
// per audio buffer. Audio thread, under the global lock.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuTransitionManager {
 public:
  enum ZuTransitionCategory { TC_Fade = 0, TC_State = 1 };
  typedef ZuArray<CZuTransition*> TransitionList;

  CZuTransitionManager() : m_bProcessing(false) {}

  ZURESULT Init() { return ZU_Success; }
  // Every transition delivers its final value, terminated, and is freed; both lists are freed.
  void Term();

  // Null when out of memory or when the start or the target is not finite. Stamped with the audio
  // manager's current buffer tick.
  CZuTransition* AddTransitionToList(const TransitionParameters& in_params, ZuTransitionCategory in_eCategory);
  ZURESULT AddTransitionUser(CZuTransition* in_pTransition, ITransitionable* in_pUser);
  ZURESULT RemoveTransitionUser(CZuTransition* in_pTransition, ITransitionable* in_pUser);

  void Pause(CZuTransition* in_pTransition) { in_pTransition->Pause(); }
  void Resume(CZuTransition* in_pTransition) { in_pTransition->Resume(); }
  void PauseAllStateTransitions() { PauseAllTransitionInList(m_ActiveTransitionsList_State); }
  void ResumeAllStateTransitions() { ResumeAllTransitionInList(m_ActiveTransitionsList_State); }
  void PauseAllTransitionInList(TransitionList& io_list);
  void ResumeAllTransitionInList(TransitionList& io_list);

  // Retargets from the current value; a non-finite value is ignored.
  void ChangeParameter(CZuTransition* in_pTransition, ZuIntPtr in_eTarget, ZuReal32 in_fValue, ZuTimeMs in_duration,
                       ZuCurveInterpolation in_eCurve, ZuValueMeaning in_eMeaning);

  void ProcessTransitionsList(ZuUInt32 in_uBufferTick);
  void GetTransitionsUsage(ZuUInt16& out_uFades, ZuUInt16& out_uStates) const;
  bool IsProcessing() const { return m_bProcessing; }

  TransitionList m_ActiveTransitionsList_Fade;
  TransitionList m_ActiveTransitionsList_State;
  bool m_bProcessing;

 private:
  CZuTransitionManager(const CZuTransitionManager&) = delete;
  CZuTransitionManager& operator=(const CZuTransitionManager&) = delete;

  void ProcessList(TransitionList& io_list, ZuUInt32 in_uBufferTick);
  static ZuUInt16 Count(const TransitionList& in_list);
};

extern CZuTransitionManager* g_pTransitionManager;
