// The mixable part of a voice or bus instance: its output connections, the frame's aux sends, the
// connection gains, silence and HDR peaks computed from its behaviour context and rays, each connected
// object's gain matrices, and the game-object answers plug-ins get. Output buses are added and
// removed here for the bus graph.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuMixConnection;
class CZuBehavioralCtx;
class ZuVPL;
class ZuHdrBus;
enum ZuConnectionType : ZuUInt8;
struct ZuAudioBuffer;
struct SpeakerVolumeMatrixCallback;

// The loudest HDR peak (dB) the mixable sends through one HDR bus in this frame.
struct PeakPerHDRBus {
  ZuHdrBus* key;
  ZuReal32 peak;
};
typedef ZuSortedKeyArray<ZuHdrBus*, PeakPerHDRBus, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> ZuHdrPeakMap;

class CZuVPL3dMixable : public ZU::IZuGameObjectPluginInfo {
 public:
  typedef ZuListBareLight<ZuMixConnection> MixConnections;
  static const ZuUInt32 kMaxAuxSends = 8;

  CZuVPL3dMixable()
      : m_pContext(nullptr),
        m_fBehavioralVolume(1.f),
        m_fDownstreamGainDB(0.f),
        m_bUnrecordedSendFailure(false),
        m_gameObjectID(0),
        m_uGetGameObjectIDCalls(0),
        m_bAudible(true),
        m_bFirstBufferProcessed(false),
        m_bIsABus(false) {}

  // As IZuGameObjectPluginInfo: the game object of the instance being mixed, the context's when it
  // has one.
  ZuGameObjectID GetGameObjectID() const override;
  ZuUInt32 GetNumEmitterListenerPairs() const override;
  ZURESULT GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const override;
  ZuUInt32 GetNumGameObjectPositions() const override;
  ZURESULT GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const override;
  ZU::SoundEngine::MultiPositionType GetGameObjectMultiPositionType() const override;
  ZuReal32 GetGameObjectScaling() const override;
  bool GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const override;
  ZURESULT GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const override;
  ZURESULT GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const override;

  // A new connection of that type into in_pOutputBus, at the tail of its inputs. ZU_Fail (and no
  // connection) when the output has no device or its pan cache cannot be had; ZU_InsufficientMemory
  // when the connection cannot be allocated.
  ZURESULT AddOutputBus(ZuVPL* in_pOutputBus, ZuConnectionType in_eConnectionType);
  // Unlinks the connection from its output's inputs and from this mixable's outputs, destroys it and
  // returns the connection after it.
  ZuMixConnection* RemoveOutputBus(ZuMixConnection* in_pConnection);
  // The first connection into that instance; false when there is none.
  bool RemoveOutputBus(ZuVPL* in_pOutputBus);
  ZuMixConnection* FindConnection(const ZuVPL* in_pOutputBus) const;
  void RemoveAllOutputBusses() {
    while (ZuMixConnection* p = m_connections.First()) RemoveOutputBus(p);
  }

  // The first output connection of type direct, or null.
  ZuMixConnection* GetFirstDirectConnection() const;

  ~CZuVPL3dMixable() override {
    m_mapHdrBusToPeak.Term();
    m_arSendValues.Term();
    m_arFailedSends.Term();
  }

  // Every connection's gain at the end of the buffer and each object's next matrix.
  void GetVolumes(CZuBehavioralCtx* in_pContext, ZuReal32 in_fMakeUpGain, bool in_bStartWithFadeIn,
                  SpeakerVolumeMatrixCallback* in_pMatrixCallback);
  // The frame's aux sends; false when the context is not aux-routable.
  bool ManageAuxSends();
  // Once per frame: the connections' volumes, ray gains, downstream dB, silence and HDR peaks.
  void UpdateConnections(bool in_bEvaluateAudibility);
  // The HDR attenuation of each HDR bus this mixable reached.
  void UpdateHDR();
  // The voice's analysed loudness envelope in dB; 0 here.
  virtual ZuReal32 GetAnalyzedEnvelope() { return 0.f; }
  ZuUInt32 GetNumForwardConnectionsToDepth(ZuInt32 in_iDepth) const;

  // Every connected object of every connection mixes in_pBuffer (null: nothing).
  void SetMixableBuffer(ZuAudioBuffer* in_pBuffer);
  // End of the frame: no object mixes this frame's buffer any more, and what the frame's objects
  // borrowed (custom metadata, names they do not own) is let go.
  void ReleaseBuffer();
  void SetPreviousSilentOnAllConnections(bool in_bSilent);

  CZuBehavioralCtx* m_pContext;
  MixConnections m_connections;  // output connections, newest first
  ZuReal32 m_fBehavioralVolume;
  ZuReal32 m_fDownstreamGainDB;
  ZuAuxSendsArray m_arSendValues;
  ZuHdrPeakMap m_mapHdrBusToPeak;
  // Sends whose instance or connection could not be made. They are not tried again each buffer,
  // only after the graph's next re-evaluation, as a direct connection that failed.
  struct FailedSend {
    ZuAuxBusID auxBusID;
    ZuGameObjectID listenerID;
  };
  ZuArray<FailedSend> m_arFailedSends;
  // A send failed and its record could not be stored: every send waits for the re-evaluation.
  bool m_bUnrecordedSendFailure;

  // Stand-in controls.
  ZuGameObjectID m_gameObjectID;
  mutable ZuUInt32 m_uGetGameObjectIDCalls;

  ZuUInt32 m_bAudible : 1;
  ZuUInt32 m_bFirstBufferProcessed : 1;
  ZuUInt32 m_bIsABus : 1;
};
