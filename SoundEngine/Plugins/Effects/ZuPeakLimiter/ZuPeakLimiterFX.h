// The peak limiter: the signal is delayed by a look-ahead, the peak about to leave the delay sets a
// gain reduction reached with an attack over the look-ahead, and the gain recovers with a release.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuPeakLimiterSideChain {
  ZuReal32 fGainDb;       // smoothed amount by which the held peak exceeds the threshold
  ZuReal32 fCurrentPeak;  // held peak, linear
  ZuReal32 fNextPeak;     // largest magnitude since the held peak was replaced
  ZuUInt32 uPeakTimer;    // frames before the held peak expires
};

class CZuPeakLimiterFX : public IZuInPlaceEffectPlugin {
 public:
  CZuPeakLimiterFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

 private:
  typedef void (CZuPeakLimiterFX::*PerformDSP)(ZuAudioBuffer* io_pBuffer);

  ZURESULT InitDelayLine();
  void FreeDelayLine();
  void Process(ZuAudioBuffer* io_pBuffer);
  void ProcessLinked(ZuAudioBuffer* io_pBuffer);
  void ProcessLinkedNoLFE(ZuAudioBuffer* io_pBuffer);
  // Limits in_uChannels planes (from in_uFirst) with one side chain, starting at m_uFramePos.
  void Limit(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uFirst, ZuUInt32 in_uChannels, ZuPeakLimiterSideChain& io_sc);
  // Delays a plane by the look-ahead with no gain.
  void DelayOnly(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uChannel);
  void ScanFirstPeak(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uFirst, ZuUInt32 in_uChannels, bool in_bLastOfEqual,
                     ZuPeakLimiterSideChain& io_sc) const;

  PerformDSP m_fpPerformDSP;
  CZuPeakLimiterFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZuReal32 m_fCurrentGain;
  ZuAudioFormat m_format;
  ZuUInt32 m_uNumPeakLimitedChannels;
  ZuUInt32 m_uNumSideChain;
  ZuPeakLimiterSideChain* m_SideChains;
  ZuUInt32 m_uLookAheadFrames;
  ZuReal32* m_pfDelayBuffer;
  ZuUInt32 m_uFramePos;
  ZuFXTailHandler m_FXTailHandler;
  ZuReal32 m_fReleaseCoef;
  ZuReal32 m_fAttackCoef;
  bool m_bFirstTime;
};
