// Buses and aux buses: loading items and their faults, the tree of buses and routed nodes, the
// mixing test, channel configurations, ducking with its recovery, background music and devices.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAuxBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestLowerVoice.h"

using ZuTest::HircBus;
using ZuTest::HircDuck;
using ZuTest::HircRtpcCurve;
using ZuTest::TestNode;

namespace {

// Packs a configuration into one word so that a case can be written and compared as hex. Reading
// 0x00003102 from the right: 02 is the channel count, 1 the type (standard) and 3 the mask with
// its two lowest bits set.
ZuUInt32 ToU32(ZuChannelConfig in_c) { return CZuBus::ChannelConfigToU32(in_c); }
ZuChannelConfig FromU32(ZuUInt32 in_u) { return CZuBus::ChannelConfigFromU32(in_u); }

// The calling thread as the audio thread inside a frame: the global lock held by a job.
struct InFrame {
  // The lock has to be held before the job starts, and the destructor undoes both in the opposite
  // order. The tests use it in a block of its own, so that the frame is over before the checks
  // that follow.
  InFrame() {
    g_globalLock.Acquire();
    g_globalLock.StartJob();
  }
  ~InFrame() {
    g_globalLock.EndJob();
    g_globalLock.Release();
  }
};

// A bus that records the values pushed to its targets (duck volumes, override sets).
class RecordingBus : public CZuBus {
 public:
  // Allocates by the size of this class, not of CZuBus, so that the added vector has room. The
  // global placement form of new only constructs in that memory. Null means that the memory was
  // refused; the constructor is private, so this is the one way to get a recording bus.
  static RecordingBus* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(RecordingBus));
    return p ? ::new (p) RecordingBus(in_id) : nullptr;
  }
  // The entry goes in before the call is passed on, and its source is copied in afterwards. The
  // base class receives io_src by reference and may complete it, so a copy taken before the call
  // could miss what the targets get to see.
  void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, ZuReal32 in_fValue,
                       ZuReal32 in_fDelta) override {
    pushes.push_back({in_eProp, in_fValue, in_fDelta, nullptr});
    CZuBus::PushParamUpdate(in_eProp, io_src, in_fValue, in_fDelta);
    pushes.back().src = io_src;  // as the targets receive it
  }
  // The form for one game object. The entry keeps the bare pointer for comparing and takes no
  // reference, so a test must not follow it after it has released the object.
  void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, CZuRegisteredObj* in_pGameObj,
                       ZuReal32 in_fValue, ZuReal32 in_fDelta) override {
    pushes.push_back({in_eProp, in_fValue, in_fDelta, in_pGameObj});
    CZuBus::PushParamUpdate(in_eProp, io_src, in_pGameObj, in_fValue, in_fDelta);
    pushes.back().src = io_src;
  }
  // One recorded push. A null pGameObj stands for an update that names no game object. The source
  // has a default value because it is filled in only after the entry has been added.
  struct Push {
    ZuRtpcPropID prop;
    ZuReal32 value;
    ZuReal32 delta;
    CZuRegisteredObj* pGameObj;
    ZuParamSourceInfo src{};
  };
  // Every push so far came from this bus's ducking.
  void ExpectDuckSources() const {
    // An empty list passes as well, so a test has to make sure separately that something was
    // pushed before this proves anything. Entries removed by an earlier clear are not looked at
    // either.
    for (const Push& p : pushes) {
      EXPECT_EQ(ZuParamSourceInfo::Type_Other, p.src.type);
      EXPECT_EQ(ID(), p.src.sourceID);
      EXPECT_EQ(ID(), p.src.nodeID);
      EXPECT_TRUE(p.src.bNodeIsBus);
    }
  }
  std::vector<Push> pushes;

 private:
  explicit RecordingBus(ZuUniqueID in_id) : CZuBus(in_id) {}
};

// Keeps the mute callbacks in the order in which they came. The list is static because the
// callback is a plain function that gets no fixture, so it outlives a test and SetUp has to empty
// it.
struct BgmLog {
  static inline std::vector<bool> calls;
  static void Callback(bool in_bMuted, void*) { calls.push_back(in_bMuted); }
};

// A node that records the mute notifications reaching it.
class MuteRecorder : public TestNode {
 public:
  static MuteRecorder* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(MuteRecorder));
    return p ? ::new (p) MuteRecorder(in_id) : nullptr;
  }
  // Records and stops there: the base class is not called, so nothing behind this node hears of
  // the notification. This form names no game object, which the record shows as null.
  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bFromBus) override {
    mutes.push_back({in_item.m_Identifier, nullptr, in_fRatio, in_item.m_eReason, (bool)in_item.m_bIsGlobal, in_bFromBus});
  }
  // The last argument has no name and is not recorded: fromBus reads false for every notification
  // about a game object. Only records without a game object say anything about it.
  void MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem& in_item, bool) override {
    mutes.push_back({in_item.m_Identifier, in_pGameObj, in_fRatio, in_item.m_eReason, (bool)in_item.m_bIsGlobal, false});
  }
  // The identifier is kept as a plain address, used only to tell which bus a notification names.
  struct Mute {
    const void* who;
    CZuRegisteredObj* pGameObj;
    float ratio;
    ZuUInt32 reason;
    bool global;
    bool fromBus;
  };
  // The ratios of the notifications naming in_who since in_from.
  std::vector<float> Ratios(const void* in_who, size_t in_from = 0) const {
    // Keeps the order of arrival, so a result of {0, 1} proves a mute followed by an unmute. A
    // test that wants only what comes next takes mutes.size() as a mark first and passes it as
    // in_from.
    std::vector<float> r;
    for (size_t i = in_from; i < mutes.size(); ++i)
      if (mutes[i].who == in_who) r.push_back(mutes[i].ratio);
    return r;
  }
  std::vector<Mute> mutes;

 private:
  explicit MuteRecorder(ZuUniqueID in_id) : TestNode(in_id, false) {}
};

// Shared ground for the bus tests. It owns the transition manager and the list of voices that the
// tests count on nodes, and it puts back the state that CZuBus and the settings hold outside any
// object, since that would carry over into the next test.
class Buses : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // The counts of the seam calls are global too. They start at zero here, and a test that loads
    // buses first resets them again before it counts what it is after.
    ZuTestSeamCalls::Reset();
    g_pTransitionManager = &m_transitions;
    // The sample rate matters to the checks: a recovery time is given in milliseconds and held in
    // samples, so 1000 ms become 48000 at this rate.
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
    g_settings.BGMCallback = BgmLog::Callback;
    g_settings.BGMCallbackCookie = nullptr;
    BgmLog::calls.clear();
  }
  void TearDown() override {
    while (!m_playing.empty()) Stop(m_playing.back());
    // The muted state belongs to the class, not to a bus, so it would still hold in the next test.
    // The unmute needs the frame around it: from outside a frame it would only record a wish and
    // leave the music muted. The callback is still set here and may log once more, which the next
    // SetUp clears.
    if (CZuBus::IsBackgroundMusicMuted()) {
      InFrame frame;
      CZuBus::UnmuteBackgroundMusic();
    }
    g_settings.BGMCallback = nullptr;
    // The transitions end while the global pointer still leads to the manager and before the base
    // class takes the nodes down, as a running fade refers to the bus or node whose value it
    // moves.
    m_transitions.Term();
    g_pTransitionManager = nullptr;
    NodeTest::TearDown();
  }

  // Checks the result code itself, so a caller has only the pointer to test, which stays null
  // unless the load sets it. The body is written alike for both kinds of bus; in_bAux changes just
  // the item type it is loaded as.
  CZuBus* LoadBus(const HircBus& in_bus, ZURESULT in_expected = ZU_Success, bool in_bAux = false) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(in_expected, Load(in_bAux ? ZuBank::HIRCType_AuxBus : ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(in_bus), &p));
    return static_cast<CZuBus*>(p);
  }
  CZuBus* TopBus(ZuUniqueID in_id) {
    HircBus b;
    b.id = in_id;
    return LoadBus(b);
  }
  CZuBus* ChildBus(ZuUniqueID in_id, ZuUniqueID in_parent) {
    HircBus b;
    b.id = in_id;
    b.parent = in_parent;
    return LoadBus(b);
  }
  // Made directly and not from an item, so it carries no parent, no ducks and no recovery time,
  // and its ducking floor is the one a new bus starts with.
  RecordingBus* Recording(ZuUniqueID in_id) { return Keep(RecordingBus::Create(in_id)); }
  // A recording node routed to the bus.
  MuteRecorder* Routed(ZuUniqueID in_id, CZuBus* in_pBus) {
    MuteRecorder* p = Keep(MuteRecorder::Create(in_id));
    EXPECT_EQ(ZU_Success, in_pBus->AddChildInternal(p));
    return p;
  }
  // One voice of the node counted as the renderer counts it, and taken back.
  ZURESULT Play(CZuParameterNodeBase* in_pNode) {
    // Without limiters in the parameters this is a plain count up the chain. A voice is noted
    // whenever the count was made, even if the result is not success, because it must be taken
    // back all the same. After a failed count there is nothing to take back.
    CounterParameters cp;
    const ZURESULT r = in_pNode->IncrementPlayCount(cp, true, false);
    if (!cp.bCountFailed) m_playing.push_back(in_pNode);
    return r;
  }
  void Stop(CZuParameterNodeBase* in_pNode) {
    // Looks from the newest entry back, as a node playing twice is in the list twice and one call
    // ends one voice. A reverse iterator's base lies one element further on, so next(it).base() is
    // the element found. Erasing makes the iterator invalid, hence the return straight after.
    for (auto it = m_playing.rbegin(); it != m_playing.rend(); ++it)
      if (*it == in_pNode) {
        m_playing.erase(std::next(it).base());
        CounterParameters cp;
        in_pNode->DecrementPlayCount(cp);
        return;
      }
    ADD_FAILURE() << "not playing";
  }
  // A ducker over the targets, with a fade of 0 unless given.
  CZuBus* Ducker(ZuUniqueID in_id, const std::vector<HircDuck>& in_ducks, ZuUInt32 in_uRecoveryMs = 0) {
    // The ducker has no parent and plays no voice. The tests drive it through StartDucking and
    // StopDucking, and a recovery time of 0 lets the stop take effect at once.
    HircBus b;
    b.id = in_id;
    b.ducks = in_ducks;
    b.recoveryMs = in_uRecoveryMs;
    return LoadBus(b);
  }

  // The manager that g_pTransitionManager points to from SetUp to TearDown. Nothing advances it by
  // itself: a fade moves only when a test calls ProcessTransitionsList.
  CZuTransitionManager m_transitions;
  // The time handed to the transitions by a body that runs many times. It only grows, so the fades
  // of each run find a time beyond their end and not one already used.
  ZuUInt32 m_tick = 0;
  // One entry for each voice counted through Play, so the same node can be in it more than once.
  // TearDown stops what a test left playing.
  std::vector<CZuParameterNodeBase*> m_playing;
};

}  // namespace

// ---- loading

