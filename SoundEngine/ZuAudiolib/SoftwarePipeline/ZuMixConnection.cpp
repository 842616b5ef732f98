/*
 * Carries the audio objects of one voice or bus into one output and owns what each object needs on
 * the way. CZuMixConnections::Create builds a connection, whose constructor makes the first object
 * and connects to the output, and then puts it on the owner's list. CreateObject adds further
 * objects, CollectObjects removes expired ones, and Destroy ends the connection. Matrices change
 * hands through Transfer, which empties the source, so no two objects free the same memory.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectKeys.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

// ---- ZuAudioMix

ZURESULT ZuAudioMix::Allocate(ZuUInt32 in_uInChannels, ZuUInt32 in_uOutChannels) {
  // Channel counts come from 8-bit fields; larger ones are refused before the size can overflow.
  const bool bValid = in_uInChannels <= 255 && in_uOutChannels <= 255;
  // With 2 inputs and 6 outputs a row is 24 bytes, padded to 32; two rows in two matrices make
  // 128, and pPrevious starts 16 floats after pNext. The largest pair, 255 by 255, takes 522240
  // bytes, so the later cast to 32 bits loses nothing.
  const ZuUInt64 uSize = bValid ? PairSize(in_uInChannels, in_uOutChannels) : 0;
  // Only the byte count is compared: 2 by 6 and 4 by 4 channels both need 128 bytes, so a change
  // between them keeps the block and the gains already in it.
  if (bValid && pMemory && uSize == uAllocdMemSize) return ZU_Success;
  // Nothing of the old pair may be left pointing at freed memory when the new one cannot be had.
  Free();
  if (!bValid) return ZU_Fail;
  if (uSize == 0) return ZU_Success;
  void* p = ZU::MemoryMgr::Malign(ZuMemID_Processing, (size_t)uSize, 16);
  if (!p) return ZU_Fail;
  memset(p, 0, (size_t)uSize);
  pMemory = p;
  uAllocdMemSize = (ZuUInt32)uSize;
  pNext = static_cast<ZuReal32*>(p);
  pPrevious = pNext + uSize / 2 / sizeof(ZuReal32);
  return ZU_Success;
}

void ZuAudioMix::Free() {
  if (pMemory) ZU::MemoryMgr::Free(ZuMemID_Processing, pMemory);
  pMemory = nullptr;
  uAllocdMemSize = 0;
  pNext = nullptr;
  pPrevious = nullptr;
}

void ZuAudioMix::Transfer(ZuAudioMix& io_from) {
  // Without this test a self-transfer would free the pair and leave the object empty.
  if (&io_from == this) return;
  Free();
  pMemory = io_from.pMemory;
  uAllocdMemSize = io_from.uAllocdMemSize;
  pNext = io_from.pNext;
  pPrevious = io_from.pPrevious;
  io_from.pMemory = nullptr;
  io_from.uAllocdMemSize = 0;
  io_from.pNext = nullptr;
  io_from.pPrevious = nullptr;
}

// ---- ZuConnectedObject

ZuConnectedObject::ZuConnectedObject()
    : inputKey(0),
      outputKey(0),
      rayID(0),
      m_outputCfg(),
      m_skipNewMxDirectRamp(false),
      m_bMultiRaySource(false),
      m_lastFrame(false),
      m_desiredInputCfg(),
      m_pMixableBuffer(nullptr) {}

void ZuConnectedObject::Term() {
  mxDirect.Free();
  m_BQF.Term();
  metadata.Term();
}

void ZuConnectedObject::Transfer(ZuConnectedObject& io_from) {
  if (&io_from == this) return;
  inputKey = io_from.inputKey;
  outputKey = io_from.outputKey;
  rayID = io_from.rayID;
  m_pMixableBuffer = io_from.m_pMixableBuffer;
  io_from.m_pMixableBuffer = nullptr;
  metadata.Transfer(io_from.metadata);
  m_outputCfg = io_from.m_outputCfg;
  m_BQF.Transfer(io_from.m_BQF);
  mxDirect.Transfer(io_from.mxDirect);
  m_skipNewMxDirectRamp = io_from.m_skipNewMxDirectRamp;
  m_bMultiRaySource = io_from.m_bMultiRaySource;
  m_lastFrame = io_from.m_lastFrame;
  m_desiredInputCfg = io_from.m_desiredInputCfg;
}

ZuChannelConfig ZuConnectedObject::GetOutputConfig() const {
  return m_outputCfg.eConfigType == ZU_ChannelConfigType_Objects ? m_BQF.GetChannelConfig() : m_outputCfg;
}

// ---- ZuInputConnections

void ZuInputConnections::AddLast(ZuMixConnection* in_pItem) {
  // Read before the append, since afterwards Last would be the item itself.
  in_pItem->pPrevInput = Base::Last();
  Base::AddLast(in_pItem);
}

ZURESULT ZuInputConnections::Remove(ZuMixConnection* in_pItem) {
  if (!in_pItem) return ZU_Fail;
  ZuMixConnection* pPrev = in_pItem->pPrevInput;
  // Makes sure the item really is in this list: its predecessor, or the head when it has none,
  // must point to it. An item already removed has null links and is not the head, so a second
  // removal returns ZU_Fail and changes nothing.
  if (pPrev ? pPrev->pNextInput != in_pItem : First() != in_pItem) return ZU_Fail;
  ZuMixConnection* pNext = in_pItem->pNextInput;
  Base::RemoveItem(in_pItem, pPrev);
  if (pNext) pNext->pPrevInput = pPrev;
  in_pItem->pNextInput = in_pItem->pPrevInput = nullptr;
  return ZU_Success;
}

// ---- ZuMixConnection

ZuMixConnection::ZuMixConnection(CZuVPL3dMixable* in_pOwner, ZuVPL* in_pOutputBus, ZuHdrBus* in_pHdrBus,
                                 ZuConnectionType in_eType, bool in_bStartSilent)
    : pNextLightItem(nullptr),
      pNextInput(nullptr),
      m_eType(in_eType),
      m_bNextSilent(in_bStartSilent),
      m_bPrevSilent(in_bStartSilent),
      m_bFeedback(0),
      fBehavioralLPF(0.f),
      fBehavioralHPF(0.f),
      fPositionDependentLPF(0.f),
      fPositionDependentHPF(0.f),
      mixVolume(1.f, 1.f),
      rayVolume(1.f, 1.f),
      m_fVolume(1.f),
      m_fCumulDownstreamVolumeDB(-4096.f),
      m_fWindowTopDB(-4096.f),
      m_fTotalGain(0.f),  // no total gain that is converted is 0
      m_fTotalGainDB(0.f),
      pMixBus(in_pOutputBus),
      m_pHdrBus(in_pHdrBus),
      m_ListenerID(0),
      pPrevInput(nullptr),
      m_pOwner(in_pOwner),
      m_pUserData(nullptr) {
  const ZU::CZuBusCtx& outputCtx = pMixBus->GetBusContext();
  m_ListenerID = outputCtx.HasBus() ? outputCtx.GameObjectID() : m_pOwner->GetGameObjectID();
  CreateObject(0, 0);  // the inline slot: cannot fail
  // Comes last, so that the output is handed a connection that already has its listener and its
  // first object.
  pMixBus->Connect(this);
}

ZuMixConnection::~ZuMixConnection() {
  // Done before the objects are destroyed, so that the output lets go of the connection while it
  // is still whole.
  pMixBus->Disconnect(this);
  while (!m_objects.IsEmpty()) m_objects.RemoveLast();
  m_objects.Term();
}

ZuConnectedObject* ZuMixConnection::CreateObject(ZuAudioObjectID in_inputKey, ZuRayID in_rayID) {
  ZuConnectedObject* pObj = m_objects.AddLast();
  if (!pObj) return nullptr;
  pObj->inputKey = in_inputKey;
  pObj->outputKey = ZU::NewAudioObjectKey();
  pObj->rayID = in_rayID;
  pObj->metadata.SetDefaults(pObj->outputKey, &ZU::TempAlloc::MemAlloc::m_instanceAudioRenderCurrent);
  pObj->m_outputCfg = GetOutputConfig();
  return pObj;
}

// With an invalid in_config an object is marked by one call and removed by the next, unless
// m_lastFrame is cleared or a valid desired configuration is set in between. With a valid
// in_config nothing marked by this call goes at the next unless its configuration is made invalid.
void ZuMixConnection::CollectObjects(ZuChannelConfig in_config) {
  for (ZuUInt32 i = m_objects.Length(); i-- > 0;) {
    ZuConnectedObject& obj = m_objects[i];
    if (!ZU::ChannelConfig::IsValid(obj.m_desiredInputCfg) && obj.m_lastFrame) {
      RemoveObject(i);  // the last object, already visited, moves into i
    } else {
      obj.m_desiredInputCfg = in_config;
      obj.m_lastFrame = true;
    }
  }
}

void ZuMixConnection::RemoveObject(ZuUInt32 in_uIndex) { m_objects.EraseSwap(in_uIndex); }

// ---- CZuMixConnections

ZuMixConnection* CZuMixConnections::Create(CZuVPL3dMixable* in_pOwner, ZuVPL* in_pOutputBus, ZuHdrBus* in_pHdrBus,
                                           ZuConnectionType in_eType, bool in_bStartSilent) {
  // Tested before the allocation, because the constructor and the push on the owner's list use
  // these pointers unchecked.
  if (!in_pOwner || !in_pOutputBus) return nullptr;
  void* p = ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(ZuMixConnection), 16);
  if (!p) return nullptr;
  ZuMixConnection* pConn = ::new (p) ZuMixConnection(in_pOwner, in_pOutputBus, in_pHdrBus, in_eType, in_bStartSilent);
  in_pOwner->m_connections.AddFirst(pConn);
  return pConn;
}

// The destructor is called by hand to match the placement new in Create. It disconnects from the
// output but does not touch the owner's list, so the connection must be unlinked there first, or
// that list would keep a dangling pointer.
void CZuMixConnections::Destroy(ZuMixConnection* in_pConnection) {
  if (!in_pConnection) return;
  in_pConnection->~ZuMixConnection();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pConnection);
}
