// The records of the command queue: a header (size and type) and the body of the type.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuEvent;
class CZuDynamicSequence;
class CZuUsageSlot;
struct ZuExternalSourceArray;

// Records start and end on 8-byte boundaries so that their 64-bit fields are aligned on both builds.
#define ZU_QUEUED_MSG_ALIGN 8u
// The largest rounded size the 16-bit size field can hold.
#define ZU_QUEUED_MSG_MAX_SIZE 65528u

inline ZuUInt32 ZuQueuedMsgRoundSize(ZuUInt32 in_uSize) {
  return (in_uSize + (ZU_QUEUED_MSG_ALIGN - 1)) & ~(ZU_QUEUED_MSG_ALIGN - 1);
}

// A pointer field that takes 64 bits on every build.
template <class T>
struct ZuQueueMsgPtr {
  T* m_pPtr;
#if UINTPTR_MAX == 0xFFFFFFFFu
  ZuUInt32 dummy;
#endif
};

// A pointer to an indexable object on which the record holds one reference. The object is kept as
// its indexable base so that the queue can drop the reference without knowing the class; Get and
// Set need the class itself.
template <class T>
struct ZuQueueMsgObjRef {
  CZuIndexable* m_pObj;
#if UINTPTR_MAX == 0xFFFFFFFFu
  ZuUInt32 dummy;
#endif

  void Set(T* in_pObj) { m_pObj = in_pObj; }
  T* Get() const { return static_cast<T*>(m_pObj); }
  void Release() {
    if (m_pObj) {
      m_pObj->Release();
      m_pObj = nullptr;
    }
  }
};

struct ZuCustomParamType {
  ZuQueueMsgPtr<ZuExternalSourceArray> pExternalSrcs;
  ZuInt64 customParam;
  ZuUInt32 ui32Reserved;
};

enum ZuQueuedMsgType {
  QueuedMsgType_EndOfList = 0,
  QueuedMsgType_Event = 1,
  QueuedMsgType_RTPC = 2,
  QueuedMsgType_RTPCWithTransition = 3,
  QueuedMsgType_ResetRTPC = 4,
  QueuedMsgType_ResetRTPCValue = 5,
  QueuedMsgType_ResetRTPCValueWithTransition = 6,
  QueuedMsgType_State = 7,
  QueuedMsgType_Switch = 8,
  QueuedMsgType_ResetSwitches = 9,
  QueuedMsgType_Trigger = 10,
  QueuedMsgType_RegisterGameObj = 11,
  QueuedMsgType_UnregisterGameObj = 12,
  QueuedMsgType_GameObjPosition = 13,
  QueuedMsgType_GameObjActiveListeners = 14,
  QueuedMsgType_GameObjActiveControllers = 15,
  QueuedMsgType_DefaultActiveListeners = 16,
  QueuedMsgType_ResetListeners = 17,
  QueuedMsgType_ListenerSpatialization = 18,
  QueuedMsgType_GameObjEnvValues = 19,
  QueuedMsgType_GameObjDryLevel = 20,
  QueuedMsgType_GameObjObstruction = 21,
  QueuedMsgType_GameObjMultipleObstruction = 22,
  QueuedMsgType_SetOutputVolume = 23,
  QueuedMsgType_OpenDynamicSequence = 24,
  QueuedMsgType_DynamicSequenceCmd = 25,
  QueuedMsgType_KillBank = 26,
  QueuedMsgType_KillMedia = 27,
  QueuedMsgType_StopAll = 28,
  QueuedMsgType_AddOutput = 29,
  QueuedMsgType_RemoveOutput = 30,
  QueuedMsgType_ReplaceOutput = 31,
  QueuedMsgType_SetBusDevice = 32,
  QueuedMsgType_StopPlayingID = 33,
  QueuedMsgType_EventAction = 34,
  QueuedMsgType_EventPostMIDI = 35,
  QueuedMsgType_EventStopMIDI = 36,
  QueuedMsgType_LockUnlockStreamCache = 37,
  QueuedMsgType_GameObjScalingFactor = 38,
  QueuedMsgType_GameObjMultiPosition = 39,
  QueuedMsgType_Seek = 40,
  QueuedMsgType_SourcePluginAction = 41,
  QueuedMsgType_StartStopOutputCapture = 42,
  QueuedMsgType_AddOutputCaptureMarker = 43,
  QueuedMsgType_SetEffect = 44,
  QueuedMsgType_SetDeviceEffect = 45,
  QueuedMsgType_SetMixer = 46,
  QueuedMsgType_SetBusConfig = 47,
  QueuedMsgType_SetPanningRule = 48,
  QueuedMsgType_SetSpeakerAngles = 49,
  QueuedMsgType_SetProcessMode = 50,
  QueuedMsgType_SendMainOutputToDevice = 51,
  QueuedMsgType_SetRandomSeed = 52,
  QueuedMsgType_MuteBackgroundMusic = 53,
  QueuedMsgType_PluginCustomGameData = 54,
  QueuedMsgType_SuspendOrWakeup = 55,
  QueuedMsgType_InitSinkPlugin = 56,
  QueuedMsgType_ApiExtension = 57,
  QueuedMsgType_PlayingIDAction = 58,
  QueuedMsgType_DynamicSequenceSeek = 59,
  QueuedMsgType_OfflineRendering = 60,
  QueuedMsgType_GameObjectPropValues = 61,
  QueuedMsgType_SetDistanceProbe = 62,
  QueuedMsgType_QueueWrapAround = 63,
  QueuedMsgType_Invalid = 64,
  QueuedMsgType_NUM = 65,
};

