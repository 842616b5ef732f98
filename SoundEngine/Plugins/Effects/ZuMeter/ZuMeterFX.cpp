/*
 * Measures each buffer as one linear level, converts it to dB and smooths that into a reading kept
 * in the meter's state. CZuMeterFX::Execute drives this: it picks the gain ramp, calls one of the
 * two level functions, then the ballistics, and may stretch the output while the reading falls.
 * The reading is not sent from here; the manager picks it up from the registered meters when the
 * engine calls it. Init must come first, since it stores the parameters and the manager pointer
 * that Execute uses without checking.
 */
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFX.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kMeterPluginID = 129;
const ZuUInt32 kManagerLocations = ZuGlobalCallbackLocation_EndRender | ZuGlobalCallbackLocation_Term;

// One Level gathers all channels and objects of a reading: peaks combine by maximum, powers by
// addition.
struct Level {
  ZuReal32 fPeak;   // largest weighted magnitude
  ZuReal32 fPower;  // sum of the channels' mean squares
};

// One plane weighted by g(n) = s + n i, four lanes with a scalar tail.
void MeasurePlane(const ZuReal32* in_x, ZuUInt32 in_uFrames, ZuReal32 in_fStart, ZuReal32 in_fInc, Level& io_level) {
  namespace S = ZuSimd;
  // Lane l holds frames 4k + l; the frame index as a float steps by 4 exactly (frames < 2^24).
  S::V4F32 vPeak = S::Set(0.0f), vSum = S::Set(0.0f), vIndex = S::Set4(0.0f, 1.0f, 2.0f, 3.0f);
  const S::V4F32 vStart = S::Set(in_fStart), vInc = S::Set(in_fInc), vFour = S::Set(4.0f);
  // Clearing the sign bit gives the magnitude without a branch.
  const S::V4I32 vAbs = S::SetI(0x7FFFFFFF);
  ZuUInt32 n = 0;
  for (; n + 4 <= in_uFrames; n += 4) {
    // The gain is computed from the frame index, not accumulated, so rounding does not build up
    // along the buffer.
    const S::V4F32 v = S::Mul(S::Load(in_x + n), S::Add(vStart, S::Mul(vIndex, vInc)));
    const S::V4F32 a = S::CastI32ToF32(S::AndI(S::CastF32ToI32(v), vAbs));
    vPeak = S::Select(S::CmpGt(a, vPeak), a, vPeak);  // a NaN leaves the peak as it was
    vSum = S::Add(vSum, S::Mul(v, v));
    vIndex = S::Add(vIndex, vFour);
  }
  ZuReal32 peak[4], sum[4];
  S::Store(peak, vPeak);
  S::Store(sum, vSum);
  ZuReal32 fPeak = peak[0];
  for (ZuUInt32 l = 1; l < 4; ++l)
    if (peak[l] > fPeak) fPeak = peak[l];
  ZuReal32 fSum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  // The last 0 to 3 frames; n carries on from the vector loop, so the ramp continues without a
  // step.
  for (; n < in_uFrames; ++n) {
    const ZuReal32 v = in_x[n] * (in_fStart + (ZuReal32)n * in_fInc);
    const ZuReal32 a = fabsf(v);
    if (a > fPeak) fPeak = a;
    fSum += v * v;
  }
  // Two channels with a mean square of 0.25 each give a power of 0.5, hence an RMS level of about
  // 0.707, while their peak is simply the larger one.
  if (fPeak > io_level.fPeak) io_level.fPeak = fPeak;
  if (in_uFrames > 0) io_level.fPower += fSum / (ZuReal32)in_uFrames;
}

void MeasureBuffer(const ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uFrames, ZuReal32 in_fStart, ZuReal32 in_fInc,
                   Level& io_level) {
  if (!in_pBuffer->HasData() || in_uFrames == 0) return;
  ZuUInt32 uChannels = in_pBuffer->NumChannels();
  // Of an ambisonic buffer only the first channel is measured; the others would otherwise add to
  // the power.
  if (in_pBuffer->channelConfig.eConfigType == ZU_ChannelConfigType_Ambisonic && uChannels > 1) uChannels = 1;
  for (ZuUInt32 ch = 0; ch < uChannels; ++ch)
    MeasurePlane(in_pBuffer->GetChannel(ch), in_uFrames, in_fStart, in_fInc, io_level);
}

