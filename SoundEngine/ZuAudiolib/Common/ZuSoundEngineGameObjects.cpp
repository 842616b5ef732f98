// The game-object calls of the interface: checks here, on the caller's thread, then one record.
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionChecks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace {

// Each public call runs on the caller's thread: it checks its arguments, reserves a typed record
// through g_pAudioMgr, fills in the body and commits it, so a success code means the request was
// queued, not that it has been carried out. Fixed-size requests get a null record on failure,
// while position lists and listener lists go through ReserveVariableSize and pass on its result
// code. The initialization check has to come before g_pAudioMgr is used. Once a record is
// reserved, each exit must commit it, either as filled or marked invalid.
static_assert(sizeof(ZuChannelConfig) == sizeof(ZuUInt32), "a channel configuration travels as 32 bits");

// The channels of a position given without its own.
const ZuChannelMask kAllInputChannels = 0x3FF3F;

// One bit in common with the default mask is enough. A value with none of those bits is refused by
// the position calls.
bool HasFlag(ZuSetPositionFlags in_eFlags) { return (in_eFlags & ZuSetPositionFlags_Default) != 0; }

// A fixed-size record of the type, or null.
ZuQueuedMsg* Reserve(ZuQueuedMsgType in_eType, ZuUInt32 in_uSize) { return g_pAudioMgr->ReserveQueue(in_eType, in_uSize); }
void Commit(ZuQueuedMsg* io_pMsg) { g_pAudioMgr->FinishWrite(io_pMsg); }
// The record must not run after all.
void CommitVoid(ZuQueuedMsg* in_pMsg) {
  // The type is overwritten before the commit, because after FinishWrite the record no longer
  // belongs to this thread. Failure paths still commit, so that the reservation is closed.
  in_pMsg->type = QueuedMsgType_Invalid;
  Commit(in_pMsg);
}

// Queues a record whose body is one object ID. The ID is written through unreggameobj whatever the
// type, so this suits only message types whose body is a lone ZuQueuedMsg_GameObjectBase. Callers
// check initialization first.
ZURESULT QueueGameObject(ZuQueuedMsgType in_eType, ZuGameObjectID in_id) {
  ZuQueuedMsg* pMsg = Reserve(in_eType, ZuQueuedMsg::HeaderSize() + sizeof(ZuQueuedMsg_GameObjectBase));
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->unreggameobj.gameObjID = in_id;
  Commit(pMsg);
  return ZU_Success;
}

// These overloads let the template below read both input types alike: a plain position gets the
// full mask, an emitter supplies its own.
ZuChannelMask MaskOf(const ZuSoundPosition&) { return kAllInputChannels; }
ZuChannelMask MaskOf(const ZuChannelEmitter& in_e) { return in_e.uInputChannels; }
const ZuWorldTransform& TransformOf(const ZuSoundPosition& in_p) { return in_p; }
const ZuWorldTransform& TransformOf(const ZuChannelEmitter& in_e) { return in_e.position; }

// Shared body of both SetMultiplePositions overloads. Transforms are validated while they are
// copied, so the array is walked once, at the price of having to void the record when one is bad.
template <class TPosition>
ZURESULT QueueMultiplePositions(ZuGameObjectID in_id, const TPosition* in_pPositions, ZuUInt16 in_uNum,
                                ZU::SoundEngine::MultiPositionType in_eType, ZuSetPositionFlags in_eFlags) {
  // The unsigned cast turns a negative enum value into a large one, so a single comparison covers
  // both ends of the range. A null array is accepted only with a count of zero.
  if ((ZuUInt32)in_eType > ZU::SoundEngine::MultiPositionType_MultiDirections || (!in_pPositions && in_uNum > 0))
    return ZU_InvalidParameter;
  if (!ZU::SoundEngine::IsInitialized()) return ZU_NotInitialized;
  if (!HasFlag(in_eFlags)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg;
  const ZURESULT eResult = g_pAudioMgr->ReserveVariableSize(QueuedMsgType_GameObjMultiPosition,
                                                            ZuQueuedMsg::Sizeof_GameObjMultiPosition(in_uNum), pMsg);
  if (eResult != ZU_Success) return eResult;
  ZuQueuedMsg_GameObjMultiplePosition& body = pMsg->gameObjMultiPos;
  body.gameObjID = in_id;
  body.uNumPositions = in_uNum;
  // Flags and type are narrowed to one byte each in the record; the type has already been
  // range-checked above.
  body.eFlags = (ZuUInt8)in_eFlags;
  body.eMultiPositionType = (ZuUInt8)in_eType;
  for (ZuUInt32 i = 0; i < in_uNum; ++i) {
    const ZuWorldTransform& transform = TransformOf(in_pPositions[i]);
    if (!ZuIsTransformValid(transform)) {
      // If the third of four transforms is invalid, two are already in the record. Voiding it
      // drops those too, so the object never receives a partial list.
      CommitVoid(pMsg);
      return ZU_InvalidParameter;
    }
    // The transform is copied into the record, so the caller's array is not needed after the
    // return.
    body.aMultiPosition[i].position = transform;
    body.aMultiPosition[i].uInputChannels = MaskOf(in_pPositions[i]);
  }
  Commit(pMsg);
  return ZU_Success;
}

// Types 14 and 16: the emitter (type 14 only), the operation and the IDs in the caller's order.
ZURESULT QueueListeners(ZuQueuedMsgType in_eType, ZuGameObjectID in_emitter, const ZuGameObjectID* in_pListeners,
                        ZuUInt32 in_uNum, ZuListenerOp in_eOp) {
  // Common path of the listener calls, for one emitter or for the defaults. A null list with a
  // count of zero passes and queues an empty list.
  if (!ZU::SoundEngine::IsInitialized()) return ZU_NotInitialized;
  if (!in_pListeners && in_uNum > 0) return ZU_InvalidParameter;
  const bool bEmitter = in_eType == QueuedMsgType_GameObjActiveListeners;
  // The two message types have fixed parts of different sizes, and the ID array follows the fixed
  // part. The size must therefore be chosen by the same test that later picks the body.
  const ZuUInt32 uFixed = bEmitter ? ZuQueuedMsg::Sizeof_GameObjActiveListeners()
                                   : ZuQueuedMsg::Sizeof_DefaultActiveListeners();
  ZuQueuedMsg* pMsg;
  const ZURESULT eResult = g_pAudioMgr->ReserveVariableSize(
      in_eType, ZuQueuedMsg::SizeForCount(uFixed, sizeof(ZuQueuedMsg_GameObjectBase), in_uNum), pMsg);
  if (eResult != ZU_Success) return eResult;
  // Points at the ID array of whichever body is in use, so that one loop can fill either.
  ZuQueuedMsg_GameObjectBase* pIDs;
  if (bEmitter) {
    pMsg->gameobjactlist.gameObjID = in_emitter;
    pMsg->gameobjactlist.uOp = in_eOp;
    pMsg->gameobjactlist.uNumListeners = in_uNum;
    pIDs = pMsg->gameobjactlist.aListenerIDs;
  } else {
    pMsg->defaultactlist.uOp = in_eOp;
    pMsg->defaultactlist.uNumListeners = in_uNum;
    pIDs = pMsg->defaultactlist.aListenerIDs;
  }
  for (ZuUInt32 i = 0; i < in_uNum; ++i) pIDs[i].gameObjID = in_pListeners[i];
  Commit(pMsg);
  return ZU_Success;
}

}  // namespace

namespace ZU {
namespace SoundEngine {

// Forwards with a null name, so both overloads queue the same record.
ZURESULT RegisterGameObj(ZuGameObjectID in_gameObjectID) { return RegisterGameObj(in_gameObjectID, nullptr); }

ZURESULT RegisterGameObj(ZuGameObjectID in_gameObjectID, const char*) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (ZuIsReservedGameObject(in_gameObjectID)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_RegisterGameObj, ZuQueuedMsg::Sizeof_RegisterGameObj());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->reggameobj.gameObjID = in_gameObjectID;
  // Ends the name at its first character, so it reads as empty instead of as leftover bytes in the
  // reserved space.
  pMsg->reggameobj.gameObjName[0] = 0;
  Commit(pMsg);
  return ZU_Success;
}

// The reserved-ID check matters here because the same message type, sent with
// ZU_INVALID_GAME_OBJECT, is what UnregisterAllGameObj queues.
ZURESULT UnregisterGameObj(ZuGameObjectID in_gameObjectID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (ZuIsReservedGameObject(in_gameObjectID)) return ZU_InvalidParameter;
  return QueueGameObject(QueuedMsgType_UnregisterGameObj, in_gameObjectID);
}

// Uses the single-object message with the invalid ID standing for all objects, so it goes straight
// to QueueGameObject without the reserved-ID check.
ZURESULT UnregisterAllGameObj() {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueGameObject(QueuedMsgType_UnregisterGameObj, ZU_INVALID_GAME_OBJECT);
}

ZURESULT SetPosition(ZuGameObjectID in_gameObjectID, const ZuSoundPosition& in_position, ZuSetPositionFlags in_eFlags) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The single transform is checked before anything is reserved, so unlike the multiple-position
  // path this one never has a record to void.
  if (ZuIsReservedGameObject(in_gameObjectID) || !HasFlag(in_eFlags) || !ZuIsTransformValid(in_position))
    return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_GameObjPosition, ZuQueuedMsg::Sizeof_GameObjPosition());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->gameobjpos.gameObjID = in_gameObjectID;
  pMsg->gameobjpos.Position = in_position;
  pMsg->gameobjpos.eFlags = in_eFlags;
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT SetMultiplePositions(ZuGameObjectID in_gameObjectID, const ZuSoundPosition* in_pPositions,
                              ZuUInt16 in_uNumPositions, MultiPositionType in_eMultiPositionType,
                              ZuSetPositionFlags in_eFlags) {
  return QueueMultiplePositions(in_gameObjectID, in_pPositions, in_uNumPositions, in_eMultiPositionType, in_eFlags);
}

ZURESULT SetMultiplePositions(ZuGameObjectID in_gameObjectID, const ZuChannelEmitter* in_pPositions,
                              ZuUInt16 in_uNumPositions, MultiPositionType in_eMultiPositionType,
                              ZuSetPositionFlags in_eFlags) {
  return QueueMultiplePositions(in_gameObjectID, in_pPositions, in_uNumPositions, in_eMultiPositionType, in_eFlags);
}

ZURESULT SetScalingFactor(ZuGameObjectID in_gameObjectID, ZuReal32 in_fAttenuationScalingFactor) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The check's own result code is returned unchanged, so the caller sees the exact reason for a
  // refusal.
  const ZURESULT eCheck = ZuCheckScalingFactor(in_fAttenuationScalingFactor);
  if (eCheck != ZU_Success) return eCheck;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_GameObjScalingFactor, ZuQueuedMsg::Sizeof_GameObjScalingFactor());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->gameobjscalingfactor.gameObjID = in_gameObjectID;
  pMsg->gameobjscalingfactor.fValue = in_fAttenuationScalingFactor;
  Commit(pMsg);
  return ZU_Success;
}

