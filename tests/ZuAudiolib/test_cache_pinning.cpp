// Stream-cache pinning of event files through the interface and the audio thread's queue pass, over
// a stream manager that records every pinning call. A state switch container decides which of its
// streamed files are active; streamed files without an in-memory part and bank media are not pinned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

// Bus that the top-level sounds and the outer container route to. The init bank is built with the
// same ID, so it must be loaded first.
const ZuUInt32 kMasterBus = 600;
// The upper 16 bits are what the engine is expected to hand on as the codec ID in the file flags.
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUniqueID kEvent = 900, kPlain = 901, kUnknown = 999;

// One recorded call. oldPriority has a meaning for "priority" entries and is 0 for the others.
// Equality covers every field, so comparing whole vectors also checks the order of the calls.
struct Call {
  std::string what;  // pin, unpin, priority
  ZuFileID file;
  int priority;
  int oldPriority;
  bool operator==(const Call& o) const {
    return what == o.what && file == o.file && priority == o.priority && oldPriority == o.oldPriority;
  }
};
// Lets a failed comparison print the calls in readable form.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.what << "(" << c.file << ", " << c.priority << ", " << c.oldPriority << ")";
}

// Records the pinning calls; every other call is refused. Buffer status: file ID % 100 percent,
// full for file IDs above 1000.
class RecordingStreamMgr : public ZU::IZuStreamMgr {
 public:
  // Installs itself as the global stream manager and remembers the one it replaces. The
  // initialiser list saves the old pointer before the body overwrites it, and the destructor puts
  // it back, so the recorder has to be deleted before the engine goes on with its own manager.
  RecordingStreamMgr() : m_pPrevious(m_pStreamMgr) { m_pStreamMgr = this; }
  ~RecordingStreamMgr() override { m_pStreamMgr = m_pPrevious; }
  // Empty because the fixture owns the recorder and deletes it directly.
  void Destroy() override {}
  ZU::IZuStreamMgrProfile* GetStreamMgrProfile() override { return nullptr; }
  ZURESULT CreateStd(const ZuFileOpenData&, IZuStdStream*&, bool) override { return ZU_NotImplemented; }
  ZURESULT CreateAuto(const ZuFileOpenData&, const ZuAutoStmHeuristics&, const ZuAutoStmBufSettings*, IZuAutoStream*&,
                      bool, bool) override {
    return ZU_NotImplemented;
  }
  ZURESULT CreateAuto(void*, ZuUInt64, const ZuAutoStmHeuristics&, IZuAutoStream*&) override {
    return ZU_NotImplemented;
  }
  ZURESULT PinFileInCache(ZuFileID in_id, ZuFileSystemFlags* in_pFlags, ZuPriority in_p) override {
    calls.push_back({"pin", in_id, in_p, 0});
    // Copied because the pointer belongs to the caller. Only the flags of the latest pin are kept.
    lastFlags = *in_pFlags;
    return ZU_Success;
  }
  ZURESULT UnpinFileInCache(ZuFileID in_id, ZuPriority in_p) override {
    calls.push_back({"unpin", in_id, in_p, 0});
    return ZU_Success;
  }
  ZURESULT UpdateCachingPriority(ZuFileID in_id, ZuPriority in_p, ZuPriority in_old) override {
    calls.push_back({"priority", in_id, in_p, in_old});
    return ZU_Success;
  }
  ZURESULT GetBufferStatusForPinnedFile(ZuFileID in_id, ZuReal32& out_f, bool& out_b) override {
    // The default of 0 matches no file in the test bank, so no status query fails until a test
    // sets this.
    if (in_id == failStatusOf) return ZU_Fail;
    out_f = (ZuReal32)(in_id % 100);
    out_b = in_id > 1000;
    return ZU_Success;
  }
  ZURESULT RelocateMemoryStream(IZuAutoStream*, ZuUInt8*) override { return ZU_NotImplemented; }

