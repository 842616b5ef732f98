/*
 * Plays the mixed audio as 16-bit PCM through an OpenSL ES buffer-queue player that reads straight
 * out of a frame ring. Init settles the format, creates engine, output mix and player, then sizes
 * the ring from what they accepted and starts playback. From then on the audio thread writes
 * refills in place and publishes them with PassData or PassSilence, while the queue callback
 * enqueues them and asks for more. The two sides meet in the ring's ready count and a few atomics,
 * chiefly the target level m_bufferSize, which starvation raises.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioThread.h"
#include "ZU/SoundEngine/Common/ZuMonitor.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kStereo = 0x3102;
const ZuUInt32 kBluetoothQueueFrames = 8192;

// Rounds up, so 1025 frames in refills of 1024 take 2. A zero divisor gives 0.
ZuUInt32 CeilDiv(ZuUInt32 a, ZuUInt32 b) { return b ? (a + b - 1) / b : 0; }

const char* ObjectEventName(SLuint32 in_event) {
  static const char* const kNames[] = {
      "SL_OBJECT_EVENT_RUNTIME_ERROR",       "SL_OBJECT_EVENT_ASYNC_TERMINATION",
      "SL_OBJECT_EVENT_RESOURCES_LOST",      "SL_OBJECT_EVENT_RESOURCES_AVAILABLE",
      "SL_OBJECT_EVENT_ITF_CONTROL_TAKEN",   "SL_OBJECT_EVENT_ITF_CONTROL_RETURNED",
      "SL_OBJECT_EVENT_ITF_PARAMETERS_CHANGED"};
  // The event codes start at 1 and follow the table's order, so event 3 reads index 2.
  return in_event >= 1 && in_event <= 7 ? kNames[in_event - 1] : "unknown";
}

// Clears the caller's handle, so a second call does nothing. Interfaces obtained from the object
// die with it and have to be cleared by the caller.
void DestroyObject(SLObjectItf& io_object) {
  if (io_object) (*io_object)->Destroy(io_object);
  io_object = nullptr;
}

}  // namespace

CZuSinkOpenSLES::CZuSinkOpenSLES()
    : m_isStarved(false),
      m_isPlaying(false),
      m_isFading(true),
      m_fadeRamp(0.f, 0.f),
      m_processedFrames(0),
      m_fadingFrames(0),
      m_numRefillsToStart(0),
      m_numRefillsToAllocate(0),
      m_framesPerRefill(0),
      m_bufferSize(0),
      m_channelConfig(),
      m_framesOfSilence(0),
      m_canOptimize(false),
      m_forceDisconnect(false),
      m_requiresRestart(false),
      m_framesPerBuffer(0),
      m_queueLength(0),
      m_sampleRate(0),
      m_bluetoothState(false),
      m_ourEngine(false),
      m_pEngineObject(nullptr),
      m_pEngineInterface(nullptr),
      m_pOutputMixObject(nullptr),
      m_pPlayerObject(nullptr),
      m_pPlayerInterface(nullptr),
      m_pPlayerBufferQueue(nullptr),
      m_performanceMode(SL_ANDROID_PERFORMANCE_LATENCY),
      m_pSystem(nullptr),
      m_pAudioThread(nullptr),
      m_uFrameTicks(0) {}

ZURESULT CZuSinkOpenSLES::TranslateOpenSLError(SLresult in_result) {
  if (in_result == SL_RESULT_SUCCESS) return ZU_Success;
  return in_result == SL_RESULT_PARAMETER_INVALID ? ZU_InvalidParameter : ZU_OpenSLError;
}

ZURESULT CZuSinkOpenSLES::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo = ZuPluginInfo();
  FillSinkPluginInfo(out_rPluginInfo);
  out_rPluginInfo.uBuildVersion = kBuildVersion;
  return ZU_Success;
}

// Touches neither player nor ring: it only lets the queue callback wake the audio thread again.
ZURESULT CZuSinkOpenSLES::Reset() {
  m_isPlaying.store(true);
  return ZU_Success;
}

// Leaves the mute state as it is while the primary device is active or when the music state cannot
// be read.
void CZuSinkOpenSLES::ToggleBackgroundMusicAccordingToMusicState() {
  ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
  if (pPrimary && pPrimary->m_eState == ZuDevice::eActive) return;
  bool bPlaying = false;
  if (!m_pSystem || m_pSystem->ReadUserMusicState(bPlaying) != ZU_Success) return;
  // The user's own music takes over from the game's background music while it plays.
  if (bPlaying)
    CZuBus::MuteBackgroundMusic();
  else
    CZuBus::UnmuteBackgroundMusic();
}

ZURESULT CZuSinkOpenSLES::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext,
                               IZuPluginParam*, ZuAudioFormat& io_rFormat) {
  if (!in_pAllocator || !in_pContext) return ZU_InvalidParameter;
  m_pSystem = CZuLEngine::m_androidSystem;
  if (!m_pSystem) return ZU_NotInitialized;
  m_pAudioThread = g_pAudioMgr ? &g_pAudioMgr->m_audioThread : nullptr;
  m_sampleRate = io_rFormat.uSampleRate;
  m_channelConfig = io_rFormat.channelConfig;
  // A layout with no channels cannot make a player: stereo, as the device's fallback is.
  if (!ZU::ChannelConfig::IsValid(m_channelConfig) || m_channelConfig.uNumChannels == 0)
    m_channelConfig = ZU::ChannelConfig::Deserialize(kStereo);
  // At least one, since zero refills would make the starting target level zero frames.
  const ZuUInt16 uRefills = in_pContext->GetNumRefillsInVoice();
  m_numRefillsToStart = uRefills ? uRefills : 1;

  ToggleBackgroundMusicAccordingToMusicState();
  bool bBluetooth = false;
  // Read before InitEngine, which picks the queue length by it.
  if (m_pSystem->ReadBluetoothState(bBluetooth) == ZU_Success) m_bluetoothState = bBluetooth;

  m_framesPerRefill = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  if (m_framesPerRefill == 0) return ZU_InvalidParameter;
  ZURESULT e = InitEngine();
  // The order matters: creating the player may fall back to stereo, and both the format reported
  // to the caller and the ring's frame size must follow the layout the player accepted.
  if (e == ZU_Success) {
    InitMembersBasedOnBackendProperties();
    io_rFormat.channelConfig = m_channelConfig;
    e = AllocBuffer();
  }
  if (e == ZU_Success) {
    // Set before Start, because Start runs the queue callback, which returns without a wake-up
    // while this is false.
    m_isPlaying.store(true);
    e = Start();
    if (e != ZU_Success) m_isPlaying.store(false);
  }
  return e;
}

ZURESULT CZuSinkOpenSLES::InitEngine() {
  const ZuUInt32 F = m_framesPerRefill;
  m_pEngineObject = static_cast<SLObjectItf>(g_PDSettings.pSLEngine);
  const ZuUInt32 uDevice = m_pSystem->GetDeviceFramesPerBuffer();
  // The device's buffer size is used only if it divides the refill: with refills of 1024, 256 is
  // taken, but 192 leaves a remainder of 64 and 1024 is used instead. The ring is a whole number
  // of refills long, so device buffers then tile it and none straddles its end.
  m_framesPerBuffer = (uDevice == 0 || F % uDevice != 0) ? F : uDevice;
  // With refills of 1024 and buffers of 256, Bluetooth gives 8 refills or 32 buffers; otherwise 4
  // configured refills give 16 buffers.
  if (m_bluetoothState)
    m_queueLength = CeilDiv(kBluetoothQueueFrames, F) * F / m_framesPerBuffer;
  else
    m_queueLength = F * g_PDSettings.uNumRefillsInVoice / m_framesPerBuffer;
  // No buffers in the queue would play nothing and report success.
  if (m_queueLength == 0) m_queueLength = 1;
  m_performanceMode = g_PDSettings.bEnableLowLatency ? SL_ANDROID_PERFORMANCE_LATENCY : SL_ANDROID_PERFORMANCE_NONE;

  SLresult r = SL_RESULT_SUCCESS;
  if (!m_pEngineObject) {
    r = slCreateEngine(&m_pEngineObject, 0, nullptr, 0, nullptr, nullptr);
    if (r != SL_RESULT_SUCCESS) {
      m_pEngineObject = nullptr;
      return TranslateOpenSLError(r);
    }
    // Noted before Realize, so that Term destroys the engine even when a later step fails.
    m_ourEngine = true;
    r = (*m_pEngineObject)->Realize(m_pEngineObject, SL_BOOLEAN_FALSE);
  }
  if (r == SL_RESULT_SUCCESS) r = (*m_pEngineObject)->GetInterface(m_pEngineObject, SL_IID_ENGINE, &m_pEngineInterface);
  if (r == SL_RESULT_SUCCESS) r = (*m_pEngineObject)->RegisterCallback(m_pEngineObject, __OnOpenSLObjectEvent, this);
  if (r != SL_RESULT_SUCCESS) return TranslateOpenSLError(r);
  return AcquireHWAudioResources();
}

// Both interfaces are required, so creation fails on a device lacking either. The handle is nulled
// on failure, which lets the stereo retry and the release start from a clean state.
SLresult CZuSinkOpenSLES::CreatePlayer(SLDataFormat_PCM& io_format) {
  SLDataLocator_AndroidSimpleBufferQueue queueLocator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, m_queueLength};
  SLDataSource source = {&queueLocator, &io_format};
  SLDataLocator_OutputMix mixLocator = {SL_DATALOCATOR_OUTPUTMIX, m_pOutputMixObject};
  SLDataSink sink = {&mixLocator, nullptr};
  const SLInterfaceID ids[2] = {SL_IID_BUFFERQUEUE, SL_IID_ANDROIDCONFIGURATION};
  const SLboolean required[2] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
  const SLresult r =
      (*m_pEngineInterface)->CreateAudioPlayer(m_pEngineInterface, &m_pPlayerObject, &source, &sink, 2, ids, required);
  if (r != SL_RESULT_SUCCESS) m_pPlayerObject = nullptr;
  return r;
}

ZURESULT CZuSinkOpenSLES::AcquireHWAudioResources() {
  if (m_pOutputMixObject) return ZU_Success;
  SLresult r = (*m_pEngineInterface)->CreateOutputMix(m_pEngineInterface, &m_pOutputMixObject, 0, nullptr, nullptr);
  if (r != SL_RESULT_SUCCESS) {
    m_pOutputMixObject = nullptr;
    return TranslateOpenSLError(r);
  }
  r = (*m_pOutputMixObject)->Realize(m_pOutputMixObject, SL_BOOLEAN_FALSE);
  if (r == SL_RESULT_SUCCESS) r = (*m_pOutputMixObject)->RegisterCallback(m_pOutputMixObject, __OnOpenSLObjectEvent, this);
  if (r != SL_RESULT_SUCCESS) return TranslateOpenSLError(r);

  SLDataFormat_PCM format;
  format.formatType = SL_DATAFORMAT_PCM;
  format.numChannels = m_channelConfig.uNumChannels;
  // OpenSL ES takes the rate in millihertz: 48000 Hz becomes 48000000.
  format.samplesPerSec = m_sampleRate * 1000;
  format.bitsPerSample = SL_PCMSAMPLEFORMAT_FIXED_16;
  format.containerSize = 16;
  format.channelMask = m_channelConfig.uChannelMask;  // the engine's speaker bits are OpenSL ES's
  format.endianness = SL_BYTEORDER_LITTLEENDIAN;
  r = CreatePlayer(format);
  // An invalid parameter is taken as a refused channel layout and retried once in stereo. Changing
  // m_channelConfig as well keeps the ring's frames in step with the player.
  if (r == SL_RESULT_PARAMETER_INVALID) {
    m_channelConfig = ZU::ChannelConfig::Deserialize(kStereo);
    format.numChannels = 2;
    format.channelMask = SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT;
    r = CreatePlayer(format);
  }
  if (r != SL_RESULT_SUCCESS) return TranslateOpenSLError(r);

  SLAndroidConfigurationItf pConfig = nullptr;
  // Stream type and performance mode take effect only if set before the player is realized. Their
  // results are ignored: a device that refuses them still gets a player.
  if ((*m_pPlayerObject)->GetInterface(m_pPlayerObject, SL_IID_ANDROIDCONFIGURATION, &pConfig) == SL_RESULT_SUCCESS &&
      pConfig) {
    const SLint32 streamType = SL_ANDROID_STREAM_MEDIA;
    (*pConfig)->SetConfiguration(pConfig, SL_ANDROID_KEY_STREAM_TYPE, &streamType, sizeof(SLint32));
    const SLuint32 mode = m_performanceMode;
    (*pConfig)->SetConfiguration(pConfig, SL_ANDROID_KEY_PERFORMANCE_MODE, &mode, sizeof(SLuint32));
  }
  r = (*m_pPlayerObject)->Realize(m_pPlayerObject, SL_BOOLEAN_FALSE);
  if (r == SL_RESULT_SUCCESS) r = (*m_pPlayerObject)->GetInterface(m_pPlayerObject, SL_IID_PLAY, &m_pPlayerInterface);
  if (r == SL_RESULT_SUCCESS)
    r = (*m_pPlayerObject)->GetInterface(m_pPlayerObject, SL_IID_BUFFERQUEUE, &m_pPlayerBufferQueue);
  if (r == SL_RESULT_SUCCESS) r = (*m_pPlayerObject)->RegisterCallback(m_pPlayerObject, __OnOpenSLObjectEvent, this);
  // The queue accepts a callback only while the player is stopped, so this has to come before
  // Start.
  if (r == SL_RESULT_SUCCESS)
    r = (*m_pPlayerBufferQueue)->RegisterCallback(m_pPlayerBufferQueue, __OnOpenSLQueueCallback, this);
  return TranslateOpenSLError(r);
}

ZURESULT CZuSinkOpenSLES::ReleaseHWAudioResources() {
  // Destroying the player joins its callback thread: nothing of the ring is read afterwards.
  DestroyObject(m_pPlayerObject);
  m_pPlayerInterface = nullptr;
  m_pPlayerBufferQueue = nullptr;
  // The mix goes after the player, which outputs into it.
  DestroyObject(m_pOutputMixObject);
  return ZU_Success;
}

// Rounded up, so a lone buffer of 256 frames still counts as one refill of 1024.
ZuUInt32 CZuSinkOpenSLES::QueueRefills() const {
  return CeilDiv(m_framesPerBuffer * m_queueLength, m_framesPerRefill);
}

// Worked example with refills of 1024, 16 queued buffers of 256 and 2 starting refills: the queue
// holds 4 refills, the target is min(4, 2 * 1) = 2, the ring gets 4 + 2 * 2 = 8 refills and the
// target level is 2048 frames. Over Bluetooth each starting refill counts as a whole queue, so the
// target is capped at the queue's length.
void CZuSinkOpenSLES::InitMembersBasedOnBackendProperties() {
  const ZuUInt32 F = m_framesPerRefill;
  const ZuUInt32 uQueueRefills = QueueRefills();
  const ZuUInt32 uStartRefills =
      m_numRefillsToStart * CeilDiv(m_framesPerBuffer * (m_bluetoothState ? m_queueLength : 1), F);
  const ZuUInt32 uTargetRefills = uQueueRefills < uStartRefills ? uQueueRefills : uStartRefills;
  // The queued spans are the ring's own: it holds the whole queue beside the largest target level
  // (twice the starting one, room for starvation to grow it), so a refill never lands in a buffer
  // the device has not played yet.
  m_numRefillsToAllocate = uQueueRefills + 2 * uTargetRefills;
  m_outputDataType = ZU_INT;
  // A tenth of a second, 4800 frames at 48000 Hz, and at least 1 because Consume divides by it.
  m_fadingFrames = m_sampleRate / 10 ? m_sampleRate / 10 : 1;
  m_bufferSize.store(F * uTargetRefills);
}

ZURESULT CZuSinkOpenSLES::AllocBuffer() {
  const ZuUInt32 uCapacity = m_numRefillsToAllocate * m_framesPerRefill;
  // Silence for the whole queue and the target level: the queue plays zeros until the first refill
  // is due, and that refill is the queue and the target behind the first frame the device plays.
  const ZuUInt32 uSilence = QueueRefills() * m_framesPerRefill + m_bufferSize.load();
  // Two bytes per sample and channel. In the example above, 6144 of the ring's 8192 frames start
  // out ready as silence.
  return m_buffer.Allocate(uCapacity, 2 * m_channelConfig.uNumChannels, uSilence);
}

// Fills the queue by hand first, since an empty queue completes no buffer and so would never call
// back. In the example, 16 buffers take 4096 of the 6144 silent frames and leave 2048, just the
// target level.
ZURESULT CZuSinkOpenSLES::Start() {
  OnQueueCallback(m_pPlayerBufferQueue);
  return TranslateOpenSLError((*m_pPlayerInterface)->SetPlayState(m_pPlayerInterface, SL_PLAYSTATE_PLAYING));
}

void CZuSinkOpenSLES::OnQueueCallback(SLAndroidSimpleBufferQueueItf in_queue) {
  SLAndroidSimpleBufferQueueState state = {0, 0};
  (*in_queue)->GetState(in_queue, &state);
  const ZuUInt32 B = m_framesPerBuffer;
  if (m_buffer.FramesReady() >= B) {
    while (state.count < m_queueLength && m_buffer.FramesReady() >= B) {
      // A refused buffer ends the loop, which would otherwise spin without progress.
      if (m_buffer.PopFrames(in_queue, B, B) == 0) break;
      (*in_queue)->GetState(in_queue, &state);
    }
  } else if (state.count == 0) {
    // Starvation means that less than one buffer is ready and the queue is empty as well. While
    // buffers are still queued, a short ring is left for the next callback.
    m_isStarved.store(true);
    bool bCan = true;
    // PassData and PassSilence arm this flag and the first starved callback takes it, so a run of
    // starved callbacks with nothing published in between raises the target once.
    if (m_canOptimize.compare_exchange_strong(bCan, false)) {
      const ZuUInt32 F = m_framesPerRefill;
      // Grows by one device buffer, or by the whole queue over Bluetooth, in whole refills. In the
      // example the target goes from 2048 to 3072 and then 4096, where the cap of 8192 - 4096
      // holds it.
      const ZuUInt32 uGrowth = CeilDiv(B * (m_bluetoothState ? m_queueLength : 1), F) * F;
      // Above this the producer would write into spans still queued.
      const ZuUInt32 uQueueFrames = QueueRefills() * F;
      const ZuUInt32 uCap = m_buffer.Capacity() > uQueueFrames ? m_buffer.Capacity() - uQueueFrames : 0;
      ZuUInt32 uSize = m_bufferSize.load() + uGrowth;
      if (uSize > uCap) uSize = uCap;
      m_bufferSize.store(uSize);
    }
    // The device repeats the last buffer rather than stopping.
    m_buffer.ReplayFrames(in_queue, B, B);
  }
  if (!m_isPlaying.load()) return;
  if (m_buffer.FramesBelow(m_bufferSize.load()) >= m_framesPerRefill && m_pAudioThread)
    m_pAudioThread->WakeupEventsConsumer();
}

// Popped frames stay in the ring until the device has played them, so the queue's length counts as
// used besides the ready frames. With 8192 frames and a queue of 4096, a refill of 1024 fits while
// at most 3072 are ready. The sum is 64-bit so that it cannot wrap.
bool CZuSinkOpenSLES::HasRefillFree() const {
  const ZuUInt64 uUsed = (ZuUInt64)m_buffer.FramesReady() + m_framesPerRefill + (ZuUInt64)QueueRefills() * m_framesPerRefill;
  return m_buffer.Capacity() != 0 && uUsed <= m_buffer.Capacity();
}

// The fade gain follows the frames finished so far, which OnFrameEnd counts. With a 4800-frame
// fade and refills of 1024, successive frames end at 0, 0.21, 0.43, 0.64, 0.85 and 1. Each ramp
// starts where the last ended, to avoid a step in level.
void CZuSinkOpenSLES::Consume(ZuAudioBuffer* in_pInputBuffer, ZuRamp in_gain) {
  if (m_isFading) {
    const float fGain = (float)m_processedFrames / (float)m_fadingFrames;
    m_fadeRamp.fNext = fGain < 1.f ? fGain : 1.f;
  }
  CZuSinkBase::Consume(in_pInputBuffer, ZuRamp(m_fadeRamp.fPrev * in_gain.fPrev, m_fadeRamp.fNext * in_gain.fNext));
  m_fadeRamp.fPrev = m_fadeRamp.fNext;
  // The exact comparison works because the clamp above assigns 1 itself. Both ends of the ramp
  // then stay at 1 and leave the caller's gain unchanged.
  if (m_fadeRamp.fPrev == 1.f) m_isFading = false;
}

ZuAudioBuffer& CZuSinkOpenSLES::NextWriteBuffer() {
  // A frame nobody asked for is dropped: there is no room that the queue does not still play.
  if (!HasRefillFree()) {
    m_noRoom.Clear();
    return m_noRoom;
  }
  return *m_buffer.ReserveFramesForWriting(m_framesPerRefill, m_channelConfig);
}

// Publishes the span handed out by NextWriteBuffer. The ring now holds sound again, so the count
// of zeroed frames restarts.
void CZuSinkOpenSLES::PassData() {
  m_buffer.PushReservedFrames();
  m_framesOfSilence = 0;
  m_canOptimize.store(true);
}

void CZuSinkOpenSLES::PassSilence() {
  if (!HasRefillFree()) return;
  ZuAudioBuffer* pOut = m_buffer.ReserveFramesForWriting(m_framesPerRefill, m_channelConfig);
  // A ring that holds only zeros needs no more zeroing.
  if (m_framesOfSilence < m_buffer.Capacity() && pOut->pData) {
    memset(pOut->pData, 0, (size_t)pOut->uMaxFrames * m_buffer.FrameSizeInBytes());
    // With a ring of 8192 frames, eight silent refills of 1024 in a row clear all of it, and the
    // ninth skips the memset.
    m_framesOfSilence += pOut->uMaxFrames;
  }
  m_buffer.PushReservedFrames();
  m_canOptimize.store(true);
}

void CZuSinkOpenSLES::OnFrameEnd() {
  m_processedFrames += m_framesPerRefill;
  CZuSinkBase::OnFrameEnd();
  const ZuUInt32 uTick = g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : m_uFrameTicks;
  ++m_uFrameTicks;
  // Polled every 64 ticks, about every 1.4 s with refills of 1024 at 48000 Hz. A failed read
  // changes nothing.
  if (uTick % 64 == 0 && m_pSystem) {
    bool bBluetooth = m_bluetoothState;
    if (m_pSystem->ReadBluetoothState(bBluetooth) == ZU_Success) {
      // Latched: a change stays seen until the device makes the sink again.
      if (bBluetooth != m_bluetoothState) m_requiresRestart = true;
      m_bluetoothState = bBluetooth;
    }
  }
}

// Asks for whole refills only: 2500 free frames below the target give 2 refills of 1024. A pending
// restart is reported as a failure only once less than a refill is missing; until then data is
// still requested.
ZURESULT CZuSinkOpenSLES::IsDataNeeded(ZuUInt32& out_uBuffersNeeded) {
  const ZuUInt32 uFree = m_buffer.FramesBelow(m_bufferSize.load());
  out_uBuffersNeeded = m_framesPerRefill ? uFree / m_framesPerRefill : 0;
  if (uFree < m_framesPerRefill && IsDisonnected()) return ZU_Fail;
  return ZU_Success;
}

// Only reports the event and changes no state. Events from the output mix or the player are posted
// with "unknown" as their source.
void CZuSinkOpenSLES::OnObjectEvent(SLObjectItf in_caller, SLuint32 in_event) {
  ZU::Monitor::MsgContext context = {0, ZU_INVALID_GAME_OBJECT, 0, false};
  ZU::Monitor::PostCodeVarArg(ZU::Monitor::ErrorCode_SinkOpenSL, ZU::Monitor::ErrorLevel_Error, context,
                              ObjectEventName(in_event),
                              in_caller && in_caller == m_pEngineObject ? "m_pEngineObject" : "unknown");
}

// The player goes first, because its callback reads the ring, and the engine outlives the objects
// made from it. An engine supplied through g_PDSettings is only forgotten, not destroyed. Null
// handles are skipped, so this also works after an Init that failed halfway.
ZURESULT CZuSinkOpenSLES::Term(IZuPluginMemAlloc* in_pAllocator) {
  ReleaseHWAudioResources();
  if (m_ourEngine) DestroyObject(m_pEngineObject);
  m_pEngineObject = nullptr;
  m_pEngineInterface = nullptr;
  m_ourEngine = false;
  m_isPlaying.store(false);
  DestroyBuffer();
  return CZuSinkBase::Term(in_pAllocator);
}

// The context is the sink registered in AcquireHWAudioResources, so the sink must outlive its
// player.
void __OnOpenSLQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context) {
  static_cast<CZuSinkOpenSLES*>(context)->OnQueueCallback(queue);
}

void __OnOpenSLObjectEvent(SLObjectItf caller, const void* context, SLuint32 event, SLresult, SLuint32, void*) {
  static_cast<CZuSinkOpenSLES*>(const_cast<void*>(context))->OnObjectEvent(caller, event);
}
