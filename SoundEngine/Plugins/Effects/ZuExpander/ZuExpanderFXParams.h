// The expander's parameters: the shared RMS dynamics record with its own defaults.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"

typedef ZuRmsDynamicsFXParams ZuExpanderFXParams;

class CZuExpanderFXParams : public CZuRmsDynamicsFXParams {
 public:
  CZuExpanderFXParams();
  CZuExpanderFXParams(const CZuExpanderFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;

 protected:
  void Destroy(IZuPluginMemAlloc* in_pAllocator) override;
};
