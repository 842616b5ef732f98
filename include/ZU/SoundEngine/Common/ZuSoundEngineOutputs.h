// Outputs, busses' devices, output capture and engine state through the sound-engine interface.
// Calls that change something check their arguments here and queue one record for the audio thread;
// queries and capture-callback registration read the output manager under the global lock. Before
// Init every call answers ZU_NotInitialized unless it says otherwise.
#pragma once

#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuAudioBuffer;
struct Zu3DAudioSinkCapabilities;

namespace ZU {
class IZuGlobalPluginContext;
}

enum ZuAudioDeviceEvent {
  ZuAudioDeviceEvent_Initialization = 0,
  ZuAudioDeviceEvent_Removal = 1,
  ZuAudioDeviceEvent_SystemRemoval = 2,
};

enum ZuAudioDeviceState {
  ZuDeviceState_Unknown = 0,
  ZuDeviceState_Active = 1,
  ZuDeviceState_Disabled = 2,
  ZuDeviceState_NotPresent = 4,
  ZuDeviceState_Unplugged = 8,
  ZuDeviceState_All = 15,
};

// One device a sink plug-in can open.
struct ZuDeviceDescription {
  ZuUInt32 idDevice;
  ZuOSChar deviceName[260];
  ZuUInt32 deviceStateMask;  // ZuAudioDeviceState bits
  bool isDefaultDevice;
};

// Each frame a device sends, interleaved 32-bit float; on the audio thread.
typedef void (*ZuCaptureCallbackFunc)(ZuAudioBuffer& in_buffer, ZuOutputDeviceID in_idOutput, void* in_pCookie);
// Every sink initialisation, success or not, and every removal of a device.
typedef void (*ZuDeviceStatusCallbackFunc)(ZU::IZuGlobalPluginContext* in_pContext, ZuUniqueID in_idAudioDeviceShareset,
                                           ZuUInt32 in_idDeviceID, ZuAudioDeviceEvent in_idEvent, ZURESULT in_eResult);

namespace ZU {
namespace SoundEngine {

// Waits for the main device first. A share set other than 0 must be loaded (ZU_IDNotFound, nothing
// queued); listeners with a count of 0, or more than the queue holds: ZU_InvalidParameter.
ZURESULT AddOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID* out_pDeviceID = nullptr,
                   const ZuGameObjectID* in_pListenerIDs = nullptr, ZuUInt32 in_uNumListeners = 0);
ZURESULT RemoveOutput(ZuOutputDeviceID in_idOutput);
ZURESULT ReplaceOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_outputDeviceId,
                       ZuOutputDeviceID* out_pOutputDeviceId = nullptr);
// A volume that is not finite: ZU_InvalidFloatValue.
ZURESULT SetOutputVolume(ZuOutputDeviceID in_idOutput, ZuReal32 in_fVolume);
// Packed (device << 32 | share set); after Init a zero half comes from the matching device.
ZuOutputDeviceID GetOutputID(ZuUniqueID in_idShareset, ZuUInt32 in_idDevice);
ZuOutputDeviceID GetOutputID(const char* in_szShareSet, ZuUInt32 in_idDevice);
// 0 when the main device is not ready or there is no such device.
ZuChannelConfig GetSpeakerConfiguration(ZuOutputDeviceID in_idOutput = 0);
ZURESULT GetOutputDeviceConfiguration(ZuOutputDeviceID in_idOutput, ZuChannelConfig& io_channelConfig,
                                      Zu3DAudioSinkCapabilities& io_capabilities);

// The device's panning rule; after the main device is ready (ZU_NotInitialized), ZU_IDNotFound
// without the device. Output 0 is the main device.
ZURESULT GetPanningRule(ZuPanningRule& out_ePanningRule, ZuOutputDeviceID in_idOutput = 0);
// A rule other than speakers or headphones: ZU_InvalidParameter.
ZURESULT SetPanningRule(ZuPanningRule in_ePanningRule, ZuOutputDeviceID in_idOutput = 0);
// Degrees. Up to io_uNumAngles (at most 3) angles written, the count becomes what was written; with
// a null array the count becomes 3. Waits for the main device like GetPanningRule.
ZURESULT GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles, ZuReal32& out_fHeightAngle,
                          ZuOutputDeviceID in_idOutput = 0);
// Degrees: at least 3 angles, increasing, the first below 90, all below 180, at least 5 apart
// (front to back, and across the back), and a height within +-90 (else ZU_InvalidParameter);
// anything not finite ZU_InvalidFloatValue.
ZURESULT SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles, ZuReal32 in_fHeightAngle,
                          ZuOutputDeviceID in_idOutput = 0);

// A top bus feeds the devices of a loaded audio-device share set: an unknown bus or share set
// ZU_IDNotFound, a bus with a parent ZU_InvalidParameter.
ZURESULT SetBusDevice(ZuUniqueID in_idBus, ZuUniqueID in_idNewDevice);
ZURESULT SetBusDevice(const char* in_BusName, const char* in_DeviceName);
// The channel configuration of a bus that has a parent (a top bus takes its device's). The name
// form: a null name or one whose ID is 0 ZU_InvalidID.
ZURESULT SetBusConfig(ZuUniqueID in_audioNodeID, ZuChannelConfig in_channelConfig);
ZURESULT SetBusConfig(const char* in_pszBusName, ZuChannelConfig in_channelConfig);

