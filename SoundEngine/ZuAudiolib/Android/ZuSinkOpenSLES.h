// The default sink on Android where AAudio is not used: an OpenSL ES audio player fed by an Android
// simple buffer queue that plays straight out of the sink's frame ring. The queue callback enqueues
// whole device buffers from the ring, replays the last one when the ring ran dry and wakes the audio
// thread when a refill's worth of room is free; it copies nothing and takes no lock. The output fades
// in over its first 100 ms, and a change of the Bluetooth route makes the device re-create the sink.
#pragma once

#include <SLES/OpenSLES.h>
#include <SLES/OpenSLES_Android.h>

#include <atomic>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSynchronizedBuffer.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"

class CZuAndroidSystem;
class CZuAudioThread;

class CZuSinkOpenSLES : public CZuSinkBase, public IZuAndroidSink {
 public:
  static constexpr ZuUInt32 kBuildVersion = 517889;

  CZuSinkOpenSLES();
  ~CZuSinkOpenSLES() override {}

  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT IsDataNeeded(ZuUInt32& out_uBuffersNeeded) override;
  void OnFrameEnd() override;
  bool IsStarved() override { return m_isStarved.load(); }
  void ResetStarved() override { m_isStarved.store(false); }
  void Consume(ZuAudioBuffer* in_pInputBuffer, ZuRamp in_gain) override;
  ZuAudioBuffer& NextWriteBuffer() override;
  void PassData() override;
  void PassSilence() override;
  void* GetEngine() override { return (void*)m_pEngineObject; }

  ZURESULT InitEngine();
  ZURESULT AcquireHWAudioResources();
  ZURESULT ReleaseHWAudioResources();
  void InitMembersBasedOnBackendProperties();
  ZURESULT AllocBuffer();
  void DestroyBuffer() { m_buffer.Destroy(); }
  ZURESULT Start();
  bool IsDisonnected() const { return m_requiresRestart || m_forceDisconnect; }
  void ForceDisconnect() {}
  void ToggleBackgroundMusicAccordingToMusicState();
  // OpenSL ES callback thread (and once on the audio thread in Init).
  void OnQueueCallback(SLAndroidSimpleBufferQueueItf in_queue);
  void OnObjectEvent(SLObjectItf in_caller, SLuint32 in_event);

  static ZURESULT TranslateOpenSLError(SLresult in_result);

  // What the sink settled on, for its owner and tests.
  SLObjectItf EngineObject() const { return m_pEngineObject; }
  bool OwnsEngine() const { return m_ourEngine; }
  ZuUInt32 FramesPerBuffer() const { return m_framesPerBuffer; }
  ZuUInt32 QueueLength() const { return m_queueLength; }
  ZuUInt32 BufferSize() const { return m_bufferSize.load(); }
  ZuUInt32 NumRefillsToAllocate() const { return m_numRefillsToAllocate; }
  ZuUInt32 FadingFrames() const { return m_fadingFrames; }
  bool IsFading() const { return m_isFading; }
  ZuRamp FadeRamp() const { return m_fadeRamp; }
  bool RequiresRestart() const { return m_requiresRestart; }
  bool BluetoothState() const { return m_bluetoothState; }
  ZuChannelConfig ChannelConfig() const { return m_channelConfig; }
  SLuint32 PerformanceMode() const { return m_performanceMode; }
  const CZuOpenSLESBuffer& Ring() const { return m_buffer; }
  // Frames between a published frame and the device: the queue's and the target level's.
  ZuUInt32 LatencyInFrames() const { return QueueRefills() * m_framesPerRefill + m_bufferSize.load(); }
  // The queue's frames in whole refills.
  ZuUInt32 QueueRefills() const;

 private:
  // Room for one more refill that leaves the queued spans alone.
  bool HasRefillFree() const;
  SLresult CreatePlayer(SLDataFormat_PCM& io_format);

  std::atomic<bool> m_isStarved;
  std::atomic<bool> m_isPlaying;
  bool m_isFading;
  ZuRamp m_fadeRamp;
  ZuUInt32 m_processedFrames;
  ZuUInt32 m_fadingFrames;
  ZuUInt16 m_numRefillsToStart;
  ZuUInt32 m_numRefillsToAllocate;
  ZuUInt32 m_framesPerRefill;
  std::atomic<ZuUInt32> m_bufferSize;  // raised by the callback, read by the audio thread
  ZuChannelConfig m_channelConfig;
  CZuOpenSLESBuffer m_buffer;
  ZuAudioBuffer m_noRoom;  // handed out, without data, for a frame the ring has no room for
  ZuUInt32 m_framesOfSilence;
  std::atomic<bool> m_canOptimize;
  volatile bool m_forceDisconnect;
  bool m_requiresRestart;
  ZuUInt32 m_framesPerBuffer;
  ZuUInt32 m_queueLength;
  ZuUInt32 m_sampleRate;
  std::atomic<bool> m_bluetoothState;  // polled on the audio thread, read by the callback's growth
  bool m_ourEngine;
  SLObjectItf m_pEngineObject;
  SLEngineItf m_pEngineInterface;
  SLObjectItf m_pOutputMixObject;
  SLObjectItf m_pPlayerObject;
  SLPlayItf m_pPlayerInterface;
  SLAndroidSimpleBufferQueueItf m_pPlayerBufferQueue;
  SLuint32 m_performanceMode;

  CZuAndroidSystem* m_pSystem;
  CZuAudioThread* m_pAudioThread;
  ZuUInt32 m_uFrameTicks;  // frame ends seen, for the Bluetooth poll without an audio manager
};

void __OnOpenSLQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context);
void __OnOpenSLObjectEvent(SLObjectItf caller, const void* context, SLuint32 event, SLresult result, SLuint32 param,
                           void* pInterface);
