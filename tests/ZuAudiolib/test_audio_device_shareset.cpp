// Audio-device share sets: their bank item read whole and bounded, and an output device made on the
// sink a loaded share set names, with its own copy of the share set's parameters.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestScriptedSink.h"

using namespace ZuTest;

namespace {

// A sink whose parameters are the system sink's: a 12-byte block that Init must be given whole.
const ZuUInt32 kParamSinkCompany = 0x41;
const ZuUInt32 kParamSinkPlugin = 0x5D;
const ZuPluginID kParamSinkKey = (kParamSinkPlugin << 16) | (kParamSinkCompany << 4) | ZuPluginTypeSink;

ZURESULT RegisterParamSink() {
  return CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSink, kParamSinkCompany, kParamSinkPlugin, ScriptedSink::Create,
                                       ZuCreateSystemSinkParam, nullptr);
}

const ZuUInt32 kFivePointOne = 0x60F;

// Allow 3D audio, headphones stereo, surround 5.1 (serialised), objects on, threshold 12.
std::vector<uint8_t> SystemBlock() {
  ByteWriter b;
  b.U8(1).U32(ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)));
  b.U32(ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(kFivePointOne))).U8(1).U16(12);
  return b.Data();
}

HircAudioDevice FullItem() {
  HircAudioDevice d;
  d.id = 500;
  d.pluginID = kParamSinkKey;
  d.params = SystemBlock();
  d.media = {601, 602};
  d.curves.push_back({7, 0, 2, 3, 8, 0, {{0.f, 1.f, 4}, {1.f, 0.f, 4}}});
  d.stateChunk = {1, 3, 2, 0, 0};  // one state property (ID 3, accumulation 2), no groups
  d.properties = {{3, 2, 0.25f}, {200, 0, -6.f}};
  d.bBypassAll = true;
  d.effects = {{0, 701, 3}, {2, 702, 0}};
  return d;
}

class AudioDeviceItem : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    ASSERT_EQ(ZU_Success, RegisterParamSink());
  }
  void TearDown() override {
    CZuEffectsMgr::Term();
    NodeTest::TearDown();
  }
  ZURESULT LoadDevice(const std::vector<uint8_t>& in_body, CZuAudioDevice** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT e = Load(ZuBank::HIRCType_AudioDevice, in_body, &p);
    if (out_pp) *out_pp = static_cast<CZuAudioDevice*>(p);
    return e;
  }
};

TEST_F(AudioDeviceItem, ReadsTheSinkItsParametersAndWhatDrivesThem) {
  CZuAudioDevice* p = nullptr;
  ASSERT_EQ(ZU_Success, LoadDevice(WriteAudioDeviceBody(FullItem()), &p));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(kParamSinkKey, p->GetFXID());
  const SystemSinkParams* pParams = static_cast<const SystemSinkParams*>(p->GetFXParam());
  ASSERT_NE(nullptr, pParams);
  EXPECT_TRUE(pParams->m_bAllow3DAudio);
  EXPECT_EQ(ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(kFivePointOne)), ZU::ChannelConfig::Serialize(pParams->m_surroundConfig));
  EXPECT_EQ(12u, pParams->m_uMinAudioObjectThreshold);
  ASSERT_EQ(2u, p->GetMediaCount());
  EXPECT_EQ(601u, p->GetMediaID(0));
  EXPECT_EQ(602u, p->GetMediaID(1));
  EXPECT_EQ(1u, p->RtpcCurves().Length());
  EXPECT_TRUE(p->HaveStateData());
  ASSERT_EQ(2u, p->GetPropertyCount());
  EXPECT_EQ(200u, p->GetProperty(1).propertyId);
  EXPECT_EQ(-6.f, p->GetProperty(1).fValue);
  EXPECT_TRUE(p->EffectSlots().GetBypassAll());
  EXPECT_TRUE(p->EffectSlots().GetBypassEffect(0));
  EXPECT_EQ(702u, p->EffectSlots().GetFXID(2));
  ZuPluginID key = 0;
  EXPECT_TRUE(CZuAudioDevice::FindSinkPlugin(500, key));
  EXPECT_EQ(kParamSinkKey, key);
  EXPECT_FALSE(CZuAudioDevice::FindSinkPlugin(501, key));
}