// Both IDs are queued as given; nothing here looks up whether the objects are registered.
ZURESULT SetDistanceProbe(ZuGameObjectID in_listenerGameObjectID, ZuGameObjectID in_distanceProbeGameObjectID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_SetDistanceProbe, ZuQueuedMsg::Sizeof_SetDistanceProbe());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->distanceProbe.gameObjectID = in_listenerGameObjectID;
  pMsg->distanceProbe.distanceProbeID = in_distanceProbeGameObjectID;
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT SetListeners(ZuGameObjectID in_emitterGameObj, const ZuGameObjectID* in_pListenerGameObjs,
                      ZuUInt32 in_uNumListeners) {
  return QueueListeners(QueuedMsgType_GameObjActiveListeners, in_emitterGameObj, in_pListenerGameObjs,
                        in_uNumListeners, ZuListenerOp_Set);
}

ZURESULT AddListener(ZuGameObjectID in_emitterGameObj, ZuGameObjectID in_listenerGameObj) {
  // The address of the by-value parameter is enough as a list of one, since QueueListeners copies
  // the ID before it returns.
  return QueueListeners(QueuedMsgType_GameObjActiveListeners, in_emitterGameObj, &in_listenerGameObj, 1, ZuListenerOp_Add);
}

ZURESULT RemoveListener(ZuGameObjectID in_emitterGameObj, ZuGameObjectID in_listenerGameObj) {
  return QueueListeners(QueuedMsgType_GameObjActiveListeners, in_emitterGameObj, &in_listenerGameObj, 1,
                        ZuListenerOp_Remove);
}