// Bodies. A game-object ID with every bit set means all game objects; a playing ID of 0 means any.
// Fields named p... of type ZuQueueMsgPtr that the record owns are freed by the reader; those of
// type ZuQueueMsgObjRef carry one reference.

struct ZuQueuedMsg_GameObjectBase {
  ZuGameObjectID gameObjID;
};

// The body is not part of the marker's size and is never written.
struct ZuQueuedMsg_EndOfList {
  ZuUInt32 uFrameNumber;
};

struct ZuQueuedMsg_Event {
  ZuGameObjectID gameObjID;
  ZuPlayingID PlayingID;  // holds one active item at the playing-ID manager
  ZuPlayingID TargetPlayingID;
  ZuCustomParamType CustomParam;  // the external-source array carries one reference
  ZuQueueMsgObjRef<CZuEvent> pEvent;
  ZuUniqueID eventID;
};

struct ZuQueuedMsg_Rtpc {
  ZuGameObjectID gameObjID;
  ZuRtpcID ID;
  ZuRtpcValue Value;
  ZuPlayingID PlayingID;
};

struct ZuQueuedMsg_RtpcWithTransition {
  ZuGameObjectID gameObjID;
  ZuRtpcID ID;
  ZuRtpcValue Value;
  ZuPlayingID PlayingID;
  TransParamsBase transParams;
  bool bBypassInternalValueInterpolation;
};

struct ZuQueuedMsg_ResetRTPC {
  ZuGameObjectID gameObjID;
  ZuPlayingID PlayingID;
};

struct ZuQueuedMsg_ResetRTPCValue {
  ZuGameObjectID gameObjID;
  ZuUInt32 RtpcID;
  ZuPlayingID PlayingID;
};

struct ZuQueuedMsg_ResetRtpcValueWithTransition {
  ZuGameObjectID gameObjID;
  ZuUInt32 RtpcID;
  ZuPlayingID PlayingID;
  TransParamsBase transParams;
  bool bBypassInternalValueInterpolation;
};

struct ZuQueuedMsg_State {
  ZuUInt32 StateGroupID;
  ZuUInt32 StateID;
  ZuUInt16 bSkipTransition;
  ZuUInt16 bSkipExtension;
};

struct ZuQueuedMsg_Switch {
  ZuGameObjectID gameObjID;
  ZuUInt32 SwitchGroupID;
  ZuUInt32 SwitchStateID;
};

struct ZuQueuedMsg_ResetSwitches {
  ZuGameObjectID gameObjID;
};

struct ZuQueuedMsg_Trigger {
  ZuGameObjectID gameObjID;
  ZuUInt32 TriggerID;
};

struct ZuQueuedMsg_RegisterGameObj {
  ZuGameObjectID gameObjID;
  char gameObjName[1];  // zero-terminated; the record is sized for the name
};

struct ZuQueuedMsg_UnregisterGameObj {
  ZuGameObjectID gameObjID;
};

struct ZuQueuedMsg_GameObjPosition {
  ZuGameObjectID gameObjID;
  ZuSoundPosition Position;
  ZuSetPositionFlags eFlags;
};

struct ZuQueuedMsg_GameObjActiveListeners {
  ZuGameObjectID gameObjID;
  ZuUInt32 uOp;  // ZuListenerOp
  ZuUInt32 uNumListeners;
  ZuQueuedMsg_GameObjectBase aListenerIDs[1];  // uNumListeners entries
};

struct ZuQueuedMsg_GameObjActiveControllers {
  ZuGameObjectID gameObjID;
  ZuUInt32 uActiveControllerMask;
};

struct ZuQueuedMsg_DefaultActiveListeners {
  ZuUInt32 uOp;
  ZuUInt32 uNumListeners;
  ZuQueuedMsg_GameObjectBase aListenerIDs[1];
};

struct ZuQueuedMsg_ResetListeners {
  ZuGameObjectID gameObjID;
};

struct ZuQueuedMsg_ListenerSpatialization {
  ZuQueuedMsg_GameObjectBase listener;
  ZuQueueMsgPtr<ZuReal32> pVolumes;  // owned, ZuMemID_Object
  ZuUInt32 uChannelConfig;
  ZuUInt16 bSpatialized;
  ZuUInt16 bSetVolumes;
};

