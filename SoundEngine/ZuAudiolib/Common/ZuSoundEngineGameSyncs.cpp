// Game syncs, object parameters, engine-wide limits and container history through the interface.
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace {

// Exponent bits not all ones.
bool IsFinite(ZuReal32 in_f) {
  // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
  ZuUInt32 u;
  memcpy(&u, &in_f, sizeof(u));
  // The mask leaves out the sign and mantissa, so both infinities and every NaN fail. The largest
  // finite float, 0x7F7FFFFF, masks to 0x7F000000 and passes.
  return (u & 0x7F800000u) != 0x7F800000u;
}
// Also refuses the largest positive float, although it is finite. Its negative counterpart is
// accepted.
bool IsRtpcValue(ZuReal32 in_f) { return IsFinite(in_f) && in_f != 3.4028235e38f; }

// Limits a value to 0 through in_fMax: with a maximum of 16, 20 becomes 16 and -3 becomes 0. A NaN
// fails both comparisons and would come back unchanged, so callers test IsFinite first.
ZuReal32 Clamp(ZuReal32 in_f, ZuReal32 in_fMax) { return in_f < 0.0f ? 0.0f : (in_f > in_fMax ? in_fMax : in_f); }

// The ID of a name, 0 for none.
ZuUInt32 IDOf(const char* in_pszName) { return in_pszName ? ZU::SoundEngine::GetIDFromString(in_pszName) : 0; }

// Fixed-size records always fit the queue; a reservation fails only when the ring cannot take one.
ZuQueuedMsg* Reserve(ZuQueuedMsgType in_eType, ZuUInt32 in_uSize) { return g_pAudioMgr->ReserveQueue(in_eType, in_uSize); }
// Nothing may be written to the record after this call, so each function fills in the whole body
// first.
void Commit(ZuQueuedMsg* io_pMsg) { g_pAudioMgr->FinishWrite(io_pMsg); }

// Shared end of the RTPC setters. The value is checked before the reservation, so a refused value
// leaves no record behind. Callers have already checked initialization, which g_pAudioMgr depends
// on.
ZURESULT QueueRtpc(ZuRtpcID in_id, ZuRtpcValue in_value, ZuGameObjectID in_gameObj, ZuPlayingID in_playingID,
                   ZuTimeMs in_uDuration, ZuCurveInterpolation in_eCurve, bool in_bBypass) {
  if (!IsRtpcValue(in_value)) return ZU_InvalidFloatValue;
  // The plain record has no place for a duration, curve or bypass flag, so either a non-zero
  // duration or the bypass selects the longer one. A duration of 0 with bypass set still travels
  // as a transition, with TransitionTime 0.
  const bool bTransition = in_uDuration != 0 || in_bBypass;
  ZuQueuedMsg* pMsg = bTransition ? Reserve(QueuedMsgType_RTPCWithTransition, ZuQueuedMsg::Sizeof_RtpcWithTransition())
                                  : Reserve(QueuedMsgType_RTPC, ZuQueuedMsg::Sizeof_Rtpc());
  if (!pMsg) return ZU_CommandTooLarge;
  if (bTransition) {
    ZuQueuedMsg_RtpcWithTransition& body = pMsg->rtpcWithTransition;
    body.gameObjID = in_gameObj;
    body.ID = in_id;
    body.Value = in_value;
    body.PlayingID = in_playingID;
    body.transParams.TransitionTime = in_uDuration;
    body.transParams.eFadeCurve = in_eCurve;
    body.bBypassInternalValueInterpolation = in_bBypass;
  } else {
    // With no duration and no bypass, the curve has no effect and is dropped.
    ZuQueuedMsg_Rtpc& body = pMsg->rtpc;
    body.gameObjID = in_gameObj;
    body.ID = in_id;
    body.Value = in_value;
    body.PlayingID = in_playingID;
  }
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT QueueRtpcByPlayingID(ZuRtpcID in_id, ZuRtpcValue in_value, ZuPlayingID in_playingID, ZuTimeMs in_uDuration,
                              ZuCurveInterpolation in_eCurve, bool in_bBypass) {
  // The playing ID is resolved to its game object now, on the caller's thread, and both go into
  // the record. A missing playing manager is treated like an unknown ID. Because the lookup comes
  // first, an unknown ID is reported even when the value is invalid too.
  const ZuGameObjectID gameObj =
      g_pPlayingMgr ? g_pPlayingMgr->GetGameObjectFromPlayingID(in_playingID) : ZU_INVALID_GAME_OBJECT;
  if (gameObj == ZU_INVALID_GAME_OBJECT) return ZU_PlayingIDNotFound;
  return QueueRtpc(in_id, in_value, gameObj, in_playingID, in_uDuration, in_eCurve, in_bBypass);
}

// Mirrors QueueRtpc with the same choice between short and long record, but carries no value and
// so has no float to check.
ZURESULT QueueResetRtpc(ZuRtpcID in_id, ZuGameObjectID in_gameObj, ZuTimeMs in_uDuration,
                        ZuCurveInterpolation in_eCurve, bool in_bBypass) {
  const bool bTransition = in_uDuration != 0 || in_bBypass;
  ZuQueuedMsg* pMsg =
      bTransition ? Reserve(QueuedMsgType_ResetRTPCValueWithTransition, ZuQueuedMsg::Sizeof_ResetRTPCValueWithTransition())
                  : Reserve(QueuedMsgType_ResetRTPCValue, ZuQueuedMsg::Sizeof_ResetRTPCValue());
  if (!pMsg) return ZU_CommandTooLarge;
  if (bTransition) {
    ZuQueuedMsg_ResetRtpcValueWithTransition& body = pMsg->resetrtpcvalueWithTransition;
    body.gameObjID = in_gameObj;
    body.RtpcID = in_id;
    // Resets are not tied to a playing ID; 0 is also what SetRTPCValue passes when it targets an
    // object alone.
    body.PlayingID = 0;
    body.transParams.TransitionTime = in_uDuration;
    body.transParams.eFadeCurve = in_eCurve;
    body.bBypassInternalValueInterpolation = in_bBypass;
  } else {
    ZuQueuedMsg_ResetRTPCValue& body = pMsg->resetrtpcvalue;
    body.gameObjID = in_gameObj;
    body.RtpcID = in_id;
    body.PlayingID = 0;
  }
  Commit(pMsg);
  return ZU_Success;
}

// Takes IDs only; the name overload has already turned its strings into IDs by the time it gets
// here.
ZURESULT QueueSwitch(ZuSwitchGroupID in_group, ZuSwitchStateID in_state, ZuGameObjectID in_gameObj) {
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_Switch, ZuQueuedMsg::Sizeof_Switch());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->setswitch.gameObjID = in_gameObj;
  pMsg->setswitch.SwitchGroupID = in_group;
  pMsg->setswitch.SwitchStateID = in_state;
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT QueueTrigger(ZuUniqueID in_trigger, ZuGameObjectID in_gameObj) {
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_Trigger, ZuQueuedMsg::Sizeof_Trigger());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->trigger.gameObjID = in_gameObj;
  pMsg->trigger.TriggerID = in_trigger;
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT QueueState(ZuStateGroupID in_group, ZuStateID in_state, bool in_bSkipTransition, bool in_bSkipExtension) {
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_State, ZuQueuedMsg::Sizeof_State());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->setstate.StateGroupID = in_group;
  pMsg->setstate.StateID = in_state;
  // The flags are stored as explicit 0 or 1 in the record's fields.
  pMsg->setstate.bSkipTransition = in_bSkipTransition ? 1 : 0;
  pMsg->setstate.bSkipExtension = in_bSkipExtension ? 1 : 0;
  Commit(pMsg);
  return ZU_Success;
}

// ---- container history

bool WriteAll(ZU::IWriteBytes* in_pBytes, const void* in_pData, ZuInt32 in_cBytes) {
  // Success needs both a true return and the full count, so a stream that accepts only part of the
  // data counts as failed.
  ZuInt32 cWritten = 0;
  return in_pBytes->WriteBytes(in_pData, in_cBytes, cWritten) && cWritten == in_cBytes;
}
bool WriteU32(ZU::IWriteBytes* in_pBytes, ZuUInt32 in_u) {
  // The bytes go out lowest first whatever the host's byte order: 0x12345678 is written as 78 56
  // 34 12. ReadU32 rebuilds the value in the same order.
  const ZuUInt8 a[4] = {(ZuUInt8)in_u, (ZuUInt8)(in_u >> 8), (ZuUInt8)(in_u >> 16), (ZuUInt8)(in_u >> 24)};
  return WriteAll(in_pBytes, a, 4);
}

// Separates a stream that ends before the first byte from one that breaks off inside a number.
// SetContainerHistory treats the former as a normal finish where a record would start, and the
// latter as an error.
enum ReadU32Result { Read_End, Read_Short, Read_Done };
ReadU32Result ReadU32(ZU::IReadBytes* in_pBytes, ZuUInt32& out_u) {
  ZuUInt8 a[4] = {};
  ZuInt32 cRead = 0;
  const bool bRead = in_pBytes->ReadBytes(a, 4, cRead);
  // A failed read that delivered nothing is the end. A failed read with some bytes, or a
  // successful one with a count other than 4, is short.
  if (!bRead && cRead <= 0) return Read_End;
  if (!bRead || cRead != 4) return Read_Short;
  // The casts come before the shifts because a byte promotes to signed int, and a high byte
  // shifted by 24 could run into the sign bit.
  out_u = a[0] | ((ZuUInt32)a[1] << 8) | ((ZuUInt32)a[2] << 16) | ((ZuUInt32)a[3] << 24);
  return Read_Done;
}

// A container's view of its record: no more than the record's bytes, counting what it took.
class RecordReader : public ZU::IReadBytes {
 public:
  // Holds the inner stream without owning it; in_uCount is the byte count stored in front of the
  // record.
  RecordReader(ZU::IReadBytes* in_pInner, ZuUInt32 in_uCount) : m_pInner(in_pInner), m_uLeft(in_uCount) {}
  // Serves reads from the inner stream up to the record's end. With 10 bytes left and 16 asked
  // for, it delivers 10, reports 10 and returns false, while StreamEnded stays false, because the
  // record ran out and not the stream.
  bool ReadBytes(void* out_pData, ZuInt32 in_cBytes, ZuInt32& out_cRead) override {
    out_cRead = 0;
    if (in_cBytes < 0) return false;
    const ZuUInt32 uAsked = (ZuUInt32)in_cBytes;
    const ZuUInt32 uTake = uAsked < m_uLeft ? uAsked : m_uLeft;
    // Asking for nothing succeeds without touching the stream; asking for anything once the record
    // is used up fails.
    if (uTake == 0) return uAsked == 0;
    ZuInt32 cRead = 0;
    const bool bRead = m_pInner->ReadBytes(out_pData, (ZuInt32)uTake, cRead);
    // The count reported by the inner stream is forced into 0 through uTake, so the subtraction
    // below cannot wrap m_uLeft around.
    const ZuUInt32 uGot = cRead > 0 ? ((ZuUInt32)cRead < uTake ? (ZuUInt32)cRead : uTake) : 0;
    m_uLeft -= uGot;
    out_cRead = (ZuInt32)uGot;
    if (!bRead || uGot != uTake) {
      // The stream ended inside the record: nothing more of it can be read.
      m_bStreamEnded = true;
      return false;
    }
    // False here means the container asked for more than its record holds. The stream itself is
    // still in step.
    return uTake == uAsked;
  }
  // What the container left unread, which SetContainerHistory must skip to reach the next record.
  ZuUInt32 Left() const { return m_uLeft; }
  bool StreamEnded() const { return m_bStreamEnded; }

 private:
  ZU::IReadBytes* m_pInner;
  ZuUInt32 m_uLeft;
  // Set only when the inner stream fails or falls short, so the caller can tell a truncated file
  // from a container that read past its record.
  bool m_bStreamEnded = false;
};

// Bytes are read through a bounded scratch buffer, so that a count from save data never sizes an
// allocation.
const ZuUInt32 kDiscardChunk = 4096;

class Discarder {
 public:
  // Frees the buffer on whichever return path leaves the owning function.
  ~Discarder() {
    if (m_pScratch) ZU::MemoryMgr::Free(ZuMemID_Object, m_pScratch);
  }
  // Moves the stream forward by reading and dropping bytes, as IReadBytes is used here only for
  // reading. A count of 10000 is read as 4096, 4096 and 1808.
  ZURESULT Skip(ZU::IReadBytes* in_pBytes, ZuUInt32 in_uCount) {
    if (in_uCount == 0) return ZU_Success;
    // The buffer is allocated at the first non-empty skip and kept for later ones, so data with
    // nothing to skip needs no allocation.
    if (!m_pScratch) {
      m_pScratch = (ZuUInt8*)ZU::MemoryMgr::Malloc(ZuMemID_Object, kDiscardChunk);
      if (!m_pScratch) return ZU_InsufficientMemory;
    }
    while (in_uCount > 0) {
      const ZuUInt32 uChunk = in_uCount < kDiscardChunk ? in_uCount : kDiscardChunk;
      ZuInt32 cRead = 0;
      // A short chunk means the data ended before the count promised, so the skip fails instead of
      // going on out of step.
      if (!in_pBytes->ReadBytes(m_pScratch, (ZuInt32)uChunk, cRead) || cRead != (ZuInt32)uChunk) return ZU_Fail;
      in_uCount -= uChunk;
    }
    return ZU_Success;
  }

 private:
  ZuUInt8* m_pScratch = nullptr;
};

}  // namespace

