// Preparation of events, game syncs and banks through the whole engine and its bank thread, over the
// host's file hook with every open and read recorded. The events live in a loaded bank; what they
// play lives in banks that are never loaded, whose sounds' media are loose files only (and whose
// "DATA" no load could read), so every byte a preparation needs is one the hook saw.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 600;
const ZuBankID kEventsBank = 40, kSoundsBank = 50, kLoadedBank = 60, kSwitchBank = 70;
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuGameObjectID kObject = 7;

// Events (in the loaded events bank).
enum : ZuUInt32 {
  E1 = 1001,        // sound 10 (medium 100)
  E2 = 1002,        // sound 11 (medium 101)
  EShared = 1003,   // sounds 10 and 12, one medium (100)
  EA = 1004,        // sound 13 (medium 102), then EB
  EB = 1005,        // EA, then sound 11
  ELoaded = 1006,   // sound 20 of the loaded bank (medium 200, in that bank)
  EMissing = 1007,  // sound 21 of the loaded bank, whose loose file is missing
  ESelf = 1008,     // itself, then sound 10
  EOrder = 1009,    // sounds 13, 11, 10 (media 102, 101, 100)
  EUnknown = 1010,  // an event that is not loaded
  ESurface = 1020,  // the switch container on "Surface"
  EChain = 1100,    // 1100 -> 1101 -> ... -> 1132 -> sound 10: 33 events
};

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

HircItemSpec PlayItem(ZuUInt32 in_id, ZuUInt32 in_target, ZuBankID in_bank) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_target;
  a.params = PlayActionParams(in_bank);
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
}

HircItemSpec PlayEventItem(ZuUInt32 in_id, ZuUInt32 in_event) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_PlayEvent;
  a.target = in_event;
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
}

HircItemSpec EventItem(ZuUInt32 in_id, const std::vector<ZuUInt32>& in_actions) {
  return {ZuBank::HIRCType_Event, in_id, AfterID(WriteEventBody(in_id, in_actions))};
}

// A sound whose medium is a loose file of in_uSize bytes (written when in_bWrite).
ToneSound Loose(ZuUInt32 in_sound, ZuUInt32 in_media) {
  ToneSound s{in_sound, in_media, 5000 + in_sound, 5000 + in_sound, ConstantPcmFile(1, 4800, 1000), false, false};
  s.bLoose = true;
  return s;
}

// What preparation counts: media entries and their counts, slots and their preparation counts, and
// the events' preparation counts.
struct Counts {
  std::map<ZuUniqueID, ZuUInt32> media;
  std::map<ZuBankID, std::pair<ZuInt32, ZuInt32>> slots;
  std::map<ZuUniqueID, ZuUInt32> events;
  bool operator==(const Counts& o) const { return media == o.media && slots == o.slots && events == o.events; }
};

class Preparation : public ::testing::Test {
 protected:
  void SetUp() override { Start(false); }
  void TearDown() override { Stop(); }

