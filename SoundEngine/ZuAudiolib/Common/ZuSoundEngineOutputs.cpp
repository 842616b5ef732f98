// The output calls of the interface: checks on the caller's thread, then one record, or a read of
// the output manager under the global lock.
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// The cast widens the device number before the shift; a 32-bit value shifted by 32 would be
// undefined. Device 2 on share set 5 gives 0x0000000200000005, and device 0 gives the share set
// number itself.
ZuOutputDeviceID Pack(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice) {
  return ((ZuOutputDeviceID)in_idDevice << 32) | in_shareSet;
}

// A share set other than 0 must be loaded, "System" too: the main output does not come this way.
bool ShareSetKnown(ZuUniqueID in_shareSet) {
  // FindSinkPlugin needs somewhere to put the key it finds, but only its yes or no counts here.
  // Share set 0 passes without a lookup.
  ZuPluginID key = 0;
  return in_shareSet == 0 || CZuAudioDevice::FindSinkPlugin(in_shareSet, key);
}

// Turns a null reservation into ZU_CommandTooLarge. On ZU_Success the caller holds a reserved
// record and has to pass it to FinishWrite, even when it can no longer fill it; SetSpeakerAngles
// shows that case.
ZURESULT QueueFixed(ZuQueuedMsgType in_eType, ZuUInt32 in_uSize, ZuQueuedMsg*& out_pMsg) {
  out_pMsg = g_pAudioMgr->ReserveQueue(in_eType, in_uSize);
  return out_pMsg ? ZU_Success : ZU_CommandTooLarge;
}

// One record of a fixed size, filled by in_fill and committed.
template <typename F>
ZURESULT Queue(ZuQueuedMsgType in_eType, ZuUInt32 in_uSize, F&& in_fill) {
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(in_eType, in_uSize, pMsg);
  if (e != ZU_Success) return e;
  // The filler runs before Queue returns, so the lambdas below may capture their caller's
  // parameters by reference. When the reservation fails it isn't called at all.
  in_fill(*pMsg);
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// The bytes copied into ZuMemID_Object, with a terminating zero after them; null when out of memory.
char* CopyBytes(const void* in_pData, ZuUInt32 in_uSize) {
  // The size is widened to size_t before 1 is added, so with a 64-bit size_t the largest 32-bit
  // size doesn't wrap to 0. Three bytes "abc" take four, and p[3] is the zero.
  char* p = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, (size_t)in_uSize + 1));
  if (!p) return nullptr;
  memcpy(p, in_pData, in_uSize);
  p[in_uSize] = 0;
  return p;
}

// Takes ownership of the name, whatever the result: a failed reservation frees it here, a
// committed record carries it away. Callers must not free or use the pointer afterwards. Null is a
// valid argument and is how StopOutputCapture asks for the stop.
ZURESULT QueueCaptureName(char* in_pszOwnedName) {
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_StartStopOutputCapture, ZuQueuedMsg::Sizeof_StartStopCapture(), pMsg);
  if (e != ZU_Success) {
    if (in_pszOwnedName) ZU::MemoryMgr::Free(ZuMemID_Object, in_pszOwnedName);
    return e;
  }
  pMsg->outputCapture.szFileName.m_pPtr = in_pszOwnedName;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// The copy is made before a record is reserved, so running out of memory leaves nothing in the
// queue to finish. If the reservation then fails, the copy is still ours and is freed.
ZURESULT QueueMarker(const void* in_pData, ZuUInt32 in_uSize) {
  char* pCopy = CopyBytes(in_pData, in_uSize);
  if (!pCopy) return ZU_InsufficientMemory;
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_AddOutputCaptureMarker, ZuQueuedMsg::Sizeof_AddOutputCaptureMarker(), pMsg);
  if (e != ZU_Success) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pCopy);
    return e;
  }
  pMsg->captureMarker.szMarkerText.m_pPtr = pCopy;
  // The length is the caller's own and leaves out the extra zero that CopyBytes appends. Text
  // "abc" arrives as 4 bytes with its terminator, is stored in 5, and is recorded as 4.
  pMsg->captureMarker.uMarkerTextLength = in_uSize;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// The bus and its parent are read under the global lock: a bank may be loading or unloading it.