  ZU::IZuStreamMgr* m_pPrevious;
  std::vector<Call> calls;
  ZuFileSystemFlags lastFlags;
  ZuFileID failStatusOf = 0;
};

// Drops the leading four bytes, which hold the item's ID. HircItemSpec carries the ID separately,
// so leaving them in would store it twice. The body must be at least four bytes long.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Builds a sound item from a source record followed by the node base. A sound without a parent
// names the master bus itself, while a child leaves the bus at 0.
HircItemSpec Sound(ZuUInt32 in_id, ZuUInt8 in_streamType, ZuUInt32 in_media, ZuUInt32 in_inMemory, ZuUInt32 in_parent) {
  HircNodeBase node;
  node.parent = in_parent;
  node.overrideBus = in_parent ? 0 : kMasterBus;
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, in_streamType, in_media, in_inMemory, 0));
  WriteNodeBase(sound, node);
  return {ZuBank::HIRCType_Sound, in_id, sound.Bytes()};
}

// Builds a play action on one target. The action writer puts the ID first, so it is cut off here.
HircItemSpec Play(ZuUInt32 in_id, ZuUInt32 in_target) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_target;
  a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
}

// Event 900 plays: sound 10 (file 110, prefetched), sound 11 (streamed, nothing in memory), sound 12
// (bank media), and a switch container on the state group "Weather": Sun -> sound 13 (file 113),
// Rain -> sound 14 (file 114) and an inner container on "Wind": Calm -> sound 15 (file 115).
// Event 901 plays sound 12 only.
std::vector<ZuUInt8> PinningBank(ZuUInt32 in_bankID) {
  // The in-memory sizes decide what can be pinned: 512 for sound 10 and 256 for the container's
  // sounds, against 0 for sound 11. Sound 12 has bytes in memory but is bank media, not a streamed
  // file.
  const ZuUInt8 kPrefetch = ZuBank::SourceType_PrefetchStreaming;
  std::vector<HircItemSpec> items = {Sound(10, kPrefetch, 110, 512, 0), Sound(11, ZuBank::SourceType_Streaming, 111, 0, 0),
                                     Sound(12, ZuBank::SourceType_Data, 112, 64, 0)};
  HircSwitchCntr outer, inner;
  outer.id = 20;
  outer.node.overrideBus = kMasterBus;
  // Both containers use group type 1, and their groups are registered as state groups in SetUp.
  outer.groupType = 1;
  outer.group = SE::GetIDFromString("Weather");
  outer.children = {13, 14, 21};
  // Sound 15 is two levels down: it becomes active only when Weather is Rain and Wind is Calm,
  // which lets a test see whether nested groups are followed.
  outer.packages = {{SE::GetIDFromString("Sun"), {13}}, {SE::GetIDFromString("Rain"), {14, 21}}};
  inner.id = 21;
  inner.node.parent = 20;
  inner.groupType = 1;
  inner.group = SE::GetIDFromString("Wind");
  inner.children = {15};
  inner.packages = {{SE::GetIDFromString("Calm"), {15}}};
  items.push_back(Sound(13, kPrefetch, 113, 256, 20));
  items.push_back(Sound(14, kPrefetch, 114, 256, 20));
  items.push_back(Sound(15, kPrefetch, 115, 256, 21));
  items.push_back({ZuBank::HIRCType_SwitchCntr, outer.id, AfterID(WriteSwitchCntrBody(outer))});
  items.push_back({ZuBank::HIRCType_SwitchCntr, inner.id, AfterID(WriteSwitchCntrBody(inner))});
  // Actions 800 to 802 play sounds 10 to 12 and action 803 plays container 20. The first event
  // lists all four.
  for (ZuUInt32 i = 0; i < 4; ++i) items.push_back(Play(800 + i, i < 3 ? 10 + i : 20));
  items.push_back({ZuBank::HIRCType_Event, kEvent, AfterID(WriteEventBody(kEvent, {800, 801, 802, 803}))});
  items.push_back(Play(804, 12));
  items.push_back({ZuBank::HIRCType_Event, kPlain, AfterID(WriteEventBody(kPlain, {804}))});
  BankHeaderSpec h;
  h.uBankID = in_bankID;
  BankWriter w;
  w.Header(h).Hierarchy(items);
  return w.Bytes();
}