TEST_F(Buses, ChannelConfigurationsAreNormalised) {
  // The first row traced: 0x000C3104 is four standard channels with mask 0xC3. Mask bits 6 and 7
  // are taken out, which leaves 0x03, and the count follows the mask down from 4 to 2, giving
  // 0x00003102. The other types do not have their upper bits treated as such a mask and pass as
  // they are.
  struct Case {
    const char* what;
    ZuUInt32 in;
    ZuUInt32 out;
  } cases[] = {
      {"standard with mask bits 6 and 7", 0x000C3104, 0x00003102},
      {"standard 5.1 unchanged", 0x0003F106, 0x0003F106},
      {"ambisonic unchanged", 0x000C3204, 0x000C3204},
      {"anonymous unchanged", 0x00000002, 0x00000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, ToU32(CZuBus::NormaliseChannelConfig(FromU32(c.in))));
  }
  // The same value through an item, to show that loading normalises as well and does not keep the
  // raw word.
  HircBus b;
  b.id = 1;
  b.channelConfig = 0x000C3104;
  CZuBus* bus = LoadBus(b);
  ASSERT_NE(nullptr, bus);
  EXPECT_EQ(0x00003102u, ToU32(bus->ChannelConfig()));
  // A changed configuration has the graph rebuilt.
  const ZuUInt32 uRebuilds = ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph");
  EXPECT_LE(1u, uRebuilds);
  // This is the normalised form of what was loaded. The setter has to compare with what the bus
  // holds now, or each repeated call would cost another rebuild of the graph.
  bus->ChannelConfig(FromU32(0x00003102));
  EXPECT_EQ(uRebuilds, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph")) << "no change, no update";
}

TEST_F(Buses, ItemFieldsReachTheBus) {
  // Gives the fields values that differ from what an empty item has, so a field that was skipped
  // or read at the wrong place shows up in a check below.
  HircBus b;
  b.id = 1;
  b.deviceShareset = 44;
  // Property 61 carries the game parameter's ID as a plain integer, while 62 and 63 carry floats
  // as their bit patterns. The last two are the bounds of the window top: 95 comes down to 90 and
  // 1 goes up to 10.
  b.node.props = {{61, 777}, {62, ZuTest::FloatBits(10.f)}, {63, ZuTest::FloatBits(90.f)}};
  b.node.effects = {{2, 900, 0x01}};
  b.node.metadata = {{0, 0, false}, {1, 55, true}};
  // Bit 0 makes the limiter kill the newest voice and bit 2 makes the bus ignore its parents'
  // limits. Bit 1, the virtual behaviour, stays clear.
  b.flags = 0x05;
  // The low ten bits of 0xFC05 are 5, so a bus that merely cut the value would limit to 5 voices.
  // The check for 1023 tells clamping from cutting.
  b.maxInstances = 0xFC05;
  b.hdrFlags = 0x02;
  b.recoveryMs = 1000;
  b.maxDuckVolume = -20.f;
  // Three records, of which two stay: the one for bus 3 names property 7, which is no ducking
  // target. Its bytes must still be consumed, or the record for bus 4 would be read from the wrong
  // place. In each record the fade-out time comes before the fade-in time.
  b.ducks = {{2, -6.f, 10, 20, 4, ZuPropID_Volume}, {3, -3.f, 0, 0, 4, 7}, {4, -1.f, 0, 0, 200, ZuPropID_BusVolume}};
  b.node.curves = {{9, 0, 2, 4, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}};
  CZuBus* bus = LoadBus(b);
  ASSERT_NE(nullptr, bus);
  EXPECT_EQ(44u, bus->DeviceShareset());
  EXPECT_EQ(777u, bus->GetGameParamID());
  ZuReal32 top = 95.f;
  bus->ClampWindowTop(top);
  EXPECT_EQ(90.f, top);
  top = 1.f;
  bus->ClampWindowTop(top);
  EXPECT_EQ(10.f, top);
  EXPECT_TRUE(bus->HasEffect());
  EXPECT_TRUE(bus->IsOverridden(CZuParameterNodeBase::kOverrideFX)) << "the effect block overrides the parent's";
  EXPECT_TRUE(bus->IsOverridden(CZuParameterNodeBase::kOverrideMetadata));
  ASSERT_NE(nullptr, bus->Metadata());
  EXPECT_TRUE(bus->m_bKillNewest);
  EXPECT_TRUE(bus->m_bIgnoreParentMaxNumInst);
  EXPECT_EQ(1023u, (ZuUInt32)bus->m_u16MaxNumInstance) << "a limit above 10 bits is the largest one";
  EXPECT_TRUE(bus->HdrReleaseModeExponential());
  EXPECT_EQ(48000u, bus->RecoveryTime());
  EXPECT_EQ(-20.f, bus->MaxDuckVolume());
  EXPECT_EQ(2u, bus->NumDucks()) << "a record of another property is dropped";
  EXPECT_EQ(nullptr, bus->FindDuck(3));
  ASSERT_NE(nullptr, bus->FindDuck(2));
  EXPECT_EQ(20, bus->FindDuck(2)->FadeInTime);
  ASSERT_NE(nullptr, bus->FindDuck(4));
  EXPECT_EQ(ZuCurveInterpolation_Linear, bus->FindDuck(4)->FadeCurve) << "an unknown curve code fades linearly";
  EXPECT_EQ(1u, bus->NumRtpcCurves());
  EXPECT_EQ(1u, CZuBus::NumTopBusses());
  EXPECT_EQ(bus, CZuBus::TopBus(0));
}

// The limit holds 10 bits. Keeping only the low ones would turn 1024 into 0, which means no limit.
TEST_F(Buses, MaximumInstancesClampTo1023) {
  // The values around the edge show the difference best: cut to ten bits, 1025 would become a
  // limit of 1 and 2048 would become no limit, while clamping gives 1023 for both. Zero has to
  // stay zero, as it means that there is no limit.
  const struct {
    ZuUInt16 in;
    ZuUInt16 out;
  } cases[] = {{0, 0}, {1, 1}, {1023, 1023}, {1024, 1023}, {1025, 1023}, {2048, 1023}, {0xFFFF, 1023}};
  // A new ID for each case, so that none of them meets the bus of the one before.
  ZuUniqueID id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    HircBus b;
    b.id = id++;
    b.maxInstances = c.in;
    CZuBus* bus = LoadBus(b);
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(c.out, bus->m_u16MaxNumInstance);
  }
}

TEST_F(Buses, BadItemsFailAndLeaveNothing) {
  // The parent of the full item used further down. It has to be loaded, or that item would fail
  // for want of a parent and not because of its cut.
  CZuBus* top = TopBus(1);
  ASSERT_NE(nullptr, top);
  HircBus missingParent;
  missingParent.id = 2;
  missingParent.parent = 99;
  HircBus self;
  self.id = 3;
  self.parent = 3;
  HircBus tooManyDucks;
  tooManyDucks.id = 4;
  tooManyDucks.ducks = {{1, -3.f, 0, 0, 4, 0}};
  // The item claims 0x10000000 records but holds the bytes of one. The count has to be held
  // against what is left of the block before it is trusted for reading or for reserving room.
  tooManyDucks.duckCountOverride = 0x10000000;
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    ZURESULT expected;
  } cases[] = {
      {"a parent bus not loaded", ZuTest::WriteBusBody(missingParent), ZU_InitBankNotLoaded},
      {"its own parent", ZuTest::WriteBusBody(self), ZU_CannotAddItselfAsAChild},
      {"a duck count beyond the bytes", ZuTest::WriteBusBody(tooManyDucks), ZU_BankReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Load(ZuBank::HIRCType_Bus, c.body));
  }
  // Every cut of a full item is a short block.
  HircBus full;
  full.id = 5;
  full.parent = 1;
  full.node.props = {{0, ZuTest::FloatBits(-3.f)}};
  full.ducks = {{1, -3.f, 0, 0, 4, 0}};
  full.node.effects = {{0, 900, 0}};
  full.node.metadata = {{0, 55, false}};
  full.node.curves = {{9, 0, 2, 4, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}};
  const std::vector<uint8_t> body = ZuTest::WriteBusBody(full);
  // Every length from 8 up to one byte short of the whole is tried, so the end of the data falls
  // once inside each field after the start. The item has a property, an effect, metadata, a duck
  // and a curve, so that each of these loops gets cut too.
  for (size_t cut = 8; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(ZU_BankReadError, Load(ZuBank::HIRCType_Bus, std::vector<uint8_t>(body.begin(), body.begin() + cut)));
  }
  EXPECT_EQ(0u, top->Children()) << "a failed child let go of its parent";
  EXPECT_EQ(1u, CZuBus::NumTopBusses());
  // The uncut body loads under the same ID after all the failures. This shows that the cuts caused
  // them, and that none of the failed tries left something behind that blocks the ID.
  EXPECT_EQ(ZU_Success, Load(ZuBank::HIRCType_Bus, body));
}

TEST_F(Buses, AllocationFailuresWhileLoadingABusTree) {
  // The body is run again and again with allocations failing, and returns true only when both
  // loads went through. It has to release whatever it got on every path, because the next run
  // loads the same IDs.
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    CZuIndexable* pTop = nullptr;
    HircBus top;
    top.id = 1;
    top.flags = 0x08;  // background music
    top.node.effects = {{0, 900, 0}, {1, 901, 0x02}};
    top.ducks = {{2, -6.f, 0, 0, 4, ZuPropID_Volume}, {3, -3.f, 0, 0, 4, ZuPropID_BusVolume}};
    top.node.curves = {{9, 0, 2, 4, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}};
    top.node.metadata = {{0, 55, false}};
    top.node.auxBits = 0x08;
    top.node.auxBus[0] = 3;
    // Loads through the helper itself and not through the fixture's Load, so that the references
    // stay with the body and are let go within the run.
    ZURESULT r = ZuTest::LoadHircItem(m_index, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(top), &pTop);
    if (r == ZU_Success) {
      EXPECT_EQ(1u, CZuBus::NumBackgroundMusicBusses()) << "a loaded music bus is never left unmuted";
      HircBus child;
      child.id = 2;
      child.parent = 1;
      child.ducks = {{3, -1.f, 0, 0, 4, ZuPropID_Volume}};
      child.node.curves = {{9, 0, 2, 13, 2, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}};
      CZuIndexable* pChild = nullptr;
      r = ZuTest::LoadHircItem(m_index, ZuBank::HIRCType_AuxBus, ZuTest::WriteBusBody(child), &pChild);
      if (pChild) pChild->Release();
    }
    if (pTop) pTop->Release();
    // Besides success, only lack of memory or a general failure may come out. Any other code would
    // blame the bank for something that is not wrong with it.
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << r;
    // Both lists have to be empty after a failed load too. An entry left in one of them would be a
    // pointer to a bus that no longer exists.
    EXPECT_EQ(0u, CZuBus::NumTopBusses());
    EXPECT_EQ(0u, CZuBus::NumBackgroundMusicBusses());
    return r == ZU_Success;
  });
  // A lower bound on the runs shows that the failures reached into the loading and that the sweep
  // did not end on its first try.
  EXPECT_GT(runs, 10);
}

// ---- the tree

TEST_F(Buses, ChildrenAndRouting) {
  CZuBus* a = TopBus(1);
  CZuBus* b = TopBus(2);
  CZuBus* child = ChildBus(3, 1);
  ASSERT_TRUE(a && b && child);
  TestNode* node = Keep(TestNode::Create(10));
  // It never gets a parent here: CanAddChild only answers and adds nothing, even in the row that
  // succeeds. The reference from Create is therefore released by hand at the end.
  TestNode* sameID = TestNode::Create(10);  // another object under a used ID, not indexed
  ASSERT_EQ(ZU_Success, a->AddChildInternal(node));
  EXPECT_EQ(2u, a->Children());

  // The rows depend on what was set up above: node and child both hang on a, and b is empty. The
  // cycle row asks the child bus to take its own parent, which would make a walk up the parents
  // endless.
  struct Case {
    const char* what;
    CZuBus* bus;
    CZuParameterNodeBase* child;
    ZURESULT expected;
  } cases[] = {
      {"a node routed to another bus", b, node, ZU_ChildAlreadyHasAParent},
      {"a node with that ID already there", a, sameID, ZU_AlreadyConnected},
      {"itself", a, a, ZU_CannotAddItselfAsAChild},
      {"its parent bus: a cycle", child, a, ZU_CannotAddItselfAsAChild},
      {"a fresh node", b, sameID, ZU_Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, c.bus->CanAddChild(c.child));
  }
  EXPECT_TRUE(child->IsOrIsChildOf(a));
  TestNode* routed = Keep(TestNode::Create(11));
  ASSERT_EQ(ZU_Success, child->AddChildInternal(routed));
  EXPECT_TRUE(routed->IsOrIsChildOf(a)) << "through the parent bus";
  // The search for a mixing bus goes up past each bus that only controls. The child has nothing
  // that needs mixing, so a node routed to it is mixed in its parent.
  EXPECT_EQ(a, routed->GetMixingBus()) << "the child bus is a control bus";
  EXPECT_FALSE(a->IsOrIsChildOf(child));
  EXPECT_FALSE(child->IsTopBus());

  // AddChildInternal moves a routed node; the bus it left drops the node's reference.
  EXPECT_EQ(ZU_Success, b->AddChildInternal(node));
  EXPECT_EQ(b, node->ParentBus());
  EXPECT_EQ(1u, a->Children());
  EXPECT_EQ(1u, b->Children());
  // Removal goes by ID and not by pointer. It has to clear the child's link to the bus as well, or
  // the node would go on pointing to a bus that no longer counts it.
  b->RemoveChild(FenvoObjectIDext{10, false});
  EXPECT_EQ(nullptr, node->ParentBus());
  EXPECT_EQ(0u, b->Children());
  sameID->Release();
}