namespace ZU {
namespace SoundEngine {

// ---- game syncs

ZURESULT SetRTPCValue(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                      ZuTimeMs in_uValueChangeDuration, ZuCurveInterpolation in_eFadeCurve,
                      bool in_bBypassInternalValueInterpolation) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // Playing ID 0 marks the value as not tied to one playing instance.
  return QueueRtpc(in_rtpcID, in_value, in_gameObjectID, 0, in_uValueChangeDuration, in_eFadeCurve,
                   in_bBypassInternalValueInterpolation);
}

ZURESULT SetRTPCValue(const char* in_pszRtpcName, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                      ZuTimeMs in_uValueChangeDuration, ZuCurveInterpolation in_eFadeCurve,
                      bool in_bBypassInternalValueInterpolation) {
  // Name overloads hash first and then call the ID overload, which checks initialization. A null
  // name, or one that hashes to 0, therefore gives ZU_InvalidID even before the engine is
  // initialized.
  const ZuUInt32 id = IDOf(in_pszRtpcName);
  if (id == 0) return ZU_InvalidID;
  return SetRTPCValue(id, in_value, in_gameObjectID, in_uValueChangeDuration, in_eFadeCurve,
                      in_bBypassInternalValueInterpolation);
}

ZURESULT SetRTPCValueByPlayingID(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuPlayingID in_playingID,
                                 ZuTimeMs in_uValueChangeDuration, ZuCurveInterpolation in_eFadeCurve,
                                 bool in_bBypassInternalValueInterpolation) {
  // Must come before the playing-ID lookup, so that an uninitialized engine is reported as such
  // and not as an unknown playing ID.
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueRtpcByPlayingID(in_rtpcID, in_value, in_playingID, in_uValueChangeDuration, in_eFadeCurve,
                              in_bBypassInternalValueInterpolation);
}

ZURESULT SetRTPCValueByPlayingID(const char* in_pszRtpcName, ZuRtpcValue in_value, ZuPlayingID in_playingID,
                                 ZuTimeMs in_uValueChangeDuration, ZuCurveInterpolation in_eFadeCurve,
                                 bool in_bBypassInternalValueInterpolation) {
  const ZuUInt32 id = IDOf(in_pszRtpcName);
  if (id == 0) return ZU_InvalidID;
  return SetRTPCValueByPlayingID(id, in_value, in_playingID, in_uValueChangeDuration, in_eFadeCurve,
                                 in_bBypassInternalValueInterpolation);
}

ZURESULT ResetRTPCValue(ZuRtpcID in_rtpcID, ZuGameObjectID in_gameObjectID, ZuTimeMs in_uValueChangeDuration,
                        ZuCurveInterpolation in_eFadeCurve, bool in_bBypassInternalValueInterpolation) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The duration, curve and bypass flag describe how the value returns to its default, by the same
  // rules as when one is set.
  return QueueResetRtpc(in_rtpcID, in_gameObjectID, in_uValueChangeDuration, in_eFadeCurve,
                        in_bBypassInternalValueInterpolation);
}