struct ZuQueuedMsg_GameObjEnvValues {
  ZuGameObjectID gameObjID;
  ZuUInt32 uNumValues;
  ZuAuxSendValue pEnvValues[1];  // uNumValues entries
};

struct ZuQueuedMsg_GameObjDryLevel {
  ZuQueuedMsg_GameObjectBase emitter;
  ZuQueuedMsg_GameObjectBase listener;
  ZuReal32 fValue;
};

struct ZuQueuedMsg_GameObjObstruction {
  ZuQueuedMsg_GameObjectBase emitter;
  ZuQueuedMsg_GameObjectBase listener;
  ZuReal32 fObstructionLevel;
  ZuReal32 fOcclusionLevel;
};

struct ZuQueuedMsg_GameObjMultipleObstruction {
  ZuQueuedMsg_GameObjectBase emitter;
  ZuQueuedMsg_GameObjectBase listener;
  ZuUInt32 uNumObstructionOcclusionValues;
  ZuObstructionOcclusionValues pObstructionOcclusionValues[1];
};

struct ZuQueuedMsg_SetOutputVolume {
  ZuOutputDeviceID idDevice;
  ZuReal32 fVolume;
};

// The sequence keeps the reference it was opened with; the record holds none.
struct ZuQueuedMsg_OpenDynamicSequence {
  ZuGameObjectID gameObjID;
  ZuPlayingID PlayingID;
  ZuPlayingID TargetPlayingID;
  ZuCustomParamType CustomParam;
  ZuQueueMsgPtr<CZuDynamicSequence> pDynamicSequence;
};

struct ZuQueuedMsg_DynamicSequenceCmd {
  enum Command {
    Play = 0,
    Pause = 1,
    Resume = 2,
    Close = 3,
    Stop = 4,
    Break = 5,
    ResumeWaiting = 6,
  };
  ZuQueueMsgObjRef<CZuDynamicSequence> pDynamicSequence;
  Command eCommand;
  ZuTimeMs uTransitionDuration;
  ZuCurveInterpolation eFadeCurve;
};

struct ZuQueuedMsg_KillBank {
  ZuQueueMsgPtr<CZuUsageSlot> pUsageSlot;  // the load's reference, dropped by the reader
};

struct ZuQueuedMsg_KillMedia {
  ZuQueueMsgPtr<unsigned char> pMedia;  // owned by the media table, not by the record
};

struct ZuQueuedMsg_StopAll {
  ZuGameObjectID gameObjID;
};

struct ZuQueuedMsg_AddOutput {
  ZuOutputSettings pSettings;
  ZuUInt32 uOp;
  ZuUInt32 uNumListeners;
  ZuQueuedMsg_GameObjectBase aListenerIDs[1];
};

struct ZuQueuedMsg_RemoveOutput {
  ZuOutputDeviceID idOutput;
};

struct ZuQueuedMsg_ReplaceOutput {
  ZuOutputSettings pSettings;
  ZuOutputDeviceID idOutput;
};

struct ZuQueuedMsg_SetBusDevice {
  ZuUniqueID idBus;
  ZuUniqueID idDevice;
};

struct ZuQueuedMsg_StopPlayingID {
  ZuPlayingID playingID;
  ZuTimeMs uTransitionDuration;
  ZuCurveInterpolation eFadeCurve;
};

struct ZuQueuedMsg_EventAction {
  ZuGameObjectID gameObjID;
  ZuQueueMsgObjRef<CZuEvent> pEvent;
  ZuUniqueID eventID;
  ZU::SoundEngine::ZuActionOnEventType eActionToExecute;
  ZuTimeMs uTransitionDuration;
  ZuCurveInterpolation eFadeCurve;
  ZuPlayingID TargetPlayingID;
};

struct ZuQueuedMsg_EventPostMIDI {
  ZuGameObjectID gameObjID;
  ZuQueueMsgObjRef<CZuEvent> pEvent;
  ZuUniqueID eventID;
  ZuPlayingID PlayingID;  // holds one active item
  ZuUInt16 bAbsoluteOffsets;
  ZuUInt16 uNumPosts;
  ZuMIDIPost aPosts[1];
};

struct ZuQueuedMsg_EventStopMIDI {
  ZuGameObjectID gameObjID;
  ZuQueueMsgObjRef<CZuEvent> pEvent;  // may be null
  ZuUniqueID eventID;
  ZuPlayingID PlayingID;
};

struct ZuQueuedMsg_LockUnlockStreamCache {
  ZuGameObjectID gameObjID;
  ZuQueueMsgObjRef<CZuEvent> pEvent;
  ZuUniqueID eventID;
  ZuPriority ActivePriority;
  ZuPriority InactivePriority;
  ZuUInt16 Lock;
};

