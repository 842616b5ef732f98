// Our libaaudio.so: the AAudio output functions over a virtual output device. Each open stream has a
// thread of its own that runs the data callback, one burst at a time: stepped by a test, or paced at
// the stream's rate. Every frame handed back by the callback is kept for the test to read.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "aaudio/ZuVirtualAudioDevice.h"

// Stands in for the system's AAudio library, with output going to memory. A builder collects the
// settings, and opening a stream copies them, together with the device's current configuration,
// into a stream record and starts its callback thread. The application then moves the stream's
// atomic state, while a test reaches the same record by index through the device. The two sides
// meet on the stream's lock and condition variable: steps, errors and the quit flag go in, and
// finished counts come back. The device owns the records, and a closed one stays readable until
// Reset deletes it.
struct AAudioStreamBuilderStruct {
  int32_t sampleRate = 0;
  int32_t channelCount = 2;
  aaudio_channel_mask_t channelMask = 0;
  int32_t capacity = 0;
  aaudio_direction_t direction = AAUDIO_DIRECTION_OUTPUT;
  aaudio_sharing_mode_t sharing = AAUDIO_SHARING_MODE_SHARED;
  aaudio_performance_mode_t perf = AAUDIO_PERFORMANCE_MODE_NONE;
  aaudio_spatialization_behavior_t spatial = AAUDIO_SPATIALIZATION_BEHAVIOR_AUTO;
  bool contentSpatialized = false;
  AAudioStream_dataCallback data = nullptr;
  void* dataUser = nullptr;
  AAudioStream_errorCallback error = nullptr;
  void* errorUser = nullptr;
};

// One open stream. What openStream fills in before the thread starts is not written again, so it
// is read without the lock; the atomics can be read from other threads at any time.
struct AAudioStreamStruct {
  ZuVirtualAudio::StreamInfo info{};
  AAudioStream_dataCallback data = nullptr;
  void* dataUser = nullptr;
  AAudioStream_errorCallback error = nullptr;
  void* errorUser = nullptr;
  bool stepped = true;
  aaudio_result_t startResult = AAUDIO_OK;

  std::atomic<aaudio_stream_state_t> state{AAUDIO_STREAM_STATE_OPEN};
  std::atomic<int32_t> bufferSize{0};
  std::atomic<int32_t> xruns{0};
  std::atomic<bool> stalled{false};
  // Set when the data callback asks to stop. Nothing clears it, so the stream plays no further
  // burst even if it is paused and started again.
  std::atomic<bool> callbackStopped{false};
  std::atomic<int32_t> dataCallbacks{0};
  std::atomic<int32_t> errorCallbacks{0};
  std::atomic<int32_t> errorsDropped{0};

  std::mutex lock;  // guards everything below
  std::condition_variable cv;
  // Goes down as steps are taken, while the three totals below only grow, so a waiter can compare
  // them with a target it noted earlier.
  int pendingSteps = 0;
  int stepsDone = 0;  // asked steps finished, run or not
  int stepsAsked = 0;
  int stepsRun = 0;
  aaudio_result_t pendingError = AAUDIO_OK;
  bool quit = false;
  bool threadDone = false;  // set as the callback thread leaves: nothing more will be delivered
  std::vector<float> played;
  std::thread thread;

  // Two channels take 4 bytes per frame as 16-bit samples; any other format is counted at 4 bytes
  // a sample, so 8.
  size_t FrameBytes() const {
    return (size_t)info.channelCount * (info.format == AAUDIO_FORMAT_PCM_I16 ? 2 : 4);
  }
  bool CanPlay() const {
    return state.load() == AAUDIO_STREAM_STATE_STARTED && !stalled.load() && !callbackStopped.load();
  }

