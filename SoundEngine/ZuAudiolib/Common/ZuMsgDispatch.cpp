// The reader's side of the command queue: how far one call reads, the handlers by record type and
// by extension, and the release of what records hold.
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

CZuMsgDispatch::CZuMsgDispatch()
    : m_iEndOfListCount(0), m_memId(ZuMemID_SoundEngine), m_readerThread(0),
      m_bDeviceSwitchPending(false) {
  memset(m_aHandlers, 0, sizeof(m_aHandlers));
  memset(&m_hooks, 0, sizeof(m_hooks));
}

CZuMsgDispatch::~CZuMsgDispatch() { m_MsgQueueHandlers.Term(); }

ZURESULT CZuMsgDispatch::Init(ZuUInt32 in_uQueueSize, ZuMemPoolId in_memId) {
  m_memId = in_memId;
  m_iEndOfListCount.store(0);
  m_bDeviceSwitchPending = false;
  const ZURESULT eResult = m_MsgQueue.Init(in_memId, in_uQueueSize);
  return eResult == ZU_Success ? ZU_Success : ZU_Fail;
}

void CZuMsgDispatch::Term() {
  if (!m_MsgQueue.m_pStart) return;
  {
    CZuFunctionCritical globalLock;
    while (!m_MsgQueue.IsEmpty()) {
      ZuQueuedMsg* pMsg = m_MsgQueue.ReadPosition();
      // A writer still filling breaks Term's rule; stepping by its size would never end.
      if (ZuLockLessMsgQueue::CompleteSize(pMsg) == 0) break;
      if (pMsg->type == QueuedMsgType_ApiExtension) {
        const ZuMsgQueueHandlers* pHandlers = FindExtension(pMsg->apiExtension.uID);
        if (pHandlers && pHandlers->fcnRelease) pHandlers->fcnRelease(pMsg->ApiExtensionPayload(), pMsg->ApiExtensionPayloadSize());
      } else if (pMsg->type < QueuedMsgType_NUM) {
        ReleaseHoldings(*pMsg);
      }
      m_MsgQueue.AdvanceRead(pMsg);
    }
  }
  m_MsgQueue.Term(m_memId);
  m_iEndOfListCount.store(0);
}

ZURESULT CZuMsgDispatch::SetMsgHandler(ZuUInt32 in_type, ZuQueuedMsgExecFunc in_pfnExec, void* in_pCookie) {
  switch (in_type) {
    case QueuedMsgType_EndOfList:
    case QueuedMsgType_ApiExtension:
    case QueuedMsgType_QueueWrapAround:
    case QueuedMsgType_Invalid:
      return ZU_InvalidParameter;
    default:
      if (in_type >= QueuedMsgType_NUM) return ZU_InvalidParameter;
  }
  m_aHandlers[in_type].pfnExec = in_pfnExec;
  m_aHandlers[in_type].pCookie = in_pCookie;
  return ZU_Success;
}

ZURESULT CZuMsgDispatch::RegisterMsgQueueHandler(ZuMsgQueueHandler in_fcnExec, ZuMsgQueueHandler in_fcnRelease,
                                                 ZuMsgQueueHandler in_fcnMonitor, ZuUInt32 in_uID) {
  for (ExtensionEntry& entry : m_MsgQueueHandlers) {
    if (entry.uID == in_uID) {
      entry.handlers = {in_fcnExec, in_fcnRelease, in_fcnMonitor};
      return ZU_Success;
    }
  }
  ExtensionEntry* pEntry = m_MsgQueueHandlers.AddLast();
  if (!pEntry) return ZU_Fail;
  pEntry->uID = in_uID;
  pEntry->handlers = {in_fcnExec, in_fcnRelease, in_fcnMonitor};
  return ZU_Success;
}

ZURESULT CZuMsgDispatch::UnregisterMsgQueueHandler(ZuUInt32 in_uID) {
  for (ZuUInt32 i = 0; i < m_MsgQueueHandlers.Length(); ++i) {
    if (m_MsgQueueHandlers[i].uID == in_uID) {
      m_MsgQueueHandlers.Erase(i);  // keeps the others in registration order
      return ZU_Success;
    }
  }
  return ZU_IDNotFound;
}

const CZuMsgDispatch::ZuMsgQueueHandlers* CZuMsgDispatch::FindExtension(ZuUInt32 in_uID) const {
  for (const ExtensionEntry& entry : m_MsgQueueHandlers)
    if (entry.uID == in_uID) return &entry.handlers;
  return nullptr;
}