struct ZuQueuedMsg_GameObjScalingFactor {
  ZuGameObjectID gameObjID;
  ZuReal32 fValue;
};

struct ZuQueuedMsg_GameObjMultiplePosition {
  ZuGameObjectID gameObjID;
  ZuUInt32 uNumPositions;
  ZuUInt8 eFlags;              // ZuSetPositionFlags
  ZuUInt8 eMultiPositionType;  // ZU::SoundEngine::MultiPositionType
  ZuChannelEmitter aMultiPosition[1];
};

struct ZuQueuedMsg_Seek {
  ZuGameObjectID gameObjID;
  ZuQueueMsgObjRef<CZuEvent> pEvent;
  ZuUniqueID eventID;
  union {
    ZuTimeMs iPosition;
    ZuReal32 fPercent;
  };
  ZuPlayingID playingID;
  ZuUInt16 bIsSeekRelativeToDuration;
  ZuUInt16 bSnapToMarker;
};

struct ZuQueuedMsg_SourcePluginAction {
  ZuGameObjectID gameObjID;
  ZuPlayingID PlayingID;
  ZuPlayingID TargetPlayingID;
  ZuCustomParamType CustomParam;
  ZuUInt32 PluginID;
  ZuUInt32 CompanyID;
  ZuSourcePluginActionType ActionType;
};

struct ZuQueuedMsg_StartStopCapture {
  ZuQueueMsgPtr<char> szFileName;  // owned, ZuMemID_Object; null = stop
};

struct ZuQueuedMsg_AddOutputCaptureMarker {
  ZuQueueMsgPtr<char> szMarkerText;  // owned, ZuMemID_Object
  ZuUInt32 uMarkerTextLength;
};

// Also the body of QueuedMsgType_SetMixer, which does not use uFXIndex.
struct ZuQueuedMsg_SetEffect {
  ZuUniqueID audioNodeID;
  ZuUInt32 uFXIndex;
  ZuUniqueID shareSetID;
  ZuNodeType eNodeType;
};

struct ZuQueuedMsg_SetDeviceEffect {
  ZuOutputDeviceID outputDeviceID;
  ZuUInt32 uFXIndex;
  ZuUniqueID shareSetID;
};

struct ZuQueuedMsg_SetBusConfig {
  ZuUniqueID audioNodeID;
  ZuUInt32 uChannelConfig;
};

struct ZuQueuedMsg_SetPanningRule {
  ZuOutputDeviceID idOutput;
  ZuPanningRule panRule;
};

struct ZuQueuedMsg_SetSpeakerAngles {
  ZuQueueMsgPtr<ZuReal32> pfSpeakerAngles;  // owned, ZuMemID_Object
  ZuUInt32 uNumAngles;
  ZuReal32 fHeightAngle;
  ZuOutputDeviceID idOutput;
};

typedef void (*ZuProcessModeCallbackFunc)(void* in_pUserData);

struct ZuQueuedMsg_SetProcessMode {
  ZuUInt32 eStatus;
  ZuUInt32 msFade;
  ZuCurveInterpolation eCurve;
  ZuQueueMsgPtr<void> pUserData;
  ZuProcessModeCallbackFunc Callback;
};

struct ZuQueuedMsg_SetRandomSeed {
  ZuUInt32 uSeed;
};

struct ZuQueuedMsg_MuteBackgroundMusic {
  ZuUInt16 bMute;
};

struct ZuQueuedMsg_PluginCustomGameData {
  ZuUniqueID busID;
  ZuGameObjectID busObjectID;
  ZuPluginType eType;
  ZuUInt32 uCompanyID;
  ZuUInt32 uPluginID;
  ZuQueueMsgPtr<void> pData;  // owned, ZuMemID_Processing; a handler that takes it over clears it
  ZuUInt32 uSizeInBytes;
};

struct ZuQueuedMsg_Suspend {
  ZuUInt32 uDelay;
  ZuUInt16 bSuspend;
  ZuUInt16 bRender;
};

struct ZuQueuedMsg_InitSinkPlugin {
  ZuOutputSettings buffer;
};

// An API-extension record: the header, this body, then the extension's payload, which starts
// Sizeof_ApiExtension() bytes into the record (ApiExtensionPayload(), on an 8-byte boundary so
// that it may hold pointers and 64-bit fields; not right after uID). A sender reserves
// Sizeof_ApiExtension() + its payload's size and writes the payload there; the handlers get that
// address and ApiExtensionPayloadSize(): the payload's size rounded up to ZU_QUEUED_MSG_ALIGN
// (the padding bytes are not the sender's), not the record size minus 4.
struct ZuQueuedMsg_ApiExtension {
  ZuUInt32 uID;
  ZuUInt32 uReserved;
};

struct ZuQueuedMsg_PlayingIDAction {
  ZU::SoundEngine::ZuActionOnEventType eActionToExecute;
  ZuPlayingID playingID;
  ZuTimeMs uTransitionDuration;
  ZuCurveInterpolation eFadeCurve;
};

