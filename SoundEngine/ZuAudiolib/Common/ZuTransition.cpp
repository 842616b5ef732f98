/*
 * Works out a value for a given tick and hands it to the registered users. InitParameters sets the
 * course, ComputeTransition finds the value and Deliver passes it on; ChangeParameter redirects
 * the course from wherever the value stands. For a dB transition the start and target are held and
 * interpolated as linear gain, while the current and final values stay in dB, the unit users
 * receive. Pause and Resume only change the state, which the code calling ComputeTransition has to
 * honour.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"

#include <math.h>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuInterpolation.h"

CZuTransition::CZuTransition()
    : m_eTarget(TransTarget_Undefined),
      m_fStartValue(0.f),
      m_fTargetValue(0.f),
      m_fCurrentValue(0.f),
      m_fFinalValue(0.f),
      m_uStartTimeInBufferTick(0),
      m_uDurationInBufferTick(0),
      m_fTimeRatio(0.f),
      m_uLastBufferTickUpdated(0),
      m_eFadeCurve(ZuCurveInterpolation_Linear),
      m_eState(Running),
      m_bdBs(0),
      m_bIsFiltering(0),
      m_bWalking(0),
      m_fReleaseCoef(0.f),
      m_eChangeReason(ZuDelta_None),
      m_uCalled(0),
      m_uWalkEnd(0) {}

// Rounds up, so a positive duration gives at least one tick: with 20 ms ticks, 50 ms gives (50 +
// 19) / 20 = 3. A tick length of 0 or less counts as 1 to keep the division valid.
ZuUInt32 CZuTransition::DurationInTicks(ZuTimeMs in_duration) {
  const ZuInt64 ms = in_duration > 0 ? in_duration : 0;
  const ZuInt64 tick = ZuAudioLibSettings::g_msPerBufferTick > 0 ? ZuAudioLibSettings::g_msPerBufferTick : 1;
  return (ZuUInt32)((ms + tick - 1) / tick);
}

void CZuTransition::UpdateFilteringCoeff(ZuTimeMs in_duration) {
  if (in_duration <= 0 || !m_bIsFiltering) return;
  // For 1000 ms at 48000 Hz this gives 9600 samples, a fifth of the duration. With 480 samples per
  // frame the coefficient is exp(-0.05), about 0.951, and after the full duration exp(-5), about
  // 0.7 percent, of the distance is left.
  const ZuReal32 fSamples = (ZuReal32)in_duration * 0.0002f * (ZuReal32)ZuAudioLibSettings::g_pipelineCoreFrequency;
  m_fReleaseCoef = expf(-(ZuReal32)ZuAudioLibSettings::g_uNumSamplesPerFrame / fSamples);
}

ZURESULT CZuTransition::InitParameters(const TransitionParameters& in_params, ZuUInt32 in_uCurrentTick) {
  m_bdBs = in_params.bdBs;
  m_eTarget = in_params.eTarget;
  m_bIsFiltering = in_params.bUseFiltering;
  m_fCurrentValue = in_params.fStartValue;
  // Kept in the caller's units, so the last delivery is this exact value with no trip through
  // linear gain.
  m_fFinalValue = in_params.fTargetValue;
  m_fStartValue = m_bdBs ? ZU::dBToLin(in_params.fStartValue) : in_params.fStartValue;
  m_fTargetValue = m_bdBs ? ZU::dBToLin(in_params.fTargetValue) : in_params.fTargetValue;
  m_eFadeCurve = in_params.bUseReciprocalCurve && m_fTargetValue <= m_fStartValue
                     ? ZuInterpolation::ReciprocalCurve(in_params.eFadeCurve)
                     : in_params.eFadeCurve;
  m_fTimeRatio = 0.f;
  m_uStartTimeInBufferTick = in_uCurrentTick;
  m_eChangeReason = in_params.eChangeReason;
  m_uDurationInBufferTick = DurationInTicks(in_params.lDuration);
  m_fReleaseCoef = 0.f;
  UpdateFilteringCoeff(in_params.lDuration);
  if (in_params.pUser && !m_UsersList.Exists(in_params.pUser) && !m_UsersList.AddLast(in_params.pUser))
    return ZU_InsufficientMemory;
  return ZU_Success;
}

void CZuTransition::Deliver(ZuReal32 in_fValue, bool in_bDone) {
  m_fCurrentValue = in_fValue;
  // A user may add or remove users, itself included, while it is called.
  m_bWalking = 1;
  m_uCalled = 0;
  m_uWalkEnd = m_UsersList.Length();
  while (m_uCalled < m_uWalkEnd) {
    // Counted as called before the call, so a user that removes itself falls in the called region,
    // and RemoveUser puts a waiting user at the index read next.
    ITransitionable* pUser = m_UsersList[m_uCalled++];
    pUser->TransUpdateValue(m_eTarget, in_fValue, in_bDone);
  }
  m_bWalking = 0;
}

bool CZuTransition::ComputeTransition(ZuUInt32 in_uTick) {
  // Added in 64 bits, since start plus duration may pass the 32-bit range. A transition from tick
  // 100 over 4 ticks is at ratio 0.5 on tick 102 and ends on tick 104; a duration of 0 ends at
  // once.
  if ((ZuUInt64)in_uTick >= (ZuUInt64)m_uStartTimeInBufferTick + m_uDurationInBufferTick) {
    Deliver(m_fFinalValue, true);
    return true;
  }
  ZuReal32 fValue;
  if (m_bIsFiltering && m_fReleaseCoef != 0.f) {
    // In the caller's units.
    fValue = (m_fCurrentValue - m_fFinalValue) * m_fReleaseCoef + m_fFinalValue;
  } else {
    const ZuReal32 t = in_uTick > m_uStartTimeInBufferTick
                           ? (ZuReal32)(in_uTick - m_uStartTimeInBufferTick) / (ZuReal32)m_uDurationInBufferTick
                           : 0.f;
    m_fTimeRatio = t;
    fValue = ZuInterpolation::InterpolateNoCheck(t, m_fStartValue, m_fTargetValue, m_eFadeCurve);
    if (m_bdBs) fValue = ZuMath::FastLinTodB(fValue);
  }
  Deliver(fValue, false);
  return false;
}

void CZuTransition::Finish() { Deliver(m_fFinalValue, true); }

ZURESULT CZuTransition::AddUser(ITransitionable* in_pUser) {
  if (!in_pUser || m_UsersList.Exists(in_pUser)) return ZU_Fail;
  return m_UsersList.AddLast(in_pUser) ? ZU_Success : ZU_Fail;
}

ZURESULT CZuTransition::RemoveUser(ITransitionable* in_pUser) {
  ITransitionable** pFound = m_UsersList.Exists(in_pUser);
  if (!pFound) return ZU_Fail;
  ITransitionable** u = m_UsersList.Data();
  const ZuUInt32 r = (ZuUInt32)(pFound - u);
  const ZuUInt32 last = m_UsersList.Length() - 1;
  // Example during a walk: users A B C D E with m_uCalled 2 and m_uWalkEnd 4. Removing A gives B D
  // C E with 1 and 3: B stays called, D and C still wait, and E still counts as joined.
  if (!m_bWalking) {
    u[r] = u[last];
  } else if (r < m_uCalled) {
    // Each region gives its last place to the one before, so nobody changes region.
    u[r] = u[m_uCalled - 1];
    u[m_uCalled - 1] = u[m_uWalkEnd - 1];
    u[m_uWalkEnd - 1] = u[last];
    --m_uCalled;
    --m_uWalkEnd;
  } else if (r < m_uWalkEnd) {
    u[r] = u[m_uWalkEnd - 1];
    u[m_uWalkEnd - 1] = u[last];
    --m_uWalkEnd;
  } else {
    u[r] = u[last];
  }
  m_UsersList.RemoveLast();
  return ZU_Success;
}

void CZuTransition::Pause() {
  if (m_eState == Running)
    m_eState = ToPause;
  else if (m_eState == ToResume)
    m_eState = Paused;
}

void CZuTransition::Resume() {
  if (m_eState == Paused)
    m_eState = ToResume;
  else if (m_eState == ToPause)
    m_eState = Running;
}

void CZuTransition::ChangeParameter(ZuIntPtr in_eTarget, ZuReal32 in_fValue, ZuTimeMs in_duration,
                                    ZuCurveInterpolation in_eCurve, ZuValueMeaning in_eMeaning,
                                    ZuUInt32 in_uCurrentTick) {
  if (!isfinite(in_fValue)) return;
  const ZuIntPtr eOldTarget = m_eTarget;
  m_eTarget = in_eTarget;
  UpdateFilteringCoeff(in_duration);
  if (m_bdBs) {
    m_fStartValue = ZU::dBToLin(m_fCurrentValue);
    // An offset adds to the old target, not to the current value. In dB that is a product of
    // gains: a target of -6 with an offset of -6 becomes -12.
    if (in_eMeaning == ZuValueMeaning_Offset) {
      m_fTargetValue *= ZU::dBToLin(in_fValue);
      m_fFinalValue = ZuMath::FastLinTodB(m_fTargetValue);
    } else {
      m_fFinalValue = in_fValue;
      m_fTargetValue = ZU::dBToLin(in_fValue);
    }
  } else {
    m_fStartValue = m_fCurrentValue;
    const ZuReal32 fTarget = in_eMeaning == ZuValueMeaning_Offset ? m_fTargetValue + in_fValue : in_fValue;
    m_fFinalValue = fTarget;
    m_fTargetValue = fTarget;
  }
  m_eFadeCurve = m_fStartValue >= m_fTargetValue ? ZuInterpolation::ReciprocalCurve(in_eCurve) : in_eCurve;
  ZuUInt32 uDuration = DurationInTicks(in_duration);
  if ((in_eTarget & kTransTargetFadeBits) && in_eTarget == eOldTarget) {
    // A retargeted fade never lasts longer than the running one.
    ZuInt64 left = (ZuInt64)m_uStartTimeInBufferTick + m_uDurationInBufferTick - (ZuInt64)in_uCurrentTick;
    if (left < 0) left = 0;
    // A fade begun at tick 100 for 50 ticks and retargeted at tick 120 has 30 left, so a request
    // for 40 is cut to 30.
    if ((ZuInt64)uDuration > left) uDuration = (ZuUInt32)left;
  }
  m_uDurationInBufferTick = uDuration;
  m_uStartTimeInBufferTick = in_uCurrentTick;
  m_uLastBufferTickUpdated = in_uCurrentTick;
}