ZURESULT AddRemoveOrSetListeners(ZuGameObjectID in_emitterGameObj, const ZuGameObjectID* in_pListenerGameObjs,
                                 ZuUInt32 in_uNumListeners, ZuListenerOp in_eOp) {
  return QueueListeners(QueuedMsgType_GameObjActiveListeners, in_emitterGameObj, in_pListenerGameObjs,
                        in_uNumListeners, in_eOp);
}

ZURESULT SetDefaultListeners(const ZuGameObjectID* in_pListenerObjs, ZuUInt32 in_uNumListeners) {
  // The emitter argument 0 is a filler: for the default-listener type QueueListeners never writes
  // it to the record.
  return QueueListeners(QueuedMsgType_DefaultActiveListeners, 0, in_pListenerObjs, in_uNumListeners, ZuListenerOp_Set);
}

ZURESULT AddDefaultListener(ZuGameObjectID in_listenerGameObj) {
  return QueueListeners(QueuedMsgType_DefaultActiveListeners, 0, &in_listenerGameObj, 1, ZuListenerOp_Add);
}

ZURESULT RemoveDefaultListener(ZuGameObjectID in_listenerGameObj) {
  return QueueListeners(QueuedMsgType_DefaultActiveListeners, 0, &in_listenerGameObj, 1, ZuListenerOp_Remove);
}

