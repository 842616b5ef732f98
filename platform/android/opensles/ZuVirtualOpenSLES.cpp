// Our libOpenSLES.so: the OpenSL ES engine, output mix and audio player objects over the virtual
// output device of our libaaudio.so. A player's buffer queue keeps the caller's pointers; its own
// thread plays one queued buffer at a time, reading the bytes only then, and runs the queue
// callback after each, as the phone's does. Records stay with the device until its next Reset.
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "SLES/OpenSLES_Android.h"
#include "aaudio/ZuVirtualAudioDevice.h"

// Bound by the linker here, whereas the header's GetDevice looks the same symbol up with dlsym.
extern "C" ZuVirtualAudio::Device* ZuVirtualAudio_GetDevice();

namespace {

// The exported SL_IID_ pointers refer to these entries by index, so a change of order here has to
// be made there as well.
const SLInterfaceID_ kIIDs[8] = {
    {0xec7178ec, 0xe5e1, 0x4432, 0xa3f4, {0x46, 0x57, 0xe6, 0x79, 0x52, 0x10}},  // null
    {0x79216360, 0xddd7, 0x11db, 0xac16, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // object
    {0x8d97c260, 0xddd4, 0x11db, 0x958f, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // engine
    {0x97750f60, 0xddd7, 0x11db, 0x92b1, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // output mix
    {0xef0bd9c0, 0xddd7, 0x11db, 0xbf49, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // play
    {0x2bc99cc0, 0xddd4, 0x11db, 0x8d99, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // buffer queue
    {0x198e4940, 0xc5d7, 0x11df, 0xa2a6, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // Android simple buffer queue
    {0x89f6a7e0, 0xbeac, 0x11df, 0x8b5c, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}},  // Android configuration
};

// Decides which interfaces GetInterface offers and how Destroy frees the memory.
enum Kind { kEngine, kOutputMix, kPlayer };

// The lock of the player whose queue callback this thread runs, or null outside a callback.
thread_local const void* t_pCallbackLock = nullptr;

struct Player;

// Every object starts with its interface table pointer, so the object's handle is its address.
struct Object {
  // OpenSL ES handles are pointers to a pointer to a function table. This member must stay first,
  // or the casts between SLObjectItf and Object would read something else as the table.
  const SLObjectItf_* itf;
  Kind kind;
  // Atomic because GetState and GetInterface read it without a lock, and because Realize uses an
  // exchange to let just one call through.
  std::atomic<bool> realized{false};
  slObjectCallback callback = nullptr;
  void* context = nullptr;
  Player* player = nullptr;  // players only
};

struct EngineItf {
  const SLEngineItf_* itf;
  Object* object;
};
// A player's interface: its table pointer first, so the interface's handle is its address.
template <typename Table>
struct PlayerItf {
  const Table* itf;
  Player* player;
};
typedef PlayerItf<SLPlayItf_> PlayItf;
typedef PlayerItf<SLAndroidSimpleBufferQueueItf_> QueueItf;
typedef PlayerItf<SLAndroidConfigurationItf_> ConfigItf;

// The data pointer is borrowed: the caller must keep the bytes valid until the buffer has played.
// Whether it is a replay is settled in Enqueue, since by playing time lastEnqueued may have moved
// on to a later buffer.
struct Queued {
  const void* data;
  SLuint32 size;
  bool replay;
};

// A player's record and its thread; the record outlives the object (Destroy only stops the thread).
struct Player {
  Object object;
  PlayItf play;
  QueueItf queue;
  ConfigItf config;
  // Set before the thread starts and not changed afterwards, so Step and ThreadMain can read it
  // freely.
  bool stepped = true;

  std::mutex lock;  // guards everything below
  // Shared by two kinds of waiter, the player's thread waiting for work and Step waiting for
  // results. That is why it is signalled with notify_all: notify_one could wake the wrong one.
  std::condition_variable cv;
  ZuVirtualAudio::PlayerInfo info{};
  std::deque<Queued> queued;
  // Compared by address only. It starts as null, which Enqueue refuses as a buffer, so the first
  // buffer is never taken for a replay.
  const void* lastEnqueued = nullptr;
  slAndroidSimpleBufferQueueCallback queueCallback = nullptr;
  void* queueContext = nullptr;
  bool stalled = false;
  bool quit = false;
  // Steps still to be taken by the thread. It goes back down to zero, while the three totals below
  // only grow, which lets Step wait for a fixed target and work out its result as a difference.
  int pendingSteps = 0;
  int stepsAsked = 0;
  int stepsDone = 0;
  int stepsPlayed = 0;
  std::vector<int16_t> played;
  std::vector<int16_t> playedFresh;  // without replays
  // Has to be joined before the Player is deleted, because destroying a joinable std::thread ends
  // the process. DestroyPlayer does this.
  std::thread thread;

  // Bytes in one frame over all channels: 2 channels in 16-bit containers give 2 * (16 / 8) = 4.
  SLuint32 FrameBytes() const { return info.numChannels * (info.containerSize / 8); }

  // Plays the front buffer and runs the callback, both outside the lock; false when none could play.
  bool PlayOne(std::unique_lock<std::mutex>& io_g) {
    // Checked under the lock on every attempt, so a pause, a stall or an emptied queue takes
    // effect from the next buffer on.
    if (info.playState != SL_PLAYSTATE_PLAYING || stalled || queued.empty()) return false;
    const Queued q = queued.front();
    io_g.unlock();
    // The bytes are read as the buffer plays: a producer that wrote into it meanwhile is heard.
    std::vector<int16_t> samples(q.size / 2);
    // Only whole 16-bit samples are copied; a size of 5 bytes would give 5 / 2 = 2 samples.
    if (!samples.empty()) memcpy(samples.data(), q.data, samples.size() * 2);
    io_g.lock();
    queued.pop_front();
    played.insert(played.end(), samples.begin(), samples.end());
    // A replayed span goes into played but not here, so the difference between the two lists is
    // what was heard again.
    if (!q.replay) playedFresh.insert(playedFresh.end(), samples.begin(), samples.end());
    ++info.buffersPlayed;
    // Function and context are copied together under the lock, so a registration made meanwhile
    // can't pair the old function with the new context.
    const slAndroidSimpleBufferQueueCallback cb = queueCallback;
    void* ctx = queueContext;
    ++info.queueCallbacks;
    // The callback normally calls Enqueue, which takes this same non-recursive mutex and would
    // deadlock if it were still held. The buffer just played has already left the queue, so a
    // callback on a full queue of 2 finds one slot free.
    io_g.unlock();
    t_pCallbackLock = lock.native_handle();
    // The handle passed on is the address of the player's own queue interface, the same one
    // GetInterface gives out.
    if (cb) cb(reinterpret_cast<SLAndroidSimpleBufferQueueItf>(&queue), ctx);
    t_pCallbackLock = nullptr;
    io_g.lock();
    return true;
  }

  // Holds the lock all the time except while waiting on cv and in the stretches where PlayOne
  // releases it.
  void ThreadMain() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      if (quit) break;
      if (stepped) {
        if (pendingSteps > 0) {
          // Taken off before PlayOne, which releases the lock for a while. A Step arriving during
          // the callback adds to a count that no longer includes this step.
          --pendingSteps;
          if (PlayOne(g)) ++stepsPlayed;
          // Counts the step even if nothing could play. Otherwise Step on a paused player or an
          // empty queue would wait for ever.
          ++stepsDone;
          cv.notify_all();
          continue;
        }
        cv.wait(g);
        continue;
      }
      // Paced: a buffer takes its own duration; an idle device looks again every millisecond.
      int64_t uFrames = 0;
      // For example, 2048 bytes of 16-bit stereo are 2048 / 4 = 512 frames, and at 48000 Hz the
      // wait below is 512 * 1000000000 / 48000 = 10666666 ns. An empty queue leaves uFrames at 0
      // and so selects the one millisecond wait.
      if (!queued.empty() && FrameBytes()) uFrames = queued.front().size / FrameBytes();
      // The rate is stored in millihertz: 48000000 / 1000 = 48000 Hz. A value below 1 Hz falls
      // back to 48000, which also keeps the division below from dividing by zero.
      const uint32_t uRate = info.milliHz / 1000 ? info.milliHz / 1000 : 48000;
      const auto period = uFrames ? std::chrono::nanoseconds(uFrames * 1000000000 / uRate) : std::chrono::milliseconds(1);
      // Only quit ends this wait early; the signals from Enqueue and SetPlayState don't, so they
      // can't speed up playback. The buffer is read at the end of its period.
      cv.wait_for(g, period, [this] { return quit; });
      if (quit) break;
      PlayOne(g);
    }
  }
};

// Keeps the registry behind the object calls and the tests' view of it. m_lock guards the lists
// and counts, while each player's state is under that player's own lock. Tests name a player by
// its index in creation order.
class Players : public ZuVirtualAudio::OpenSLPlayers {
 public:
  // Players still alive are kept but move up: if player 0 was destroyed and player 1 wasn't, the
  // latter becomes player 0. Destroyed ones can be deleted because their threads were joined
  // before the mark was set. The count of live objects is left alone, as those objects still
  // exist.
  void Reset() override {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Player*> keep;
    for (Player* p : m_players) {
      if (p->info.destroyed)
        delete p;
      else
        keep.push_back(p);
    }
    m_players = keep;
    m_engines = 0;
    m_calls = 0;
    m_events = 0;
  }
  int NumPlayers() override {
    std::lock_guard<std::mutex> g(m_lock);
    return (int)m_players.size();
  }
  ZuVirtualAudio::PlayerInfo Info(int in_player) override {
    Player* p = At(in_player);
    if (!p) return ZuVirtualAudio::PlayerInfo{};
    std::lock_guard<std::mutex> g(p->lock);
    return p->info;
  }
  // Queues the steps, wakes the player's thread and waits until it has tried them all. With 2
  // buffers queued and a callback that adds none, a call for 3 returns 2. It must not be called
  // from that player's own queue callback, because the thread it waits for would be the one
  // waiting.
  int Step(int in_player, int in_buffers) override {
    Player* p = At(in_player);
    if (!p || !p->stepped || in_buffers <= 0) return 0;
    std::unique_lock<std::mutex> g(p->lock);
    if (p->quit || p->info.destroyed) return 0;
    const int before = p->stepsPlayed;
    p->pendingSteps += in_buffers;
    p->stepsAsked += in_buffers;
    // The running total after this request, so the wait also covers steps asked for earlier and
    // not yet done.
    const int target = p->stepsAsked;
    p->cv.notify_all();
    // Also ends on quit, as a player destroyed meanwhile won't finish its steps.
    p->cv.wait(g, [p, target] { return p->stepsDone >= target || p->quit; });
    return p->stepsPlayed - before;
  }
  void Stall(int in_player, bool in_stalled) override {
    if (Player* p = At(in_player)) {
      std::lock_guard<std::mutex> g(p->lock);
      p->stalled = in_stalled;
    }
  }
  // Returns a copy taken under the lock, so the caller can go through it while the player carries
  // on.
  std::vector<int16_t> Played(int in_player, bool in_withReplays) override {
    Player* p = At(in_player);
    if (!p) return {};
    std::lock_guard<std::mutex> g(p->lock);
    return in_withReplays ? p->played : p->playedFresh;
  }
  int LiveObjects() override { return m_live.load(); }
  int EnginesMade() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_engines;
  }
  int CountingCalls() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
  }
  // Works on a copy of the list with no lock held, since a callback may make counting calls that
  // take m_lock. Each player's own count goes up after its callback returns, and the overall total
  // once at the end, so ObjectEvents called from inside a callback doesn't yet include the current
  // round.
  int RaiseObjectEvent(SLuint32 in_event) override {
    std::vector<Object*> objects;
    {
      std::lock_guard<std::mutex> g(m_lock);
      objects = m_objects;
    }
    int n = 0;
    for (Object* o : objects) {
      if (!o->callback) continue;
      o->callback(reinterpret_cast<SLObjectItf>(o), o->context, in_event, SL_RESULT_SUCCESS, 0, nullptr);
      ++n;
      if (o->player) {
        std::lock_guard<std::mutex> g(o->player->lock);
        ++o->player->info.objectEvents;
      }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_events += n;
    return n;
  }
  int ObjectEvents() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }

  // The result of a counting call: the configured failure when it is the one to fail.
  SLresult Count(SLresult in_otherwise = SL_RESULT_SUCCESS) {
    // Read anew on each call, so a configuration changed halfway applies from the next call on.
    const ZuVirtualAudio::OpenSLConfig c = Device()->Current().sl;
    std::lock_guard<std::mutex> g(m_lock);
    // Raised before the comparison, which makes failAtCall count from 1: with 3, after
    // slCreateEngine (1) and Realize (2), a GetInterface (3) fails. The chosen failure wins over
    // in_otherwise, and failed calls use up a number too.
    ++m_calls;
    if (c.failAtCall != 0 && m_calls == c.failAtCall) return c.failResult;
    return in_otherwise;
  }
  // Called once an object is fully set up, because from here on RaiseObjectEvent and the
  // index-based calls can reach it.
  void Made(Object* in_o, bool in_engine) {
    m_live.fetch_add(1);
    std::lock_guard<std::mutex> g(m_lock);
    m_objects.push_back(in_o);
    if (in_engine) ++m_engines;
    if (in_o->player) m_players.push_back(in_o->player);
  }
  // Takes the object off the event list only. A player stays in m_players, so its index and record
  // can still be read after it is destroyed.
  void Destroyed(Object* in_o) {
    m_live.fetch_sub(1);
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t i = 0; i < m_objects.size(); ++i)
      if (m_objects[i] == in_o) m_objects.erase(m_objects.begin() + (long)i);
  }
  static ZuVirtualAudio::Device* Device() { return ZuVirtualAudio_GetDevice(); }

 private:
  // Gives null for an index out of range, which callers turn into an empty result. m_lock is
  // released on return, so no caller holds it while waiting for a player's lock.
  Player* At(int in_player) {
    std::lock_guard<std::mutex> g(m_lock);
    return (in_player >= 0 && in_player < (int)m_players.size()) ? m_players[in_player] : nullptr;
  }

  std::mutex m_lock;
  std::vector<Player*> m_players;
  std::vector<Object*> m_objects;
  // Follows the objects' lifetimes, not the Reset cycle. After everything has been destroyed it
  // should read 0, which makes it a leak check.
  std::atomic<int> m_live{0};
  int m_engines = 0;
  int m_calls = 0;
  int m_events = 0;
};

Players& ThePlayers() {
  static Players* s_p = new Players;  // never destroyed: players may outlive statics
  return *s_p;
}

// Runs as the library is loaded, before an application can call into it. ThePlayers builds its
// object on demand, so this doesn't depend on the order in which statics are initialized.
__attribute__((constructor)) void AttachToDevice() { ZuVirtualAudio_GetDevice()->AttachOpenSL(&ThePlayers()); }

Object* Obj(SLObjectItf in_self) { return reinterpret_cast<Object*>(const_cast<SLObjectItf_**>(in_self)); }
Player* PlayerOf(SLAndroidSimpleBufferQueueItf in_self) {
  return reinterpret_cast<QueueItf*>(const_cast<SLAndroidSimpleBufferQueueItf_**>(in_self))->player;
}
// Compares the contents, not the pointers, so an equal ID stored elsewhere matches too. Null
// matches nothing, not even another null.
bool Same(SLInterfaceID a, SLInterfaceID b) { return a && b && memcmp(a, b, sizeof(*a)) == 0; }

// --- object ----------------------------------------------------------------------------------------

SLresult Realize(SLObjectItf self, SLboolean) {
  // A configured failure returns before realized is touched, so the object stays unrealized and a
  // later Realize can still succeed.
  const SLresult r = ThePlayers().Count(Players::Device()->Current().sl.realizeResult);
  if (r != SL_RESULT_SUCCESS) return r;
  Object* o = Obj(self);
  // The exchange marks the object and reports its former state in one step, so a second Realize is
  // refused even when two threads race.
  if (o->realized.exchange(true)) return SL_RESULT_PRECONDITIONS_VIOLATED;
  if (o->player) {
    std::lock_guard<std::mutex> g(o->player->lock);
    o->player->info.realized = true;
  }
  return SL_RESULT_SUCCESS;
}
SLresult Resume(SLObjectItf, SLboolean) { return SL_RESULT_PRECONDITIONS_VIOLATED; }
SLresult GetState(SLObjectItf self, SLuint32* pState) {
  if (!pState) return SL_RESULT_PARAMETER_INVALID;
  *pState = Obj(self)->realized.load() ? SL_OBJECT_STATE_REALIZED : SL_OBJECT_STATE_UNREALIZED;
  return SL_RESULT_SUCCESS;
}
// A null output pointer is refused before Count, so such a call doesn't use up a number. The other
// failures below come after it and do.
SLresult GetInterface(SLObjectItf self, const SLInterfaceID iid, void* pInterface) {
  if (!pInterface) return SL_RESULT_PARAMETER_INVALID;
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  Object* o = Obj(self);
  // As on the phone, the Android configuration is reached before Realize, and only then set.
  if (!o->realized.load() && !(o->player && Same(iid, SL_IID_ANDROIDCONFIGURATION)))
    return SL_RESULT_PRECONDITIONS_VIOLATED;
  void* p = nullptr;
  if (Same(iid, SL_IID_OBJECT)) p = o;
  // The engine interface sits directly behind the Object in the block that slCreateEngine
  // allocates, which is what o + 1 points to.
  if (o->kind == kEngine && Same(iid, SL_IID_ENGINE)) p = reinterpret_cast<EngineItf*>(o + 1);
  if (Player* pl = o->player) {
    if (Same(iid, SL_IID_PLAY)) p = &pl->play;
    // Both queue IDs lead to the same interface, so a caller can ask for either whatever locator
    // type the player was created with.
    if (Same(iid, SL_IID_BUFFERQUEUE) || Same(iid, SL_IID_ANDROIDSIMPLEBUFFERQUEUE)) p = &pl->queue;
    if (Same(iid, SL_IID_ANDROIDCONFIGURATION)) p = &pl->config;
  }
  // Reached for an ID that doesn't suit the object's kind. SL_IID_VOLUME also ends here, since it
  // shares the null ID and nothing above matches that.
  if (!p) return SL_RESULT_FEATURE_UNSUPPORTED;
  *static_cast<void**>(pInterface) = p;
  return SL_RESULT_SUCCESS;
}
// The callback is only stored. RaiseObjectEvent is what runs it, on the thread that calls it.
SLresult RegisterObjectCallback(SLObjectItf self, slObjectCallback callback, void* pContext) {
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  Object* o = Obj(self);
  o->callback = callback;
  o->context = pContext;
  return SL_RESULT_SUCCESS;
}
void AbortAsyncOperation(SLObjectItf) {}
// Sets quit under the lock so that the thread can't miss it between its check and its wait, then
// joins with the lock released, as the thread needs it to finish. This means a player must not be
// destroyed from its own queue callback, which runs on the thread being joined.
void DestroyPlayer(Player* p) {
  {
    std::lock_guard<std::mutex> g(p->lock);
    p->quit = true;
    p->cv.notify_all();
  }
  // Joined: no callback runs once Destroy has returned.
  if (p->thread.joinable()) p->thread.join();
  std::lock_guard<std::mutex> g(p->lock);
  // Set after the join: Reset deletes players carrying this mark, and by then no thread may be
  // using them.
  p->info.destroyed = true;
  p->queued.clear();
}
void Destroy(SLObjectItf self) {
  Object* o = Obj(self);
  // Taken off the list first, so that an event raised from now on doesn't pick up an object about
  // to be freed.
  ThePlayers().Destroyed(o);
  if (o->player) {
    DestroyPlayer(o->player);  // the record stays with the device
  } else if (o->kind == kEngine) {
    // The engine was constructed with placement new in a raw block that also holds its interface,
    // so it needs an explicit destructor call and a raw delete. The output mix came from plain
    // new.
    o->~Object();
    ::operator delete(o);
  } else {
    delete o;
  }
}
SLresult SetPriority(SLObjectItf, SLint32, SLboolean) { return SL_RESULT_SUCCESS; }
SLresult GetPriority(SLObjectItf, SLint32* pPriority, SLboolean* pPreemptable) {
  if (pPriority) *pPriority = SL_PRIORITY_NORMAL;
  if (pPreemptable) *pPreemptable = SL_BOOLEAN_FALSE;
  return SL_RESULT_SUCCESS;
}
SLresult SetLossOfControlInterfaces(SLObjectItf, SLint16, SLInterfaceID*, SLboolean) { return SL_RESULT_SUCCESS; }

const SLObjectItf_ kObjectItf = {Realize, Resume,      GetState,    GetInterface, RegisterObjectCallback,
                                 AbortAsyncOperation, Destroy, SetPriority, GetPriority, SetLossOfControlInterfaces};

// --- play ------------------------------------------------------------------------------------------

Player* PlayerOfPlay(SLPlayItf self) { return reinterpret_cast<PlayItf*>(const_cast<SLPlayItf_**>(self))->player; }
SLresult SetPlayState(SLPlayItf self, SLuint32 state) {
  // Counted before the state is checked, and a configured failure leaves the play state as it was.
  const SLresult r = ThePlayers().Count(Players::Device()->Current().sl.setPlayStateResult);
  if (r != SL_RESULT_SUCCESS) return r;
  if (state < SL_PLAYSTATE_STOPPED || state > SL_PLAYSTATE_PLAYING) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOfPlay(self);
  std::lock_guard<std::mutex> g(p->lock);
  p->info.playState = state;
  p->cv.notify_all();
  return SL_RESULT_SUCCESS;
}
SLresult GetPlayState(SLPlayItf self, SLuint32* pState) {
  if (!pState) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOfPlay(self);
  std::lock_guard<std::mutex> g(p->lock);
  *pState = p->info.playState;
  return SL_RESULT_SUCCESS;
}
SLresult GetDuration(SLPlayItf, SLmillisecond* pMsec) {
  if (pMsec) *pMsec = SL_TIME_UNKNOWN;
  return SL_RESULT_SUCCESS;
}
// The position comes from what has been played, replays included: 1024 samples in 2 channels are
// 512 frames, and 512 * 1000 / 48000 gives 10 ms, rounded down. Zero channels or a rate below 1 Hz
// are caught before the divisions.
SLresult GetPosition(SLPlayItf self, SLmillisecond* pMsec) {
  if (!pMsec) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOfPlay(self);
  std::lock_guard<std::mutex> g(p->lock);
  const uint64_t uFrames = p->info.numChannels ? p->played.size() / p->info.numChannels : 0;
  const uint64_t uRate = p->info.milliHz / 1000 ? p->info.milliHz / 1000 : 1;
  *pMsec = (SLmillisecond)(uFrames * 1000 / uRate);
  return SL_RESULT_SUCCESS;
}
// Accepts the callback and drops it. Play events such as marker or position updates are not
// delivered, so code waiting for one would wait for ever.
SLresult RegisterPlayCallback(SLPlayItf, slPlayCallback, void*) { return SL_RESULT_SUCCESS; }
SLresult SetMask(SLPlayItf, SLuint32) { return SL_RESULT_SUCCESS; }
SLresult GetMask(SLPlayItf, SLuint32* p) {
  if (p) *p = 0;
  return SL_RESULT_SUCCESS;
}
SLresult SetMs(SLPlayItf, SLmillisecond) { return SL_RESULT_SUCCESS; }
SLresult ClearMarker(SLPlayItf) { return SL_RESULT_SUCCESS; }
SLresult GetMs(SLPlayItf, SLmillisecond* p) {
  if (p) *p = 0;
  return SL_RESULT_SUCCESS;
}

// Filled by position in the order of SLPlayItf_. SetMs and GetMs appear twice because the marker
// position and the update period have setters and getters of the same form; values set are not
// kept, and both read as 0.
const SLPlayItf_ kPlayItf = {SetPlayState, GetPlayState, GetDuration, GetPosition, RegisterPlayCallback, SetMask,
                             GetMask,      SetMs,        ClearMarker, GetMs,       SetMs,                GetMs};

// --- buffer queue ----------------------------------------------------------------------------------

SLresult Enqueue(SLAndroidSimpleBufferQueueItf self, const void* pBuffer, SLuint32 size) {
  Player* p = PlayerOf(self);
  if (!pBuffer || size == 0) return SL_RESULT_PARAMETER_INVALID;
  std::lock_guard<std::mutex> g(p->lock);
  // The limit is the numBuffers the player was created with: with 2, a third Enqueue before any
  // buffer has played is refused and counted, and the queue and lastEnqueued stay as they were.
  if (p->queued.size() >= p->info.numBuffers) {
    ++p->info.refusedEnqueues;
    return SL_RESULT_BUFFER_INSUFFICIENT;
  }
  // Only the start address is compared, so the same address with another size or with new contents
  // also counts as a replay. Alternating between two buffers doesn't.
  const bool bReplay = pBuffer == p->lastEnqueued;
  p->queued.push_back({pBuffer, size, bReplay});
  p->lastEnqueued = pBuffer;
  ++p->info.enqueues;
  if (bReplay) ++p->info.replays;
  // The high-water mark, taken right after the push, so it includes the new buffer.
  if ((int32_t)p->queued.size() > p->info.maxQueued) p->info.maxQueued = (int32_t)p->queued.size();
  p->cv.notify_all();
  return SL_RESULT_SUCCESS;
}
SLresult Clear(SLAndroidSimpleBufferQueueItf self) {
  Player* p = PlayerOf(self);
  std::lock_guard<std::mutex> g(p->lock);
  p->queued.clear();
  return SL_RESULT_SUCCESS;
}
// The count covers buffers still queued, and the index is the total played so far, which doesn't
// wrap around at the queue's size.
SLresult GetQueueState(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* pState) {
  if (!pState) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOf(self);
  std::lock_guard<std::mutex> g(p->lock);
  pState->count = (SLuint32)p->queued.size();
  pState->index = (SLuint32)p->info.buffersPlayed;
  return SL_RESULT_SUCCESS;
}
SLresult RegisterQueueCallback(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback,
                               void* pContext) {
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  Player* p = PlayerOf(self);
  std::lock_guard<std::mutex> g(p->lock);
  p->queueCallback = callback;
  p->queueContext = pContext;
  return SL_RESULT_SUCCESS;
}

const SLAndroidSimpleBufferQueueItf_ kQueueItf = {Enqueue, Clear, GetQueueState, RegisterQueueCallback};

// --- Android configuration -------------------------------------------------------------------------

Player* PlayerOfConfig(SLAndroidConfigurationItf self) {
  return reinterpret_cast<ConfigItf*>(const_cast<SLAndroidConfigurationItf_**>(self))->player;
}
// Both known keys hold 32-bit values, hence the fixed size of 4. The value is copied with memcpy
// as the caller's pointer is untyped and might not be aligned. An unknown key is refused and
// changes nothing.
SLresult SetConfiguration(SLAndroidConfigurationItf self, const SLchar* configKey, const void* pConfigValue,
                          SLuint32 valueSize) {
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  if (!configKey || !pConfigValue || valueSize != 4) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOfConfig(self);
  int32_t v = 0;
  memcpy(&v, pConfigValue, 4);
  const char* key = reinterpret_cast<const char*>(configKey);
  std::lock_guard<std::mutex> g(p->lock);
  // Checked under the player's lock and after Count, so an attempt made too late still uses up a
  // call number.
  if (p->object.realized.load()) return SL_RESULT_PRECONDITIONS_VIOLATED;  // set before Realize only
  if (strcmp(key, reinterpret_cast<const char*>(SL_ANDROID_KEY_STREAM_TYPE)) == 0)
    p->info.streamType = v;
  else if (strcmp(key, reinterpret_cast<const char*>(SL_ANDROID_KEY_PERFORMANCE_MODE)) == 0)
    p->info.performanceMode = v;
  else
    return SL_RESULT_PARAMETER_INVALID;
  return SL_RESULT_SUCCESS;
}
// pValueSize works both ways: it brings the caller's room and takes back the needed 4. A null
// pConfigValue or too small a size just gets the size, still with success. A value that was not
// set reads as -1.
SLresult GetConfiguration(SLAndroidConfigurationItf self, const SLchar* configKey, SLuint32* pValueSize,
                          void* pConfigValue) {
  if (!configKey || !pValueSize) return SL_RESULT_PARAMETER_INVALID;
  Player* p = PlayerOfConfig(self);
  const char* key = reinterpret_cast<const char*>(configKey);
  int32_t v = 0;
  {
    std::lock_guard<std::mutex> g(p->lock);
    if (strcmp(key, reinterpret_cast<const char*>(SL_ANDROID_KEY_STREAM_TYPE)) == 0)
      v = p->info.streamType;
    else if (strcmp(key, reinterpret_cast<const char*>(SL_ANDROID_KEY_PERFORMANCE_MODE)) == 0)
      v = p->info.performanceMode;
    else
      return SL_RESULT_PARAMETER_INVALID;
  }
  if (pConfigValue && *pValueSize >= 4) memcpy(pConfigValue, &v, 4);
  *pValueSize = 4;
  return SL_RESULT_SUCCESS;
}
SLresult AcquireJavaProxy(SLAndroidConfigurationItf, SLuint32, void*) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult ReleaseJavaProxy(SLAndroidConfigurationItf, SLuint32) { return SL_RESULT_FEATURE_UNSUPPORTED; }

const SLAndroidConfigurationItf_ kConfigItf = {SetConfiguration, GetConfiguration, AcquireJavaProxy,
                                               ReleaseJavaProxy};

// --- engine ----------------------------------------------------------------------------------------

SLresult Unsupported9(SLEngineItf, SLObjectItf*, SLuint32, SLuint32, const SLInterfaceID*, const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
// Clears the output, counts the call, then checks everything before allocating, so a refused
// request leaves nothing to free. The new player starts stopped and unrealized with its thread
// already running.
SLresult CreateAudioPlayer(SLEngineItf, SLObjectItf* pPlayer, SLDataSource* pAudioSrc, SLDataSink* pAudioSnk,
                           SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                           const SLboolean* pInterfaceRequired) {
  if (!pPlayer) return SL_RESULT_PARAMETER_INVALID;
  *pPlayer = nullptr;
  // One copy serves the whole call. The stepped setting is fixed for the player here, so a later
  // configuration affects only players made after it.
  const ZuVirtualAudio::DeviceConfig cfg = Players::Device()->Current();
  const SLresult r = ThePlayers().Count(cfg.sl.createAudioPlayerResult);
  if (r != SL_RESULT_SUCCESS) return r;
  if (!pAudioSrc || !pAudioSrc->pLocator || !pAudioSrc->pFormat || !pAudioSnk || !pAudioSnk->pLocator)
    return SL_RESULT_PARAMETER_INVALID;
  const SLDataLocator_AndroidSimpleBufferQueue* pSrc =
      static_cast<const SLDataLocator_AndroidSimpleBufferQueue*>(pAudioSrc->pLocator);
  const SLDataLocator_OutputMix* pSnk = static_cast<const SLDataLocator_OutputMix*>(pAudioSnk->pLocator);
  const SLDataFormat_PCM* pFmt = static_cast<const SLDataFormat_PCM*>(pAudioSrc->pFormat);
  // A channel mask of 0 is accepted for any count; otherwise its set bits must equal the channels,
  // as mask 0x3 does for 2. In refusedChannelCounts a value of 0x100 refuses 8 channels: 0x100 >>
  // 8 leaves bit 0 set.
  if ((pSrc->locatorType != SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE && pSrc->locatorType != SL_DATALOCATOR_BUFFERQUEUE) ||
      pSrc->numBuffers == 0 || pSnk->locatorType != SL_DATALOCATOR_OUTPUTMIX || !pSnk->outputMix ||
      pFmt->formatType != SL_DATAFORMAT_PCM || pFmt->numChannels == 0 || pFmt->numChannels > 32 ||
      pFmt->bitsPerSample != SL_PCMSAMPLEFORMAT_FIXED_16 || pFmt->containerSize != 16 ||
      (pFmt->channelMask != 0 && (SLuint32)__builtin_popcount(pFmt->channelMask) != pFmt->numChannels) ||
      (cfg.sl.refusedChannelCounts >> pFmt->numChannels) & 1u)
    return SL_RESULT_PARAMETER_INVALID;
  // An interface this player doesn't offer fails the creation only if it is marked as required. An
  // optional one is passed over here, and GetInterface refuses it later.
  for (SLuint32 i = 0; i < numInterfaces; ++i) {
    const SLInterfaceID id = pInterfaceIds ? pInterfaceIds[i] : nullptr;
    const bool bKnown = Same(id, SL_IID_BUFFERQUEUE) || Same(id, SL_IID_ANDROIDSIMPLEBUFFERQUEUE) ||
                        Same(id, SL_IID_ANDROIDCONFIGURATION) || Same(id, SL_IID_PLAY);
    if (!bKnown && pInterfaceRequired && pInterfaceRequired[i]) return SL_RESULT_FEATURE_UNSUPPORTED;
  }
  Player* p = new Player;
  p->object.itf = &kObjectItf;
  p->object.kind = kPlayer;
  // This back pointer is also how the shared object functions tell a player from an engine or an
  // output mix.
  p->object.player = p;
  p->play = {&kPlayItf, p};
  p->queue = {&kQueueItf, p};
  p->config = {&kConfigItf, p};
  p->stepped = cfg.stepped;
  p->info.numChannels = pFmt->numChannels;
  p->info.channelMask = pFmt->channelMask;
  p->info.milliHz = pFmt->samplesPerSec;
  p->info.bitsPerSample = pFmt->bitsPerSample;
  p->info.containerSize = pFmt->containerSize;
  p->info.endianness = pFmt->endianness;
  p->info.sourceLocator = pSrc->locatorType;
  p->info.numBuffers = pSrc->numBuffers;
  p->info.sinkLocator = pSnk->locatorType;
  p->info.streamType = -1;
  p->info.performanceMode = -1;
  p->info.playState = SL_PLAYSTATE_STOPPED;
  // Started after the fields above are set, because the thread reads stepped and the format as
  // soon as it runs.
  p->thread = std::thread([p] { p->ThreadMain(); });
  ThePlayers().Made(&p->object, false);
  *pPlayer = reinterpret_cast<SLObjectItf>(&p->object);
  return SL_RESULT_SUCCESS;
}
SLresult CreateAudioRecorder(SLEngineItf, SLObjectItf*, SLDataSource*, SLDataSink*, SLuint32, const SLInterfaceID*,
                             const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult CreateMidiPlayer(SLEngineItf, SLObjectItf*, SLDataSource*, SLDataSource*, SLDataSink*, SLDataSink*,
                          SLDataSink*, SLuint32, const SLInterfaceID*, const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult Unsupported8(SLEngineItf, SLObjectItf*, SLuint32, const SLInterfaceID*, const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
// The mix is a bare Object with no interface of its own. Players only check that their sink names
// a mix and don't keep a link to it.
SLresult CreateOutputMix(SLEngineItf, SLObjectItf* pMix, SLuint32, const SLInterfaceID*, const SLboolean*) {
  if (!pMix) return SL_RESULT_PARAMETER_INVALID;
  *pMix = nullptr;
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  Object* o = new Object;
  o->itf = &kObjectItf;
  o->kind = kOutputMix;
  ThePlayers().Made(o, false);
  *pMix = reinterpret_cast<SLObjectItf>(o);
  return SL_RESULT_SUCCESS;
}
SLresult CreateMetadataExtractor(SLEngineItf, SLObjectItf*, SLDataSource*, SLuint32, const SLInterfaceID*,
                                 const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult CreateExtensionObject(SLEngineItf, SLObjectItf*, void*, SLuint32, SLuint32, const SLInterfaceID*,
                               const SLboolean*) {
  return SL_RESULT_FEATURE_UNSUPPORTED;
}
// Reports no interfaces for any object type, which is why QuerySupportedInterfaces below can
// refuse every index.
SLresult QueryNumSupportedInterfaces(SLEngineItf, SLuint32, SLuint32* p) {
  if (p) *p = 0;
  return SL_RESULT_SUCCESS;
}
SLresult QuerySupportedInterfaces(SLEngineItf, SLuint32, SLuint32, SLInterfaceID*) {
  return SL_RESULT_PARAMETER_INVALID;
}
SLresult QueryNumSupportedExtensions(SLEngineItf, SLuint32* p) {
  if (p) *p = 0;
  return SL_RESULT_SUCCESS;
}
SLresult QuerySupportedExtension(SLEngineItf, SLuint32, SLchar*, SLint16*) { return SL_RESULT_PARAMETER_INVALID; }
SLresult IsExtensionSupported(SLEngineItf, const SLchar*, SLboolean* p) {
  if (p) *p = SL_BOOLEAN_FALSE;
  return SL_RESULT_SUCCESS;
}

// Positional as well: each function has to stand in the slot that SLEngineItf_ gives it. The
// creation calls not offered get functions of the right signature that answer
// SL_RESULT_FEATURE_UNSUPPORTED, so no slot is left null.
const SLEngineItf_ kEngineItf = {Unsupported9,
                                 Unsupported9,
                                 CreateAudioPlayer,
                                 CreateAudioRecorder,
                                 CreateMidiPlayer,
                                 Unsupported8,
                                 Unsupported8,
                                 CreateOutputMix,
                                 CreateMetadataExtractor,
                                 CreateExtensionObject,
                                 QueryNumSupportedInterfaces,
                                 QuerySupportedInterfaces,
                                 QueryNumSupportedExtensions,
                                 QuerySupportedExtension,
                                 IsExtensionSupported};

}  // namespace

extern "C" {

// For a test that watches the locks its threads take: inside a queue callback, the lock the player's
// own queue calls take (any other is the callback's), else null.
__attribute__((visibility("default"))) const void* ZuVirtualOpenSLES_CallbackLock() { return t_pCallbackLock; }

// Exported variables, as applications name these symbols directly. Each must point to the entry of
// its own interface in kIIDs.
SL_API const SLInterfaceID SL_IID_NULL = &kIIDs[0];
SL_API const SLInterfaceID SL_IID_OBJECT = &kIIDs[1];
SL_API const SLInterfaceID SL_IID_ENGINE = &kIIDs[2];
SL_API const SLInterfaceID SL_IID_OUTPUTMIX = &kIIDs[3];
SL_API const SLInterfaceID SL_IID_PLAY = &kIIDs[4];
SL_API const SLInterfaceID SL_IID_BUFFERQUEUE = &kIIDs[5];
SL_API const SLInterfaceID SL_IID_VOLUME = &kIIDs[0];  // not offered
SL_API const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE = &kIIDs[6];
SL_API const SLInterfaceID SL_IID_ANDROIDCONFIGURATION = &kIIDs[7];

// The engine options and requested interfaces are ignored, and each call makes a separate engine.
// As the first counting call of a usual start, it is the one that failAtCall = 1 hits.
SL_API SLresult SLAPIENTRY slCreateEngine(SLObjectItf* pEngine, SLuint32, const SLEngineOption*, SLuint32,
                                         const SLInterfaceID*, const SLboolean*) {
  if (!pEngine) return SL_RESULT_PARAMETER_INVALID;
  *pEngine = nullptr;
  const SLresult r = ThePlayers().Count();
  if (r != SL_RESULT_SUCCESS) return r;
  // The engine object and its engine interface in one block: GetInterface finds the interface after it.
  void* pMem = ::operator new(sizeof(Object) + sizeof(EngineItf));
  // Only the Object is constructed in the block. EngineItf is just two pointers assigned in place,
  // so Destroy has no destructor to run for it.
  Object* o = new (pMem) Object;
  o->itf = &kObjectItf;
  o->kind = kEngine;
  EngineItf* e = reinterpret_cast<EngineItf*>(o + 1);
  e->itf = &kEngineItf;
  e->object = o;
  ThePlayers().Made(o, true);
  *pEngine = reinterpret_cast<SLObjectItf>(o);
  return SL_RESULT_SUCCESS;
}

// The single interface reported is the one at index 0 that the next function returns. Neither
// query is counted.
SL_API SLresult SLAPIENTRY slQueryNumSupportedEngineInterfaces(SLuint32* pNumSupportedInterfaces) {
  if (!pNumSupportedInterfaces) return SL_RESULT_PARAMETER_INVALID;
  *pNumSupportedInterfaces = 1;
  return SL_RESULT_SUCCESS;
}

SL_API SLresult SLAPIENTRY slQuerySupportedEngineInterfaces(SLuint32 index, SLInterfaceID* pInterfaceId) {
  if (!pInterfaceId || index != 0) return SL_RESULT_PARAMETER_INVALID;
  *pInterfaceId = SL_IID_ENGINE;
  return SL_RESULT_SUCCESS;
}

}  // extern "C"
