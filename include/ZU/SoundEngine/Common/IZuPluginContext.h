// What an effect plug-in may ask of the engine while it runs: the context interfaces and the
// game-object and voice information they hand out. Slot orders are shared with plug-in libraries.
#pragma once

#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuAudioObjects;
class IZuGrainCodec;
struct ZuEmitterListenerPair;
struct ZuSphericalCoord;

// A listener as a plug-in sees it.
struct ZuListenerInfo {
  ZuListenerPosition position;
  ZuReal32 fScalingFactor;
  bool bSpatialized;
};

// What a 3D-audio sink offers: its main mix and its system objects.
struct Zu3DAudioSinkCapabilities {
  ZuChannelConfig channelConfig;
  ZuUInt32 uMaxSystemAudioObjects;
  ZuUInt32 uAvailableSystemAudioObjects;
  bool bPassthrough;
  bool bMultiChannelObjects;
};

namespace ZU {

// The game object of the voice or bus instance a plug-in runs on.
class IZuGameObjectPluginInfo {
 public:
  virtual ~IZuGameObjectPluginInfo() {}
  virtual ZuGameObjectID GetGameObjectID() const = 0;
  virtual ZuUInt32 GetNumEmitterListenerPairs() const = 0;
  virtual ZURESULT GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const = 0;
  virtual ZuUInt32 GetNumGameObjectPositions() const = 0;
  virtual ZURESULT GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const = 0;
  virtual ZU::SoundEngine::MultiPositionType GetGameObjectMultiPositionType() const = 0;
  virtual ZuReal32 GetGameObjectScaling() const = 0;
  // No array: the count goes to io_uSize. Otherwise true only when every listener fitted.
  virtual bool GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const = 0;
  virtual ZURESULT GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const = 0;
  virtual ZURESULT GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const = 0;
};

// The voice an insert effect runs on.
class IZuVoicePluginInfo {
 public:
  virtual ~IZuVoicePluginInfo() {}
  virtual ZuPlayingID GetPlayingID() const = 0;
  virtual ZuPriority GetPriority() const = 0;
  virtual ZuPriority ComputePriorityWithDistance(ZuReal32 in_fDistance) const = 0;
};

// The bus a mixer plug-in mixes for; its services come with the mixer plug-ins.
// The bus a mixer plug-in or a bus callback works for: its configuration, output device and gains,
// and the engine's panners against that device. Matrices hold one row per input channel of
// (output channels rounded up to 4) values.
class IZuMixerPluginContext {
 public:
  virtual ~IZuMixerPluginContext() {}