TEST_F(Buses, ActionsReachTheChildrenOfAnActiveBusOnly) {
  CZuBus* bus = TopBus(1);
  ASSERT_NE(nullptr, bus);
  TestNode* n1 = Keep(TestNode::Create(10));
  TestNode* n2 = Keep(TestNode::Create(11));
  ASSERT_EQ(ZU_Success, bus->AddChildInternal(n1));
  ASSERT_EQ(ZU_Success, bus->AddChildInternal(n2));
  ActionParams params{};
  params.eType = ActionParamType_Stop;
  bus->ExecuteAction(params);
  EXPECT_TRUE(n1->m_actionTypes.empty()) << "an inactive bus does nothing";
  // An activity chunk with a play count of 1 makes the bus active without a voice. Its absence is
  // what made the first call return without visiting anyone.
  bus->m_pActivityChunk = ZuActivityChunk::Create();
  ASSERT_NE(nullptr, bus->m_pActivityChunk);
  bus->m_pActivityChunk->m_PlayCount.m_iCount = 1;
  bus->ExecuteAction(params);
  EXPECT_EQ(1u, n1->m_actionTypes.size());
  EXPECT_EQ(1u, n2->m_actionTypes.size());
  // The bus sets this in the caller's own parameters, so the children can tell that the action
  // came down from a bus. The same object served both calls, and the flag stays set afterwards.
  EXPECT_TRUE(params.bIsFromBus);
}

TEST_F(Buses, ChildrenLeavingDuringAnActionWalkAreNotVisited) {
  CZuBus* bus = TopBus(1);
  ASSERT_NE(nullptr, bus);
  std::vector<TestNode*> nodes;
  for (ZuUniqueID id : {10u, 11u, 12u}) {
    nodes.push_back(Keep(TestNode::Create(id)));
    ASSERT_EQ(ZU_Success, bus->AddChildInternal(nodes.back()));
  }
  // The last child, visited first, takes itself, the one before it and the first off the bus;
  // the first comes back before its turn.
  nodes[2]->m_pActionCookie = &nodes;
  // The walk runs from the last child to the first. Node 12 acts first and takes all three off,
  // then puts 10 back. Node 11 is gone when its turn comes and must be passed over, while 10 is
  // there again and gets the action once. The walk must not rely on positions or pointers taken
  // before the callback.
  nodes[2]->m_pfnOnAction = [](TestNode&, void* in_pCookie) {
    std::vector<TestNode*>& n = *static_cast<std::vector<TestNode*>*>(in_pCookie);
    // The parent has to be read before the removals, since n[0] has none afterwards and could not
    // be put back.
    CZuParameterNodeBase* pBus = n[0]->ParentBus();
    n[2]->RemoveOutputBus();
    n[1]->RemoveOutputBus();
    n[0]->RemoveOutputBus();
    pBus->AddChildInternal(n[0]);
  };
  bus->m_pActivityChunk = ZuActivityChunk::Create();
  ASSERT_NE(nullptr, bus->m_pActivityChunk);
  bus->m_pActivityChunk->m_PlayCount.m_iCount = 1;
  ActionParams params{};
  params.eType = ActionParamType_Stop;
  bus->ExecuteAction(params);
  EXPECT_EQ(1u, nodes[0]->m_actionTypes.size());
  EXPECT_TRUE(nodes[1]->m_actionTypes.empty());
  EXPECT_EQ(1u, nodes[2]->m_actionTypes.size());
  // Only node 10 is left, the one that came back during the walk.
  EXPECT_EQ(1u, bus->Children());
}

// ---- the mixing test

TEST_F(Buses, MixingTestOneRowPerRule) {
  // Each row is loaded below this bus, because a bus without a parent mixes in any case and would
  // hide whether the rule of the row works.
  CZuBus* top = TopBus(1);
  ASSERT_NE(nullptr, top);
  EXPECT_TRUE(top->IsMixingBus()) << "no parent";
  // A row fills in the one feature it is about and leaves the rest at the defaults. The row
  // without channels has mask 0xC0 and count 0: mask bits 6 and 7 are dropped in loading, nothing
  // remains, and so the bus does not mix.
  struct Case {
    const char* what;
    void (*fill)(HircBus& io_bus);
    bool bAux;
    bool mixing;
  } cases[] = {
      {"a control bus", [](HircBus&) {}, false, false},
      {"an effect", [](HircBus& b) { b.node.effects = {{1, 900, 0}}; }, false, true},
      {"an aux bus without anything", [](HircBus&) {}, true, true},
      {"standard with channels", [](HircBus& b) { b.channelConfig = 0x00003102; }, false, true},
      {"anonymous with channels", [](HircBus& b) { b.channelConfig = 0x00000002; }, false, true},
      {"objects", [](HircBus& b) { b.channelConfig = 0x00000300; }, false, true},
      {"device main", [](HircBus& b) { b.channelConfig = 0x00000E00; }, false, true},
      {"standard without channels", [](HircBus& b) { b.channelConfig = 0x000C0100; }, false, false},
      {"listener-relative routing", [](HircBus& b) { b.node.posBits = 0x02; }, false, true},
      {"a panner", [](HircBus& b) { b.node.posBits = 0x01 | 0x04; }, false, true},
      {"HDR", [](HircBus& b) { b.hdrFlags = 0x01; }, false, true},
      {"user aux sends", [](HircBus& b) {
         b.node.auxBits = 0x08;
         b.node.auxBus[2] = 77;
       }, false, true},
      {"game aux sends", [](HircBus& b) { b.node.auxBits = 0x02; }, false, true},
      {"a curve on BusVolume",
       [](HircBus& b) { b.node.curves = {{9, 0, 2, 4, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}}; }, false, true},
      {"a curve on OutputBusLPF",
       [](HircBus& b) { b.node.curves = {{9, 0, 2, 15, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}}; }, false, true},
      {"a curve on Volume", [](HircBus& b) { b.node.curves = {{9, 0, 2, 0, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}}; },
       false, false},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircBus b;
    b.id = ++id;
    b.parent = 1;
    c.fill(b);
    CZuBus* bus = LoadBus(b, ZU_Success, c.bAux);
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(c.mixing, bus->IsMixingBus());
    // A mixing bus answers with itself. For any other bus the search goes on to the parent, here
    // the top bus.
    EXPECT_EQ(c.mixing ? bus : top, bus->GetMixingBus());
  }
}

TEST_F(Buses, ACurveThatMakesAnActiveBusMixRebuildsTheGraph) {
  CZuBus* top = TopBus(1);
  CZuBus* control = ChildBus(2, 1);
  ASSERT_TRUE(top && control);
  // The rebuild is only asked for while the bus is active, so the test gives it a play count of 1
  // by hand before it touches the curves.
  control->m_pActivityChunk = ZuActivityChunk::Create();
  ASSERT_NE(nullptr, control->m_pActivityChunk);
  control->m_pActivityChunk->m_PlayCount.m_iCount = 1;
  // Loading may have counted rebuilds already. From here on the count holds only those the curve
  // causes.
  ZuTestSeamCalls::Reset();
  const ZuRTPCGraphPoint points[] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, -10.f, ZuCurveInterpolation_Linear}};
  ZuRtpcCurveParams curve{};
  curve.rtpcID = 9;
  // Property 13 is the output bus volume, one of the properties whose curve turns a control bus
  // into a mixing one. A curve on Volume would leave the bus as it is.
  curve.paramID = 13;
  curve.curveID = 1;
  curve.numPoints = 2;
  ASSERT_EQ(ZU_Success, control->AddRtpcCurve(curve, points));
  EXPECT_TRUE(control->IsMixingBus());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph"));
  // The argument is the curve's ID, not the ID of the game parameter, which is 9. With its last
  // such curve gone the bus falls back to a control bus, and that needs a second rebuild just as
  // the change before did.
  control->RemoveRtpcCurve(1u);
  EXPECT_FALSE(control->IsMixingBus());
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph"));
}

TEST_F(Buses, NotificationsOfMixingAndControlBuses) {
  CZuBus* top = TopBus(1);
  ASSERT_NE(nullptr, top);
  // Only the HDR properties are the bus's own; the rest go to its instances (the bus graph's tests).
  for (ZuUInt32 prop : {0u, 5u, 4u, 13u, 27u, 29u, 40u}) {
    SCOPED_TRACE(prop);
    ZuTestSeamCalls::Reset();
    // Both flags are cleared in every round, so what is read afterwards comes from this property
    // alone and not from an earlier one.
    top->m_bHdrGainComputerDirty = top->m_bHdrReleaseTimeDirty = false;
    NotifParams params{};
    params.eParamID = prop;
    top->ParamNotification(params);
    EXPECT_EQ(prop == 27, (bool)top->m_bHdrGainComputerDirty);
    EXPECT_EQ(prop == 29, (bool)top->m_bHdrReleaseTimeDirty);
  }
  CZuBus* control = ChildBus(2, 1);
  ASSERT_NE(nullptr, control);
  ZuTestSeamCalls::Reset();
  NotifParams params{};
  params.eParamID = 40;
  control->ParamNotification(params);
  top->m_bHdrReleaseTimeDirty = false;
  // A general recalculation names no property, so the bus has to assume that its release time may
  // have changed as well.
  top->RecalcNotification(false, false);
  EXPECT_TRUE((bool)top->m_bHdrReleaseTimeDirty);
}

TEST_F(Buses, WindowTopWithoutHdrPropertiesClampsTo0And200) {
  CZuBus* bus = TopBus(1);
  ASSERT_NE(nullptr, bus);
  for (float v : {-5.f, 0.f, 120.f, 250.f}) {
    ZuReal32 top = v;
    bus->ClampWindowTop(top);
    EXPECT_EQ(v < 0 ? 0.f : v > 200 ? 200.f : v, top) << v;
  }
  EXPECT_EQ(0u, bus->GetGameParamID());
}

// ---- parameters

namespace {
using Props = std::vector<ZuTest::HircProp>;
// Item properties hold 32 raw bits, so a float goes in as its bit pattern and not as a converted
// integer.
uint32_t F(float in_f) { return ZuTest::FloatBits(in_f); }
// The shift is made in 64 bits because property IDs go beyond 31: the bus items use 61, 62 and 63.
const ZuPropertyBitArray kBit0 = 1ull << ZuPropID_Volume;
const ZuPropertyBitArray kBitBusVolume = 1ull << ZuPropID_BusVolume;
const ZuPropertyBitArray kBitOBV = 1ull << ZuPropID_OutputBusVolume;

// The filter behaviour for one test.
struct Behavior {
  // The old value is taken before the new one is set, and the destructor puts it back on every way
  // out, including the return of a failed ASSERT. The behaviour is global, so it would otherwise
  // change the sums in the tests that follow.
  explicit Behavior(ZuFilterBehavior::FilterBehavior in_e) : saved(ZuFilterBehavior::g_behavior) {
    ZuFilterBehavior::g_behavior = in_e;
  }
  ~Behavior() { ZuFilterBehavior::g_behavior = saved; }
  ZuFilterBehavior::FilterBehavior saved;
};

// Finds a contribution that was stored by itself and not added into the sum, by its property, the
// kind of source and the node it came from. A source of None with node 0 is a share that belongs
// to no single node. The pointer leads into the array and holds only as long as that does not
// change.
const ZuParamUpdatesItem* KeptApart(const ZuSoundParams& in_p, ZuUInt8 in_prop, ZuParamUpdateSrcType in_eType,
                                    ZuUniqueID in_nodeID) {
  for (const ZuParamUpdatesItem& i : in_p.nonAdditiveValues)
    if (i.key.propID == in_prop && i.key.srcType == in_eType && i.key.nodeID == in_nodeID) return &i;
  return nullptr;
}
}  // namespace