// The linear level of every object of a bus; the end state is that of the last buffer not at its end.
ZuReal32 ZuMeterGetValueMultiObjects(const ZuAudioObjects& in_objects, ZuReal32 in_fStart, ZuReal32 in_fEnd,
                                     ZuMeterMode in_eMode, ZURESULT& out_eState) {
  Level level = {0.0f, 0.0f};
  // Stays at this value when there is no buffer or each one is at its end, which is what lets
  // Execute start its tail.
  out_eState = ZU_NoMoreData;
  for (ZuUInt32 k = 0; k < in_objects.uNumObjects; ++k) {
    const ZuAudioBuffer* pBuf = in_objects.ppObjectBuffers[k];
    const ZuAudioObject* pObj = in_objects.ppObjects ? in_objects.ppObjects[k] : nullptr;
    if (!pBuf) continue;
    if (pBuf->eState != ZU_NoMoreData) out_eState = pBuf->eState;
    // An object with no valid frames has no level (its mean would be 0 / 0).
    const ZuUInt32 uFrames = pBuf->uValidFrames;
    if (uFrames == 0) continue;
    // Without object metadata the object's own gain counts as 1.
    const ZuReal32 fPrev = pObj ? pObj->cumulativeGain.fPrev : 1.0f;
    const ZuReal32 fNext = pObj ? pObj->cumulativeGain.fNext : 1.0f;
    const ZuReal32 s = in_fStart * fPrev;
    // The end gain belongs to the frame after the last one. From 1.0 to 0.5 over 4 frames the step
    // is -0.125 and the frames get 1, 0.875, 0.75 and 0.625; the next buffer then starts at 0.5.
    const ZuReal32 i = (in_fEnd * fNext - s) / (ZuReal32)uFrames;
    MeasureBuffer(pBuf, uFrames, s, i, level);
  }
  return in_eMode == ZuMeterMode_RMS ? sqrtf(level.fPower) : level.fPeak;
}

// The level of entry 0 alone. That entry is read without a check on the count, so the caller must
// have at least one buffer, as Execute makes sure.
ZuReal32 ZuMeterGetValue(const ZuAudioObjects& in_objects, ZuUInt32 in_uFrames, ZuReal32 in_fStart, ZuReal32 in_fEnd,
                         ZuMeterMode in_eMode, ZURESULT& out_eState) {
  const ZuAudioBuffer* pBuf = in_objects.ppObjectBuffers[0];
  const ZuAudioObject* pObj = in_objects.ppObjects ? in_objects.ppObjects[0] : nullptr;
  out_eState = pBuf->eState;
  const ZuReal32 fPrev = pObj ? pObj->cumulativeGain.fPrev : 1.0f;
  const ZuReal32 fNext = pObj ? pObj->cumulativeGain.fNext : 1.0f;
  const ZuReal32 s = in_fStart * fPrev;
  // The slope spans in_uFrames even if fewer frames are valid; zero frames give a flat gain
  // instead of a division by zero.
  const ZuReal32 i = in_uFrames ? (in_fEnd * fNext - s) / (ZuReal32)in_uFrames : 0.0f;
  const ZuUInt32 uFrames = pBuf->uValidFrames < in_uFrames ? pBuf->uValidFrames : in_uFrames;
  Level level = {0.0f, 0.0f};
  MeasureBuffer(pBuf, uFrames, s, i, level);
  return in_eMode == ZuMeterMode_RMS ? sqrtf(level.fPower) : level.fPeak;
}

}  // namespace