bool CZuMsgDispatch::ProcessMsgQueue(bool in_bDrainMsgQueue, bool& out_bDeviceSwitch) {
  out_bDeviceSwitch = false;
  if (!m_MsgQueue.m_pStart) return false;
  CZuFunctionCritical globalLock;
  if (!in_bDrainMsgQueue && m_bDeviceSwitchPending) {
    out_bDeviceSwitch = true;
    m_bDeviceSwitchPending = false;
  }
  bool bDeviceSwitch = false;
  const bool bRead = ReadRecords(in_bDrainMsgQueue ? Read_Drain : Read_Normal, bDeviceSwitch);
  if (bDeviceSwitch) {
    if (in_bDrainMsgQueue)
      m_bDeviceSwitchPending = true;
    else
      out_bDeviceSwitch = true;
  }
  return bRead;
}

// Under the global lock, so that one reader at a time moves the read position.
bool CZuMsgDispatch::ReadRecords(ReadMode in_eMode, bool& io_bDeviceSwitch) {
  // Nothing lies beyond the write position as it is now: every counted marker is in front of it.
  // (One look at it also leaves its cache line to the writers.)
  ZuUInt8* pLimit;
  const ZuUInt32 uUsed = m_MsgQueue.GetUsageSize(pLimit);
  if (uUsed == 0) return false;
  if (in_eMode == Read_Normal && m_iEndOfListCount.load() == 0) return false;
  if (in_eMode == Read_Drain && uUsed <= m_MsgQueue.GetQueueSize() / 2) return false;

  const ZuThreadID previousReader = m_readerThread.exchange(ZUPLATFORM::CurrentThread());
  ZuInt32 iMarkers = m_iEndOfListCount.load();
  const ZuUInt32 uTarget = uUsed / 2;
  ZuUInt32 uRead = 0;
  bool bExamined = false;
  // The read position is published now and then, not at every record: each store takes the
  // writers' cache line away from them.
  ZuUInt8* pRead = m_MsgQueue.ReadPtr();
  ZuUInt32 uUnpublished = 0;
  for (;;) {
    if (pRead == pLimit) break;
    pRead = m_MsgQueue.RecordPos(pRead);
    if (pRead == pLimit) break;
    ZuQueuedMsg* pMsg = (ZuQueuedMsg*)pRead;
    // Its writer is still at work: nothing behind it is read before it, whatever the markers say.
    const ZuUInt32 uSize = ZuLockLessMsgQueue::CompleteSize(pMsg);
    if (uSize == 0) break;
    bExamined = true;
    if (pMsg->type == QueuedMsgType_EndOfList) {
      // Its flush has not counted it yet: records behind it may belong to a later batch.
      if (m_iEndOfListCount.load() == 0) break;
      const ZuInt32 iLeft = m_iEndOfListCount.fetch_sub(1) - 1;
      --iMarkers;
      uRead += uSize;
      pRead = m_MsgQueue.NextPos(pMsg, uSize);
      ZuLockLessMsgQueue::ClearRecord(pMsg, uSize);
      ++CZuLEngineCmds::m_ulPlayEventID;
      if (in_eMode != Read_DrainAll && (iLeft == 0 || iMarkers <= 0)) break;
    } else {
      // A handler may write into the queue: it gets all the room there is.
      if (HasHandler(*pMsg)) {
        m_MsgQueue.PublishRead(pRead);
        uUnpublished = 0;
      }
      HandleRecord(*pMsg, io_bDeviceSwitch);
      uRead += uSize;
      pRead = m_MsgQueue.NextPos(pMsg, uSize);
      ZuLockLessMsgQueue::ClearRecord(pMsg, uSize);
      // Tells apart the lower-engine commands that each record caused.
      ++CZuLEngineCmds::m_ulPlayEventID;
    }
    if (++uUnpublished == 64) {
      m_MsgQueue.PublishRead(pRead);
      uUnpublished = 0;
    }
    if (in_eMode == Read_Drain && uRead >= uTarget) break;
  }
  m_MsgQueue.PublishRead(pRead);
  m_readerThread.store(previousReader);
  return bExamined;
}

bool CZuMsgDispatch::HasHandler(const ZuQueuedMsg& in_msg) const {
  if (in_msg.type == QueuedMsgType_ApiExtension) return FindExtension(in_msg.apiExtension.uID) != nullptr;
  return in_msg.type < QueuedMsgType_NUM && m_aHandlers[in_msg.type].pfnExec;
}

void CZuMsgDispatch::HandleRecord(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch) {
  const ZuUInt32 type = io_msg.type;
  if (type >= QueuedMsgType_NUM || type == QueuedMsgType_QueueWrapAround || type == QueuedMsgType_Invalid) return;
  if (type == QueuedMsgType_ApiExtension) {
    // The extension takes over its payload; an ID without an entry is skipped.
    const ZuMsgQueueHandlers* pHandlers = FindExtension(io_msg.apiExtension.uID);
    if (pHandlers && pHandlers->fcnExec) pHandlers->fcnExec(io_msg.ApiExtensionPayload(), io_msg.ApiExtensionPayloadSize());
    return;
  }
  const TypeHandler& handler = m_aHandlers[type];
  if (handler.pfnExec) handler.pfnExec(io_msg, io_bDeviceSwitch, handler.pCookie);
  ReleaseHoldings(io_msg);
}