class BusParams : public Buses {
 protected:
  CZuBus* With(ZuUniqueID in_id, ZuUniqueID in_parent, const Props& in_props, uint8_t in_flags = 0) {
    HircBus b;
    b.id = in_id;
    b.parent = in_parent;
    b.node.props = in_props;
    b.flags = in_flags;
    return LoadBus(b);
  }
  // A mixing top bus 1, control bus 2 below it, control bus 3 below that.
  void Chain() {
    m_top = With(1, 0, {{0, F(-3.f)}, {4, F(-20.f)}}, 0x08);
    m_a = With(2, 1, {{0, F(-2.f)}, {4, F(-2.f)}, {13, F(-1.f)}, {15, F(5.f)}});
    m_b = With(3, 2, {{0, F(-1.f)}, {4, F(-3.f)}, {13, F(-4.f)}, {15, F(10.f)}});
    // A failed ASSERT leaves this function only; the test that called it goes on.
    ASSERT_TRUE(m_top && m_a && m_b);
    ASSERT_TRUE(m_top->IsMixingBus());
    ASSERT_FALSE(m_a->IsMixingBus());
    ASSERT_FALSE(m_b->IsMixingBus());
  }
  // The muted map belongs to the caller, who may put entries in beforehand to see what the walk
  // does with them, and who has to let it go. With in_pStop the walk ends before it reaches that
  // bus.
  ZuSoundParams Walk(CZuBus* in_pFrom, ZuMutedMap& io_muted, CZuParameterNodeBase* in_pStop = nullptr) {
    ZuSoundParams p;
    p.SetRequest(kBit0 | kBitBusVolume);
    EXPECT_EQ(ZU_Success, in_pFrom->GetAudioParameters(p, io_muted, ZuRTPCKey{}, nullptr, nullptr, true, in_pStop));
    return p;
  }
  CZuBus* m_top = nullptr;
  CZuBus* m_a = nullptr;
  CZuBus* m_b = nullptr;
};

TEST_F(BusParams, AControlParentFoldsItsBusVolumeThenItsOutputBusVolumeIntoTheChilds) {
  Chain();
  ZuSoundParams p;
  EXPECT_EQ(0, m_b->GetNonMixingBusParameters(p, ZuRTPCKey{}));
  // Own -4, the parent's bus volume -2 and output-bus volume -1, then its own bus volume -3.
  EXPECT_FLOAT_EQ(-10.f, p.fOutputBusVolume);
  // The bus volume has been folded into the output bus volume, so it must not be reported again or
  // it would count twice. The top bus's -20 is in neither, as the folding ends at the first mixing
  // bus.
  EXPECT_EQ(0.f, p.fBusVolume);
  EXPECT_FLOAT_EQ(15.f, p.fOutputBusLPF) << "additive filters add up";
  EXPECT_EQ(0.f, p.fVolume) << "not requested";
  EXPECT_TRUE(p.nonAdditiveValues.IsEmpty());

  ZuSoundParams q;
  // A value that no sum here could give, so that any write to the structure would show.
  q.fOutputBusVolume = 7.f;
  EXPECT_NE(0, m_top->GetNonMixingBusParameters(q, ZuRTPCKey{})) << "a mixing bus";
  EXPECT_EQ(7.f, q.fOutputBusVolume) << "nothing filled";
}

TEST_F(BusParams, UnderMaximumTheParentsOutputBusShareAndFiltersAreKeptApart) {
  Chain();
  Behavior max(ZuFilterBehavior::Maximum);
  ZuSoundParams p;
  // Only the output bus volume is marked as not additive. The parts that come from output bus
  // volumes are then stored one by one, and just the bus's own bus volume of -3 remains in the
  // plain sum.
  p.nonAdditiveProps = kBitOBV;
  EXPECT_EQ(0, m_b->GetNonMixingBusParameters(p, ZuRTPCKey{}));
  ASSERT_TRUE(p.bNonAdditiveDirty);
  const ZuParamUpdatesItem* pFolded = KeptApart(p, ZuPropID_OutputBusVolume, ZuParamUpdateSrcType_None, 0);
  ASSERT_NE(nullptr, pFolded);
  EXPECT_FLOAT_EQ(-2.f, pFolded->value) << "the parent's bus volume";
  const ZuParamUpdatesItem* pParentOwn = KeptApart(p, ZuPropID_OutputBusVolume, ZuParamUpdateSrcType_Base, 2);
  ASSERT_NE(nullptr, pParentOwn) << "the parent's own updates are copied";
  EXPECT_FLOAT_EQ(-1.f, pParentOwn->value);
  const ZuParamUpdatesItem* pOwn = KeptApart(p, ZuPropID_OutputBusVolume, ZuParamUpdateSrcType_Base, 3);
  ASSERT_NE(nullptr, pOwn);
  EXPECT_FLOAT_EQ(-4.f, pOwn->value);
  EXPECT_FLOAT_EQ(-3.f, p.fOutputBusVolume) << "only the own bus volume";
  EXPECT_FLOAT_EQ(10.f, p.fOutputBusLPF) << "the parent's filter is not folded";
}

TEST_F(BusParams, TheMixingStageTakesItsBusVolumeIntoVolumeOrKeepsItApart) {
  HircBus b;
  b.id = 1;
  b.node.props = {{4, F(-6.f)}, {13, F(-1.f)}};
  CZuBus* top = LoadBus(b);
  ASSERT_NE(nullptr, top);
  // A keptApart of 0 means that no item may exist at all. Both conditions are needed for the value
  // to be stored apart, the Maximum behaviour and the mark on Volume; with only one of them the -6
  // goes into the sum.
  struct Case {
    const char* what;
    ZuFilterBehavior::FilterBehavior behavior;
    ZuPropertyBitArray nonAdditive;
    float volume;
    float keptApart;
  } cases[] = {
      {"additive", ZuFilterBehavior::Additive, kBit0, -6.f, 0.f},
      {"maximum, volume not marked", ZuFilterBehavior::Maximum, 0, -6.f, 0.f},
      {"maximum, volume marked", ZuFilterBehavior::Maximum, kBit0, 0.f, -6.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Behavior behavior(c.behavior);
    ZuSoundParams p;
    p.nonAdditiveProps = c.nonAdditive;
    top->GetMixingBusParameters(p, ZuRTPCKey{});
    EXPECT_FLOAT_EQ(c.volume, p.fVolume);
    EXPECT_FLOAT_EQ(-1.f, p.fOutputBusVolume);
    const ZuParamUpdatesItem* pItem = KeptApart(p, ZuPropID_Volume, ZuParamUpdateSrcType_None, 0);
    EXPECT_FLOAT_EQ(c.keptApart, pItem ? pItem->value : 0.f);
    EXPECT_EQ(c.keptApart != 0.f, p.bNonAdditiveDirty);
  }
}

TEST_F(BusParams, AVoiceClimbsTheChainTakingTheBusVolumeOfTheFirstBusOnly) {
  Chain();
  ZuMutedMap muted;
  const ZuSoundParams all = Walk(m_b, muted);
  // Volume adds up over the chain, -1 - 2 - 3 = -6, whereas the bus volume is that of bus 3 alone.
  // Those of the buses above are not the voice's to apply on this walk.
  EXPECT_FLOAT_EQ(-6.f, all.fVolume);
  EXPECT_FLOAT_EQ(-3.f, all.fBusVolume);
  EXPECT_TRUE(muted.IsEmpty()) << "background music plays";
  const ZuSoundParams part = Walk(m_b, muted, m_a);
  // Stopping at bus 2 leaves only the -1 of bus 3, so the bus given as the stop does not
  // contribute itself.
  EXPECT_FLOAT_EQ(-1.f, part.fVolume) << "the walk stops below the stop-at bus";

  // Ducking of the volume list counts where Volume is requested.
  RecordingBus* target = Recording(9);
  CZuBus* ducker = Ducker(8, {{9, -5.f, 0, 0, 4, ZuPropID_Volume}});
  ASSERT_TRUE(target && ducker);
  ducker->StartDucking();
  ZuSoundParams v;
  v.SetRequest(kBit0);
  EXPECT_EQ(ZU_Success, target->GetAudioParameters(v, muted, ZuRTPCKey{}, nullptr, nullptr));
  EXPECT_FLOAT_EQ(-5.f, v.fVolume);
  muted.Term();
}

TEST_F(BusParams, AVoiceWalkKeepsEveryVolumeContributionWhateverComesBetween) {
  Chain();
  // The row with the override traced: -1 from bus 3, then -2 of its own and -2 of offset from bus
  // 2, then -3 from bus 1, which gives -8. Without a request for Volume none of this is added, and
  // the node's 1.5 comes back as it went in.
  struct Case {
    const char* what;
    float start;  // the node's part, gathered before the buses
    ZuPropertyBitArray request;
    ZuFilterBehavior::FilterBehavior behavior;
    ZuPropertyBitArray nonAdditive;
    bool overrideMiddle;  // a global offset of -2 on the middle bus
    float volume;
    float busVolume;
    float middleKeptApart;
  } cases[] = {
      {"own values", 0.f, kBit0 | kBitBusVolume, ZuFilterBehavior::Additive, 0, false, -6.f, -3.f, 0.f},
      {"the node's part stays", 1.5f, kBit0 | kBitBusVolume, ZuFilterBehavior::Additive, 0, false, -4.5f, -3.f, 0.f},
      {"an override between", 0.f, kBit0 | kBitBusVolume, ZuFilterBehavior::Additive, 0, true, -8.f, -3.f, 0.f},
      {"volume not requested", 1.5f, kBitBusVolume, ZuFilterBehavior::Additive, 0, true, 1.5f, -3.f, 0.f},
      {"maximum, volume marked", 0.f, kBit0 | kBitBusVolume, ZuFilterBehavior::Maximum, kBit0, false, 0.f, -3.f, -2.f},
      {"maximum, not marked", 0.f, kBit0 | kBitBusVolume, ZuFilterBehavior::Maximum, kBitOBV, false, -6.f, -3.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Behavior behavior(c.behavior);
    if (c.overrideMiddle)
      m_a->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, -2.f, ZuCurveInterpolation_Linear, 0);
    ZuSoundParams p;
    // The structure already holds the node's part when the buses get it, so they have to add to
    // fVolume and not assign it.
    p.fVolume = c.start;
    p.SetRequest(c.request);
    p.nonAdditiveProps = c.nonAdditive;
    ZuMutedMap muted;
    EXPECT_EQ(ZU_Success, m_b->GetAudioParameters(p, muted, ZuRTPCKey{}, nullptr, nullptr));
    EXPECT_FLOAT_EQ(c.volume, p.fVolume);
    EXPECT_FLOAT_EQ(c.busVolume, p.fBusVolume);
    const ZuParamUpdatesItem* pItem = KeptApart(p, ZuPropID_Volume, ZuParamUpdateSrcType_Base, 2);
    EXPECT_FLOAT_EQ(c.middleKeptApart, pItem ? pItem->value : 0.f);
    p.nonAdditiveValues.Term();
    muted.Term();
    // The chain is shared by all rows. The offset is taken off here, or it would still count in
    // the next row.
    m_a->m_sisOwner.Term();
  }
}

TEST_F(BusParams, AVoiceWalkSkipsOwnValuesThatAreNotFinite) {
  // A single NaN or infinity would spoil the whole sum, as adding finite values never brings it
  // back. The bad values sit in both properties and on two buses, so that each walk starts at a
  // bus whose own bus volume is bad. What remains is the -3 of the top bus and a bus volume of 0.
  CZuBus* top = With(1, 0, {{0, F(-3.f)}}, 0x08);
  CZuBus* mid = With(2, 1, {{0, F(NAN)}, {4, F(-INFINITY)}});
  CZuBus* low = With(3, 2, {{4, F(NAN)}, {0, F(INFINITY)}});
  ASSERT_TRUE(top && mid && low);
  ZuMutedMap muted;
  ZuSoundParams p = Walk(low, muted);
  EXPECT_FLOAT_EQ(-3.f, p.fVolume);
  EXPECT_EQ(0.f, p.fBusVolume);
  p = Walk(mid, muted);
  EXPECT_FLOAT_EQ(-3.f, p.fVolume);
  EXPECT_EQ(0.f, p.fBusVolume);
}

TEST_F(BusParams, WhileBackgroundMusicIsMutedItsBusesGlobalItemGetsRatio0) {
  Chain();
  {
    InFrame frame;
    CZuBus::MuteBackgroundMusic();
  }
  ZuMutedMap muted;
  Walk(m_b, muted);
  // The music bus is two levels above the start, so the entry proves that the walk looks at every
  // bus on the way and not just at the first. A mute that starts before a voice does would be
  // missed without it, since that voice got no notification.
  ASSERT_EQ(1u, muted.Length());
  EXPECT_EQ(m_top, muted[0].key.m_Identifier);
  EXPECT_EQ(1u, muted[0].key.m_bIsGlobal);
  EXPECT_EQ((ZuUInt32)ZuDelta_BGMMute, muted[0].key.m_eReason);
  EXPECT_EQ(0.f, muted[0].fRatio);

  // An existing global item of the bus is silenced whatever its reason; a local one is not.
  muted.Term();
  // Two entries for the same bus, told apart only by the global bit. The walk has to reuse the
  // global one: a third entry would be a second mute of the same bus, and writing to the local one
  // would lose its ratio of 0.5.
  ZuMutedMapEntry local;
  local.key.m_Identifier = m_top;
  local.key.m_eReason = ZuDelta_Mute;
  local.fRatio = 0.5f;
  ZuMutedMapEntry global = local;
  global.key.m_bIsGlobal = 1;
  ASSERT_NE(nullptr, muted.AddLast(local));
  ASSERT_NE(nullptr, muted.AddLast(global));
  Walk(m_b, muted);
  ASSERT_EQ(2u, muted.Length());
  EXPECT_EQ(0.5f, muted[0].fRatio);
  EXPECT_EQ(0.f, muted[1].fRatio);
  EXPECT_EQ((ZuUInt32)ZuDelta_Mute, muted[1].key.m_eReason);
  muted.Term();
}

// ---- ducking

TEST_F(Buses, DuckersAddUpToTheFloor) {
  // The floor bounds the sum and not each part: -60 - 60 = -120 is held at -96.3, and -10 - 10 =
  // -20 is held at -12. A floor of +6 has to count as 0, or ducking with no effect would come out
  // as a boost of 6 dB.
  struct Case {
    const char* what;
    float a, b, floor;
    float expected;
  } cases[] = {
      {"two duckers add", -6.f, -3.f, -96.3f, -9.f},
      {"the default floor", -60.f, -60.f, -96.3f, -96.3f},
      {"a floor above 0 dB counts as 0", 0.f, 0.f, 6.f, 0.f},
      {"a raised floor", -10.f, -10.f, -12.f, -12.f},
  };
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircBus target;
    target.id = ++id;
    target.maxDuckVolume = c.floor;
    CZuBus* b = LoadBus(target);
    CZuBus* d1 = Ducker(++id, {{target.id, c.a, 0, 0, 4, ZuPropID_Volume}});
    CZuBus* d2 = Ducker(++id, {{target.id, c.b, 0, 0, 4, ZuPropID_Volume}});
    ASSERT_TRUE(b && d1 && d2);
    // Loading a ducker has no effect on its target. Only the start of the ducking does.
    EXPECT_EQ(0.f, b->GetDuckedVolume(ZuPropID_Volume));
    d1->StartDucking();
    d2->StartDucking();
    EXPECT_FLOAT_EQ(c.expected, b->GetDuckedVolume(ZuPropID_Volume));
    EXPECT_EQ(0.f, b->GetDuckedVolume(ZuPropID_BusVolume)) << "the other list";
    d1->StopDucking();
    d2->StopDucking();
    EXPECT_EQ(0.f, b->GetDuckedVolume(ZuPropID_Volume)) << "no recovery time: released at once";
  }
}