class CachePinning : public ::testing::Test {
 protected:
  // The init bank goes in before the bank whose sounds route to its bus. The recorder is installed
  // last, so engine start and bank loading run with the stream manager that was there before.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    const std::vector<ZuUInt8> bank = PinningBank(2);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    {
      // The state manager is called directly here rather than through the sound engine interface,
      // so the global lock is held, and only for these two calls.
      CZuFunctionCritical lock;
      ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(SE::GetIDFromString("Weather")));
      ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(SE::GetIDFromString("Wind")));
    }
    m_pRecorder = new RecordingStreamMgr;
  }
  void TearDown() override {
    // Puts the previous stream manager back before banks and engine go. A test that has already
    // deleted the recorder leaves a null pointer, for which delete does nothing.
    delete m_pRecorder;
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    EXPECT_EQ(0u, NumCachePinnedFileSets()) << "the events took their sets with them";
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  // The calls of one frame.
  std::vector<Call> Frame() {
    // Requests and state changes take effect when the engine steps, so the list is emptied, one
    // step is run and a copy of what arrived is returned. Calls recorded earlier are discarded.
    m_pRecorder->calls.clear();
    m_engine.Step(1);
    return m_pRecorder->calls;
  }
  // A state change shows in the recorder or the set after the next Frame, not on return from here.
  static void State(const char* in_group, const char* in_state) {
    ASSERT_EQ(ZU_Success, SE::SetState(in_group, in_state));
  }
  // Looks up the event's pinned set, or null if it has none. The index lookup adds a reference to
  // the event, which is released here. The returned set is not owned and should not be kept across
  // an unpin. The event must be loaded, since the pointer is used unchecked.
  ZuCachePinnedFileSet* Set() {
    CZuEvent* e = g_pIndex->GetPtrAndAddRef<CZuEvent>(kEvent);
    ZuCachePinnedFileSet* p = FindCachePinnedFileSet(e, nullptr);
    e->Release();
    return p;
  }

  Engine m_engine;
  RecordingStreamMgr* m_pRecorder = nullptr;
};

