#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"

ZuMixConnection* CZuVPL3dMixable::GetFirstDirectConnection() const {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    if (p->m_eType == ConnectionType_Direct) return p;
  return nullptr;
}

void CZuVPL3dMixable::SetMixableBuffer(ZuAudioBuffer* in_pBuffer) {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) p->m_objects[i].m_pMixableBuffer = in_pBuffer;
}

void CZuVPL3dMixable::SetPreviousSilentOnAllConnections(bool in_bSilent) {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) p->m_bPrevSilent = in_bSilent;
}

void CZuVPL3dMixable::ReleaseBuffer() {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) {
      ZuConnectedObject& obj = p->m_objects[i];
      obj.metadata.arCustomMetadata.Term();
      if (!obj.metadata.objectName.IsOwned()) obj.metadata.objectName.Term();
      obj.m_pMixableBuffer = nullptr;
    }
}
