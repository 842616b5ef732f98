// One oscillator per processed channel, each started at its own phase by a phase mode, so that a
// modulation sweeps across the speakers (left to right, front to rear, around, or at random).
#pragma once

#include <new>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/LFO.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace DSP {
namespace LFO {
namespace MultiChannel {

enum PhaseMode : ZuUInt32 {
  PHASE_MODE_LEFT_RIGHT = 0,
  PHASE_MODE_FRONT_REAR = 1,
  PHASE_MODE_CIRCULAR = 2,
  PHASE_MODE_RANDOM = 3,
};

struct PhaseParams {
  ZuReal32 fPhaseOffset;  // degrees, added to every channel
  ZuReal32 fPhaseSpread;  // degrees
  PhaseMode ePhaseMode;
};

struct AllParams {
  Params lfoParams;
  PhaseParams phaseParams;
};

constexpr ZuUInt32 kMaxChannels = 256;

inline ZuUInt32 DrawRandom(ZU::IZuGlobalPluginContext* in_pCtx) { return in_pCtx ? in_pCtx->Random() : 0u; }

// Bank blocks carry values without limits: the oscillator gets them within the live ranges (NaN at the
// lower bound), so that no coefficient or phase turns non-finite.
inline void Bound(AllParams& io_p) {
  io_p.lfoParams.fFrequency = ZU::ZuPluginClamp(io_p.lfoParams.fFrequency, 0.f, 3.4028235e38f);
  io_p.lfoParams.fSmooth = ZU::ZuPluginClamp(io_p.lfoParams.fSmooth, 0.f, 1.f);
  io_p.lfoParams.fPWM = ZU::ZuPluginClamp(io_p.lfoParams.fPWM, 0.f, 1.f);
  io_p.phaseParams.fPhaseOffset = ZU::ZuPluginClamp(io_p.phaseParams.fPhaseOffset, -180.f, 180.f);
  io_p.phaseParams.fPhaseSpread = ZU::ZuPluginClamp(io_p.phaseParams.fPhaseSpread, 0.f, 180.f);
}

// The oscillator's part of a bank block, as the modulated effects store it: frequency, waveform,
// smoothing and PWM in percent, phase offset, phase mode, phase spread. No limits are applied.
inline void ReadBlock(ZU::ZuPluginBlockReader& io_r, AllParams& out_p) {
  ZuUInt32 uWaveform = 0, uMode = 0;
  ZuReal32 fSmooth = 0.f, fPWM = 0.f;
  io_r.ReadF32(out_p.lfoParams.fFrequency);
  io_r.ReadU32(uWaveform);
  io_r.ReadF32(fSmooth);
  io_r.ReadF32(fPWM);
  io_r.ReadF32(out_p.phaseParams.fPhaseOffset);
  io_r.ReadU32(uMode);
  io_r.ReadF32(out_p.phaseParams.fPhaseSpread);
  out_p.lfoParams.eWaveform = (Waveform)uWaveform;
  out_p.lfoParams.fSmooth = fSmooth * 0.01f;
  out_p.lfoParams.fPWM = fPWM * 0.01f;
  out_p.phaseParams.ePhaseMode = (PhaseMode)uMode;
}

// One phase in degrees per channel of the configuration (at most kMaxChannels written).
inline void ComputeInitialPhase(ZU::IZuGlobalPluginContext* in_pCtx, ZuChannelConfig in_config,
                                const PhaseParams& in_params, ZuReal32* out_pPhases) {
  const ZuUInt32 n = in_config.uNumChannels;
  const ZuUInt32 mask = in_config.uChannelMask;
  const ZuReal32 S = in_params.fPhaseSpread;
  for (ZuUInt32 c = 0; c < n; ++c) out_pPhases[c] = 0.f;
  // Writes past the channel count (a mask that claims more than the count) are dropped.
  auto set = [&](ZuUInt32 in_c, ZuReal32 in_f) {
    if (in_c < n) out_pPhases[in_c] = in_f;
  };
  const bool bFL = (mask & ZU_SPEAKER_FRONT_LEFT) != 0, bFR = (mask & ZU_SPEAKER_FRONT_RIGHT) != 0;
  const bool bFC = (mask & ZU_SPEAKER_FRONT_CENTER) != 0, bLFE = (mask & ZU_SPEAKER_LOW_FREQUENCY) != 0;
  const bool bBack = (mask & ZU_SPEAKER_BACK_LEFT) != 0, bSide = (mask & ZU_SPEAKER_SIDE_LEFT) != 0;
  const bool bSurround = bBack || bSide, bTwoPairs = bBack && bSide;
  const ZuUInt32 k = bFC ? 3 : 2;
  switch (in_params.ePhaseMode) {
    case PHASE_MODE_LEFT_RIGHT: {
      ZuUInt32 next = 0;
      if (bFR) {
        set(1, S);
        if (bFC) set(2, S * 0.5f);
        next = bFC ? 3 : 2;
      }
      if (bSurround) {
        set(next, 0.f);
        set(next + 1, S);
        if (bTwoPairs) {
          set(next + 2, 0.f);
          set(next + 3, S);
        }
      }
      break;
    }
    case PHASE_MODE_FRONT_REAR:
      if (bSurround) {
        set(k, S);
        set(k + 1, S);
        if (bTwoPairs) {
          set(k + 2, S * 0.5f);
          set(k + 3, S * 0.5f);
        }
      }
      break;
    case PHASE_MODE_CIRCULAR:
      if (!bSurround) {
        if (bFL || bFR) set(1, S);
        if (bFC) set(2, S * 0.5f);
      } else {
        set(1, S * 0.5f);
        if (bFC) set(2, S * 0.25f);
        set(k, S * 0.5f);
        set(k + 1, S);
        if (bTwoPairs) {
          set(k + 2, S * 0.25f);
          set(k + 3, 3.f * S * 0.25f);
        }
      }
      break;
    case PHASE_MODE_RANDOM: {
      const ZuUInt32 m = bLFE && n > 0 ? n - 1 : n;
      for (ZuUInt32 c = 1; c < m; ++c) set(c, S * (ZuReal32)DrawRandom(in_pCtx) * 4.656613e-10f);
      break;
    }
    default: break;
  }
  for (ZuUInt32 c = 0; c < n; ++c) out_pPhases[c] += in_params.fPhaseOffset;
}

}  // namespace MultiChannel
}  // namespace LFO