  // One burst through the data callback, outside the lock; the frames are kept.
  void RunBurst(std::vector<unsigned char>& io_scratch) {
    const int32_t n = info.framesPerBurst;
    io_scratch.assign((size_t)n * FrameBytes(), 0xA5);  // garbage the callback must overwrite
    const aaudio_data_callback_result_t r = data ? data(this, dataUser, io_scratch.data(), n) : 0;
    // Counted once the callback has returned, so a reader who sees the count knows that call is
    // over.
    dataCallbacks.fetch_add(1);
    std::vector<float> frames((size_t)n * info.channelCount);
    if (info.format == AAUDIO_FORMAT_PCM_I16) {
      const int16_t* p = reinterpret_cast<const int16_t*>(io_scratch.data());
      // Brings 16-bit samples to the float range: -32768 becomes -1.0 and 16384 becomes 0.5.
      for (size_t i = 0; i < frames.size(); ++i) frames[i] = p[i] / 32768.f;
    } else {
      memcpy(frames.data(), io_scratch.data(), frames.size() * sizeof(float));
    }
    // The lock is taken only now, so the callback itself ran without it and could call functions
    // that take it.
    std::lock_guard<std::mutex> g(lock);
    played.insert(played.end(), frames.begin(), frames.end());
    if (r == AAUDIO_CALLBACK_RESULT_STOP) callbackStopped.store(true);
  }

  // The lock is held throughout except around callbacks. Each turn looks at quit first, then at a
  // pending error, then at bursts, so a close wins over an error not yet delivered.
  void ThreadMain() {
    std::vector<unsigned char> scratch;
    auto next = std::chrono::steady_clock::now();
    // With 192 frames at 48000 Hz this is 4,000,000 ns. The product is far beyond 32 bits, hence
    // the cast before multiplying.
    const auto period = std::chrono::nanoseconds((int64_t)info.framesPerBurst * 1000000000 / info.sampleRate);
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      if (quit) {
        threadDone = true;
        cv.notify_all();
        break;
      }
      if (pendingError != AAUDIO_OK) {
        const aaudio_result_t e = pendingError;
        // Cleared before the lock is let go, so an error raised while the callback runs is kept
        // for the next turn and this one is not delivered twice.
        pendingError = AAUDIO_OK;
        g.unlock();
        if (error) error(this, errorUser, e);
        // Grows even when no error callback is set, because RaiseError waits for this count to
        // change.
        errorCallbacks.fetch_add(1);
        // Notifying under the lock means a waiter that tested the old count is already waiting and
        // gets the wake-up.
        g.lock();
        cv.notify_all();
        continue;
      }
      if (stepped) {
        if (pendingSteps > 0) {
          // A step is used up even when the stream cannot play. A paused or stalled stream thus
          // finishes its steps without running them, and Step does not hang.
          --pendingSteps;
          if (CanPlay()) {
            g.unlock();
            RunBurst(scratch);
            g.lock();
            ++stepsRun;
          }
          ++stepsDone;
          cv.notify_all();
          continue;
        }
        cv.wait(g);
        continue;
      }
      // The deadline moves by whole periods from the previous one, not from the current time, so
      // time spent in the callback does not add up to drift.
      next += period;
      cv.wait_until(g, next);
      // An early wake-up for a close or an error goes back to the top, where it is handled before
      // another burst.
      if (quit || pendingError != AAUDIO_OK) continue;
      if (CanPlay()) {
        g.unlock();
        RunBurst(scratch);
        g.lock();
      }
    }
  }
};

