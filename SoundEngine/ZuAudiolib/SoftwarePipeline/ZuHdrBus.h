// Stand-in for an HDR bus instance. Mix connections only keep a pointer to it.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"

class ZuHdrBus : public ZuVPL {
 public:
  ZuHdrBus() { m_bIsHDR = true; }
};
