/*
 * Sets up and drives the tone generator; the sample loops themselves are member routines that Init
 * selects. Init copies the static parameters, works out lengths and envelope steps, draws the
 * random offsets or noise seed, and prepares filters and wave table. Reset must follow before
 * Execute, because it alone sets up the level ramp. Execute limits the frames to what is left and
 * runs the chosen routine, which advances the output counts that Execute then tests for the end.
 */
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGen.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"
#include "SoundEngine/Plugins/Common/ZuWaveTables.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"

IZuPlugin* ZuCreateToneSource(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuToneGen); }
IZuPluginParam* ZuCreateToneSourceParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuToneGenParams);
}

namespace {
// One row for each bit of the 30-bit index mask set in Init: the trailing zeros of a non-zero
// index are 0 to 29, which selects the row. Change both together.
const ZuUInt32 kPinkRows = 30;
const ZuReal32 kRampPerSecond = 10.0f;
const ZuReal32 kFadeSeconds = 0.005f;
}  // namespace

CZuToneGen::CZuToneGen()
    : m_uSampleRate(0),
      m_iNumLoops(1),
      m_uTotalOutSampCount(0),
      m_uIterOutSampCount(0),
      m_uTotalNumSamples(0),
      m_uIterNumSamples(0),
      m_uPhaseIndex(0),
      m_fPhaseIndexFrac(0.0f),
      m_fSampleInc(0.0f),
      m_fStartFreqModifier(0.0f),
      m_fOscMaxFreq(0.0f),
      m_fStopFreqModifier(0.0f),
      m_fFreqSweepScaleFactor(0.0f),
      m_bFinite(true),
      m_uPinkNoiseIndMask(0),
      m_uPinkNoiseInd(0),
      m_fPinkNoiseRunSum(0.0f),
      m_fNoiseScale(0.0f),
      m_fOverSamplingFrequency(0.0f),
      m_fEnvInc(),
      m_uCurEnvSegment(0),
      m_uEnvSegmentDur(),
      m_uEnvSegmentCount(0),
      m_fEnvCurGain(0.0f),
      m_uSeedVal(22222),
      m_fpPerformDSP(nullptr),
      m_pOscWaveTable(nullptr),
      m_pPinkNoiseRandGen(nullptr),
      m_staticParams(),
      m_pSharedParams(nullptr),
      m_pSourceFXContext(nullptr) {}

ZURESULT CZuToneGen::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext,
                          IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuToneGenParams*>(in_pParams);
  // A zero rate is refused because the filter setup and the sample loops divide by it.
  if (!m_pSharedParams || io_rFormat.uSampleRate == 0) return ZU_InvalidParameter;
  m_pSourceFXContext = in_pContext;
  m_uSampleRate = io_rFormat.uSampleRate;
  const ZuReal32 fRate = (ZuReal32)m_uSampleRate;
  // At 48000 Hz half the rate is 24000, so the limit is 20000; at 32000 Hz it is 16000.
  m_fOscMaxFreq = 0.5f * fRate < 20000.0f ? 0.5f * fRate : 20000.0f;
  // A private copy, so later edits to the shared static parameters do not disturb the lengths and
  // routine chosen here. The start and stop frequencies and the gain are still read live from
  // m_pSharedParams.
  m_staticParams = m_pSharedParams->m_Params.staticParams;
  ZU::ZuSourceSetChannelMask(io_rFormat, m_staticParams.uChannelMask);
  m_iNumLoops = in_pContext ? in_pContext->GetNumLoops() : 1;
  SetupLengths();
  DrawOffsets(in_pContext ? in_pContext->GlobalContext() : nullptr);
  if (m_staticParams.eGenType == ZUTONEGENTYPE_PINKNOISE) {
    m_pPinkNoiseRandGen =
        static_cast<ZuReal32*>(in_pAllocator->Malloc(kPinkRows * sizeof(ZuReal32), __FILE__, __LINE__));
    if (!m_pPinkNoiseRandGen) return ZU_InsufficientMemory;
    // The rows and m_fPinkNoiseRunSum must start in agreement: the pink noise loop keeps the sum
    // current by subtracting the old row and adding the new one, and never adds up all the rows
    // again.
    memset(m_pPinkNoiseRandGen, 0, kPinkRows * sizeof(ZuReal32));
    m_uPinkNoiseInd = 0;
    m_uPinkNoiseIndMask = 0x3FFFFFFF;
    m_fPinkNoiseRunSum = 0.0f;
    // This is 4/31. Thirty rows and one white value, each within -1 to 1, can reach 31 and so
    // scale to 4, which is why the pink noise loop clamps its output.
    m_fNoiseScale = 0.12903225f;
  }
  m_fOverSamplingFrequency = 4.0f * fRate;
  // The cutoff lies below half the output rate, so the filters attenuate what would fold back when
  // three of four samples are dropped: 18000 Hz for 48000 Hz output, filtered at 192000 Hz.
  for (CZuLpFilter& f : m_LpFilters) f.SetCoefs(0.375f * fRate, m_fOverSamplingFrequency);
  // The map is built from the coefficients, so it has to come after SetCoefs.
  CZuLpFilter::MakeDecimator(m_LpFilters, m_Decimator);
  switch (m_staticParams.eGenType) {
    case ZUTONEGENTYPE_TRIANGLE: m_pOscWaveTable = DSP::ZuWaveTables::fTriangleTable; break;
    case ZUTONEGENTYPE_SQUARE: m_pOscWaveTable = DSP::ZuWaveTables::fSquareTable; break;
    case ZUTONEGENTYPE_SAWTOOTH: m_pOscWaveTable = DSP::ZuWaveTables::fSawtoothTable; break;
    // Noise types also land here, but their routines do not read the table.
    default: m_pOscWaveTable = DSP::ZuWaveTables::fSineTable; break;
  }
  m_fpPerformDSP = SelectRoutine(m_staticParams);
  return ZU_Success;
}

