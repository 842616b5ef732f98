// Stand-in for a bus instance of the lower engine, as far as mix connections reach it: a mixing node
// (channel configuration, bus context, Connect/Disconnect) with its depth in the graph and its HDR flag.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"

class ZuVPL : public CZuVPLMixBusNode {
 public:
  ZuVPL() : m_iDepth(0), m_bIsHDR(false) {}

  ZuInt32 m_iDepth;
  bool m_bIsHDR;
};