  void Start(bool in_bGameSyncPreparation) {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    Engine::Settings(settings, platform, 0, false);
    settings.bEnableGameSyncPreparation = in_bGameSyncPreparation;
    ASSERT_EQ(ZU_Success, m_engine.Init(&settings, &platform));
    m_engine.Hook()->SetRecording(true);
    const std::string dir = m_engine.BanksPath();
    // The sounds bank: loose media only, and a DATA that nothing could read.
    ToneBankExtras sounds;
    sounds.bUnreadableData = true;
    m_sounds = {Loose(10, 100), Loose(11, 101), Loose(12, 100), Loose(13, 102)};
    ASSERT_TRUE(BankWriter::WriteFile(BankPath(kSoundsBank),
                                      ToneSoundBank(kSoundsBank, kMasterBus, m_sounds, dir, {}, sounds)));
    // The bank that gets loaded as a whole: one medium inside it, one loose and missing.
    m_loaded = {{20, 200, 5020, 5020, ConstantPcmFile(1, 4800, 2000), false, false}, Loose(21, 201)};
    ASSERT_TRUE(BankWriter::WriteFile(BankPath(kLoadedBank), ToneSoundBank(kLoadedBank, kMasterBus, m_loaded, dir)));
    unlink((dir + "/Media/201.fem").c_str());
    WriteSwitchBank(dir);

    ToneBankExtras events;
    ZuUInt32 a = 2000;
    auto play = [&](ZuUInt32 target, ZuBankID bank) {
      events.items.push_back(PlayItem(++a, target, bank));
      return a;
    };
    auto playEvent = [&](ZuUInt32 event) {
      events.items.push_back(PlayEventItem(++a, event));
      return a;
    };
    auto event = [&](ZuUInt32 id, std::vector<ZuUInt32> actions) { events.items.push_back(EventItem(id, actions)); };
    event(E1, {play(10, kSoundsBank)});
    event(E2, {play(11, kSoundsBank)});
    event(EShared, {play(10, kSoundsBank), play(12, kSoundsBank)});
    event(EA, {play(13, kSoundsBank), playEvent(EB)});
    event(EB, {playEvent(EA), play(11, kSoundsBank)});
    event(ELoaded, {play(20, kLoadedBank)});
    event(EMissing, {play(21, kLoadedBank)});
    event(ESelf, {playEvent(ESelf), play(10, kSoundsBank)});
    event(EOrder, {play(13, kSoundsBank), play(11, kSoundsBank), play(10, kSoundsBank)});
    event(ESurface, {play(710, kSwitchBank)});
    for (ZuUInt32 e = EChain; e < EChain + 32; ++e) event(e, {playEvent(e + 1)});
    event(EChain + 32, {play(10, kSoundsBank)});
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    const std::vector<ZuUInt8> bank = ToneSoundBank(kEventsBank, kMasterBus, {}, dir, {}, events);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(kObject));
    m_engine.Hook()->ClearRecords();
  }

  void Stop() {
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  // Surface=Grass: sound 30 (medium 300, a 300 Hz-like constant); Surface=Gravel: sound 31 (301).
  void WriteSwitchBank(const std::string& in_dir) {
    HircSwitchCntr cntr;
    cntr.id = 710;
    cntr.node.overrideBus = kMasterBus;
    cntr.group = SE::GetIDFromString("Surface");
    std::vector<HircItemSpec> items;
    for (ZuUInt32 i = 0; i < 2; ++i) {
      const std::vector<ZuUInt8> file = ConstantPcmFile(1, 4800, (ZuInt16)(3000 + i));
      ASSERT_TRUE(BankWriter::WriteMediaFile(in_dir, 300 + i, file));
      cntr.children.push_back(30 + i);
      HircNodeBase node;
      node.parent = cntr.id;
      ByteWriter sound;
      sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, 300 + i, (ZuUInt32)file.size(), 0));
      WriteNodeBase(sound, node);
      items.push_back({ZuBank::HIRCType_Sound, 30 + i, sound.Bytes()});
    }
    cntr.packages = {{SE::GetIDFromString("Grass"), {30}}, {SE::GetIDFromString("Gravel"), {31}}};
    items.push_back({ZuBank::HIRCType_SwitchCntr, cntr.id, AfterID(WriteSwitchCntrBody(cntr))});
    BankHeaderSpec h;
    h.uBankID = kSwitchBank;
    BankWriter w;
    w.Header(h).Hierarchy(items);
    ASSERT_TRUE(BankWriter::WriteFile(BankPath(kSwitchBank), w.Bytes()));
  }

  // The command fails at each of its reads in turn and at each of its allocations in turn; after
  // each failure the counts are those from before.
  template <class Do, class Undo>
  void Sweep(Do in_do, Undo in_undo) {
    const Counts before = Now();
    m_engine.Hook()->ClearRecords();
    ASSERT_EQ(ZU_Success, in_do());
    ASSERT_EQ(ZU_Success, in_undo());
    ASSERT_EQ(before, Now());
    const int nReads = (int)m_engine.Hook()->Reads().size();
    for (int k = 1; k <= nReads; ++k) {
      m_engine.Hook()->m_iFailRead = m_engine.Hook()->m_nReads.load() + k;
      EXPECT_NE(ZU_Success, in_do()) << "read " << k;
      m_engine.Hook()->m_iFailRead = 0;
      EXPECT_EQ(before, Now()) << "read " << k;
    }
    for (long n = 1;; ++n) {
      MemHooks::FailAt(n);
      const ZURESULT r = in_do();
      const bool bFired = MemHooks::FailureHappened();
      MemHooks::Disarm();
      if (r == ZU_Success) {
        ASSERT_EQ(ZU_Success, in_undo());
        if (!bFired) break;
      }
      EXPECT_EQ(before, Now()) << "allocation " << n;
      ASSERT_LT(n, 5000);
    }
  }

  std::string BankPath(ZuBankID in_id) const { return m_engine.BanksPath() + "/" + std::to_string(in_id) + ".bnk"; }

  Counts Now() {
    Counts c;
    CZuBankMgr* pMgr = g_pBankManager;
    for (ZuUniqueID id : {100u, 101u, 102u, 200u, 201u, 300u, 301u}) {
      ZuAutoLock<CZuLock> lock(pMgr->m_MediaLock);
      if (ZuMediaEntry* p = pMgr->FindMediaEntry(id)) c.media[id] = p->RefCount();
    }
    for (ZuBankID b : {kSoundsBank, kLoadedBank, kSwitchBank}) {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      if (CZuUsageSlot* p = pMgr->FindSlot(ZuBankKey(b, ZuBankType_User, nullptr)))
        c.slots[b] = {p->m_iPrepareRefCount.load(), p->m_iWasPreparedAsABankCounter};
    }
    for (ZuUniqueID e : std::vector<ZuUniqueID>{E1, E2, EShared, EA, EB, ELoaded, EMissing, ESelf, EOrder, ESurface, EChain, EChain + 1}) {
      if (CZuEvent* p = g_pIndex->GetPtrAndAddRef<CZuEvent>(e)) {
        if (p->m_iPreparationCount) c.events[e] = p->m_iPreparationCount;
        p->Release();
      }
    }
    return c;
  }

  // The loose media files opened since the last clearing, by media ID, in order.
  std::vector<ZuUInt32> MediaOpened() {
    std::vector<ZuUInt32> ids;
    for (const std::string& p : m_engine.Hook()->OpenedPaths()) {
      const size_t at = p.find("/Media/");
      if (at != std::string::npos) ids.push_back((ZuUInt32)std::stoul(p.substr(at + 7)));
    }
    return ids;
  }
  // Whether any read touched the sounds bank's file past its header and hierarchy: it has none.
  int BankOpens(ZuBankID in_id) {
    const std::vector<std::string> opened = m_engine.Hook()->OpenedPaths();
    return (int)std::count(opened.begin(), opened.end(), BankPath(in_id));
  }

  static ZURESULT Prepare(std::vector<ZuUniqueID> in_ids) {
    return SE::PrepareEvent(SE::Preparation_Load, in_ids.data(), (ZuUInt32)in_ids.size());
  }
  static ZURESULT Unprepare(std::vector<ZuUniqueID> in_ids) {
    return SE::PrepareEvent(SE::Preparation_Unload, in_ids.data(), (ZuUInt32)in_ids.size());
  }
  static ZURESULT Surface(SE::PreparationType in_e, std::vector<const char*> in_values) {
    return SE::PrepareGameSyncs(in_e, ZuGroupType_Switch, "Surface", in_values.data(), (ZuUInt32)in_values.size());
  }

  Engine m_engine;
  std::vector<ToneSound> m_sounds, m_loaded;
};