namespace {

using ZuVirtualAudio::OpenSLPlayers;

// Keeps the streams in the order they were opened; a test's stream number is the position in that
// list. Its lock guards the list and the configuration, not the inside of a stream.
class VirtualDevice : public ZuVirtualAudio::Device {
 public:
  void Reset(const ZuVirtualAudio::DeviceConfig& in_config) override {
    OpenSLPlayers* pSL = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_config = in_config;
      // Only the pointer is taken under the lock. The players' Reset runs without it, so it can
      // call back into this device without blocking on m_lock.
      pSL = m_pOpenSL;
    }
    if (pSL) pSL->Reset();
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<AAudioStream*> keep;
    for (AAudioStream* s : m_streams) {
      // A stream is marked closed only after its thread has been joined, so nothing of its own
      // runs in the record being deleted. Streams still open move down: if 0 was closed and 1 is
      // open, 1 becomes 0.
      if (s->state.load() == AAUDIO_STREAM_STATE_CLOSED)
        delete s;
      else
        keep.push_back(s);
    }
    m_streams = keep;
  }
  // Affects only streams opened later, since an open stream works from the values copied when it
  // was opened.
  void Configure(const ZuVirtualAudio::DeviceConfig& in_config) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_config = in_config;
  }
  int NumStreams() override {
    std::lock_guard<std::mutex> g(m_lock);
    return (int)m_streams.size();
  }
  ZuVirtualAudio::StreamInfo Info(int in_stream) override {
    AAudioStream* s = At(in_stream);
    ZuVirtualAudio::StreamInfo info{};
    // An unknown stream number gives a zeroed record, not an error.
    if (!s) return info;
    info = s->info;
    info.state = s->state.load();
    info.bufferSize = s->bufferSize.load();
    info.dataCallbacks = s->dataCallbacks.load();
    info.errorCallbacks = s->errorCallbacks.load();
    info.errorsDropped = s->errorsDropped.load();
    return info;
  }
  // Blocks until the asked bursts are finished and returns how many really ran: 3 steps on a
  // stalled stream return 0. It must not be called from the stream's own callbacks, as it waits
  // for that same thread.
  int Step(int in_stream, int in_bursts) override {
    AAudioStream* s = At(in_stream);
    if (!s || !s->stepped || in_bursts <= 0) return 0;
    std::unique_lock<std::mutex> g(s->lock);
    if (s->quit) return 0;
    const int before = s->stepsRun;
    s->pendingSteps += in_bursts;
    s->stepsAsked += in_bursts;
    // The target is a running total: with 5 steps asked before and 3 now, the wait ends when 8 are
    // done. A close ends it early.
    const int target = s->stepsAsked;
    s->cv.notify_all();
    s->cv.wait(g, [s, target] { return s->stepsDone >= target || s->quit; });
    return s->stepsRun - before;
  }
  void SetXRunCount(int in_stream, int32_t in_xruns) override {
    if (AAudioStream* s = At(in_stream)) s->xruns.store(in_xruns);
  }
  void Stall(int in_stream, bool in_stalled) override {
    if (AAudioStream* s = At(in_stream)) s->stalled.store(in_stalled);
  }
  void Disconnect(int in_stream) override {
    if (AAudioStream* s = At(in_stream)) RaiseError(s, AAUDIO_ERROR_DISCONNECTED, true);
  }
  void Timeout(int in_stream) override {
    if (AAudioStream* s = At(in_stream)) {
      // Stalled first, so no new burst starts after the error has been raised. The state stays as
      // it was, unlike with a disconnect.
      s->stalled.store(true);
      RaiseError(s, AAUDIO_ERROR_TIMEOUT, false);
    }
  }
  std::vector<float> Played(int in_stream) override {
    AAudioStream* s = At(in_stream);
    if (!s) return {};
    std::lock_guard<std::mutex> g(s->lock);
    // A copy of all interleaved samples since the stream was opened; playing on does not change
    // it.
    return s->played;
  }

  ZuVirtualAudio::DeviceConfig Current() override { return Config(); }
  ZuVirtualAudio::OpenSLPlayers* OpenSL() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pOpenSL;
  }
  void AttachOpenSL(ZuVirtualAudio::OpenSLPlayers* in_pPlayers) override {
    std::lock_guard<std::mutex> g(m_lock);
    // The pointer is kept but not owned: nothing here deletes it, so the players must stay alive
    // while attached.
    m_pOpenSL = in_pPlayers;
  }

  ZuVirtualAudio::DeviceConfig Config() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_config;
  }
  void Add(AAudioStream* in_s) {
    std::lock_guard<std::mutex> g(m_lock);
    m_streams.push_back(in_s);
  }

 private:
  // The lock is released on return, so the pointer is good only as long as no Reset deletes that
  // stream, which it does only to closed ones.
  AAudioStream* At(int in_stream) {
    std::lock_guard<std::mutex> g(m_lock);
    return (in_stream >= 0 && in_stream < (int)m_streams.size()) ? m_streams[in_stream] : nullptr;
  }
  // A stream closing or closed is left as it is: the close may already have ended its callbacks, and
  // a closed stream's state stays CLOSED.
  static void RaiseError(AAudioStream* s, aaudio_result_t in_error, bool in_disconnect) {
    std::unique_lock<std::mutex> g(s->lock);
    if (s->quit) {
      s->errorsDropped.fetch_add(1);
      return;
    }
    // Set before the error is handed over, so an error callback that asks for the state already
    // sees the disconnect.
    if (in_disconnect) s->state.store(AAUDIO_STREAM_STATE_DISCONNECTED);
    const int32_t before = s->errorCallbacks.load();
    s->pendingError = in_error;
    s->cv.notify_all();
    // Not on quit alone: a close from another thread can set it while the error callback still runs.
    s->cv.wait(g, [s, before] { return s->errorCallbacks.load() != before || s->threadDone; });
    // The thread left without delivering, because a close came between raising the error and the
    // thread's next turn.
    if (s->errorCallbacks.load() == before) s->errorsDropped.fetch_add(1);
  }

  std::mutex m_lock;
  ZuVirtualAudio::DeviceConfig m_config;
  std::vector<AAudioStream*> m_streams;
  ZuVirtualAudio::OpenSLPlayers* m_pOpenSL = nullptr;
};