// No plug-in: nothing to create and the block is stepped over; a plug-in not registered here keeps
// its ID only; one whose parameters refuse the block fails the item.
TEST_F(AudioDeviceItem, PluginCases) {
  struct Case {
    const char* what;
    ZuPluginID plugin;
    std::vector<uint8_t> block;
    ZURESULT expected;
    bool bParams;
  } cases[] = {
      {"no plug-in", 0xFFFFFFFF, {1, 2, 3}, ZU_Success, false},
      {"not registered", 0x00990007, {1, 2, 3}, ZU_Success, false},
      {"a short block", kParamSinkKey, {1, 2, 3, 4}, ZU_InvalidParameter, false},
      {"the dummy sink", CZuSinkDummy::kPluginKey, {}, ZU_Success, true},
  };
  ZuUniqueID id = 510;
  ZuPluginID key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircAudioDevice d;
    d.id = ++id;
    d.pluginID = c.plugin;
    d.params = c.block;
    CZuAudioDevice* p = nullptr;
    EXPECT_EQ(c.expected, LoadDevice(WriteAudioDeviceBody(d), &p));
    if (c.expected != ZU_Success) {
      EXPECT_EQ(nullptr, p);
      EXPECT_FALSE(CZuAudioDevice::FindSinkPlugin(d.id, key)) << "nothing stays indexed";
      continue;
    }
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.plugin, p->GetFXID());
    EXPECT_EQ(c.bParams, p->GetFXParam() != nullptr);
  }
}

// Every cut of the item short of its end, and counts that claim more than the bytes hold.
TEST_F(AudioDeviceItem, ShortBytesAreABankReadErrorAndLeaveNothing) {
  const std::vector<uint8_t> whole = WriteAudioDeviceBody(FullItem());
  for (size_t n = 4; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ZU_BankReadError, LoadDevice(Media::Cut(whole, n)));
    ZuPluginID key = 0;
    EXPECT_FALSE(CZuAudioDevice::FindSinkPlugin(500, key));
  }
  HircAudioDevice d;
  d.id = 520;
  std::vector<uint8_t> body = WriteAudioDeviceBody(d);
  Media::PutU32At(body, 8, 1000);  // parameter block size
  EXPECT_EQ(ZU_BankReadError, LoadDevice(body));
  body = WriteAudioDeviceBody(d);
  body[12] = 50;  // media count
  EXPECT_EQ(ZU_BankReadError, LoadDevice(body));
  EXPECT_EQ(0u, m_index.m_AllIndex[CZuIndexable::FxAudioDevice].Length());
}

// A failed allocation fails the item with nothing left, or is one the item may do without; either
// way releasing what loaded leaves no block.
TEST_F(AudioDeviceItem, FailingAllocationsLeaveNothingBehind) {
  const std::vector<uint8_t> body = WriteAudioDeviceBody(FullItem());
  long n = 1;
  for (; n < 1000; ++n) {
    SCOPED_TRACE(n);
    const long live = MemHooks::LiveCount();
    MemHooks::FailAt(n);
    CZuAudioDevice* p = nullptr;
    const ZURESULT e = LoadDevice(body, &p);
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    EXPECT_EQ(e == ZU_Success, p != nullptr);
    if (p) {
      Forget(p);
      p->Release();
    }
    CZuAudioDevice* pLeft = CZuAudioDevice::Find(500);
    EXPECT_EQ(nullptr, pLeft);
    if (pLeft) pLeft->Release();
    EXPECT_EQ(live, MemHooks::LiveCount());
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, e);
      break;
    }
  }
  EXPECT_GT(n, 3) << "the item allocates its parameters, media, curves and slots";
}

