// The object effect behind the compressor and the expander: one buffer, one object or all the objects
// of a bus go through RMS detectors and a hard-knee gain computer; the output level is handed on as
// the objects' gain where the host applies it.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamics.h"
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuRmsDynamicsFX : public IZuInPlaceObjectPlugin {
 public:
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(const ZuAudioObjects& io_objects) override;

 protected:
  explicit CZuRmsDynamicsFX(ZU::Dynamics::Mode in_eMode);
  virtual void Destroy(IZuPluginMemAlloc* in_pAllocator) = 0;

 private:
  void Process(ZuAudioBuffer* io_pBuffer, const ZU::Dynamics::RmsSettings& in_s);
  void ProcessLinked(ZuAudioBuffer* io_pBuffer, const ZU::Dynamics::RmsSettings& in_s);
  void ProcessMultiObjects(const ZuAudioObjects& io_objects, const ZU::Dynamics::RmsSettings& in_s);
  ZuUInt32 ObjectChannels(const ZuAudioBuffer* in_pBuffer) const;

  const ZU::Dynamics::Mode m_eMode;
  CZuRmsDynamicsFXParams* m_pSharedParams;
  ZU::IZuEffectPluginContext* m_pCtx;
  ZuReal32 m_fCurrentGain;
  ZuUInt32 m_uNumChannels;
  ZuReal32 m_fSampleRate;
  ZuUInt32 m_uNumProcessedChannels;
  ZuUInt32 m_uNumSideChain;
  ZU::Dynamics::RmsSideChain* m_pSideChain;
  ZuReal32 m_fRMSFilterCoef;
  ZuReal32 m_fCachedAttack;
  ZuReal32 m_fCachedAttackCoef;
  ZuReal32 m_fCachedRelease;
  ZuReal32 m_fCachedReleaseCoef;
  bool m_bProcessLFE;
  bool m_bChannelLink;
  bool m_bAmbisonic;
  bool m_bObjects;
};
