#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"

namespace {

ZuRmsDynamicsFXParams Defaults() {
  ZuRmsDynamicsFXParams p;
  p.fThreshold = -30.0f;
  p.fRatio = 4.0f;
  p.fAttack = 0.1f;
  p.fRelease = 0.01f;
  p.fOutputLevel = 1.0f;
  p.bProcessLFE = true;
  p.bChannelLink = true;
  return p;
}

}  // namespace

CZuExpanderFXParams::CZuExpanderFXParams() : CZuRmsDynamicsFXParams(Defaults()) {}

CZuExpanderFXParams::CZuExpanderFXParams(const CZuExpanderFXParams& in_rCopy) : CZuRmsDynamicsFXParams(Defaults()) {
  m_Params = in_rCopy.m_Params;
}

IZuPluginParam* CZuExpanderFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuExpanderFXParams, *this);
}

void CZuExpanderFXParams::Destroy(IZuPluginMemAlloc* in_pAllocator) { ZU::ZuPluginDelete(in_pAllocator, this); }
