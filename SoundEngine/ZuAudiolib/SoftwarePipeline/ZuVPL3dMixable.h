// Stand-in for the mixable base of voices and bus instances: what a mix connection uses of its
// source (its list of output connections and its game object), and what a voice uses of it (its
// behaviour context, behavioural volume, aux sends, audibility flags), and the adding and removing of
// its output connections. Volumes and aux sends are seams: their calls are recorded in ZuSeamCalls
// under "CZuVPL3dMixable::<name>". The real volumes and rays come with the mixing code.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuMixConnection;
class CZuBehavioralCtx;
class ZuVPL;
enum ZuConnectionType : ZuUInt8;
struct ZuAudioBuffer;

class CZuVPL3dMixable : public ZU::IZuGameObjectPluginInfo {
 public:
  typedef ZuListBareLight<ZuMixConnection> MixConnections;
  static const ZuUInt32 kMaxAuxSends = 8;

  CZuVPL3dMixable()
      : m_pContext(nullptr),
        m_fBehavioralVolume(1.f),
        m_fDownstreamGainDB(0.f),
        m_uNumSendValues(0),
        m_gameObjectID(0),
        m_uGetGameObjectIDCalls(0),
        m_bAudible(true),
        m_bFirstBufferProcessed(false),
        m_bIsABus(false) {}

  // As IZuGameObjectPluginInfo: the game object of the instance being mixed.
  ZuGameObjectID GetGameObjectID() const override {
    ++m_uGetGameObjectIDCalls;
    return m_gameObjectID;
  }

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

  // Seams: the next volumes of every connection, and the aux sends' connections.
  void GetVolumes(CZuBehavioralCtx* in_pContext, ZuReal32 in_fMakeUpGain, bool in_bNeedsFadeIn,
                  void* in_pSpeakerMatrixCallback);
  // Answers whether the mixable still needs aux management (stand-in: m_bNeedsAuxManagement, after
  // s_pfnManageAuxSendsHook when a test set one).
  bool ManageAuxSends();
  // Every connected object of every connection mixes in_pBuffer (null: nothing).
  void SetMixableBuffer(ZuAudioBuffer* in_pBuffer);
  // End of the frame: no object mixes this frame's buffer any more.
  void ReleaseBuffer() { SetMixableBuffer(nullptr); }
  void SetPreviousSilentOnAllConnections(bool in_bSilent);

  CZuBehavioralCtx* m_pContext;
  MixConnections m_connections;  // output connections, newest first
  ZuReal32 m_fBehavioralVolume;
  ZuReal32 m_fDownstreamGainDB;
  ZuReal32 m_arSendValues[kMaxAuxSends];
  ZuUInt32 m_uNumSendValues;

  // Stand-in controls.
  ZuGameObjectID m_gameObjectID;
  bool m_bNeedsAuxManagement = true;
  static inline void (*s_pfnManageAuxSendsHook)(CZuVPL3dMixable*) = nullptr;
  mutable ZuUInt32 m_uGetGameObjectIDCalls;

  ZuUInt32 m_bAudible : 1;
  ZuUInt32 m_bFirstBufferProcessed : 1;
  ZuUInt32 m_bIsABus : 1;
};