ZURESULT ResetRTPCValue(const char* in_pszRtpcName, ZuGameObjectID in_gameObjectID, ZuTimeMs in_uValueChangeDuration,
                        ZuCurveInterpolation in_eFadeCurve, bool in_bBypassInternalValueInterpolation) {
  const ZuUInt32 id = IDOf(in_pszRtpcName);
  if (id == 0) return ZU_InvalidID;
  return ResetRTPCValue(id, in_gameObjectID, in_uValueChangeDuration, in_eFadeCurve,
                        in_bBypassInternalValueInterpolation);
}

ZURESULT SetSwitch(ZuSwitchGroupID in_switchGroup, ZuSwitchStateID in_switchState, ZuGameObjectID in_gameObjectID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueSwitch(in_switchGroup, in_switchState, in_gameObjectID);
}

ZURESULT SetSwitch(const char* in_pszSwitchGroup, const char* in_pszSwitchState, ZuGameObjectID in_gameObjectID) {
  const ZuUInt32 group = IDOf(in_pszSwitchGroup);
  const ZuUInt32 state = IDOf(in_pszSwitchState);
  // Both names have to resolve, otherwise nothing is queued. The ID overload makes no such test,
  // so a state ID of 0 can be passed only through it.
  if (group == 0 || state == 0) return ZU_InvalidID;
  return SetSwitch(group, state, in_gameObjectID);
}

