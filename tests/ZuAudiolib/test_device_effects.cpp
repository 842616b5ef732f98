// Device effects of an output device: records by slot, the one-instance-per-plug-in rule, overrides,
// bypass resets, the slot order of execution in the push, failures that leave the mix unprocessed,
// the record queries and allocation failures while rebuilding.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestDeviceEffects.h"
#include "support/ZuTestFxSettings.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

namespace {

using namespace ZuTestDeviceFx;
using ZuTest::MemHooks;

// Two channels, so each buffer pushed below holds 2 x 64 = 128 samples and the format seen by an
// effect's Init must report two channels.
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuUInt16 kFrames = 64;
// Effect share sets: 100 + plug-in, and 200 a second one of gain A.
const ZuUniqueID kFxA = 100 + kGainA, kFxB = 100 + kGainB, kFxNotDevice = 100 + kNotDevice, kFxA2 = 200;
// No effect is made under this ID, which makes a slot naming it fail with ZU_IDNotFound.
const ZuUniqueID kNotLoaded = 999;

// Holds one output device and the globals it works with. Tests load share sets, hand them to the
// device with Use, and judge the result by the records, by g_log and by the first sample that Push
// returns.
class DeviceEffects : public ::testing::Test {
 protected:
  // Goes from the memory manager up to the device, since each step allocates or looks things up
  // through the ones before it. The log is cleared after the registration, so its counts start at
  // zero for the test body.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames));
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    ASSERT_EQ(ZU_Success, RegisterAll());
    for (ZuUInt32 id : {kGainA, kGainB, kNotDevice}) m_fx.push_back(ZuTest::MakeEffect(100 + id, true, Key(id)));
    m_fx.push_back(ZuTest::MakeEffect(kFxA2, true, Key(kGainA)));
    for (CZuFxBase* p : m_fx) ASSERT_NE(nullptr, p);
    g_log = Log();
    m_pDevice = new ZuDevice();
    m_pDevice->m_speakerConfig = kStereo;
    m_baseline = MemHooks::LiveCount();
  }
  // Takes down in reverse. The device goes first because it may still refer to share sets and
  // effects, and the memory manager goes last because the others free through it.
  void TearDown() override {
    delete m_pDevice;
    for (CZuAudioDevice* p : m_shareSets) p->Release();
    for (CZuFxBase* p : m_fx) p->Release();
    CZuEffectsMgr::Term();
    m_index.Term();
    g_pIndex = nullptr;
    // The buffer settings are static and outlive the fixture, so the 64-frame length is replaced
    // here.
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
    MemHooks::TermMemoryMgr();
  }

  // An audio-device share set with these slots (slot, effect, flags: bit 0 bypass, bit 1 share set).
  CZuAudioDevice* ShareSet(ZuUniqueID in_id, std::vector<ZuTest::HircFxEntry> in_slots, bool in_bBypassAll = false) {
    ZuTest::HircAudioDevice item;
    item.id = in_id;
    item.bBypassAll = in_bBypassAll;
    item.effects = in_slots;
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success,
              ZuTest::LoadHircItem(m_index, ZuBank::HIRCType_AudioDevice, ZuTest::WriteAudioDeviceBody(item), &p));
    // The loaded reference is kept until TearDown. A failed load leaves p null, and null is also
    // what the caller gets.
    if (p) m_shareSets.push_back(static_cast<CZuAudioDevice*>(p));
    return static_cast<CZuAudioDevice*>(p);
  }
  void Use(CZuAudioDevice* in_pShareSet) {
    // TearDown releases the fixture's own reference separately, so the device is given one more.
    // Null is allowed and detaches the current share set.
    if (in_pShareSet) in_pShareSet->AddRef();
    m_pDevice->SetAudioDevice(in_pShareSet);
  }
  // One push of a stereo frame of 1.0; the first sample after the effects.
  float Push() {
    std::vector<float> data(2 * kFrames, 1.f);
    ZuAudioBuffer main;
    main.AttachContiguousDeinterleavedData(data.data(), kFrames, kFrames, kStereo);
    // The ramp from 1 to 1 leaves the level alone, so a change in data[0] comes from the effects.
    m_pDevice->PushData(&main, nullptr, ZuAudioObjects{0, nullptr, nullptr}, ZuRamp(1.f, 1.f));
    return data[0];
  }
  struct Info {
    ZuUInt32 slot;
    ZuPluginID plugin;
    ZuUniqueID id;
  };
  // The fields start at zero, so the 255 and 0xFFFFFFFF expected for "nothing there" must have
  // been written by GetEffectInfo. The index counts records in slot order and is not a slot
  // number.
  Info InfoAt(ZuUInt32 in_index) {
    Info i{};
    m_pDevice->GetEffectInfo(in_index, i.slot, i.plugin, i.id);
    return i;
  }

  CZuAudioLibIndex m_index;
  std::vector<CZuFxBase*> m_fx;
  std::vector<CZuAudioDevice*> m_shareSets;
  ZuDevice* m_pDevice = nullptr;
  long m_baseline = 0;
};

