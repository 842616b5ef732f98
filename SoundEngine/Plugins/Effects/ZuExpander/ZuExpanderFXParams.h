// The expander's parameters: the shared RMS dynamics record with its own defaults.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"

typedef ZuRmsDynamicsFXParams ZuExpanderFXParams;

class CZuExpanderFXParams : public CZuRmsDynamicsFXParamsOf<CZuExpanderFXParams> {
 public:
  CZuExpanderFXParams();
};