TEST_F(Buses, FadesRunAsTransitionsAndPushTheDuckVolume) {
  RecordingBus* target = Recording(1);
  CZuBus* ducker = Ducker(2, {{1, -12.f, 100, 50, ZuCurveInterpolation_Linear, ZuPropID_BusVolume}});
  ASSERT_TRUE(target && ducker);
  ducker->StartDucking();
  const CZuDuckItem* item = target->FindDuckedItem(2, ZuPropID_BusVolume);
  // The item stays with the target through both fades, so the same pointer can be looked at again
  // after the transitions have run.
  ASSERT_NE(nullptr, item);
  EXPECT_NE(nullptr, item->m_pvVolumeTransition);
  // Starting a fade pushes nothing, since the value has not moved yet. The first push comes with
  // the first step of the transition.
  EXPECT_TRUE(target->pushes.empty());
  // One jump far beyond the end of the fade, so the transition reaches its target value and
  // finishes in a single step. The item then has to drop its pointer, as the transition is gone.
  m_transitions.ProcessTransitionsList(1000);
  EXPECT_EQ(nullptr, item->m_pvVolumeTransition);
  EXPECT_FLOAT_EQ(-12.f, target->GetDuckedVolume(ZuPropID_BusVolume));
  ASSERT_FALSE(target->pushes.empty());
  EXPECT_EQ((ZuRtpcPropID)ZuPropID_BusVolume, target->pushes.back().prop);
  EXPECT_FLOAT_EQ(-12.f, target->pushes.back().value);
  ducker->StopDucking();
  m_transitions.ProcessTransitionsList(2000);
  EXPECT_EQ(0.f, target->GetDuckedVolume(ZuPropID_BusVolume));
  target->ExpectDuckSources();
}

TEST_F(Buses, WithoutAnAudioManagerToQueueTheRequestTheDuckingEndsAtOnce) {
  RecordingBus* target = Recording(1);
  CZuBus* ducker = Ducker(20, {{1, -6.f, 0, 0, 4, ZuPropID_Volume}}, 500);
  ASSERT_TRUE(target && ducker);
  // Makes sure that the bus has a recovery time, so that the immediate end seen below is not just
  // the ordinary case of a bus without one.
  EXPECT_NE(0u, ducker->RecoveryTime());
  ducker->StartDucking();
  EXPECT_FLOAT_EQ(-6.f, target->GetDuckedVolume(ZuPropID_Volume));
  ducker->StopDucking();
  // The recovery would be ended by a request that is due later. If that cannot be queued, nothing
  // would ever end it, and the target would stay ducked after the last voice.
  EXPECT_EQ(CZuBus::DuckState_OFF, ducker->DuckingState());
  EXPECT_EQ(0.f, target->GetDuckedVolume(ZuPropID_Volume));
}

TEST_F(Buses, ATargetLoadedLaterIsDuckedOnceItIs) {
  CZuBus* ducker = Ducker(2, {{1, -6.f, 0, 0, 4, ZuPropID_Volume}});
  ASSERT_NE(nullptr, ducker);
  ducker->StartDucking();  // skipped silently
  CZuBus* target = TopBus(1);
  ASSERT_NE(nullptr, target);
  EXPECT_EQ(0.f, target->GetDuckedVolume(ZuPropID_Volume));
  // The ducker remembers that it is ducking although the target was missing. This call goes over
  // its ducks once more and reaches the ones that can be found now.
  ducker->UpdateDuckedBus();
  EXPECT_FLOAT_EQ(-6.f, target->GetDuckedVolume(ZuPropID_Volume));
}

TEST_F(Buses, MaxDuckVolumePushesOnlyTheListsThatChanged) {
  RecordingBus* target = Recording(1);
  CZuBus* d = Ducker(2, {{1, -30.f, 0, 0, 4, ZuPropID_Volume}});
  ASSERT_TRUE(target && d);
  d->StartDucking();
  // Drops the push from the start of the ducking, so only those of the floor are counted.
  target->pushes.clear();
  // The sum is -30. A floor of -20 raises the effective volume to -20, and the delta is the step
  // from what applied before: -20 - (-30) = 10.
  target->SetMaxDuckVolume(-20.f);
  ASSERT_EQ(1u, target->pushes.size()) << "the bus-volume list is empty";
  EXPECT_EQ((ZuRtpcPropID)ZuPropID_Volume, target->pushes[0].prop);
  EXPECT_FLOAT_EQ(-20.f, target->pushes[0].value);
  EXPECT_FLOAT_EQ(10.f, target->pushes[0].delta);
  // With the floor at -40 the sum of -30 applies again, which is the second push. Lowering the
  // floor further to -50 changes nothing that can be heard and must not push.
  target->SetMaxDuckVolume(-40.f);
  target->SetMaxDuckVolume(-50.f);
  EXPECT_EQ(2u, target->pushes.size()) << "below the sum nothing changes";
  target->ExpectDuckSources();
}

// ---- background music

TEST_F(Buses, BackgroundMusicMutesOncePerChange) {
  HircBus music;
  music.id = 1;
  music.flags = 0x08;
  CZuBus* a = LoadBus(music);
  CZuBus* b = TopBus(2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->IsBackgroundMusicBus());
  MuteRecorder* onA = Routed(10, a);
  MuteRecorder* onB = Routed(11, b);
  // A mute is passed on only to children that are playing, so each recorder needs a voice before
  // it can be told anything.
  ASSERT_EQ(ZU_Success, Play(onA));
  ASSERT_EQ(ZU_Success, Play(onB));
  {
    InFrame frame;
    CZuBus::MuteBackgroundMusic();
    CZuBus::MuteBackgroundMusic();
  }
  EXPECT_EQ(std::vector<bool>{true}, BgmLog::calls) << "muting twice calls the game once";
  EXPECT_EQ(std::vector<float>{0.f}, onA->Ratios(a));
  ASSERT_EQ(1u, onA->mutes.size());
  EXPECT_EQ((ZuUInt32)ZuDelta_BGMMute, onA->mutes[0].reason);
  EXPECT_TRUE(onA->mutes[0].global);
  EXPECT_TRUE(onB->mutes.empty()) << "not a music bus";

  // A bus marked while muted is muted at once; then its own mute ratio, as a mute action leaves
  // it in its global override set, comes back with the unmute.
  b->SetAsBackgroundMusicBus();
  EXPECT_EQ(std::vector<float>{0.f}, onB->Ratios(b));
  CZuSIS* pGlobal = b->m_sisOwner.GetOrCreateGlobalSIS(b, true);
  ZuSISValue* pRatio = pGlobal ? pGlobal->GetSISValue(ZuPropID_MuteRatio, 1.f) : nullptr;
  ASSERT_NE(nullptr, pRatio);
  // Written straight into the set, without a notification, so the 0.25 seen after the unmute must
  // have been read from there. The unmute cannot simply send 1.0, or it would lift a mute that an
  // action had put on the bus.
  pRatio->fValue = 0.25f;
  {
    InFrame frame;
    CZuBus::UnmuteBackgroundMusic();
  }
  // Marking a second bus did not call the game again: the callback follows the common state and
  // not the single buses.
  EXPECT_EQ((std::vector<bool>{true, false}), BgmLog::calls);
  EXPECT_EQ((std::vector<float>{0.f, 1.f}), onA->Ratios(a)) << "1.0 without a mute action";
  EXPECT_EQ((std::vector<float>{0.f, 0.25f}), onB->Ratios(b));
  EXPECT_EQ(2u, CZuBus::NumBackgroundMusicBusses());
}

