/*
 * Runs buffers in place through RMS detection and gain computation, 256 frames at a time, then
 * applies or hands on the output level. Execute first multiplies incoming object gains into the
 * samples, so that detection sees them, then picks one of three paths: a detector per channel, one
 * for linked channels, or one for all objects. Detector state in m_pSideChain and the last output
 * level in m_fCurrentGain carry from buffer to buffer. Init must come first, then Reset, which
 * zeroes the detectors, before Execute runs.
 */
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuDspApplyGain.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

using ZU::Dynamics::kRmsChunk;
using ZU::Dynamics::RmsSettings;

namespace {

// Bank thresholds are stored unclamped; an infinite one would stall the detector in NaN.
ZuReal32 UsableThreshold(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, -96.3f, 0.0f); }

// An object that fails this test has no usable gain attribute: Execute neither reads its gain nor
// hands the output level to it, but scales the samples instead.
bool IsCounted(const ZuAudioObject* in_pObject) { return in_pObject && in_pObject->key != ZU_INVALID_AUDIO_OBJECT_ID; }

// io_pPower[i] += x[i]^2, four at a time (the same bits as one at a time).
void AddSquares(ZuReal32* io_pPower, const ZuReal32* in_pX, ZuUInt32 in_uCount) {
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uCount; i += 4) {
    const ZuV4F32 x = ZuSimd::Load(in_pX + i);
    ZuSimd::Store(io_pPower + i, ZuSimd::Add(ZuSimd::Load(io_pPower + i), ZuSimd::Mul(x, x)));
  }
  for (; i < in_uCount; ++i) io_pPower[i] += in_pX[i] * in_pX[i];
}

// out_pPower[i] = x[i]^2, four at a time.
void Squares(ZuReal32* out_pPower, const ZuReal32* in_pX, ZuUInt32 in_uCount) {
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uCount; i += 4) {
    const ZuV4F32 x = ZuSimd::Load(in_pX + i);
    ZuSimd::Store(out_pPower + i, ZuSimd::Mul(x, x));
  }
  for (; i < in_uCount; ++i) out_pPower[i] = in_pX[i] * in_pX[i];
}

// io_pX[i] *= in_pGain[i].
void MulGains(ZuReal32* io_pX, const ZuReal32* in_pGain, ZuUInt32 in_uCount) {
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uCount; i += 4)
    ZuSimd::Store(io_pX + i, ZuSimd::Mul(ZuSimd::Load(io_pX + i), ZuSimd::Load(in_pGain + i)));
  for (; i < in_uCount; ++i) io_pX[i] *= in_pGain[i];
}

}  // namespace

// Until Init has allocated m_pSideChain, its null value makes Execute return at once and lets
// Reset and Term skip it.
CZuRmsDynamicsFX::CZuRmsDynamicsFX(ZU::Dynamics::Mode in_eMode)
    : m_eMode(in_eMode),
      m_pSharedParams(nullptr),
      m_pCtx(nullptr),
      m_fCurrentGain(1.0f),
      m_uNumChannels(0),
      m_fSampleRate(0.0f),
      m_uNumProcessedChannels(0),
      m_uNumSideChain(0),
      m_pSideChain(nullptr),
      m_fRMSFilterCoef(0.0f),
      m_fCachedAttack(0.0f),
      m_fCachedAttackCoef(0.0f),
      m_fCachedRelease(0.0f),
      m_fCachedReleaseCoef(0.0f),
      m_bProcessLFE(true),
      m_bChannelLink(true),
      m_bAmbisonic(false),
      m_bObjects(false) {}

