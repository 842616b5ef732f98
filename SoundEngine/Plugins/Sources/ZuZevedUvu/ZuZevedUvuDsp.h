// ZevedUvu's signal path: two wave-table oscillators (the first optionally frequency-modulated by the
// second, each with pulse-width warping), mixed or ring-modulated, optionally run at four times the
// rate and filtered down, plus coloured noise and the output level. Levels, transpositions, widths
// and the FM amount glide over one buffer.
#pragma once

#include "SoundEngine/Plugins/Common/ZuColoredNoise.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuParams.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"

// The note a voice plays by: a note-on (any velocity) or note-off as given, anything else note 48.
ZuMidiEventEx ZuZevedUvuVoiceEvent(const ZuMIDIEvent& in_event);

class CZuZevedUvuDsp {
 public:
  // A glide over one buffer: sample i of the buffer is m_fCurrent + (i + 1) x m_fStep.
  struct ValueRamp {
    ZuReal32 m_fStep;
    ZuReal32 m_fTarget;
    ZuReal32 m_fCurrent;
    void Jump(ZuReal32 in_f) {
      m_fStep = 0.0f;
      m_fTarget = in_f;
      m_fCurrent = in_f;
    }
    void SetTarget(ZuReal32 in_f, ZuUInt32 in_uCount) {
      if (m_fTarget == in_f) return;
      m_fTarget = in_f;
      if (in_uCount) {
        m_fStep = (m_fTarget - m_fCurrent) / (ZuReal32)in_uCount;
      } else {
        m_fCurrent = m_fTarget;
        m_fStep = 0.0f;
      }
    }
    void Complete() {
      m_fCurrent = m_fTarget;
      m_fStep = 0.0f;
    }
    ZuReal32 At(ZuUInt32 in_i) const { return m_fCurrent + (ZuReal32)(ZuInt32)(in_i + 1) * m_fStep; }
  };

  struct ZuZevedUvuOscProc {
    ZuZevedUvuOsc eOsc;
    const ZuReal32* pWavTable;
    ZuZevedUvuWaveType eWavType;
    ZuReal32 fPhase;
    ValueRamp transRamp;  // frequency ratio
    ValueRamp levelRamp;  // linear
    ValueRamp pwmRamp;    // percent
    bool bInvert;
  };

  CZuZevedUvuDsp();

  void Init(ZuReal32 in_fSampleRate, bool in_bOverSampling, const ZuMIDIEvent& in_midiEvent,
            ZU::IZuSourcePluginContext* in_pSourceCtx, const ZuZevedUvuParams& in_params);
  void Reset(const ZuZevedUvuParams& in_params);
  // Bytes of scratch a buffer of in_uFrames needs: the noise's plane, and oversampled the combined
  // oscillators' before decimation; each plane starts on 16 bytes.
  static ZuUInt32 ScratchBytes(ZuUInt32 in_uFrames, bool in_bOverSampling) {
    return (in_bOverSampling ? 20u : 4u) * ((in_uFrames + 3u) & ~3u);
  }
  // One buffer of in_uFrames output samples into out_pOut, with ScratchBytes(in_uFrames) of 16-byte
  // aligned scratch. False when no oscillator table was ever chosen (nothing written).
  bool Process(const ZuZevedUvuParams& in_params, ZuReal32* out_pOut, ZuUInt32 in_uFrames, ZuReal32* io_pScratch);

  // The base frequency the parameters give, in Hz.
  ZuReal32 BaseFrequency(const ZuZevedUvuParams& in_params) const;
  bool OverSampling() const { return m_bOverSampling; }

 private:
  void Prepare(const ZuZevedUvuParams& in_params, ZuUInt32 in_uFrames);
  void SetOsc(ZuZevedUvuOscProc& io_osc, const ZuZevedUvuParams& in_params, ZuUInt32 in_uCount);
  void InitNoise(ZuZevedUvuNoiseType in_eType);
  // Both oscillators, combined, for in_uCount (oversampled) samples; FAST when every group's phases
  // stay in [0, 2) before their wrap, STEADY when nothing glides.
  template <bool FM, bool FAST, bool STEADY>
  void RunOscs(ZuReal32* out_pMix, ZuUInt32 in_uCount);
  void CompleteRamps();

  ZuReal32 m_fSampleRate;
  ZuReal32 m_fInvSampleRate;
  ZuReal32 m_fOversampledRate;
  ZuReal32 m_fInvOversampledRate;
  ZuReal32 m_fOscMaxFreq;
  bool m_bOverSampling;
  bool m_bMixingMode;
  ZuZevedUvuOscProc m_procOsc1;
  ZuZevedUvuOscProc m_procOsc2;
  ValueRamp m_levelRampNoise;
  ValueRamp m_levelRampOutput;
  ValueRamp m_fmAmountRamp;
  DSP::BiquadFilterMonoSIMD m_bqFilters[DSP::SIMD::MonoDecimator4::kStages];
  DSP::SIMD::MonoDecimator4 m_decimator;  // the three filters' map, set with their coefficients
  ZuZevedUvuNoiseType m_noiseColor;
  DSP::CZuColoredNoise m_noiseGen;
  ZuReal32 m_fBaseFreq;
  ZuMidiEventEx m_midiEvent;
  ZU::IZuSourcePluginContext* m_pSourceCtx;
  ZuUInt32 m_uFallbackSeed;  // seeds when there is no global context
};
