// Stand-in for the mixable base of voices and bus instances: what a mix connection uses of its
// source, namely its list of output connections and its game object. The real class, with volumes,
// rays and output-bus management, comes with the mixing code.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuMixConnection;
class CZuBehavioralCtx;

class CZuVPL3dMixable : public ZU::IZuGameObjectPluginInfo {
 public:
  typedef ZuListBareLight<ZuMixConnection> MixConnections;

  CZuVPL3dMixable()
      : m_pContext(nullptr), m_fDownstreamGainDB(0.f), m_gameObjectID(0), m_uGetGameObjectIDCalls(0) {}

  // As IZuGameObjectPluginInfo: the game object of the instance being mixed.
  ZuGameObjectID GetGameObjectID() const override {
    ++m_uGetGameObjectIDCalls;
    return m_gameObjectID;
  }

  // The first output connection of type direct, or null.
  ZuMixConnection* GetFirstDirectConnection() const;

  CZuBehavioralCtx* m_pContext;  // the behavioural context of the instance being mixed
  MixConnections m_connections;  // output connections, newest first
  ZuReal32 m_fDownstreamGainDB;

  // Stand-in controls.
  ZuGameObjectID m_gameObjectID;
  mutable ZuUInt32 m_uGetGameObjectIDCalls;
};
