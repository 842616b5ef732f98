// Stand-in for the mixing node of a bus instance: what a mix connection calls on the instance it
// mixes into, its Connect and Disconnect (recorded here), its channel configuration and its bus
// context. The real node, with its mixing, effects and meters, comes with the bus mixing code.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

class ZuMixConnection;

class CZuVPLMixBusNode : public CZuBusFX {
 public:
  CZuVPLMixBusNode() : m_uConnectCalls(0), m_uDisconnectCalls(0), m_pLastConnected(nullptr), m_pLastDisconnected(nullptr) {}

  void Connect(ZuMixConnection* in_pConnection) {
    ++m_uConnectCalls;
    m_pLastConnected = in_pConnection;
  }
  void Disconnect(ZuMixConnection* in_pConnection) {
    ++m_uDisconnectCalls;
    m_pLastDisconnected = in_pConnection;
  }

  ZuChannelConfig GetChannelConfig() const { return m_cfg; }
  ZU::CZuBusCtx& GetBusContext() { return m_BusContext; }

  // Stand-in records.
  ZuUInt32 m_uConnectCalls;
  ZuUInt32 m_uDisconnectCalls;
  ZuMixConnection* m_pLastConnected;
  ZuMixConnection* m_pLastDisconnected;
};