  virtual IZuGlobalPluginContext* GlobalContext() const = 0;
  virtual IZuGameObjectPluginInfo* GetGameObjectInfo() = 0;
  virtual ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const = 0;
  virtual void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) = 0;
  virtual ZURESULT GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) = 0;
  virtual ZURESULT PostMonitorData(void* in_pData, ZuUInt32 in_uDataSize) = 0;
  virtual bool CanPostMonitorData() = 0;
  virtual ZURESULT PostMonitorMessage(const char* in_pszError, ZuUInt32 in_eErrorLevel) = 0;
  virtual ZuReal32 GetDownstreamGain() = 0;
  virtual ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const = 0;
  virtual IZuProcessorFeatures* GetProcessorFeatures() = 0;
  virtual ZuUniqueID GetAudioNodeID() const = 0;
  virtual ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                        Zu3DAudioSinkCapabilities& out_3dAudioCaps) const = 0;
  virtual ZuUInt32 GetBusType() = 0;
  virtual ZURESULT GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles,
                                    ZuReal32& out_fHeightAngle) = 0;
  virtual ZURESULT ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                               ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT ComputeSpeakerVolumesPanner(ZuSpeakerPanningType in_ePannerType, const ZuVector& in_position,
                                               ZuReal32 in_fCenterPerc, ZuChannelConfig in_inputConfig,
                                               ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT ComputePlanarVBAPGains(ZuReal32 in_fAngle, ZuChannelConfig in_outputConfig,
                                          ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT InitSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, const ZuSphericalCoord* in_pPositions,
                                     ZuUInt32 in_uNumPositions, void*& out_pPannerData) = 0;
  virtual ZURESULT ComputeSphericalVBAPGains(void* in_pPannerData, ZuReal32 in_fAzimuth, ZuReal32 in_fElevation,
                                             ZuUInt32 in_uNumChannels, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT TermSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, void* in_pPannerData) = 0;
  // Angles in radians; spread and focus within [0, 1].
  virtual ZURESULT Compute3DPositioning(ZuReal32 in_fAngle, ZuReal32 in_fElevation, ZuReal32 in_fSpread,
                                        ZuReal32 in_fFocus, ZuChannelConfig in_inputConfig,
                                        ZuChannelMask in_uEmitterChannelMask, ZuChannelConfig in_outputConfig,
                                        ZuReal32 in_fDivergenceCenter, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT Compute3DPositioning(const ZuWorldTransform& in_emitter, const ZuWorldTransform& in_listener,
                                        ZuReal32 in_fCenterPerc, ZuReal32 in_fSpread, ZuReal32 in_fFocus,
                                        ZuChannelConfig in_inputConfig, ZuChannelMask in_uEmitterChannelMask,
                                        ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) = 0;
  virtual ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                      ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) = 0;
  virtual void EnableMetering(ZuMeteringFlags in_eFlags) = 0;
};

class IZuPluginContextBase {
 public:
  virtual ~IZuPluginContextBase() {}

  virtual IZuGlobalPluginContext* GlobalContext() const = 0;
  virtual IZuGameObjectPluginInfo* GetGameObjectInfo() = 0;
  virtual ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const = 0;
  // The plug-in data of the effect's media at that index; null and 0 when there is none.
  virtual void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) = 0;
  virtual void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) = 0;
  virtual ZURESULT PostMonitorData(void* in_pData, ZuUInt32 in_uDataSize) = 0;
  virtual bool CanPostMonitorData() = 0;
  virtual ZURESULT PostMonitorMessage(const char* in_pszError, ZuUInt32 in_eErrorLevel) = 0;
  virtual ZuReal32 GetDownstreamGain() = 0;
  virtual ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const = 0;
  virtual IZuProcessorFeatures* GetProcessorFeatures() = 0;
  virtual ZuUniqueID GetAudioNodeID() const = 0;
  virtual ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                        Zu3DAudioSinkCapabilities& out_3dAudioCaps) const = 0;
};

class IZuEffectPluginContext : public IZuPluginContextBase {
 public:
  virtual bool IsSendModeEffect() const = 0;
  virtual IZuVoicePluginInfo* GetVoiceInfo() = 0;
  virtual IZuMixerPluginContext* GetMixerCtx() = 0;
  virtual ZURESULT CreateOutputObjects(ZuChannelConfig in_channelConfig, ZuAudioObjects& io_objects) = 0;
  virtual void GetOutputObjects(ZuAudioObjects& io_objects) = 0;
};

// The voice a source plug-in generates.
class IZuSourcePluginContext : public IZuPluginContextBase {
 public:
  // 0: the sound loops for ever.
  virtual ZuInt16 GetNumLoops() const = 0;
  virtual IZuVoicePluginInfo* GetVoiceInfo() = 0;
  // The MIDI event that started the voice; byType 0 when none did.
  virtual ZuMIDIEvent GetMidiEvent() const = 0;
  virtual void* GetCookie() const = 0;
};

class IZuSourcePluginContextEx : public IZuSourcePluginContext {
 public:
  // Opaque to the plug-in: the bus the voice mixes into directly, or null.
  virtual void* GetOutputBusNode() = 0;
  // A decoder of the engine's Vorbis media; null when there is none.
  virtual IZuGrainCodec* AllocGrainCodec() = 0;
  virtual void FreeGrainCodec(IZuGrainCodec* in_pCodec) = 0;
};

}  // namespace ZU