TEST_F(DeviceEffects, EffectsRunInSlotOrderOnTheMainMix) {
  // Slot 4 is listed before slot 1, so running in list order would be told apart from running in
  // slot order. Flag 0x02 marks a share set that is not bypassed.
  Use(ShareSet(1, {{4, kFxA, 0x02}, {1, kFxB, 0x02}}));
  ASSERT_EQ(2u, m_pDevice->GetNumEffects());
  EXPECT_EQ(2, g_log.nInits);
  EXPECT_EQ(2, g_log.nResets) << "each new instance is reset once";
  EXPECT_EQ(48000u, g_log.lastFormat.uSampleRate);
  EXPECT_EQ(2u, g_log.lastFormat.channelConfig.uNumChannels);
  // Each effect halves the signal, 1.0 to 0.5 to 0.25. The product is the same in either order,
  // which is why the log is compared as well.
  EXPECT_FLOAT_EQ(0.25f, Push());
  EXPECT_EQ((std::vector<ZuUInt32>{kGainB, kGainA}), g_log.order);
  const Info first = InfoAt(0), second = InfoAt(1);
  EXPECT_EQ(1u, first.slot);
  EXPECT_EQ(Key(kGainB), first.plugin);
  EXPECT_EQ(kFxB, first.id);
  EXPECT_EQ(4u, second.slot);
  EXPECT_EQ(kFxA, second.id);
  for (ZuUInt32 index : {2u, 255u, 0xFFFFFFFFu}) {
    const Info none = InfoAt(index);
    EXPECT_EQ(255u, none.slot);
    EXPECT_EQ(0xFFFFFFFFu, none.plugin);
    EXPECT_EQ(0u, none.id);
  }
}

TEST_F(DeviceEffects, APlugInRunsOncePerDevice) {
  // The two slots name different effect IDs of the same plug-in, so the rule must compare plug-ins
  // and not share set IDs.
  Use(ShareSet(1, {{0, kFxA, 0x02}, {1, kFxA2, 0x02}}));
  EXPECT_EQ(1u, m_pDevice->GetNumEffects()) << "the second slot's record is erased";
  EXPECT_EQ(0u, InfoAt(0).slot);
  // Asking for the refused slot directly gives the reason, and the failed attempt leaves no record
  // behind.
  EXPECT_EQ(ZU_MaxReached, m_pDevice->UpdateEffect(1));
  EXPECT_EQ(1u, m_pDevice->GetNumEffects());

  // Kept by its bypass, the second slot's record blocks the first slot's rebuild too.
  m_pDevice->UpdateBypassEffect(1, true);
  ASSERT_EQ(2u, m_pDevice->GetNumEffects());
  EXPECT_EQ(ZU_MaxReached, m_pDevice->UpdateEffect(0));
  EXPECT_EQ(255u, InfoAt(0).slot) << "nothing runs";
  EXPECT_FLOAT_EQ(1.f, Push());
}