TEST_F(Buses, WhileBackgroundMusicIsMutedNotificationsNamingTheBusCarryRatio0) {
  CZuBus* top = TopBus(1);
  HircBus music;
  music.id = 2;
  music.parent = 1;
  music.flags = 0x08;
  CZuBus* child = LoadBus(music);
  ASSERT_TRUE(top && child);
  MuteRecorder* node = Routed(10, child);
  ASSERT_EQ(ZU_Success, Play(node));
  {
    InFrame frame;
    CZuBus::MuteBackgroundMusic();
  }
  // The mute of the background music has already been recorded for this bus. The mark leaves it
  // out, so that only the two actions are compared.
  const size_t mark = node->mutes.size();
  child->Mute(nullptr, ZuCurveInterpolation_Linear, 0);
  child->Unmute(nullptr, ZuCurveInterpolation_Linear, 0);
  EXPECT_EQ((std::vector<float>{0.f, 0.f}), node->Ratios(child, mark)) << "the unmute of the action stays silent";
  // The parent is not a music bus, so its notifications keep their own ratios while passing
  // through the muted child. The recorder tells them apart by the identifier each one carries.
  top->Mute(nullptr, ZuCurveInterpolation_Linear, 0);
  top->Unmute(nullptr, ZuCurveInterpolation_Linear, 0);
  EXPECT_EQ((std::vector<float>{0.f, 1.f}), node->Ratios(top)) << "the parent's own mute passes as it is";
}

TEST_F(Buses, AThreadOutsideTheFrameOnlyRecordsTheWantedState) {
  HircBus music;
  music.id = 1;
  music.flags = 0x08;
  ASSERT_NE(nullptr, LoadBus(music));
  CZuBus::MuteBackgroundMusic();  // a sink's thread
  EXPECT_FALSE(CZuBus::IsBackgroundMusicMuted());
  EXPECT_TRUE(BgmLog::calls.empty());
  // Two more wishes before any of them is applied. Only the latest is kept, so the frame sees a
  // single change and the game gets a single call.
  CZuBus::UnmuteBackgroundMusic();
  CZuBus::MuteBackgroundMusic();
  {
    InFrame frame;
    CZuBus::ApplyBackgroundMusicRequest();
  }
  EXPECT_TRUE(CZuBus::IsBackgroundMusicMuted()) << "the last wish wins";
  EXPECT_EQ(std::vector<bool>{true}, BgmLog::calls);
  // The request was used up by the first call. Without that, each frame would apply it again.
  CZuBus::ApplyBackgroundMusicRequest();
  EXPECT_EQ(1u, BgmLog::calls.size()) << "applied once";
}

TEST_F(Buses, QueueRecordsOfBusesAndBackgroundMusic) {
  CZuMsgDispatch dispatch;
  ASSERT_EQ(ZU_Success, dispatch.Init(4096));
  // The handlers have to be registered before the queue is processed, since they are what turns a
  // record's type into a call on CZuBus.
  ASSERT_EQ(ZU_Success, CZuBus::RegisterMsgHandlers(dispatch));
  CZuBus* top = TopBus(1);
  CZuBus* child = ChildBus(2, 1);
  ASSERT_TRUE(top && child);
  // A record is reserved, filled and then finished. FinishWrite ends the writing, so nothing may
  // be put into the record afterwards. The size is that of the one kind of record used.
  auto post = [&](ZuUInt16 in_type, ZuUInt32 in_size, void (*in_fill)(ZuQueuedMsg&)) {
    ZuQueuedMsg* p = dispatch.ReserveQueue(in_type, in_size);
    ASSERT_NE(nullptr, p);
    in_fill(*p);
    dispatch.FinishWrite(p);
  };
  post(QueuedMsgType_SetBusDevice, ZuQueuedMsg::Sizeof_SetBusDevice(), [](ZuQueuedMsg& m) {
    m.setBusDevice.idBus = 1;
    m.setBusDevice.idDevice = 33;
  });
  post(QueuedMsgType_SetBusConfig, ZuQueuedMsg::Sizeof_SetBusConfig(), [](ZuQueuedMsg& m) {
    m.setBusConfig.audioNodeID = 1;
    m.setBusConfig.uChannelConfig = 0x00003102;
  });
  post(QueuedMsgType_SetBusConfig, ZuQueuedMsg::Sizeof_SetBusConfig(), [](ZuQueuedMsg& m) {
    m.setBusConfig.audioNodeID = 2;
    m.setBusConfig.uChannelConfig = 0x000C3104;
  });
  // An ID that is not loaded must not stop the queue: the record behind this one still has to take
  // effect, which the check of the muted state shows.
  post(QueuedMsgType_SetBusDevice, ZuQueuedMsg::Sizeof_SetBusDevice(), [](ZuQueuedMsg& m) {
    m.setBusDevice.idBus = 99;  // not loaded
    m.setBusDevice.idDevice = 1;
  });
  post(QueuedMsgType_MuteBackgroundMusic, ZuQueuedMsg::Sizeof_MuteBackgroundMusic(),
       [](ZuQueuedMsg& m) { m.muteBGM.bMute = 1; });
  dispatch.FlushQueue();
  {
    InFrame frame;
    bool bSwitch = false;
    dispatch.ProcessMsgQueue(false, bSwitch);
  }
  EXPECT_EQ(33u, top->DeviceShareset());
  EXPECT_EQ(33u, child->DeviceShareset()) << "child buses follow";
  // The record for bus 1 carried a valid configuration and is ignored nonetheless. That for bus 2
  // is taken and normalised on the way in, as it would be from an item.
  EXPECT_EQ(0u, ToU32(top->ChannelConfig())) << "a top bus keeps the device's configuration";
  EXPECT_EQ(0x00003102u, ToU32(child->ChannelConfig()));
  EXPECT_TRUE(CZuBus::IsBackgroundMusicMuted()) << "applied at once for the record";
  dispatch.Term();
}

// ---- values set by actions

TEST_F(Buses, AMuteReachesThePlayingChildrenOfTheBusAndOfItsChildBuses) {
  CZuBus* top = TopBus(1);
  CZuBus* child = ChildBus(2, 1);
  ASSERT_TRUE(top && child);
  MuteRecorder* onTop = Routed(10, top);
  MuteRecorder* onChild = Routed(11, child);
  // Routed like the others but never played, to show that a mute skips children without a voice.
  MuteRecorder* idle = Routed(12, top);
  ASSERT_EQ(ZU_Success, Play(onTop));
  ASSERT_EQ(ZU_Success, Play(onChild));
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(7);
  ASSERT_NE(nullptr, obj);

  top->Mute(obj, ZuCurveInterpolation_Linear, 0);
  EXPECT_TRUE(onTop->mutes.empty()) << "a bus does not mute for one game object";
  // Refusing the object has to come before an override set is made. An empty set left behind would
  // be one more thing that every walk has to look at.
  EXPECT_EQ(nullptr, top->m_sisOwner.GetGlobalSIS());
  EXPECT_EQ(0u, top->m_sisOwner.NumSIS());

  top->Mute(nullptr, ZuCurveInterpolation_Linear, 0);
  EXPECT_EQ(std::vector<float>{0.f}, onTop->Ratios(top));
  EXPECT_EQ(std::vector<float>{0.f}, onChild->Ratios(top)) << "through the child bus";
  EXPECT_TRUE(idle->mutes.empty()) << "not playing";
  ASSERT_FALSE(onTop->mutes.empty());
  EXPECT_EQ((ZuUInt32)ZuDelta_Mute, onTop->mutes[0].reason);
  EXPECT_TRUE(onTop->mutes[0].global);
  EXPECT_TRUE(onTop->mutes[0].fromBus) << "below a routed node only this bus's voices";
  {
    // A voice recomputing its parameters meets the same mute on its way up.
    ZuSoundParams p;
    ZuMutedMap muted;
    p.SetRequest(1ull << ZuPropID_Volume);
    EXPECT_EQ(ZU_Success, child->GetAudioParameters(p, muted, ZuRTPCKey{}, nullptr, nullptr));
    ASSERT_EQ(1u, muted.Length());
    EXPECT_EQ(top, muted[0].key.m_Identifier);
    EXPECT_EQ(0.f, muted[0].fRatio);
    muted.Term();
  }

  // Unmuting over a fade, then nothing more to unmute.
  top->Unmute(nullptr, ZuCurveInterpolation_Linear, 100);
  EXPECT_EQ(1u, onTop->Ratios(top).size()) << "the fade has not moved yet";
  m_transitions.ProcessTransitionsList(1000);
  EXPECT_EQ(1.f, onTop->Ratios(top).back());
  EXPECT_EQ(1.f, top->OwnMuteRatio());
  const size_t mark = onTop->mutes.size();
  top->Unmute(nullptr, ZuCurveInterpolation_Linear, 0);
  top->UnmuteAll(ZuCurveInterpolation_Linear, 0);
  EXPECT_EQ(mark, onTop->mutes.size()) << "not muted";

  // UnmuteAll ends a mute that has only just started, and every game object's.
  top->Mute(nullptr, ZuCurveInterpolation_Linear, 100);
  // The set is made by hand, because the bus takes no mute for a game object. It stands for a mute
  // that UnmuteAll has to find and end nevertheless.
  CZuSIS* pOwn = top->m_sisOwner.GetOrCreateSIS(obj, top);
  ZuSISValue* pOwnRatio = pOwn ? pOwn->GetSISValue(ZuPropID_MuteRatio, 1.f) : nullptr;
  ASSERT_NE(nullptr, pOwnRatio);
  pOwnRatio->fValue = 0.5f;
  top->UnmuteAll(ZuCurveInterpolation_Linear, 0);
  EXPECT_EQ(1.f, pOwnRatio->fValue);
  ASSERT_FALSE(onTop->mutes.empty());
  EXPECT_EQ(obj, onTop->mutes.back().pGameObj);
  EXPECT_EQ(1.f, onTop->mutes.back().ratio);
  // The fade of the mute had begun but not moved when UnmuteAll came, so the ratio still read 1.
  // Judging by that value alone would have let the fade run on to 0, which this step would show.
  m_transitions.ProcessTransitionsList(2000);
  EXPECT_EQ(1.f, top->OwnMuteRatio()) << "the running mute was turned back";
  EXPECT_EQ(1.f, onTop->Ratios(top).back());
  // The object's set goes before the object does, as it is kept under the object's pointer.
  top->m_sisOwner.Term();
  obj->Release();
}