struct ZuQueuedMsg_DynamicSequenceSeek {
  ZuQueueMsgObjRef<CZuDynamicSequence> pDynamicSequence;
  union {
    ZuTimeMs iSeekTime;
    ZuReal32 fSeekPercent;
  };
  ZuUInt8 bIsSeekRelativeToDuration;
  ZuUInt8 bSnapToNearestMarker;
};

struct ZuQueuedMsg_OfflineRendering {
  ZuUInt16 bSetOfflineRendering;
  ZuUInt16 bIsOfflineRendering;
  ZuReal32 fFrameTime;
};

struct ZuQueuedMsg_GameObjectPropValues {
  ZuGameObjectID gameObjectID;
  ZuUniqueID paramNodeID;
  bool nodeIsBus;
  ZuUInt8 numValues;
  // Owned, ZuMemID_Object: numValues f32 values, then numValues one-byte ZuPropIDs.
  ZuQueueMsgPtr<unsigned char> pValues;
};

struct ZuQueuedMsg_SetDistanceProbe {
  ZuGameObjectID gameObjectID;
  ZuGameObjectID distanceProbeID;
};

struct ZuQueuedMsg {
  ZuUInt16 size;  // of the whole record, header included, rounded to ZU_QUEUED_MSG_ALIGN
  ZuUInt16 type;  // ZuQueuedMsgType

  union {
    ZuQueuedMsg_EndOfList endOfList;
    ZuQueuedMsg_Event event;
    ZuQueuedMsg_Rtpc rtpc;
    ZuQueuedMsg_RtpcWithTransition rtpcWithTransition;
    ZuQueuedMsg_ResetRTPC resetrtpc;
    ZuQueuedMsg_ResetRTPCValue resetrtpcvalue;
    ZuQueuedMsg_ResetRtpcValueWithTransition resetrtpcvalueWithTransition;
    ZuQueuedMsg_State setstate;
    ZuQueuedMsg_Switch setswitch;
    ZuQueuedMsg_ResetSwitches resetswitches;
    ZuQueuedMsg_Trigger trigger;
    ZuQueuedMsg_RegisterGameObj reggameobj;
    ZuQueuedMsg_UnregisterGameObj unreggameobj;
    ZuQueuedMsg_GameObjPosition gameobjpos;
    ZuQueuedMsg_GameObjActiveListeners gameobjactlist;
    ZuQueuedMsg_GameObjActiveControllers gameobjactcontroller;
    ZuQueuedMsg_DefaultActiveListeners defaultactlist;
    ZuQueuedMsg_ResetListeners resetListeners;
    ZuQueuedMsg_ListenerSpatialization listspat;
    ZuQueuedMsg_GameObjEnvValues gameobjenvvalues;
    ZuQueuedMsg_GameObjDryLevel gameobjdrylevel;
    ZuQueuedMsg_GameObjObstruction gameobjobstr;
    ZuQueuedMsg_GameObjMultipleObstruction gameobjmultiobstr;
    ZuQueuedMsg_SetOutputVolume setoutputvolume;
    ZuQueuedMsg_OpenDynamicSequence opendynamicsequence;
    ZuQueuedMsg_DynamicSequenceCmd dynamicsequencecmd;
    ZuQueuedMsg_KillBank killbank;
    ZuQueuedMsg_KillMedia killmedia;
    ZuQueuedMsg_StopAll stopAll;
    ZuQueuedMsg_AddOutput addOutput;
    ZuQueuedMsg_RemoveOutput removeOutput;
    ZuQueuedMsg_ReplaceOutput replaceOutput;
    ZuQueuedMsg_SetBusDevice setBusDevice;
    ZuQueuedMsg_StopPlayingID stopEvent;
    ZuQueuedMsg_EventAction eventAction;
    ZuQueuedMsg_EventPostMIDI postMIDI;
    ZuQueuedMsg_EventStopMIDI stopMIDI;
    ZuQueuedMsg_LockUnlockStreamCache lockUnlockStreamCache;
    ZuQueuedMsg_GameObjScalingFactor gameobjscalingfactor;
    ZuQueuedMsg_GameObjMultiplePosition gameObjMultiPos;
    ZuQueuedMsg_Seek seek;
    ZuQueuedMsg_SourcePluginAction sourcePluginAction;
    ZuQueuedMsg_StartStopCapture outputCapture;
    ZuQueuedMsg_AddOutputCaptureMarker captureMarker;
    ZuQueuedMsg_SetEffect setEffect;
    ZuQueuedMsg_SetDeviceEffect setDeviceEffect;
    ZuQueuedMsg_SetBusConfig setBusConfig;
    ZuQueuedMsg_SetPanningRule setPanningRule;
    ZuQueuedMsg_SetSpeakerAngles setSpeakerAngles;
    ZuQueuedMsg_SetProcessMode processMode;
    ZuQueuedMsg_SetRandomSeed randomSeed;
    ZuQueuedMsg_MuteBackgroundMusic muteBGM;
    ZuQueuedMsg_PluginCustomGameData pluginCustomGameData;
    ZuQueuedMsg_Suspend suspend;
    ZuQueuedMsg_InitSinkPlugin initSink;
    ZuQueuedMsg_ApiExtension apiExtension;
    ZuQueuedMsg_PlayingIDAction playingIDAction;
    ZuQueuedMsg_DynamicSequenceSeek dynamicsequenceSeek;
    ZuQueuedMsg_OfflineRendering offlineRendering;
    ZuQueuedMsg_GameObjectPropValues gameObjectPropValues;
    ZuQueuedMsg_SetDistanceProbe distanceProbe;
  };