TEST_F(Preparation, AnEventTwiceThenOnceStaysPreparedAndItsSecondUnprepareReleasesAll) {
  const Counts before = Now();
  ASSERT_EQ(ZU_Success, Prepare({E1}));
  EXPECT_EQ(ZU_Success, Prepare({E1}));
  Counts c = Now();
  EXPECT_EQ(2u, c.events[E1]);
  EXPECT_EQ(1u, c.media[100]) << "the second preparation only counts the event";
  EXPECT_EQ((std::pair<ZuInt32, ZuInt32>(1, 0)), c.slots[kSoundsBank]);
  EXPECT_EQ(std::vector<ZuUInt32>{100}, MediaOpened());
  EXPECT_EQ(1, BankOpens(kSoundsBank)) << "the structure is read once, its unreadable DATA skipped";
  // Prepared, it plays; its voice holds the medium while it does.
  EXPECT_NE(0u, SE::PostEvent(E1, kObject));
  m_engine.Step(2);
  SE::StopAll();
  m_engine.Step(2);

  EXPECT_EQ(ZU_Success, Unprepare({E1}));
  EXPECT_EQ(1u, Now().events[E1]);
  EXPECT_EQ(1u, Now().media[100]);
  EXPECT_EQ(ZU_Success, Unprepare({E1}));
  EXPECT_EQ(before, Now());
  EXPECT_EQ(ZU_Success, Unprepare({E1})) << "never prepared (any more)";
  EXPECT_EQ(ZU_IDNotFound, Unprepare({EUnknown}));
}

