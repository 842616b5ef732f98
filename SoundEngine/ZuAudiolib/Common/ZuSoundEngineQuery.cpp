/*
 * Answers the game's questions about objects, listeners, game syncs, nodes and playing sounds
 * directly on the calling thread, without queueing anything. A typical call checks that the engine
 * is up, takes the global lock, finds its object through the registry, the index or a manager, and
 * copies the answer into the caller's memory before the lock goes. Pointers found this way are
 * valid only under that lock, and nodes and events also carry a reference that must be released.
 * The overloads that take a name hash it and forward to the one that takes an ID.
 */
#include "ZU/SoundEngine/Common/ZuSoundEngineQuery.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

namespace ZU {
namespace SoundEngine {
namespace Query {

namespace {

// Under the global lock.
CZuRegisteredObj* Obj(ZuGameObjectID in_id) { return g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr; }

// Null means either that the object isn't registered or that it lacks this component; callers
// can't tell which. The pointer may be used only while the caller holds the lock.
template <class T>
T* Component(ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = Obj(in_id);
  return pObj ? pObj->GetComponent<T>() : nullptr;
}

// As GetListeners: count is the number held, the first min(capacity, number) are copied, and a
// short capacity (a null array has none) is ZU_Fail.
template <class T, class Source>
ZURESULT CopyOut(const Source& in_items, ZuUInt32 in_uNum, T* out_aItems, ZuUInt32& io_ruCount) {
  // The capacity must be read before the count is overwritten with the number held. With 3 items
  // and room for 2, two are copied, the count becomes 3 and the result is ZU_Fail. A null array
  // with nothing to copy is ZU_Success.
  const ZuUInt32 uCapacity = out_aItems ? io_ruCount : 0;
  io_ruCount = in_uNum;
  for (ZuUInt32 i = 0; i < in_uNum && i < uCapacity; ++i) out_aItems[i] = in_items[i];
  return uCapacity < in_uNum ? ZU_Fail : ZU_Success;
}

// The object may be null, as Obj returns for an unregistered ID. The key then names no object, and
// with playing ID 0 as well it asks for no narrower scope than the global one.
ZuRTPCKey KeyOf(CZuRegisteredObj* in_pObj, ZuPlayingID in_playingID) {
  ZuRTPCKey key;
  key.pGameObj = in_pObj;
  key.playingID = in_playingID;
  return key;
}

// The node of the AudioNode table with a reference, under the global lock held by the caller.
CZuParameterNodeBase* Node(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_id))
                  : nullptr;
}

// A missing node gives ZU_IDNotFound; a node without the property gives ZU_PartialSuccess and
// leaves out_value alone. The node is released before the result is tested, so both outcomes
// return the reference.
template <class T>
ZURESULT CustomProperty(ZuUniqueID in_ObjectID, ZuUInt32 in_uPropID, T& out_value) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  CZuParameterNodeBase* pNode = Node(in_ObjectID);
  if (!pNode) return ZU_IDNotFound;
  ZuReal32 f = 0.0f;
  const bool bFound = pNode->FindCustomProp(in_uPropID, f);
  pNode->Release();
  if (!bFound) return ZU_PartialSuccess;
  // The stored 32 bits, read as the caller asks.
  memcpy(&out_value, &f, sizeof(out_value));
  return ZU_Success;
}

// The copy in CustomProperty takes its size from the output type, so an integer wider than the
// float would read past it.
static_assert(sizeof(ZuInt32) == sizeof(ZuReal32), "custom properties are 32-bit values");

}  // namespace

// An object may have several positions; only the first is returned.
ZURESULT GetPosition(ZuGameObjectID in_gameObjectID, ZuWorldTransform& out_rPosition) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const CZuEmitter* pEmitter = Component<CZuEmitter>(in_gameObjectID);
  if (!pEmitter) return ZU_IDNotFound;
  const ZuPositionStore& store = pEmitter->m_PositionRegistry;
  if (store.m_uNumPosition && store.m_aPosition) {
    out_rPosition = store.m_aPosition[0].position;
  } else {
    // An emitter without a position is no error. It gets a default transform whose orientation is
    // set to front +Z and top +Y, so the vectors are unit length and at right angles.
    out_rPosition = ZuWorldTransform();
    out_rPosition.orientationFront = ZuVector{0.f, 0.f, 1.f};
    out_rPosition.orientationTop = ZuVector{0.f, 1.f, 0.f};
  }
  return ZU_Success;
}

// A null array can be used to ask for the number: the count is then filled in, and the result is
// ZU_Fail unless the set is empty.
ZURESULT GetListeners(ZuGameObjectID in_gameObjectID, ZuGameObjectID* out_aListenerIDs, ZuUInt32& io_ruNumListeners) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const CZuRegisteredObj* pObj = Obj(in_gameObjectID);
  if (!pObj) return ZU_IDNotFound;
  const ZuListenerSet& set = pObj->GetListeners();
  return CopyOut(set, set.Length(), out_aListenerIDs, io_ruNumListeners);
}

