/*
 * Runs each processed channel through a circular line that stores the input plus the delayed
 * signal times the feedback. Setup records the sample rate, InitDelay sizes and allocates the
 * lines from it, ResetDelay clears them, and Process then mixes input and delayed samples in
 * place. The lines share one length and one offset, which is stored back after the channels of a
 * buffer are done. The parameters of the last buffer are kept so that mix, feedback and output
 * level glide to their new values.
 */
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXDSP.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const double kMaxDelaySeconds = 60.0;

// Levels as the kernel uses them: a bank block is taken unclamped, so its values are bounded here to
// the ranges a live change has (NaN as the lower bound), and no sample turns non-finite.
struct Levels {
  ZuReal32 fMix, fFeedback, fOutput;
};

Levels LevelsOf(const ZuDelayRTPCParams& in_p) {
  Levels l;
  l.fMix = ZU::ZuPluginClamp(in_p.fWetDryMix, 0.0f, 1.0f);
  l.fFeedback = ZU::ZuPluginClamp(in_p.fFeedback, 0.0f, 1.0f);
  l.fOutput = ZU::ZuPluginClamp(in_p.fOutputLevel, 0.0f, 1.0f);
  return l;
}

}  // namespace

CZuDelayFXDSP::CZuDelayFXDSP()
    : m_DelayMem(), m_FXTailHandler(), m_PreviousParams(), m_uNumProcessedChannels(0), m_uSampleRate(0),
      m_uTailLength(0), m_bProcessLFE(true) {}

void CZuDelayFXDSP::Setup(ZuDelayFXParams* in_pParams, ZuUInt32 in_uSampleRate) {
  m_PreviousParams = *in_pParams;
  // Matches what Process does with disabled feedback, so the first buffer does not ramp down from
  // an unused value.
  if (!m_PreviousParams.RTPC.bFeedbackEnabled) m_PreviousParams.RTPC.fFeedback = 0.0f;
  m_uSampleRate = in_uSampleRate;
}

ZuUInt32 CZuDelayFXDSP::LineLength(ZuReal32 in_fDelayTime, ZuUInt32 in_uSampleRate) {
  double t = in_fDelayTime;
  if (!(t >= 0.0)) t = 0.0;
  if (t > kMaxDelaySeconds) t = kMaxDelaySeconds;
  // The product in single precision, as the line has always been sized; its range is bounded above.
  const ZuReal32 fFrames = (ZuReal32)t * (ZuReal32)in_uSampleRate;
  ZuUInt32 uLength = (ZuUInt32)(double)fFrames;
  // 0.5 s at 44100 Hz gives 22050 frames, rounded up to 22052; at 48000 Hz the 24000 frames stay
  // as they are.
  uLength = (uLength + 3u) & ~3u;
  return uLength < 4u ? 4u : uLength;
}