ZURESULT CheckTopBus(ZuUniqueID in_idBus) {
  // The lookup adds a reference, which keeps the bus alive until the Release below. A missing
  // index is answered like an unknown bus.
  CZuBus* pBus =
      g_pIndex ? static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, in_idBus)) : nullptr;
  if (!pBus) return ZU_IDNotFound;
  bool bTop;
  {
    // The inner scope drops the lock before the reference is released. The answer is carried out
    // in bTop, so the bus isn't touched after Release.
    CZuFunctionCritical lock;
    bTop = pBus->IsTopBus();
  }
  pBus->Release();
  return bTop ? ZU_Success : ZU_InvalidParameter;
}

// Find hands back a reference, which has to be released at once since only the existence matters.
// The answer holds for the moment of the call; the queued record carries just the ID.
bool AudioDeviceShareSetLoaded(ZuUniqueID in_shareSet) {
  CZuAudioDevice* p = CZuAudioDevice::Find(in_shareSet);
  if (!p) return false;
  p->Release();
  return true;
}

// Refuses NaN and both infinities. An empty array counts as finite, so the caller has to check the
// count itself.
bool AllFinite(const ZuReal32* in_pf, ZuUInt32 in_uCount) {
  for (ZuUInt32 i = 0; i < in_uCount; ++i)
    if (!isfinite(in_pf[i])) return false;
  return true;
}

}  // namespace

namespace ZU {
namespace SoundEngine {

// The two listener checks make pointer and count agree: an array needs at least one entry, and no
// array needs a count of 0. Passing neither is valid and queues an output with no listeners.
// ZU_Success means that the record was committed, not that the output is already running.
ZURESULT AddOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID* out_pDeviceID,
                   const ZuGameObjectID* in_pListenerIDs, ZuUInt32 in_uNumListeners) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  if (in_pListenerIDs && in_uNumListeners == 0) return ZU_InvalidParameter;
  if (!in_pListenerIDs && in_uNumListeners > 0) return ZU_InvalidParameter;
  if (!ShareSetKnown(in_settings.audioDeviceShareset)) return ZU_IDNotFound;
  // The ID follows from the settings alone, so it can be given out without waiting for the audio
  // thread. It is written before the reservation and so is set even if that fails; the caller
  // should go by the return value.
  if (out_pDeviceID) *out_pDeviceID = Pack(in_settings.audioDeviceShareset, in_settings.idDevice);
  ZuQueuedMsg* pMsg = nullptr;
  // The listener IDs are stored inside the record itself, so its size depends on their number. The
  // loop below must write exactly in_uNumListeners entries, the count reserved here. The IDs are
  // copied, so the caller may free its array after the call.
  const ZURESULT e = g_pAudioMgr->ReserveVariableSize(
      QueuedMsgType_AddOutput,
      ZuQueuedMsg::SizeForCount(ZuQueuedMsg::Sizeof_AddOutput(), sizeof(ZuQueuedMsg_GameObjectBase), in_uNumListeners),
      pMsg);
  if (e != ZU_Success) return e;
  pMsg->addOutput.pSettings = in_settings;
  pMsg->addOutput.uOp = 0;
  pMsg->addOutput.uNumListeners = in_uNumListeners;
  for (ZuUInt32 i = 0; i < in_uNumListeners; ++i) pMsg->addOutput.aListenerIDs[i].gameObjID = in_pListenerIDs[i];
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// The ID isn't looked up here. An output that doesn't exist is queued all the same and the caller
// still gets ZU_Success.
ZURESULT RemoveOutput(ZuOutputDeviceID in_idOutput) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return Queue(QueuedMsgType_RemoveOutput, ZuQueuedMsg::Sizeof_RemoveOutput(),
               [&](ZuQueuedMsg& m) { m.removeOutput.idOutput = in_idOutput; });
}

