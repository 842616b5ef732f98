// Game objects, listeners and positions through the sound-engine interface. Each call checks its
// arguments on the caller's thread and queues one record that the audio thread applies to the
// game-object registry. Before Init and after Term every call answers ZU_NotInitialized.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// Reserved IDs (the 32 highest) are refused with ZU_InvalidParameter; the name is not kept.
ZURESULT RegisterGameObj(ZuGameObjectID in_gameObjectID);
ZURESULT RegisterGameObj(ZuGameObjectID in_gameObjectID, const char* in_pszObjName);
ZURESULT UnregisterGameObj(ZuGameObjectID in_gameObjectID);
ZURESULT UnregisterAllGameObj();

// ZU_InvalidParameter for a reserved ID, no flag bit or a transform that is not valid.
ZURESULT SetPosition(ZuGameObjectID in_gameObjectID, const ZuSoundPosition& in_position,
                     ZuSetPositionFlags in_eFlags = ZuSetPositionFlags_Default);
// Type above 2 or a null array with a count: ZU_InvalidParameter, tested first. At the first invalid
// transform the record is voided: nothing of the call takes effect. The transform form emits every
// position on the channels 0x3FF3F.
ZURESULT SetMultiplePositions(ZuGameObjectID in_gameObjectID, const ZuSoundPosition* in_pPositions,
                              ZuUInt16 in_uNumPositions,
                              MultiPositionType in_eMultiPositionType = MultiPositionType_MultiDirections,
                              ZuSetPositionFlags in_eFlags = ZuSetPositionFlags_Default);
ZURESULT SetMultiplePositions(ZuGameObjectID in_gameObjectID, const ZuChannelEmitter* in_pPositions,
                              ZuUInt16 in_uNumPositions,
                              MultiPositionType in_eMultiPositionType = MultiPositionType_MultiDirections,
                              ZuSetPositionFlags in_eFlags = ZuSetPositionFlags_Default);
// Not above 0: ZU_InvalidParameter; infinite: ZU_InvalidFloatValue.
ZURESULT SetScalingFactor(ZuGameObjectID in_gameObjectID, ZuReal32 in_fAttenuationScalingFactor);
ZURESULT SetDistanceProbe(ZuGameObjectID in_listenerGameObjectID, ZuGameObjectID in_distanceProbeGameObjectID);

// Listener lists: a record above the smaller of the queue size and 65535 bytes is
// ZU_InvalidParameter, a failed reservation ZU_CommandTooLarge. A null list needs a count of 0.
ZURESULT SetListeners(ZuGameObjectID in_emitterGameObj, const ZuGameObjectID* in_pListenerGameObjs,
                      ZuUInt32 in_uNumListeners);
ZURESULT AddListener(ZuGameObjectID in_emitterGameObj, ZuGameObjectID in_listenerGameObj);
ZURESULT RemoveListener(ZuGameObjectID in_emitterGameObj, ZuGameObjectID in_listenerGameObj);
ZURESULT AddRemoveOrSetListeners(ZuGameObjectID in_emitterGameObj, const ZuGameObjectID* in_pListenerGameObjs,
                                 ZuUInt32 in_uNumListeners, ZuListenerOp in_eOp);
ZURESULT SetDefaultListeners(const ZuGameObjectID* in_pListenerObjs, ZuUInt32 in_uNumListeners);
ZURESULT AddDefaultListener(ZuGameObjectID in_listenerGameObj);
ZURESULT RemoveDefaultListener(ZuGameObjectID in_listenerGameObj);
ZURESULT AddRemoveOrSetDefaultListeners(const ZuGameObjectID* in_pListenerObjs, ZuUInt32 in_uNumListeners,
                                        ZuListenerOp in_eOp);
ZURESULT ResetListenersToDefault(ZuGameObjectID in_emitterGameObj);

// With volumes and a configuration of channels, each volume must be finite (ZU_InvalidFloatValue);
// they are copied into the record, and without memory for them the record is voided and the call
// returns ZU_InsufficientMemory. Volumes with a configuration of no channels only set the flag.
ZURESULT SetListenerSpatialization(ZuGameObjectID in_uListenerID, bool in_bSpatialized,
                                   ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumeOffsets = nullptr);

}  // namespace SoundEngine
}  // namespace ZU