// The whole engine (not offline): the Init bank's share set names the sink of the main device.
class AudioDeviceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    // The engine does not own the plug-in registry yet: the built-in sinks are listed here.
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    ASSERT_EQ(ZU_Success, RegisterParamSink());
  }
  void TearDown() override {
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost());
  }
  static HircItemSpec Item(ZuUInt8 in_uType, ZuUInt32 in_id, const std::vector<uint8_t>& in_body) {
    return HircItemSpec(in_uType, in_id, std::vector<ZuUInt8>(in_body.begin() + 4, in_body.end()));
  }
  static HircItemSpec ShareSetItem(const HircAudioDevice& in_item) {
    return Item(ZuBank::HIRCType_AudioDevice, in_item.id, WriteAudioDeviceBody(in_item));
  }
  static HircItemSpec BusItem(ZuUInt32 in_id, ZuUInt32 in_parent, ZuUInt32 in_shareSet) {
    HircBus b;
    b.id = in_id;
    b.parent = in_parent;
    b.deviceShareset = in_shareSet;
    return Item(ZuBank::HIRCType_Bus, in_id, WriteBusBody(b));
  }
  static CZuBus* FindTopBus(ZuUniqueID in_id) {
    for (ZuUInt32 i = 0; i < CZuBus::NumTopBusses(); ++i)
      if (CZuBus::TopBus(i)->ID() == in_id) return CZuBus::TopBus(i);
    return nullptr;
  }
  // A bank holding the share set; the main device made on it in the next frame.
  void InitOn(const HircAudioDevice& in_item) { InitOn(in_item.id, {ShareSetItem(in_item)}); }
  void InitOn(ZuUniqueID in_shareSet, const std::vector<HircItemSpec>& in_items) {
    BankWriter w;
    w.Header().Hierarchy(in_items);
    ZuBankID bank = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), bank));
    ZuOutputSettings main{};
    main.audioDeviceShareset = in_shareSet;
    main.idDevice = 1;
    ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(main));
    m_engine.Step();
  }
  ZuTest::Engine m_engine;
};

TEST_F(AudioDeviceOutput, TheDeviceRunsTheSinkTheShareSetNames) {
  HircAudioDevice d;
  d.id = 800;
  d.pluginID = CZuSinkDummy::kPluginKey;
  InitOn(d);
  ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
  ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, pDevice);
  EXPECT_EQ(800u, pDevice->m_userSettings.audioDeviceShareset);
  EXPECT_EQ(CZuSinkDummy::kPluginKey, pDevice->m_uSinkPluginID);
  EXPECT_EQ(ZuDevice::eActive, pDevice->m_eState) << "a real sink of its own, not a fallback";
}

TEST_F(AudioDeviceOutput, TheSinkGetsItsOwnCopyOfTheShareSetsParameters) {
  HircAudioDevice d = FullItem();
  d.id = 810;
  InitOn(d);
  ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, pDevice);
  EXPECT_EQ(kParamSinkKey, pDevice->m_uSinkPluginID);
  CZuAudioDevice* pShareSet = CZuAudioDevice::Find(810);
  ASSERT_NE(nullptr, pShareSet);
  const SystemSinkParams* pParams = static_cast<const SystemSinkParams*>(pDevice->m_pSinkParams);
  ASSERT_NE(nullptr, pParams);
  EXPECT_NE(pShareSet->GetFXParam(), pDevice->m_pSinkParams);
  EXPECT_TRUE(pParams->m_bAllow3DAudio);
  EXPECT_TRUE(pParams->m_bEnableObjects);
  EXPECT_EQ(12u, pParams->m_uMinAudioObjectThreshold);
  // The device keeps the share set and a subscription through which game syncs reach the clone.
  EXPECT_EQ(pShareSet, pDevice->m_spAudioDevice);
  EXPECT_EQ(pDevice->m_pSinkParams, pDevice->m_sinkSub.pParam);
  const ZuUInt8 off = 0;
  ASSERT_EQ(ZU_Success, pDevice->m_sinkSub.SetParam(0, &off, sizeof(off)));
  EXPECT_FALSE(pParams->m_bAllow3DAudio);
  EXPECT_TRUE(static_cast<const SystemSinkParams*>(pShareSet->GetFXParam())->m_bAllow3DAudio)
      << "the share set's own parameters are left alone";
  // The dummy gives both up.
  ASSERT_EQ(ZU_Success, pDevice->CreateDummy(ZuDevice::eForcedDummy));
  EXPECT_EQ(nullptr, pDevice->m_spAudioDevice);
  EXPECT_EQ(ZU_Fail, pDevice->m_sinkSub.SetParam(0, &off, sizeof(off)));
  pShareSet->Release();
}