// Two IDs are in play: in_outputDeviceId names the output to be replaced, while the out parameter
// receives the ID packed from the new settings. The old ID is passed by value, so the out pointer
// may point at the caller's variable that held it.
ZURESULT ReplaceOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_outputDeviceId,
                       ZuOutputDeviceID* out_pOutputDeviceId) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!ShareSetKnown(in_settings.audioDeviceShareset)) return ZU_IDNotFound;
  if (out_pOutputDeviceId) *out_pOutputDeviceId = Pack(in_settings.audioDeviceShareset, in_settings.idDevice);
  return Queue(QueuedMsgType_ReplaceOutput, ZuQueuedMsg::Sizeof_ReplaceOutput(), [&](ZuQueuedMsg& m) {
    m.replaceOutput.pSettings = in_settings;
    m.replaceOutput.idOutput = in_outputDeviceId;
  });
}

// Only NaN and infinity are stopped here. Negative volumes and volumes above 1 go into the record
// as given.
ZURESULT SetOutputVolume(ZuOutputDeviceID in_idOutput, ZuReal32 in_fVolume) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!isfinite(in_fVolume)) return ZU_InvalidFloatValue;
  return Queue(QueuedMsgType_SetOutputVolume, ZuQueuedMsg::Sizeof_SetOutputVolume(), [&](ZuQueuedMsg& m) {
    m.setoutputvolume.idDevice = in_idOutput;
    m.setoutputvolume.fVolume = in_fVolume;
  });
}

// With both parts given, the ID is plain packing and needs no lock. If either is 0, the output
// manager is asked for a matching device and that device's real ID is returned. Without a match,
// or before initialisation, the parts are packed as given, so a returned ID doesn't prove that the
// output exists.
ZuOutputDeviceID GetOutputID(ZuUniqueID in_idShareset, ZuUInt32 in_idDevice) {
  if (IsInitialized() && (in_idShareset == 0 || in_idDevice == 0)) {
    CZuFunctionCritical lock;
    // The lookup works on copies, so whatever it does with them, the fallback below still packs
    // the caller's own values.
    ZuUniqueID shareSet = in_idShareset;
    ZuUInt32 idDevice = in_idDevice;
    if (const ZuDevice* p = CZuOutputMgr::GetDevice(shareSet, idDevice, true)) return p->m_uDeviceID;
  }
  return Pack(in_idShareset, in_idDevice);
}

// A null name becomes share set 0, which sends the call through the device lookup of the other
// overload.
ZuOutputDeviceID GetOutputID(const char* in_szShareSet, ZuUInt32 in_idDevice) {
  return GetOutputID(in_szShareSet ? GetIDFromString(in_szShareSet) : 0, in_idDevice);
}

// A default-constructed configuration stands for every failure: engine not up, no such output, or
// an output without a sink. The result is built before the lock is released, so the caller gets a
// copy and no reference into the device.
ZuChannelConfig GetSpeakerConfiguration(ZuOutputDeviceID in_idOutput) {
  if (WaitSoundEngineInit() != ZU_Success) return ZuChannelConfig();
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p || !p->Sink()) return ZuChannelConfig();
  // For an object-based output the channel configuration comes from its 3D audio capabilities,
  // otherwise from the speaker configuration. GetOutputDeviceConfiguration makes no such choice
  // and returns both.
  return p->m_bIsConfigObjectBased ? p->m_3DAudioCaps.channelConfig : p->m_speakerConfig;
}

// Both out parameters are written together or not at all; on an error they keep what the caller
// had in them.
ZURESULT GetOutputDeviceConfiguration(ZuOutputDeviceID in_idOutput, ZuChannelConfig& io_channelConfig,
                                      Zu3DAudioSinkCapabilities& io_capabilities) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p || !p->Sink()) return ZU_IDNotFound;
  io_channelConfig = p->m_speakerConfig;
  io_capabilities = p->m_3DAudioCaps;
  return ZU_Success;
}

