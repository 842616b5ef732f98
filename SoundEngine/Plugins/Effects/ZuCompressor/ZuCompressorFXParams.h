// The compressor's parameters: the shared RMS dynamics record with its own defaults.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"

typedef ZuRmsDynamicsFXParams ZuCompressorFXParams;

class CZuCompressorFXParams : public CZuRmsDynamicsFXParamsOf<CZuCompressorFXParams> {
 public:
  CZuCompressorFXParams();
};
