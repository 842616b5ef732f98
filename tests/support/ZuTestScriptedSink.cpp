/*
 * Stands in for an output device: the engine commits whole buffers to a ring, and a clock takes
 * frames out and stores them as floats for the test to compare. One process-wide script, shared by
 * all sinks, supplies results and settings; Init copies the ring size, sample type and burst,
 * while the result queues are drained live. The ring works through two running counters, buffers
 * written and buffers read, whose difference is the fill level. Init must succeed before buffers
 * are requested or frames stepped.
 */
#include "ZuTestScriptedSink.h"

#include <algorithm>
#include <chrono>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuTest {

namespace {

// Guards the three statics below; played samples have their own lock, so the clock never takes
// this one.
std::mutex s_scriptLock;
ScriptedSink::Script s_script;
ScriptedSink* s_pCurrent = nullptr;
ZuUInt32 s_uCreated = 0;

ZURESULT PopResult(std::deque<ZURESULT>& io_queue) {
  std::lock_guard<std::mutex> lock(s_scriptLock);
  if (io_queue.empty()) return ZU_Success;
  const ZURESULT e = io_queue.front();
  io_queue.pop_front();
  return e;
}

}  // namespace

ZURESULT ScriptedSink::Register(const Script& in_script) {
  SetScript(in_script);
  return CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSink, kCompanyID, kPluginID, Create, ZuCreateDummySinkParam,
                                       GetDeviceList);
}

// On entry io_maxNumDevices is the array's capacity, on return the full device count: with 3
// scripted devices and room for 2, two are written and 3 is returned. A null array just gets the
// count.
ZURESULT ScriptedSink::GetDeviceList(ZuUInt32& io_maxNumDevices, ZuDeviceDescription* out_pDevices) {
  std::lock_guard<std::mutex> lock(s_scriptLock);
  const ZuUInt32 uCount = (ZuUInt32)s_script.devices.size();
  for (ZuUInt32 i = 0; i < uCount && i < io_maxNumDevices && out_pDevices; ++i) {
    out_pDevices[i] = ZuDeviceDescription{};
    out_pDevices[i].idDevice = s_script.devices[i].first;
    out_pDevices[i].deviceStateMask = ZuDeviceState_Active;
    out_pDevices[i].isDefaultDevice = s_script.devices[i].second;
  }
  io_maxNumDevices = uCount;
  return ZU_Success;
}

void ScriptedSink::SetScript(const Script& in_script) {
  std::lock_guard<std::mutex> lock(s_scriptLock);
  s_script = in_script;
  s_uCreated = 0;
}

ScriptedSink* ScriptedSink::Current() {
  std::lock_guard<std::mutex> lock(s_scriptLock);
  return s_pCurrent;
}

ZuUInt32 ScriptedSink::Created() {
  std::lock_guard<std::mutex> lock(s_scriptLock);
  return s_uCreated;
}

IZuPlugin* ScriptedSink::Create(IZuPluginMemAlloc* in_pAllocator) {
  ScriptedSink* p = ZuPluginNew<ScriptedSink>(in_pAllocator);
  if (p) {
    std::lock_guard<std::mutex> lock(s_scriptLock);
    s_pCurrent = p;
    ++s_uCreated;
  }
  return p;
}

ScriptedSink::ScriptedSink()
    : m_pContext(nullptr),
      m_uChannels(0),
      m_uFrames(0),
      m_uRingBuffers(0),
      m_uWritten(0),
      m_uRead(0),
      m_uReadOffset(0),
      m_bStarved(false),
      m_uStarvations(0),
      m_uSilences(0),
      m_uData(0),
      m_bStopClock(false) {}

ScriptedSink::~ScriptedSink() {
  StopClock();
  std::lock_guard<std::mutex> lock(s_scriptLock);
  // A newer sink may have taken over as current, and it must stay registered when an older one
  // dies.
  if (s_pCurrent == this) s_pCurrent = nullptr;
}

ZURESULT ScriptedSink::Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext* in_pContext, IZuPluginParam*,
                            ZuAudioFormat& io_rFormat) {
  // Popped before the block below takes the lock, because PopResult locks the same non-recursive
  // mutex.
  const ZURESULT eResult = PopResult(s_script.initResults);
  if (eResult != ZU_Success) return eResult;
  ZuUInt32 uBurst = 0;
  {
    std::lock_guard<std::mutex> lock(s_scriptLock);
    uBurst = s_script.uClockBurst;
    if (s_script.uAnswerConfig != 0) io_rFormat.channelConfig = ZU::ChannelConfig::Deserialize(s_script.uAnswerConfig);
    // At least one buffer, since slots are found modulo this number.
    m_uRingBuffers = s_script.uRingBuffers ? s_script.uRingBuffers : 1;
    m_outputDataType = s_script.bInt16 ? ZU_INT : ZU_FLOAT;
  }
  if (io_rFormat.channelConfig.uNumChannels == 0 && io_rFormat.channelConfig.eConfigType == 0 &&
      io_rFormat.channelConfig.uChannelMask == 0)
    io_rFormat.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  m_pContext = in_pContext;
  m_uChannels = io_rFormat.channelConfig.uNumChannels ? io_rFormat.channelConfig.uNumChannels : 1;
  m_uFrames = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const size_t uSamples = (size_t)m_uRingBuffers * m_uFrames * m_uChannels;
  if (m_outputDataType == ZU_FLOAT)
    m_ring.assign(uSamples, 0.f);
  else
    m_ring16.assign(uSamples, 0);
  m_writeBuffer.channelConfig = io_rFormat.channelConfig;
  // Started last, as the clock thread reads the ring, the channel count and the context set above.
  if (uBurst) StartClock(uBurst);
  return ZU_Success;
}

