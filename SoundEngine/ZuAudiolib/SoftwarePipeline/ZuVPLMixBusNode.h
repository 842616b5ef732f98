// The mixing node of a bus instance, also a device's top mix: its channel configuration, frame size,
// bus context and transport state, and the four entry points the frame calls on it. What a mix
// connection calls on it (Connect, Disconnect) is recorded for the tests; the mixing itself, with the
// effects and meters behind those entry points, is not here yet.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNodeState.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

class ZuMixConnection;

class CZuVPLMixBusNode : public CZuBusFX {
 public:
  CZuVPLMixBusNode()
      : m_uFrameSize(0),
        m_eState(NodeStateInit),
        m_uConnectCalls(0),
        m_uDisconnectCalls(0),
        m_pLastConnected(nullptr),
        m_pLastDisconnected(nullptr) {}

  // Takes over the bus context; ZU_Fail for a configuration no mix can have.
  ZURESULT Init(ZuChannelConfig in_cfg, ZuUInt32 in_uFrameSize, ZU::CZuBusCtx&& io_busCtx) {
    m_BusContext = static_cast<ZU::CZuBusCtx&&>(io_busCtx);
    if (!ZU::ChannelConfig::IsValid(in_cfg)) return ZU_Fail;
    m_cfg = in_cfg;
    m_uFrameSize = in_uFrameSize;
    m_eState = NodeStateInit;
    return ZU_Success;
  }

  void Connect(ZuMixConnection* in_pConnection) {
    ++m_uConnectCalls;
    m_pLastConnected = in_pConnection;
  }
  void Disconnect(ZuMixConnection* in_pConnection) {
    ++m_uDisconnectCalls;
    m_pLastDisconnected = in_pConnection;
  }

  // The frame's entry points. Consuming the non-feedback inputs has nothing asynchronous yet: the
  // returned job is invalid.
  ZU::JobMgr::Job ConsumeInputConnectionsWithNoFeedbackAsync() { return ZU::JobMgr::Job(); }
  void ConsumeInputConnectionsWithFeedback() {}
  void ProcessInputAndPushToConnections() {}
  void ReleaseMixBuffer() {}

  ZuChannelConfig GetChannelConfig() const { return m_cfg; }
  ZU::CZuBusCtx& GetBusContext() { return m_BusContext; }
  const ZU::CZuBusCtx& GetBusContext() const { return m_BusContext; }

  // The bus context and configuration are the effect layer's.
  ZuUInt32 m_uFrameSize;
  VPLNodeState m_eState;

  // Records for the tests.
  ZuUInt32 m_uConnectCalls;
  ZuUInt32 m_uDisconnectCalls;
  ZuMixConnection* m_pLastConnected;
  ZuMixConnection* m_pLastDisconnected;
};