TEST_F(DeviceEffects, OverridesReplaceAndGiveBack) {
  // ID 0 means "drop the override".
  EXPECT_EQ(ZU_Success, m_pDevice->OverrideEffect(3, 0));
  EXPECT_EQ(0u, m_pDevice->GetNumEffects()) << "nothing to give back, nothing made";

  Use(ShareSet(1, {{0, kFxA, 0x02}}));
  EXPECT_EQ(kFxA, m_pDevice->GetEffectShareSetID(0));
  // An effect share set of another plug-in takes the slot.
  EXPECT_EQ(ZU_Success, m_pDevice->OverrideEffect(0, kFxB));
  EXPECT_EQ(kFxB, m_pDevice->GetEffectShareSetID(0));
  EXPECT_EQ(Key(kGainB), InfoAt(0).plugin);
  Push();
  EXPECT_EQ((std::vector<ZuUInt32>{kGainB}), g_log.order);
  // The old effect is gone even though the new one could not be found: the record stays, but
  // without an instance, so the slot is reported as 255.
  EXPECT_EQ(ZU_IDNotFound, m_pDevice->OverrideEffect(0, kNotLoaded));
  EXPECT_EQ(1u, m_pDevice->GetNumEffects()) << "the override keeps its record";
  EXPECT_EQ(255u, InfoAt(0).slot);
  EXPECT_EQ(ZU_Success, m_pDevice->OverrideEffect(0, 0));
  EXPECT_EQ(kFxA, InfoAt(0).id) << "the share set's own again";
}

TEST_F(DeviceEffects, ABypassedEffectIsResetInItsFirstBypassedFrameOnly) {
  Use(ShareSet(1, {{0, kFxA, 0x02}}));
  // Taken after the build, whose own reset would otherwise be counted with those caused by
  // bypassing.
  const int nResets = g_log.nResets;
  EXPECT_FLOAT_EQ(0.5f, Push());
  m_pDevice->UpdateBypassEffect(0, true);
  m_pDevice->UpdateBypassAll(true);  // a second change in the same frame still gives one reset
  EXPECT_FLOAT_EQ(1.f, Push());
  EXPECT_EQ(nResets + 1, g_log.nResets);
  EXPECT_FLOAT_EQ(1.f, Push());
  // An effect runs when neither its own bypass nor bypass-all is set, so lifting one of the two is
  // not enough here.
  m_pDevice->UpdateBypassAll(false);
  EXPECT_FLOAT_EQ(1.f, Push()) << "its own bypass holds";
  EXPECT_EQ(nResets + 1, g_log.nResets);
  m_pDevice->UpdateBypassEffect(0, false);
  EXPECT_FLOAT_EQ(0.5f, Push());
  EXPECT_EQ(nResets + 1, g_log.nResets) << "runs again without a reset";
  // Bypass-all alone resets too.
  m_pDevice->UpdateBypassAll(true);
  EXPECT_FLOAT_EQ(1.f, Push());
  EXPECT_EQ(nResets + 2, g_log.nResets);
}