  // The header with the padding that aligns the body.
  static constexpr ZuUInt32 HeaderSize();

  // Sizes passed to the reservation: the header plus the body record.
  static constexpr ZuUInt32 Sizeof_EndOfList();
  static constexpr ZuUInt32 Sizeof_Event() { return HeaderSize() + sizeof(ZuQueuedMsg_Event); }
  static constexpr ZuUInt32 Sizeof_Rtpc() { return HeaderSize() + sizeof(ZuQueuedMsg_Rtpc); }
  static constexpr ZuUInt32 Sizeof_RtpcWithTransition() {
    return HeaderSize() + sizeof(ZuQueuedMsg_RtpcWithTransition);
  }
  static constexpr ZuUInt32 Sizeof_ResetRTPC() { return HeaderSize() + sizeof(ZuQueuedMsg_ResetRTPC); }
  static constexpr ZuUInt32 Sizeof_ResetRTPCValue() { return HeaderSize() + sizeof(ZuQueuedMsg_ResetRTPCValue); }
  static constexpr ZuUInt32 Sizeof_ResetRTPCValueWithTransition() {
    return HeaderSize() + sizeof(ZuQueuedMsg_ResetRtpcValueWithTransition);
  }
  static constexpr ZuUInt32 Sizeof_State() { return HeaderSize() + sizeof(ZuQueuedMsg_State); }
  static constexpr ZuUInt32 Sizeof_Switch() { return HeaderSize() + sizeof(ZuQueuedMsg_Switch); }
  static constexpr ZuUInt32 Sizeof_ResetSwitches() { return HeaderSize() + sizeof(ZuQueuedMsg_ResetSwitches); }
  static constexpr ZuUInt32 Sizeof_Trigger() { return HeaderSize() + sizeof(ZuQueuedMsg_Trigger); }
  // Room for the name's first character only: the interface sends an empty name.
  static constexpr ZuUInt32 Sizeof_RegisterGameObj() { return HeaderSize() + sizeof(ZuQueuedMsg_RegisterGameObj); }
  static constexpr ZuUInt32 Sizeof_UnregisterGameObj() {
    return HeaderSize() + sizeof(ZuQueuedMsg_UnregisterGameObj);
  }
  static constexpr ZuUInt32 Sizeof_GameObjPosition() { return HeaderSize() + sizeof(ZuQueuedMsg_GameObjPosition); }
  static constexpr ZuUInt32 Sizeof_GameObjActiveControllers() {
    return HeaderSize() + sizeof(ZuQueuedMsg_GameObjActiveControllers);
  }
  // Types 14, 16, 19 and 29 hold one array element here; their senders size them by the count
  // (SizeForCount below).
  static constexpr ZuUInt32 Sizeof_GameObjActiveListeners() {
    return HeaderSize() + sizeof(ZuQueuedMsg_GameObjActiveListeners);
  }
  static constexpr ZuUInt32 Sizeof_DefaultActiveListeners() {
    return HeaderSize() + sizeof(ZuQueuedMsg_DefaultActiveListeners);
  }
  static constexpr ZuUInt32 Sizeof_ResetListeners() { return HeaderSize() + sizeof(ZuQueuedMsg_ResetListeners); }
  static constexpr ZuUInt32 Sizeof_ListenerSpatialization() {
    return HeaderSize() + sizeof(ZuQueuedMsg_ListenerSpatialization);
  }
  static constexpr ZuUInt32 Sizeof_GameObjEnvValues() { return HeaderSize() + sizeof(ZuQueuedMsg_GameObjEnvValues); }
  static constexpr ZuUInt32 Sizeof_GameObjDryLevel() { return HeaderSize() + sizeof(ZuQueuedMsg_GameObjDryLevel); }
  static constexpr ZuUInt32 Sizeof_GameObjObstruction() {
    return HeaderSize() + sizeof(ZuQueuedMsg_GameObjObstruction);
  }
  static constexpr ZuUInt32 Sizeof_SetOutputVolume() { return HeaderSize() + sizeof(ZuQueuedMsg_SetOutputVolume); }
  static constexpr ZuUInt32 Sizeof_OpenDynamicSequence() {
    return HeaderSize() + sizeof(ZuQueuedMsg_OpenDynamicSequence);
  }
  static constexpr ZuUInt32 Sizeof_DynamicSequenceCmd() {
    return HeaderSize() + sizeof(ZuQueuedMsg_DynamicSequenceCmd);
  }
  static constexpr ZuUInt32 Sizeof_DynamicSequenceSeek() {
    return HeaderSize() + sizeof(ZuQueuedMsg_DynamicSequenceSeek);
  }
  static constexpr ZuUInt32 Sizeof_KillBank() { return HeaderSize() + sizeof(ZuQueuedMsg_KillBank); }
  static constexpr ZuUInt32 Sizeof_KillMedia() { return HeaderSize() + sizeof(ZuQueuedMsg_KillMedia); }
  static constexpr ZuUInt32 Sizeof_StopAll() { return HeaderSize() + sizeof(ZuQueuedMsg_StopAll); }
  static constexpr ZuUInt32 Sizeof_AddOutput() { return HeaderSize() + sizeof(ZuQueuedMsg_AddOutput); }
  static constexpr ZuUInt32 Sizeof_RemoveOutput() { return HeaderSize() + sizeof(ZuQueuedMsg_RemoveOutput); }
  static constexpr ZuUInt32 Sizeof_ReplaceOutput() { return HeaderSize() + sizeof(ZuQueuedMsg_ReplaceOutput); }
  static constexpr ZuUInt32 Sizeof_SetBusDevice() { return HeaderSize() + sizeof(ZuQueuedMsg_SetBusDevice); }
  static constexpr ZuUInt32 Sizeof_StopPlayingID() { return HeaderSize() + sizeof(ZuQueuedMsg_StopPlayingID); }
  static constexpr ZuUInt32 Sizeof_PlayingIDAction() { return HeaderSize() + sizeof(ZuQueuedMsg_PlayingIDAction); }
  static constexpr ZuUInt32 Sizeof_EventAction() { return HeaderSize() + sizeof(ZuQueuedMsg_EventAction); }
  static constexpr ZuUInt32 Sizeof_EventStopMIDI() { return HeaderSize() + sizeof(ZuQueuedMsg_EventStopMIDI); }
  static constexpr ZuUInt32 Sizeof_LockUnlockStreamCache() {
    return HeaderSize() + sizeof(ZuQueuedMsg_LockUnlockStreamCache);
  }
  static constexpr ZuUInt32 Sizeof_GameObjScalingFactor() {
    return HeaderSize() + sizeof(ZuQueuedMsg_GameObjScalingFactor);
  }
  static constexpr ZuUInt32 Sizeof_Seek() { return HeaderSize() + sizeof(ZuQueuedMsg_Seek); }
  static constexpr ZuUInt32 Sizeof_PlaySourcePlugin() {
    return HeaderSize() + sizeof(ZuQueuedMsg_SourcePluginAction);
  }
  static constexpr ZuUInt32 Sizeof_StartStopCapture() { return HeaderSize() + sizeof(ZuQueuedMsg_StartStopCapture); }
  static constexpr ZuUInt32 Sizeof_AddOutputCaptureMarker() {
    return HeaderSize() + sizeof(ZuQueuedMsg_AddOutputCaptureMarker);
  }
  static constexpr ZuUInt32 Sizeof_SetEffect() { return HeaderSize() + sizeof(ZuQueuedMsg_SetEffect); }
  static constexpr ZuUInt32 Sizeof_SetDeviceEffect() { return HeaderSize() + sizeof(ZuQueuedMsg_SetDeviceEffect); }
  static constexpr ZuUInt32 Sizeof_SetBusConfig() { return HeaderSize() + sizeof(ZuQueuedMsg_SetBusConfig); }
  static constexpr ZuUInt32 Sizeof_SetPanningRule() { return HeaderSize() + sizeof(ZuQueuedMsg_SetPanningRule); }
  static constexpr ZuUInt32 Sizeof_SetSpeakerAngles() { return HeaderSize() + sizeof(ZuQueuedMsg_SetSpeakerAngles); }
  static constexpr ZuUInt32 Sizeof_SetProcessMode() { return HeaderSize() + sizeof(ZuQueuedMsg_SetProcessMode); }
  static constexpr ZuUInt32 Sizeof_SetRandomSeed() { return HeaderSize() + sizeof(ZuQueuedMsg_SetRandomSeed); }
  static constexpr ZuUInt32 Sizeof_MuteBackgroundMusic() {
    return HeaderSize() + sizeof(ZuQueuedMsg_MuteBackgroundMusic);
  }
  static constexpr ZuUInt32 Sizeof_PluginCustomGameData() {
    return HeaderSize() + sizeof(ZuQueuedMsg_PluginCustomGameData);
  }
  static constexpr ZuUInt32 Sizeof_Suspend() { return HeaderSize() + sizeof(ZuQueuedMsg_Suspend); }
  static constexpr ZuUInt32 Sizeof_InitSinkPlugin() { return HeaderSize() + sizeof(ZuQueuedMsg_InitSinkPlugin); }
  // The extension adds its payload's size. 16 on both builds (the header is padded to 8 bytes and
  // the payload aligned), where 8 (header plus uID) may be expected.
  static constexpr ZuUInt32 Sizeof_ApiExtension() { return HeaderSize() + sizeof(ZuQueuedMsg_ApiExtension); }
  static constexpr ZuUInt32 Sizeof_GameObjectPropValues() {
    return HeaderSize() + sizeof(ZuQueuedMsg_GameObjectPropValues);
  }
  static constexpr ZuUInt32 Sizeof_SetDistanceProbe() { return HeaderSize() + sizeof(ZuQueuedMsg_SetDistanceProbe); }
  static constexpr ZuUInt32 Sizeof_OfflineRendering() { return HeaderSize() + sizeof(ZuQueuedMsg_OfflineRendering); }

