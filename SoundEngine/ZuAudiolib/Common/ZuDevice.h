// One output device: the sink that hands its frames to the platform (or the dummy that throws them
// away), the configuration the sink accepted, its speaker information, its output volume and its
// captures. The output manager owns the devices; everything here runs on the audio thread.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDeviceCapture.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class IZuPluginParam;
class ZuVPL;


class CZuAudioDevice;
class CZuFxBase;

class ZuDevice {
 public:
  enum DeviceState : ZuUInt32 { eForcedDummy = 0, eActive = 1, eToActivate = 2 };
  static constexpr ZuPluginID kDummySinkID = 0xB50007;
  static constexpr ZuPluginID kDefaultSinkID = 0xAE0007;
  static constexpr ZuUniqueID kSystemShareSet = 0xE611314A;

  typedef ZuBaseCaptureCallbackStruct BaseCaptureCallbackStruct;
  typedef ZuFileCaptureCallbackStruct FileCaptureCallbackStruct;

  // What the sink (and the device effects) may ask of the device.
  class SinkPluginContext : public ZU::IZuSinkPluginContext {
   public:
    SinkPluginContext() : m_deviceID(0), m_pluginID(0xFFFFFFFF), m_pOwner(nullptr) {}
    ZU::IZuGlobalPluginContext* GlobalContext() const override;
    ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return nullptr; }
    ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override {
      out_uOutputID = m_deviceID;
      out_uDeviceType = m_pluginID;
      return ZU_Success;
    }
    void GetPluginMedia(ZuUInt32, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override {
      out_rpData = nullptr;
      out_rDataSize = 0;
    }
    void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override {
      out_rpData = nullptr;
      out_rDataSize = 0;
    }
    ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
    bool CanPostMonitorData() override { return false; }
    ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_Fail; }
    ZuReal32 GetDownstreamGain() override { return 1.f; }
    ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override;
    ZU::IZuProcessorFeatures* GetProcessorFeatures() override;
    ZuUniqueID GetAudioNodeID() const override { return 0; }
    ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                  Zu3DAudioSinkCapabilities& out_3dAudioCaps) const override;
    bool IsPrimary() override;
    // Wakes the audio thread for the primary device only.
    ZURESULT SignalAudioThread() override;
    ZuUInt16 GetNumRefillsInVoice() override;
    ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) override;
    ZuPanningRule GetPanningRule() const override;

    ZuUInt32 m_deviceID;
    ZuPluginID m_pluginID;
    ZuDevice* m_pOwner;
  };

  // What a device effect may ask of the device (device ID 0, plug-in ID all ones).
  class EffectPluginContext : public ZU::IZuAudioDeviceEffectPluginContext {
   public:
    explicit EffectPluginContext(ZuDevice* in_pOwner) : m_sink() { m_sink.m_pOwner = in_pOwner; }
    ZU::IZuGlobalPluginContext* GlobalContext() const override { return m_sink.GlobalContext(); }
    ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return nullptr; }
    ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override {
      return m_sink.GetOutputID(out_uOutputID, out_uDeviceType);
    }
    void GetPluginMedia(ZuUInt32 in_uIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override {
      m_sink.GetPluginMedia(in_uIndex, out_rpData, out_rDataSize);
    }
    void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override {
      m_sink.GetPluginCustomGameData(out_rpData, out_rDataSize);
    }
    ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
    bool CanPostMonitorData() override { return false; }
    ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_Fail; }
    ZuReal32 GetDownstreamGain() override { return 1.f; }
    ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override {
      return m_sink.GetParentChannelConfig(out_channelConfig);
    }
    ZU::IZuProcessorFeatures* GetProcessorFeatures() override { return m_sink.GetProcessorFeatures(); }
    ZuUniqueID GetAudioNodeID() const override { return 0; }
    ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                  Zu3DAudioSinkCapabilities& out_3dAudioCaps) const override {
      return m_sink.GetSinkChannelConfig(out_sinkConfig, out_3dAudioCaps);
    }
    ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) override {
      return m_sink.ComputePositioning(in_posData, in_inputConfig, in_outputConfig, out_pVolumes);
    }

   private:
    SinkPluginContext m_sink;  // its IDs stay 0 and all ones
  };

  struct EffectBypassHistory {
    bool m_bBypass = false;
    bool m_bLastBypass = false;
  };

  // One device-effect slot: the running instance with its parameters and context, its bypass and the
  // effect share set that overrides the slot (0 for none).
  struct ZuAudioDeviceEffectInfo {
    ZuUInt8 m_slot = 0;
    ZuAudioDeviceEffectParams* m_pParams = nullptr;
    EffectPluginContext* m_pCtx = nullptr;
    EffectBypassHistory m_bypass;
    ZuUInt32 m_overrideID = 0;
    bool CanRemove() const { return !m_pParams && !m_pCtx && !m_bypass.m_bBypass && !m_overrideID; }
  };
  struct EffectInfoSlot {
    static ZuUInt8& Get(ZuAudioDeviceEffectInfo& in_r) { return in_r.m_slot; }
    static const ZuUInt8& Get(const ZuAudioDeviceEffectInfo& in_r) { return in_r.m_slot; }
  };
  typedef ZuSortedKeyArray<ZuUInt8, ZuAudioDeviceEffectInfo, ZuArrayAllocatorNoAlign<ZuMemID_Object>, EffectInfoSlot>
      SortedEffectInfo;

  ZuDevice();
  ZuDevice(ZuOutputDeviceID in_key, const ZuOutputSettings& in_settings, bool in_bPrimary, bool in_bFollowDefault);
  virtual ~ZuDevice();

  // The real sink of the share set: ZU_Success, or why not (the device is then unchanged but for
  // the status callback, which hears of the failure).
  ZURESULT CreateSink();
  // The dummy sink in that state.
  ZURESULT CreateDummy(DeviceState in_eState);
  // The real sink again (the dummy during offline rendering); on failure the forced dummy, ZU_Fail.
  ZURESULT ReInitSink();
  // The platform lost the device: SystemRemoval, the forced dummy, retried later.
  void ForceReset();
  void SetState(DeviceState in_eState);
  // Terminates the sink and releases what it had negotiated.
  void ClearSink();

  // The device's top mixing node. With an invalid speaker configuration the current mix, unchanged.
  // Otherwise the first request only arms the device and returns the current mix (null at first); a
  // later one without a mix reuses an instance of this device's bus context or creates one
  // (out_bNewVplCreated set; null when that fails).
  ZuVPL* ConnectMix(bool& out_bNewVplCreated);
  // Destroys the mix; the next request creates one again.
  void DeleteDeviceAndDisconnectMix();
  // The mix is gone: the device forgets it and must be armed again.
  void TopNodeDeleted() {
    m_pDeviceMix = nullptr;
    m_bMixConnected = false;
  }

  void PushData(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, const ZuAudioObjects& in_objects,
                ZuRamp in_baseVolume);
  void FrameEnd();
  void RefreshSink3DAudioCapabilities();
  ZURESULT InitDefaultAngles();
  ZURESULT SetSpeakerAngles(const ZuReal32* in_pfAngles, ZuUInt32 in_uNumAngles, ZuReal32 in_fHeightAngle);
  // ZU_Fail while the device has no sink.
  ZURESULT GetSpeakerAngles(ZuReal32* io_pfAngles, ZuUInt32& io_uNumAngles, ZuReal32& out_fHeightAngle) const;
  void GetOutputID(ZuUInt32& out_outputID, ZuPluginID& out_pluginID) const;
  bool IsSecondaryForBudget() const;
  bool RunsDummy() const { return m_uSinkPluginID == kDummySinkID; }
  IZuSinkPluginBase* Sink() const { return m_pSink; }

  // ---- device effects (the audio thread, under the global lock)
  // Takes the share set and its reference (the previous one is released), its bypass-all flag and
  // each slot's bypass, rebuilds every slot's effect in slot order and erases the records left empty.
  void SetAudioDevice(CZuAudioDevice* in_pShareSet);
  // Every slot of the share set rebuilt (its bypass refreshed when asked); the last error.
  ZURESULT UpdateEffects(bool in_bUpdateBypass);
  // The slot's effect changed: rebuilt; ZU_InsufficientMemory when no record can be made.
  ZURESULT UpdateEffect(ZuUInt32 in_uSlot);
  // An effect share set over the slot, 0 for none (a slot without record: nothing, ZU_Success).
  ZURESULT OverrideEffect(ZuUInt32 in_uSlot, ZuUniqueID in_effectShareSetID);
  void UpdateBypassEffect(ZuUInt32 in_uSlot, bool in_bBypass);
  void UpdateBypassAll(bool in_bBypass);
  // The effect object of the slot (the override's, else the share set's), with one reference for
  // the caller; null when none is loaded.
  CZuFxBase* GetEffect(ZuUInt32 in_uSlot) const;
  ZuUniqueID GetEffectShareSetID(ZuUInt32 in_uSlot) const;
  ZuUInt32 GetNumEffects() const { return m_effectInfo.Length(); }
  // The record's slot and its running effect's plug-in and share-set IDs; 255, all ones and 0 out of
  // range or when nothing runs there.
  void GetEffectInfo(ZuUInt32 in_uIndex, ZuUInt32& out_uSlot, ZuPluginID& out_pluginID, ZuUniqueID& out_uniqueID) const;
  // Every instance terminated; the records (bypasses, overrides) stay.
  void ClearEffects();
  const SortedEffectInfo& EffectInfos() const { return m_effectInfo; }
  const EffectBypassHistory& BypassAll() const { return m_bypassAll; }

  // Captures.
  void StartOutputCapture(const char* in_pszName);
  void StopOutputCapture();
  void AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength);
  ZURESULT AddCaptureCallbackStruct(ZuBaseCaptureCallbackStruct* in_pRecord);
  bool FindCaptureCallbackFunc(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie) const;
  // Unlinks and destroys the first record with that callback and cookie; false when none.
  bool RemoveCaptureCallback(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie);
  ZuChannelConfig CaptureConfig() const;

  ZuDevice* pNextItem;
  ZuOutputDeviceID m_uDeviceID;
  ZuPluginID m_uSinkPluginID;
  ZuListenerSet m_listenersSet;
  ZuChannelConfig m_speakerConfig;
  ZuOutputSettings m_userSettings;
  ZuFileCaptureCallbackStruct* m_pFileCaptureCallbackStruct;
  ZuBaseCaptureCallbackStruct* m_pFirstCapture;
  ZuBaseCaptureCallbackStruct* m_pLastCapture;
  Zu3DAudioSinkCapabilities m_3DAudioCaps;
  CZuSpeakerPan::SpeakerInfo m_SpeakerInfo;
  SinkPluginContext m_sinkContext;
  IZuSinkPluginBase* m_pSink;
  IZuPluginParam* m_pSinkParams;
  // The share set the real sink came from (one reference) and the game syncs of its parameters.
  CZuAudioDevice* m_spAudioDevice = nullptr;
  EffectBypassHistory m_bypassAll;
  SortedEffectInfo m_effectInfo;
  PluginRTPCSub m_sinkSub;
  ZuRamp m_fVolume;
  ZuPipelineBuffer m_MainMixBuffer;
  ZuPipelineBuffer m_PassthroughMixBuffer;
  ZuAudioObjects m_SystemAudioObjects;  // room for m_3DAudioCaps.uMaxSystemAudioObjects of each
  ZuAudioObjectRegistry m_ObjectRegistry;
  ZuVPL* m_pDeviceMix;
  DeviceState m_eState;
  bool m_bMixConnected;
  bool m_bPrimaryMaster;
  bool m_bMultiInstance;
  bool m_bFollowDefault;
  bool m_bIsConfigObjectBased;
  bool m_bIs3DAudioSink;
  bool m_bDataReady;
  bool m_bSinkIncompatible;  // the sink refused this device: its dummy is final, never retried

 private:
  // Sink, parameters and format agreed: what both the real sink and the dummy take over.
  ZURESULT TakeSink(IZuSinkPluginBase* in_pSink, IZuPluginParam* in_pParams, ZuPluginID in_pluginID,
                    ZuChannelConfig in_config);
  // What a format asks of the device: its mix buffers and the system-object arrays; built aside,
  // so that a failure leaves the running sink's untouched.
  struct AudioResources {
    ZuPipelineBuffer mainMix;
    ZuPipelineBuffer passthroughMix;
    ZuAudioObjects systemObjects;
  };
  // The main mix in the caps' configuration; with passthrough a stereo passthrough mix; with n
  // system objects two arrays of n pointers. Nothing is kept on failure.
  static ZURESULT Allocate3DAudioResources(const Zu3DAudioSinkCapabilities& in_caps, AudioResources& out_res);
  static void Free3DAudioResources(AudioResources& io_res);
  void Adopt3DAudioResources(AudioResources& io_res);
  void Release3DAudioResources();
  void DestroyCaptureRecords();
  ZuAudioDeviceEffectInfo* FindOrCreateEffectInfo(ZuUInt32 in_uSlot);
  ZuAudioDeviceEffectInfo* FindEffectInfo(ZuUInt32 in_uSlot) const;
  // Rebuilding one record's effect.
  ZURESULT UpdateEffect(ZuAudioDeviceEffectInfo& io_info);
  void TermEffect(ZuAudioDeviceEffectInfo& io_info);
  void SanitizeEffectInfos();
  // The push's part: records in slot order, bypassed ones reset in their first bypassed frame.
  void RunEffects(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, ZuAudioObjects& io_objects, ZuRamp& io_gain);

  ZuDevice(const ZuDevice&) = delete;
  ZuDevice& operator=(const ZuDevice&) = delete;
};
