// The output manager over scripted sinks: sink creation and its fallbacks, the configurations kept,
// listener sets, removal and replacement, the frame budget, suspension with its fade, silent mode,
// output capture names across devices, and a steady frame that allocates nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPipelineHost.h"
#include "support/ZuTestCaptureNames.h"
#include "support/ZuTestAudioDevices.h"
#include "support/ZuTestScriptedSink.h"

namespace {

using ZU::ChannelConfig::Serialize;
using ZuTest::MemHooks;
using ZuTest::ScriptedSink;

constexpr ZuUniqueID kShareSet = 0x5C5C0001;  // a share set whose sink is the scripted one
// Runs on the same scripted sink as kShareSet, so outputs of the two differ by share set alone.
constexpr ZuUniqueID kOtherShareSet = 0x5C5C0002;

// One status callback as the tests need it; the context and the device number are not kept.
struct StatusEvent {
  ZuUniqueID shareSet;
  ZuAudioDeviceEvent event;
  ZURESULT result;
};
// Global because the status callback has no cookie through which a fixture could be reached. SetUp
// empties it, and so do tests that count the events of one phase.
std::vector<StatusEvent> g_events;
void OnStatus(ZU::IZuGlobalPluginContext*, ZuUniqueID in_shareSet, ZuUInt32, ZuAudioDeviceEvent in_event,
              ZURESULT in_result) {
  g_events.push_back({in_shareSet, in_event, in_result});
}
// Adds up comparisons, each worth 0 or 1. Both the event and its result must match, so a failed
// initialisation is not counted as a successful one.
int CountEvents(ZuAudioDeviceEvent in_event, ZURESULT in_result) {
  int n = 0;
  for (const StatusEvent& e : g_events) n += e.event == in_event && e.result == in_result;
  return n;
}

// A configuration of 0 asks for nothing in particular, which leaves the choice to the device.
ZuOutputSettings Settings(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice = 0, ZuUInt32 in_cfg = 0) {
  ZuOutputSettings s{};
  s.audioDeviceShareset = in_shareSet;
  s.idDevice = in_idDevice;
  s.channelConfig = ZU::ChannelConfig::Deserialize(in_cfg);
  return s;
}

ZuListenerSet Listeners(std::initializer_list<ZuGameObjectID> in_ids) {
  ZuListenerSet set;
  for (ZuGameObjectID id : in_ids) set.Set(id);
  return set;
}

// Tests the output manager directly, without the engine or its message queue, so each call takes
// effect before it returns. Init leaves a provisional dummy as the primary device, and a test
// replaces it through InitMainDevice when it wants the scripted sink.
class OutputMgrTest : public ::testing::Test {
 protected:
  // The plug-in registry has to be up before the scripted sink is registered, and the share sets
  // that name the sink follow it. ResetStandIn clears the manager before Init makes the first
  // device.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_host.Start(512));
    CZuSpeakerPan::Init();
    g_PDSettings = ZuPlatformInitSettings();
    // Four refills set the shortest suspend delay: 4 buffers of 10 ms make 40 ms, which the
    // suspension test relies on.
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    // A fresh ring of three buffers makes 3 the budget of a sink that has just been opened.
    m_script.uRingBuffers = 3;
    ASSERT_EQ(ZU_Success, ScriptedSink::Register(m_script));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kShareSet, ScriptedSink::kPluginKey));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kOtherShareSet, ScriptedSink::kPluginKey));
    g_events.clear();
    CZuOutputMgr::ResetStandIn();
    CZuOutputMgr::SetSinkCallback(OnStatus);
    ASSERT_EQ(ZU_Success, CZuOutputMgr::Init());
  }
  // Tears down in the reverse order: the devices go first, because their sinks were made from
  // plug-ins in the registry. The host's Stop comes last so that it can report whatever is still
  // allocated.
  void TearDown() override {
    CZuOutputMgr::Term();
    CZuOutputMgr::SetSinkCallback(nullptr);
    m_shareSets.Clear();
    CZuEffectsMgr::Term();
    CZuSpeakerPan::Term();
    EXPECT_TRUE(m_host.Stop()) << "output blocks left behind";
  }

  // One frame of a stereo mix, every sample in_f, pushed to every device, then the frame's end.
  void PushFrame(float in_f) {
    // A local mix with its samples taken from the buffer cache. They are given back at the end,
    // after each device has read them and the frame has been closed.
    ZuPipelineBuffer mix;
    mix.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    mix.uMaxFrames = 512;
    ASSERT_EQ(ZU_Success, mix.GetCachedBuffer());
    for (ZuUInt32 c = 0; c < 2; ++c)
      for (ZuUInt32 k = 0; k < 512; ++k) mix.GetChannel(c)[k] = in_f;
    mix.uValidFrames = 512;
    const ZuAudioObjects none = {0, nullptr, nullptr};
    for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem)
      p->PushData(&mix, nullptr, none, ZuRamp(1.f, 1.f));
    CZuOutputMgr::EndOfFrame();
    mix.ReleaseCachedBuffer();
  }

  ZuTest::PipelineHost m_host;
  ZuTest::AudioDeviceShareSets m_shareSets;
  // Changing this copy has no effect until it is handed over with ScriptedSink::SetScript.
  ScriptedSink::Script m_script;
};

