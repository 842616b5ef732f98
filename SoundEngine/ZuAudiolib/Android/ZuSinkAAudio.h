// The default sink on Android when AAudio is used: one AAudio output stream for the main mix and,
// when the system spatializer takes the output, a second one for the passthrough mix. Each stream's
// frames go through a ring that the audio thread fills and AAudio's data callback empties; the
// callback never locks, grows the target level after an underrun and wakes the audio thread when a
// refill's worth of space is free.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/Android/ZuAAudioLibrary.h"
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSynchronizedBuffer.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class CZuAudioThread;
class CZuAndroidSystem;

enum ZuAndroidStreamType { ZU_ANDROID_STREAM_NONE = 0, ZU_ANDROID_STREAM_MAIN = 1, ZU_ANDROID_STREAM_PASSTHROUGH = 2 };

class IZuAndroidSink {
 public:
  virtual void* GetEngine() = 0;  // the OpenSL ES engine object of the sink, if it has one
};

class CZuSinkAAudio : public IZu3DAudioSinkPlugin, public IZuAndroidSink {
 public:
  static constexpr ZuUInt32 kBuildVersion = 517889;

  class StreamOptimizer {
   public:
    StreamOptimizer() : m_waiting(true), m_done(false), m_ticksBeforeStart(10), m_underruns(0) {}
    // While the system counts more underruns, one more burst of stream buffer per new count.
    void Optimize(const CZuAAudioLibrary* in_library, AAudioStream* in_stream);
    bool m_waiting;
    bool m_done;
    ZuInt32 m_ticksBeforeStart;
    ZuInt32 m_underruns;
  };

  class SubStreamMix {
   public:
    SubStreamMix(ZuAndroidStreamType in_type, const CZuAAudioLibrary* in_library, CZuAudioThread* in_pAudioThread,
                 ZuInt32 in_apiVersion);
    virtual ~SubStreamMix() {}

    // Callback thread.
    aaudio_data_callback_result_t OnAudioReady(AAudioStream* in_stream, void* out_audioData, ZuInt32 in_numFrames);
    void OnAudioError(AAudioStream* in_stream, aaudio_result_t in_error);

    // Audio thread.
    ZURESULT InitConfig(ZuChannelConfig in_config, ZuUInt32 in_numRefillsToStart, ZuUInt32 in_numRefillsToAllocate,
                        ZuUInt32 in_framesPerRefill, bool in_isBluetoothConnected, bool in_isSpatialAudioEnabled);
    ZuUInt32 GetBufferCapacity() const;
    ZURESULT AllocBuffer(ZuUInt32 in_framesPerRefill, ZuUInt32 in_capacityInFrames, ZuUInt32 in_frameSizeInBytes);
    ZuUInt32 GetDataUnitSize() const { return m_outputDataType == 1 ? 4 : 2; }
    ZuUInt32 GetMinimumBufferLength() const;
    void SetStream(AAudioStream* in_stream) { m_audioStream = in_stream; }
    AAudioStream* Stream() const { return m_audioStream; }
    aaudio_result_t StartAudioStream();
    void CloseAudioStream();
    void Consume(ZuAudioBuffer* in_pBuffer, ZuRamp in_gain);
    ZuAudioBuffer* NextWriteBuffer();
    void PassData();
    void PassSilence();
    void OnFrameEnd();
    ZURESULT IsDataNeeded(ZuUInt32& out_uBuffersNeeded);
    bool IsStarved() const { return m_isStarved.load(); }
    void ResetStarved() { m_isStarved.store(false); }
    bool IsDisonnected() const;
    void ForceDisconnect() { m_forceDisconnect.store(true); }
    void Term(IZuPluginMemAlloc* in_pAllocator);

    ZuAndroidStreamType StreamType() const { return m_streamType; }
    ZuUInt32 BufferSize() const { return m_bufferSize.load(); }
    const CZuAAudioBuffer& Ring() const { return m_buffer; }
    ZuChannelConfig ChannelConfig() const { return m_channelConfig; }
    ZuUInt16 OutputDataType() const { return m_outputDataType; }
    ZuUInt32 ProcessedFrames() const { return m_processedFrames; }
    bool IsForcedDisconnected() const { return m_forceDisconnect.load(); }
    const StreamOptimizer& Optimizer() const { return m_streamOptimizer; }

   private:
    // The ring has room for one more refill: a stalled stream's ring is never written over.
    bool HasRefillFree() const { return m_buffer.Capacity() - m_buffer.FramesReady() >= m_framesPerRefill; }