ZURESULT GetDeviceList(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions) {
  // The caller's capacity is saved before the count is cleared. Clearing it first means that each
  // early return below reports 0 devices.
  const ZuUInt32 uMax = io_maxNumDevices;
  io_maxNumDevices = 0;
  CZuFunctionCritical lock;  // the registry changes under it
  if (in_ulCompanyID == 0 && in_ulPluginID == (ZuDevice::kDummySinkID >> 16)) return ZU_NotImplemented;
  // The two numbers must fit their fields in the merged key before GetMergedID combines them.
  if (!CZuEffectsMgr::KeyFits(ZuPluginTypeSink, in_ulCompanyID, in_ulPluginID)) return ZU_PluginNotRegistered;
  const CZuEffectsMgr::EffectTypeRecord* pRecord =
      CZuEffectsMgr::GetEffectTypeRecord(CZuEffectsMgr::GetMergedID(ZuPluginTypeSink, in_ulCompanyID, in_ulPluginID));
  if (!pRecord) return ZU_PluginNotRegistered;
  if (!pRecord->pGetDeviceListFunc) return ZU_NotImplemented;
  // The count goes in as the room available and comes back as what the plug-in reports. With room
  // for 4, a report of 2 gives 2 and a report of 6 gives 4. The plug-in's function runs while the
  // global lock is held.
  ZuUInt32 uCount = uMax;
  const ZURESULT e = pRecord->pGetDeviceListFunc(uCount, out_deviceDescriptions);
  // A plug-in that claims more than it was given room for is held to the room.
  if (e == ZU_Success) io_maxNumDevices = uCount < uMax ? uCount : uMax;
  return e;
}

// Finds the sink plug-in behind a share set and passes its two ID parts to the overload above. The
// early returns clear the count themselves, since they never reach that overload.
ZURESULT GetDeviceList(ZuUniqueID in_audioDeviceShareSetID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions) {
  if (in_audioDeviceShareSetID == 0) {
    io_maxNumDevices = 0;
    return ZU_InvalidID;
  }
  ZuPluginID key = 0;
  if (!CZuAudioDevice::FindSinkPlugin(in_audioDeviceShareSetID, key)) {
    // The system share set may be asked for without being loaded; it then stands for the default
    // sink. Any other share set that isn't found is an error.
    if (in_audioDeviceShareSetID != ZuDevice::kSystemShareSet) {
      io_maxNumDevices = 0;
      return ZU_IDNotFound;
    }
    key = ZuDevice::kDefaultSinkID;
  }
  // Takes the merged key apart: bits 4 to 15 are the company, the bits from 16 up the plug-in. A
  // key of 0x00070012 gives company 1 and plug-in 7. The low four bits are dropped because the
  // other overload merges the parts again as a sink.
  return GetDeviceList((key >> 4) & 0xFFF, key >> 16, io_maxNumDevices, out_deviceDescriptions);
}

// Reads the rule the device holds now. SetPanningRule only queues its change, so a read straight
// after it may still return the old rule. Unlike the configuration reads above, this needs no
// sink.
ZURESULT GetPanningRule(ZuPanningRule& out_ePanningRule, ZuOutputDeviceID in_idOutput) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_IDNotFound;
  out_ePanningRule = p->m_SpeakerInfo.m_ePanningRule;
  return ZU_Success;
}

ZURESULT SetPanningRule(ZuPanningRule in_ePanningRule, ZuOutputDeviceID in_idOutput) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The device would keep a rule that no panner knows.
  if (in_ePanningRule != ZuPanningRule_Speakers && in_ePanningRule != ZuPanningRule_Headphones)
    return ZU_InvalidParameter;
  return Queue(QueuedMsgType_SetPanningRule, ZuQueuedMsg::Sizeof_SetPanningRule(), [&](ZuQueuedMsg& m) {
    m.setPanningRule.idOutput = in_idOutput;
    m.setPanningRule.panRule = in_ePanningRule;
  });
}

