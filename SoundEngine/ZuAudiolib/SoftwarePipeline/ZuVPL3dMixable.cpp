/*
 * Links a mixable to the buses it feeds and walks those links for per-buffer bookkeeping. A
 * connection sits in two lists, the mixable's outputs and the target bus's inputs, and removal
 * takes it out of both before destroying it. Adding and removing also invalidate the context's
 * previous positioning parameters, and a change to a bus's outputs marks the engine's VPLs dirty.
 * A buffer set on the connected objects stays referenced until ReleaseBuffer clears it.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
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

// The HDR bus of the output itself, else of the output's own direct connection for its game object.
static ZuHdrBus* HdrBusOfPath(ZuVPL* in_pOutputBus) {
  if (in_pOutputBus->m_bIsHDR) return static_cast<ZuHdrBus*>(in_pOutputBus);
  ZuHdrBus* pHdr = nullptr;
  const ZuGameObjectID outputObj = in_pOutputBus->GetBusContext().GameObjectID();
  // When no direct connection has the output's own game object as its listener, the last direct
  // one in the list decides. With no direct connection the result stays null.
  for (ZuMixConnection* p = in_pOutputBus->m_connections.First(); p; p = p->pNextLightItem) {
    if (p->m_eType != ConnectionType_Direct) continue;
    pHdr = p->m_pHdrBus;
    if (p->m_ListenerID == outputObj) break;
  }
  return pHdr;
}

ZURESULT CZuVPL3dMixable::AddOutputBus(ZuVPL* in_pOutputBus, ZuConnectionType in_eConnectionType) {
  if (!in_pOutputBus) return ZU_InvalidParameter;
  if (m_pContext) m_pContext->InvalidatePrevPosParams();
  // False only for an audible mixable that has not processed its first buffer. A connection added
  // later is created as silent, the state from which GetVolumes fades in instead of starting at
  // full level.
  const bool bStartSilent = !(m_bAudible && !m_bFirstBufferProcessed);
  ZuMixConnection* pConn =
      CZuMixConnections::Create(this, in_pOutputBus, HdrBusOfPath(in_pOutputBus), in_eConnectionType, bStartSilent);
  if (!pConn) {
    RemoveOutputBus(in_pOutputBus);
    return ZU_InsufficientMemory;
  }
  in_pOutputBus->m_inputs.AddLast(pConn);
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(in_pOutputBus->GetBusContext());
  const ZURESULT eResult = pDevice ? pDevice->m_SpeakerInfo.EnsurePanCacheExists(pConn->GetOutputConfig()) : ZU_Fail;
  if (eResult != ZU_Success) {
    // The connection is already in the bus's inputs here, so it needs the full removal and not
    // just a destroy, or the bus would keep a dangling entry.
    RemoveOutputBus(pConn);
    return eResult;
  }
  if (m_bIsABus) CZuLEngine::m_bVPLsDirty = true;
  return ZU_Success;
}

ZuMixConnection* CZuVPL3dMixable::RemoveOutputBus(ZuMixConnection* in_pConnection) {
  if (!in_pConnection) return nullptr;
  if (m_pContext) m_pContext->InvalidatePrevPosParams();
  if (m_bIsABus) CZuLEngine::m_bVPLsDirty = true;
  // Read before the destroy, since the link lives in the connection itself. UpdateConnections
  // continues its walk from this return value.
  ZuMixConnection* pNext = in_pConnection->pNextLightItem;
  if (ZuVPL* pBus = in_pConnection->GetOutputBus()) pBus->m_inputs.Remove(in_pConnection);
  m_connections.Remove(in_pConnection);
  CZuMixConnections::Destroy(in_pConnection);
  return pNext;
}

ZuMixConnection* CZuVPL3dMixable::FindConnection(const ZuVPL* in_pOutputBus) const {
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    if (p->GetOutputBus() == in_pOutputBus) return p;
  return nullptr;
}

bool CZuVPL3dMixable::RemoveOutputBus(ZuVPL* in_pOutputBus) {
  ZuMixConnection* p = FindConnection(in_pOutputBus);
  if (!p) return false;
  RemoveOutputBus(p);
  return true;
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