// Either the reading rises towards the input (attack), or the hold clock runs and the reading
// falls no lower than fReleaseTarget. The hold memory keeps later, smaller maxima, so that when a
// hold runs out the reading drops to the largest recent value and not straight to the current one.
ZuReal32 ZuMeterApplyBallistics(ZuReal32 in_fValue, ZuUInt32 in_uFrames, const ZuMeterRTPCParams& in_params,
                                ZuMeterState& io_state) {
  const ZuReal32 fMin = in_params.fMin;
  // An unset sample rate stops time: the hold clock, a nonzero attack and a nonzero release then
  // make no progress.
  const ZuReal32 dt = io_state.uSampleRate ? (ZuReal32)in_uFrames / (ZuReal32)io_state.uSampleRate : 0.0f;
  ZuReal32 v = in_fValue;
  // Written as a negation so that NaN also becomes the minimum. The maximum is applied afterwards
  // and wins if the two limits cross.
  if (!(v >= fMin)) v = fMin;
  if (v > in_params.fMax) v = in_params.fMax;
  // With infinite hold the target never drops below the last reading, so the reading can only stay
  // or rise.
  const ZuReal32 target = in_params.bInfiniteHold && io_state.fLastValue > v ? io_state.fLastValue : v;
  if (target > io_state.fLastValue) {
    io_state.fHoldTime = 0.0f;
    // A new rise makes the remembered maxima obsolete; keeping them would let an older value set a
    // later release target.
    for (ZuUInt32 k = 0; k < 8; ++k) io_state.fHoldMemory[k] = fMin;
    ZuReal32 fNew = target;
    if (in_params.fAttack != 0.0f) {
      // Attack is the time for 10 dB. With 480 frames at 48 kHz, dt is 0.01 s, and an attack of
      // 0.1 s allows a rise of 1 dB in this call.
      const ZuReal32 fRisen = io_state.fLastValue + 10.0f * dt / in_params.fAttack;
      if (fRisen < target) fNew = fRisen;
    }
    // Target and reading move together, so the release step below has nowhere to fall until the
    // hold has run out.
    io_state.fReleaseTarget = io_state.fLastValue = fNew;
    return io_state.fLastValue;
  }
  io_state.fHoldTime += dt;
  const ZuReal32 fHold = in_params.fHold;
  if (io_state.fHoldTime < fHold) {
    // Rounds to the nearest eighth of the hold: 0.25 s into a hold of 0.8 s gives floor(2.5 + 0.5)
    // = 3, stored at index 2. The first sixteenth gives slot 0, which has no entry.
    const ZuInt32 slot = (ZuInt32)floorf(8.0f * io_state.fHoldTime / fHold + 0.5f);
    if (slot >= 1 && slot <= 8 && target > io_state.fHoldMemory[slot - 1]) io_state.fHoldMemory[slot - 1] = target;
    // After an earlier hold has run out the target can lie below the reading; a louder input in
    // between lifts it again.
    if (target > io_state.fReleaseTarget) io_state.fReleaseTarget = target;
  } else {
    ZuReal32 fLargest = target;
    ZuUInt32 r = 8;
    for (ZuUInt32 k = 0; k < 8; ++k) {
      // With >= the latest of equal maxima wins, which leaves the longest part of its hold to run.
      // r stays 8 if the current input beats all entries.
      if (io_state.fHoldMemory[k] >= fLargest) {
        fLargest = io_state.fHoldMemory[k];
        r = k;
      }
    }
    // Restarts the clock as if the hold had begun at the chosen maximum. With a hold of 0.9 s and
    // r = 2 it resumes at about 0.6 s, leaving 0.3 s; r = 8 starts a full hold.
    io_state.fHoldTime = (ZuReal32)(8 - r) * fHold * 0.11111111f;
    if (r <= 6) {
      // Drops the chosen entry and all before it. For r = 2, entries 3 to 7 move to 0 to 4, and 5
      // to 7 are set to the minimum.
      for (ZuUInt32 k = 0; k + r + 1 <= 7; ++k) io_state.fHoldMemory[k] = io_state.fHoldMemory[k + r + 1];
      for (ZuUInt32 k = 7 - r; k < 8; ++k) io_state.fHoldMemory[k] = fMin;
    } else {
      for (ZuUInt32 k = 0; k < 8; ++k) io_state.fHoldMemory[k] = fMin;
    }
    io_state.fReleaseTarget = fLargest;
  }
  // A release of 0 drops to the target at once and avoids the division below.
  if (in_params.fRelease == 0.0f) {
    io_state.fLastValue = io_state.fReleaseTarget;
  } else {
    // Release is also the time for 10 dB: 0.1 s with dt = 0.01 s falls 1 dB per call, stopping at
    // the target.
    const ZuReal32 fFallen = io_state.fLastValue - 10.0f * dt / in_params.fRelease;
    io_state.fLastValue = fFallen > io_state.fReleaseTarget ? fFallen : io_state.fReleaseTarget;
  }
  return io_state.fLastValue;
}

IZuPlugin* CreateZuMeterFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuMeterFX); }

IZuPluginParam* CreateZuMeterFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuMeterFXParams);
}

