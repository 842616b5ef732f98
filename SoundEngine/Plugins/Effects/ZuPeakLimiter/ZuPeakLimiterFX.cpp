/*
 * Peak limiter that delays the audio by a look-ahead line, so that gain reduction starts before
 * the peak causing it comes out. InitDelayLine sizes the line and side chains and picks one of
 * three processing routines; Execute refreshes coefficients, rebuilds the line when needed, runs
 * that routine and applies the output level. The routines share Limit and DelayOnly, which both
 * start from m_uFramePos, and the position moves once per buffer after all channels are done.
 * InitDelayLine does not clear what it allocates, so Reset must run between it and the first
 * processing.
 */
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuDspApplyGain.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXFactory.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// The line holds at most one second; size refused past what a 32-bit allocator can express.
const ZuUInt64 kMaxLineBytes = 0x7FFFFFFFull;

// Returns how many dB the peak lies above the threshold, or 0 when below. A peak of 1.0 with a
// threshold of -12 dB gives 12.
ZuReal32 PeakTarget(ZuReal32 in_fPeak, ZuReal32 in_fThreshold) {
  const ZuReal32 t = 20.0f * ZuMath::Log10Approx(in_fPeak) - in_fThreshold;
  return t > 0.0f ? t : 0.0f;
}

}  // namespace

IZuPlugin* CreateZuPeakLimiterFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPeakLimiterFX);
}

IZuPluginParam* CreateZuPeakLimiterFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPeakLimiterFXParams);
}

CZuPeakLimiterFX::CZuPeakLimiterFX()
    : m_fpPerformDSP(nullptr),
      m_pParams(nullptr),
      m_pAllocator(nullptr),
      m_fCurrentGain(1.0f),
      m_format(),
      m_uNumPeakLimitedChannels(0),
      m_uNumSideChain(0),
      m_SideChains(nullptr),
      m_uLookAheadFrames(0),
      m_pfDelayBuffer(nullptr),
      m_uFramePos(0),
      m_fReleaseCoef(0.0f),
      m_fAttackCoef(0.0f),
      m_bFirstTime(true) {}

ZURESULT CZuPeakLimiterFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext*,
                                IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuPeakLimiterFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_format = io_rFormat;
  // Starting at the configured level keeps the first buffer from moving there from the
  // constructor's 1.0.
  m_fCurrentGain = m_pParams->RTPC.fOutputLevel;
  m_pParams->RTPC.bDirty = true;
  return InitDelayLine();
}

// Leaves null pointers and zero counts, so it can be called repeatedly, and Execute sees that the
// line needs building.
void CZuPeakLimiterFX::FreeDelayLine() {
  if (m_pfDelayBuffer) m_pAllocator->Free(m_pfDelayBuffer);
  if (m_SideChains) m_pAllocator->Free(m_SideChains);
  m_pfDelayBuffer = nullptr;
  m_SideChains = nullptr;
  m_uLookAheadFrames = 0;
  m_uNumSideChain = 0;
}