ZURESULT CZuRmsDynamicsFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuRmsDynamicsFXParams*>(in_pParams);
  m_pCtx = in_pContext;
  const ZuRmsDynamicsFXParams& p = m_pSharedParams->m_Params;
  // The LFE and link switches are latched here because they decide the number of detectors. A
  // later change in the parameters has no effect until the next Init, unlike threshold, ratio,
  // times and output level, which Execute reads anew.
  m_bProcessLFE = p.bProcessLFE;
  m_bChannelLink = p.bChannelLink;
  m_uNumChannels = io_rFormat.channelConfig.uNumChannels;
  m_fSampleRate = (ZuReal32)io_rFormat.uSampleRate;
  m_fCachedAttack = p.fAttack;
  m_fCachedAttackCoef = ZU::Dynamics::RmsTimeCoef(p.fAttack, m_fSampleRate);
  m_fCachedRelease = p.fRelease;
  m_fCachedReleaseCoef = ZU::Dynamics::RmsTimeCoef(p.fRelease, m_fSampleRate);
  m_bObjects = io_rFormat.channelConfig.eConfigType == ZU_ChannelConfigType_Objects;
  m_bAmbisonic = io_rFormat.channelConfig.eConfigType == ZU_ChannelConfigType_Ambisonic;
  m_uNumProcessedChannels = m_uNumChannels;
  // Object formats keep the full count here; ObjectChannels decides about the LFE for each buffer.
  if (!m_bObjects && !m_bProcessLFE && m_uNumChannels > 0 && ZU::ChannelConfig::HasLFE(io_rFormat.channelConfig))
    --m_uNumProcessedChannels;
  // Objects always share one detector; a channel-based format has one per channel unless linked.
  m_uNumSideChain = (m_bChannelLink || m_bObjects) ? 1 : m_uNumProcessedChannels;
  // An LFE-only format with the LFE switched off has no processed channels, yet ProcessLinked and
  // ProcessMultiObjects use m_pSideChain[0] regardless, so one detector must exist.
  if (m_uNumSideChain == 0) m_uNumSideChain = 1;
  // The block is not written here; Reset gives it its starting values.
  m_pSideChain = static_cast<ZU::Dynamics::RmsSideChain*>(
      in_pAllocator->Malloc(sizeof(ZU::Dynamics::RmsSideChain) * m_uNumSideChain, __FILE__, __LINE__));
  if (!m_pSideChain) return ZU_InsufficientMemory;
  // One-pole coefficient for a time constant of 1 / 43.066322 s = 23.22 ms, about 0.9991 at 48
  // kHz.
  m_fRMSFilterCoef = expf(-43.066322f / m_fSampleRate);
  // Starting at the target keeps the first buffer from ramping up or down to the output level.
  m_fCurrentGain = p.fOutputLevel;
  return ZU_Success;
}

ZURESULT CZuRmsDynamicsFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pSideChain) in_pAllocator->Free(m_pSideChain);
  m_pSideChain = nullptr;
  // Destroy belongs to the derived class and may end this object's life, so the detectors are
  // freed before it and no member is touched after it.
  Destroy(in_pAllocator);
  return ZU_Success;
}

ZURESULT CZuRmsDynamicsFX::Reset() {
  // All zero means no smoothed power and no gain change. The output level ramp is not restarted.
  if (m_pSideChain) memset(m_pSideChain, 0, sizeof(ZU::Dynamics::RmsSideChain) * m_uNumSideChain);
  return ZU_Success;
}

ZURESULT CZuRmsDynamicsFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanProcessObjects = true;
  out_rPluginInfo.bUsesGainAttribute = true;
  return ZU_Success;
}

// Channels of one object's buffer that go through the detector and receive its gain.
ZuUInt32 CZuRmsDynamicsFX::ObjectChannels(const ZuAudioBuffer* in_pBuffer) const {
  ZuUInt32 u = in_pBuffer->NumChannels();
  // The buffer's own configuration is asked, not the one given to Init, since objects of one bus
  // can differ in layout.
  if (!m_bProcessLFE && u > 0 && ZU::ChannelConfig::HasLFE(in_pBuffer->channelConfig)) --u;
  return u;
}