TEST_F(OutputMgrTest, StartsOnAProvisionalDummyAndTheBudgetComesFromItAfterSilentMode) {
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, CZuOutputMgr::m_listDevices.pFirst);
  // The provisional device has a device half of all ones and a share set half of 0.
  EXPECT_EQ(0xFFFFFFFF00000000ull, p->m_uDeviceID);
  EXPECT_TRUE(p->RunsDummy());
  EXPECT_EQ(ZuDevice::eActive, p->m_eState);
  EXPECT_EQ(0x3102u, Serialize(p->m_speakerConfig));
  EXPECT_EQ(CZuOutputMgr::PreInitBank, CZuOutputMgr::m_mainDeviceState.load());
  // No real sink clocks the engine: the first budget enters silent mode, then the dummy asks for one.
  EXPECT_EQ(0u, CZuOutputMgr::IsDataNeeded());
  // The first budget was spent on the change to silent mode and came back as 0. From the second
  // call on the dummy is asked and wants one buffer.
  EXPECT_TRUE(CZuOutputMgr::m_bAllSecondaryOutputs.load());
  EXPECT_EQ(1u, CZuOutputMgr::IsDataNeeded());
  // Output 0 means the primary device. With it gone the list is empty, and an empty list needs no
  // data.
  EXPECT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, true));
  EXPECT_EQ(nullptr, CZuOutputMgr::GetPrimaryDevice());
  EXPECT_EQ(0u, CZuOutputMgr::IsDataNeeded());
}

// InitMainDevice replaces the provisional dummy instead of joining it, so the list still has one
// entry. From then on the budget is the number of free buffers in the sink's ring.
TEST_F(OutputMgrTest, MainDeviceOnTheScriptedSinkAsksForItsFreeBuffers) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 7)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
  EXPECT_EQ(ZuDevice::eActive, p->m_eState);
  EXPECT_EQ(1u, CZuOutputMgr::m_listDevices.uLength);
  EXPECT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, ZU_Success));
  EXPECT_EQ(3u, CZuOutputMgr::IsDataNeeded());  // the scripted ring holds 3 buffers
  EXPECT_FALSE(CZuOutputMgr::m_bAllSecondaryOutputs.load());
  ZuUInt32 uOutputID = 0;
  ZuPluginID pluginID = 0;
  // Gives back the device number that was asked for and the key of the plug-in that runs it.
  p->GetOutputID(uOutputID, pluginID);
  EXPECT_EQ(7u, uOutputID);
  EXPECT_EQ(ScriptedSink::kPluginKey, pluginID);
  // The same device again: nothing is done.
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 7)));
  EXPECT_EQ(p, CZuOutputMgr::GetPrimaryDevice());
  // The created count is still 1, so the repeated call did not close and reopen the sink.
  EXPECT_EQ(1u, ScriptedSink::Created());
}

// The sink may answer with a configuration other than the one asked for. A valid one is stored
// with a lone back pair moved to the sides: 5.1 has mask 0x3F, whose back bits 0x30 become 0x600,
// giving 0x60F and the packed value 0x60F106. An unusable answer costs the device its sink.
TEST_F(OutputMgrTest, AnsweredConfigurationsAreValidatedAndSurroundPairsNormalised) {
  struct Case {
    ZuUInt32 answer;
    ZuUInt32 stored;  // 0: refused, the device falls back to a dummy
  };
  const Case cases[] = {
      {0x3F106, 0x60F106},  // 5.1 with back speakers: side speakers
      {0x63F108, 0x63F108},  // 7.1 keeps both pairs
      {0x33104, 0x603104},  // quad with back speakers
      {0x3102, 0x3102},
      {0x3502, 0},  // unknown type
      {0x3100, 0},  // no channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    m_script.uAnswerConfig = c.answer;
    ScriptedSink::SetScript(m_script);
    ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
    ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
    ASSERT_NE(nullptr, p);
    if (c.stored) {
      EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
      EXPECT_EQ(c.stored, Serialize(p->m_speakerConfig));
    } else {
      // Refused by the device: "System" has no platform sink here, so the forced dummy runs.
      EXPECT_TRUE(p->RunsDummy());
      EXPECT_EQ(ZuDevice::eForcedDummy, p->m_eState);
      EXPECT_EQ(ZuDevice::kSystemShareSet, p->m_userSettings.audioDeviceShareset);
      EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, ZU_NotCompatible));
    }
    // Without the removal the next round would find the same device already in place and would not
    // ask the sink again.
    ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, false));
    g_events.clear();
  }
  // Includes the sinks whose answers were refused: those must be freed as well.
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
}

// Two kinds of failure end in a dummy, and the device state tells them apart. eActive means the
// dummy is final; eForcedDummy means the real sink is still wanted and is tried again. The last
// part covers a sink that fails later, while it is running.
TEST_F(OutputMgrTest, FailedSinksFallBackAndAreRetriedUnlessIncompatible) {
  // Not compatible with the device: the dummy, final; never retried.
  m_script.initResults = {ZU_DeviceNotCompatible};
  ScriptedSink::SetScript(m_script);
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  EXPECT_TRUE(p->RunsDummy());
  EXPECT_EQ(ZuDevice::eActive, p->m_eState);
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, ZU_DeviceNotCompatible));
  // Passing true asks for re-initialisation now, without waiting for a retry time. The created
  // count of 1 shows that even this leaves an incompatible device alone.
  for (int i = 0; i < 3; ++i) CZuOutputMgr::ManageDevicesState(true);
  EXPECT_EQ(1u, ScriptedSink::Created());
  ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, false));

  // Another failure: the forced dummy, and the real sink again at the next re-initialisation.
  m_script.initResults = {ZU_Fail};
  ScriptedSink::SetScript(m_script);
  g_events.clear();
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  p = CZuOutputMgr::GetPrimaryDevice();
  EXPECT_TRUE(p->RunsDummy());
  EXPECT_EQ(ZuDevice::eForcedDummy, p->m_eState);
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, ZU_Fail));
  // The script fails once, so this second attempt succeeds. The same call returns the new sink's
  // budget, its 3 free buffers.
  const ZuUInt32 uBudget = CZuOutputMgr::ManageDevicesState(true);
  EXPECT_EQ(3u, uBudget);
  EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
  EXPECT_EQ(ZuDevice::eActive, p->m_eState);
  // One sink for the failed attempt and one for the retry; setting a script starts this count
  // again.
  EXPECT_EQ(2u, ScriptedSink::Created());

  // The platform loses the stream: SystemRemoval, the dummy at once, the real sink when retried.
  m_script.initResults = {};
  m_script.dataNeededResults = {ZU_Fail};
  ScriptedSink::SetScript(m_script);
  g_events.clear();
  // Tick 0 is a retry time: the real sink is back in the same budget, and asked again.
  EXPECT_EQ(3u, CZuOutputMgr::IsDataNeeded());
  // In this single call the sink reports its failure, the device drops to a dummy, a new sink is
  // made and that one is asked for its budget. The two events counted here are the loss and the
  // return.
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_SystemRemoval, ZU_Success));
  EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
  EXPECT_EQ(1u, ScriptedSink::Created());  // since the script was set
  EXPECT_EQ(1, CountEvents(ZuAudioDeviceEvent_Initialization, ZU_Success));
}