// Commands that fail part-way leave the counts as they were; those that succeed count what they say.
TEST_F(Preparation, CommandsCountWhatTheyPrepareAndUndoAllOnFailure) {
  struct Case {
    const char* name;
    std::vector<ZuUniqueID> events;
    ZURESULT result;
    std::map<ZuUniqueID, ZuUInt32> media;  // after success
    std::vector<ZuUInt32> opened;          // loose files, in order
  };
  const Case cases[] = {
      {"list with an unknown second", {E1, EUnknown, E2}, ZU_IDNotFound, {}, {}},
      {"two sounds, one medium", {EShared}, ZU_Success, {{100, 2}}, {100}},
      {"media in file-ID order", {EOrder}, ZU_Success, {{100, 1}, {101, 1}, {102, 1}}, {100, 101, 102}},
      {"A plays B plays A", {EA}, ZU_Success, {{101, 1}, {102, 1}}, {101, 102}},
      {"an event that plays itself", {ESelf}, ZU_Success, {{100, 1}}, {100}},
      {"33 events deep", {EChain}, ZU_Fail, {}, {}},
      {"32 events deep", {EChain + 1}, ZU_Success, {{100, 1}}, {100}},
      {"a missing loose file", {E1, EMissing}, ZU_Fail, {}, {100}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Counts before = Now();
    m_engine.Hook()->ClearRecords();
    EXPECT_EQ(k.result, Prepare(k.events));
    Counts c = Now();
    if (k.result == ZU_Success) {
      EXPECT_EQ(k.media, c.media);
      EXPECT_EQ(1u, c.events[k.events[0]]);
    } else {
      EXPECT_EQ(before, c);
    }
    std::vector<ZuUInt32> opened = MediaOpened();
    if (k.result != ZU_Success) opened.erase(std::remove(opened.begin(), opened.end(), 201u), opened.end());
    EXPECT_EQ(k.opened, opened);
    if (k.result == ZU_Success) {
      EXPECT_EQ(ZU_Success, Unprepare(k.events));
    }
    EXPECT_EQ(before, Now());
  }
}

TEST_F(Preparation, ABankLoadedAsAWholeKeepsItsSlotThroughAFailedPreparation) {
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBank((ZuBankID)kLoadedBank));
  ASSERT_EQ(ZU_Success, Prepare({ELoaded}));
  Counts c = Now();
  EXPECT_EQ(2u, c.media[200]) << "the bank's copy and the preparation's";
  EXPECT_TRUE(MediaOpened().empty()) << "copied from the loaded bank";
  EXPECT_EQ((std::pair<ZuInt32, ZuInt32>(1, 0)), c.slots[kLoadedBank]);
  EXPECT_EQ(ZU_Fail, Prepare({EMissing}));
  EXPECT_EQ(c, Now());
  // A media preparation of the whole bank: its media are in memory with it.
  EXPECT_EQ(ZU_BankAlreadyLoaded, SE::PrepareBank(SE::Preparation_Load, kLoadedBank, SE::ZuBankContent_All));
  EXPECT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Unload, kLoadedBank, SE::ZuBankContent_All));
  EXPECT_EQ(c, Now());
  EXPECT_EQ(ZU_Success, Unprepare({ELoaded}));
  EXPECT_EQ(ZU_Success, SE::UnloadBank((ZuBankID)kLoadedBank, nullptr));
  EXPECT_TRUE(Now().slots.empty());
  EXPECT_TRUE(Now().media.empty());
  (void)id;
}