// Buses feed the device of their share set: when that share set's sink is missing the buses move to
// "System" with the device, and a replaced output takes the buses of the share set it replaces.
TEST_F(AudioDeviceOutput, TopBusesFollowTheShareSetTheirDeviceEndsOn) {
  HircAudioDevice missing;
  missing.id = 820;
  missing.pluginID = (0x77u << 16) | (0x41u << 4) | ZuPluginTypeSink;  // not registered
  HircAudioDevice other;
  other.id = 821;
  other.pluginID = CZuSinkDummy::kPluginKey;
  InitOn(820, {ShareSetItem(missing), ShareSetItem(other), BusItem(900, 0, 820), BusItem(901, 900, 0),
               BusItem(902, 0, 821)});
  ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, pDevice);
  EXPECT_EQ(ZuDevice::kSystemShareSet, pDevice->m_userSettings.audioDeviceShareset);
  EXPECT_EQ(CZuOutputMgr::Failed, CZuOutputMgr::m_mainDeviceState.load());
  CZuBus* pTop = FindTopBus(900);
  CZuBus* pUntouched = FindTopBus(902);
  ASSERT_TRUE(pTop && pUntouched);
  EXPECT_EQ(ZuDevice::kSystemShareSet, pTop->DeviceShareset());
  CZuBus* pChild = static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, 901));
  ASSERT_NE(nullptr, pChild);
  EXPECT_EQ(ZuDevice::kSystemShareSet, pChild->DeviceShareset()) << "a child bus follows its top bus";
  pChild->Release();
  EXPECT_EQ(821u, pUntouched->DeviceShareset()) << "a bus of another share set stays";
  EXPECT_EQ(pDevice, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pTop, 1)));

  // Replacing the "System" output by share set 821 takes bus 900 along; no share set keeps the old one.
  ZuOutputSettings next{};
  next.audioDeviceShareset = 821;
  next.idDevice = 1;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::ReplaceOutput(next, 0));
  m_engine.Step();
  pDevice = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, pDevice);
  EXPECT_EQ(821u, pDevice->m_userSettings.audioDeviceShareset);
  EXPECT_EQ(CZuSinkDummy::kPluginKey, pDevice->m_uSinkPluginID);
  EXPECT_EQ(821u, pTop->DeviceShareset());
  EXPECT_EQ(821u, pUntouched->DeviceShareset());
  next.audioDeviceShareset = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::ReplaceOutput(next, 0));
  m_engine.Step();
  EXPECT_EQ(821u, CZuOutputMgr::GetPrimaryDevice()->m_userSettings.audioDeviceShareset);
  EXPECT_EQ(821u, pTop->DeviceShareset());
}

// A top bus naming a secondary output's share set mixes into that output for its listener, and the
// main output no longer renders that listener.
TEST_F(AudioDeviceOutput, ABusOfASecondaryShareSetReachesThatOutput) {
  HircAudioDevice main;
  main.id = 830;
  main.pluginID = CZuSinkDummy::kPluginKey;
  HircAudioDevice second;
  second.id = 831;
  second.pluginID = CZuSinkDummy::kPluginKey;
  InitOn(830, {ShareSetItem(main), ShareSetItem(second), BusItem(930, 0, 830), BusItem(931, 0, 831)});
  ZuOutputSettings settings{};
  settings.audioDeviceShareset = 831;
  settings.idDevice = 1;
  const ZuGameObjectID listener = 5;
  ZuOutputDeviceID id = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::AddOutput(settings, &id, &listener, 1));
  m_engine.Step();
  ZuDevice* pMain = CZuOutputMgr::GetPrimaryDevice();
  ZuDevice* pSecond = CZuOutputMgr::GetDevice(id);
  ASSERT_TRUE(pMain && pSecond && pMain != pSecond);
  CZuBus* pMainBus = FindTopBus(930);
  CZuBus* pSecondBus = FindTopBus(931);
  ASSERT_TRUE(pMainBus && pSecondBus);
  EXPECT_EQ(pSecond, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pSecondBus, listener)));
  EXPECT_EQ(nullptr, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pSecondBus, 6))) << "not its listener";
  EXPECT_EQ(pMain, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pMainBus, 6)));
  EXPECT_EQ(nullptr, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pMainBus, listener)))
      << "a listener of another output is not the main output's";
}

}  // namespace