ZURESULT AddRemoveOrSetDefaultListeners(const ZuGameObjectID* in_pListenerObjs, ZuUInt32 in_uNumListeners,
                                        ZuListenerOp in_eOp) {
  return QueueListeners(QueuedMsgType_DefaultActiveListeners, 0, in_pListenerObjs, in_uNumListeners, in_eOp);
}

ZURESULT ResetListenersToDefault(ZuGameObjectID in_emitterGameObj) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueGameObject(QueuedMsgType_ResetListeners, in_emitterGameObj);
}

// Null offsets mean that no volumes are set. Otherwise the array must hold one value per channel
// of in_channelConfig.
ZURESULT SetListenerSpatialization(ZuGameObjectID in_uListenerID, bool in_bSpatialized,
                                   ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumeOffsets) {
  if (!IsInitialized()) return ZU_NotInitialized;
  const ZuUInt32 uNumChannels = in_channelConfig.uNumChannels;
  // All offsets are tested before the reservation, so a NaN or infinity leaves nothing queued.
  if (in_pVolumeOffsets)
    for (ZuUInt32 i = 0; i < uNumChannels; ++i)
      if (!isfinite(in_pVolumeOffsets[i])) return ZU_InvalidFloatValue;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_ListenerSpatialization, ZuQueuedMsg::Sizeof_ListenerSpatialization());
  if (!pMsg) return ZU_CommandTooLarge;
  ZuQueuedMsg_ListenerSpatialization& body = pMsg->listspat;
  body.listener.gameObjID = in_uListenerID;
  body.bSpatialized = in_bSpatialized ? 1 : 0;
  // Copies the configuration as raw bits into the 32-bit field, which the size assertion at the
  // top makes valid.
  memcpy(&body.uChannelConfig, &in_channelConfig, sizeof(body.uChannelConfig));
  // The flag follows the caller's pointer, not the allocation: offsets given with zero channels
  // yield a flag of 1 and a null pVolumes.
  body.bSetVolumes = in_pVolumeOffsets ? 1 : 0;
  body.pVolumes.m_pPtr = nullptr;
  if (in_pVolumeOffsets && uNumChannels > 0) {
    // Rounds the size up to a multiple of 16 to match the alignment. Six channels take 24 bytes
    // and become 32; four channels take 16 and stay at 16.
    const size_t uBytes = ((size_t)uNumChannels * sizeof(ZuReal32) + 15) & ~(size_t)15;
    ZuReal32* pVolumes = (ZuReal32*)ZU::MemoryMgr::Malign(ZuMemID_Object, uBytes, 16);
    if (!pVolumes) {
      // The record was reserved before the allocation, so a failed allocation has to void it
      // before returning.
      CommitVoid(pMsg);
      return ZU_InsufficientMemory;
    }
    memcpy(pVolumes, in_pVolumeOffsets, uNumChannels * sizeof(ZuReal32));
    // The block leaves with the record and is not freed here. The caller's array is no longer
    // needed.
    body.pVolumes.m_pPtr = pVolumes;
  }
  Commit(pMsg);
  return ZU_Success;
}

}  // namespace SoundEngine
}  // namespace ZU