// Only the existence of the device is checked here. The array, the count and their limits are left
// to the device, which works under the lock taken here.
ZURESULT GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles, ZuReal32& out_fHeightAngle,
                          ZuOutputDeviceID in_idOutput) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_IDNotFound;
  return p->GetSpeakerAngles(io_pfSpeakerAngles, io_uNumAngles, out_fHeightAngle);
}

ZURESULT SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles, ZuReal32 in_fHeightAngle,
                          ZuOutputDeviceID in_idOutput) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // This has to come first, as the checks after it read the array. The finite test in turn
  // precedes the angle validation, so NaN is reported as ZU_InvalidFloatValue and not as
  // ZU_InvalidParameter.
  if (!in_pfSpeakerAngles || in_uNumAngles < 3) return ZU_InvalidParameter;
  if (!AllFinite(in_pfSpeakerAngles, in_uNumAngles) || !isfinite(in_fHeightAngle)) return ZU_InvalidFloatValue;
  if (CZuSpeakerPan::ValidateSpeakerAngles(in_pfSpeakerAngles, in_uNumAngles) != ZU_Success) return ZU_InvalidParameter;
  // The device refuses these too, but only on the audio thread, where nobody hears of it.
  if (!(in_fHeightAngle >= -90.f && in_fHeightAngle <= 90.f)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = nullptr;
  // The record is reserved before the angles are copied, the reverse of QueueMarker. A failed
  // reservation therefore has nothing to free, but a failed allocation has a record to settle.
  const ZURESULT e = QueueFixed(QueuedMsgType_SetSpeakerAngles, ZuQueuedMsg::Sizeof_SetSpeakerAngles(), pMsg);
  if (e != ZU_Success) return e;
  const size_t uBytes = (size_t)in_uNumAngles * sizeof(ZuReal32);
  ZuReal32* pCopy = static_cast<ZuReal32*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uBytes));
  if (!pCopy) {
    // A reserved record still has to be finished, so it is marked invalid and committed without
    // angles.
    pMsg->type = QueuedMsgType_Invalid;
    g_pAudioMgr->FinishWrite(pMsg);
    return ZU_InsufficientMemory;
  }
  memcpy(pCopy, in_pfSpeakerAngles, uBytes);
  // From here the copy belongs to the record and must not be freed in this function.
  pMsg->setSpeakerAngles.pfSpeakerAngles.m_pPtr = pCopy;
  pMsg->setSpeakerAngles.uNumAngles = in_uNumAngles;
  pMsg->setSpeakerAngles.fHeightAngle = in_fHeightAngle;
  pMsg->setSpeakerAngles.idOutput = in_idOutput;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// The bus must be loaded and be a top bus; CheckTopBus tells the two failures apart as
// ZU_IDNotFound and ZU_InvalidParameter. Device share set 0 gets no exemption as it does in
// ShareSetKnown: it is looked up like any other ID.
ZURESULT SetBusDevice(ZuUniqueID in_idBus, ZuUniqueID in_idNewDevice) {
  if (!IsInitialized()) return ZU_NotInitialized;
  const ZURESULT eBus = CheckTopBus(in_idBus);
  if (eBus != ZU_Success) return eBus;
  if (!AudioDeviceShareSetLoaded(in_idNewDevice)) return ZU_IDNotFound;
  return Queue(QueuedMsgType_SetBusDevice, ZuQueuedMsg::Sizeof_SetBusDevice(), [&](ZuQueuedMsg& m) {
    m.setBusDevice.idBus = in_idBus;
    m.setBusDevice.idDevice = in_idNewDevice;
  });
}

// The hashes aren't tested here. A name that matches no loaded bus or device fails in the ID
// overload's own lookups.
ZURESULT SetBusDevice(const char* in_BusName, const char* in_DeviceName) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return SetBusDevice(GetIDFromString(in_BusName), GetIDFromString(in_DeviceName));
}