void CZuRmsDynamicsFX::Execute(const ZuAudioObjects& io_objects) {
  if (io_objects.uNumObjects == 0 || !io_objects.ppObjectBuffers || !io_objects.ppObjects || !m_pSideChain) return;
  // A lone empty buffer leaves the detectors and m_fCurrentGain as they are, so a pending change
  // of output level still ramps over the next buffer with frames.
  if (io_objects.uNumObjects == 1 && io_objects.ppObjectBuffers[0]->uValidFrames == 0) return;
  const ZuRmsDynamicsFXParams& p = m_pSharedParams->m_Params;
  // The exponential is only computed again when the time has changed. An attack of 0.01 s at 48
  // kHz gives exp(-2.2 / 480), about 0.9954.
  if (p.fAttack != m_fCachedAttack) {
    m_fCachedAttack = p.fAttack;
    m_fCachedAttackCoef = ZU::Dynamics::RmsTimeCoef(p.fAttack, m_fSampleRate);
  }
  if (p.fRelease != m_fCachedRelease) {
    m_fCachedRelease = p.fRelease;
    m_fCachedReleaseCoef = ZU::Dynamics::RmsTimeCoef(p.fRelease, m_fSampleRate);
  }
  for (ZuUInt32 i = 0; i < io_objects.uNumObjects; ++i) {
    ZuAudioObject* pObj = io_objects.ppObjects[i];
    // The LFE is included even when it is not processed: the object's gain is overwritten further
    // down, so a channel left out here would lose it.
    if (IsCounted(pObj))
      ZU::DSP::ApplyGain(io_objects.ppObjectBuffers[i], pObj->cumulativeGain.fPrev, pObj->cumulativeGain.fNext, true);
  }
  const ZuReal32 fRatio = ZU::Dynamics::ClampRatio(p.fRatio);
  RmsSettings s;
  s.fThreshold = UsableThreshold(p.fThreshold);
  // With ratio 4 the compressor's factor is -0.75, so 12 dB over the threshold gives -9 dB; the
  // expander's is 3, so 10 dB under gives -30 dB. A ratio of at least 1 keeps both from raising
  // the level.
  s.fRatioFactor = m_eMode == ZU::Dynamics::Mode_Compress ? 1.0f / fRatio - 1.0f : fRatio - 1.0f;
  s.fAttackCoef = m_fCachedAttackCoef;
  s.fReleaseCoef = m_fCachedReleaseCoef;
  s.fRMSCoef = m_fRMSFilterCoef;
  // An object is processed over all its channels with one detector, alone or with others.
  if (io_objects.uNumObjects > 1 || m_bObjects)
    ProcessMultiObjects(io_objects, s);
  else if (m_bChannelLink && m_uNumChannels > 1)
    ProcessLinked(io_objects.ppObjectBuffers[0], s);
  else
    Process(io_objects.ppObjectBuffers[0], s);

  const ZuReal32 fTarget = p.fOutputLevel;
  for (ZuUInt32 i = 0; i < io_objects.uNumObjects; ++i) {
    ZuAudioBuffer* pBuf = io_objects.ppObjectBuffers[i];
    ZuAudioObject* pObj = io_objects.ppObjects[i];
    if (!IsCounted(pObj)) {
      ZU::DSP::ApplyGain(pBuf, m_fCurrentGain, fTarget, m_bProcessLFE);
      if (pObj) pObj->cumulativeGain = ZuRamp(1.0f, 1.0f);
    } else if (!m_bProcessLFE && ZU::ChannelConfig::HasLFE(pBuf->channelConfig)) {
      // An object's gain would scale its LFE too, so the level goes into the other channels'
      // samples and the object is left at unity.
      ZU::DSP::ApplyGain(pBuf, m_fCurrentGain, fTarget, false);
      pObj->cumulativeGain = ZuRamp(1.0f, 1.0f);
    } else {
      pObj->cumulativeGain = ZuRamp(m_fCurrentGain, fTarget);
    }
  }
  // Stored only after the loop, so that all objects ramp from the same starting level.
  m_fCurrentGain = fTarget;
}

void CZuRmsDynamicsFX::Process(ZuAudioBuffer* io_pBuffer, const RmsSettings& in_s) {
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  ZuUInt32 uChannels = m_uNumProcessedChannels < io_pBuffer->NumChannels() ? m_uNumProcessedChannels
                                                                          : io_pBuffer->NumChannels();
  // Each channel needs a detector of its own; channels beyond the allocated count pass unchanged.
  if (uChannels > m_uNumSideChain) uChannels = m_uNumSideChain;
  ZuReal32 scratch[kRmsChunk];
  for (ZuUInt32 ch = 0; ch < uChannels; ++ch) {
    ZuReal32* x = io_pBuffer->GetChannel(ch);
    // Chunks must run in order, as the detector continues from the previous one: 600 frames go as
    // 256, 256 and 88.
    for (ZuUInt32 start = 0; start < uFrames; start += kRmsChunk) {
      const ZuUInt32 n = uFrames - start < kRmsChunk ? uFrames - start : kRmsChunk;
      Squares(scratch, x + start, n);
      ZU::Dynamics::RmsGainComputer(m_eMode, scratch, n, m_pSideChain[ch], in_s);
      MulGains(x + start, scratch, n);
    }
  }
}