// An effect share set placed in a slot of a bus or of a node, over what the bank put there: a slot
// above 254 ZU_InvalidParameter; an unknown bus ZU_IDNotFound; a node ID of 0 ZU_InvalidParameter;
// a bus name that is null or whose ID is 0 ZU_InvalidID.
ZURESULT SetBusEffect(ZuUniqueID in_audioNodeID, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID);
ZURESULT SetBusEffect(const char* in_pszBusName, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID);
ZURESULT SetActorMixerEffect(ZuUniqueID in_audioNodeID, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID);
// A bus's mixer share set (queued; the mixer is not used yet). The name form as above.
ZURESULT SetMixer(ZuUniqueID in_audioNodeID, ZuUniqueID in_shareSetID);
ZURESULT SetMixer(const char* in_pszBusName, ZuUniqueID in_shareSetID);

// The devices of a sink plug-in (company, plug-in), at most io_maxNumDevices; the count becomes what
// was written, 0 on any failure. No initialisation test. The dummy sink has none (ZU_NotImplemented);
// an unregistered sink ZU_PluginNotRegistered; one without a device-list function ZU_NotImplemented.
ZURESULT GetDeviceList(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions);
// The same for the sink of an audio-device share set: 0 ZU_InvalidID, unknown ZU_IDNotFound.
ZURESULT GetDeviceList(ZuUniqueID in_audioDeviceShareSetID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions);

// No initialisation test.
ZURESULT RegisterAudioDeviceStatusCallback(ZuDeviceStatusCallbackFunc in_pCallback);
ZURESULT UnregisterAudioDeviceStatusCallback();

// Null or empty names and texts: ZU_InvalidParameter.
ZURESULT StartOutputCapture(const ZuOSChar* in_CaptureFileName);
ZURESULT StopOutputCapture();
ZURESULT AddOutputCaptureMarker(const char* in_MarkerText);
ZURESULT AddOutputCaptureBinaryMarker(const void* in_pMarkerData, ZuUInt32 in_uMarkerDataSize);
ZURESULT RegisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput = 0,
                                 void* in_pCookie = nullptr);
ZURESULT UnregisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput = 0,
                                   void* in_pCookie = nullptr);
ZURESULT StartProfilerCapture(const ZuOSChar* in_CaptureFileName);
ZURESULT StopProfilerCapture();

// With fade-out the suspension waits one buffer; waking up renders again.
ZURESULT Suspend(bool in_bRenderAnyway = false, bool in_bFadeOut = true);
ZURESULT WakeupFromSuspend(ZuUInt32 in_uDelayMs = 0);

// Background-music busses fall silent while muted; the game's BGMCallback hears of each change.
// Before Init nothing happens.
void MuteBackgroundMusic(bool in_bMute);
bool GetBackgroundMusicMute();
// The engine's random generator restarts from the seed at the next frame. Before Init nothing happens.
void SetRandomSeed(ZuUInt32 in_uSeed);
// No initialisation test.
ZuUInt32 GetSampleRate();
// Buffers rendered so far, and samples (buffers x samples per frame); 0 before Init.
ZuUInt32 GetBufferTick();
ZuUInt64 GetSampleTick();

// The game's watches on a bus: an ID that is not a loaded bus ZU_IDNotFound, nothing changed; a
// null callback unregisters (a metering one with flags 0 keeps an entry that calls nothing).
// Without the engine's callback manager ZU_NotInitialized.
ZURESULT RegisterBusVolumeCallback(ZuUniqueID in_busID, ZuBusCallbackFunc in_pCallback, void* in_pCookie = nullptr);
ZURESULT RegisterBusMeteringCallback(ZuUniqueID in_busID, ZuBusMeteringCallbackFunc in_pCallback,
                                     ZuMeteringFlags in_eMeteringFlags, void* in_pCookie = nullptr);
// Output 0 is the main device, which must have a sink (else ZU_NotInitialized, as before Init);
// an unknown output ZU_DeviceNotFound. Stored and queryable; no device meter feeds it.
ZURESULT RegisterOutputDeviceMeteringCallback(ZuOutputDeviceID in_idOutput,
                                              ZuOutputDeviceMeteringCallbackFunc in_pCallback,
                                              ZuMeteringFlags in_eMeteringFlags, void* in_pCookie = nullptr);
// An effect share set over slot in_uFXIndex of the device's effects (0 gives back the share set's
// own); queued. A slot above 254 ZU_InvalidParameter.
ZURESULT SetOutputDeviceEffect(ZuOutputDeviceID in_idOutput, ZuUInt32 in_uFXIndex, ZuUniqueID in_shareSetID);

}  // namespace SoundEngine
}  // namespace ZU