// Covers the list calls and then how a device half of 0 is resolved through such a list. The count
// is the room on the way in and the number of devices on the way out. These refusals set it to 0,
// which is why it is set to 4 again before the next call.
TEST_F(OutputMgrTest, DeviceListsAndTheDefaultDevice) {
  ZuDeviceDescription list[4];
  ZuUInt32 n = 4;
  EXPECT_EQ(ZU_NotImplemented, ZU::SoundEngine::GetDeviceList(0, 181, n, list));
  EXPECT_EQ(0u, n);
  n = 4;
  EXPECT_EQ(ZU_PluginNotRegistered, ZU::SoundEngine::GetDeviceList(5, 9, n, list));
  EXPECT_EQ(0u, n);
  n = 4;
  EXPECT_EQ(ZU_InvalidID, ZU::SoundEngine::GetDeviceList((ZuUniqueID)0, n, list));
  n = 4;
  EXPECT_EQ(ZU_IDNotFound, ZU::SoundEngine::GetDeviceList((ZuUniqueID)0x0BADBEEF, n, list));
  EXPECT_EQ(0u, n);

  // Five devices for room for four, two of them flagged as default. The resolution below takes the
  // first flagged one, device 22.
  m_script.devices = {{11, false}, {22, true}, {33, false}, {44, false}, {55, true}};
  ScriptedSink::SetScript(m_script);
  n = 4;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::GetDeviceList(kShareSet, n, list));
  EXPECT_EQ(4u, n) << "held to the room given";
  EXPECT_EQ(44u, list[3].idDevice);

  // No device given: the one flagged default, and the device follows the default.
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 0)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  EXPECT_EQ(((ZuOutputDeviceID)22 << 32) | kShareSet, p->m_uDeviceID);
  EXPECT_TRUE(p->m_bFollowDefault);
  // Starts at 7 so that the 0 must have been written. A device that follows the default reports 0
  // rather than the 22 it currently runs on.
  ZuUInt32 uOutputID = 7;
  ZuPluginID pluginID = 0;
  p->GetOutputID(uOutputID, pluginID);
  EXPECT_EQ(0u, uOutputID);
  // The lookup resolves to device 22 through the same list, which is why the script must not
  // change before this line.
  EXPECT_EQ(p, CZuOutputMgr::GetDevice(kShareSet)) << "a zero device half finds the default device";
  // Without a flagged device, the first one.
  m_script.devices = {{11, false}, {33, false}};
  ScriptedSink::SetScript(m_script);
  ZuListenerSet set = Listeners({1});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 0), set));
  // Neither 11 nor 33 is flagged now, so the new output runs on 11, the first in the list.
  EXPECT_NE(nullptr, CZuOutputMgr::GetDevice(((ZuOutputDeviceID)11 << 32) | kOtherShareSet));
}

// The fallback swaps the share set for "System" and drops the device half, so the ID is the plain
// share set. The state becomes Failed although InitMainDevice reports success, so a caller has to
// look at the state to notice.
TEST_F(OutputMgrTest, UnknownShareSetsFallBackToSystem) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(0x0BADBEEF, 1)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  EXPECT_EQ(ZuDevice::kSystemShareSet, p->m_userSettings.audioDeviceShareset);
  EXPECT_EQ((ZuOutputDeviceID)ZuDevice::kSystemShareSet, p->m_uDeviceID);
  EXPECT_TRUE(p->RunsDummy());
  EXPECT_EQ(CZuOutputMgr::Failed, CZuOutputMgr::m_mainDeviceState.load());
  // A secondary device of an unknown share set is taken over by the "System" device.
  ZuListenerSet set = Listeners({5});
  EXPECT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(0x0BADF00D, 2), set));
  // The add succeeds without adding: its fallback has the ID of the "System" device already in the
  // list.
  EXPECT_EQ(1u, CZuOutputMgr::m_listDevices.uLength);
}

// The two fallbacks meet in the other order here. The existing "System" device is kept and moved
// to the front of the list, and the provisional dummy goes away.
TEST_F(OutputMgrTest, AFallingBackMainDeviceTakesOverTheSystemDevice) {
  // A secondary device already runs "System" (its unknown share set fell back).
  ZuListenerSet set = Listeners({5});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(0x0BADF00D, 2), set));
  ZuDevice* pSystem = CZuOutputMgr::m_listDevices.pLast;
  ASSERT_EQ(ZuDevice::kSystemShareSet, pSystem->m_userSettings.audioDeviceShareset);
  g_events.clear();

  // The main device falls back too: the "System" device carries on as the primary one.
  EXPECT_EQ(ZU_PartialSuccess, CZuOutputMgr::InitMainDevice(Settings(0x0BADBEEF, 1)));
  EXPECT_EQ(1u, CZuOutputMgr::m_listDevices.uLength);
  EXPECT_EQ(pSystem, CZuOutputMgr::GetPrimaryDevice());
  EXPECT_EQ(pSystem, CZuOutputMgr::m_listDevices.pFirst);
  EXPECT_EQ(CZuOutputMgr::Failed, CZuOutputMgr::m_mainDeviceState.load()) << "decided, never left pending";
  EXPECT_EQ(0u, pSystem->m_listenersSet.Length()) << "the main device's (empty) set replaces the old one";
  EXPECT_EQ(0u, CZuOutputMgr::m_setAssignedListeners.Length());
  // One event for the takeover, although no new device was made.
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(ZuAudioDeviceEvent_Initialization, g_events[0].event);
  EXPECT_EQ(ZU_Success, g_events[0].result);
}