    ZuAndroidStreamType m_streamType;
    const CZuAAudioLibrary* m_library;
    CZuAudioThread* m_pAudioThread;
    ZuInt32 m_apiVersion;
    AAudioStream* m_audioStream;
    CZuAAudioBuffer m_buffer;
    ZuUInt32 m_framesPerRefill;
    ZuUInt32 m_framesPerBurst;
    std::atomic<ZuUInt32> m_bufferSize;  // raised by the callback, read by the audio thread
    ZuChannelConfig m_channelConfig;
    ZuUInt16 m_outputDataType;
    bool m_isBluetoothConnected;
    bool m_isSpatialAudioEnabled;
    std::atomic<bool> m_isStarved;
    std::atomic<bool> m_isPlaying;
    bool m_isDataReady;
    ZuUInt32 m_framesOfSilence;
    ZuUInt32 m_processedFrames;
    std::atomic<bool> m_canOptimizeOnStarvation;
    StreamOptimizer m_streamOptimizer;
    std::atomic<bool> m_forceDisconnect;
    ZuAudioBuffer* m_pReservation;
  };

  CZuSinkAAudio();
  ~CZuSinkAAudio() override {}

  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT IsDataNeeded(ZuUInt32& out_uBuffersNeeded) override;
  void OnFrameEnd() override;
  bool IsStarved() override;
  void ResetStarved() override;
  ZURESULT Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) override;
  void Consume(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix, const ZuAudioObjects& in_objects,
               ZuRamp in_gain) override;
  void* GetEngine() override { return nullptr; }

  void PassSilence();
  void ForceDisconnect() {}
  void CloseAudioStream();
  void UpdateBluetoothState(bool in_bConnected);
  static bool GetAudio3DConfig(const SystemSinkParams& in_params, ZuChannelConfig& io_config,
                               bool in_endpointIsHeadphones);

  SubStreamMix* MainStream() const { return m_subMixMain; }
  SubStreamMix* PassthroughStream() const { return m_subMixPassthrough; }
  bool IsSpatialAudioEnabled() const { return m_isSpatialAudioEnabled; }
  aaudio_performance_mode_t PerformanceMode() const { return m_performanceMode; }
  ZuChannelConfig MainConfig() const { return m_channelConfigMain; }

 private:
  ZURESULT InitStreamBuilder(IZuPluginMemAlloc* in_pAllocator, ZuAndroidStreamType in_type,
                             AAudioStreamBuilder*& out_builder);
  ZURESULT InitLegacyAudioStream(IZuPluginMemAlloc* in_pAllocator, ZuChannelConfig& io_config);
  ZURESULT InitSpatialAudioStream(IZuPluginMemAlloc* in_pAllocator, ZuAndroidStreamType in_type,
                                  ZuChannelConfig& io_config);
  // Opens the builder's stream into the sub-stream of that type and deletes the builder.
  aaudio_result_t OpenStream(ZuAndroidStreamType in_type, AAudioStreamBuilder* in_builder);
  void InitMembersBasedOnBackendProperties();
  ZURESULT AllocBuffer();
  // On failure the sub-streams are released.
  ZURESULT StartAudioStream(IZuPluginMemAlloc* in_pAllocator);
  void UpdateStreamBufferSize(AAudioStream* in_stream);
  void ReleaseSubStreams(IZuPluginMemAlloc* in_pAllocator);
  void ToggleBackgroundMusicAccordingToMusicState();
  SubStreamMix*& Slot(ZuAndroidStreamType in_type) {
    return in_type == ZU_ANDROID_STREAM_MAIN ? m_subMixMain : m_subMixPassthrough;
  }

  SystemSinkParams* m_pParams;
  ZuChannelConfig m_channelConfigMain;
  ZuChannelConfig m_channelConfigPass;
  ZuUInt16 m_numRefillsToStart;
  ZuUInt32 m_numRefillsToAllocate;
  ZuUInt32 m_framesPerRefill;
  ZuUInt32 m_sampleRate;
  CZuAndroidSystem* m_pSystem;
  const CZuAAudioLibrary* m_library;
  bool m_isBluetoothConnected;
  bool m_isBGMPlayingAtStart;
  bool m_isSpatialAudioEnabled;
  SpatializerSettings m_spatializerSettings;
  aaudio_performance_mode_t m_performanceMode;
  SubStreamMix* m_subMixMain;
  SubStreamMix* m_subMixPassthrough;
  ZuUInt32 m_uFrameTicks;  // frame ends seen, for the Bluetooth poll without an audio manager
};

aaudio_data_callback_result_t __OnAAudioReadyCallback(AAudioStream* stream, void* userData, void* audioData,
                                                      int32_t numFrames);
void __OnAAudioErrorCallback(AAudioStream* stream, void* userData, aaudio_result_t error);