ZURESULT PostTrigger(ZuUniqueID in_triggerID, ZuGameObjectID in_gameObjectID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueTrigger(in_triggerID, in_gameObjectID);
}

ZURESULT PostTrigger(const char* in_pszTrigger, ZuGameObjectID in_gameObjectID) {
  const ZuUInt32 id = IDOf(in_pszTrigger);
  if (id == 0) return ZU_InvalidID;
  return PostTrigger(id, in_gameObjectID);
}

// Skips neither the transition nor the external handler; the name overload ends up here as well.
ZURESULT SetState(ZuStateGroupID in_stateGroup, ZuStateID in_state) { return SetState(in_stateGroup, in_state, false, false); }

ZURESULT SetState(ZuStateGroupID in_stateGroup, ZuStateID in_state, bool in_bSkipTransitionTime,
                  bool in_bSkipExternalStateHandler) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueState(in_stateGroup, in_state, in_bSkipTransitionTime, in_bSkipExternalStateHandler);
}

ZURESULT SetState(const char* in_pszStateGroup, const char* in_pszState) {
  const ZuUInt32 group = IDOf(in_pszStateGroup);
  const ZuUInt32 state = IDOf(in_pszState);
  if (group == 0 || state == 0) return ZU_InvalidID;
  return SetState(group, state);
}