ZURESULT CZuPeakLimiterFX::InitDelayLine() {
  FreeDelayLine();
  const ZuUInt32 uChannels = m_format.channelConfig.uNumChannels;
  const bool bLFE = uChannels > 0 && ZU::ChannelConfig::HasLFE(m_format.channelConfig);
  const ZuPeakLimiterNonRTPCParams& p = m_pParams->NonRTPC;
  // With six channels including an LFE that is not processed, five are limited; the LFE, as last
  // channel, is merely delayed.
  m_uNumPeakLimitedChannels = (bLFE && !p.bProcessLFE) ? uChannels - 1 : uChannels;
  // At least one side chain is requested even when no channel is limited, because Execute takes a
  // null pointer as a reason to rebuild.
  const ZuUInt32 uSideChains = p.bChannelLink ? 1 : (m_uNumPeakLimitedChannels ? m_uNumPeakLimitedChannels : 1);
  // The look-ahead is at least one frame (an empty line has no position) and at most one second.
  const ZuUInt32 uRate = m_format.uSampleRate;
  const ZuUInt32 uFrames = ZU::ZuPluginSaturateToU32(p.fLookAhead * (ZuReal32)uRate, uRate > 1 ? uRate : 1);
  const ZuUInt32 L = uFrames > 0 ? uFrames : 1;
  // The product is formed in 64 bits so that it can't wrap before the size check. Six channels of
  // 24000 frames need 6 * 24000 * 4 = 576000 bytes.
  const ZuUInt64 uBytes = (ZuUInt64)(uChannels ? uChannels : 1) * L * sizeof(ZuReal32);
  if (uBytes > kMaxLineBytes) return ZU_InsufficientMemory;
  m_pfDelayBuffer = static_cast<ZuReal32*>(m_pAllocator->Malloc((size_t)uBytes, __FILE__, __LINE__));
  if (!m_pfDelayBuffer) return ZU_InsufficientMemory;
  m_uLookAheadFrames = L;
  // After L frames the gain has exp(-4.4), about 1.2%, of its distance left, so the attack is
  // nearly complete when the peak leaves the line.
  m_fAttackCoef = expf(-4.4f / (ZuReal32)L);
  m_uFramePos = 0;
  // Linking a single channel would change nothing, so that case uses the per-channel routine.
  if (p.bChannelLink && m_uNumPeakLimitedChannels > 1)
    m_fpPerformDSP = (bLFE && !p.bProcessLFE) ? &CZuPeakLimiterFX::ProcessLinkedNoLFE : &CZuPeakLimiterFX::ProcessLinked;
  else
    m_fpPerformDSP = &CZuPeakLimiterFX::Process;
  m_SideChains = static_cast<ZuPeakLimiterSideChain*>(
      m_pAllocator->Malloc(sizeof(ZuPeakLimiterSideChain) * uSideChains, __FILE__, __LINE__));
  if (!m_SideChains) return ZU_InsufficientMemory;
  m_uNumSideChain = uSideChains;
  // Cleared last: a failed allocation returns earlier, and Execute tries again on its next call.
  m_pParams->NonRTPC.bDirty = false;
  return ZU_Success;
}

ZURESULT CZuPeakLimiterFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // Must precede the delete, since it needs the members that hold the buffers and their allocator.
  FreeDelayLine();
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Silences the line, returns every side chain to 0 dB and requests a new first-peak scan.
// m_uFramePos may stay, as all positions of a zeroed line are alike.
ZURESULT CZuPeakLimiterFX::Reset() {
  if (m_pfDelayBuffer)
    memset(m_pfDelayBuffer, 0,
           sizeof(ZuReal32) * m_uLookAheadFrames * (m_format.channelConfig.uNumChannels ? m_format.channelConfig.uNumChannels : 1));
  if (m_SideChains) memset(m_SideChains, 0, sizeof(ZuPeakLimiterSideChain) * m_uNumSideChain);
  m_bFirstTime = true;
  return ZU_Success;
}

ZURESULT CZuPeakLimiterFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanRunOnObjectConfig = false;
  return ZU_Success;
}

// The skipped frame count is ignored; the line and the gain state stay as they are.
ZURESULT CZuPeakLimiterFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