// GetDevice takes both halves by reference and leaves the resolved values in them, whether or not
// it finds a device. The outputs are on device 1 of kShareSet and device 11 of kOtherShareSet,
// while the sink's default is device 22, which has no output.
TEST_F(OutputMgrTest, LookupsByHalvesWriteTheResolvedHalvesBack) {
  m_script.devices = {{11, false}, {22, true}};
  ScriptedSink::SetScript(m_script);
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuListenerSet set = Listeners({1});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 11), set));
  ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
  ZuDevice* p11 = CZuOutputMgr::m_listDevices.pLast;
  struct Case {
    ZuUniqueID shareSet;
    ZuUInt32 idDevice;
    bool bFindAny;
    ZuDevice* expect;
    ZuUniqueID outShareSet;
    ZuUInt32 outDevice;
  };
  const Case cases[] = {
      {0, 0, false, pPrimary, kShareSet, 1},                 // the primary's own halves
      {kOtherShareSet, 0, false, nullptr, kOtherShareSet, 22},  // resolved to the default, not listed
      {kOtherShareSet, 0, true, p11, kOtherShareSet, 22},       // then any device of the share set
      {kOtherShareSet, 11, true, p11, kOtherShareSet, 11},
      {0, 11, true, nullptr, ZuDevice::kSystemShareSet, 0},     // a device half alone: "System", no list
  };
  for (const Case& c : cases) {
    // Copies, because the call overwrites them. In the third case the halves name device 22 while
    // the device returned is the one on 11, so they must not be used to identify it.
    ZuUniqueID shareSet = c.shareSet;
    ZuUInt32 idDevice = c.idDevice;
    EXPECT_EQ(c.expect, CZuOutputMgr::GetDevice(shareSet, idDevice, c.bFindAny)) << c.shareSet << "/" << c.idDevice;
    EXPECT_EQ(c.outShareSet, shareSet);
    EXPECT_EQ(c.outDevice, idDevice);
  }
  const ZuOutputDeviceID id11 = ((ZuOutputDeviceID)11 << 32) | kOtherShareSet;
  EXPECT_EQ(ZU_Success, CZuOutputMgr::EnableMeteringCallback(id11, ZU_EnableBusMeter_Peak));
  // Adding 1 changes the low half, which is the share set, so the ID names no listed device.
  EXPECT_EQ(ZU_DeviceNotFound, CZuOutputMgr::EnableMeteringCallback(id11 + 1, ZU_EnableBusMeter_Peak));
}

// A default-constructed device has no sink, and its angles cannot be read. A dummy sink is enough:
// the provisional device stores and returns them.
TEST_F(OutputMgrTest, SpeakerAnglesNeedASink) {
  ZuDevice bare;
  ZuReal32 angles[4] = {};
  ZuUInt32 n = 4;
  ZuReal32 fHeight = 0.f;
  EXPECT_EQ(ZU_Fail, bare.GetSpeakerAngles(angles, n, fHeight));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();  // the provisional dummy
  const ZuReal32 set[3] = {30.f, 110.f, 150.f};
  ASSERT_EQ(ZU_Success, p->SetSpeakerAngles(set, 3, 20.f));
  // The count goes in as the room for 4 and comes back as the 3 angles that were set.
  ASSERT_EQ(ZU_Success, p->GetSpeakerAngles(angles, n, fHeight));
  EXPECT_EQ(3u, n);
  EXPECT_FLOAT_EQ(110.f, angles[1]);
  EXPECT_FLOAT_EQ(20.f, fHeight);
}

// Outputs of one share set are told apart by their listeners, so their sets may neither overlap
// nor be empty. An output with an empty set stands for all listeners that nobody has claimed, and
// the primary device here is already that one for kShareSet.
TEST_F(OutputMgrTest, ListenerSetsOfOneShareSetMustBeDistinctAndNotEmpty) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuListenerSet empty;
  EXPECT_EQ(ZU_NoDistinctListener, CZuOutputMgr::AddOutputDevice(Settings(kShareSet, 2), empty))
      << "the primary renders every unassigned listener";
  ZuListenerSet a = Listeners({1, 2});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 2), a));
  struct Case {
    std::initializer_list<ZuGameObjectID> ids;
    ZURESULT expect;
  };
  // Against the existing set {1, 2}, the set {2, 3} shares listener 2 and the empty set is not
  // distinct, so both are refused. {3, 4} has nothing in common with it and creates the second
  // output.
  const Case cases[] = {{{2, 3}, ZU_NoDistinctListener}, {{}, ZU_NoDistinctListener}, {{3, 4}, ZU_Success}};
  for (const Case& c : cases) {
    ZuListenerSet set = Listeners(c.ids);
    EXPECT_EQ(c.expect, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 3), set));
  }
  ZuDevice* pA = CZuOutputMgr::GetDevice(((ZuOutputDeviceID)2 << 32) | kOtherShareSet);
  ZuDevice* pB = CZuOutputMgr::GetDevice(((ZuOutputDeviceID)3 << 32) | kOtherShareSet);
  ASSERT_NE(nullptr, pA);
  ASSERT_NE(nullptr, pB);
  // Adding the second output also marks the first one, which was alone in its share set until
  // then.
  EXPECT_TRUE(pA->m_bMultiInstance);
  EXPECT_TRUE(pB->m_bMultiInstance);
  // The union of {1, 2} and {3, 4}; the two refused sets have left nothing behind.
  EXPECT_EQ(4u, CZuOutputMgr::m_setAssignedListeners.Length());
  EXPECT_EQ(3u, CZuOutputMgr::m_listDevices.uLength);
  EXPECT_EQ(pB, CZuOutputMgr::m_listDevices.pLast);
  // The same device twice: nothing added.
  ZuListenerSet again = Listeners({9});
  EXPECT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 3), again));
  EXPECT_EQ(3u, CZuOutputMgr::m_listDevices.uLength);

  // Removing gives the listeners back; unknown devices are refused.
  EXPECT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(pA->m_uDeviceID, true));
  // Four less the two of the removed device. Listener 9 from the repeated add is not among them,
  // since that call changed nothing.
  EXPECT_EQ(2u, CZuOutputMgr::m_setAssignedListeners.Length());
  EXPECT_EQ(ZU_Fail, CZuOutputMgr::RemoveOutputDevice(((ZuOutputDeviceID)9 << 32) | kOtherShareSet, true));
  EXPECT_EQ(ZU_DeviceNotFound,
            CZuOutputMgr::ReplaceDevice(Settings(kShareSet, 4), ((ZuOutputDeviceID)9 << 32) | kOtherShareSet));
  // Replacing keeps the listeners on the new device.
  EXPECT_EQ(ZU_Success, CZuOutputMgr::ReplaceDevice(Settings(kOtherShareSet, 5), pB->m_uDeviceID));
  ZuDevice* pNew = CZuOutputMgr::GetDevice(((ZuOutputDeviceID)5 << 32) | kOtherShareSet);
  ASSERT_NE(nullptr, pNew);
  // The new device takes over {3, 4} from the old one, and the total stays at 2 because the
  // listeners only changed hands.
  EXPECT_EQ(2u, pNew->m_listenersSet.Length());
  EXPECT_EQ(2u, CZuOutputMgr::m_setAssignedListeners.Length());
}