VirtualDevice& TheDevice() {
  static VirtualDevice* s_pDevice = new VirtualDevice;  // never destroyed: streams may outlive statics
  return *s_pDevice;
}

}  // namespace

extern "C" {

// Exported under its plain C name even if the library is built with hidden symbols.
__attribute__((visibility("default"))) ZuVirtualAudio::Device* ZuVirtualAudio_GetDevice() { return &TheDevice(); }

const char* AAudio_convertResultToText(aaudio_result_t returnCode) {
  switch (returnCode) {
    case AAUDIO_OK: return "AAUDIO_OK";
    case AAUDIO_ERROR_DISCONNECTED: return "AAUDIO_ERROR_DISCONNECTED";
    case AAUDIO_ERROR_UNAVAILABLE: return "AAUDIO_ERROR_UNAVAILABLE";
    case AAUDIO_ERROR_TIMEOUT: return "AAUDIO_ERROR_TIMEOUT";
    case AAUDIO_ERROR_OUT_OF_RANGE: return "AAUDIO_ERROR_OUT_OF_RANGE";
    // Codes without a case share this text, among them the null and invalid-state errors returned
    // below.
    default: return "AAUDIO_ERROR";
  }
}

aaudio_result_t AAudio_createStreamBuilder(AAudioStreamBuilder** builder) {
  if (!builder) return AAUDIO_ERROR_NULL;
  *builder = new AAudioStreamBuilder;
  return AAUDIO_OK;
}

void AAudioStreamBuilder_setDirection(AAudioStreamBuilder* b, aaudio_direction_t v) { b->direction = v; }
void AAudioStreamBuilder_setPerformanceMode(AAudioStreamBuilder* b, aaudio_performance_mode_t v) { b->perf = v; }
void AAudioStreamBuilder_setSampleRate(AAudioStreamBuilder* b, int32_t v) { b->sampleRate = v; }
void AAudioStreamBuilder_setBufferCapacityInFrames(AAudioStreamBuilder* b, int32_t v) { b->capacity = v; }
void AAudioStreamBuilder_setChannelCount(AAudioStreamBuilder* b, int32_t v) {
  b->channelCount = v;
  // Count and mask replace each other, so the later call decides: a count drops the mask, and a
  // mask sets the count from its bits, 0x3 giving 2.
  b->channelMask = 0;
}
void AAudioStreamBuilder_setSamplesPerFrame(AAudioStreamBuilder* b, int32_t v) { AAudioStreamBuilder_setChannelCount(b, v); }
void AAudioStreamBuilder_setSharingMode(AAudioStreamBuilder* b, aaudio_sharing_mode_t v) { b->sharing = v; }
void AAudioStreamBuilder_setContentType(AAudioStreamBuilder*, aaudio_content_type_t) {}
void AAudioStreamBuilder_setUsage(AAudioStreamBuilder*, aaudio_usage_t) {}
void AAudioStreamBuilder_setDataCallback(AAudioStreamBuilder* b, AAudioStream_dataCallback cb, void* user) {
  b->data = cb;
  b->dataUser = user;
}
void AAudioStreamBuilder_setErrorCallback(AAudioStreamBuilder* b, AAudioStream_errorCallback cb, void* user) {
  b->error = cb;
  b->errorUser = user;
}
void AAudioStreamBuilder_setChannelMask(AAudioStreamBuilder* b, aaudio_channel_mask_t v) {
  b->channelMask = v;
  b->channelCount = __builtin_popcount(v);
}
void AAudioStreamBuilder_setSpatializationBehavior(AAudioStreamBuilder* b, aaudio_spatialization_behavior_t v) {
  b->spatial = v;
}
void AAudioStreamBuilder_setIsContentSpatialized(AAudioStreamBuilder* b, bool v) { b->contentSpatialized = v; }

aaudio_result_t AAudioStreamBuilder_openStream(AAudioStreamBuilder* b, AAudioStream** stream) {
  if (!b || !stream) return AAUDIO_ERROR_NULL;
  *stream = nullptr;
  // One copy serves the whole open, so a Configure from another thread cannot mix old and new
  // values in a stream.
  const ZuVirtualAudio::DeviceConfig cfg = TheDevice().Config();
  if (cfg.openResult != AAUDIO_OK) return cfg.openResult;
  // Also refuses an empty channel mask, whose count is 0.
  if (b->channelCount < 1 || b->channelCount > cfg.maxChannels) return AAUDIO_ERROR_OUT_OF_RANGE;
  AAudioStream* s = new AAudioStream;
  s->info.channelCount = cfg.openedChannels ? cfg.openedChannels : b->channelCount;
  // When the device imposes its own channel count, the asked mask may not match it and is reported
  // as 0.
  s->info.channelMask = cfg.openedChannels ? 0 : b->channelMask;
  s->info.sampleRate = b->sampleRate ? b->sampleRate : 48000;
  s->info.format = cfg.format;
  s->info.sharingMode = b->sharing;
  s->info.performanceMode = b->perf;
  s->info.spatializationBehavior = b->spatial;
  s->info.contentSpatialized = b->contentSpatialized;
  s->info.requestedCapacity = b->capacity;
  s->info.framesPerBurst = cfg.framesPerBurst;
  // The device's capacity comes first, then the builder's, then four bursts: 768 frames for a
  // burst of 192.
  s->info.capacity = cfg.capacityInFrames ? cfg.capacityInFrames : (b->capacity ? b->capacity : 4 * cfg.framesPerBurst);
  s->bufferSize.store(s->info.capacity);
  s->data = b->data;
  s->dataUser = b->dataUser;
  s->error = b->error;
  s->errorUser = b->errorUser;
  s->stepped = cfg.stepped;
  s->startResult = cfg.startResult;
  // Started after the fields above are filled, since the thread reads them without the lock. It
  // plays nothing until requestStart, as the state is still open.
  s->thread = std::thread([s] { s->ThreadMain(); });
  TheDevice().Add(s);
  *stream = s;
  return AAUDIO_OK;
}

aaudio_result_t AAudioStreamBuilder_delete(AAudioStreamBuilder* b) {
  // Open streams hold their own copies of the settings, so the builder can go while they play.
  delete b;
  return AAUDIO_OK;
}

aaudio_stream_state_t AAudioStream_getState(AAudioStream* s) { return s->state.load(); }
int32_t AAudioStream_getChannelCount(AAudioStream* s) { return s->info.channelCount; }
int32_t AAudioStream_getSamplesPerFrame(AAudioStream* s) { return s->info.channelCount; }
int32_t AAudioStream_getBufferCapacityInFrames(AAudioStream* s) { return s->info.capacity; }
int32_t AAudioStream_getBufferSizeInFrames(AAudioStream* s) { return s->bufferSize.load(); }
int32_t AAudioStream_getFramesPerBurst(AAudioStream* s) { return s->info.framesPerBurst; }
int32_t AAudioStream_getFramesPerDataCallback(AAudioStream*) { return AAUDIO_UNSPECIFIED; }
aaudio_performance_mode_t AAudioStream_getPerformanceMode(AAudioStream* s) { return s->info.performanceMode; }
int32_t AAudioStream_getXRunCount(AAudioStream* s) { return s->xruns.load(); }
aaudio_format_t AAudioStream_getFormat(AAudioStream* s) { return s->info.format; }
// Keeps the size between 1 and the capacity and returns what was set: with a capacity of 768, 0
// gives 1 and 1000 gives 768. Only the reported size changes; bursts stay the same length.
aaudio_result_t AAudioStream_setBufferSizeInFrames(AAudioStream* s, int32_t numFrames) {
  if (numFrames < 1) numFrames = 1;
  if (numFrames > s->info.capacity) numFrames = s->info.capacity;
  s->bufferSize.store(numFrames);
  return numFrames;
}
// Does not wait: the time limit is ignored, and a state still equal to inputState is reported as a
// timeout at once.
aaudio_result_t AAudioStream_waitForStateChange(AAudioStream* s, aaudio_stream_state_t inputState,
                                                aaudio_stream_state_t* nextState, int64_t) {
  if (nextState) *nextState = s->state.load();
  return s->state.load() == inputState ? AAUDIO_ERROR_TIMEOUT : AAUDIO_OK;
}
aaudio_result_t AAudioStream_requestStart(AAudioStream* s) {
  // A configured start failure leaves the state untouched.
  if (s->startResult != AAUDIO_OK) return s->startResult;
  aaudio_stream_state_t open = AAUDIO_STREAM_STATE_OPEN;
  // Only an open or paused stream starts; a stopped one is refused. The exchange compares first,
  // so a disconnect arriving at the same moment is not overwritten.
  if (!s->state.compare_exchange_strong(open, AAUDIO_STREAM_STATE_STARTED)) {
    aaudio_stream_state_t paused = AAUDIO_STREAM_STATE_PAUSED;
    if (!s->state.compare_exchange_strong(paused, AAUDIO_STREAM_STATE_STARTED)) return AAUDIO_ERROR_INVALID_STATE;
  }
  return AAUDIO_OK;
}
aaudio_result_t AAudioStream_requestPause(AAudioStream* s) {
  aaudio_stream_state_t started = AAUDIO_STREAM_STATE_STARTED;
  // Goes straight to paused, with no state in between. A burst already in the callback still
  // finishes and is kept.
  return s->state.compare_exchange_strong(started, AAUDIO_STREAM_STATE_PAUSED) ? AAUDIO_OK
                                                                               : AAUDIO_ERROR_INVALID_STATE;
}
aaudio_result_t AAudioStream_requestStop(AAudioStream* s) {
  aaudio_stream_state_t started = AAUDIO_STREAM_STATE_STARTED;
  return s->state.compare_exchange_strong(started, AAUDIO_STREAM_STATE_STOPPED) ? AAUDIO_OK
                                                                                : AAUDIO_ERROR_INVALID_STATE;
}
// The callback thread is joined before close returns: no callback runs afterwards. The stream's
// record stays with the device for the test to read.
aaudio_result_t AAudioStream_close(AAudioStream* s) {
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->quit = true;
    s->cv.notify_all();
  }
  // A second close finds nothing to join and goes on. The call must come from outside the stream's
  // callbacks, because a thread cannot join itself.
  if (s->thread.joinable()) s->thread.join();
  // Stored only after the join, since from here on Reset may delete the record.
  s->state.store(AAUDIO_STREAM_STATE_CLOSED);
  return AAUDIO_OK;
}
aaudio_channel_mask_t AAudioStream_getChannelMask(AAudioStream* s) { return s->info.channelMask; }
aaudio_spatialization_behavior_t AAudioStream_getSpatializationBehavior(AAudioStream* s) {
  return s->info.spatializationBehavior;
}
bool AAudioStream_isContentSpatialized(AAudioStream* s) { return s->info.contentSpatialized; }

}  // extern "C"