void CZuPeakLimiterFX::Execute(ZuAudioBuffer* io_pBuffer) {
  ZuPeakLimiterRTPCParams& rtpc = m_pParams->RTPC;
  if (rtpc.bDirty) {
    const ZuReal32 fRelease = rtpc.fRelease >= 0.0f ? rtpc.fRelease : 0.0f;
    // After the release time, exp(-2.2), about 11%, of the distance is left. A release of 0 gives
    // exp of minus infinity, which is 0, so the gain falls back at once.
    m_fReleaseCoef = expf(-2.2f / (fRelease * (ZuReal32)m_format.uSampleRate));
    rtpc.bDirty = false;
  }
  if (m_pParams->NonRTPC.bDirty || !m_pfDelayBuffer || !m_SideChains) {
    // On failure the buffer is left as it came, neither delayed nor limited.
    if (InitDelayLine() != ZU_Success) return;
    Reset();
  }
  // The line's length is passed because that many frames are still inside it when the input ends.
  m_FXTailHandler.HandleTail(io_pBuffer, m_uLookAheadFrames);
  if (io_pBuffer->uValidFrames == 0) return;
  // The buffer's channels beyond the format's have no line.
  if (io_pBuffer->NumChannels() != m_format.channelConfig.uNumChannels) return;
  (this->*m_fpPerformDSP)(io_pBuffer);
  const ZuReal32 fTarget = rtpc.fOutputLevel;
  ZU::DSP::ApplyGain(io_pBuffer, m_fCurrentGain, fTarget, m_pParams->NonRTPC.bProcessLFE);
  // Kept so that the next buffer starts from the level this one ended on.
  m_fCurrentGain = fTarget;
}

// Primes a side chain with the loudest sample in the first look-ahead window. With in_bLastOfEqual
// a tie moves to the later frame, which shortens the timer; silence doesn't count as a tie.
void CZuPeakLimiterFX::ScanFirstPeak(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uFirst, ZuUInt32 in_uChannels,
                                     bool in_bLastOfEqual, ZuPeakLimiterSideChain& io_sc) const {
  const ZuUInt32 uCount = io_pBuffer->uValidFrames < m_uLookAheadFrames ? io_pBuffer->uValidFrames : m_uLookAheadFrames;
  ZuReal32 fPeak = 0.0f;
  ZuUInt32 uAt = 0;
  for (ZuUInt32 f = 0; f < uCount; ++f) {
    for (ZuUInt32 c = in_uFirst; c < in_uFirst + in_uChannels; ++c) {
      const ZuReal32 a = fabsf(io_pBuffer->GetChannel(c)[f]);
      if (a > fPeak || (in_bLastOfEqual && a == fPeak && a > 0.0f)) {
        fPeak = a;
        uAt = f;
      }
    }
  }
  io_sc.fCurrentPeak = fPeak;
  // A peak at frame 100 of 256 scanned leaves 156 on the timer.
  io_sc.uPeakTimer = uCount - uAt;
}

// Limits a run of channels with one shared gain, taken from the loudest of them. It works on a
// local copy of the position and leaves m_uFramePos alone, so that the next channel starts at the
// same place.
void CZuPeakLimiterFX::Limit(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uFirst, ZuUInt32 in_uChannels,
                             ZuPeakLimiterSideChain& io_sc) {
  const ZuUInt32 L = m_uLookAheadFrames;
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  const ZuReal32 fThreshold = ZU::ZuPluginClamp(m_pParams->RTPC.fThreshold, -96.3f, 0.0f);
  // Turns dB over the threshold into a base-10 exponent. At ratio 4 the slope is -0.0375, so 12 dB
  // over gives 10^-0.45, a cut of 9 dB that leaves 12 / 4 = 3 dB.
  const ZuReal32 fSlope = 0.05f / m_pParams->RTPC.fRatio - 0.05f;
  ZuReal32 fTarget = PeakTarget(io_sc.fCurrentPeak, fThreshold);
  ZuReal32 g = io_sc.fGainDb, cur = io_sc.fCurrentPeak, next = io_sc.fNextPeak;
  ZuUInt32 timer = io_sc.uPeakTimer;
  ZuUInt32 pos = m_uFramePos;
  for (ZuUInt32 f = 0; f < uFrames; ++f) {
    for (ZuUInt32 c = in_uFirst; c < in_uFirst + in_uChannels; ++c) {
      const ZuReal32 a = fabsf(io_pBuffer->GetChannel(c)[f]);
      if (a > next) next = a;
    }
    // A louder sample takes over at once, L frames before it leaves the line. Otherwise the held
    // peak lasts until its timer runs out and is then replaced by the largest sample gathered
    // since the last change.
    if (timer == 0 || next > cur) {
      cur = next;
      fTarget = PeakTarget(next, fThreshold);
      next = 0.0f;
      timer = L;
    } else {
      --timer;
    }
    // g is the smoothed excess in dB, so a target at or above it means more reduction and uses the
    // attack.
    const ZuReal32 k = fTarget - g >= 0.0f ? m_fAttackCoef : m_fReleaseCoef;
    g = fTarget + k * (g - fTarget);
    const ZuReal32 gain = ZuMath::FastPow10(g * fSlope);
    for (ZuUInt32 c = in_uFirst; c < in_uFirst + in_uChannels; ++c) {
      ZuReal32* x = io_pBuffer->GetChannel(c) + f;
      ZuReal32* line = m_pfDelayBuffer + (size_t)c * L + pos;
      // The old sample is read before the new one overwrites it, which makes the delay exactly L
      // frames. The gain, computed from the incoming samples, is applied to the outgoing one.
      const ZuReal32 delayed = *line;
      *line = *x;
      *x = delayed * gain;
    }
    pos = pos + 1 == L ? 0 : pos + 1;
  }
  io_sc.fGainDb = g;
  io_sc.fCurrentPeak = cur;
  io_sc.fNextPeak = next;
  io_sc.uPeakTimer = timer;
}