TEST_F(Preparation, AFailedMediaPreparationOfABankLeavesTheEventsSlotListed) {
  ASSERT_EQ(ZU_Success, Prepare({E1}));
  const Counts c = Now();
  // Its DATA cannot be read: the event's slot stays where unprepare finds it.
  EXPECT_EQ(ZU_BankReadError, SE::PrepareBank(SE::Preparation_Load, kSoundsBank, SE::ZuBankContent_All));
  EXPECT_EQ(c, Now());
  EXPECT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Load, kSoundsBank, SE::ZuBankContent_StructureOnly));
  EXPECT_EQ((std::pair<ZuInt32, ZuInt32>(2, 1)), Now().slots[kSoundsBank]);
  EXPECT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Unload, kSoundsBank, SE::ZuBankContent_All));
  EXPECT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Unload, kSoundsBank, SE::ZuBankContent_All))
      << "a bank no longer prepared as a bank gives nothing back";
  EXPECT_EQ(c, Now());
  EXPECT_EQ(ZU_Success, Unprepare({E1}));
  EXPECT_TRUE(Now().slots.empty());
}

TEST_F(Preparation, ClearingUnpreparesEveryEventWhateverItsCount) {
  ASSERT_EQ(ZU_Success, Prepare({E1, E2, EA}));
  ASSERT_EQ(ZU_Success, Prepare({E1}));
  ASSERT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Load, kSoundsBank, SE::ZuBankContent_StructureOnly));
  EXPECT_EQ(ZU_Success, SE::ClearPreparedEvents());
  Counts c = Now();
  EXPECT_TRUE(c.events.empty());
  EXPECT_TRUE(c.media.empty());
  EXPECT_EQ((std::pair<ZuInt32, ZuInt32>(1, 1)), c.slots[kSoundsBank]) << "the bank's own preparation stays";
  // Termination gives back what is still prepared (the fixture checks that nothing leaks).
  ASSERT_EQ(ZU_Success, Prepare({EShared}));
}

TEST_F(Preparation, FailuresOfAllocationAndReadsUndoEveryCommand) {
  for (const std::vector<ZuUniqueID>& cmd : std::vector<std::vector<ZuUniqueID>>{{EShared}, {E1, E2}, {EA}})
    Sweep([&] { return Prepare(cmd); }, [&] { return Unprepare(cmd); });
  Sweep([] { return SE::PrepareBank(SE::Preparation_Load, kLoadedBank, SE::ZuBankContent_All); },
        [] { return SE::PrepareBank(SE::Preparation_Unload, kLoadedBank, SE::ZuBankContent_All); });
}

// The events bank names the banks it plays from: a name that leaves the bank folder is not used
// (the bank opens by its ID), nor one with a NUL; a plain one with a space is.
TEST_F(Preparation, OnlyPlainBankNamesBecomeFileNames) {
  const std::string dir = m_engine.BanksPath();
  ToneBankExtras names;
  names.names = {{kSoundsBank, "../50"}, {kLoadedBank, std::string("60\0x", 4)}, {kSwitchBank, "Switch Bank"}};
  const std::vector<ZuUInt8> bank = ToneSoundBank(80, kMasterBus, {}, dir, {}, names);
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ASSERT_EQ(0, rename(BankPath(kSwitchBank).c_str(), (dir + "/Switch Bank.bnk").c_str()));
  ASSERT_EQ(ZU_Success, Prepare({E1, ESurface}));
  for (const std::string& p : m_engine.Hook()->OpenedPaths()) EXPECT_EQ(std::string::npos, p.find("..")) << p;
  EXPECT_EQ(1, BankOpens(kSoundsBank)) << "by its ID";
  const std::vector<std::string> opened = m_engine.Hook()->OpenedPaths();
  EXPECT_EQ(1, (int)std::count(opened.begin(), opened.end(), dir + "/Switch Bank.bnk"));
  EXPECT_EQ(nullptr, g_pBankManager->GetBankFileName(kLoadedBank)) << "a name with a NUL is not kept";
  EXPECT_EQ(ZU_Success, Unprepare({E1, ESurface}));
}