// ---- object parameters

ZURESULT SetGameObjectAuxSendValues(ZuGameObjectID in_gameObjectID, ZuAuxSendValue* io_pAuxSendValues,
                                    ZuUInt32 in_uNumSendValues) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!io_pAuxSendValues && in_uNumSendValues > 0) return ZU_InvalidParameter;
  const ZuUInt64 uSize = ZuQueuedMsg::SizeForCount(ZuQueuedMsg::Sizeof_GameObjEnvValues(), sizeof(ZuAuxSendValue),
                                                   in_uNumSendValues);
  // An oversized count is refused before the loop below, so in that case the caller's values are
  // left untouched.
  if (uSize > g_pAudioMgr->VariableSizeLimit()) return ZU_InvalidParameter;
  for (ZuUInt32 i = 0; i < in_uNumSendValues; ++i) {
    if (!IsFinite(io_pAuxSendValues[i].fControlValue)) return ZU_InvalidFloatValue;
    // Clamping writes back into the caller's array, so 20 is seen there as 16 afterwards. If a
    // later entry is not finite, the earlier ones stay clamped although nothing is queued.
    io_pAuxSendValues[i].fControlValue = Clamp(io_pAuxSendValues[i].fControlValue, 16.0f);
  }
  ZuQueuedMsg* pMsg;
  // Reserved only after all values have passed, so no error path needs to void a record.
  const ZURESULT eResult = g_pAudioMgr->ReserveVariableSize(QueuedMsgType_GameObjEnvValues, uSize, pMsg);
  if (eResult != ZU_Success) return eResult;
  pMsg->gameobjenvvalues.gameObjID = in_gameObjectID;
  pMsg->gameobjenvvalues.uNumValues = in_uNumSendValues;
  // With a count of zero the array may be null, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (in_uNumSendValues > 0)
    memcpy(pMsg->gameobjenvvalues.pEnvValues, io_pAuxSendValues, sizeof(ZuAuxSendValue) * in_uNumSendValues);
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT SetGameObjectOutputBusVolume(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                      ZuReal32 in_fControlValue) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!IsFinite(in_fControlValue)) return ZU_InvalidFloatValue;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_GameObjDryLevel, ZuQueuedMsg::Sizeof_GameObjDryLevel());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->gameobjdrylevel.emitter.gameObjID = in_emitterObjID;
  pMsg->gameobjdrylevel.listener.gameObjID = in_listenerObjID;
  // Clamped to 0 through 16 like the auxiliary sends; the caller's value was passed by copy and
  // does not change.
  pMsg->gameobjdrylevel.fValue = Clamp(in_fControlValue, 16.0f);
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT SetObjectObstructionAndOcclusion(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                          ZuReal32 in_fObstructionLevel, ZuReal32 in_fOcclusionLevel) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // Both levels are tested before the reservation, so one bad level rejects the pair.
  if (!IsFinite(in_fObstructionLevel) || !IsFinite(in_fOcclusionLevel)) return ZU_InvalidFloatValue;
  ZuQueuedMsg* pMsg = Reserve(QueuedMsgType_GameObjObstruction, ZuQueuedMsg::Sizeof_GameObjObstruction());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->gameobjobstr.emitter.gameObjID = in_emitterObjID;
  pMsg->gameobjobstr.listener.gameObjID = in_listenerObjID;
  pMsg->gameobjobstr.fObstructionLevel = Clamp(in_fObstructionLevel, 1.0f);
  pMsg->gameobjobstr.fOcclusionLevel = Clamp(in_fOcclusionLevel, 1.0f);
  Commit(pMsg);
  return ZU_Success;
}

