// The source of a voice whose samples a source plug-in generates. It finds the plug-in's private
// settings by the instance's source ID, creates and initialises the plug-in with the voice's clone
// of its parameters, asks it for one buffer per pull, forwards transport to it, restarts it when its
// media change, and is itself the context, game-object and voice information the plug-in asks.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMarkerNotificationService.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

class CZuFxCustom;

struct ZuSrcPluginParams : public PluginParams {
  ZuSrcPluginParams() : pEffect(nullptr) {}
  IZuSourcePlugin* pEffect;  // owned
};

class CZuSrcPhysModel : public CZuVPLSrcNode,
                        public ZU::IZuSourcePluginContextEx,
                        public ZU::IZuGameObjectPluginInfo,
                        public ZU::IZuVoicePluginInfo,
                        private CZuMarkerNotificationService::Voice {
 public:
  explicit CZuSrcPhysModel(CZuPBI* in_pCtx);
  ~CZuSrcPhysModel() override;

  // Null without memory (ZuMemID_Processing).
  static CZuVPLSrcNode* Create(CZuPBI* in_pCtx);

  // Source node. The data arguments are not used: the plug-in's media come from its settings.
  ZURESULT StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) override;
  void StopStream() override;
  void GetBuffer(ZuVPLState& io_state) override;
  // The output memory stays for the next pull: it goes at StopStream or when a pull needs more.
  void ReleaseBuffer() override {}
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZuReal32 GetDuration() const override;
  ZuReal32 GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) override;
  ZURESULT StopLooping() override;
  ZURESULT ChangeSourcePosition() override;
  bool NotifySlotUnloading(const CZuUsageSlot* in_pSlot) override;
  bool NotifyMediaUnloading(const ZuUInt8* in_pData, bool in_bAllowRelocate) override;
  ZURESULT RestartSourcePlugin(ZuUInt32 in_uSourceID) override;

  // The host's own operations, in the order plug-in libraries expect of its table.
  void* GetOutputBusNode() override;
  IZuGrainCodec* AllocGrainCodec() override;
  void FreeGrainCodec(IZuGrainCodec* in_pCodec) override;
  ZuInt16 GetNumLoops() const override;
  void* GetCookie() const override;
  ZuMIDIEvent GetMidiEvent() const override;
  ZU::IZuGlobalPluginContext* GlobalContext() const override;
  virtual ZuUInt16 GetMaxBufferLength() const;
  ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override;
  void GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override;
  void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override;
  ZURESULT PostMonitorData(void* in_pData, ZuUInt32 in_uDataSize) override;
  bool CanPostMonitorData() override { return false; }
  ZURESULT PostMonitorMessage(const char* in_pszError, ZuUInt32 in_eErrorLevel) override;
  ZuReal32 GetDownstreamGain() override { return 1.f; }
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override;
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                Zu3DAudioSinkCapabilities& out_3dAudioCaps) const override;
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return this; }
  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return this; }
  ZU::IZuProcessorFeatures* GetProcessorFeatures() override;
  ZuPlayingID GetPlayingID() const override;
  ZuPriority GetPriority() const override;
  ZuPriority ComputePriorityWithDistance(ZuReal32 in_fDistance) const override;
  ZuUniqueID GetAudioNodeID() const override;
  ZuGameObjectID GetGameObjectID() const override;
  ZuUInt32 GetNumEmitterListenerPairs() const override;
  ZURESULT GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const override;
  ZuUInt32 GetNumGameObjectPositions() const override;
  ZU::SoundEngine::MultiPositionType GetGameObjectMultiPositionType() const override;
  ZuReal32 GetGameObjectScaling() const override;
  ZURESULT GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const override;
  bool GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const override;
  ZURESULT GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const override;
  ZURESULT GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const override;

  // What the marker service binds to: the voice chain's pending markers (null before the chain
  // took the source) and this voice.
  CZuMarkersQueue* PendingMarkers() const;
  CZuMarkerNotificationService::Voice* MarkerVoice() { return this; }

  IZuSourcePlugin* GetPlugin() const { return m_pluginParams.pEffect; }
  const ZuAudioFormat& GetPluginFormat() const { return m_AudioFormat; }

  ZuAudioFormat m_AudioFormat;
  ZuDataReferenceArray m_dataArray;
  ZuSrcPluginParams m_pluginParams;
  ZuReal32* m_pOutputBuffer;  // ZuMemID_Processing

 private:
  // The instance's private settings with one reference, or null.
  CZuFxCustom* LookUpSettings() const;
  // Steps after the settings were found; the caller releases them.
  ZURESULT StartWith(CZuFxCustom* in_pFx);
  void FreeOutputBuffer();

  // Marker-service view of the voice. Virtual while the chain skips time for it: nothing will mix
  // what the plug-in produces then, so its markers go to the game at once.
  bool IsVirtual() const override { return m_bSkippingTime; }
  bool NotifiesMarkers() const override;
  ZuPipelineBuffer* Buffer() override { return m_pProducing; }

  ZuUInt32 m_uOutputBytes;  // size of m_pOutputBuffer
  ZuPipelineBuffer* m_pProducing;  // the state the plug-in is executing into, else null
  bool m_bSkippingTime;
};
