// One value moving from a start to a target over a number of buffer ticks, along a fade curve or by
// exponential filtering, pushed to every user at each step.
#pragma once

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// What a fade does; other transitions carry a property ID or another integer in the same word.
enum TransitionTargets : ZuUInt32 {
  TransTarget_Play = 0x1000000,
  TransTarget_Stop = 0x2000000,
  TransTarget_Pause = 0x4000000,
  TransTarget_Resume = 0x8000000,
  TransTarget_RTPC = 0x10000000,
  TransTarget_Undefined = 0x20000000,
};
constexpr ZuUInt32 kTransTargetFadeBits = 0xF000000;

// Why a value changes, kept for monitoring.
enum ZuDeltaType : ZuUInt8 {
  ZuDelta_None = 0,
  ZuDelta_RTPC = 9,
  ZuDelta_Event = 14,
  ZuDelta_Mute = 15,
  ZuDelta_Ducking = 17,
  ZuDelta_BGMMute = 28,
  ZuDelta_Fade = 29,
  ZuDelta_Pause = 30,
  ZuDelta_State = 31,
};

class ITransitionable {
 public:
  virtual void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) = 0;

 protected:
  ~ITransitionable() {}
};

struct TransitionParameters {
  ITransitionable* pUser;
  ZuIntPtr eTarget;
  ZuReal32 fStartValue;
  ZuReal32 fTargetValue;
  ZuTimeMs lDuration;
  ZuCurveInterpolation eFadeCurve;
  ZuDeltaType eChangeReason;
  bool bdBs;
  bool bUseReciprocalCurve;
  bool bUseFiltering;
};

class CZuTransition {
 public:
  enum State : ZuUInt8 { Running = 0, ToPause = 1, Paused = 2, ToResume = 3 };

  CZuTransition();
  ~CZuTransition() { m_UsersList.Term(); }

  // ZU_InsufficientMemory when the user cannot be added.
  ZURESULT InitParameters(const TransitionParameters& in_params, ZuUInt32 in_uCurrentTick);

  // True when done: the users then received the final value, terminated.
  bool ComputeTransition(ZuUInt32 in_uTick);
  // Delivers the final value, terminated.
  void Finish();

  // ZU_Fail for a duplicate or a list that cannot grow.
  ZURESULT AddUser(ITransitionable* in_pUser);
  // ZU_Fail for a non-user; the last user takes the removed one's place.
  ZURESULT RemoveUser(ITransitionable* in_pUser);
  ZuUInt32 NumUsers() const { return m_UsersList.Length(); }

  void Pause();
  void Resume();
  void ChangeParameter(ZuIntPtr in_eTarget, ZuReal32 in_fValue, ZuTimeMs in_duration,
                       ZuCurveInterpolation in_eCurve, ZuValueMeaning in_eMeaning, ZuUInt32 in_uCurrentTick);

  bool IsFadingOut() const { return m_eTarget == TransTarget_Stop || m_eTarget == TransTarget_Pause; }
  void UpdateFilteringCoeff(ZuTimeMs in_duration);

  // A negative duration counts as 0; ticks are computed in 64 bits.
  static ZuUInt32 DurationInTicks(ZuTimeMs in_duration);

  ZuIntPtr m_eTarget;
  ZuReal32 m_fStartValue;
  ZuReal32 m_fTargetValue;
  ZuReal32 m_fCurrentValue;
  ZuReal32 m_fFinalValue;
  ZuUInt32 m_uStartTimeInBufferTick;
  ZuUInt32 m_uDurationInBufferTick;
  ZuReal32 m_fTimeRatio;
  ZuUInt32 m_uLastBufferTickUpdated;
  // Two users stay inside the transition.
  ZuArray<ITransitionable*, ITransitionable*, ZuHybridAllocator<2 * sizeof(void*)>> m_UsersList;
  ZuCurveInterpolation m_eFadeCurve;
  State m_eState;
  ZuUInt8 m_bdBs : 1;
  ZuUInt8 m_bIsFiltering : 1;
  ZuUInt8 m_bWalking : 1;
  ZuReal32 m_fReleaseCoef;
  ZuDeltaType m_eChangeReason;

 private:
  CZuTransition(const CZuTransition&) = delete;
  CZuTransition& operator=(const CZuTransition&) = delete;

  void Deliver(ZuReal32 in_fValue, bool in_bDone);
  // While users are called: [0, m_uCalled) were called, [m_uCalled, m_uWalkEnd) wait for their call,
  // and users from m_uWalkEnd on joined during the walk.
  ZuUInt32 m_uCalled;
  ZuUInt32 m_uWalkEnd;
};