// A bus instance mixes into a device of the bus's share set (its own or its nearest ancestor's) that
// renders the instance's listener; a bus-less context names its device by ID.
TEST_F(OutputMgrTest, BusInstancesFindTheirDeviceByShareSetAndListener) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuListenerSet a = Listeners({1, 2});
  ZuListenerSet b = Listeners({3, 4});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 2), a));
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 3), b));
  ZuDevice* pMain = CZuOutputMgr::GetPrimaryDevice();
  ZuDevice* pA = CZuOutputMgr::GetDevice(((ZuOutputDeviceID)2 << 32) | kOtherShareSet);
  ZuDevice* pB = CZuOutputMgr::GetDevice(((ZuOutputDeviceID)3 << 32) | kOtherShareSet);
  ASSERT_TRUE(pMain && pA && pB);
  ASSERT_TRUE(pA->m_bMultiInstance && pB->m_bMultiInstance);

  // Seven busses for the ways a share set can be found: pTop and pOther name a listed one, the two
  // below pTop inherit theirs, pNoDevice names one without a device, pZero names 0, and pUnset
  // stays as created.
  CZuBus* pTop = CZuBus::Create(10);
  CZuBus* pChild = CZuBus::Create(11);
  CZuBus* pGrandChild = CZuBus::Create(12);
  CZuBus* pOther = CZuBus::Create(20);
  CZuBus* pNoDevice = CZuBus::Create(30);
  CZuBus* pZero = CZuBus::Create(40);
  CZuBus* pUnset = CZuBus::Create(50);
  ASSERT_TRUE(pTop && pChild && pGrandChild && pOther && pNoDevice && pZero && pUnset);
  pTop->DeviceShareset(kShareSet);
  ASSERT_EQ(ZU_Success, pTop->AddChildInternal(pChild));
  ASSERT_EQ(ZU_Success, pChild->AddChildInternal(pGrandChild));
  // kNoShareset makes a bus look to its parent. It differs from 0, which ends the search and means
  // the primary device.
  pChild->DeviceShareset(CZuBus::kNoShareset);
  pGrandChild->DeviceShareset(CZuBus::kNoShareset);
  pOther->DeviceShareset(kOtherShareSet);
  pNoDevice->DeviceShareset(0x0BADF00D);
  pZero->DeviceShareset(0);

  struct Case {
    const char* what;
    CZuBus* pBus;
    ZuGameObjectID listener;
    ZuDevice* pExpect;
  };
  const Case cases[] = {
      {"own share set, unassigned listener: the device with no listeners", pTop, 9, pMain},
      {"a listener another device claims is not the empty set's", pTop, 1, nullptr},
      {"no game object counts as unassigned", pTop, ZU::CZuBusCtx::kNoGameObject, pMain},
      {"share set two levels up", pGrandChild, 9, pMain},
      {"multi-instance: the device holding the listener", pOther, 2, pA},
      {"multi-instance: the other device", pOther, 4, pB},
      {"multi-instance devices render only their listeners", pOther, 9, nullptr},
      {"no device of that share set", pNoDevice, 9, nullptr},
      {"share set 0: the primary device's", pZero, 9, pMain},
      {"no share set anywhere: the primary device's", pUnset, 9, pMain},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.pExpect, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(c.pBus, c.listener))) << c.what;
  // The lookup in the table climbed two levels and stored the result in the bus that was asked.
  EXPECT_EQ(kShareSet, pGrandChild->DeviceShareset()) << "the inherited share set is kept in the bus";
  EXPECT_EQ(CZuBus::kNoShareset, pUnset->DeviceShareset()) << "nothing found, nothing cached";
  // Sets the top bus directly to show what the stored value does. The grandchild still answers
  // with kShareSet, while the child in between was passed over by the earlier climb, stored
  // nothing, and so finds the new share set.
  pTop->DeviceShareset(kOtherShareSet);
  EXPECT_EQ(pMain, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pGrandChild, 9)))
      << "the cached share set answers; a changed top bus reaches its children through SetBusDevice";
  EXPECT_EQ(pA, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pChild, 1))) << "an uncached child walks again";
  pTop->DeviceShareset(kShareSet);

  // Contexts without a bus: a device's own mix.
  EXPECT_EQ(pB, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pB->m_uDeviceID)));
  // An unknown ID in a context without a bus falls back to the primary device.
  EXPECT_EQ(pMain, CZuOutputMgr::FindDevice(ZU::CZuBusCtx((ZuOutputDeviceID)77)));
  // Empties the device list, so this has to come after all checks that use the device pointers.
  CZuOutputMgr::ResetStandIn();
  EXPECT_EQ(nullptr, CZuOutputMgr::FindDevice(ZU::CZuBusCtx((ZuOutputDeviceID)77))) << "no devices";
  EXPECT_EQ(nullptr, CZuOutputMgr::FindDevice(ZU::CZuBusCtx(pZero, 9))) << "no devices";

  // The lower bus is detached before its parent, and each of the seven then gives up the reference
  // from its creation.
  pChild->RemoveChild(pGrandChild);
  pTop->RemoveChild(pChild);
  for (CZuBus* p : {pGrandChild, pChild, pTop, pOther, pNoDevice, pZero, pUnset}) p->Release();
}

