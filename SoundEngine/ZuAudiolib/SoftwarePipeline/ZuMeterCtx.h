// A meter of one audio buffer per frame: per-channel peak, RMS and true peak, the K-weighted mean
// power used for loudness, and a snapshot of an ambisonic buffer at its loudest frame. Filter
// memories and true-peak history carry over from buffer to buffer.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class ZuMeterCtx {
 public:
  // Every measure is scaled by this besides the gain; callers rely on it.
  static constexpr ZuReal32 kScale = 1.0009619f;
  static constexpr ZuUInt32 kTruePeakHistory = 12;
  static constexpr ZuUInt32 kTruePeakPhases = 4;
  // The upsampler's four phases of 12 taps, multiples of 2^-16.
  static const ZuReal32 kTruePeakTaps[kTruePeakPhases][kTruePeakHistory];

  explicit ZuMeterCtx(ZuChannelConfig in_channelConfig);
  ~ZuMeterCtx();

  // ZU_Fail when an array cannot be had.
  ZURESULT Init(ZuUInt32 in_uSampleRate, ZuMeteringFlags in_eTypes);

  // Stage 1 (high shelf) and stage 2 (high-pass) of the K-weighting at a sample rate.
  static ZU::ZuBiquadCoefficients KWeightingStage1(ZuUInt32 in_uSampleRate);
  static ZU::ZuBiquadCoefficients KWeightingStage2(ZuUInt32 in_uSampleRate);

  void ComputeKPower(ZuReal32 in_fGain, const ZuAudioBuffer* in_pBuffer);
  // Sum of squares of the samples through both stages, padded with zeros to a multiple of 4 frames.
  static ZuReal32 ComputeChannelKPower(DSP::BiquadFilterMonoSIMD& io_pre, DSP::BiquadFilterMonoSIMD& io_rlb,
                                       const ZuReal32* in_pSamples, ZuUInt32 in_uFrames);
  // Largest absolute value of the 4x upsampled signal; io_pHistory holds the 12 previous samples
  // and receives the last 12.
  static ZuReal32 ComputeTruePeak(const ZuReal32* in_pSamples, ZuReal32* io_pHistory, ZuUInt32 in_uFrames);

  ZU::ZuMetering m_metering;
  ZuChannelConfig m_channelConfig;
  ZuReal32* m_fPrevOverlapSave;
  ZuReal32* m_3DPeaks;
  DSP::BiquadFilterMonoSIMD* m_arFilterKPre;
  DSP::BiquadFilterMonoSIMD* m_arFilterKRLB;
  ZuUInt32 m_uNumFilters;
  ZuMeteringFlags m_eMeterTypes;

 private:
  ZuMeterCtx(const ZuMeterCtx&) = delete;
  ZuMeterCtx& operator=(const ZuMeterCtx&) = delete;
};

// Measures one buffer; a buffer without valid frames is measured at gain 0, which clears every measure.
void MeterBuffer(ZuReal32 in_fGain, const ZuAudioBuffer* in_pBuffer, ZuMeterCtx* io_pMeter);

// Makes an object's meter when flags ask for one, and keeps it while flags and configuration stay.
class ZuMeterCtxFactory {
 public:
  ZuMeterCtxFactory() : m_flags(ZU_NoMetering), m_channelConfig(), m_meter(nullptr) {}
  ~ZuMeterCtxFactory() { Term(); }

  void Set(ZuMeteringFlags in_flags, ZuChannelConfig in_channelConfig) {
    m_flags = in_flags;
    m_channelConfig = in_channelConfig;
  }
  // The meter for the current flags and configuration; null without flags or memory.
  ZuMeterCtx* CreateMeterContext();
  ZuMeterCtx* GetMeter() const { return m_meter; }
  void Term();
  // Takes the other factory's flags and meter, leaving it empty.
  void Transfer(ZuMeterCtxFactory& io_from);

  ZuMeteringFlags m_flags;
  ZuChannelConfig m_channelConfig;
  ZuMeterCtx* m_meter;

 private:
  ZuMeterCtxFactory(const ZuMeterCtxFactory&) = delete;
  ZuMeterCtxFactory& operator=(const ZuMeterCtxFactory&) = delete;
};
