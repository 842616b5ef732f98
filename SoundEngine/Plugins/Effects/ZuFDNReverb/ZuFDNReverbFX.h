// Matrix reverb: 4 to 16 delay lines with one-pole absorption filters, fed back through a Householder
// matrix and a one-step circular shift, and tapped into every output channel with a fixed sign
// pattern. The input of all processed channels, DC-blocked, pre-delayed and tone-corrected, enters
// every line. Lines are held four to a group as frames of four floats.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

#define ZU_FDNREVERB_MAX_GROUPS 4u

// Ascending order of two unsigned line lengths.
int ZuFDNQSortCompare(const void* in_pA, const void* in_pB);

class CZuFDNReverbFX : public IZuInPlaceEffectPlugin {
 public:
  CZuFDNReverbFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  ZURESULT InitDelayLines(ZuChannelConfig in_config);
  void TermDelayLines();

  // The built network, for tests.
  ZuUInt32 NumDelays() const { return m_uNumDelays; }
  const ZuUInt32* DelayLengths() const { return m_uNominalDelayLength; }
  ZuUInt32 PreDelayLength() const { return m_uPreDelayLength; }
  ZuUInt32 TailLength() const { return m_uTailLength; }
  ZuUInt32 NumProcessedChannels() const { return m_uNumProcessedChannels; }
  bool HasRoutine() const { return m_fpPerformDSP != nullptr; }
  // Absorption filter of line k: b0 and a1.
  ZuReal32 FilterB0(ZuUInt32 k) const { return ZuSimd::Lane(m_vIIRLPFB0[k / 4], (int)(k % 4)); }
  ZuReal32 FilterA1(ZuUInt32 k) const { return ZuSimd::Lane(m_vIIRLPFA1[k / 4], (int)(k % 4)); }
  ZuReal32 ToneB0() const { return m_fFIRLPFB0; }
  ZuReal32 ToneB1() const { return m_fFIRLPFB1; }

  void ProcessMono4(ZuAudioBuffer* io_pBuffer);
  void ProcessMono8(ZuAudioBuffer* io_pBuffer);
  void ProcessMono12(ZuAudioBuffer* io_pBuffer);
  void ProcessMono16(ZuAudioBuffer* io_pBuffer);
  void ProcessStereo4(ZuAudioBuffer* io_pBuffer);
  void ProcessStereo8(ZuAudioBuffer* io_pBuffer);
  void ProcessStereo12(ZuAudioBuffer* io_pBuffer);
  void ProcessStereo16(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointZero4(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointZero8(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointZero12(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointZero16(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointOne4(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointOne8(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointOne12(ZuAudioBuffer* io_pBuffer);
  void ProcessFivePointOne16(ZuAudioBuffer* io_pBuffer);

 private:
  typedef void (CZuFDNReverbFX::*PerformDSP)(ZuAudioBuffer*);
  template <ZuUInt32 NumChannels, ZuUInt32 NumGroups>
  void Process(ZuAudioBuffer* io_pBuffer);
  void ComputeCoefficients(ZuReal32 in_fReverbTime, ZuReal32 in_fHFRatio);

  PerformDSP m_fpPerformDSP;
  CZuFDNReverbFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZuReal32 m_fCachedReverbTime;
  ZuReal32 m_fCachedHFRatio;
  ZuReal32* m_pfPreDelayStart;
  ZuReal32* m_pfPreDelayRW;
  ZuReal32* m_pfPreDelayEnd;
  ZuUInt32 m_uPreDelayLength;
  ZuReal32 m_fFIRLPFB0;
  ZuReal32 m_fFIRLPFB1;
  ZuReal32 m_fFIRLPFMem;
  ZuUInt32 m_uNominalDelayLength[ZU_FDNREVERB_MAX_DELAYS];
  ZuReal32* m_pfDelayRead[ZU_FDNREVERB_MAX_DELAYS];
  ZuReal32* m_pfDelayStart[ZU_FDNREVERB_MAX_GROUPS];
  ZuReal32* m_pfDelayWrite[ZU_FDNREVERB_MAX_GROUPS];
  ZuReal32* m_pfDelayEnd[ZU_FDNREVERB_MAX_GROUPS];
  ZuSimd::V4F32 m_vIIRLPFB0[ZU_FDNREVERB_MAX_GROUPS];
  ZuSimd::V4F32 m_vIIRLPFA1[ZU_FDNREVERB_MAX_GROUPS];
  ZuSimd::V4F32 m_vIIRLPFMem[ZU_FDNREVERB_MAX_GROUPS];
  ZuReal32 m_fDCFwdMem;
  ZuReal32 m_fDCFbkMem;
  ZuReal32 m_fDCCoef;
  ZuReal32 m_fCurrentDry;
  ZuReal32 m_fCurrentWet;
  ZuFXTailHandler m_FXTailHandler;
  ZuUInt32 m_uSampleRate;
  ZuUInt32 m_uTailLength;
  ZuUInt32 m_uNumProcessedChannels;
  // What the last build made: the line count, the groups that hold memory and the channels the
  // routine reads and writes.
  ZuUInt32 m_uNumDelays;
  ZuUInt32 m_uNumGroups;
  ZuUInt32 m_uRoutineChannels;
};