void CZuMsgDispatch::RemoveActiveItem(ZuPlayingID in_playingID) {
  if (m_hooks.pfnRemoveItemActiveCount) m_hooks.pfnRemoveItemActiveCount(in_playingID);
}

void CZuMsgDispatch::ReleaseExternalSources(ZuCustomParamType& io_param) {
  ZuExternalSourceArray* pSources = io_param.pExternalSrcs.m_pPtr;
  if (pSources && m_hooks.pfnReleaseExternalSources) m_hooks.pfnReleaseExternalSources(pSources);
  io_param.pExternalSrcs.m_pPtr = nullptr;
}

template <class T>
static void FreeOwned(ZuMemPoolId in_memId, ZuQueueMsgPtr<T>& io_ptr) {
  if (io_ptr.m_pPtr) ZU::MemoryMgr::Free(in_memId, (void*)io_ptr.m_pPtr);
  io_ptr.m_pPtr = nullptr;
}

// What a record holds, after it was handled or when it is never read. Every pointer released is
// cleared, so nothing is released twice.
void CZuMsgDispatch::ReleaseHoldings(ZuQueuedMsg& io_msg) {
  switch (io_msg.type) {
    case QueuedMsgType_Event:
      RemoveActiveItem(io_msg.event.PlayingID);
      io_msg.event.pEvent.Release();
      ReleaseExternalSources(io_msg.event.CustomParam);
      break;
    case QueuedMsgType_OpenDynamicSequence:
      ReleaseExternalSources(io_msg.opendynamicsequence.CustomParam);
      break;
    case QueuedMsgType_SourcePluginAction:
      ReleaseExternalSources(io_msg.sourcePluginAction.CustomParam);
      break;
    case QueuedMsgType_ListenerSpatialization:
      FreeOwned(ZuMemID_Object, io_msg.listspat.pVolumes);
      break;
    case QueuedMsgType_DynamicSequenceCmd: {
      ZuQueueMsgObjRef<CZuDynamicSequence>& seq = io_msg.dynamicsequencecmd.pDynamicSequence;
      if (seq.m_pObj && io_msg.dynamicsequencecmd.eCommand == ZuQueuedMsg_DynamicSequenceCmd::Close) {
        // A closed sequence gives back its playing ID's active item and the reference it was opened
        // with; its key is its playing ID. The record's own reference keeps it alive until below.
        RemoveActiveItem(seq.m_pObj->ID());
        seq.m_pObj->Release();
      }
      seq.Release();
      break;
    }
    case QueuedMsgType_DynamicSequenceSeek:
      io_msg.dynamicsequenceSeek.pDynamicSequence.Release();
      break;
    case QueuedMsgType_KillBank:
      if (io_msg.killbank.pUsageSlot.m_pPtr && m_hooks.pfnReleaseUsageSlot)
        m_hooks.pfnReleaseUsageSlot(io_msg.killbank.pUsageSlot.m_pPtr);
      io_msg.killbank.pUsageSlot.m_pPtr = nullptr;
      break;
    case QueuedMsgType_EventAction:
      io_msg.eventAction.pEvent.Release();
      break;
    case QueuedMsgType_EventPostMIDI:
      RemoveActiveItem(io_msg.postMIDI.PlayingID);
      io_msg.postMIDI.pEvent.Release();
      break;
    case QueuedMsgType_EventStopMIDI:
      io_msg.stopMIDI.pEvent.Release();
      break;
    case QueuedMsgType_LockUnlockStreamCache:
      io_msg.lockUnlockStreamCache.pEvent.Release();
      break;
    case QueuedMsgType_Seek:
      io_msg.seek.pEvent.Release();
      break;
    case QueuedMsgType_StartStopOutputCapture:
      FreeOwned(ZuMemID_Object, io_msg.outputCapture.szFileName);
      break;
    case QueuedMsgType_AddOutputCaptureMarker:
      FreeOwned(ZuMemID_Object, io_msg.captureMarker.szMarkerText);
      break;
    case QueuedMsgType_SetSpeakerAngles:
      FreeOwned(ZuMemID_Object, io_msg.setSpeakerAngles.pfSpeakerAngles);
      break;
    case QueuedMsgType_PluginCustomGameData:
      FreeOwned(ZuMemID_Processing, io_msg.pluginCustomGameData.pData);
      break;
    case QueuedMsgType_GameObjectPropValues:
      FreeOwned(ZuMemID_Object, io_msg.gameObjectPropValues.pValues);
      break;
    default:
      break;
  }
}
