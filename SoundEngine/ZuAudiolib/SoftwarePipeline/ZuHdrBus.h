// Stand-in for an HDR bus instance. Mix connections only keep a pointer to it.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"

class ZuHdrBus : public ZuVPL {
 public:
  ZuHdrBus() : m_fHdrMaxVoiceVolume(-4096.f), m_fThreshold(0.f), m_fGainFactor(0.f), m_fHdrWinTop(-4096.f) {
    m_bIsHDR = true;
  }

  ZuReal32 m_fHdrMaxVoiceVolume;  // dB: the loudest voice reported through the bus this frame
  ZuReal32 m_fThreshold;          // dB
  ZuReal32 m_fGainFactor;         // 1 - 1/ratio
  ZuReal32 m_fHdrWinTop;          // dB: the frame's window top, own downstream gain included
};