TEST_F(Buses, ValuesSetByActionsGoThroughTheOverrideSetsAndBack) {
  RecordingBus* bus = Recording(1);
  ASSERT_NE(nullptr, bus);
  bus->SetZuProp(ZuPropID_Volume, -4.f, 0.f, 0.f);
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(7);
  ASSERT_NE(nullptr, obj);
  // The steps build on each other. For the object: -6, then -6 - 2 = -8, then 0. For the global
  // set: -3, then -10 - (-4) = -6, as the set holds what has to be added to the bus's own -4 to
  // reach -10, then 0. A step back to the default ignores the 5 it is given.
  struct Step {
    const char* what;
    ZuPropID prop;
    CZuRegisteredObj* pGameObj;
    ZuValueMeaning meaning;
    float value;
    CZuRegisteredObj* pSetOf;  // whose override set takes it (null: the global one)
    float expected;
  } steps[] = {
      {"bus volume for one object", ZuPropID_BusVolume, obj, ZuValueMeaning_Offset, -6.f, obj, -6.f},
      {"an offset adds", ZuPropID_BusVolume, obj, ZuValueMeaning_Offset, -2.f, obj, -8.f},
      {"any other property for all objects", ZuPropID_Volume, obj, ZuValueMeaning_Offset, -3.f, nullptr, -3.f},
      {"independent of the bus's own -4", ZuPropID_Volume, nullptr, ZuValueMeaning_Independent, -10.f, nullptr, -6.f},
      {"bus volume back", ZuPropID_BusVolume, obj, ZuValueMeaning_Default, 5.f, obj, 0.f},
      {"volume back", ZuPropID_Volume, nullptr, ZuValueMeaning_Default, 5.f, nullptr, 0.f},
  };
  // Each set has its own history, so a push carries the step from the last value of the same set.
  // Going back from -8 gives a delta of +8, and going back from -6 one of +6.
  float previous[2] = {0.f, 0.f};  // by set: object, global
  for (const Step& c : steps) {
    SCOPED_TRACE(c.what);
    bus->pushes.clear();
    bus->SetZuProp(c.prop, c.pGameObj, c.meaning, c.value, ZuCurveInterpolation_Linear, 0);
    CZuSIS* pSet = c.pSetOf ? bus->m_sisOwner.GetSIS(c.pSetOf) : bus->m_sisOwner.GetGlobalSIS();
    ASSERT_NE(nullptr, pSet);
    const ZuSISValue* pValue = pSet->FindSISValue(c.prop);
    ASSERT_NE(nullptr, pValue);
    EXPECT_FLOAT_EQ(c.expected, pValue->fValue);
    ASSERT_EQ(1u, bus->pushes.size()) << "the targets hear of it at once";
    EXPECT_EQ((ZuRtpcPropID)c.prop, bus->pushes[0].prop);
    EXPECT_EQ(c.pSetOf, bus->pushes[0].pGameObj);
    float& before = previous[c.pSetOf ? 0 : 1];
    EXPECT_FLOAT_EQ(c.expected - before, bus->pushes[0].delta);
    before = c.expected;
  }
  EXPECT_EQ(1u, bus->m_sisOwner.NumSIS()) << "one object's set";

  // Over a fade the value moves with the transition; a voice of the object meets it on its walk.
  bus->SetZuProp(ZuPropID_BusVolume, obj, ZuValueMeaning_Offset, -6.f, ZuCurveInterpolation_Linear, 100);
  EXPECT_EQ(0.f, bus->m_sisOwner.GetSIS(obj)->FindSISValue(ZuPropID_BusVolume)->fValue);
  m_transitions.ProcessTransitionsList(1000);
  EXPECT_FLOAT_EQ(-6.f, bus->m_sisOwner.GetSIS(obj)->FindSISValue(ZuPropID_BusVolume)->fValue);
  ZuRTPCKey key;
  key.pGameObj = obj;
  ZuSoundParams p;
  ZuMutedMap muted;
  p.SetRequest(1ull << ZuPropID_Volume | 1ull << ZuPropID_BusVolume);
  EXPECT_EQ(ZU_Success, bus->GetAudioParameters(p, muted, key, nullptr, nullptr));
  // The bus's own -4 alone, since the global offset went back to 0. The bus volume comes only from
  // the object's set, which the walk finds through the object in the key.
  EXPECT_FLOAT_EQ(-4.f, p.fVolume);
  EXPECT_FLOAT_EQ(-6.f, p.fBusVolume);
  muted.Term();
  bus->m_sisOwner.Term();
  obj->Release();
}

TEST_F(Buses, ValuesAndMutesWithoutMemoryChangeNothing) {
  CZuBus* bus = TopBus(1);
  ASSERT_NE(nullptr, bus);
  MuteRecorder* node = Routed(10, bus);
  ASSERT_EQ(ZU_Success, Play(node));
  // Runs one value and one mute over fades and says whether both got their entries. It clears the
  // sets and dynamic parameters at the end, so each run has to allocate them anew and can fail at
  // the same places.
  auto body = [&]() {
    bus->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, -3.f, ZuCurveInterpolation_Linear, 100);
    bus->Mute(nullptr, ZuCurveInterpolation_Linear, 100);
    const CZuSIS* pGlobal = bus->m_sisOwner.GetGlobalSIS();
    const bool ok = pGlobal && pGlobal->FindSISValue(ZuPropID_Volume) && pGlobal->FindSISValue(ZuPropID_MuteRatio);
    // Whatever was had is taken back; a fade that could not be had applied the value at once.
    m_transitions.ProcessTransitionsList(m_tick += 1000);
    bus->UnmuteAll(ZuCurveInterpolation_Linear, 0);
    // Has to hold whatever failed before: a mute that could not be made leaves the ratio at 1, and
    // one that was made has been turned back.
    EXPECT_EQ(1.f, bus->OwnMuteRatio());
    bus->m_sisOwner.Term();
    bus->m_dynamicParams.TermDynamicParams();
    return ok;
  };
  ASSERT_TRUE(body()) << "once through: the transition list keeps its room from then on";
  EXPECT_GT(ZuTest::SweepAllocationFailures(body), 2);
  // Even a fade that could not be had must not leave a ratio somewhere in between, so only the two
  // ends are allowed.
  for (const MuteRecorder::Mute& m : node->mutes) EXPECT_TRUE(m.ratio == 0.f || m.ratio == 1.f) << m.ratio;
}

// ---- counting voices and the bus limiter

namespace {

// A voice for the limiter tests. It owns its instance, and the node pointer is only for taking the
// count back; the reference that keeps the node alive is the one held through the instance.
struct BusVoice {
  std::unique_ptr<CZuPBI> pbi;
  CZuParameterNodeBase* node;
};

}  // namespace

// Adds voices with priorities that take part in limiting. The limiters are in a table of the
// renderer that all tests share, so it has to be empty before the buses go.
class BusLimits : public Buses {
 protected:
  void TearDown() override {
    while (!m_voices.empty()) StopVoice(0);
    EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
    Buses::TearDown();
  }
  // A voice counted as the renderer counts it, in the limiters it collected; a refused one is
  // taken back at once.
  ZURESULT StartVoice(CZuParameterNodeBase* in_pNode, float in_fPriority,
                      ZuBelowThresholdBehavior in_eBehavior = ZuBelowThresholdBehavior_KillVoice) {
    BusVoice v{std::unique_ptr<CZuPBI>(new CZuPBI), in_pNode};
    v.pbi->m_bIsExemptedFromLimiter = false;
    in_pNode->AddRef();  // the instance's reference, let go with it
    v.pbi->m_pParamNode = in_pNode;
    v.pbi->m_PriorityInfoCurrent.currentPriority.priority = in_fPriority;
    // The number grows with each voice, so among voices of equal priority it tells which is older.
    // The rows about killing the oldest or the newest depend on it.
    v.pbi->m_PriorityInfoCurrent.currentPriority.seqID = ++m_seq;
    v.pbi->m_PipelineID = m_seq;
    v.pbi->m_eBelowThresholdBehavior = in_eBehavior;
    v.pbi->m_bVirtualBehaviorCached = true;  // the behaviour the case gives, not the node's
    CounterParameters cp;
    // The count collects here the limiters that the voice falls under on its way up the buses.
    // AddToLimiters then enters the voice in them, which is why it comes after the count.
    cp.pLimiters = &v.pbi->m_LimiterArray;
    cp.pPBI = v.pbi.get();
    cp.fPriority = in_fPriority;
    const ZURESULT r = in_pNode->IncrementPlayCount(cp, true, false);
    if (cp.bCountFailed) return r;
    v.pbi->AddToLimiters();
    m_voices.push_back(std::move(v));
    // This result means that the limit refused the voice, yet it has been counted by now, so it
    // has to be stopped like any other. A voice that only has to start virtual stays in the list.
    if (r == ZU_Fail) StopVoice(m_voices.size() - 1);
    return r;
  }
  void StopVoice(size_t in_i) {
    BusVoice& v = m_voices[in_i];
    // The limiters come first: a limiter is part of its bus's activity chunk, and the chunk goes
    // when the last count is taken back. The entry is erased last, because that destroys the
    // instance and with it the reference that keeps the node.
    v.pbi->ClearLimiters();
    CounterParameters cp;
    v.node->DecrementPlayCount(cp);
    m_voices.erase(m_voices.begin() + (long)in_i);
  }
  static ZuInt16 Plays(const CZuParameterNodeBase* in_p) {
    // A bus or node without a chunk has no voices, so its absence reads as 0.
    return in_p->m_pActivityChunk ? in_p->m_pActivityChunk->PlayCount() : 0;
  }
  std::vector<BusVoice> m_voices;
  ZuUniqueID m_seq = 0;
};

TEST_F(BusLimits, TheTopBusLimitsTheVoicesOfItsChildBuses) {
  // Two voices fill the limit of 2 on the top bus and a third asks for room. The flags settle only
  // a tie: at equal priority the newest or the oldest loses, while a priority of 60 removes the
  // voice with 45 even under kill newest, and one of 40 is refused even under kill oldest.
  struct Case {
    const char* what;
    uint8_t flags;  // bit 0 kill newest, bit 1 virtual behaviour
    ZuBelowThresholdBehavior behavior;
    float priority;
    ZURESULT expected;
    int kicked;  // index of the kicked voice, -1 for none
  } cases[] = {
      {"kill newest: the new voice loses", 0x01, ZuBelowThresholdBehavior_KillVoice, 50.f, ZU_Fail, -1},
      {"kill newest, virtual: it starts virtual", 0x03, ZuBelowThresholdBehavior_SetAsVirtualVoice, 50.f,
       ZU_MustBeVirtualized, -1},
      {"kill oldest: the oldest goes", 0x00, ZuBelowThresholdBehavior_KillVoice, 50.f, ZU_Success, 0},
      {"kill oldest, virtual: a dying voice is kicked", 0x02, ZuBelowThresholdBehavior_KillVoice, 50.f, ZU_Success, 0},
      {"virtual, voices that continue to play leave room", 0x02, ZuBelowThresholdBehavior_ContinueToPlay, 50.f,
       ZU_Success, -1},
      {"a lower priority finds nothing to kick", 0x00, ZuBelowThresholdBehavior_KillVoice, 40.f, ZU_Fail, -1},
      {"a higher priority kicks the lowest", 0x01, ZuBelowThresholdBehavior_KillVoice, 60.f, ZU_Success, 1},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircBus top;
    top.id = ++id;
    top.flags = c.flags;
    top.maxInstances = 2;
    ASSERT_NE(nullptr, LoadBus(top));
    CZuBus* child = ChildBus(++id, top.id);
    ASSERT_NE(nullptr, child);
    MuteRecorder* node = Routed(++id, child);
    ASSERT_EQ(ZU_Success, StartVoice(node, 50.f, c.behavior));
    ASSERT_EQ(ZU_Success, StartVoice(node, c.kicked == 1 ? 45.f : 50.f, c.behavior));
    EXPECT_EQ(c.expected, StartVoice(node, c.priority, c.behavior));
    // The first two voices keep their places in the list, as a refused third one is removed from
    // its end.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(i == c.kicked, (bool)m_voices[i].pbi->m_bWasKicked) << i;
    while (!m_voices.empty()) StopVoice(0);
    // The chunk disappears with the last voice. If it stayed, some count had not been taken back.
    EXPECT_EQ(nullptr, child->m_pActivityChunk);
  }
}

TEST_F(BusLimits, ALoweredMaximumIsEnforcedAtTheNextFrameThroughTheRenderersTable) {
  struct Case {
    const char* what;
    uint8_t flags;
    ZuBelowThresholdBehavior behavior;
    bool kicked;
    bool markedVirtual;
  } cases[] = {
      {"kicked without virtual behaviour", 0x00, ZuBelowThresholdBehavior_SetAsVirtualVoice, true, false},
      {"marked to go virtual", 0x02, ZuBelowThresholdBehavior_SetAsVirtualVoice, false, true},
      {"a dying voice is kicked", 0x02, ZuBelowThresholdBehavior_KillVoice, true, false},
  };
  ZuTest::AudibleLowerVoice audible;
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircBus top;
    top.id = ++id;
    top.flags = c.flags;
    top.maxInstances = 2;
    CZuBus* bus = LoadBus(top);
    ASSERT_NE(nullptr, bus);
    MuteRecorder* node = Routed(++id, bus);
    ASSERT_EQ(ZU_Success, StartVoice(node, 60.f, c.behavior));
    ASSERT_EQ(ZU_Success, StartVoice(node, 40.f, c.behavior));
    for (BusVoice& v : m_voices) audible.Attach(*v.pbi);
    // Only the number changes here. The voice over the limit is dealt with when the renderer goes
    // through its table, so the call is made with both voices still playing.
    bus->ApplyMaxNumInstances(1);
    CZuURenderer::ProcessLimiters();
    // The voice with priority 60 must come through without either mark. Going virtual needs both
    // the flag of the bus and the behaviour of the voice; if one of the two is missing, the lower
    // voice is kicked.
    EXPECT_FALSE(m_voices[0].pbi->m_bWasKicked);
    EXPECT_FALSE(m_voices[0].pbi->m_bIsForcedToVirtualizeForLimiting);
    EXPECT_EQ(c.kicked, (bool)m_voices[1].pbi->m_bWasKicked) << "the lower voice";
    EXPECT_EQ(c.markedVirtual, (bool)m_voices[1].pbi->m_bIsForcedToVirtualizeForLimiting);
    while (!m_voices.empty()) StopVoice(0);
  }
}

