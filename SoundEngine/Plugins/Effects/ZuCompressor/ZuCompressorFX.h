// The compressor: lowers the level by the part over a threshold, detected as RMS power.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFX.h"

class CZuCompressorFX : public CZuRmsDynamicsFX {
 public:
  CZuCompressorFX() : CZuRmsDynamicsFX(ZU::Dynamics::Mode_Compress) {}

 protected:
  void Destroy(IZuPluginMemAlloc* in_pAllocator) override;
};