ZURESULT GetListenerPosition(ZuGameObjectID in_listenerID, ZuWorldTransform& out_rPosition) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const CZuListener* pListener = Component<CZuListener>(in_listenerID);
  // A missing listener is ZU_Fail here, ZU_InvalidParameter in GetListenerSpatialization and
  // ZU_IDNotFound for the emitter in GetPosition. Callers that compare codes depend on the
  // difference.
  if (!pListener) return ZU_Fail;
  out_rPosition = pListener->data.position;
  return ZU_Success;
}

ZURESULT GetListenerSpatialization(ZuGameObjectID in_listenerID, bool& out_rSpatialized,
                                   ZuReal32* out_aVolumeOffsets, ZuUInt32& io_ruNumVolumeOffsets,
                                   ZuChannelConfig& out_channelConfig) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const CZuListener* pListener = Component<CZuListener>(in_listenerID);
  if (!pListener) return ZU_InvalidParameter;
  // These two are written before the offsets are copied, so they are valid even when the array is
  // too short and the call returns ZU_Fail.
  out_rSpatialized = pListener->data.bSpatialized;
  out_channelConfig = pListener->userDefinedConfig;
  // Copied while the lock is held: the listener's own array may be replaced by the next frame.
  const ZuReal32* pGains = pListener->pUserDefinedSpeakerGainsDB;
  // Without user-defined gains the number is 0, which also keeps CopyOut from reading through the
  // null pointer.
  const ZuUInt32 uNum = pGains ? pListener->userDefinedConfig.uNumChannels : 0;
  return CopyOut(pGains, uNum, out_aVolumeOffsets, io_ruNumVolumeOffsets);
}

// io_rValueType is both question and answer: it goes in as the narrowest scope to look at and
// comes back as the scope that supplied the value. A caller that reuses the variable has to set it
// again before each call.
ZURESULT GetRTPCValue(ZuRtpcID in_rtpcID, ZuGameObjectID in_gameObjectID, ZuPlayingID in_playingID,
                      ZuReal32& out_rValue, RTPCValue_type& io_rValueType) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const ZuGameSyncID id{in_rtpcID, ZuGameSyncType_GameParameter};
  ZuRTPCKey key;
  switch (io_rValueType) {
    case RTPCValue_Global:
      break;
    case RTPCValue_GameObject:
      key = KeyOf(Obj(in_gameObjectID), 0);
      break;
    case RTPCValue_PlayingID: {
      ZuGameObjectID objID = in_gameObjectID;
      // A playing ID alone is enough: its game object is looked up so that the key can name both.
      if (objID == ZU_INVALID_GAME_OBJECT && in_playingID != 0 && g_pPlayingMgr)
        objID = g_pPlayingMgr->GetGameObjectFromPlayingID(in_playingID);
      key = KeyOf(Obj(objID), in_playingID);
      break;
    }
    // Any other type, RTPCValue_Default included, skips the scopes and asks only for the
    // parameter's default value.
    default: {
      ZuReal32 f = 0.0f;
      if (g_pGameSyncMgr && g_pGameSyncMgr->GetDefaultGameSyncValue(id, f) == ZU_Success) {
        out_rValue = f;
        io_rValueType = RTPCValue_Default;
        return ZU_Success;
      }
      out_rValue = 0.0f;
      io_rValueType = RTPCValue_Unavailable;
      return ZU_IDNotFound;
    }
  }
  ZuReal32 f = 0.0f;
  // The key is passed in as the scope wanted and also as the place for the scope found, which the
  // last lines of the function read.
  const ZURESULT r = g_pGameSyncMgr ? g_pGameSyncMgr->GetGameSyncValue(id, key, f, &key) : ZU_IDNotFound;
  // ZU_PartialSuccess means that no scope had a value and f holds the default. For the caller that
  // is a success, with the type telling the difference.
  if (r == ZU_PartialSuccess) {
    out_rValue = f;
    io_rValueType = RTPCValue_Default;
    return ZU_Success;
  }
  if (r != ZU_Success) {
    io_rValueType = RTPCValue_Unavailable;
    return ZU_IDNotFound;
  }
  out_rValue = f;
  // Tested from narrow to wide. If playing ID 12 was asked for but the value was set on its
  // object, the key comes back with playing ID 0 and an object, giving RTPCValue_GameObject.
  io_rValueType = key.playingID ? RTPCValue_PlayingID : key.pGameObj ? RTPCValue_GameObject : RTPCValue_Global;
  return ZU_Success;
}

