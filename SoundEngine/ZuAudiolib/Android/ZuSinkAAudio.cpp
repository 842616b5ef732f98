/*
 * Plays the engine's mix through AAudio. Init chooses spatial or plain output, opens the streams,
 * sizes the rings from what the device granted and starts playback last. From then on the audio
 * thread asks IsDataNeeded, hands mixes to Consume and ends each frame with OnFrameEnd, which
 * publishes the reserved frames or silence, while AAudio's callback pops them. The two threads
 * share the ring and a few atomics; the other fields the callback reads are set before the start.
 * A closed or disconnected stream shows up as a failure from IsDataNeeded.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"

#include <time.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioThread.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Packed channel configurations: the low byte is the channel count and the speaker mask starts at
// bit 12, so 0x3102 is mask 0x3 with 2 channels.
const ZuUInt32 kStereo = 0x3102;
const ZuUInt32 kMono = 0x4101;
const ZuUInt32 k714 = 0x2D63F10C;
// In frames. Despite its name it also applies to spatial output, see GetBufferCapacity.
const ZuUInt32 kBluetoothCapacity = 8192;
// Speaker mask by channel count. Each mask has as many bits set as its index, so a configuration
// built from it agrees with its own count.
const ZuUInt32 kStandardMasks[9] = {0, 0x4, 0x3, 0xB, 0x603, 0x607, 0x60F, 0x637, 0x63F};

struct SpatialLayout {
  ZuUInt32 config;
  int32_t channels;
  aaudio_channel_mask_t mask;
};
// InitSpatialAudioStream takes rows 4 and 5 by position, as the main default and the passthrough
// layout, so the order matters. Two rows have 8 channels, which is why a layout is looked up by
// configuration and not by count.
const SpatialLayout kSpatialLayouts[] = {
    {0x60F106, 6, AAUDIO_CHANNEL_5POINT1},          {0x63F108, 8, AAUDIO_CHANNEL_7POINT1},
    {0x560F108, 8, AAUDIO_CHANNEL_5POINT1POINT2},   {0x563F10A, 10, AAUDIO_CHANNEL_7POINT1POINT2},
    {k714, 12, AAUDIO_CHANNEL_7POINT1POINT4},       {kStereo, 2, AAUDIO_CHANNEL_STEREO},
};

ZuChannelConfig Config(ZuUInt32 in_u) { return ZU::ChannelConfig::Deserialize(in_u); }
ZuUInt32 Value(ZuChannelConfig in_c) { return ZU::ChannelConfig::Serialize(in_c); }
// Rounds up, so a partial refill counts as a whole one: 960 frames in refills of 512 give 2. A
// zero divisor gives 0.
ZuUInt32 CeilDiv(ZuUInt32 a, ZuUInt32 b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

// --- StreamOptimizer -------------------------------------------------------------------------------

void CZuSinkAAudio::StreamOptimizer::Optimize(const CZuAAudioLibrary* in_library, AAudioStream* in_stream) {
  // The first nine calls only count down. The tenth goes on and compares with a stored count of
  // zero, so underruns from the start-up phase add one burst together.
  if (m_waiting) {
    if (--m_ticksBeforeStart != 0) return;
    m_waiting = false;
  }
  if (m_done) return;
  const ZuInt32 x = in_library->Stream_getXRunCount(in_stream);
  // The system's count is cumulative, so a smaller value, such as a negative error code, ends the
  // tuning for good.
  if (x < m_underruns) {
    m_done = true;
  } else if (x > m_underruns) {
    // The new count is stored before growing, so a jump from 2 to 5 adds one burst, not three.
    m_underruns = x;
    const ZuInt32 uOld = in_library->Stream_getBufferSizeInFrames(in_stream);
    const ZuInt32 uNew =
        in_library->Stream_setBufferSizeInFrames(in_stream, uOld + in_library->Stream_getFramesPerBurst(in_stream));
    // The call returns the size actually granted. An error or an unchanged size means the stream
    // buffer can't grow further, and later calls return early.
    if (uNew < 1 || uNew == uOld) m_done = true;
  }
}

// --- SubStreamMix ----------------------------------------------------------------------------------

CZuSinkAAudio::SubStreamMix::SubStreamMix(ZuAndroidStreamType in_type, const CZuAAudioLibrary* in_library,
                                          CZuAudioThread* in_pAudioThread, ZuInt32 in_apiVersion)
    : m_streamType(in_type),
      m_library(in_library),
      m_pAudioThread(in_pAudioThread),
      m_apiVersion(in_apiVersion),
      m_audioStream(nullptr),
      m_framesPerRefill(0),
      m_framesPerBurst(0),
      m_bufferSize(0),
      m_channelConfig(),
      m_outputDataType(1),
      m_isBluetoothConnected(false),
      m_isSpatialAudioEnabled(false),
      m_isStarved(false),
      m_isPlaying(true),
      m_isDataReady(false),
      m_framesOfSilence(0),
      m_processedFrames(0),
      m_canOptimizeOnStarvation(false),
      m_forceDisconnect(false),
      m_pReservation(nullptr) {}

// Runs on AAudio's thread and must fill the whole request, so whatever the ring can't supply
// becomes silence. It works on the stream passed in rather than on m_audioStream, which the audio
// thread may change.
aaudio_data_callback_result_t CZuSinkAAudio::SubStreamMix::OnAudioReady(AAudioStream* in_stream, void* out_audioData,
                                                                         ZuInt32 in_numFrames) {
  const ZuUInt32 uAsked = in_numFrames > 0 ? (ZuUInt32)in_numFrames : 0;
  const ZuInt32 iTaken = m_buffer.PopFrames(out_audioData, uAsked);
  const ZuUInt32 uDelivered = iTaken < 0 ? uAsked : (ZuUInt32)iTaken;
  if (uDelivered < uAsked) {
    m_isStarved.store(true);
    bool bCan = true;
    // The exchange lets one shortage raise the target once. The permission comes back when the
    // audio thread pushes another refill, so a long stall with many short callbacks doesn't drive
    // the latency up, and nothing grows before the first push.
    if (m_canOptimizeOnStarvation.compare_exchange_strong(bCan, false)) {
      // One burst rounded up to whole refills: a burst of 960 with refills of 512 adds 1024
      // frames, a burst of 192 adds 512. The sum is then held to the ring's capacity.
      const ZuUInt32 uGrowth = CeilDiv(m_framesPerBurst, m_framesPerRefill) * m_framesPerRefill;
      ZuUInt32 uSize = m_bufferSize.load() + uGrowth;
      if (uSize > m_buffer.Capacity()) uSize = m_buffer.Capacity();
      m_bufferSize.store(uSize);
    }
    const ZuUInt32 uFrameBytes = m_buffer.FrameSizeInBytes();
    ZuUInt8* pDest = static_cast<ZuUInt8*>(out_audioData);
    // Zero bytes are silence in both 16-bit and float samples, so the format needs no check here.
    for (ZuUInt32 i = uDelivered * uFrameBytes; i < uAsked * uFrameBytes; ++i) pDest[i] = 0;
  }
  if (iTaken >= 0) m_streamOptimizer.Optimize(m_library, in_stream);
  if (!m_isPlaying.load()) return AAUDIO_CALLBACK_RESULT_STOP;
  // This is the test behind IsDataNeeded: room is measured below the target level, not up to the
  // ring's capacity, so a wake-up means that at least one refill will be asked for.
  if (m_buffer.FramesBelow(m_bufferSize.load()) >= m_framesPerRefill && m_pAudioThread)
    m_pAudioThread->WakeupEventsConsumer();
  return AAUDIO_CALLBACK_RESULT_CONTINUE;
}

void CZuSinkAAudio::SubStreamMix::OnAudioError(AAudioStream*, aaudio_result_t in_error) {
  // A timed-out stream on API 30 is not reported disconnected: mark it so the audio thread sees it.
  if (in_error == AAUDIO_ERROR_TIMEOUT && m_apiVersion == 30) m_forceDisconnect.store(true);
  // The stream isn't closed here, because AAudio forbids closing a stream from its own error
  // callback. The flag above is set before the wake-up so that the audio thread finds it in
  // IsDisonnected.
  if (in_error == AAUDIO_ERROR_DISCONNECTED || (in_error == AAUDIO_ERROR_TIMEOUT && m_apiVersion == 30)) {
    if (m_pAudioThread) m_pAudioThread->WakeupEventsConsumer();
  }
}

// Needs an opened stream, since the sample format and the burst size are read back from it. It
// must run before AllocBuffer, which depends on the data type and the flags stored here.
ZURESULT CZuSinkAAudio::SubStreamMix::InitConfig(ZuChannelConfig in_config, ZuUInt32 in_numRefillsToStart,
                                                 ZuUInt32 in_numRefillsToAllocate, ZuUInt32 in_framesPerRefill,
                                                 bool in_isBluetoothConnected, bool in_isSpatialAudioEnabled) {
  if (!m_audioStream) return ZU_NotInitialized;
  m_isBluetoothConnected = in_isBluetoothConnected;
  m_isSpatialAudioEnabled = in_isSpatialAudioEnabled;
  m_channelConfig = in_config;
  m_framesPerRefill = in_framesPerRefill;
  // The builder requests no format, so the device's choice is read back: 0 is 16-bit, and 1 is
  // handled as 4-byte samples.
  m_outputDataType = m_library->Stream_getFormat(m_audioStream) == AAUDIO_FORMAT_PCM_I16 ? 0 : 1;
  m_framesPerBurst = (ZuUInt32)(GetMinimumBufferLength());
  // Each starting refill is widened to cover a full burst. With 4 refills to start, a burst of 960
  // and refills of 512, that is 4 * 2 = 8 refills, or 4096 frames; if only 6 are allocated, the
  // target is 3072.
  const ZuUInt32 uStart = in_numRefillsToStart * CeilDiv(m_framesPerBurst, in_framesPerRefill);
  m_bufferSize.store(in_framesPerRefill * (in_numRefillsToAllocate < uStart ? in_numRefillsToAllocate : uStart));
  return ZU_Success;
}

// The answer depends on flags that InitConfig stores: before that call it is the opened stream's
// own capacity, afterwards 8192 frames for Bluetooth or spatial output. A missing stream or an
// error gives 0, which callers must handle.
ZuUInt32 CZuSinkAAudio::SubStreamMix::GetBufferCapacity() const {
  if (m_isBluetoothConnected || m_isSpatialAudioEnabled) return kBluetoothCapacity;
  const int32_t c = m_audioStream ? m_library->Stream_getBufferCapacityInFrames(m_audioStream) : 0;
  return c > 0 ? (ZuUInt32)c : 0;
}

ZuUInt32 CZuSinkAAudio::SubStreamMix::GetMinimumBufferLength() const {
  const int32_t b = m_audioStream ? m_library->Stream_getFramesPerBurst(m_audioStream) : 0;
  return b > 0 ? (ZuUInt32)b : 0;
}

ZURESULT CZuSinkAAudio::SubStreamMix::AllocBuffer(ZuUInt32 in_framesPerRefill, ZuUInt32 in_capacityInFrames,
                                                  ZuUInt32 in_frameSizeInBytes) {
  m_framesPerRefill = in_framesPerRefill;
  // The target level was computed from the undoubled capacity, so the extra half is headroom into
  // which the callback can raise it after underruns.
  if (m_isBluetoothConnected || m_isSpatialAudioEnabled) in_capacityInFrames *= 2;
  return m_buffer.Allocate(in_capacityInFrames, in_frameSizeInBytes, 0);
}

aaudio_result_t CZuSinkAAudio::SubStreamMix::StartAudioStream() {
  return m_audioStream ? m_library->Stream_requestStart(m_audioStream) : AAUDIO_ERROR_NULL;
}

void CZuSinkAAudio::SubStreamMix::CloseAudioStream() {
  // Joins the callback thread: nothing of this object is touched by it afterwards.
  if (m_audioStream) m_library->Stream_close(m_audioStream);
  // A null stream counts as disconnected in IsDisonnected, and it turns a second close into a
  // no-op.
  m_audioStream = nullptr;
}

// Reserves one refill in the ring. The callback can't see it until PushReservedFrames is called
// from PassData or PassSilence.
ZuAudioBuffer* CZuSinkAAudio::SubStreamMix::NextWriteBuffer() {
  m_pReservation = m_buffer.ReserveFramesForWriting(m_framesPerRefill, m_channelConfig);
  return m_pReservation;
}

// Converts one mix straight into reserved ring space. If the ring has no room for a refill, the
// mix is dropped instead of overwriting frames not yet played, which is what happens while a
// stream is stalled.
void CZuSinkAAudio::SubStreamMix::Consume(ZuAudioBuffer* in_pBuffer, ZuRamp in_gain) {
  if (!in_pBuffer || in_pBuffer->uValidFrames == 0 || !HasRefillFree()) return;
  ZuAudioBuffer* pOut = NextWriteBuffer();
  if (pOut && pOut->pData) {
    ZuMixer::ApplyGainAndInterleave(in_pBuffer, pOut, in_gain, m_outputDataType == 0);
    pOut->uValidFrames = in_pBuffer->uValidFrames;
  }
  // Only marks the refill as filled; publishing it is left to OnFrameEnd.
  m_isDataReady = true;
}

void CZuSinkAAudio::SubStreamMix::PassData() {
  m_buffer.PushReservedFrames();
  // The ring holds sound again, so PassSilence has to start zeroing from scratch.
  m_framesOfSilence = 0;
  m_canOptimizeOnStarvation.store(true);
}

void CZuSinkAAudio::SubStreamMix::PassSilence() {
  if (!HasRefillFree()) return;
  ZuAudioBuffer* pOut = NextWriteBuffer();
  // A ring that holds only zeros needs no more zeroing.
  if (m_framesOfSilence < m_buffer.Capacity() && pOut->pData) {
    ZuUInt8* p = static_cast<ZuUInt8*>(pOut->pData);
    const ZuUInt32 uBytes = pOut->uMaxFrames * m_buffer.FrameSizeInBytes();
    for (ZuUInt32 i = 0; i < uBytes; ++i) p[i] = 0;
    // With a ring of 2048 frames and refills of 512, four silent refills in a row bring the count
    // to the capacity; from the fifth on, refills are pushed without being written.
    m_framesOfSilence += pOut->uMaxFrames;
  }
  m_buffer.PushReservedFrames();
  m_canOptimizeOnStarvation.store(true);
}

// Ends one engine frame: the refill from Consume is published or, if there was none, silence takes
// its place, so the stream stays fed when a mix is empty. The flag is cleared for the next frame.
// The frame count advances even when a full ring accepts nothing.
void CZuSinkAAudio::SubStreamMix::OnFrameEnd() {
  m_processedFrames += m_framesPerRefill;
  if (m_isDataReady)
    PassData();
  else
    PassSilence();
  m_isDataReady = false;
}

bool CZuSinkAAudio::SubStreamMix::IsDisonnected() const {
  return !m_audioStream || m_library->Stream_getState(m_audioStream) == AAUDIO_STREAM_STATE_DISCONNECTED ||
         m_forceDisconnect.load();
}

// Reports whole refills only: 1300 free frames with refills of 512 give 2. Disconnection is
// reported once less than one refill fits below the target; until then the caller is still told to
// deliver. As a dead stream no longer drains the ring, that point is soon reached.
ZURESULT CZuSinkAAudio::SubStreamMix::IsDataNeeded(ZuUInt32& out_uBuffersNeeded) {
  const ZuUInt32 uFree = m_buffer.FramesBelow(m_bufferSize.load());
  out_uBuffersNeeded = m_framesPerRefill ? uFree / m_framesPerRefill : 0;
  if (uFree < m_framesPerRefill && IsDisonnected()) return ZU_Fail;
  return ZU_Success;
}

// The stream must already be closed, because the callback pops from the buffer destroyed here. The
// object deletes itself, so the caller's pointer is dead afterwards.
void CZuSinkAAudio::SubStreamMix::Term(IZuPluginMemAlloc* in_pAllocator) {
  m_isPlaying.store(false);
  m_buffer.Destroy();
  ZuPluginDelete(in_pAllocator, this);
}

// The user data is the sub-stream registered in InitStreamBuilder, so it has to outlive the
// stream.
aaudio_data_callback_result_t __OnAAudioReadyCallback(AAudioStream* stream, void* userData, void* audioData,
                                                      int32_t numFrames) {
  return static_cast<CZuSinkAAudio::SubStreamMix*>(userData)->OnAudioReady(stream, audioData, numFrames);
}

void __OnAAudioErrorCallback(AAudioStream* stream, void* userData, aaudio_result_t error) {
  static_cast<CZuSinkAAudio::SubStreamMix*>(userData)->OnAudioError(stream, error);
}

// --- CZuSinkAAudio ---------------------------------------------------------------------------------

CZuSinkAAudio::CZuSinkAAudio()
    : m_pParams(nullptr),
      m_channelConfigMain(),
      m_channelConfigPass(),
      m_numRefillsToStart(1),
      m_numRefillsToAllocate(0),
      m_framesPerRefill(0),
      m_sampleRate(0),
      m_pSystem(nullptr),
      m_library(nullptr),
      m_isBluetoothConnected(false),
      m_isBGMPlayingAtStart(false),
      m_isSpatialAudioEnabled(false),
      m_spatializerSettings(),
      m_performanceMode(AAUDIO_PERFORMANCE_MODE_LOW_LATENCY),
      m_subMixMain(nullptr),
      m_subMixPassthrough(nullptr),
      m_uFrameTicks(0) {}

ZURESULT CZuSinkAAudio::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo = ZuPluginInfo();
  out_rPluginInfo.eType = ZuPluginTypeSink;
  out_rPluginInfo.uBuildVersion = kBuildVersion;
  out_rPluginInfo.bIsInPlace = false;
  return ZU_Success;
}

// Returns whether 3D audio is allowed, which mono output rules out. The configuration is replaced
// only if it was undefined, so a valid one passes through even when the result is true.
bool CZuSinkAAudio::GetAudio3DConfig(const SystemSinkParams& in_params, ZuChannelConfig& io_config,
                                     bool in_endpointIsHeadphones) {
  const bool bAllowed = Value(io_config) != kMono && in_params.m_bAllow3DAudio;
  if (!ZU::ChannelConfig::IsValid(io_config) && bAllowed)
    io_config = in_endpointIsHeadphones ? in_params.m_headphoneConfig : in_params.m_surroundConfig;
  return bAllowed;
}

void CZuSinkAAudio::ToggleBackgroundMusicAccordingToMusicState() {
  ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
  // With a primary device already active, the mute state is left alone and m_isBGMPlayingAtStart
  // keeps its initial false. A failed read likewise changes nothing.
  if (pPrimary && pPrimary->m_eState == ZuDevice::eActive) return;
  bool bPlaying = false;
  if (m_pSystem->ReadUserMusicState(bPlaying) != ZU_Success) return;
  m_isBGMPlayingAtStart = bPlaying;
  // The user's own music takes over from the game's background music while it plays.
  if (bPlaying)
    CZuBus::MuteBackgroundMusic();
  else
    CZuBus::UnmuteBackgroundMusic();
}

ZURESULT CZuSinkAAudio::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext,
                             IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  if (!in_pAllocator || !in_pContext) return ZU_InvalidParameter;
  if (OfflineRendering::IsEnabled()) return ZU_NotCompatible;
  m_pSystem = CZuLEngine::m_androidSystem;
  if (!m_pSystem) return ZU_NotInitialized;
  ZuUInt64 uOutputID = 0;
  ZuPluginID uDeviceType = 0;
  const ZURESULT eID = in_pContext->GetOutputID(uOutputID, uDeviceType);
  if (eID != ZU_Success) return eID;

  // Stays true unless a parameter block of the expected type allows 3D audio, so without
  // parameters the spatial path can't be taken.
  bool b3DRefused = true;
  if (in_pParams && (uDeviceType >> 16) == 174) {
    m_pParams = static_cast<SystemSinkParams*>(in_pParams);
    b3DRefused = Value(io_rFormat.channelConfig) == kMono || !m_pParams->m_bAllow3DAudio;
    if (!ZU::ChannelConfig::IsValid(io_rFormat.channelConfig) && !b3DRefused)
      io_rFormat.channelConfig = m_pParams->m_headphoneConfig;
    // The parameters have just been read. Flags raised after this point make OnFrameEnd close the
    // streams.
    m_pParams->m_uDirtyFlags = 0;
  }

  m_sampleRate = io_rFormat.uSampleRate;
  m_framesPerRefill = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuUInt16 uRefills = in_pContext->GetNumRefillsInVoice();
  m_numRefillsToStart = uRefills ? uRefills : 1;

  ToggleBackgroundMusicAccordingToMusicState();
  m_pSystem->ReadBluetoothState(m_isBluetoothConnected);
  m_pSystem->ReadSpatialAudioState(m_spatializerSettings);
  m_library = &m_pSystem->GetAAudioLibrary();

  m_channelConfigMain = io_rFormat.channelConfig;
  const bool bDefined = ZU::ChannelConfig::IsValid(m_channelConfigMain);
  // Besides the system's settings, the layout decides: an undefined one or one with at least 6
  // channels qualifies, so a stereo headphone configuration goes to the plain path.
  m_isSpatialAudioEnabled = m_spatializerSettings.isAvailable && m_spatializerSettings.isEnabled && !b3DRefused &&
                            m_spatializerSettings.immersiveLevel == 1 &&
                            (!bDefined || m_channelConfigMain.uNumChannels >= 6);
  const bool bLowLatency = g_PDSettings.bEnableLowLatency;
  // Must be settled before a builder is made, since InitStreamBuilder copies it into each one.
  m_performanceMode = (!m_isSpatialAudioEnabled && bLowLatency) ? AAUDIO_PERFORMANCE_MODE_LOW_LATENCY
                                                                : AAUDIO_PERFORMANCE_MODE_NONE;

  if (m_isSpatialAudioEnabled) {
    ZURESULT e = InitSpatialAudioStream(in_pAllocator, ZU_ANDROID_STREAM_MAIN, m_channelConfigMain);
    if (e == ZU_Success) {
      m_channelConfigPass = Config(kStereo);
      e = InitSpatialAudioStream(in_pAllocator, ZU_ANDROID_STREAM_PASSTHROUGH, m_channelConfigPass);
    }
    // Spatial output needs both streams, so one failure releases both. Layout and performance mode
    // are then reset to what plain stereo output needs, even if more channels had been requested.
    if (e != ZU_Success) {
      ReleaseSubStreams(in_pAllocator);
      m_isSpatialAudioEnabled = false;
      m_channelConfigMain = Config(kStereo);
      m_performanceMode = bLowLatency ? AAUDIO_PERFORMANCE_MODE_LOW_LATENCY : AAUDIO_PERFORMANCE_MODE_NONE;
      // Only an incompatible device leads on to the plain path. A missing builder or lack of
      // memory would hit that path as well, so it ends Init.
      if (e != ZU_NotCompatible) return e;
    }
  }
  if (!m_isSpatialAudioEnabled) {
    const ZURESULT e = InitLegacyAudioStream(in_pAllocator, m_channelConfigMain);
    if (e != ZU_Success) {
      ReleaseSubStreams(in_pAllocator);
      return e;
    }
  }

  // The order is fixed: the stream properties give the sample size and capacity, the rings are
  // allocated from these, and only then may the callbacks start, since they read the ring at once.
  InitMembersBasedOnBackendProperties();
  // With spatial output the engine is given an object configuration, while m_channelConfigMain
  // keeps the real layout of the main stream, which Get3DAudioCapabilities reports.
  io_rFormat.channelConfig =
      m_isSpatialAudioEnabled ? ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0) : m_channelConfigMain;
  const ZURESULT eAlloc = AllocBuffer();
  if (eAlloc != ZU_Success) {
    ReleaseSubStreams(in_pAllocator);
    return eAlloc;
  }
  return StartAudioStream(in_pAllocator);
}

// On success the caller owns the builder and must delete it, while the sink owns the new
// sub-stream through its slot. On failure neither is left behind.
ZURESULT CZuSinkAAudio::InitStreamBuilder(IZuPluginMemAlloc* in_pAllocator, ZuAndroidStreamType in_type,
                                          AAudioStreamBuilder*& out_builder) {
  out_builder = nullptr;
  if (m_library->createStreamBuilder(&out_builder) != AAUDIO_OK || !out_builder) {
    out_builder = nullptr;
    return ZU_Fail;
  }
  m_library->StreamBuilder_setDirection(out_builder, AAUDIO_DIRECTION_OUTPUT);
  m_library->StreamBuilder_setPerformanceMode(out_builder, m_performanceMode);
  m_library->StreamBuilder_setSampleRate(out_builder, (int32_t)m_sampleRate);
  CZuAudioThread* pThread = g_pAudioMgr ? &g_pAudioMgr->m_audioThread : nullptr;
  // Created before the stream is opened because the callbacks are registered on the builder and
  // need it as their user data.
  SubStreamMix* pSub = ZuPluginNew<SubStreamMix>(in_pAllocator, in_type, m_library, pThread, m_pSystem->GetApiVersion());
  if (!pSub) {
    m_library->StreamBuilder_delete(out_builder);
    out_builder = nullptr;
    return ZU_InsufficientMemory;
  }
  m_library->StreamBuilder_setContentType(out_builder, AAUDIO_CONTENT_TYPE_MOVIE);
  m_library->StreamBuilder_setUsage(out_builder, AAUDIO_USAGE_GAME);
  // In frames: 4 refills of 512 ask for 2048. This is a request, so the granted capacity is read
  // back after opening.
  const ZuUInt32 uCapacity =
      m_isBluetoothConnected ? kBluetoothCapacity : g_PDSettings.uNumRefillsInVoice * m_framesPerRefill;
  m_library->StreamBuilder_setBufferCapacityInFrames(out_builder, (int32_t)uCapacity);
  m_library->StreamBuilder_setDataCallback(out_builder, __OnAAudioReadyCallback, pSub);
  m_library->StreamBuilder_setErrorCallback(out_builder, __OnAAudioErrorCallback, pSub);
  // From here ReleaseSubStreams frees the sub-stream, also when opening the stream fails.
  Slot(in_type) = pSub;
  return ZU_Success;
}

// InitStreamBuilder must have filled the slot first. The builder stays alive, so a caller can
// change it and try again before deleting it.
aaudio_result_t CZuSinkAAudio::OpenStream(ZuAndroidStreamType in_type, AAudioStreamBuilder* in_builder) {
  AAudioStream* pStream = nullptr;
  aaudio_result_t r = m_library->StreamBuilder_openStream(in_builder, &pStream);
  if (r == AAUDIO_OK && !pStream) r = AAUDIO_ERROR_NULL;  // no library: no stream
  if (r == AAUDIO_OK) Slot(in_type)->SetStream(pStream);
  return r;
}

// Sets the stream's own buffer, which is separate from the ring's target level. At 48000 Hz the
// limit is 384 frames, so a burst of 192 becomes 384 and one of 480 stays. Starting this low keeps
// latency small; StreamOptimizer adds bursts if underruns follow.
void CZuSinkAAudio::UpdateStreamBufferSize(AAudioStream* in_stream) {
  int32_t burst = m_library->Stream_getFramesPerBurst(in_stream);
  if (burst < (int32_t)(m_sampleRate / 125)) burst *= 2;  // a burst under 8 ms gets a second one
  m_library->Stream_setBufferSizeInFrames(in_stream, burst);
}

ZURESULT CZuSinkAAudio::InitLegacyAudioStream(IZuPluginMemAlloc* in_pAllocator, ZuChannelConfig& io_config) {
  AAudioStreamBuilder* pBuilder = nullptr;
  const ZURESULT eBuilder = InitStreamBuilder(in_pAllocator, ZU_ANDROID_STREAM_MAIN, pBuilder);
  if (eBuilder != ZU_Success) return eBuilder;
  int32_t iAsked = 2;
  // Layouts of 1 to 8 channels are requested by count alone. Undefined or larger ones become
  // stereo, and io_config is changed to match what will be played.
  if (ZU::ChannelConfig::IsValid(io_config) && io_config.uNumChannels >= 1 && io_config.uNumChannels < 9) {
    iAsked = io_config.uNumChannels;
    m_library->StreamBuilder_setChannelCount(pBuilder, iAsked);
  } else {
    io_config = Config(kStereo);
    m_library->StreamBuilder_setChannelCount(pBuilder, 2);
    m_library->StreamBuilder_setChannelMask(pBuilder, AAUDIO_CHANNEL_STEREO);
  }
  m_library->StreamBuilder_setSpatializationBehavior(pBuilder, AAUDIO_SPATIALIZATION_BEHAVIOR_NEVER);
  m_library->StreamBuilder_setSharingMode(pBuilder, AAUDIO_SHARING_MODE_EXCLUSIVE);
  aaudio_result_t r = OpenStream(ZU_ANDROID_STREAM_MAIN, pBuilder);
  // The device rejected the channel count, so the same builder is tried once more with stereo.
  if (r == AAUDIO_ERROR_OUT_OF_RANGE) {
    io_config = Config(kStereo);
    iAsked = 2;
    m_library->StreamBuilder_setChannelCount(pBuilder, 2);
    r = OpenStream(ZU_ANDROID_STREAM_MAIN, pBuilder);
  }
  m_library->StreamBuilder_delete(pBuilder);
  m_library->convertResultToText(r);
  if (r != AAUDIO_OK) return ZU_Fail;

  AAudioStream* pStream = m_subMixMain->Stream();
  const int32_t iGot = m_library->Stream_getChannelCount(pStream);
  if (iGot != iAsked) {
    // Fewer channels than requested are accepted, more are not. As iAsked is at most 8, this also
    // keeps the index into kStandardMasks in range.
    if (iGot < 1 || iGot >= iAsked) return ZU_Fail;
    // Describes the granted layout: 8 channels asked and 6 granted give (0x60F << 12) | 0x100 | 6
    // = 0x60F106, the 5.1 value in kSpatialLayouts.
    io_config = Config((kStandardMasks[iGot] << 12) | 0x100 | (ZuUInt32)iGot);
  }
  UpdateStreamBufferSize(pStream);
  return ZU_Success;
}

ZURESULT CZuSinkAAudio::InitSpatialAudioStream(IZuPluginMemAlloc* in_pAllocator, ZuAndroidStreamType in_type,
                                               ZuChannelConfig& io_config) {
  AAudioStreamBuilder* pBuilder = nullptr;
  const ZURESULT eBuilder = InitStreamBuilder(in_pAllocator, in_type, pBuilder);
  if (eBuilder != ZU_Success) return eBuilder;
  // Stays in force for the main stream if the requested configuration matches no row, and
  // io_config then reports 7.1.4.
  SpatialLayout layout = kSpatialLayouts[4];  // 7.1.4
  bool bSpatialized = false;
  if (in_type == ZU_ANDROID_STREAM_PASSTHROUGH) {
    layout = kSpatialLayouts[5];
    // The passthrough mix is declared as already spatialized so that the system doesn't process it
    // a second time.
    bSpatialized = true;
  } else if (io_config.eConfigType <= 3) {
    for (const SpatialLayout& l : kSpatialLayouts)
      if (l.config == Value(io_config)) layout = l;
  }
  io_config = Config(layout.config);
  m_library->StreamBuilder_setChannelCount(pBuilder, layout.channels);
  m_library->StreamBuilder_setChannelMask(pBuilder, layout.mask);
  m_library->StreamBuilder_setIsContentSpatialized(pBuilder, bSpatialized);
  m_library->StreamBuilder_setSpatializationBehavior(pBuilder, AAUDIO_SPATIALIZATION_BEHAVIOR_AUTO);
  m_library->StreamBuilder_setSharingMode(pBuilder, AAUDIO_SHARING_MODE_SHARED);
  const aaudio_result_t r = OpenStream(in_type, pBuilder);
  m_library->StreamBuilder_delete(pBuilder);
  // Every open error maps to this code, which is the one that lets Init fall back to plain output.
  if (r != AAUDIO_OK) return ZU_NotCompatible;
  SubStreamMix* pSub = Slot(in_type);
  // Unlike the plain path, a different channel count isn't adapted to: the mask and the spatial
  // layout would no longer fit the stream.
  if (m_library->Stream_getChannelCount(pSub->Stream()) != layout.channels) {
    pSub->CloseAudioStream();
    return ZU_NotCompatible;
  }
  UpdateStreamBufferSize(pSub->Stream());
  return ZU_Success;
}

void CZuSinkAAudio::InitMembersBasedOnBackendProperties() {
  const ZuUInt32 F = m_framesPerRefill;
  const ZuUInt32 uMainCapacity = m_subMixMain->GetBufferCapacity();
  // A capacity of 1920 frames with refills of 512 gives 4 refills. An unknown capacity falls back
  // to the starting count.
  m_numRefillsToAllocate = uMainCapacity ? CeilDiv(uMainCapacity, F) : m_numRefillsToStart;
  m_subMixMain->InitConfig(m_channelConfigMain, m_numRefillsToStart, m_numRefillsToAllocate, F,
                           m_isBluetoothConnected, m_isSpatialAudioEnabled);
  if (m_subMixPassthrough) {
    const ZuUInt32 uPassCapacity = m_subMixPassthrough->GetBufferCapacity();
    const ZuUInt32 uRefills = uPassCapacity ? CeilDiv(uPassCapacity, F) : m_numRefillsToStart;
    m_subMixPassthrough->InitConfig(m_channelConfigPass, m_numRefillsToStart, uRefills, F, m_isBluetoothConnected,
                                    m_isSpatialAudioEnabled);
  }
}

// A frame is the channel count times the sample size, 24 bytes for 6 float channels, so InitConfig
// must have detected the format.
ZURESULT CZuSinkAAudio::AllocBuffer() {
  const ZuUInt32 F = m_framesPerRefill;
  ZURESULT e = m_subMixMain->AllocBuffer(F, m_numRefillsToAllocate * F,
                                         m_channelConfigMain.uNumChannels * m_subMixMain->GetDataUnitSize());
  if (e != ZU_Success || !m_subMixPassthrough) return e;
  // A passthrough stream exists only with spatial output, so the capacity is 8192 here, rounded up
  // to whole refills: with 480-frame refills it becomes 18 * 480 = 8640, which the sub-stream then
  // doubles.
  const ZuUInt32 uCapacity = CeilDiv(m_subMixPassthrough->GetBufferCapacity(), F) * F;
  return m_subMixPassthrough->AllocBuffer(F, uCapacity,
                                          m_channelConfigPass.uNumChannels * m_subMixPassthrough->GetDataUnitSize());
}

ZURESULT CZuSinkAAudio::StartAudioStream(IZuPluginMemAlloc* in_pAllocator) {
  aaudio_result_t r = m_subMixMain->StartAudioStream();
  if (r == AAUDIO_OK && m_subMixPassthrough) r = m_subMixPassthrough->StartAudioStream();
  if (r == AAUDIO_OK) return ZU_Success;
  // The streams are closed while the library is still there to close them.
  ReleaseSubStreams(in_pAllocator);
  // The next default sink is an OpenSL ES one, unless AAudio is forced.
  if (r == AAUDIO_ERROR_UNAVAILABLE) m_pSystem->DeactivateAAudio();
  return ZU_Fail;
}

// Closes the streams but keeps the sub-streams and rings, so the audio thread can go on calling
// Consume and OnFrameEnd. IsDataNeeded fails once a ring has filled to its target.
void CZuSinkAAudio::CloseAudioStream() {
  if (m_subMixMain) m_subMixMain->CloseAudioStream();
  if (m_subMixPassthrough) m_subMixPassthrough->CloseAudioStream();
}

// All streams are closed before any sub-stream is freed, because a running callback would still
// use its ring. Empty slots are skipped and emptied ones set to null, so repeated calls do no
// harm.
void CZuSinkAAudio::ReleaseSubStreams(IZuPluginMemAlloc* in_pAllocator) {
  CloseAudioStream();
  for (SubStreamMix** pp : {&m_subMixMain, &m_subMixPassthrough}) {
    if (*pp) (*pp)->Term(in_pAllocator);
    *pp = nullptr;
  }
}

ZURESULT CZuSinkAAudio::IsDataNeeded(ZuUInt32& out_uBuffersNeeded) {
  out_uBuffersNeeded = 0;
  if (!m_subMixMain) return ZU_Fail;
  ZuUInt32 uMain = 0, uPass = 0;
  if (m_subMixMain->IsDataNeeded(uMain) != ZU_Success) return ZU_Fail;
  if (m_subMixPassthrough && m_subMixPassthrough->IsDataNeeded(uPass) != ZU_Success) return ZU_Fail;
  // The hungrier stream sets the pace. The other may be offered more than it asked for, and its
  // Consume drops what doesn't fit in the ring.
  out_uBuffersNeeded = uMain > uPass ? uMain : uPass;
  return ZU_Success;
}

// A mix that is missing or empty is skipped, and that stream gets silence at the end of the frame.
// Audio objects are ignored.
void CZuSinkAAudio::Consume(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix, const ZuAudioObjects&,
                            ZuRamp in_gain) {
  if (m_subMixMain && in_pMainMix && in_pMainMix->uValidFrames) m_subMixMain->Consume(in_pMainMix, in_gain);
  if (in_pPassthroughMix && m_subMixPassthrough && in_pPassthroughMix->uValidFrames)
    m_subMixPassthrough->Consume(in_pPassthroughMix, in_gain);
}

void CZuSinkAAudio::UpdateBluetoothState(bool in_bConnected) {
  // Stream and ring capacities were chosen for the old route during Init, so a change closes the
  // streams instead of adjusting them.
  if (in_bConnected != m_isBluetoothConnected) CloseAudioStream();
  m_isBluetoothConnected = in_bConnected;
}

void CZuSinkAAudio::OnFrameEnd() {
  if (m_subMixMain) m_subMixMain->OnFrameEnd();
  if (m_subMixPassthrough) m_subMixPassthrough->OnFrameEnd();
  const ZuUInt32 uTick = g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : m_uFrameTicks;
  ++m_uFrameTicks;
  // Reading the system state is limited to one frame in 64, about 0.7 seconds with 512-frame
  // refills at 48000 Hz.
  if (uTick % 64 == 0 && m_pSystem) {
    bool bConnected = m_isBluetoothConnected;
    if (m_pSystem->ReadBluetoothState(bConnected) == ZU_Success) UpdateBluetoothState(bConnected);
  }
  if (m_pParams && m_pParams->m_uDirtyFlags) {
    // Init is where these parameters are read, so a change can't be applied to open streams.
    // Clearing the flags makes each change close them once.
    CloseAudioStream();
    m_pParams->m_uDirtyFlags = 0;
  }
}

bool CZuSinkAAudio::IsStarved() {
  return (m_subMixMain && m_subMixMain->IsStarved()) || (m_subMixPassthrough && m_subMixPassthrough->IsStarved());
}

void CZuSinkAAudio::ResetStarved() {
  if (m_subMixMain) m_subMixMain->ResetStarved();
  if (m_subMixPassthrough) m_subMixPassthrough->ResetStarved();
}

void CZuSinkAAudio::PassSilence() {
  if (m_subMixMain) m_subMixMain->PassSilence();
  if (m_subMixPassthrough) m_subMixPassthrough->PassSilence();
}

ZURESULT CZuSinkAAudio::Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) {
  out_rCapabilities.channelConfig = m_channelConfigMain;
  out_rCapabilities.bPassthrough = m_isSpatialAudioEnabled;
  out_rCapabilities.bMultiChannelObjects = false;
  return ZU_Success;
}

ZURESULT CZuSinkAAudio::Term(IZuPluginMemAlloc* in_pAllocator) {
  ReleaseSubStreams(in_pAllocator);
  // Let the user's music come back before the engine's output goes away.
  if (!m_isBGMPlayingAtStart && m_pSystem) {
    for (int i = 0; i < 500; ++i) {
      bool bPlaying = false;
      if (m_pSystem->ReadUserMusicState(bPlaying) != ZU_Success || !bPlaying) break;
      const timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  // The sink frees itself, so nothing may use it after this call.
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}