ZURESULT SetMultipleObstructionAndOcclusion(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                            ZuObstructionOcclusionValues* io_pObstructionOcclusionValues,
                                            ZuUInt32 in_uNumOcclusionObstruction) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!io_pObstructionOcclusionValues && in_uNumOcclusionObstruction > 0) return ZU_InvalidParameter;
  const ZuUInt64 uSize = ZuQueuedMsg::Sizeof_GameObjMultiObstruction(in_uNumOcclusionObstruction);
  if (uSize > g_pAudioMgr->VariableSizeLimit()) return ZU_InvalidParameter;
  for (ZuUInt32 i = 0; i < in_uNumOcclusionObstruction; ++i) {
    ZuObstructionOcclusionValues& v = io_pObstructionOcclusionValues[i];
    if (!IsFinite(v.obstruction)) return ZU_InvalidFloatValue;
    v.obstruction = Clamp(v.obstruction, 1.0f);
    // The obstruction of this entry is already clamped in the caller's array when its occlusion is
    // found invalid. As with the auxiliary sends, the array is changed in place and may be partly
    // processed on failure.
    if (!IsFinite(v.occlusion)) return ZU_InvalidFloatValue;
    v.occlusion = Clamp(v.occlusion, 1.0f);
  }
  ZuQueuedMsg* pMsg;
  const ZURESULT eResult = g_pAudioMgr->ReserveVariableSize(QueuedMsgType_GameObjMultipleObstruction, uSize, pMsg);
  if (eResult != ZU_Success) return eResult;
  ZuQueuedMsg_GameObjMultipleObstruction& body = pMsg->gameobjmultiobstr;
  body.emitter.gameObjID = in_emitterObjID;
  body.listener.gameObjID = in_listenerObjID;
  body.uNumObstructionOcclusionValues = in_uNumOcclusionObstruction;
  if (in_uNumOcclusionObstruction > 0)
    memcpy(body.pObstructionOcclusionValues, io_pObstructionOcclusionValues,
           sizeof(ZuObstructionOcclusionValues) * in_uNumOcclusionObstruction);
  Commit(pMsg);
  return ZU_Success;
}

