#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"

ZuMixConnection* CZuVPL3dMixable::GetFirstDirectConnection() const {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    if (p->m_eType == ConnectionType_Direct) return p;
  return nullptr;
}