TEST_F(CachePinning, RequestsPinRepinAndUnpinTheEventsFiles) {
  struct Step {
    const char* what;
    std::vector<Call> calls;
  };
  // With no state selected, every file of the container could play: inactive.
  ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kEvent, 50, 40));
  // Sound 10 is played directly, so file 110 gets the active priority 50. The container's three
  // files get the inactive priority 40.
  EXPECT_EQ((std::vector<Call>{{"pin", 110, 50, 0}, {"pin", 113, 40, 0}, {"pin", 114, 40, 0}, {"pin", 115, 40, 0}}),
            Frame())
      << "streamed without an in-memory part and bank media are not pinned";
  EXPECT_EQ(0u, m_pRecorder->lastFlags.uCompanyID);
  EXPECT_EQ(kPcmCodec >> 16, m_pRecorder->lastFlags.uCodecID);
  // The flags kept are those of the last pin, file 115, whose in-memory size is 256.
  EXPECT_EQ(115u, m_pRecorder->lastFlags.uCacheID);
  EXPECT_EQ(256u, m_pRecorder->lastFlags.uNumBytesPrefetch);
  EXPECT_FALSE(m_pRecorder->lastFlags.bIsAutomaticStream);

  const Step steps[] = {
      {"same priorities", {}},
      {"other priorities",
       {{"priority", 110, 60, 50}, {"priority", 113, 30, 40}, {"priority", 114, 30, 40}, {"priority", 115, 30, 40}}},
  };
  // Repeating the request with unchanged priorities must cause no calls at all, neither a second
  // pin nor a priority update.
  ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kEvent, 50, 40));
  EXPECT_EQ(steps[0].calls, Frame()) << steps[0].what;
  // Changed priorities are passed on as updates with the new and the old value, 60 and 50 for the
  // active file, without unpinning anything.
  ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kEvent, 60, 30));
  EXPECT_EQ(steps[1].calls, Frame()) << steps[1].what;

  // Sun makes 113 active: pinned active before it is unpinned inactive.
  State("Weather", "Sun");
  // Only file 113 changes sides, yet the whole new list is pinned before the whole old list is
  // unpinned. Each file therefore holds at least one pin throughout, and the unpins carry the old
  // priorities: 113 is pinned at 60 and released at 30.
  EXPECT_EQ((std::vector<Call>{{"pin", 110, 60, 0},
                               {"pin", 113, 60, 0},
                               {"pin", 114, 30, 0},
                               {"pin", 115, 30, 0},
                               {"unpin", 110, 60, 0},
                               {"unpin", 113, 30, 0},
                               {"unpin", 114, 30, 0},
                               {"unpin", 115, 30, 0}}),
            Frame());
  // Rain selects the Wind group's container: the set follows Wind too, and Calm makes its file active.
  State("Weather", "Rain");
  // The calls are not compared here; the set's own contents are checked instead.
  Frame();
  ASSERT_NE(nullptr, Set());
  EXPECT_EQ(2u, Set()->m_SwitchGroups.Length());
  State("Wind", "Calm");
  Frame();
  // Wind alone changed, so 115 moving to the active side shows that the set reacts to the inner
  // group. File 113 belongs to Sun and is now the inactive one.
  EXPECT_EQ((std::vector<ZuFileID>{110, 114, 115}), std::vector<ZuFileID>(Set()->m_ActiveFiles.begin(), Set()->m_ActiveFiles.end()));
  EXPECT_EQ(std::vector<ZuFileID>{113}, std::vector<ZuFileID>(Set()->m_InactiveFiles.begin(), Set()->m_InactiveFiles.end()));

  ASSERT_EQ(ZU_Success, SE::UnpinEventInStreamCache(kEvent));
  std::vector<Call> unpins = Frame();
  // One unpin for each of the four files, active and inactive alike.
  EXPECT_EQ(4u, unpins.size());
  for (const Call& c : unpins) EXPECT_EQ("unpin", c.what);
  EXPECT_EQ(0u, NumCachePinnedFileSets());
  State("Weather", "Sun");
  EXPECT_TRUE(Frame().empty()) << "nothing follows the states any more";
}