// Gives an unlimited channel the same delay as the limited ones, keeping them aligned in time.
void CZuPeakLimiterFX::DelayOnly(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uChannel) {
  const ZuUInt32 L = m_uLookAheadFrames;
  ZuReal32* x = io_pBuffer->GetChannel(in_uChannel);
  ZuReal32* line = m_pfDelayBuffer + (size_t)in_uChannel * L;
  ZuUInt32 pos = m_uFramePos;
  for (ZuUInt32 f = 0; f < io_pBuffer->uValidFrames; ++f) {
    const ZuReal32 d = line[pos];
    line[pos] = x[f];
    x[f] = d;
    pos = pos + 1 == L ? 0 : pos + 1;
  }
}

void CZuPeakLimiterFX::Process(ZuAudioBuffer* io_pBuffer) {
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  if (m_uNumPeakLimitedChannels < uChannels) DelayOnly(io_pBuffer, uChannels - 1);
  const ZuUInt32 uLimited = m_uNumPeakLimitedChannels < m_uNumSideChain ? m_uNumPeakLimitedChannels : m_uNumSideChain;
  if (m_bFirstTime) {
    for (ZuUInt32 c = 0; c < uLimited; ++c) ScanFirstPeak(io_pBuffer, c, 1, true, m_SideChains[c]);
    m_bFirstTime = false;
  }
  for (ZuUInt32 c = 0; c < uLimited; ++c) Limit(io_pBuffer, c, 1, m_SideChains[c]);
  // Advanced once, after every channel has used the old value. With L = 480, position 400 and 1024
  // frames, 1424 % 480 = 464.
  m_uFramePos = (ZuUInt32)(((ZuUInt64)m_uFramePos + io_pBuffer->uValidFrames) % m_uLookAheadFrames);
}

void CZuPeakLimiterFX::ProcessLinked(ZuAudioBuffer* io_pBuffer) {
  if (m_bFirstTime) {
    ScanFirstPeak(io_pBuffer, 0, m_uNumPeakLimitedChannels, false, m_SideChains[0]);
    m_bFirstTime = false;
  }
  Limit(io_pBuffer, 0, m_uNumPeakLimitedChannels, m_SideChains[0]);
  m_uFramePos = (ZuUInt32)(((ZuUInt64)m_uFramePos + io_pBuffer->uValidFrames) % m_uLookAheadFrames);
}

void CZuPeakLimiterFX::ProcessLinkedNoLFE(ZuAudioBuffer* io_pBuffer) {
  // Must come before ProcessLinked, which advances m_uFramePos; afterwards the LFE would be read
  // from the wrong place in its line.
  DelayOnly(io_pBuffer, io_pBuffer->NumChannels() - 1);
  ProcessLinked(io_pBuffer);
}