// An event whose bank went while it was prepared lives by the preparation's reference alone; clearing
// the preparations destroys it, outside the walk over the events.
TEST_F(Preparation, ClearingDestroysEventsThatOnlyThePreparationHeld) {
  ASSERT_EQ(ZU_Success, Prepare({E1, EA}));
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kEventsBank, nullptr));
  m_engine.Step(2);
  CZuEvent* e = g_pIndex->GetPtrAndAddRef<CZuEvent>(E1);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(2, e->GetRefCount()) << "the preparation's and ours";
  e->Release();
  EXPECT_EQ(ZU_Success, SE::ClearPreparedEvents());
  EXPECT_EQ(nullptr, g_pIndex->GetPtrAndAddRef<CZuEvent>(E1));
  EXPECT_EQ(nullptr, g_pIndex->GetPtrAndAddRef<CZuEvent>(EB)) << "EB was prepared through EA";
  EXPECT_TRUE(Now().media.empty());
  EXPECT_TRUE(Now().slots.empty());
}

class SwitchPreparation : public Preparation {
 protected:
  void SetUp() override { Start(true); }
};

TEST_F(SwitchPreparation, FailuresOfAllocationAndReadsUndoTheCommand) {
  ASSERT_EQ(ZU_Success, Prepare({ESurface}));
  Sweep([] { return Surface(SE::Preparation_Load, {"Grass", "Gravel"}); },
        [] { return Surface(SE::Preparation_Unload, {"Grass", "Gravel"}); });
  EXPECT_EQ(ZU_Success, Unprepare({ESurface}));
}

TEST_F(SwitchPreparation, OnlyPreparedValuesAreReadAndARollbackKeepsAnEarlierValue) {
  ASSERT_EQ(ZU_Success, Surface(SE::Preparation_Load, {"Grass"}));
  EXPECT_TRUE(MediaOpened().empty()) << "nothing depends on the value yet";
  ASSERT_EQ(ZU_Success, Prepare({ESurface}));
  EXPECT_EQ(std::vector<ZuUInt32>{300}, MediaOpened());
  EXPECT_EQ(1u, Now().media.count(300));
  EXPECT_EQ(0u, Now().media.count(301));

  // Grass again with Gravel, whose file is gone: the command fails, and Grass stays as it was.
  const std::string gravel = m_engine.BanksPath() + "/Media/301.fem";
  const std::vector<ZuUInt8> file = ConstantPcmFile(1, 4800, 3001);
  unlink(gravel.c_str());
  const Counts c = Now();
  EXPECT_EQ(ZU_Fail, Surface(SE::Preparation_Load, {"Grass", "Gravel"}));
  EXPECT_EQ(c, Now());
  ASSERT_TRUE(BankWriter::WriteFile(gravel, file));
  m_engine.Hook()->ClearRecords();
  EXPECT_EQ(ZU_Success, Surface(SE::Preparation_Load, {"Gravel"}));
  EXPECT_EQ(std::vector<ZuUInt32>{301}, MediaOpened());
  EXPECT_EQ(ZU_Success, Surface(SE::Preparation_Unload, {"Grass", "Gravel"}));
  EXPECT_TRUE(Now().media.empty());
  EXPECT_EQ(ZU_Success, Unprepare({ESurface}));
  EXPECT_TRUE(Now().slots.empty());
}

}  // namespace