TEST_F(CachePinning, BufferStatusAndBadRequests) {
  // Preset to values that a failed query must overwrite with 0 and false.
  ZuReal32 f = -1;
  bool b = true;
  // Unknown IDs are refused in the call itself, before any frame is run.
  EXPECT_EQ(ZU_IDNotFound, SE::PinEventInStreamCache(kUnknown, 50, 40));
  // The cast picks the string overload for the null name.
  EXPECT_EQ(ZU_IDNotFound, SE::UnpinEventInStreamCache((const char*)nullptr));
  EXPECT_EQ(ZU_IDNotFound, SE::GetBufferStatusForPinnedEvent(kUnknown, f, b));
  EXPECT_EQ(ZU_Fail, SE::GetBufferStatusForPinnedEvent(kEvent, f, b)) << "nothing pinned";
  EXPECT_EQ(0.0f, f);
  EXPECT_FALSE(b);
  // An event with no file to pin: 100 percent, not full.
  ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kPlain, 50, 40));
  // Queued together with the event above, so one frame serves both requests.
  ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kEvent, 50, 40));
  EXPECT_EQ(ZU_IDNotFound, SE::UnpinEventInStreamCache(kUnknown));
  Frame();
  EXPECT_EQ(ZU_Success, SE::GetBufferStatusForPinnedEvent(kPlain, f, b));
  EXPECT_EQ(100.0f, f);
  EXPECT_FALSE(b);
  EXPECT_EQ(ZU_Success, SE::GetBufferStatusForPinnedEvent(kEvent, f, b));
  EXPECT_EQ(10.0f, f) << "the least buffered of 110, 113, 114";
  // One file without a status makes the whole query fail, although the other files still answer.
  m_pRecorder->failStatusOf = 113;
  EXPECT_EQ(ZU_Fail, SE::GetBufferStatusForPinnedEvent(kEvent, f, b));
  SE::Term();
  EXPECT_EQ(ZU_NotInitialized, SE::PinEventInStreamCache(kEvent, 50, 40));
  EXPECT_EQ(ZU_NotInitialized, SE::GetBufferStatusForPinnedEvent(kEvent, f, b));
  // Deleted here and set to null so that TearDown does not delete it again. The engine is then
  // initialised once more, because TearDown clears the banks and terminates it.
  delete m_pRecorder;
  m_pRecorder = nullptr;
  ASSERT_EQ(ZU_Success, m_engine.Init());
}

// A failed allocation anywhere in a change (gathering, pinning, registering) leaves the set's list and
// its registrations matching: after the set goes, no state change reaches it.
struct NoTarget : IZuGameSyncTarget {
  // The interface returns the key by reference, so the object has to hold one.
  ZuRTPCKey key;
  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return key; }
  void OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey&, ZuReal32, ZuReal32) override {}
};

TEST_F(CachePinning, FailuresWhileFollowingStatesLeaveNoStaleRegistration) {
  // The state manager's preallocated registrations taken, so that a new one allocates.
  NoTarget fillers[8];
  {
    CZuFunctionCritical lock;
    for (NoTarget& t : fillers) ASSERT_EQ(ZU_Success, g_pStateMgr->RegisterSwitch(&t, 12345));
  }
  // Records that at least one round failed in the registration of Wind. Without it the loop could
  // pass while missing that case.
  bool bKeptOldList = false;
  // Each round makes a later allocation fail, until a frame finishes without reaching the chosen
  // one. The upper bound only stops a loop that would otherwise not end.
  for (long n = 1; n < 400; ++n) {
    State("Weather", "Sun");
    ASSERT_EQ(ZU_Success, SE::PinEventInStreamCache(kEvent, 50, 40));
    Frame();
    ASSERT_NE(nullptr, Set());
    State("Weather", "Rain");
    // Armed after the state change has been requested, so the failure falls in the frame that
    // gathers, pins and registers. The result is read before disarming.
    MemHooks::FailAt(n);
    Frame();
    const bool bFired = MemHooks::FailureHappened();
    MemHooks::Disarm();
    // A refused registration of Wind keeps the set on Weather alone.
    if (bFired && Set() && Set()->m_SwitchGroups.Length() == 1) bKeptOldList = true;
    // Whatever the failed change left behind, unpinning must still remove the set.
    ASSERT_EQ(ZU_Success, SE::UnpinEventInStreamCache(kEvent));
    Frame();
    ASSERT_EQ(0u, NumCachePinnedFileSets());
    // Both groups change after the set is gone, so a registration left behind would be called on a
    // destroyed set. Wind then returns to "none", so the next round starts without Calm selected.
    State("Wind", "Calm");
    State("Weather", "Sun");
    State("Wind", "none");
    Frame();
    if (!bFired) break;
  }
  EXPECT_TRUE(bKeptOldList);
  CZuFunctionCritical lock;
  // The fillers are locals, so they have to be unregistered before they go out of scope.
  for (NoTarget& t : fillers) g_pStateMgr->UnregisterSwitch(&t);
}

}  // namespace