TEST_F(BusLimits, CountsAndLimitersAlongTheBusChain) {
  HircBus top;
  top.id = 1;
  top.maxInstances = 5;
  HircBus mid;
  mid.id = 2;
  mid.parent = 1;
  mid.maxInstances = 3;
  HircBus low;
  low.id = 3;
  low.parent = 2;
  CZuBus* t = LoadBus(top);
  CZuBus* m = LoadBus(mid);
  CZuBus* l = LoadBus(low);
  ASSERT_TRUE(t && m && l);
  MuteRecorder* node = Routed(10, l);
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  EXPECT_EQ(2, Plays(l));
  EXPECT_EQ(2, Plays(m));
  EXPECT_EQ(2, Plays(t)) << "every parent bus counts each voice once";
  // The voice is in the limiters of the buses that limit, deeper first in the renderer's table.
  const ZuLimiters& limiters = m_voices[0].pbi->m_LimiterArray;
  // Two and not three: the lowest bus has no maximum and so no limiter, though it counts its
  // voices like the others.
  ASSERT_EQ(2u, limiters.Length());
  const CZuURenderer::ZuSortedLimiters& table = CZuURenderer::GetLimiters();
  ASSERT_EQ(2u, table.Length());
  EXPECT_EQ(&m->m_pActivityChunk->m_Limiter, table[0]);
  EXPECT_EQ(&t->m_pActivityChunk->m_Limiter, table[1]);
  EXPECT_EQ(ZuLimiterKey::LimiterType_Bus, table[0]->m_limiterKey.Type());
  EXPECT_EQ(1u, table[0]->m_limiterKey.Depth());
  EXPECT_EQ(0u, table[1]->m_limiterKey.Depth());

  // Activities count once on every bus, too.
  ASSERT_EQ(ZU_Success, node->IncrementActivityCount(1));
  EXPECT_EQ(1, m->m_pActivityChunk->m_ActivityCount.m_iCount);
  EXPECT_EQ(1, t->m_pActivityChunk->m_ActivityCount.m_iCount);
  node->DecrementActivityCount(1);
  EXPECT_EQ(0, t->m_pActivityChunk->m_ActivityCount.m_iCount);

  // A bus that ignores its parents' limits stops them for its voices; they still count them.
  l->m_bIgnoreParentMaxNumInst = true;
  // The bus gets its own limit while two voices already play through it. They keep the limiters
  // they were started with, and only the third is collected under the new rule.
  l->ApplyMaxNumInstances(4);
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  ASSERT_EQ(1u, m_voices[2].pbi->m_LimiterArray.Length());
  EXPECT_EQ(&l->m_pActivityChunk->m_Limiter, m_voices[2].pbi->m_LimiterArray[0]);
  EXPECT_EQ(4u, l->m_pActivityChunk->m_Limiter.GetMaxInstances());
  // Ignoring the parents' limits must not stop the counting: the buses above are active for this
  // voice too and need to know when it ends.
  EXPECT_EQ(3, Plays(t));
  while (!m_voices.empty()) StopVoice(0);
  EXPECT_EQ(nullptr, t->m_pActivityChunk);
}

TEST_F(BusLimits, VoicesOnAChildBusDuckWhileTheyPlay) {
  RecordingBus* target = Recording(5);
  CZuBus* top = TopBus(1);
  HircBus ducker;
  ducker.id = 2;
  ducker.parent = 1;
  ducker.ducks = {{5, -6.f, 0, 0, 4, ZuPropID_Volume}};
  HircBus outer;
  outer.id = 3;
  outer.ducks = {{5, -3.f, 0, 0, 4, ZuPropID_Volume}};
  ASSERT_TRUE(target && top && LoadBus(ducker) && LoadBus(outer));
  // The top bus ducks too: it plays whenever a bus below it does.
  ASSERT_EQ(ZU_Success, top->AddDuck(5, -1.f, 0, 0, ZuCurveInterpolation_Linear, ZuPropID_Volume));
  // The load above did not keep its pointer. The index gives it out with a reference of its own,
  // which the last line of the test returns.
  CZuBus* d = static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, 2));
  ASSERT_NE(nullptr, d);
  MuteRecorder* node = Routed(10, d);
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  // The -6 of the child bus and the -1 of the top bus add up. Bus 3 would duck the same target by
  // -3, but no voice plays through it. The second voice adds nothing, since ducking starts with
  // the first and ends with the last.
  EXPECT_FLOAT_EQ(-7.f, target->GetDuckedVolume(ZuPropID_Volume));
  EXPECT_EQ(CZuBus::DuckState_ON, top->DuckingState());
  StopVoice(0);
  EXPECT_FLOAT_EQ(-7.f, target->GetDuckedVolume(ZuPropID_Volume)) << "one voice still plays";
  StopVoice(0);
  EXPECT_EQ(0.f, target->GetDuckedVolume(ZuPropID_Volume));
  EXPECT_EQ(CZuBus::DuckState_OFF, d->DuckingState());
  EXPECT_EQ(CZuBus::DuckState_OFF, top->DuckingState());
  d->Release();
}

TEST_F(BusLimits, AllocationFailuresWhileCountingLeaveNoCountAndNoDucking) {
  RecordingBus* target = Recording(5);
  CZuBus* top = TopBus(1);
  HircBus ducker;
  ducker.id = 2;
  ducker.parent = 1;
  ducker.maxInstances = 4;
  ducker.ducks = {{5, -6.f, 0, 0, 4, ZuPropID_Volume}};
  ASSERT_TRUE(target && top && LoadBus(ducker));
  CZuBus* d = static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, 2));
  ASSERT_NE(nullptr, d);
  MuteRecorder* node = Routed(10, d);
  // Once through, so that the target keeps its duck item from then on.
  ASSERT_EQ(ZU_Success, StartVoice(node, 50.f));
  StopVoice(0);
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT r = StartVoice(node, 50.f);
    // Goes by the list and not by the result code: a voice is in it exactly when its count has to
    // be taken back.
    const bool counted = !m_voices.empty();
    if (counted) {
      EXPECT_EQ(1, Plays(top));
      EXPECT_FLOAT_EQ(-6.f, target->GetDuckedVolume(ZuPropID_Volume));
      StopVoice(0);
    } else {
      EXPECT_NE(ZU_Success, r);
    }
    // Checked after either outcome. A count that fails halfway up has to be undone on every bus it
    // had reached, or such a bus would look active for good and never stop ducking.
    for (CZuParameterNodeBase* n : {(CZuParameterNodeBase*)node, (CZuParameterNodeBase*)d, (CZuParameterNodeBase*)top})
      EXPECT_EQ(nullptr, n->m_pActivityChunk) << n->ID();
    EXPECT_EQ(CZuBus::DuckState_OFF, d->DuckingState());
    EXPECT_EQ(0.f, target->GetDuckedVolume(ZuPropID_Volume));
    return r == ZU_Success;
  });
  EXPECT_GT(runs, 2);
  d->Release();
}

// ---- devices

TEST_F(Buses, DevicesOfTopBusesAndTheirChildren) {
  HircBus b;
  b.id = 1;
  b.deviceShareset = 5;
  CZuBus* top = LoadBus(b);
  CZuBus* child = ChildBus(2, 1);
  b.id = 3;
  b.deviceShareset = 0xFFFFFFFF;
  CZuBus* none = LoadBus(b);
  ASSERT_TRUE(top && child && none);
  EXPECT_EQ(5u, child->DeviceShareset()) << "a child bus carries its parent's";
  ZuTestSeamCalls::Reset();
  // The device is the same as before and the rebuild is asked for all the same, since the ID alone
  // does not tell whether the device behind it is still in order.
  top->SetBusDevice(5);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph")) << "asked even with the current ID";
  child->SetBusDevice(8);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph")) << "a child bus does not ask";

  // Every top bus on device 5 moves to 6 and takes its child buses along, so the 8 asked for on
  // the child has no lasting effect.
  CZuBus::ReplaceTopBusSharesets(5, 6);
  EXPECT_EQ(6u, top->DeviceShareset());
  EXPECT_EQ(6u, child->DeviceShareset());
  EXPECT_EQ(0xFFFFFFFFu, none->DeviceShareset());
  // 0xFFFFFFFF stands for having no device. It is compared like any other ID and does not mean all
  // buses, which is why the top bus keeps its 6.
  CZuBus::ReplaceTopBusSharesets(0xFFFFFFFF, 7);
  EXPECT_EQ(7u, none->DeviceShareset()) << "none matches only none";
  EXPECT_EQ(6u, top->DeviceShareset());
}

TEST_F(Buses, AuxBusCategory) {
  // Without a parent and without an item. The category has to come from the class itself, as the
  // type of the item is not kept anywhere else.
  CZuAuxBus* aux = Keep(CZuAuxBus::Create(5));
  ASSERT_NE(nullptr, aux);
  EXPECT_EQ(ZuNodeCategory_AuxBus, aux->NodeCategory());
  EXPECT_TRUE(aux->IsAuxBus());
  EXPECT_TRUE(aux->m_bIsBusCategory);
  EXPECT_EQ(aux, aux->GetMixingBus());
}

// The fuzz seeds (the first byte picks bus or aux bus) load under top bus 1;
// FENVO_FUZZ_SEED_DIR=<dir> writes them to <dir>/bus.
TEST_F(Buses, FuzzSeedsLoad) {
  ASSERT_NE(nullptr, TopBus(1));
  HircBus child;
  child.id = 2;
  child.parent = 1;
  child.channelConfig = 0x000C3104;
  child.recoveryMs = 500;
  // The second duck names bus 3, which is not loaded. An item must load regardless, as a duck's
  // target is looked up only when the ducking runs.
  child.ducks = {{1, -6.f, 100, 200, 4, ZuPropID_Volume}, {3, -3.f, 0, 0, 4, ZuPropID_BusVolume}};
  child.node.effects = {{0, 900, 0x02}};
  child.node.metadata = {{0, 55, true}};
  child.node.curves = {{9, 0, 2, 4, 1, 0, {{0.f, 0.f, 4}, {1.f, -10.f, 4}}}};
  HircBus music;
  music.id = 3;
  music.flags = 0x0F;
  music.hdrFlags = 0x03;
  music.node.posBits = 0x07;
  music.node.pos3DBits = 0x08;
  music.node.auxBits = 0x0A;
  music.node.auxBus[1] = 2;
  // The same body is used once as a bus and once as an aux bus, so both ways of loading have a
  // seed.
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> seeds = {
      {0, ZuTest::WriteBusBody(child)}, {1, ZuTest::WriteBusBody(child)}, {0, ZuTest::WriteBusBody(music)}};
  for (const auto& seed : seeds) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, ZuTest::LoadHircItem(m_index, seed.first ? ZuBank::HIRCType_AuxBus : ZuBank::HIRCType_Bus,
                                               seed.second, &p));
    // Lets go of the item before the next seed, since the first two carry the same ID.
    if (p) p->Release();
  }
  if (const char* dir = getenv("FENVO_FUZZ_SEED_DIR")) {
    const std::string path = std::string(dir) + "/bus";
    // The result is not looked at: the directory may exist from an earlier run, and if it could
    // not be made, opening the file fails and the test reports it.
    mkdir(path.c_str(), 0755);
    for (size_t i = 0; i < seeds.size(); ++i) {
      FILE* f = fopen((path + "/seed_" + std::to_string(i) + ".bus").c_str(), "wb");
      ASSERT_NE(nullptr, f);
      // The byte that picks the kind goes in front of the body, so that a file has the same layout
      // as the input described above.
      fputc(seeds[i].first, f);
      fwrite(seeds[i].second.data(), 1, seeds[i].second.size(), f);
      fclose(f);
    }
  }
}