// ---- engine-wide limits

ZURESULT SetVolumeThreshold(ZuReal32 in_fVolumeThresholdDB) {
  if (!IsFinite(in_fVolumeThresholdDB)) return ZU_InvalidFloatValue;
  // The game priority tells the internal setter where the request comes from. Only the finite test
  // is made here; the setter's result is returned as it is.
  return SetVolumeThresholdInternal(in_fVolumeThresholdDB, ZuCommandPriority_Game);
}

ZURESULT SetMaxNumVoicesLimit(ZuUInt16 in_maxNumberVoices) {
  // A limit of zero voices is refused; other values go to the internal setter.
  if (in_maxNumberVoices == 0) return ZU_InvalidParameter;
  return SetMaxNumVoicesLimitInternal(in_maxNumberVoices, ZuCommandPriority_Game);
}

ZURESULT SetJobMgrMaxActiveWorkers(ZuJobType in_jobType, ZuUInt32 in_uNewMaxActiveWorkers) {
  // Without a worker-request callback in the settings there is no job manager to limit, so this
  // reports the same code as an uninitialized engine.
  if (!IsInitialized() || !g_settings.settingsJobManager.fnRequestJobWorker) return ZU_NotInitialized;
  if ((ZuUInt32)in_jobType > (ZuUInt32)ZuJobType_SpatialAudio || in_uNewMaxActiveWorkers == 0)
    return ZU_InvalidParameter;
  // Applied directly on the caller's thread, with no record queued.
  ZU::JobMgr::SetMaxActiveWorkers(in_jobType, in_uNewMaxActiveWorkers);
  return ZU_Success;
}

// ---- container history