// Turns durations into sample counts and per-sample envelope steps for attack, decay, sustain and
// release. It needs the sample rate, loop count and static parameters to be set already.
void CZuToneGen::SetupLengths() {
  const ZuToneGenStaticParams& s = m_staticParams;
  const ZuReal32 fRate = (ZuReal32)m_uSampleRate;
  m_bFinite = m_iNumLoops > 0;
  // Fades apply only to a fixed-length sound played once; in a looping one they would dip the
  // level at each seam.
  const bool bOneLoop = m_iNumLoops == 1;
  ZuUInt32 uDur[4] = {0, 0, 0, 0};
  ZuUInt64 uIter = 0;
  if (s.eGenMode == ZUTONEGENMODE_ENV) {
    uDur[0] = (ZuUInt32)(s.fAttackDur * fRate);
    uDur[1] = (ZuUInt32)(s.fDecayDur * fRate);
    uDur[2] = (ZuUInt32)(s.fSustainDur * fRate);
    uDur[3] = (ZuUInt32)(s.fReleaseDur * fRate);
    // Summed before zero segments are raised to one sample, so the raise does not lengthen the
    // iteration.
    uIter = (ZuUInt64)uDur[0] + uDur[1] + uDur[2] + uDur[3];
    // These three are divisors below; the sustain is not, so it may stay 0.
    for (int k : {0, 1, 3})
      if (uDur[k] == 0) uDur[k] = 1;
    const ZuReal32 L = ZU::ZuPluginDbToLin(s.fSustainVal);
    m_fEnvInc[0] = 1.0f / (ZuReal32)uDur[0];
    // Falls from the attack's peak of 1 to the sustain level L; the release then takes L down to
    // 0.
    m_fEnvInc[1] = (L - 1.0f) / (ZuReal32)uDur[1];
    m_fEnvInc[2] = 0.0f;
    m_fEnvInc[3] = -L / (ZuReal32)uDur[3];
  } else if (bOneLoop) {
    uDur[0] = (ZuUInt32)(kFadeSeconds * fRate);
    uDur[3] = uDur[0];
    uDur[2] = (ZuUInt32)(s.fFixDur * fRate);
    // The fades are added to the fixed length: one second at 48000 Hz is 240 + 48000 + 240 = 48480
    // samples.
    uIter = (ZuUInt64)uDur[0] + uDur[2] + uDur[3];
    // Below 200 Hz a fade has no sample: it is one sample long.
    if (uDur[0] == 0) uDur[0] = uDur[3] = 1;
    m_fEnvInc[0] = 1.0f / (ZuReal32)uDur[0];
    m_fEnvInc[1] = 0.0f;
    m_fEnvInc[2] = 0.0f;
    m_fEnvInc[3] = -1.0f / (ZuReal32)uDur[3];
  } else {
    // A looping fixed-length sound is all sustain, with a constant envelope of 1.
    uDur[2] = (ZuUInt32)(s.fFixDur * fRate);
    uIter = uDur[2];
    for (ZuReal32& f : m_fEnvInc) f = 0.0f;
  }
  memcpy(m_uEnvSegmentDur, uDur, sizeof(uDur));
  m_uIterNumSamples = uIter;
  // Zero stands for endless play, so tests against the total must check m_bFinite first.
  m_uTotalNumSamples = m_bFinite ? uIter * (ZuUInt64)m_iNumLoops : 0;
  m_fFreqSweepScaleFactor = uIter ? (ZuReal32)(1.0 / (double)uIter) : 0.0f;
  // Reset and the sample loops' restart value use the same rule; keep the three in step.
  m_fEnvCurGain = (s.eGenMode == ZUTONEGENMODE_ENV || bOneLoop) ? 0.0f : 1.0f;
}

