/*
 * Measures how loud a buffer is, channel by channel, and keeps one meter alive while its flags and
 * channel configuration hold. The factory builds a meter and runs Init, which allocates storage
 * just for the measures asked for, so a null array later means that the measure is off.
 * MeterBuffer clears and refills the arrays that exist and leaves loudness to ComputeKPower.
 * Filter memories and true-peak history stay in the meter between calls, so the buffers of one
 * stream have to be metered in order.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMeterCtx.h"

#include <math.h>

#include <new>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

constexpr ZuUInt32 kChunk = 256;  // frames of stack scratch per step

ZuUInt32 RoundUp4(ZuUInt32 in_u) { return (in_u + 3) & ~3u; }

// Rounds the float count up to whole vectors of four: 6 channels at 1 each give 8 floats, 32
// bytes. With no channels it still takes 16 bytes, so null means that memory ran out and Init does
// not take an empty configuration for a failure.
ZuReal32* AllocChannelArray(ZuUInt32 in_uNumChannels, ZuUInt32 in_uPerChannel) {
  const size_t uBytes = (size_t)RoundUp4(in_uNumChannels * in_uPerChannel) * sizeof(ZuReal32);
  ZuReal32* p = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uBytes ? uBytes : 16, 16));
  if (p) memset(p, 0, uBytes);
  return p;
}

// Malign returns raw memory, so each filter is constructed in place before it gets its
// coefficients. The coefficients are shared, the memories are not, hence one filter per measured
// channel.
DSP::BiquadFilterMonoSIMD* AllocFilters(ZuUInt32 in_uCount, const ZU::ZuBiquadCoefficients& in_c) {
  void* p = ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(DSP::BiquadFilterMonoSIMD) * in_uCount,
                                   (ZuUInt32)alignof(DSP::BiquadFilterMonoSIMD));
  if (!p) return nullptr;
  DSP::BiquadFilterMonoSIMD* f = static_cast<DSP::BiquadFilterMonoSIMD*>(p);
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    ::new (&f[i]) DSP::BiquadFilterMonoSIMD();
    f[i].SetCoefs(in_c);
  }
  return f;
}

template <typename T>
void FreeArray(T*& io_p) {
  if (io_p) ZU::MemoryMgr::Free(ZuMemID_Processing, io_p);
  io_p = nullptr;
}

void ClearArray(ZuReal32* io_p, ZuUInt32 in_uNumChannels) {
  if (io_p) memset(io_p, 0, sizeof(ZuReal32) * in_uNumChannels);
}

ZuReal32 HorizontalMax(ZuSimd::V4F32 in_v) {
  ZuReal32 m = ZuSimd::Lane(in_v, 0);
  for (int l = 1; l < 4; ++l) m = fmaxf(m, ZuSimd::Lane(in_v, l));
  return m;
}

ZuReal32 HorizontalSum(ZuSimd::V4F32 in_v) {
  return (ZuSimd::Lane(in_v, 0) + ZuSimd::Lane(in_v, 1)) + (ZuSimd::Lane(in_v, 2) + ZuSimd::Lane(in_v, 3));
}

ZuSimd::V4F32 Abs(ZuSimd::V4F32 in_v) { return ZuSimd::Max(in_v, ZuSimd::Sub(ZuSimd::Set(0.f), in_v)); }

// Whole vectors go through four running maxima and a scalar loop takes the rest: of 10 frames, 8
// and then 2. The maxima start at 0, so no frames give a peak of 0.
ZuReal32 PeakOf(const ZuReal32* in_p, ZuUInt32 in_uFrames) {
  ZuSimd::V4F32 m = ZuSimd::Set(0.f);
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uFrames; i += 4) m = ZuSimd::Max(m, Abs(ZuSimd::Load(in_p + i)));
  ZuReal32 r = HorizontalMax(m);
  for (; i < in_uFrames; ++i) r = fmaxf(r, fabsf(in_p[i]));
  return r;
}

ZuReal32 SumOfSquares(const ZuReal32* in_p, ZuUInt32 in_uFrames) {
  ZuSimd::V4F32 s = ZuSimd::Set(0.f);
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uFrames; i += 4) {
    const ZuSimd::V4F32 x = ZuSimd::Load(in_p + i);
    s = ZuSimd::Add(s, ZuSimd::Mul(x, x));
  }
  ZuReal32 r = HorizontalSum(s);
  for (; i < in_uFrames; ++i) r += in_p[i] * in_p[i];
  return r;
}

// Cookbook high shelf and high-pass, normalised by a0.
ZU::ZuBiquadCoefficients Normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  ZU::ZuBiquadCoefficients c{};
  c.fB0 = (ZuReal32)(b0 / a0);
  c.fB1 = (ZuReal32)(b1 / a0);
  c.fB2 = (ZuReal32)(b2 / a0);
  c.fA1 = (ZuReal32)(a1 / a0);
  c.fA2 = (ZuReal32)(a2 / a0);
  return c;
}

}  // namespace

const ZuReal32 ZuMeterCtx::kTruePeakTaps[kTruePeakPhases][kTruePeakHistory] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};

ZuMeterCtx::ZuMeterCtx(ZuChannelConfig in_channelConfig)
    : m_metering(),
      m_channelConfig(in_channelConfig),
      m_fPrevOverlapSave(nullptr),
      m_3DPeaks(nullptr),
      m_arFilterKPre(nullptr),
      m_arFilterKRLB(nullptr),
      m_uNumFilters(0),
      m_eMeterTypes(ZU_NoMetering) {}

ZuMeterCtx::~ZuMeterCtx() {
  FreeArray(m_metering.peak);
  FreeArray(m_metering.truePeak);
  FreeArray(m_metering.rms);
  FreeArray(m_fPrevOverlapSave);
  FreeArray(m_3DPeaks);
  FreeArray(m_arFilterKPre);
  FreeArray(m_arFilterKRLB);
}

ZU::ZuBiquadCoefficients ZuMeterCtx::KWeightingStage1(ZuUInt32 in_uSampleRate) {
  const double w0 = 9443.0 / (double)in_uSampleRate;
  // A is the square root of the shelf's gain: the lowest frequencies pass at 1 and the highest at
  // A * A, about 1.585 or 4 dB.
  const double A = 1.2589254;
  const double c = cos(w0), s2 = 1.5803077 * sin(w0);
  return Normalised(A * ((A + 1) + (A - 1) * c + s2), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s2),
                    (A + 1) - (A - 1) * c + s2, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s2);
}

ZU::ZuBiquadCoefficients ZuMeterCtx::KWeightingStage2(ZuUInt32 in_uSampleRate) {
  const double w0 = 238.76105 / (double)in_uSampleRate;
  // In this filter form alpha is sin(w0) / (2Q), so a bare sin(w0) amounts to a Q of 0.5. The
  // numerator's coefficients sum to 0, which removes a constant offset from the measure.
  const double c = cos(w0), alpha = sin(w0);
  return Normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

ZURESULT ZuMeterCtx::Init(ZuUInt32 in_uSampleRate, ZuMeteringFlags in_eTypes) {
  const ZuUInt32 n = m_channelConfig.uNumChannels;
  const bool bAmbisonic = m_channelConfig.eConfigType == ZU_ChannelConfigType_Ambisonic;
  if (in_eTypes & ZU_EnableBusMeter_Peak) {
    if (!(m_metering.peak = AllocChannelArray(n, 1))) return ZU_Fail;
  }
  if (in_eTypes & ZU_EnableBusMeter_RMS) {
    if (!(m_metering.rms = AllocChannelArray(n, 1))) return ZU_Fail;
  }
  if (in_eTypes & ZU_EnableBusMeter_KPower) {
    // An ambisonic buffer is judged by its first channel alone, so one filter pair is enough.
    // Without channels there are no filters, and ComputeKPower returns at its null check.
    m_uNumFilters = bAmbisonic ? (n ? 1 : 0) : n;
    if (m_uNumFilters) {
      m_arFilterKPre = AllocFilters(m_uNumFilters, KWeightingStage1(in_uSampleRate));
      m_arFilterKRLB = AllocFilters(m_uNumFilters, KWeightingStage2(in_uSampleRate));
      if (!m_arFilterKPre || !m_arFilterKRLB) return ZU_Fail;
    }
  }
  if (in_eTypes & ZU_EnableBusMeter_TruePeak) {
    if (!(m_metering.truePeak = AllocChannelArray(n, 1))) return ZU_Fail;
    if (!(m_fPrevOverlapSave = AllocChannelArray(n, kTruePeakHistory))) return ZU_Fail;
  }
  if ((in_eTypes & ZU_EnableBusMeter_3DMeter) && bAmbisonic) {
    if (!(m_3DPeaks = AllocChannelArray(n, 1))) return ZU_Fail;
  }
  // Recorded only once everything is allocated; the factory compares these flags to decide whether
  // the meter can be reused.
  m_eMeterTypes = in_eTypes;
  return ZU_Success;
}

ZuReal32 ZuMeterCtx::ComputeChannelKPower(DSP::BiquadFilterMonoSIMD& io_pre, DSP::BiquadFilterMonoSIMD& io_rlb,
                                          const ZuReal32* in_pSamples, ZuUInt32 in_uFrames) {
  alignas(16) ZuReal32 scratch[kChunk];
  ZuReal32 fSum = 0.f;
  for (ZuUInt32 uDone = 0; uDone < in_uFrames; uDone += kChunk) {
    const ZuUInt32 uFrames = in_uFrames - uDone < kChunk ? in_uFrames - uDone : kChunk;
    const ZuUInt32 uPadded = RoundUp4(uFrames);
    memcpy(scratch, in_pSamples + uDone, uFrames * sizeof(ZuReal32));
    // 1002 frames make three chunks of 256 and one of 234, padded to 236. The two zeros pass
    // through the filters as well, so the memories advance by 236 and the filters' response to
    // them is part of the sum.
    for (ZuUInt32 i = uFrames; i < uPadded; ++i) scratch[i] = 0.f;
    io_pre.Process(scratch, scratch, uPadded);
    io_rlb.Process(scratch, scratch, uPadded);
    fSum += SumOfSquares(scratch, uPadded);
  }
  return fSum;
}

void ZuMeterCtx::ComputeKPower(ZuReal32 in_fGain, const ZuAudioBuffer* in_pBuffer) {
  // Zeroed first, so an early return below reports a power of 0 and not that of the previous
  // buffer. Such a return leaves the filter memories as they were.
  m_metering.fMeanPowerK = 0.f;
  const ZuUInt32 uFrames = in_pBuffer->uMaxFrames;
  if (in_fGain <= 0.f || uFrames == 0 || !in_pBuffer->pData || !m_arFilterKPre) return;
  const ZuChannelConfig cfg = in_pBuffer->channelConfig;
  const ZuUInt32 uChannels = cfg.uNumChannels < m_uNumFilters ? cfg.uNumChannels : m_uNumFilters;
  ZuReal32 fSum = 0.f;
  if (cfg.eConfigType == ZU_ChannelConfigType_Standard) {
    ZuUInt32 uPlane = 0;
    for (ZuUInt32 uBit = 1; uBit < (1u << 20) && uPlane < uChannels; uBit <<= 1) {
      // Mask bits from the lowest up are matched to planes in order, but the LFE is passed over
      // without using up a plane. This relies on the LFE's samples lying after all other channels:
      // with five main channels and an LFE, planes 0 to 4 are measured and plane 5 is not read.
      if (!(cfg.uChannelMask & uBit) || uBit == ZU_SPEAKER_LOW_FREQUENCY) continue;
      const ZuReal32 fWeight = (uBit & (ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_SIDE_RIGHT)) ? 1.4125375f : 1.f;
      fSum += fWeight * ComputeChannelKPower(m_arFilterKPre[uPlane], m_arFilterKRLB[uPlane],
                                             in_pBuffer->GetChannel(uPlane), uFrames);
      ++uPlane;
    }
  } else if (cfg.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    if (uChannels) fSum = ComputeChannelKPower(m_arFilterKPre[0], m_arFilterKRLB[0], in_pBuffer->GetChannel(0), uFrames);
  } else {
    for (ZuUInt32 c = 0; c < uChannels; ++c)
      fSum += ComputeChannelKPower(m_arFilterKPre[c], m_arFilterKRLB[c], in_pBuffer->GetChannel(c), uFrames);
  }
  // The gain is an amplitude factor, so it is squared to apply to a power. The sum is divided by
  // the frames but not by the channels, whose powers add up.
  const ZuReal32 g = in_fGain * kScale;
  m_metering.fMeanPowerK = g * g * fSum / (ZuReal32)uFrames;
}

ZuReal32 ZuMeterCtx::ComputeTruePeak(const ZuReal32* in_pSamples, ZuReal32* io_pHistory, ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  // Column k of the table: what x[n-k] adds to the four phases of frame n.
  V4F32 taps[kTruePeakHistory];
  for (ZuUInt32 k = 0; k < kTruePeakHistory; ++k) {
    alignas(16) ZuReal32 col[4] = {kTruePeakTaps[0][k], kTruePeakTaps[1][k], kTruePeakTaps[2][k], kTruePeakTaps[3][k]};
    taps[k] = Load(col);
  }
  // The window holds the 12 samples before the chunk, then the chunk.
  ZuReal32 window[kTruePeakHistory + kChunk];
  memcpy(window, io_pHistory, sizeof(ZuReal32) * kTruePeakHistory);
  V4F32 peak = Set(0.f);
  for (ZuUInt32 uDone = 0; uDone < in_uFrames; uDone += kChunk) {
    const ZuUInt32 uFrames = in_uFrames - uDone < kChunk ? in_uFrames - uDone : kChunk;
    memcpy(window + kTruePeakHistory, in_pSamples + uDone, uFrames * sizeof(ZuReal32));
    for (ZuUInt32 n = 0; n < uFrames; ++n) {
      const ZuReal32* x = window + kTruePeakHistory + n;  // x[0] is frame n
      V4F32 y = Mul(taps[0], Set(x[0]));
      // k is unsigned, so it is cast before it is negated; otherwise it would wrap to a huge
      // positive index. For frame 0 the last tap, k = 11, reads window[1].
      for (ZuUInt32 k = 1; k < kTruePeakHistory; ++k) y = Add(y, Mul(taps[k], Set(x[-(ZuInt32)k])));
      peak = Max(peak, Abs(y));
    }
    // Carries the last 12 samples to the front for the next chunk. After a chunk of 5 frames those
    // are 7 old ones and the 5 new ones; source and target then overlap, hence memmove.
    memmove(window, window + uFrames, sizeof(ZuReal32) * kTruePeakHistory);
  }
  memcpy(io_pHistory, window, sizeof(ZuReal32) * kTruePeakHistory);
  return HorizontalMax(peak);
}

void MeterBuffer(ZuReal32 in_fGain, const ZuAudioBuffer* in_pBuffer, ZuMeterCtx* io_pMeter) {
  if (!io_pMeter || !in_pBuffer) return;
  ZU::ZuMetering& m = io_pMeter->m_metering;
  const ZuUInt32 uMeterChannels = io_pMeter->m_channelConfig.uNumChannels;
  // The arrays are sized for the meter's channels, so surplus buffer channels are ignored, and
  // meter channels that the buffer lacks stay at the 0 they were cleared to.
  const ZuUInt32 n = in_pBuffer->NumChannels() < uMeterChannels ? in_pBuffer->NumChannels() : uMeterChannels;
  // uValidFrames is only tested for 0; the measures run over all uMaxFrames, so frames after the
  // valid ones count too and lower the RMS when they are silent.
  const ZuUInt32 uFrames = in_pBuffer->uMaxFrames;
  ZuReal32 fGain = in_pBuffer->uValidFrames == 0 || !in_pBuffer->pData || uFrames == 0 ? 0.f : in_fGain;
  // The negated test also turns a NaN gain into 0.
  if (!(fGain > 0.f)) fGain = 0.f;
  const ZuReal32 g = fGain * ZuMeterCtx::kScale;
  const bool bOn = fGain > 0.f;

  if (m.peak) {
    ClearArray(m.peak, uMeterChannels);
    for (ZuUInt32 c = 0; bOn && c < n; ++c) m.peak[c] = g * PeakOf(in_pBuffer->GetChannel(c), uFrames);
  }
  if (m.rms) {
    ClearArray(m.rms, uMeterChannels);
    for (ZuUInt32 c = 0; bOn && c < n; ++c)
      m.rms[c] = g * sqrtf(SumOfSquares(in_pBuffer->GetChannel(c), uFrames) / (ZuReal32)uFrames);
  }
  if (m.truePeak) {
    ClearArray(m.truePeak, uMeterChannels);
    // At gain 0 the history is not touched, so the next audible buffer continues from the last
    // samples that were measured.
    for (ZuUInt32 c = 0; bOn && c < n; ++c)
      m.truePeak[c] = g * ZuMeterCtx::ComputeTruePeak(in_pBuffer->GetChannel(c),
                                                      io_pMeter->m_fPrevOverlapSave + c * ZuMeterCtx::kTruePeakHistory,
                                                      uFrames);
  }
  if (io_pMeter->m_eMeterTypes & ZU_EnableBusMeter_KPower) io_pMeter->ComputeKPower(fGain, in_pBuffer);
  if (io_pMeter->m_3DPeaks) {
    ClearArray(io_pMeter->m_3DPeaks, uMeterChannels);
    if (bOn && n) {
      const ZuReal32* w = in_pBuffer->GetChannel(0);
      ZuUInt32 uAt = 0;
      for (ZuUInt32 i = 1; i < uFrames; ++i)
        if (fabsf(w[i]) > fabsf(w[uAt])) uAt = i;
      // Channels are taken at the same frame and with their signs, because direction in an
      // ambisonic signal lies in how its channels relate to the first; separate absolute peaks
      // would lose that.
      for (ZuUInt32 c = 0; c < n; ++c) io_pMeter->m_3DPeaks[c] = g * in_pBuffer->GetChannel(c)[uAt];
    }
  }
}

ZuMeterCtx* ZuMeterCtxFactory::CreateMeterContext() {
  // Reusing a matching meter is what keeps filter memories and history running; a change of flags
  // or configuration starts them from zero.
  if (m_meter && m_meter->m_eMeterTypes == m_flags && ZU::ChannelConfig::IsEqual(m_meter->m_channelConfig, m_channelConfig))
    return m_meter;
  Term();
  if (m_flags == ZU_NoMetering) return nullptr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Profiler, sizeof(ZuMeterCtx));
  if (!p) return nullptr;
  ZuMeterCtx* pMeter = ::new (p) ZuMeterCtx(m_channelConfig);
  if (pMeter->Init(ZuAudioLibSettings::g_pipelineCoreFrequency, m_flags) != ZU_Success) {
    // The object was built by placement new, so its destructor is called by hand to release
    // whatever Init did get. m_meter is still null, and the next call tries again.
    pMeter->~ZuMeterCtx();
    ZU::MemoryMgr::Free(ZuMemID_Profiler, pMeter);
    return nullptr;
  }
  m_meter = pMeter;
  return m_meter;
}

void ZuMeterCtxFactory::Term() {
  if (!m_meter) return;
  m_meter->~ZuMeterCtx();
  ZU::MemoryMgr::Free(ZuMemID_Profiler, m_meter);
  m_meter = nullptr;
}

void ZuMeterCtxFactory::Transfer(ZuMeterCtxFactory& io_from) {
  if (&io_from == this) return;
  Term();
  m_flags = io_from.m_flags;
  m_channelConfig = io_from.m_channelConfig;
  m_meter = io_from.m_meter;
  // Ownership moves with the pointer; if both factories kept it, each would free the same meter.
  io_from.m_meter = nullptr;
  io_from.m_flags = ZU_NoMetering;
}
