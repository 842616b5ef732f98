// The meter: measures the peak or RMS level of what passes through, smooths it with attack, hold and
// release, and leaves the reading to the meter manager, which drives a game parameter with it.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuMeterManager;

struct ZuMeterState {
  ZuUInt32 uSampleRate;
  ZuReal32 fHoldTime;       // s spent in the current hold
  ZuReal32 fReleaseTarget;  // dB the value may release to
  ZuReal32 fLastValue;      // dB, the meter's output
  ZuReal32 fHoldMemory[8];  // dB, the largest values of eight slices of the hold time
};

// Smooths a level in dB over in_uFrames frames; returns the new reading.
ZuReal32 ZuMeterApplyBallistics(ZuReal32 in_fValue, ZuUInt32 in_uFrames, const ZuMeterRTPCParams& in_params,
                                ZuMeterState& io_state);

class CZuMeterFX : public IZuInPlaceObjectPlugin {
 public:
  CZuMeterFX();

  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  void Execute(const ZuAudioObjects& io_objects) override;

  CZuMeterFX* pNextItem;

 private:
  friend class CZuMeterManager;

  ZuUInt64 CurrentGameObject();
  ZuUInt32 CurrentNode() const;

  CZuMeterFXParams* m_pParams;
  ZU::IZuEffectPluginContext* m_pCtx;
  IZuPluginMemAlloc* m_pAllocator;
  CZuMeterManager* m_pMeterManager;
  ZuMeterState m_state;
  ZuReal32 m_fMin;
  ZuUInt32 m_uGameParamID;
  ZuUInt64 m_uGameObjectID;  // all bits set: the global value
  ZuUInt32 m_uNodeID;
  ZuMeterMode m_eMode;
  bool m_bTerminated;  // Term came while the manager held the meter
  ZuReal32 m_fDownstreamGain;
  bool m_bFirstDownstreamGain;
  bool m_bMultiObjects;
};
