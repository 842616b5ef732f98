// RiriDeve: an algorithmic room reverb. The input's mono mixdown feeds early reflections (a pattern of
// taps scaled by the room size, with an extra-delayed copy for the rear channels) and a late reverb
// (a pre-delay, four all-pass diffusers and up to 16 four-line networks summed into up to six
// decorrelated buses), with optional tone controls; both are added to the channels with width and
// per-position levels.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/AllpassFilter.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/DelayLine.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ERUnitDual.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/FDN4.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ReverbUnitState {
  DSP::FDN4 ReverbUnits;
  DSP::DelayLine RUInputDelay;
};

struct ToneControlsState {
  DSP::BiquadFilterMonoSIMD Filter;
  FilterInsertType FilterPos;
};

struct ReverbState {
  DSP::AllpassFilter DiffusionFilters[4];
  DSP::OnePoleZeroHPFilter DCFilter[6];
  DSP::DelayLine ERDelay;
  DSP::DelayLine ReverbDelay;
  DSP::DelayLine ERFrontBackDelay[2];
  ZuFXTailHandler FXTailHandler;
  ZuUInt32 uTailLength;
  float fReverbUnitsMixGain;
  ZuUInt32 uNumReverbUnits;
  ZuUInt32 uSampleRate;
  ZuUInt8 uTCFilterIndex[4];
  ZuUInt8 uNumERSignals;
};

namespace DelayLengths {
int ZuDelayQSortCompareFloat(const void* in_pA, const void* in_pB);
}

class CZuRiriDeveFX : public IZuInPlaceEffectPlugin {
 public:
  // Frames per processing chunk, and the scratch arrays of that many samples.
  static const ZuUInt32 kChunk = 256;
  static const ZuUInt32 kMaxUnits = 16;

  CZuRiriDeveFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  // Read by tests.
  const ReverbState& State() const { return m_Reverb; }
  const ReverbUnitState* Units() const { return m_pReverbUnitsState; }
  const DSP::ERUnitDual* ERUnit() const { return m_pERUnit; }
  const ToneControlsState* ToneControls() const { return m_pTCFiltersState; }

 private:
  enum Routine { kNone, kSpread1, kSpread2, kSpread3, kSpread4, kAmbi1, kHOA };
  struct Gains;

  void SetupDCFilters();
  ZURESULT SetupToneControlFilters();
  ZURESULT SetupFDNs(IZuPluginMemAlloc* in_pAllocator);
  ZURESULT SetupERUnit(IZuPluginMemAlloc* in_pAllocator);
  ZURESULT SetupDiffusionAPF(IZuPluginMemAlloc* in_pAllocator);
  ZURESULT SetupERDelay();
  ZURESULT SetupReverbDelay();
  ZURESULT SetupFrontBackDelays(ZuChannelConfig in_config);
  void ComputeTCCoefs1();
  void ComputeTCCoefs2();
  void ComputeTCCoefs3();
  void ComputeTCCoefs(int in_iFilter);
  void SetDiffusionGains();
  void TermERUnit();
  void TermToneControlFilters();
  void TermFDNs();
  void TermDiffusionAPF();
  void TermERDelays();
  void ResetERUnit();
  void ResetDCFilters();
  void ResetToneControlFilters();
  void ResetFDNs();
  void ResetDiffusionAPF();
  int LiveParametersUpdate(ZuAudioBuffer* io_pBuffer);
  void RTPCParametersUpdate();
  void ComputeTailLength();
  ZuUInt8 NumERSignals(ZuChannelConfig in_config) const;

  ZURESULT Process(ZuAudioBuffer* io_pBuffer, Routine in_eRoutine);
  void WetPreProcess(ZuAudioBuffer* in_pBuffer, float* out_pfMono, ZuUInt32 in_uFrames, ZuUInt32 in_uFrameOffset);
  void ReverbPreProcess(float* io_pfBuffer, ZuUInt32 in_uFrames);
  void ReverbPostProcess(float** io_ppBuses, ZuUInt32 in_uBusCount, float in_fGain, ZuUInt32 in_uFrames);

  ReverbState m_Reverb;
  ReverbUnitState* m_pReverbUnitsState;
  ToneControlsState* m_pTCFiltersState;
  DSP::ERUnitDual* m_pERUnit;
  CZuRiriDeveFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  RTPCParams m_PrevRTPCParams;
  InvariantParams m_PrevInvariantParams;
  // The per-chunk arrays, kept from Init so that no buffer allocates.
  float* m_pfScratch;
};