ZURESULT GetContainerHistory(ZU::IWriteBytes* in_pBytes) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pBytes) return ZU_InvalidParameter;
  // With no index there are no containers, so an empty history is a success.
  if (!g_pIndex) return ZU_Success;
  // The global lock is taken before the table's read lock and both are held through the whole
  // walk, including the writes to the caller's stream, so a slow stream keeps them held.
  CZuFunctionCritical globalLock;
  CZuIndexBase& table = g_pIndex->Table(CZuIndexable::AudioNode);
  AutoIndexReadLock lock(table);
  // Each history is built in memory first because its byte count must be written ahead of its
  // bytes. One buffer serves all nodes and is cleared between them.
  ZU::WriteBytesMem history;
  history.SetMemPool(ZuMemID_Object);
  for (ZuIndexableMap::Iterator it = table.m_mapIDToPtr.Begin(); it != table.m_mapIDToPtr.End(); ++it) {
    CZuParameterNodeBase* pNode = static_cast<CZuParameterNodeBase*>(*it);
    // The category test is what makes the cast to CZuRanSeqCntr below valid.
    if (pNode->NodeCategory() != ZuNodeCategory_RanSeqCntr) continue;
    history.Clear();
    // A record is the node ID, the byte count and then the bytes, so a 12-byte history takes 20
    // bytes in the stream. The chain stops at the first failure, and an empty history is written
    // as ID and count alone.
    const bool bOk = static_cast<CZuRanSeqCntr*>(pNode)->SerializeHistory(&history) == ZU_Success &&
                     WriteU32(in_pBytes, pNode->ID()) && WriteU32(in_pBytes, (ZuUInt32)history.Count()) &&
                     (history.Count() == 0 || WriteAll(in_pBytes, history.Bytes(), history.Count()));
    // Serialization and write failures share this code. Records written before the failure remain
    // in the stream.
    if (!bOk) return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

// Reads records in the layout GetContainerHistory writes until the stream ends between two of
// them. On an error, the records already handed to their containers stay applied.
ZURESULT SetContainerHistory(ZU::IReadBytes* in_pBytes) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pBytes) return ZU_InvalidParameter;
  CZuFunctionCritical globalLock;
  // Declared outside the loop so that one scratch buffer serves all the skipped records.
  Discarder discard;
  for (;;) {
    ZuUInt32 nodeID = 0, uCount = 0;
    const ReadU32Result eID = ReadU32(in_pBytes, nodeID);
    if (eID == Read_End) return ZU_Success;
    // Once an ID has been read a count must follow, so even a plain end of stream at that point is
    // a failure.
    if (eID == Read_Short || ReadU32(in_pBytes, uCount) != Read_Done) return ZU_Fail;
    // The lookup adds a reference, which each path below must release exactly once. A missing
    // index is handled like an unknown ID.
    CZuIndexable* pObj = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, nodeID) : nullptr;
    CZuParameterNodeBase* pNode = static_cast<CZuParameterNodeBase*>(pObj);
    if (pNode && pNode->NodeCategory() != ZuNodeCategory_RanSeqCntr) {
      // Only a container reads a record; another node's is skipped like an unknown node's.
      pNode->Release();
      pNode = nullptr;
    }
    // Starts as the whole record, which is right for an unknown node: nothing has read any of it
    // yet.
    ZuUInt32 uLeft = uCount;
    if (pNode) {
      RecordReader record(in_pBytes, uCount);
      const ZURESULT eResult = static_cast<CZuRanSeqCntr*>(pNode)->DeserializeHistory(&record);
      // Released before the results are examined, so that the early returns below do not leak the
      // reference.
      pNode->Release();
      if (eResult != ZU_Success) return eResult;
      // A container may report success although the stream broke off inside its record, so this is
      // checked separately.
      if (record.StreamEnded()) return ZU_Fail;
      // If the record holds 20 bytes and the container took 12, the remaining 8 are skipped so
      // that the next read starts on a node ID.
      uLeft = record.Left();
    }
    const ZURESULT eSkip = discard.Skip(in_pBytes, uLeft);
    if (eSkip != ZU_Success) return eSkip;
  }
}

}  // namespace SoundEngine
}  // namespace ZU