TEST_F(DeviceEffects, AFailedSlotLeavesTheMixUnprocessed) {
  // initResult is what the plug-in's Init returns, and expected is what UpdateEffect makes of it.
  // An Init that fails with ZU_InsufficientMemory comes back as ZU_Fail.
  struct Case {
    const char* what;
    ZuUniqueID fx;
    ZURESULT initResult;
    ZURESULT expected;
  } cases[] = {
      {"not a device effect", kFxNotDevice, ZU_Success, ZU_NotCompatible},
      {"its Init fails", kFxA, ZU_InsufficientMemory, ZU_Fail},
      {"its share set is not loaded", kNotLoaded, ZU_Success, ZU_IDNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.initResult = c.initResult;
    // The position in the table gives the IDs 10, 11 and 12, so each case loads a share set of its
    // own.
    Use(ShareSet(10 + (ZuUniqueID)(&c - cases), {{0, c.fx, 0x02}}));
    EXPECT_EQ(c.expected, m_pDevice->UpdateEffect(0));
    EXPECT_EQ(0u, m_pDevice->GetNumEffects()) << "the slot is left empty";
    EXPECT_FLOAT_EQ(1.f, Push());
    EXPECT_TRUE(g_log.order.empty());
  }
  g_log.initResult = ZU_Success;
  Use(ShareSet(20, {}));
  EXPECT_EQ(ZU_Success, m_pDevice->UpdateEffect(0)) << "a share set naming nothing there";
  EXPECT_EQ(0u, m_pDevice->GetNumEffects());
}

TEST_F(DeviceEffects, ASlotTheNewShareSetDoesNotNameLosesItsRecord) {
  Use(ShareSet(1, {{0, kFxA, 0x02}, {2, kFxB, 0x02}}));
  ASSERT_EQ(2u, m_pDevice->GetNumEffects());
  // Slot 2 is named by both share sets and keeps a record; slot 0 is named by the first alone and
  // loses its own.
  Use(ShareSet(2, {{2, kFxB, 0x02}}));
  ASSERT_EQ(1u, m_pDevice->GetNumEffects());
  EXPECT_EQ(2u, InfoAt(0).slot);
  Use(nullptr);
  EXPECT_EQ(0u, m_pDevice->GetNumEffects());
  EXPECT_FLOAT_EQ(1.f, Push());
}

TEST_F(DeviceEffects, ClearingTerminatesTheInstancesAndKeepsTheRecords) {
  // Flag 0x03 sets bypass and share set together, which gives slot 0 a state that can be looked
  // for after the clear.
  Use(ShareSet(1, {{0, kFxA, 0x03}, {1, kFxB, 0x02}}));
  m_pDevice->ClearEffects();
  EXPECT_EQ(2u, m_pDevice->GetNumEffects());
  EXPECT_EQ(255u, InfoAt(0).slot);
  EXPECT_TRUE(m_pDevice->EffectInfos()[0].m_bypass.m_bBypass);
  EXPECT_FLOAT_EQ(1.f, Push());
  // The records alone are enough to build the instances again.
  EXPECT_EQ(ZU_Success, m_pDevice->UpdateEffects(true));
  EXPECT_EQ(kFxB, InfoAt(1).id);
}

TEST_F(DeviceEffects, ARebuildThatRunsOutOfMemoryLeavesTheSlotEmpty) {
  Use(ShareSet(1, {{0, kFxA, 0x02}}));
  const long live = MemHooks::LiveCount();
  // Round n lets the n-th allocation of the rebuild fail. The loop ends with the first n that is
  // beyond the last allocation, when no failure happened.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    MemHooks::FailAt(n);
    const ZURESULT e = m_pDevice->UpdateEffect(0);
    const bool bFailed = MemHooks::FailureHappened();
    // Disarmed before the checks and the recovery below, so that these allocate normally.
    MemHooks::Reset();
    if (e == ZU_Success) {
      EXPECT_EQ(kFxA, InfoAt(0).id);
    } else {
      EXPECT_EQ(ZU_InsufficientMemory, e);
      EXPECT_EQ(255u, InfoAt(0).slot);
      EXPECT_FLOAT_EQ(1.f, Push());
    }
    // A rebuild without failures brings each round back to the same state, so a live count other
    // than the first one means that the failed attempt leaked.
    ASSERT_EQ(ZU_Success, m_pDevice->UpdateEffect(0));
    EXPECT_EQ(live, MemHooks::LiveCount());
    if (!bFailed) break;
  }
}

}  // namespace