ZURESULT CZuDelayFXDSP::InitDelay(IZuPluginMemAlloc* in_pAllocator, ZuDelayFXParams* in_pParams,
                                  ZuChannelConfig in_config) {
  // Earlier lines are released first, so this can be called again when the delay time or the LFE
  // choice changes.
  TermDelay(in_pAllocator);
  ZuUInt32 uChannels = in_config.uNumChannels;
  m_bProcessLFE = in_pParams->NonRTPC.bProcessLFE;
  // Process works on the first channels of the buffer, so the one dropped here is the last: six
  // channels with LFE become five.
  if (uChannels > 0 && ZU::ChannelConfig::HasLFE(in_config) && !m_bProcessLFE) --uChannels;
  m_uNumProcessedChannels = uChannels;
  if (uChannels == 0) return ZU_Fail;
  void* pTable = in_pAllocator->Malloc(sizeof(ZuReal32*) * uChannels, __FILE__, __LINE__);
  if (!pTable) return ZU_InsufficientMemory;
  m_DelayMem.m_ppDelay = static_cast<ZuReal32**>(pTable);
  // Null entries and the count set below let TermDelay release a table whose lines were only
  // partly allocated, as when an allocation in the next loop fails.
  for (ZuUInt32 c = 0; c < uChannels; ++c) m_DelayMem.m_ppDelay[c] = nullptr;
  m_DelayMem.m_uNumChannels = uChannels;
  m_DelayMem.m_uDelayLineLength = LineLength(in_pParams->NonRTPC.fDelayTime, m_uSampleRate);
  m_DelayMem.m_uOffset = 0;
  for (ZuUInt32 c = 0; c < uChannels; ++c) {
    m_DelayMem.m_ppDelay[c] = static_cast<ZuReal32*>(
        in_pAllocator->Malign(sizeof(ZuReal32) * m_DelayMem.m_uDelayLineLength, 16, __FILE__, __LINE__));
    if (!m_DelayMem.m_ppDelay[c]) return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

void CZuDelayFXDSP::ResetDelay() {
  if (m_DelayMem.m_ppDelay && m_DelayMem.m_uDelayLineLength != 0) {
    for (ZuUInt32 c = 0; c < m_DelayMem.m_uNumChannels; ++c)
      if (m_DelayMem.m_ppDelay[c]) memset(m_DelayMem.m_ppDelay[c], 0, sizeof(ZuReal32) * m_DelayMem.m_uDelayLineLength);
  }
  m_DelayMem.m_uOffset = 0;
}

void CZuDelayFXDSP::TermDelay(IZuPluginMemAlloc* in_pAllocator) {
  if (m_DelayMem.m_ppDelay) {
    for (ZuUInt32 c = 0; c < m_DelayMem.m_uNumChannels; ++c)
      if (m_DelayMem.m_ppDelay[c]) in_pAllocator->Free(m_DelayMem.m_ppDelay[c]);
    in_pAllocator->Free(m_DelayMem.m_ppDelay);
    m_DelayMem.m_ppDelay = nullptr;
  }
  m_DelayMem.m_uDelayLineLength = 0;
  m_DelayMem.m_uNumChannels = 0;
  m_DelayMem.m_uOffset = 0;
}

void CZuDelayFXDSP::ComputeTailLength(bool in_bFeedbackEnabled, ZuReal32 in_fFeedback) {
  const ZuReal32 f = in_bFeedbackEnabled ? ZU::ZuPluginClamp(in_fFeedback, 0.0f, 1.0f) : 0.0f;
  const ZuUInt32 uLength = m_DelayMem.m_uDelayLineLength;
  // Without feedback there is a single echo, which ends after one line length. Returning here also
  // keeps zero away from the logarithm.
  if (f == 0.0f) {
    m_uTailLength = uLength;
    return;
  }
  const ZuReal32 L = log10f(f);
  // The echo falls by f on each pass and reaches 0.001 (-60 dB) after -3 / log10(f) passes. For f
  // = 0.5 that is about 9.97, so a line of 24000 frames rings for about 239000. Towards f = 1 the
  // quotient grows without limit, so from -0.6 dB up it is held at 100 passes, its value at that
  // point.
  if (20.0f * L < -0.6f)
    m_uTailLength = (ZuUInt32)((-3.0f / L) * (ZuReal32)uLength);
  else
    m_uTailLength = 100u * uLength;
}

void CZuDelayFXDSP::Process(ZuAudioBuffer* io_pBuffer, ZuDelayFXParams* io_pParams) {
  // The frame count is read after this call, so frames the handler may add for the tail are
  // processed too.
  m_FXTailHandler.HandleTail(io_pBuffer, m_uTailLength);
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  // With a target of zero the feedback fades over this buffer instead of stopping at once.
  if (!io_pParams->RTPC.bFeedbackEnabled) io_pParams->RTPC.fFeedback = 0.0f;
  const ZuUInt32 uLength = m_DelayMem.m_uDelayLineLength;
  ZuUInt32 uChannels = m_uNumProcessedChannels < m_DelayMem.m_uNumChannels ? m_uNumProcessedChannels
                                                                           : m_DelayMem.m_uNumChannels;
  // Channels past this count are not touched by the loop below and get neither the mix nor the
  // output level.
  if (uChannels > io_pBuffer->NumChannels()) uChannels = io_pBuffer->NumChannels();
  if (uFrames == 0 || uLength == 0 || !m_DelayMem.m_ppDelay) {
    // The levels are still remembered, so the next buffer with frames starts from them and not
    // from older ones.
    m_PreviousParams = *io_pParams;
    return;
  }
  const Levels from = LevelsOf(m_PreviousParams.RTPC), to = LevelsOf(io_pParams->RTPC);
  const ZuReal32 fN = (ZuReal32)uFrames;
  // Frame n uses from + n * step, so the target itself is reached at the start of the next buffer:
  // a mix going from 0 to 1 over 4 frames takes 0, 0.25, 0.5 and 0.75.
  const ZuReal32 dW = (to.fMix - from.fMix) / fN, dF = (to.fFeedback - from.fFeedback) / fN,
                 dG = (to.fOutput - from.fOutput) / fN;
  ZuUInt32 uPos = m_DelayMem.m_uOffset;
  for (ZuUInt32 c = 0; c < uChannels; ++c) {
    ZuReal32* pIO = io_pBuffer->GetChannel(c);
    ZuReal32* pLine = m_DelayMem.m_ppDelay[c];
    // Each channel starts again at the shared offset, which must not change until the last channel
    // is done.
    uPos = m_DelayMem.m_uOffset;
    ZuUInt32 n = 0;
    while (n < uFrames) {
      // A run stops at the end of the line or of the buffer, whichever is nearer. With a line of 8
      // at position 6, 10 frames are split into runs of 2 and 8.
      ZuUInt32 uRun = uLength - uPos;
      if (uRun > uFrames - n) uRun = uFrames - n;
      const ZuUInt32 uEnd = n + uRun;
      // Whole groups of four in the run, then the remainder one sample at a time, so every frame of the
      // run is processed before the position moves past it.
      const ZuV4F32 vW0 = ZuSimd::Set(from.fMix), vF0 = ZuSimd::Set(from.fFeedback), vG0 = ZuSimd::Set(from.fOutput);
      const ZuV4F32 vdW = ZuSimd::Set(dW), vdF = ZuSimd::Set(dF), vdG = ZuSimd::Set(dG), vOne = ZuSimd::Set(1.0f);
      for (; n + 4 <= uEnd; n += 4, uPos += 4) {
        const ZuReal32 fn = (ZuReal32)n;
        const ZuV4F32 vIdx = ZuSimd::Set4(fn, fn + 1.0f, fn + 2.0f, fn + 3.0f);
        const ZuV4F32 w = ZuSimd::Add(vW0, ZuSimd::Mul(vIdx, vdW));
        const ZuV4F32 f = ZuSimd::Add(vF0, ZuSimd::Mul(vIdx, vdF));
        const ZuV4F32 g = ZuSimd::Add(vG0, ZuSimd::Mul(vIdx, vdG));
        // Input and delayed samples are both loaded before either store, as the output overwrites
        // the input. The line is never shorter than 4, so a group reads no slot that it has just
        // written.
        const ZuV4F32 x = ZuSimd::Load(pIO + n), d = ZuSimd::Load(pLine + uPos);
        ZuSimd::Store(pIO + n, ZuSimd::Mul(ZuSimd::Add(ZuSimd::Mul(ZuSimd::Sub(vOne, w), x), ZuSimd::Mul(w, d)), g));
        ZuSimd::Store(pLine + uPos, ZuSimd::Add(x, ZuSimd::Mul(f, d)));
      }
      for (; n < uEnd; ++n, ++uPos) {
        const ZuReal32 fn = (ZuReal32)n;
        const ZuReal32 w = from.fMix + fn * dW, f = from.fFeedback + fn * dF, g = from.fOutput + fn * dG;
        const ZuReal32 x = pIO[n], d = pLine[uPos];
        pIO[n] = ((1.0f - w) * x + w * d) * g;
        // The line takes the input and not the mixed output, so mix and output level do not build
        // up in the feedback.
        pLine[uPos] = x + f * d;
      }
      if (uPos == uLength) uPos = 0;
    }
  }
  if (uChannels > 0) m_DelayMem.m_uOffset = uPos;
  m_PreviousParams = *io_pParams;
}