// The configuration travels as one 32-bit number made by ChannelConfigToU32. The bus isn't looked
// up, so an unknown ID is queued too.
ZURESULT SetBusConfig(ZuUniqueID in_audioNodeID, ZuChannelConfig in_channelConfig) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return Queue(QueuedMsgType_SetBusConfig, ZuQueuedMsg::Sizeof_SetBusConfig(), [&](ZuQueuedMsg& m) {
    m.setBusConfig.audioNodeID = in_audioNodeID;
    m.setBusConfig.uChannelConfig = CZuBus::ChannelConfigToU32(in_channelConfig);
  });
}

// The name is tested before initialisation, so a name without a valid ID gives ZU_InvalidID even
// when the engine isn't up.
ZURESULT SetBusConfig(const char* in_pszBusName, ZuChannelConfig in_channelConfig) {
  const ZuUniqueID id = GetIDFromString(in_pszBusName);
  if (id == ZU_INVALID_UNIQUE_ID) return ZU_InvalidID;
  return SetBusConfig(id, in_channelConfig);
}

namespace {
// Effects and mixers share one record layout. The message type tells them apart, and eNodeType
// says whether the ID belongs to a bus or to another node.
ZURESULT QueueSetEffect(ZuQueuedMsgType in_eType, ZuUniqueID in_audioNodeID, ZuUInt32 in_uFXIndex,
                        ZuUniqueID in_shareSetID, ZuNodeType in_eNodeType) {
  return Queue(in_eType, ZuQueuedMsg::Sizeof_SetEffect(), [&](ZuQueuedMsg& m) {
    m.setEffect.audioNodeID = in_audioNodeID;
    m.setEffect.uFXIndex = in_uFXIndex;
    m.setEffect.shareSetID = in_shareSetID;
    m.setEffect.eNodeType = in_eNodeType;
  });
}
}  // namespace

ZURESULT SetBusEffect(ZuUniqueID in_audioNodeID, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (in_uFXIndex > 254) return ZU_InvalidParameter;
  // The reference is dropped at once, as only the bus's existence is tested and the record carries
  // its ID. No field of the bus is read, so the lock that CheckTopBus takes isn't needed here.
  CZuIndexable* pBus = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, in_audioNodeID) : nullptr;
  if (!pBus) return ZU_IDNotFound;
  pBus->Release();
  return QueueSetEffect(QueuedMsgType_SetEffect, in_audioNodeID, in_uFXIndex, in_shareSetID, ZuNodeType_Bus);
}

ZURESULT SetBusEffect(const char* in_pszBusName, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID) {
  const ZuUniqueID id = GetIDFromString(in_pszBusName);
  if (id == ZU_INVALID_UNIQUE_ID) return ZU_InvalidID;
  return SetBusEffect(id, in_uFXIndex, in_shareSetID);
}

// Only ID 0 is refused. Unlike SetBusEffect there is no lookup, so an unknown node still returns
// ZU_Success.
ZURESULT SetActorMixerEffect(ZuUniqueID in_audioNodeID, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (in_audioNodeID == 0 || in_uFXIndex > 254) return ZU_InvalidParameter;
  return QueueSetEffect(QueuedMsgType_SetEffect, in_audioNodeID, in_uFXIndex, in_shareSetID, ZuNodeType_Default);
}

// A mixer has no slot number, so the index field that comes with the shared record is set to 0.
ZURESULT SetMixer(ZuUniqueID in_audioNodeID, ZuUniqueID in_shareSetID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueSetEffect(QueuedMsgType_SetMixer, in_audioNodeID, 0, in_shareSetID, ZuNodeType_Bus);
}

ZURESULT SetMixer(const char* in_pszBusName, ZuUniqueID in_shareSetID) {
  const ZuUniqueID id = GetIDFromString(in_pszBusName);
  if (id == ZU_INVALID_UNIQUE_ID) return ZU_InvalidID;
  return SetMixer(id, in_shareSetID);
}

