// The expander: lowers the level by the part under a threshold, detected as RMS power.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFX.h"

class CZuExpanderFX : public CZuRmsDynamicsFX {
 public:
  CZuExpanderFX() : CZuRmsDynamicsFX(ZU::Dynamics::Mode_Expand) {}

 protected:
  void Destroy(IZuPluginMemAlloc* in_pAllocator) override;
};