  // Up to the array; the sender adds one element per entry.
  static constexpr ZuUInt32 Sizeof_GameObjMultiPositionBase();
  static constexpr ZuUInt32 Sizeof_GameObjMultiObstructionBase();
  static constexpr ZuUInt32 Sizeof_EventPostMIDIBase();

  // Whole sizes of the array records for a count of entries (64-bit, so that a caller's count
  // cannot wrap the size it checks).
  static constexpr ZuUInt64 Sizeof_GameObjMultiPosition(ZuUInt32 in_uCount) {
    return Sizeof_GameObjMultiPositionBase() + (ZuUInt64)in_uCount * sizeof(ZuChannelEmitter);
  }
  static constexpr ZuUInt64 Sizeof_GameObjMultiObstruction(ZuUInt32 in_uCount) {
    return Sizeof_GameObjMultiObstructionBase() + (ZuUInt64)in_uCount * sizeof(ZuObstructionOcclusionValues);
  }
  static constexpr ZuUInt64 Sizeof_EventPostMIDI(ZuUInt32 in_uCount) {
    return Sizeof_EventPostMIDIBase() + (ZuUInt64)in_uCount * sizeof(ZuMIDIPost);
  }
  // For types 14, 16, 19 and 29, whose fixed size holds one array element of in_uElementSize bytes.
  static constexpr ZuUInt64 SizeForCount(ZuUInt32 in_uFixedSize, ZuUInt32 in_uElementSize, ZuUInt32 in_uCount) {
    return (ZuUInt64)in_uFixedSize - in_uElementSize + (ZuUInt64)in_uCount * in_uElementSize;
  }