// The detector sees the sum of the channels' powers, not their mean, so two equal channels read
// about 3 dB above one. The same gains go to each processed channel, which keeps the balance
// between them.
void CZuRmsDynamicsFX::ProcessLinked(ZuAudioBuffer* io_pBuffer, const RmsSettings& in_s) {
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  const ZuUInt32 uChannels = m_uNumProcessedChannels < io_pBuffer->NumChannels() ? m_uNumProcessedChannels
                                                                                : io_pBuffer->NumChannels();
  // Ambisonic levels are those of W alone.
  const ZuUInt32 uDetected = m_bAmbisonic && uChannels > 0 ? 1 : uChannels;
  ZuReal32 scratch[kRmsChunk];
  for (ZuUInt32 start = 0; start < uFrames; start += kRmsChunk) {
    const ZuUInt32 n = uFrames - start < kRmsChunk ? uFrames - start : kRmsChunk;
    // The first channel's squares are written, not added to zeros (the same bits, one pass fewer).
    if (uDetected == 0)
      memset(scratch, 0, sizeof(ZuReal32) * n);
    else
      Squares(scratch, io_pBuffer->GetChannel(0) + start, n);
    for (ZuUInt32 ch = 1; ch < uDetected; ++ch) AddSquares(scratch, io_pBuffer->GetChannel(ch) + start, n);
    ZU::Dynamics::RmsGainComputer(m_eMode, scratch, n, m_pSideChain[0], in_s);
    for (ZuUInt32 ch = 0; ch < uChannels; ++ch) MulGains(io_pBuffer->GetChannel(ch) + start, scratch, n);
  }
}

// One detector over every object: the power sums their listed channels, each over its own valid
// frames, and the common gain runs over the bus's buffer length. The object array is walked twice
// (power, then gain) rather than listing planes on the stack.
void CZuRmsDynamicsFX::ProcessMultiObjects(const ZuAudioObjects& io_objects, const RmsSettings& in_s) {
  ZuUInt32 uLength = 0;
  ZU::IZuGlobalPluginContext* pGlobal = m_pCtx ? m_pCtx->GlobalContext() : nullptr;
  if (pGlobal) {
    // The detector advances over this whole length even where buffers hold fewer valid frames; the
    // missing frames count as zero power.
    uLength = pGlobal->GetMaxBufferLength();
  } else {
    for (ZuUInt32 i = 0; i < io_objects.uNumObjects; ++i)
      if (io_objects.ppObjectBuffers[i]->uMaxFrames > uLength) uLength = io_objects.ppObjectBuffers[i]->uMaxFrames;
  }
  ZuReal32 scratch[kRmsChunk];
  for (ZuUInt32 start = 0; start < uLength; start += kRmsChunk) {
    const ZuUInt32 n = uLength - start < kRmsChunk ? uLength - start : kRmsChunk;
    memset(scratch, 0, sizeof(ZuReal32) * n);
    for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
      const ZuAudioBuffer* pBuf = io_objects.ppObjectBuffers[o];
      // Also keeps the unsigned subtraction below from wrapping. With 300 valid frames, the second
      // chunk adds 300 - 256 = 44.
      if (pBuf->uValidFrames <= start) continue;
      const ZuUInt32 m = pBuf->uValidFrames - start < n ? pBuf->uValidFrames - start : n;
      const ZuUInt32 uChannels = ObjectChannels(pBuf);
      for (ZuUInt32 ch = 0; ch < uChannels; ++ch) AddSquares(scratch, pBuf->GetChannel(ch) + start, m);
    }
    ZU::Dynamics::RmsGainComputer(m_eMode, scratch, n, m_pSideChain[0], in_s);
    // A plane is never written past its own length, whatever the bus's.
    for (ZuUInt32 o = 0; o < io_objects.uNumObjects; ++o) {
      ZuAudioBuffer* pBuf = io_objects.ppObjectBuffers[o];
      if (pBuf->uMaxFrames <= start) continue;
      const ZuUInt32 m = pBuf->uMaxFrames - start < n ? pBuf->uMaxFrames - start : n;
      const ZuUInt32 uChannels = ObjectChannels(pBuf);
      for (ZuUInt32 ch = 0; ch < uChannels; ++ch) MulGains(pBuf->GetChannel(ch) + start, scratch, m);
    }
  }
}