ZURESULT GetRTPCValue(const char* in_pszRtpcName, ZuGameObjectID in_gameObjectID, ZuPlayingID in_playingID,
                      ZuReal32& out_rValue, RTPCValue_type& io_rValueType) {
  return GetRTPCValue(GetIDFromString(in_pszRtpcName), in_gameObjectID, in_playingID, out_rValue, io_rValueType);
}

ZURESULT GetSwitch(ZuSwitchGroupID in_switchGroup, ZuGameObjectID in_gameObjectID, ZuSwitchStateID& out_rSwitchState) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  ZuGSValue v;
  // The lookup writes through the float member and the switch ID is read from the same bits as an
  // integer, with no conversion. Zeroing first gives a defined value if nothing is written.
  v.u = 0;
  const ZURESULT r = g_pGameSyncMgr ? g_pGameSyncMgr->GetGameSyncValue({in_switchGroup, ZuGameSyncType_Switch},
                                                                       KeyOf(Obj(in_gameObjectID), 0), v.f)
                                    : ZU_IDNotFound;
  out_rSwitchState = r == ZU_IDNotFound ? 0 : v.u;
  return r;
}

ZURESULT GetSwitch(const char* in_pstrSwitchGroupName, ZuGameObjectID in_gameObjectID,
                   ZuSwitchStateID& out_rSwitchState) {
  return GetSwitch(GetIDFromString(in_pstrSwitchGroupName), in_gameObjectID, out_rSwitchState);
}

ZURESULT GetState(ZuStateGroupID in_stateGroup, ZuStateID& out_rState) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  if (!g_pStateMgr) return ZU_IDNotFound;
  return g_pStateMgr->GetState(in_stateGroup, out_rState) ? ZU_Success : ZU_IDNotFound;
}

ZURESULT GetState(const char* in_pstrStateGroupName, ZuStateID& out_rState) {
  return GetState(GetIDFromString(in_pstrStateGroupName), out_rState);
}

// Unlike CopyOut, a short array is no failure here: with 5 sends and room for 3, three are copied,
// the count becomes 3 and the result is ZU_Success. A null array or a count of 0 is refused, so
// the total can't be asked for.
ZURESULT GetGameObjectAuxSendValues(ZuGameObjectID in_gameObjectID, ZuAuxSendValue* out_paAuxSendValues,
                                    ZuUInt32& io_ruNumSendValues) {
  if (!out_paAuxSendValues || io_ruNumSendValues == 0) return ZU_InvalidParameter;
  if (!IsInitialized()) return ZU_NotInitialized;
  ZuAuxSendsArray sends;
  {
    // The sends are gathered into a local array under the lock. The copy to the caller needs no
    // lock, as it touches nothing shared.
    CZuFunctionCritical globalLock;
    const CZuRegisteredObj* pObj = Obj(in_gameObjectID);
    if (!pObj) return ZU_IDNotFound;
    if (const CZuConnectedListeners* pListeners = pObj->GetConnectedListeners())
      pListeners->GetAuxGains(sends, 1.0f, 0.0f, 0.0f);
  }
  const ZuUInt32 n = sends.Length() < io_ruNumSendValues ? sends.Length() : io_ruNumSendValues;
  for (ZuUInt32 i = 0; i < n; ++i)
    out_paAuxSendValues[i] = ZuAuxSendValue{sends[i].listenerID, sends[i].auxBusID, sends[i].fControlValue};
  io_ruNumSendValues = n;
  // The array's memory is given back explicitly. The early return above comes before anything was
  // put into it.
  sends.Term();
  return ZU_Success;
}

ZURESULT GetGameObjectDryLevelValue(ZuGameObjectID in_EmitterID, ZuGameObjectID in_ListenerID,
                                    ZuReal32& out_rfControlValue) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  // Reads the component on the emitter itself. A registered object that has none gets
  // ZU_IDNotFound, just like an unknown one.
  const CZuConnectedListeners* pOwn = Component<CZuConnectedListeners>(in_EmitterID);
  if (!pOwn) return ZU_IDNotFound;
  out_rfControlValue = pOwn->GetUserGain(in_ListenerID);
  return ZU_Success;
}

ZURESULT GetObjectObstructionAndOcclusion(ZuGameObjectID in_EmitterID, ZuGameObjectID in_ListenerID,
                                          ZuReal32& out_rfObstructionLevel, ZuReal32& out_rfOcclusionLevel) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  const CZuEmitter* pEmitter = Component<CZuEmitter>(in_EmitterID);
  if (!pEmitter) return ZU_IDNotFound;
  const ZuPerLstnrObjData* pRays = pEmitter->m_PositionRegistry.GetListenerData(in_ListenerID);
  // Only the first ray is reported, whatever their number. With no data for this listener both
  // levels are 0 and the call still succeeds.
  const bool bRay = pRays && pRays->Length() > 0;
  out_rfObstructionLevel = bRay ? (*pRays)[0].obstruction : 0.0f;
  out_rfOcclusionLevel = bRay ? (*pRays)[0].occlusion : 0.0f;
  return ZU_Success;
}