  // The record's bytes after the body's first in_uOffset bytes.
  void* BodyBytes(ZuUInt32 in_uOffset) { return (ZuUInt8*)this + HeaderSize() + in_uOffset; }

  // Where an API extension's payload starts, and the size its handlers receive (see
  // ZuQueuedMsg_ApiExtension); 0 for a record too short to hold a payload.
  void* ApiExtensionPayload() { return (ZuUInt8*)this + Sizeof_ApiExtension(); }
  ZuUInt32 ApiExtensionPayloadSize() const {
    return size > Sizeof_ApiExtension() ? (ZuUInt32)(size - Sizeof_ApiExtension()) : 0;
  }
};

constexpr ZuUInt32 ZuQueuedMsg::HeaderSize() { return (ZuUInt32)offsetof(ZuQueuedMsg, endOfList); }
constexpr ZuUInt32 ZuQueuedMsg::Sizeof_EndOfList() { return HeaderSize(); }
constexpr ZuUInt32 ZuQueuedMsg::Sizeof_GameObjMultiPositionBase() {
  return HeaderSize() + (ZuUInt32)offsetof(ZuQueuedMsg_GameObjMultiplePosition, aMultiPosition);
}
constexpr ZuUInt32 ZuQueuedMsg::Sizeof_GameObjMultiObstructionBase() {
  return HeaderSize() + (ZuUInt32)offsetof(ZuQueuedMsg_GameObjMultipleObstruction, pObstructionOcclusionValues);
}
constexpr ZuUInt32 ZuQueuedMsg::Sizeof_EventPostMIDIBase() {
  return HeaderSize() + (ZuUInt32)offsetof(ZuQueuedMsg_EventPostMIDI, aPosts);
}

static_assert(alignof(ZuQueuedMsg) <= ZU_QUEUED_MSG_ALIGN, "records are placed on 8-byte boundaries");
static_assert(ZuQueuedMsg::Sizeof_ApiExtension() % ZU_QUEUED_MSG_ALIGN == 0, "extension payloads are aligned");
static_assert(sizeof(ZuMIDIPost) == 20, "MIDI posts are packed");