void ZuMeterFXRegisterCallback(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                               void*) {
  if (!in_pContext) return;
  if (in_eLocation == ZuGlobalCallbackLocation_Register) {
    in_pContext->RegisterGlobalCallback(ZuPluginTypeEffect, 0, kMeterPluginID, CZuMeterManager::BehavioralExtension,
                                        kManagerLocations, nullptr);
    // The registry calls this only at registration: hook the engine's termination to take the
    // manager's records (and this one) out again.
    in_pContext->RegisterGlobalCallback(ZuPluginTypeEffect, 0, kMeterPluginID, ZuMeterFXRegisterCallback,
                                        ZuGlobalCallbackLocation_Term, nullptr);
  } else if (in_eLocation == ZuGlobalCallbackLocation_Term) {
    // The location mask must cover both places the manager was registered for, hence the shared
    // constant.
    in_pContext->UnregisterGlobalCallback(CZuMeterManager::BehavioralExtension, kManagerLocations);
    in_pContext->UnregisterGlobalCallback(ZuMeterFXRegisterCallback, ZuGlobalCallbackLocation_Term);
  }
}

CZuMeterFX::CZuMeterFX()
    : pNextItem(nullptr),
      m_pParams(nullptr),
      m_pCtx(nullptr),
      m_pAllocator(nullptr),
      m_pMeterManager(nullptr),
      m_state(),
      m_fMin(-48.0f),
      m_uGameParamID(0),
      m_uGameObjectID(ZU_INVALID_GAME_OBJECT),
      m_uNodeID(0),
      m_eMode(ZuMeterMode_Peak),
      m_bTerminated(false),
      m_fDownstreamGain(1.0f),
      m_bFirstDownstreamGain(true),
      m_bMultiObjects(false) {}

ZURESULT CZuMeterFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The manager gives the game parameter this meter's minimum once more, then frees the meter. A
  // manager the engine has not called (or no longer calls) never will: the meter goes at once.
  if (m_pMeterManager && (m_pMeterManager->EngineTerminated() || !m_pMeterManager->DrivenByEngine())) {
    // This deletes the meter and perhaps the manager too, so no member may be touched afterwards.
    m_pMeterManager->ReleaseAfterEngineTerm(this);
    return ZU_Success;
  }
  if (m_pMeterManager) {
    // From here the manager owns the meter and deletes it in its next Execute, after reading it
    // one last time.
    m_bTerminated = true;
    return ZU_Success;
  }
  // Reached only if Init never obtained a manager, so the meter is in no list.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Puts the reading and the hold at the minimum. Init sets only the sample rate in m_state, so
// until this runs the reading is the constructor's 0 dB. The remembered downstream gain is left
// alone.
ZURESULT CZuMeterFX::Reset() {
  const ZuReal32 fMin = m_pParams ? m_pParams->RTPC.fMin : m_fMin;
  m_state.fHoldTime = 0.0f;
  m_state.fReleaseTarget = fMin;
  m_state.fLastValue = fMin;
  for (ZuUInt32 k = 0; k < 8; ++k) m_state.fHoldMemory[k] = fMin;
  return ZU_Success;
}

ZURESULT CZuMeterFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanProcessObjects = true;
  out_rPluginInfo.bUsesGainAttribute = true;
  return ZU_Success;
}

// A host without a context (tools, fuzzing) runs the meter on node 0 with no downstream gain.
ZuUInt32 CZuMeterFX::CurrentNode() const { return m_pCtx ? (ZuUInt32)m_pCtx->GetAudioNodeID() : 0; }

// The invalid ID stands for global scope and also serves as fallback when there is no context or
// no game object info.
ZuUInt64 CZuMeterFX::CurrentGameObject() {
  if (m_pCtx && m_pParams->NonRTPC.eScope == ZuMeterScope_GameObject) {
    ZU::IZuGameObjectPluginInfo* pInfo = m_pCtx->GetGameObjectInfo();
    if (pInfo) return pInfo->GetGameObjectID();
  }
  return ZU_INVALID_GAME_OBJECT;
}

ZURESULT CZuMeterFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                          IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pAllocator = in_pAllocator;
  m_pParams = static_cast<CZuMeterFXParams*>(in_pParams);
  m_pCtx = in_pContext;
  m_state.uSampleRate = io_rFormat.uSampleRate;
  m_pMeterManager = CZuMeterManager::Instance(in_pAllocator);
  if (!m_pMeterManager) return ZU_Fail;
  m_fMin = m_pParams->RTPC.fMin;
  m_uGameParamID = m_pParams->NonRTPC.uGameParamID;
  // Parameter, object and node form the manager's sort key, so they must be set before Register.
  // CurrentGameObject in turn needs m_pParams and m_pCtx.
  m_uGameObjectID = CurrentGameObject();
  m_uNodeID = CurrentNode();
  m_eMode = m_pParams->NonRTPC.eMode;
  m_bMultiObjects = io_rFormat.channelConfig.eConfigType == ZU_ChannelConfigType_Objects;
  m_pMeterManager->Register(this);
  return ZU_Success;
}