// There is no initialisation check, so the callback can be set before the engine is up.
// Unregistering is the same call with null.
ZURESULT RegisterAudioDeviceStatusCallback(ZuDeviceStatusCallbackFunc in_pCallback) {
  CZuOutputMgr::SetSinkCallback(in_pCallback);
  return ZU_Success;
}

ZURESULT UnregisterAudioDeviceStatusCallback() {
  CZuOutputMgr::SetSinkCallback(nullptr);
  return ZU_Success;
}

ZURESULT StartOutputCapture(const ZuOSChar* in_CaptureFileName) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // A null name must not get through: in the queued record, null means stop.
  if (!in_CaptureFileName || !in_CaptureFileName[0]) return ZU_InvalidParameter;
  char* pCopy = CopyBytes(in_CaptureFileName, (ZuUInt32)strlen(in_CaptureFileName));
  if (!pCopy) return ZU_InsufficientMemory;
  // QueueCaptureName owns the copy from here, also when it fails.
  return QueueCaptureName(pCopy);
}

ZURESULT StopOutputCapture() {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueCaptureName(nullptr);
}

ZURESULT AddOutputCaptureMarker(const char* in_MarkerText) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_MarkerText || !in_MarkerText[0]) return ZU_InvalidParameter;
  // The terminating zero is counted as part of the marker, so "abc" is sent as 4 bytes.
  return QueueMarker(in_MarkerText, (ZuUInt32)strlen(in_MarkerText) + 1);
}

ZURESULT AddOutputCaptureBinaryMarker(const void* in_pMarkerData, ZuUInt32 in_uMarkerDataSize) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pMarkerData || in_uMarkerDataSize == 0) return ZU_InvalidParameter;
  // The data may contain zero bytes, as the length and not a terminator marks its end.
  return QueueMarker(in_pMarkerData, in_uMarkerDataSize);
}

// Works on the device directly under the global lock instead of queueing, so the result is the
// real outcome.
ZURESULT RegisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput, void* in_pCookie) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pfnCallback) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_DeviceNotFound;
  // Callback and cookie together identify a registration. Repeating the same pair succeeds without
  // adding a second record; the same callback with another cookie is a new one.
  if (p->FindCaptureCallbackFunc(in_pfnCallback, in_pCookie)) return ZU_Success;
  ZuMemoryCaptureCallbackStruct* pRecord =
      ZuDeviceCapture::AllocMemoryRecord(in_pfnCallback, in_pCookie, p->m_uDeviceID, p->CaptureConfig());
  if (!pRecord) return ZU_InsufficientMemory;
  return p->AddCaptureCallbackStruct(pRecord);
}

// The pair must match the one registered. ZU_Success means only that the device was found; it
// doesn't tell whether a callback was removed.
ZURESULT UnregisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput,
                                   void* in_pCookie) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pfnCallback) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_DeviceNotFound;
  p->RemoveCaptureCallback(in_pfnCallback, in_pCookie);
  return ZU_Success;
}

ZURESULT StartProfilerCapture(const ZuOSChar*) { return ZU_NotCompatible; }
ZURESULT StopProfilerCapture() { return ZU_NotCompatible; }

ZURESULT Suspend(bool in_bRenderAnyway, bool in_bFadeOut) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The delay for a fade-out is one buffer tick in whole milliseconds; any fraction is cut off, so
  // 21.3 would become 21. Without a fade it is 0.
  const ZuUInt32 uDelay = in_bFadeOut ? (ZuUInt32)ZuAudioLibSettings::g_msPerBufferTick : 0u;
  return g_pAudioMgr->SuspendWakeup(true, in_bRenderAnyway, uDelay);
}

ZURESULT WakeupFromSuspend(ZuUInt32 in_uDelayMs) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return g_pAudioMgr->SuspendWakeup(false, true, in_uDelayMs);
}

// Nothing is returned, so a record that couldn't be reserved goes unreported and the mute state
// stays as it was.
void MuteBackgroundMusic(bool in_bMute) {
  if (!IsInitialized()) return;
  Queue(QueuedMsgType_MuteBackgroundMusic, ZuQueuedMsg::Sizeof_MuteBackgroundMusic(),
        [&](ZuQueuedMsg& m) { m.muteBGM.bMute = in_bMute ? 1 : 0; });
}