// A null array is accepted only with a count of 0. The reference keeps the event alive during the
// query and is released before its result is returned.
ZURESULT QueryAudioObjectIDs(ZuUniqueID in_eventID, ZuUInt32& io_ruNumItems, ZuObjectInfo* out_aObjectInfos) {
  if (!out_aObjectInfos && io_ruNumItems != 0) return ZU_InvalidParameter;
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  CZuEvent* pEvent = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(in_eventID) : nullptr;
  if (!pEvent) return ZU_IDNotFound;
  const ZURESULT r = pEvent->QueryAudioObjectIDs(io_ruNumItems, out_aObjectInfos);
  pEvent->Release();
  return r;
}

ZURESULT QueryAudioObjectIDs(const char* in_pszEventName, ZuUInt32& io_ruNumItems, ZuObjectInfo* out_aObjectInfos) {
  const ZuUniqueID id = GetIDFromString(in_pszEventName);
  if (id == 0) return ZU_IDNotFound;
  return QueryAudioObjectIDs(id, io_ruNumItems, out_aObjectInfos);
}

ZURESULT GetPositioningInfo(ZuUniqueID in_ObjectID, ZuPositioningInfo& out_rPositioningInfo) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  CZuParameterNodeBase* pNode = Node(in_ObjectID);
  if (!pNode) return ZU_IDNotFound;
  // The result is kept in r so that the node can be released on success and failure alike.
  const ZURESULT r = pNode->GetStatic3DParams(out_rPositioningInfo);
  pNode->Release();
  return r;
}

ZURESULT GetActiveGameObjects(ZuGameObjectsList& io_GameObjectList) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  return g_pRegistryMgr ? g_pRegistryMgr->GetActiveGameObjects(io_GameObjectList) : ZU_Fail;
}

// False covers an engine that isn't up as well as an unknown or inactive object.
bool GetIsGameObjectActive(ZuGameObjectID in_GameObjId) {
  if (!IsInitialized()) return false;
  CZuFunctionCritical globalLock;
  return g_pRegistryMgr && g_pRegistryMgr->IsGameObjectActive(in_GameObjId);
}

ZURESULT GetMaxRadius(ZuRadiusList& io_RadiusList) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuFunctionCritical globalLock;
  return CZuURenderer::GetMaxRadius(io_RadiusList);
}

ZuReal32 GetMaxRadius(ZuGameObjectID in_GameObjId) {
  // The return value is a radius, not a result code, so a negative number marks the engine not
  // being up.
  if (!IsInitialized()) return -1.0f;
  CZuFunctionCritical globalLock;
  return CZuURenderer::GetMaxRadius(in_GameObjId);
}

// The two overloads differ only in how the stored bits are read. Nothing checks the choice, so the
// caller has to know the property's type.
ZURESULT GetCustomPropertyValue(ZuUniqueID in_ObjectID, ZuUInt32 in_uPropID, ZuInt32& out_iValue) {
  return CustomProperty(in_ObjectID, in_uPropID, out_iValue);
}

ZURESULT GetCustomPropertyValue(ZuUniqueID in_ObjectID, ZuUInt32 in_uPropID, ZuReal32& out_fValue) {
  return CustomProperty(in_ObjectID, in_uPropID, out_fValue);
}

// This and the two calls below take no global lock themselves, whereas GetRTPCValue calls the
// playing manager while holding it. 0 is returned when the engine isn't up.
ZuUniqueID GetEventIDFromPlayingID(ZuPlayingID in_playingID) {
  return IsInitialized() && g_pPlayingMgr ? g_pPlayingMgr->GetEventIDFromPlayingID(in_playingID) : 0;
}

ZuGameObjectID GetGameObjectFromPlayingID(ZuPlayingID in_playingID) {
  return IsInitialized() && g_pPlayingMgr ? g_pPlayingMgr->GetGameObjectFromPlayingID(in_playingID)
                                          : ZU_INVALID_GAME_OBJECT;
}

ZURESULT GetPlayingIDsFromGameObject(ZuGameObjectID in_GameObjId, ZuUInt32& io_ruNumIDs, ZuPlayingID* out_aPlayingIDs) {
  // One code, ZU_Fail, covers both conditions here, where other calls return ZU_NotInitialized;
  // the count is then left unchanged.
  if (!IsInitialized() || !g_pPlayingMgr) return ZU_Fail;
  return g_pPlayingMgr->GetPlayingIDsFromGameObject(in_GameObjId, io_ruNumIDs, out_aPlayingIDs);
}

}  // namespace Query
}  // namespace SoundEngine
}  // namespace ZU
