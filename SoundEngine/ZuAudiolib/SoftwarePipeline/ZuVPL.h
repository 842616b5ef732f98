// Stand-in for a bus instance of the lower engine, as far as mix connections reach it: a mixing node
// (channel configuration, bus context, Connect/Disconnect) with its depth in the graph and its HDR flag,
// and, for the bus sort, its input connections and its mark on the sort's current path.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"

struct ZuListBareNextInput {
  template <class T>
  static T*& Get(T* in_pItem) {
    return in_pItem->pNextInput;
  }
};

class ZuVPL : public CZuVPLMixBusNode {
 public:
  // Linked through each connection's pNextInput; the connections are owned by their sources.
  typedef ZuListBare<ZuMixConnection, ZuListBareNextInput> InputConnections;

  ZuVPL() : m_iDepth(0), m_bIsHDR(false), m_bOnSortPath(false) { m_bIsABus = true; }

  InputConnections m_inputs;
  ZuInt32 m_iDepth;
  bool m_bIsHDR;
  bool m_bOnSortPath;
};