bool GetBackgroundMusicMute() { return CZuBus::IsBackgroundMusicMuted(); }

void SetRandomSeed(ZuUInt32 in_uSeed) {
  if (!IsInitialized()) return;
  Queue(QueuedMsgType_SetRandomSeed, ZuQueuedMsg::Sizeof_SetRandomSeed(),
        [&](ZuQueuedMsg& m) { m.randomSeed.uSeed = in_uSeed; });
}

ZuUInt32 GetSampleRate() { return ZuAudioLibSettings::g_pipelineCoreFrequency; }

ZuUInt32 GetBufferTick() { return IsInitialized() ? g_pAudioMgr->GetBufferTick() : 0; }

ZuUInt64 GetSampleTick() {
  // The tick is widened before the multiplication, because the product soon outgrows 32 bits:
  // 10,000,000 ticks of 512 samples are 5,120,000,000. The value moves in steps of a whole frame.
  return IsInitialized() ? (ZuUInt64)g_pAudioMgr->GetBufferTick() * ZuAudioLibSettings::g_uNumSamplesPerFrame : 0;
}

ZURESULT RegisterBusVolumeCallback(ZuUniqueID in_busID, ZuBusCallbackFunc in_pCallback, void* in_pCookie) {
  // The manager's own pointer is tested in place of IsInitialized, because that is what the next
  // line uses.
  if (!g_pBusCallbackMgr) return ZU_NotInitialized;
  return g_pBusCallbackMgr->SetVolumeCallback(in_busID, in_pCallback, in_pCookie);
}

ZURESULT RegisterBusMeteringCallback(ZuUniqueID in_busID, ZuBusMeteringCallbackFunc in_pCallback,
                                     ZuMeteringFlags in_eMeteringFlags, void* in_pCookie) {
  if (!g_pBusCallbackMgr) return ZU_NotInitialized;
  return g_pBusCallbackMgr->SetMeteringCallback(in_busID, in_pCallback, in_eMeteringFlags, in_pCookie);
}

ZURESULT RegisterOutputDeviceMeteringCallback(ZuOutputDeviceID in_idOutput,
                                              ZuOutputDeviceMeteringCallbackFunc in_pCallback,
                                              ZuMeteringFlags in_eMeteringFlags, void* in_pCookie) {
  if (WaitSoundEngineInit() != ZU_Success || !g_pBusCallbackMgr) return ZU_NotInitialized;
  // Output 0 stands for the primary device and is replaced by its real ID, so the callback is
  // stored under that. It needs a primary device with a sink. A non-zero ID is passed on without a
  // lookup, and the lock is released before the callback manager is called.
  if (in_idOutput == 0) {
    CZuFunctionCritical lock;
    const ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
    if (!pPrimary || !pPrimary->Sink()) return ZU_NotInitialized;
    in_idOutput = pPrimary->m_uDeviceID;
  }
  return g_pBusCallbackMgr->SetDeviceMeteringCallback(in_idOutput, in_pCallback, in_eMeteringFlags, in_pCookie);
}

// The slot limit is the same as in SetBusEffect, but the output isn't looked up, so an unknown one
// is queued as well.
ZURESULT SetOutputDeviceEffect(ZuOutputDeviceID in_idOutput, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (in_uFXIndex > 254) return ZU_InvalidParameter;
  return Queue(QueuedMsgType_SetDeviceEffect, ZuQueuedMsg::Sizeof_SetDeviceEffect(), [&](ZuQueuedMsg& m) {
    m.setDeviceEffect.outputDeviceID = in_idOutput;
    m.setDeviceEffect.uFXIndex = in_uFXIndex;
    m.setDeviceEffect.shareSetID = in_shareSetID;
  });
}

}  // namespace SoundEngine
}  // namespace ZU