TEST_F(OutputMgrTest, BudgetKeepsTheGlobalTickAndSurvivesLongBuffers) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  // The tick is a global that other tests use, so its value is saved here and put back after the
  // loop.
  const ZuTimeMs saved = ZuAudioLibSettings::g_msPerBufferTick;
  // The retry windows are counted in buffers per second, 100 at 10 ms. A tick of 0 would divide by
  // zero, and ticks above 1000 ms give less than one buffer a second, so both ends are tried.
  for (ZuTimeMs tick : {0, 1, 10, 1001, 5000}) {
    ZuAudioLibSettings::g_msPerBufferTick = tick;
    EXPECT_EQ(3u, CZuOutputMgr::IsDataNeeded()) << tick;
    EXPECT_EQ(tick, ZuAudioLibSettings::g_msPerBufferTick) << "the global tick is never rewritten";
  }
  ZuAudioLibSettings::g_msPerBufferTick = saved;
}

// What memory captures of the primary device receive.
struct Captured {
  // Holds the latest buffer alone. assign() reuses the capacity, so a further buffer of the same
  // size needs no new memory.
  std::vector<float> last;
  static void Callback(ZuAudioBuffer& in_buffer, ZuOutputDeviceID, void* in_pCookie) {
    const float* p = static_cast<const float*>(in_buffer.pData);
    static_cast<Captured*>(in_pCookie)->last.assign(p, p + in_buffer.NumChannels() * in_buffer.uValidFrames);
  }
};

// Walks the whole cycle: the fade, the delay in which the faded sound is still played, silent mode
// on dummies, and the return. The capture callback sees what the device puts out, so the ramp can
// be measured sample by sample.
TEST_F(OutputMgrTest, SuspendFadesOutThenRunsDummiesAndWakeupRestores) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  Captured got;
  ASSERT_EQ(ZU_Success, p->AddCaptureCallbackStruct(
                            ZuDeviceCapture::AllocMemoryRecord(Captured::Callback, &got, 0, p->CaptureConfig())));
  const ZuUInt32 tick = (ZuUInt32)ZuAudioLibSettings::g_msPerBufferTick;  // 10 ms at 512 frames

  // Suspend(true, true): a fade over one buffer, raised to the refills' worth of delay.
  EXPECT_EQ(ZU_PartialSuccess, CZuOutputMgr::SetDeviceSuspended(true, true, tick));
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspendPending, CZuOutputMgr::m_eEngineSuspendState.load());
  // The 10 ms asked for are raised to 4 refills of 10 ms, 40 ms in all, so that what is already
  // queued can play before the sink is closed.
  EXPECT_EQ(4 * tick, CZuOutputMgr::m_uSuspendDelay);
  PushFrame(1.f);
  // Two channels of 512 frames, interleaved: the left sample of frame k is at 2 * k. With an input
  // of 1 the ramp gives 1 - 1/512 at frame 0 and reaches 0 at frame 511.
  ASSERT_EQ(1024u, got.last.size());
  for (ZuUInt32 k = 0; k < 512; k += 97)
    EXPECT_NEAR(1.f - (k + 1) / 512.f, got.last[2 * k], 1e-5f) << k;
  PushFrame(1.f);
  // The ramp is over, so the second buffer is silent from its first sample to its last.
  EXPECT_EQ(0.f, got.last[0]);
  EXPECT_EQ(0.f, got.last[1023]);

  // The delay is used up by rendered buffers; only then do the devices run dummies.
  ZuUInt32 uFrames = 0;
  // The limit of 20 ends the loop if the suspended state is never reached. Up to that point the
  // real sink must still be in place, which is checked in each round.
  while (CZuOutputMgr::m_eEngineSuspendState.load() != CZuOutputMgr::eSuspended && uFrames < 20) {
    EXPECT_FALSE(p->RunsDummy()) << uFrames;
    ScriptedSink::Current()->Step(512 * 3);  // the platform plays what was queued
    CZuOutputMgr::IsDataNeeded();
    ++uFrames;
  }
  EXPECT_GE(uFrames, 2u);
  EXPECT_TRUE(p->RunsDummy());
  EXPECT_EQ(ZuDevice::eForcedDummy, p->m_eState);
  EXPECT_TRUE(CZuOutputMgr::m_bAllSecondaryOutputs.load());
  // Forced dummies are left alone while suspended.
  CZuOutputMgr::ManageDevicesState(true);
  // The forced re-initialisation that brings back a failed sink elsewhere has no effect here,
  // since it would end the suspension.
  EXPECT_TRUE(p->RunsDummy());

  // Suspending again only takes the render flag.
  EXPECT_EQ(ZU_PartialSuccess, CZuOutputMgr::SetDeviceSuspended(true, false, 0));
  EXPECT_FALSE(CZuOutputMgr::m_bRenderWhileSuspended.load());
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspended, CZuOutputMgr::m_eEngineSuspendState.load());

  // WakeupFromSuspend(0): the volume saved at suspension and the real sink at once.
  const ZuUInt32 uCreated = ScriptedSink::Created();
  EXPECT_EQ(ZU_Success, CZuOutputMgr::SetDeviceSuspended(false, true, 0));
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eActive, CZuOutputMgr::m_eEngineSuspendState.load());
  EXPECT_EQ(1.f, CZuOutputMgr::m_masterVolume.fNext);
  // -1 marks that no volume is saved. The saved value went back into the master volume, and a
  // later suspension can save a new one.
  EXPECT_EQ(-1.f, CZuOutputMgr::m_fVolumeBeforeSuspend);
  // The real sink is made inside the wake-up call, so no retry time has to be waited for.
  EXPECT_EQ(uCreated + 1, ScriptedSink::Created());
  EXPECT_FALSE(p->RunsDummy());
  EXPECT_FALSE(CZuOutputMgr::m_bAllSecondaryOutputs.load());
  EXPECT_EQ(ZU_PartialSuccess, CZuOutputMgr::SetDeviceSuspended(false, true, 0)) << "already awake";
}