template <class T_POLARITY, class T_POLICY>
class MultiChannelLFO {
 public:
  typedef MonoLFO<T_POLARITY, T_POLICY> Mono;

  MultiChannelLFO() : m_arLfo(nullptr), m_uNumChannels(0) {}

  // Replaces any previous oscillators. Zero channels: empty and ZU_Success.
  ZURESULT Setup(IZuPluginMemAlloc* in_pAllocator, ZU::IZuGlobalPluginContext* in_pCtx, ZuChannelConfig in_config,
                 ZuUInt32 in_uSampleRate, const LFO::MultiChannel::AllParams& in_params) {
    Term(in_pAllocator);
    const ZuUInt32 n = in_config.uNumChannels;
    if (n == 0) return ZU_Success;
    void* p = in_pAllocator->Malloc(sizeof(Mono) * n, __FILE__, __LINE__);
    if (!p) return ZU_InsufficientMemory;
    m_arLfo = static_cast<Mono*>(p);
    m_uNumChannels = n;
    ZuReal32 phases[LFO::MultiChannel::kMaxChannels];
    LFO::MultiChannel::ComputeInitialPhase(in_pCtx, in_config, in_params.phaseParams, phases);
    for (ZuUInt32 c = 0; c < n; ++c) {
      ::new (&m_arLfo[c]) Mono();
      m_arLfo[c].m_state.filter.fFFbk1 = 0.f;
      const ZuUInt64 seed = LFO::MultiChannel::DrawRandom(in_pCtx);
      m_arLfo[c].Setup(in_uSampleRate, in_params.lfoParams, phases[c], seed);
    }
    return ZU_Success;
  }

  void SetParams(ZuUInt32 in_uSampleRate, const LFO::Params& in_params) {
    for (ZuUInt32 c = 0; c < m_uNumChannels; ++c) m_arLfo[c].SetParams(in_uSampleRate, in_params);
  }

  void Term(IZuPluginMemAlloc* in_pAllocator) {
    if (m_arLfo) in_pAllocator->Free(m_arLfo);
    m_arLfo = nullptr;
    m_uNumChannels = 0;
  }

  Mono* m_arLfo;
  ZuUInt32 m_uNumChannels;
};

typedef MultiChannelLFO<Unipolar, TremoloOutputPolicy> TremoloLFO;
typedef MultiChannelLFO<Bipolar, FlangerOutputPolicy> FlangerLFO;

}  // namespace DSP
