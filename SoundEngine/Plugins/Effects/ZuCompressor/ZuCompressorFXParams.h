// The compressor's parameters: the shared RMS dynamics record with its own defaults.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"

typedef ZuRmsDynamicsFXParams ZuCompressorFXParams;

class CZuCompressorFXParams : public CZuRmsDynamicsFXParams {
 public:
  CZuCompressorFXParams();
  CZuCompressorFXParams(const CZuCompressorFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;

 protected:
  void Destroy(IZuPluginMemAlloc* in_pAllocator) override;
};