// With a delay of 0 there is no pending state: the call reports full success, not the partial one
// of a suspension with a fade, and the dummies are in place when it returns.
TEST_F(OutputMgrTest, SuspendWithoutDelayEntersSilentModeAtOnce) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  EXPECT_EQ(ZU_Success, CZuOutputMgr::SetDeviceSuspended(true, false, 0));
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspended, CZuOutputMgr::m_eEngineSuspendState.load());
  EXPECT_TRUE(CZuOutputMgr::GetPrimaryDevice()->RunsDummy());
  EXPECT_FALSE(CZuOutputMgr::m_bRenderWhileSuspended.load());
  // While suspended the budget comes from the first device's dummy.
  EXPECT_EQ(1u, CZuOutputMgr::IsDataNeeded());
}


TEST_F(OutputMgrTest, CaptureNamesCountSecondaryDevicesInDecimal) {
  ZuTest::CaptureNames recorder;
  // The recorder is local to this test, so the writer is reset on the last line, before the
  // recorder is destroyed.
  ZuCaptureMgr::Instance().SetWriter(&recorder);
  CZuOutputMgr::StartOutputCapture("early.wav");
  EXPECT_TRUE(recorder.names.empty()) << "ignored before the main device is made";
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  // Nine secondary outputs of one share set, each with a listener of its own since equal sets
  // would be refused. The tenth, added later, takes the number to two digits.
  for (ZuUInt32 i = 0; i < 9; ++i) {
    ZuListenerSet set = Listeners({100 + i});
    ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 10 + i), set));
  }
  CZuOutputMgr::StartOutputCapture("out.wav");
  CZuOutputMgr::StartOutputCapture("again.wav");  // ignored while one runs
  ZuListenerSet late = Listeners({200});
  ASSERT_EQ(ZU_Success, CZuOutputMgr::AddOutputDevice(Settings(kOtherShareSet, 99), late));
  // One primary, nine secondary and one late device. The ignored starts would have shown here as
  // further names.
  ASSERT_EQ(11u, recorder.names.size());
  EXPECT_EQ("out.wav", recorder.names[0]);
  EXPECT_EQ("out1.wav", recorder.names[1]);
  EXPECT_EQ("out9.wav", recorder.names[9]);
  EXPECT_EQ("out10.wav", recorder.names[10]);  // the device added while capturing
  // Two bytes: the letter and its terminator.
  CZuOutputMgr::AddOutputCaptureMarker("m", 2);
  CZuOutputMgr::StopOutputCapture();
  EXPECT_FALSE(CZuOutputMgr::m_captureName.IsSet());
  CZuOutputMgr::StopOutputCapture();  // none runs: nothing
  ZuCaptureMgr::Instance().SetWriter(nullptr);
}

// After a warm-up each round is balanced: 512 frames are played, one buffer becomes free, one is
// asked for and one is pushed. Any allocation counted in 50 such rounds would come from the steady
// path.
TEST_F(OutputMgrTest, SteadyFramesAllocateNothing) {
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  Captured got;
  ASSERT_EQ(ZU_Success, p->AddCaptureCallbackStruct(
                            ZuDeviceCapture::AllocMemoryRecord(Captured::Callback, &got, 0, p->CaptureConfig())));
  // Three buffers fill the ring, so the loop starts from a full one and gets a budget of exactly
  // 1.
  for (int i = 0; i < 3; ++i) PushFrame(0.5f);  // fills the ring and warms the buffer cache
  const long before = MemHooks::AllocationCount();
  for (int i = 0; i < 50; ++i) {
    ScriptedSink::Current()->Step(512);
    EXPECT_EQ(1u, CZuOutputMgr::IsDataNeeded());
    PushFrame(0.5f);
  }
  EXPECT_EQ(before, MemHooks::AllocationCount());
  // The ring never ran dry, so the last sample played is pushed sound and not a gap.
  EXPECT_EQ(0u, ScriptedSink::Current()->Starvations());
  EXPECT_NEAR(0.5f, ScriptedSink::Current()->Played().back(), 1e-6f);
}

// The dummy sink under another key, its parameters asking for objects: 5.1 beds, a passthrough mix
// and 4 system audio objects.
constexpr ZuUInt32 kObjectSinkCompany = 0x42;
constexpr ZuUInt32 kObjectSinkPlugin = 0x61;
// The plug-in number goes into the bits from 16 up, the company into those from 4 up and the type
// into the low 4: 0x61 and 0x42 give 0x00610420 plus the type.
constexpr ZuPluginID kObjectSinkKey = (kObjectSinkPlugin << 16) | (kObjectSinkCompany << 4) | ZuPluginTypeSink;
constexpr ZuUniqueID kObjectShareSet = 0x5C5C0003;