void CZuMeterFX::Execute(const ZuAudioObjects& io_objects) {
  const bool bHasBuffers = io_objects.uNumObjects > 0 && io_objects.ppObjectBuffers;
  ZU::IZuGlobalPluginContext* pGlobal = m_pCtx ? m_pCtx->GlobalContext() : nullptr;
  // With no buffers the engine's buffer length still advances the ballistics, so the reading goes
  // on falling. Without a context this is 0 and time stands still.
  ZuUInt32 uFrames = pGlobal ? pGlobal->GetMaxBufferLength() : 0;
  if (bHasBuffers && io_objects.uNumObjects == 1) uFrames = io_objects.ppObjectBuffers[0]->uValidFrames;

  ZuReal32 fStart = 1.0f, fEnd = 1.0f;
  if (m_pParams->NonRTPC.bApplyDownstreamVolume && uFrames != 0) {
    fEnd = m_pCtx ? m_pCtx->GetDownstreamGain() : 1.0f;
    // Each ramp starts where the last one ended; the first buffer has no predecessor and uses a
    // flat gain. Calls with zero frames are skipped so that they do not use up a ramp step.
    fStart = m_bFirstDownstreamGain ? fEnd : m_fDownstreamGain;
    m_bFirstDownstreamGain = false;
    m_fDownstreamGain = fEnd;
  }

  ZURESULT eState = ZU_NoMoreData;
  ZuReal32 fLevel = 0.0f;
  if (bHasBuffers) {
    if (m_bMultiObjects)
      fLevel = ZuMeterGetValueMultiObjects(io_objects, fStart, fEnd, m_eMode, eState);
    else
      fLevel = ZuMeterGetValue(io_objects, uFrames, fStart, fEnd, m_eMode, eState);
  }
  // Silence has no logarithm; -200 dB lies below the lowest minimum of -93.3 dB, so the ballistics
  // clamp it. NaN fails the comparison and ends here too. A level of 0.5 gives about -6 dB.
  const ZuReal32 fDb = fLevel > 0.0f ? 20.0f * log10f(fLevel) : -200.0f;
  ZuMeterApplyBallistics(fDb, uFrames, m_pParams->RTPC, m_state);

  // Silent frames keep the voice or bus alive until the reading has released to the minimum.
  if (eState == ZU_NoMoreData && m_state.fLastValue > m_pParams->RTPC.fMin && bHasBuffers) {
    ZuAudioBuffer* pBuf = io_objects.ppObjectBuffers[0];
    // The frames past the valid ones hold no signal and must be cleared before the count is raised
    // over them. Measuring is already done, so this silence does not lower the level.
    if (pBuf->HasData() && pBuf->uValidFrames < pBuf->uMaxFrames) {
      for (ZuUInt32 ch = 0; ch < pBuf->NumChannels(); ++ch)
        memset(pBuf->GetChannel(ch) + pBuf->uValidFrames, 0,
               sizeof(ZuReal32) * (ZuUInt32)(pBuf->uMaxFrames - pBuf->uValidFrames));
    }
    pBuf->uValidFrames = pBuf->uMaxFrames;
    pBuf->eState = ZU_DataReady;
  }

  // The manager reads these copies and never m_pParams, so a meter waiting for deletion after Term
  // can still be evaluated.
  m_fMin = m_pParams->RTPC.fMin;
  m_eMode = m_pParams->NonRTPC.eMode;
  m_uNodeID = CurrentNode();
  const ZuUInt64 uGameObject = CurrentGameObject();
  const ZuUInt32 uGameParam = m_pParams->NonRTPC.uGameParamID;
  // A change of node alone does not move the meter: the manager groups by parameter and object,
  // and the node only orders meters within a group.
  if (uGameObject != m_uGameObjectID || uGameParam != m_uGameParamID) {
    // The keys may change before Unregister because it finds the meter by address, not by key.
    m_uGameObjectID = uGameObject;
    m_uGameParamID = uGameParam;
    // Back in at its new place of the sorted list.
    m_pMeterManager->Unregister(this);
    m_pMeterManager->Register(this);
  }
}