void CZuToneGen::DrawOffsets(ZU::IZuGlobalPluginContext* in_pGlobal) {
  // A generator of this instance's own from the RNG service: voices start in parallel jobs, so no
  // process-wide generator is shared between them.
  ZU::IZuPluginServiceRNG* pService =
      in_pGlobal ? static_cast<ZU::IZuPluginServiceRNG*>(in_pGlobal->GetPluginService(PluginServiceType_RNG))
                 : nullptr;
  // Without the service the generator is built from the engine's random number, or, with no global
  // context, from the fixed m_uSeedVal, which repeats the same draws.
  CZuRng rng = pService ? pService->CreateRNG() : CZuRng(in_pGlobal ? in_pGlobal->Random() : m_uSeedVal);
  const ZuToneGenStaticParams& s = m_staticParams;
  if (s.eGenType <= ZUTONEGENTYPE_SAWTOOTH) {
    auto draw = [&rng](ZuReal32 in_fMin, ZuReal32 in_fMax) -> ZuReal32 {
      if (in_fMin == in_fMax) return in_fMin;
      // Scales by 2^-31: a draw of 2^30 between -100 and 100 gives -100 + 200 x 0.5 = 0.
      return in_fMin + (in_fMax - in_fMin) * (ZuReal32)((double)rng.Random() * (1.0 / 2147483648.0));
    };
    m_fStartFreqModifier = draw(s.fStartFreqRandMin, s.fStartFreqRandMax);
    if (s.bFreqSweep) m_fStopFreqModifier = draw(s.fStopFreqRandMin, s.fStopFreqRandMax);
  } else {
    // Noise has no frequency to offset, so the draw seeds its sample sequence instead.
    m_uSeedVal = rng.Random();
  }
}

ZURESULT CZuToneGen::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The rows go first, while the member that points to them still exists.
  if (m_pPinkNoiseRandGen) {
    in_pAllocator->Free(m_pPinkNoiseRandGen);
    m_pPinkNoiseRandGen = nullptr;
  }
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Returns to the start of the sound but keeps the drawn offsets, the noise seed and the pink rows,
// so a replay has the same random frequencies.
ZURESULT CZuToneGen::Reset() {
  m_fEnvCurGain = (m_staticParams.eGenMode == ZUTONEGENMODE_ENV || m_iNumLoops == 1) ? 0.0f : 1.0f;
  m_uCurEnvSegment = 0;
  m_uEnvSegmentCount = 0;
  m_uPhaseIndex = 0;
  m_fPhaseIndexFrac = 0.0f;
  m_uTotalOutSampCount = 0;
  m_uIterOutSampCount = 0;
  const ZuReal32 fGain = m_pSharedParams ? ZU::ZuPluginDbToLin(m_pSharedParams->m_Params.fGain) : 1.0f;
  // The step per sample is 10 / 48000 at 48000 Hz; starting at the current gain avoids an initial
  // glide.
  m_GainRamp.Setup(m_uSampleRate ? kRampPerSecond / (ZuReal32)m_uSampleRate : 0.0f, fGain);
  for (CZuLpFilter& f : m_LpFilters) f.Reset();
  return ZU_Success;
}

ZURESULT CZuToneGen::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoSource(out_rPluginInfo); }

void CZuToneGen::Execute(ZuAudioBuffer* io_pBuffer) {
  ZuUInt64 uFrames = io_pBuffer->uMaxFrames;
  if (m_bFinite) {
    // Both counts are unsigned, so the comparison keeps the difference from wrapping.
    const ZuUInt64 uLeft = m_uTotalNumSamples > m_uTotalOutSampCount ? m_uTotalNumSamples - m_uTotalOutSampCount : 0;
    if (uFrames > uLeft) uFrames = uLeft;
  }
  io_pBuffer->uValidFrames = 0;
  if (uFrames > 0 && io_pBuffer->NumChannels() > 0 && m_fpPerformDSP) {
    // Setting the target for each buffer makes a live gain change glide instead of jump.
    m_GainRamp.SetTarget(ZU::ZuPluginDbToLin(m_pSharedParams->m_Params.fGain));
    (this->*m_fpPerformDSP)(io_pBuffer->GetChannel(0), (ZuUInt32)uFrames);
    io_pBuffer->uValidFrames = (ZuUInt16)uFrames;
    ZU::ZuSourceCopyFirstChannel(io_pBuffer, (ZuUInt32)uFrames);
  }
  // The routine has already added this buffer's samples to the count, so the last buffer itself
  // reports the end.
  io_pBuffer->eState = (m_bFinite && m_uTotalOutSampCount >= m_uTotalNumSamples) ? ZU_NoMoreData : ZU_DataReady;
}

// Gives milliseconds, and 0 for endless play because its total is 0: 48480 samples at 48000 Hz are
// 1010 ms.
ZuReal32 CZuToneGen::GetDuration() const {
  if (m_uSampleRate == 0) return 0.0f;
  return (ZuReal32)((double)m_uTotalNumSamples * 1000.0 / (double)m_uSampleRate);
}

ZURESULT CZuToneGen::StopLooping() {
  m_iNumLoops = 1;
  m_bFinite = true;
  m_uTotalNumSamples = m_uIterNumSamples;
  // Keeps the place within the current iteration so that it plays to its end: with 48000 samples
  // an iteration and 100000 played, the count becomes 4000 and 44000 remain.
  m_uTotalOutSampCount = m_uIterNumSamples ? m_uTotalOutSampCount % m_uIterNumSamples : 0;
  return ZU_Success;
}