// Takes the dummy sink's own parameters and changes what they declare, so the device sees an
// object sink without a new sink class. Mask 0x60F is 5.1 with side speakers. A failed allocation
// is passed on as null before any field is touched.
IZuPluginParam* CreateObjectSinkParams(IZuPluginMemAlloc* in_pAllocator) {
  DummySinkParams* p = static_cast<DummySinkParams*>(ZuCreateDummySinkParam(in_pAllocator));
  if (!p) return nullptr;
  p->m_bIs3DAudioAllowed = true;
  p->m_Capabilities.channelConfig = ZU::ChannelConfig::Standard(0x60F);
  p->m_Capabilities.bPassthrough = true;
  p->m_Capabilities.uMaxSystemAudioObjects = 4;
  return p;
}

// Adds a third share set whose sink is the dummy with these parameters. It has its own key, so
// RunsDummy() can tell it from the fallback.
class ObjectDeviceTest : public OutputMgrTest {
 protected:
  void SetUp() override {
    OutputMgrTest::SetUp();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSink, kObjectSinkCompany, kObjectSinkPlugin,
                                                        ZuCreateDummySink, CreateObjectSinkParams));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kObjectShareSet, kObjectSinkKey));
  }
  // True only if the sink is the object one and both mixes and both object arrays are there, so a
  // device that is half set up counts as a failure.
  static bool HoldsObjectResources(const ZuDevice& in_device) {
    return in_device.m_uSinkPluginID == kObjectSinkKey && in_device.m_bIsConfigObjectBased &&
           in_device.m_MainMixBuffer.HasData() && in_device.m_PassthroughMixBuffer.HasData() &&
           in_device.m_SystemAudioObjects.ppObjects && in_device.m_SystemAudioObjects.ppObjectBuffers;
  }
};

// Compares the two kinds of sink on the same manager: the object sink needs a bed mix, a
// passthrough mix, two object arrays and a registry with room for 4, while the channel-based one
// needs the main mix and nothing else of these.
TEST_F(ObjectDeviceTest, AnObjectSinkGetsBothMixesAndTheSystemObjectArrays) {
  ZuTestSeamCalls::Reset();
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kObjectShareSet, 1)));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(HoldsObjectResources(*p));
  EXPECT_TRUE(p->m_bIs3DAudioSink);
  EXPECT_EQ(ZU_ChannelConfigType_Objects, p->m_speakerConfig.eConfigType);
  EXPECT_EQ(0x60Fu, p->m_MainMixBuffer.channelConfig.uChannelMask) << "the beds take the capabilities' layout";
  EXPECT_EQ(0x3102u, Serialize(p->m_PassthroughMixBuffer.channelConfig));
  EXPECT_EQ(0u, p->m_SystemAudioObjects.uNumObjects) << "room for 4, none pushed yet";
  EXPECT_EQ(4u, p->m_3DAudioCaps.uMaxSystemAudioObjects);
  EXPECT_EQ(4u, p->m_ObjectRegistry.MaxSystemAudioObjects());

  // Gone with the device; the allocator check at tear-down finds any array left behind.
  const long before = MemHooks::LiveCount(ZuMemID_Processing);
  const long records = MemHooks::LiveCount(ZuMemID_Object);
  ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, false));
  // The two blocks are the object pointer array and the object buffer array; the registry's
  // records are counted under another memory ID.
  EXPECT_EQ(before - 2, MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_GE(records - 2, MemHooks::LiveCount(ZuMemID_Object)) << "the registry's record arrays";

  // A channel-based sink: the main mix only, and a registry for no system objects.
  ZuTestSeamCalls::Reset();
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kShareSet, 1)));
  p = CZuOutputMgr::GetPrimaryDevice();
  EXPECT_TRUE(p->m_MainMixBuffer.HasData());
  EXPECT_FALSE(p->m_PassthroughMixBuffer.HasData());
  EXPECT_EQ(nullptr, p->m_SystemAudioObjects.ppObjects);
  EXPECT_EQ(0u, p->m_ObjectRegistry.MaxSystemAudioObjects());
  EXPECT_EQ(0u, p->m_ObjectRegistry.MixingRecords().Reserved());
}

TEST_F(ObjectDeviceTest, FailedAllocationsAreReportedAndLeaveNothing) {
  // The sweep expects an empty list after each failure, so the provisional dummy must not be in
  // it.
  ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, false));  // the provisional dummy
  // One run first, so the buffer cache holds what the device mixes in and the sweep counts blocks.
  ASSERT_EQ(ZU_Success, CZuOutputMgr::InitMainDevice(Settings(kObjectShareSet, 1)));
  ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, false));
  int nOutOfMemory = 0;
  // Repeats the body with a failure injected at successive allocations. Running out of memory for
  // the device's own blocks fails the call and lists nothing, while a plug-in that cannot be made
  // may still leave a working device on a dummy.
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT e = CZuOutputMgr::InitMainDevice(Settings(kObjectShareSet, 1));
    ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
    if (e == ZU_InsufficientMemory) {
      ++nOutOfMemory;
      EXPECT_EQ(nullptr, p) << "a failed device is not listed";
      EXPECT_EQ(0u, CZuOutputMgr::m_listDevices.uLength);
    } else {
      EXPECT_EQ(ZU_Success, e);
      // A plug-in that could not be made falls back to a dummy; otherwise the device has it all.
      if (p && !p->RunsDummy()) {
        EXPECT_TRUE(HoldsObjectResources(*p));
      }
    }
    // Whatever device this run made is removed, so the next one starts from the same empty list.
    if (p) CZuOutputMgr::RemoveOutputDevice(0, false);
    return e == ZU_Success;
  });
  // Guards against a sweep that ends before it has reached the device's own allocations.
  EXPECT_GT(runs, 2);
  EXPECT_GT(nOutOfMemory, 1) << "each of the two arrays fails the device";
}

}  // namespace