ZURESULT ScriptedSink::IsDataNeeded(ZuUInt32& out_uNumFramesNeeded) {
  out_uNumFramesNeeded = 0;
  const ZURESULT eResult = PopResult(s_script.dataNeededResults);
  if (eResult != ZU_Success) return eResult;
  // Counted in buffers, not frames: a ring of 4 with 3 written and 1 read has 2 filled, so 2 are
  // needed.
  out_uNumFramesNeeded = m_uRingBuffers - Filled();
  return ZU_Success;
}

// With the ring full, the returned buffer has no slot attached, and the Pass calls then commit
// nothing.
ZuAudioBuffer& ScriptedSink::NextWriteBuffer() {
  m_writeBuffer.ClearData();
  if (Filled() < m_uRingBuffers) {
    const size_t uOffset = (size_t)(m_uWritten.load() % m_uRingBuffers) * m_uFrames * m_uChannels;
    void* pSlot = m_outputDataType == ZU_FLOAT ? (void*)(m_ring.data() + uOffset) : (void*)(m_ring16.data() + uOffset);
    m_writeBuffer.pData = pSlot;
    m_writeBuffer.uMaxFrames = (ZuUInt16)m_uFrames;
  }
  return m_writeBuffer;
}

void ScriptedSink::PassData() {
  if (!m_writeBuffer.HasData()) return;
  ++m_uData;
  // The release pairs with the acquire in Step, so the clock sees the samples before it sees the
  // buffer counted.
  m_uWritten.fetch_add(1, std::memory_order_release);
  m_writeBuffer.ClearData();
}

void ScriptedSink::PassSilence() {
  if (!m_writeBuffer.HasData()) return;
  // The slot may still hold samples from an earlier lap; zero bytes are silence in both sample
  // types.
  memset(m_writeBuffer.pData, 0, (size_t)m_uFrames * m_uChannels * GetDataUnitSize());
  ++m_uSilences;
  m_uWritten.fetch_add(1, std::memory_order_release);
  m_writeBuffer.ClearData();
}

// A request may span buffers: with 512-frame buffers and 384 frames already played, 256 frames
// take 128 from this buffer, free it, and take 128 from the next. m_uReadOffset is not atomic, so
// don't step by hand while the clock thread runs.
ZuUInt32 ScriptedSink::Step(ZuUInt32 in_uFrames) {
  ZuUInt32 uFreed = 0;
  std::vector<float> out;
  out.reserve((size_t)in_uFrames * m_uChannels);
  while (in_uFrames > 0) {
    const ZuUInt32 uRead = m_uRead.load();
    // One dry spell counts as one starvation until ResetStarved clears the flag.
    if (m_uWritten.load(std::memory_order_acquire) == uRead) {
      // Dry: the platform plays silence.
      if (!m_bStarved.exchange(true)) ++m_uStarvations;
      out.insert(out.end(), (size_t)in_uFrames * m_uChannels, 0.f);
      break;
    }
    const ZuUInt32 uTake = std::min(in_uFrames, m_uFrames - m_uReadOffset);
    const size_t uBase = ((size_t)(uRead % m_uRingBuffers) * m_uFrames + m_uReadOffset) * m_uChannels;
    for (size_t i = 0; i < (size_t)uTake * m_uChannels; ++i)
      out.push_back(m_outputDataType == ZU_FLOAT ? m_ring[uBase + i] : m_ring16[uBase + i] / 32768.f);
    m_uReadOffset += uTake;
    in_uFrames -= uTake;
    if (m_uReadOffset == m_uFrames) {
      m_uReadOffset = 0;
      // Advanced only after the whole buffer is played, so the writer cannot reuse a half-played
      // slot.
      m_uRead.fetch_add(1, std::memory_order_release);
      ++uFreed;
    }
  }
  std::lock_guard<std::mutex> lock(m_playedLock);
  m_played.insert(m_played.end(), out.begin(), out.end());
  return uFreed;
}

void ScriptedSink::StartClock(ZuUInt32 in_uBurst) {
  // Assigning to a std::thread that is still joinable would terminate the program.
  StopClock();
  m_bStopClock = false;
  m_clock = std::thread([this, in_uBurst] {
    // The 64-bit product avoids overflow for large bursts; 480 frames give 10000 microseconds.
    const auto period = std::chrono::microseconds((ZuUInt64)in_uBurst * 1000000u / 48000u);
    auto next = std::chrono::steady_clock::now();
    while (!m_bStopClock.load()) {
      // Deadlines advance from the previous deadline, so late wake-ups don't add up to drift.
      next += period;
      std::this_thread::sleep_until(next);
      if (Step(in_uBurst) > 0 && m_pContext) m_pContext->SignalAudioThread();
    }
  });
}

// May block for up to about one period while the thread finishes its sleep; repeated calls are
// harmless.
void ScriptedSink::StopClock() {
  m_bStopClock = true;
  if (m_clock.joinable()) m_clock.join();
}

std::vector<float> ScriptedSink::Played() const {
  std::lock_guard<std::mutex> lock(m_playedLock);
  return m_played;
}

}  // namespace ZuTest
