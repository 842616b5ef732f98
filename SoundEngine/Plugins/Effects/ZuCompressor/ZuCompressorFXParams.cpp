#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"

namespace {

ZuRmsDynamicsFXParams Defaults() {
  ZuRmsDynamicsFXParams p;
  p.fThreshold = -12.0f;
  p.fRatio = 4.0f;
  p.fAttack = 0.01f;
  p.fRelease = 0.1f;
  p.fOutputLevel = 1.0f;
  p.bProcessLFE = true;
  p.bChannelLink = true;
  return p;
}

}  // namespace

CZuCompressorFXParams::CZuCompressorFXParams() : CZuRmsDynamicsFXParams(Defaults()) {}

CZuCompressorFXParams::CZuCompressorFXParams(const CZuCompressorFXParams& in_rCopy) : CZuRmsDynamicsFXParams(Defaults()) {
  m_Params = in_rCopy.m_Params;
}

IZuPluginParam* CZuCompressorFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuCompressorFXParams, *this);
}

void CZuCompressorFXParams::Destroy(IZuPluginMemAlloc* in_pAllocator) { ZU::ZuPluginDelete(in_pAllocator, this); }
