// The Tone generator source: a sine, or band-limited triangle, square or sawtooth read from the wave
// tables at four times the rate and filtered down, or white or pink noise; an optional linear or
// curved sweep, random start and stop offsets per instance, a fixed length with 5 ms fades or an
// attack-decay-sustain-release envelope, and a level that moves at 10 units per second. Every
// channel of its mask carries the signal.
#pragma once

#include "SoundEngine/Plugins/Common/ZuValueRamp.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuLpFilter.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenParams.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuToneGen : public IZuSourcePlugin {
 public:
  CZuToneGen();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZuReal32 GetDuration() const override;
  ZuReal32 GetEnvelope() const override { return m_fEnvCurGain; }
  ZURESULT StopLooping() override;

  typedef void (CZuToneGen::*PerformDSP)(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);

 private:
  void SetupLengths();
  void DrawOffsets(ZU::IZuGlobalPluginContext* in_pGlobal);
  // The live frequency plus its offset, limited to 0.001 .. just below the oscillator's maximum.
  ZuReal32 LimitFrequency(ZuReal32 in_fFrequency) const;
  // The envelope, level and counts held in locals over one buffer's sample loop.
  struct GainRun;

  template <int Sweep, bool Oversampled>
  void ProcessTable(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);
  void ProcessWhiteNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);
  void ProcessPinkNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames);
  // The routine of a generator type and sweep, chosen once at Init.
  static PerformDSP SelectRoutine(const ZuToneGenStaticParams& in_params);

  ZuUInt32 m_uSampleRate;
  ZuInt16 m_iNumLoops;
  // Totals are 64-bit: loops x iteration samples may exceed 32 bits.
  ZuUInt64 m_uTotalOutSampCount;
  ZuUInt64 m_uIterOutSampCount;
  ZuUInt64 m_uTotalNumSamples;
  ZuUInt64 m_uIterNumSamples;
  ZuUInt32 m_uPhaseIndex;
  ZuReal32 m_fPhaseIndexFrac;
  ZuReal32 m_fSampleInc;
  ZuReal32 m_fStartFreqModifier;
  ZuReal32 m_fOscMaxFreq;
  ZuReal32 m_fStopFreqModifier;
  ZuReal32 m_fFreqSweepScaleFactor;
  bool m_bFinite;
  ZuUInt32 m_uPinkNoiseIndMask;
  ZuUInt32 m_uPinkNoiseInd;
  ZuReal32 m_fPinkNoiseRunSum;
  ZuReal32 m_fNoiseScale;
  ZuReal32 m_fOverSamplingFrequency;
  ZuReal32 m_fEnvInc[4];
  ZuUInt16 m_uCurEnvSegment;
  ZuUInt32 m_uEnvSegmentDur[4];
  ZuUInt32 m_uEnvSegmentCount;
  ZuReal32 m_fEnvCurGain;
  ZuUInt32 m_uSeedVal;
  PerformDSP m_fpPerformDSP;
  const ZuReal32* m_pOscWaveTable;
  ZuReal32* m_pPinkNoiseRandGen;
  ZuToneGenStaticParams m_staticParams;
  CZuLpFilter m_LpFilters[3];
  DSP::SIMD::MonoDecimator4 m_Decimator;  // the three filters' map, set with their coefficients
  CZuToneGenParams* m_pSharedParams;
  ZU::IZuSourcePluginContext* m_pSourceFXContext;
  ZU::CZuValueRamp m_GainRamp;
};
