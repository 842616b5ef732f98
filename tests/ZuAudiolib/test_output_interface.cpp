// The output calls of the interface on a running engine: argument checks that queue nothing, the
// records their handlers apply to the output manager, the devices and the busses, capture names and
// callbacks, suspension, and the engine-state calls.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMonitor.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestCaptureNames.h"
#include "support/ZuTestAudioDevices.h"
#include "support/ZuTestScriptedSink.h"

namespace {

using namespace ZU::SoundEngine;
using ZuTest::ScriptedSink;

// SetUp ties this share set to the scripted sink. An output ID packs the device into the high 32
// bits and the share set into the low 32, so device 2 of this share set is output
// 0x000000025C5C0003.
constexpr ZuUniqueID kShareSet = 0x5C5C0003;

// The braces zero every other field, so these settings ask for the speakers panning rule and an
// empty channel configuration.
ZuOutputSettings Settings(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice) {
  ZuOutputSettings s{};
  s.audioDeviceShareset = in_shareSet;
  s.idDevice = in_idDevice;
  return s;
}


// The registration test needs a non-null function pointer and nothing more, so the body is empty.
void NoCapture(ZuAudioBuffer&, ZuOutputDeviceID, void*) {}

// Every test starts from a running engine with one initialised main device and a drained message
// queue. The interface calls mostly queue a record, and m_engine.Step() runs the frame that
// applies it. A check placed before the Step therefore sees the old state, and one placed after it
// sees the new.
class OutputInterface : public ::testing::Test {
 protected:
  // The engine has to run before the sink and its share set are registered. Zero settings then ask
  // for the default output, which the tests later find as the "System" share set with device half
  // 0.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ASSERT_EQ(ZU_Success, ScriptedSink::Register(ScriptedSink::Script()));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kShareSet, ScriptedSink::kPluginKey));
    ZuCaptureMgr::Instance().SetWriter(&m_names);
    // What the Init bank does: the main device, made in the next frame.
    ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(Settings(0, 0)));
    // This frame also empties the queue, so a later IsEmpty() check speaks of the test's own
    // calls.
    m_engine.Step();
    ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
  }
  void TearDown() override {
    m_shareSets.Clear();  // before the engine's index goes
    m_engine.Term();
    CZuEffectsMgr::Term();  // the scripted sink's registration; the engine does not own the registry yet
    // The capture manager is a singleton and outlives the fixture, while m_names is destroyed with
    // it, so the pointer is taken back here.
    ZuCaptureMgr::Instance().SetWriter(nullptr);
    EXPECT_TRUE(m_engine.StopHost());
  }
  // Counts the main device too: 1 after SetUp, 2 with one added output.
  ZuUInt32 Devices() const { return CZuOutputMgr::m_listDevices.uLength; }

  ZuTest::Engine m_engine;
  ZuTest::AudioDeviceShareSets m_shareSets;
  ZuTest::CaptureNames m_names;
};

// A plain TEST without the fixture, so no engine has been started. The arguments are mostly valid
// ones, which leaves the engine state as the reason for each refusal.
TEST(OutputInterfaceBeforeInit, EveryCallIsRefused) {
  EXPECT_EQ(ZU_NotInitialized, AddOutput(Settings(0, 0)));
  EXPECT_EQ(ZU_NotInitialized, RemoveOutput(0));
  EXPECT_EQ(ZU_NotInitialized, SetOutputVolume(0, 1.f));
  EXPECT_EQ(ZU_NotInitialized, StartOutputCapture("a.wav"));
  EXPECT_EQ(ZU_NotInitialized, Suspend());
  EXPECT_EQ(0u, GetOutputID((ZuUniqueID)0, 0));
  // GetOutputID has no error code to return. Without an engine it joins the two halves as given:
  // device 3 and share set 5 make 0x0000000300000005.
  EXPECT_EQ(((ZuOutputDeviceID)3 << 32) | 5, GetOutputID((ZuUniqueID)5, 3));
  EXPECT_EQ(ZU_NotCompatible, StartProfilerCapture("p"));
  ZuPanningRule rule = ZuPanningRule_Speakers;
  EXPECT_EQ(ZU_NotInitialized, GetPanningRule(rule));
  EXPECT_EQ(ZU_NotInitialized, SetPanningRule(ZuPanningRule_Headphones));
  // These three angles pass the argument checks, as the angle table further down shows, so
  // ZU_NotInitialized cannot be a disguised parameter error.
  const ZuReal32 angles[3] = {30.f, 110.f, 150.f};
  ZuUInt32 uCount = 3;
  ZuReal32 fHeight = 0.f;
  EXPECT_EQ(ZU_NotInitialized, SetSpeakerAngles(angles, 3, 0.f));
  EXPECT_EQ(ZU_NotInitialized, GetSpeakerAngles(nullptr, uCount, fHeight));
  EXPECT_EQ(ZU_NotInitialized, SetBusDevice(1u, 2u));
  EXPECT_EQ(ZU_NotInitialized, SetBusDevice("Bus", "Device"));
  EXPECT_EQ(ZU_NotInitialized, SetBusConfig(1u, ZuChannelConfig()));
  EXPECT_EQ(ZU_NotInitialized, SetBusConfig("Bus", ZuChannelConfig()));
  EXPECT_EQ(ZU_InvalidID, SetBusConfig((const char*)nullptr, ZuChannelConfig())) << "the name is checked first";
  // These two return nothing, so the test can only show that they come back and that the mute
  // state below is still false.
  MuteBackgroundMusic(true);  // nothing to do, nothing to crash
  SetRandomSeed(5);
  EXPECT_FALSE(GetBackgroundMusicMute());
  EXPECT_EQ(0u, GetBufferTick());
  EXPECT_EQ(0u, GetSampleTick());
  EXPECT_EQ(ZuAudioLibSettings::g_pipelineCoreFrequency, GetSampleRate()) << "no initialisation test";
}

TEST(OutputSettings, TheConstructorTakesTheShareSetByName) {
  // Three different values (2 channels, type 1, mask 3), so a field copied into the wrong place
  // would show.
  ZuChannelConfig cfg{};
  cfg.uNumChannels = 2;
  cfg.eConfigType = 1;
  cfg.uChannelMask = 3;
  const ZuOutputSettings named("System", 7, cfg, ZuPanningRule_Headphones);
  EXPECT_EQ(ZU::SoundEngine::GetIDFromString("system"), named.audioDeviceShareset) << "hashed, capitals folded";
  EXPECT_EQ(7u, named.idDevice);
  EXPECT_EQ(ZuPanningRule_Headphones, named.ePanningRule);
  EXPECT_EQ(2u, named.channelConfig.uNumChannels);
  EXPECT_EQ(1u, named.channelConfig.eConfigType);
  EXPECT_EQ(3u, named.channelConfig.uChannelMask);
  const ZuOutputSettings unnamed(nullptr, 0, ZuChannelConfig(), ZuPanningRule_Speakers);
  EXPECT_EQ(0u, unnamed.audioDeviceShareset) << "no name, no share set";
  // Value initialisation must give zeros and the speakers rule: the Settings helper above depends
  // on it for the fields it does not set.
  const ZuOutputSettings zero{};
  EXPECT_EQ(0u, zero.audioDeviceShareset);
  EXPECT_EQ(0u, zero.idDevice);
  EXPECT_EQ(ZuPanningRule_Speakers, zero.ePanningRule);
}

// Needs no engine: each entry gives a fixed answer whatever its arguments, null pointers included.
// The posting and translator calls say ZU_NotCompatible, the resource monitor callbacks
// ZU_NotImplemented, and the time stamp stays 0.
TEST(Monitoring, EveryEntryIsInert) {
  using namespace ZU::Monitor;
  const MsgContext context = {1, 2, 3, false};
  EXPECT_EQ(ZU_NotCompatible, PostCode(ErrorCode_PluginExecutionInvalid, ErrorLevel_Error));
  EXPECT_EQ(ZU_NotCompatible, PostCodeVarArg(ErrorCode_FileFormatMismatch, ErrorLevel_Message, context, 1, "x"));
  EXPECT_EQ(ZU_NotCompatible, PostString("text", ErrorLevel_Message));
  EXPECT_EQ(ZU_NotCompatible, SetLocalOutput(3, nullptr));
  EXPECT_EQ(ZU_NotCompatible, AddTranslator(nullptr));
  EXPECT_EQ(ZU_NotCompatible, ResetTranslator());
  EXPECT_EQ(0, GetTimeStamp());
  MonitorStreamMgrTerm();
  MonitorStreamingDeviceDestroyed(1);
  EXPECT_EQ(nullptr, ZU::SoundEngine::GetMonitor());
  EXPECT_EQ(ZU_NotImplemented, ZU::SoundEngine::RegisterResourceMonitorCallback(nullptr));
  EXPECT_EQ(ZU_NotImplemented, ZU::SoundEngine::UnregisterResourceMonitorCallback(nullptr));
}

// Follows one secondary output through its life. The refusals come first, while the queue is still
// known to be empty, and then each accepted call is followed by a frame and a look at the device
// itself.
TEST_F(OutputInterface, AddAndRemoveOutputs) {
  EXPECT_EQ((ZuOutputDeviceID)ZuDevice::kSystemShareSet, GetOutputID((ZuUniqueID)0, 0)) << "the main device";
  const ZuGameObjectID listeners[] = {7, 9};
  // Three separate refusals: a share set that is not loaded, an array with a count of 0, and a
  // count of 2 without an array. The last two use the valid share set so that the listener
  // arguments alone are at fault.
  EXPECT_EQ(ZU_IDNotFound, AddOutput(Settings(0x0BADBEEF, 1), nullptr, listeners, 2));
  EXPECT_EQ(ZU_InvalidParameter, AddOutput(Settings(kShareSet, 1), nullptr, listeners, 0));
  EXPECT_EQ(ZU_InvalidParameter, AddOutput(Settings(kShareSet, 1), nullptr, nullptr, 2));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "refused calls queue nothing";

  ZuOutputDeviceID id = 0;
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 2), &id, listeners, 2));
  // The ID is written by the call itself, though the device is made in the next frame. A caller
  // can therefore queue further calls on the output straight away.
  EXPECT_EQ(((ZuOutputDeviceID)2 << 32) | kShareSet, id);
  m_engine.Step();
  ASSERT_EQ(2u, Devices());
  ZuDevice* p = CZuOutputMgr::GetDevice(id);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
  EXPECT_EQ(2u, p->m_listenersSet.Length());
  // Only one device of this share set is listed, and asking with device half 0 still returns its
  // full ID with the 2 in the high word.
  EXPECT_EQ(id, GetOutputID(kShareSet, 0)) << "a zero device half comes from the share set's device";

  EXPECT_EQ(ZU_InvalidFloatValue, SetOutputVolume(id, NAN));
  EXPECT_EQ(ZU_InvalidFloatValue, SetOutputVolume(id, INFINITY));
  ASSERT_EQ(ZU_Success, SetOutputVolume(id, 0.25f));
  m_engine.Step();
  // fNext is the end of the volume ramp. 0.25 has an exact binary form, so no tolerance is needed.
  EXPECT_EQ(0.25f, p->m_fVolume.fNext);

  ASSERT_EQ(ZU_Success, RemoveOutput(id));
  m_engine.Step();
  EXPECT_EQ(1u, Devices());
  // Looked up by ID again, because p pointed to the device that has just been removed.
  EXPECT_EQ(nullptr, CZuOutputMgr::GetDevice(id));
}

// With a device half of 0, GetOutputID asks the sink's device list for the default, here device 3,
// and looks for an output on it. The script still flags device 3 after its output is removed, so
// the second lookup has to fall back to the remaining output, on device 2.
TEST_F(OutputInterface, OutputIDsPreferTheDefaultDeviceOfTheShareSet) {
  ScriptedSink::Script script;
  script.devices = {{2, false}, {3, true}};
  ScriptedSink::SetScript(script);
  // The two outputs share one share set, so they need different listeners; equal or overlapping
  // sets would be refused when the frame adds the second one.
  const ZuGameObjectID a[] = {7};
  const ZuGameObjectID b[] = {9};
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 2), nullptr, a, 1));
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 3), nullptr, b, 1));
  m_engine.Step();
  ASSERT_EQ(3u, Devices());
  const ZuOutputDeviceID id2 = ((ZuOutputDeviceID)2 << 32) | kShareSet;
  const ZuOutputDeviceID id3 = ((ZuOutputDeviceID)3 << 32) | kShareSet;
  EXPECT_EQ(id3, GetOutputID(kShareSet, 0)) << "the default device, not the first one of the share set";
  ASSERT_EQ(ZU_Success, RemoveOutput(id3));
  m_engine.Step();
  EXPECT_EQ(id2, GetOutputID(kShareSet, 0)) << "without the default device, any of the share set";
}

// The main device may run on "System" without that share set being loaded, as SetUp shows, but an
// explicit AddOutput or ReplaceOutput looks it up first. Once it has been added to the index the
// same AddOutput call is accepted.
TEST_F(OutputInterface, SystemMustBeLoadedToBeAddedOrReplaced) {
  const ZuGameObjectID listeners[] = {7};
  EXPECT_EQ(ZU_IDNotFound, AddOutput(Settings(ZuDevice::kSystemShareSet, 1), nullptr, listeners, 1));
  EXPECT_EQ(ZU_IDNotFound, ReplaceOutput(Settings(ZuDevice::kSystemShareSet, 1), 0, nullptr));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty());
  ASSERT_EQ(ZU_Success, m_shareSets.Add(ZuDevice::kSystemShareSet, ScriptedSink::kPluginKey));
  EXPECT_EQ(ZU_Success, AddOutput(Settings(ZuDevice::kSystemShareSet, 1), nullptr, listeners, 1));
}

// Shows that the number of buffers rendered in a frame follows the free space in the sink's ring.
// The ring holds 3 buffers of 512 frames; playing 1536 frames empties it, so the next frame
// renders 3 buffers and the tick goes up by 3.
TEST_F(OutputInterface, TheFrameRendersWhatTheScriptedSinkAsksFor) {
  CZuOutputMgr::s_pfnDataNeeded = nullptr;  // the devices give the budget
  ScriptedSink::Script script;
  script.uRingBuffers = 3;
  ScriptedSink::SetScript(script);
  ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(Settings(kShareSet, 1)));
  m_engine.Step();  // the device switch happens in this frame's queue pass
  ASSERT_EQ(ScriptedSink::kPluginKey, CZuOutputMgr::GetPrimaryDevice()->m_uSinkPluginID);
  // The switch frame filled the ring; the clock plays it out.
  ASSERT_NE(nullptr, ScriptedSink::Current());
  EXPECT_EQ(3u, ScriptedSink::Current()->Step(3 * 512));
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  m_engine.Step();
  EXPECT_EQ(3u, g_pAudioMgr->GetBufferTick() - uBefore) << "the ring's three free buffers";
}

// The main device is left on a forced dummy by a failed sink, and the test then calls the device
// manager before every frame and notes at which ticks a new sink was created. Retries belong to
// the first 4 ticks of each 100: tick 102 is allowed (102 % 100 = 2), tick 104 is not.
TEST_F(OutputInterface, FailedSinksAreRetriedOnlyInTheFirstRefillsOfEachSecond) {
  ScriptedSink::Script script;
  script.initResults.assign(8, ZU_Fail);
  ScriptedSink::SetScript(script);
  ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(Settings(kShareSet, 1)));
  m_engine.Step();
  ASSERT_EQ(1u, ScriptedSink::Created());
  ASSERT_EQ(ZuDevice::eForcedDummy, CZuOutputMgr::GetPrimaryDevice()->m_eState);
  // 10 ms buffers: 100 a second, the first 4 of each are retry times.
  ZuUInt32 uRetriedAt[8] = {};
  ZuUInt32 uRetries = 0;
  // The limit lies just past the third window, ticks 200 to 203, so the list of eight failures has
  // to last into it. Each Step moves the tick on and so ends the loop.
  while (g_pAudioMgr->GetBufferTick() < 205) {
    const ZuUInt32 uBefore = ScriptedSink::Created();
    {
      // The device manager is called here from outside the frame, so the test takes the global
      // lock itself. The inner block releases it before Step runs.
      CZuFunctionCritical lock;
      CZuOutputMgr::ManageDevicesState(false);
    }
    // A retry shows as a rise of the created count. The bound keeps the index inside the array of
    // eight.
    if (ScriptedSink::Created() != uBefore && uRetries < 8) uRetriedAt[uRetries++] = g_pAudioMgr->GetBufferTick();
    m_engine.Step();
  }
  ASSERT_EQ(8u, uRetries) << "the script's eight failures used up";
  for (ZuUInt32 i = 0; i < 8; ++i) EXPECT_LT(uRetriedAt[i] % 100, 4u) << "retried at tick " << uRetriedAt[i];
  // If retries were not held to the windows, eight failures would be used up long before tick 200.
  EXPECT_GE(uRetriedAt[7], 200u) << "a failing sink costs at most four opens a second";
}

// Checks the capture calls from names to markers. The output, the capture start and the marker are
// queued together and applied in that order within one frame, so the added device already exists
// when the capture opens its files.
TEST_F(OutputInterface, CaptureThroughRecords) {
  EXPECT_EQ(ZU_InvalidParameter, StartOutputCapture(""));
  EXPECT_EQ(ZU_InvalidParameter, StartOutputCapture(nullptr));
  EXPECT_EQ(ZU_InvalidParameter, AddOutputCaptureMarker(""));
  EXPECT_EQ(ZU_InvalidParameter, AddOutputCaptureBinaryMarker("x", 0));
  // A capture name needs at least one character, and a binary marker needs a non-zero size as well
  // as data.
  const ZuGameObjectID listener = 3;
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 4), nullptr, &listener, 1));
  ASSERT_EQ(ZU_Success, StartOutputCapture("cap"));
  ASSERT_EQ(ZU_Success, AddOutputCaptureMarker("hit"));  // 4 bytes with the terminator
  m_engine.Step();
  ASSERT_EQ(2u, m_names.names.size());
  EXPECT_EQ("cap", m_names.names[0]);
  // The device number goes in front here because "cap" has no extension; a name like "out.wav"
  // gets it before the dot instead.
  EXPECT_EQ("1cap", m_names.names[1]);
  ASSERT_EQ(ZU_Success, StopOutputCapture());
  m_engine.Step();
  // Each file gets a cue chunk with one point (12 + 24 bytes), then a list header, a label header
  // and the text (12 + 12 + 4). That is 64 bytes per file and 128 for the two.
  EXPECT_EQ(2u * (12 + 24 + 12 + 12 + 4), m_names.genericBytes) << "each file got its cue and label chunks";
  EXPECT_FALSE(CZuOutputMgr::m_captureName.IsSet());
}

// Registration acts at once, without a record in the queue, so the device's capture list can be
// read straight after each call. Output 0 stands for the main device.
TEST_F(OutputInterface, CaptureCallbacksRegisterOncePerCookie) {
  EXPECT_EQ(ZU_InvalidParameter, RegisterCaptureCallback(nullptr));
  EXPECT_EQ(ZU_DeviceNotFound, RegisterCaptureCallback(NoCapture, ((ZuOutputDeviceID)8 << 32) | 0x1234));
  // Only the address matters: it serves as the cookie and is not read.
  int cookie = 0;
  ASSERT_EQ(ZU_Success, RegisterCaptureCallback(NoCapture, 0, &cookie));
  ASSERT_EQ(ZU_Success, RegisterCaptureCallback(NoCapture, 0, &cookie));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p->m_pFirstCapture);
  // The second, identical registration succeeded but added nothing, which is why the list's first
  // and last entries are the same record.
  EXPECT_EQ(p->m_pFirstCapture, p->m_pLastCapture) << "one record";
  EXPECT_EQ(ZU_Success, UnregisterCaptureCallback(NoCapture, 0, &cookie));
  EXPECT_EQ(nullptr, p->m_pFirstCapture);
  EXPECT_EQ(ZU_Success, UnregisterCaptureCallback(NoCapture, 0, &cookie)) << "none matched: still a success";
}

// Without a fade the engine is suspended after one frame. With one it goes to the pending state
// first and ramps the master volume to 0, and a single frame is too short to finish that.
TEST_F(OutputInterface, SuspendAndWakeUp) {
  ASSERT_EQ(ZU_Success, Suspend(false, false));
  m_engine.Step();
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspended, CZuOutputMgr::m_eEngineSuspendState.load());
  ASSERT_EQ(ZU_Success, WakeupFromSuspend(0));
  m_engine.Step();
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eActive, CZuOutputMgr::m_eEngineSuspendState.load());
  ASSERT_EQ(ZU_Success, Suspend(true, true));  // fade-out: pending over the next buffers
  m_engine.Step();
  EXPECT_EQ((ZuUInt32)CZuOutputMgr::eSuspendPending, CZuOutputMgr::m_eEngineSuspendState.load());
  EXPECT_EQ(0.f, CZuOutputMgr::m_masterVolume.fNext);
}

// SetPanningRule checks the rule's range in the call but looks for the output when the frame
// applies the record. GetPanningRule reads the device directly, so it reports an unknown output at
// once and shows the old rule until the next Step.
TEST_F(OutputInterface, PanningRuleThroughTheQueue) {
  // Starts from the opposite of the expected answer, so a call that succeeded without writing
  // would be noticed.
  ZuPanningRule rule = ZuPanningRule_Headphones;
  ASSERT_EQ(ZU_Success, GetPanningRule(rule));
  EXPECT_EQ(ZuPanningRule_Speakers, rule) << "the main output's settings";
  // The two rules are 0 and 1; 2 and -1 test both sides of that range.
  EXPECT_EQ(ZU_InvalidParameter, SetPanningRule((ZuPanningRule)2));
  EXPECT_EQ(ZU_InvalidParameter, SetPanningRule((ZuPanningRule)-1));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "refused calls queue nothing";

  const ZuOutputDeviceID unknown = ((ZuOutputDeviceID)9 << 32) | kShareSet;
  EXPECT_EQ(ZU_IDNotFound, GetPanningRule(rule, unknown));
  ASSERT_EQ(ZU_Success, SetPanningRule(ZuPanningRule_Headphones, unknown)) << "the record finds no device";
  ASSERT_EQ(ZU_Success, SetPanningRule(ZuPanningRule_Headphones));
  EXPECT_EQ(ZU_Success, GetPanningRule(rule));
  EXPECT_EQ(ZuPanningRule_Speakers, rule) << "queued: the next frame applies it";
  m_engine.Step();
  ASSERT_EQ(ZU_Success, GetPanningRule(rule));
  EXPECT_EQ(ZuPanningRule_Headphones, rule);

  // A secondary output named by its settings keeps its own rule.
  const ZuGameObjectID listener = 3;
  // Left empty, so the settings carry no channel configuration of their own.
  ZuChannelConfig stereo{};
  ZuOutputDeviceID id = 0;
  ASSERT_EQ(ZU_Success, m_shareSets.Add(ZU::SoundEngine::GetIDFromString("Headset"), ScriptedSink::kPluginKey));
  ASSERT_EQ(ZU_Success, AddOutput(ZuOutputSettings("Headset", 2, stereo, ZuPanningRule_Headphones), &id, &listener, 1));
  // The share set was added as "Headset" and is looked up as "headset": the hash folds capitals,
  // so both give the same low half of the ID.
  EXPECT_EQ(((ZuOutputDeviceID)2 << 32) | ZU::SoundEngine::GetIDFromString("headset"), id);
  m_engine.Step();
  ASSERT_EQ(ZU_Success, GetPanningRule(rule, id));
  EXPECT_EQ(ZuPanningRule_Headphones, rule);
  ASSERT_EQ(ZU_Success, SetPanningRule(ZuPanningRule_Speakers, id));
  m_engine.Step();
  ASSERT_EQ(ZU_Success, GetPanningRule(rule, id));
  EXPECT_EQ(ZuPanningRule_Speakers, rule);
  ASSERT_EQ(ZU_Success, GetPanningRule(rule));
  EXPECT_EQ(ZuPanningRule_Headphones, rule) << "the main output is left alone";
}

// Each row starts from the valid set 30, 110, 150 with height 0 and breaks a rule of the check.
// The accepted call that follows shows that the array is copied, that it is applied by the next
// frame, and how the count argument works in both directions.
TEST_F(OutputInterface, SpeakerAnglesAreCheckedBeforeTheyAreQueued) {
  const ZuReal32 kNaN = nanf("");
  // Angles are measured from the front and mirrored to the other side, so the last one also has a
  // gap to its own mirror image. For 178 degrees that gap is 360 - 2 * 178 = 4 degrees, which is
  // refused just like the 4 degrees between 30 and 34. NaN and infinity have their own error code,
  // apart from the range errors.
  const struct {
    const char* what;
    std::vector<ZuReal32> angles;
    ZuReal32 height;
    bool bNull;
    ZURESULT expected;
  } cases[] = {
      {"a null array", {30.f, 110.f, 150.f}, 0.f, true, ZU_InvalidParameter},
      {"two angles", {30.f, 110.f}, 0.f, false, ZU_InvalidParameter},
      {"no angles", {}, 0.f, false, ZU_InvalidParameter},
      {"a NaN angle", {30.f, kNaN, 150.f}, 0.f, false, ZU_InvalidFloatValue},
      {"an infinite angle", {30.f, 110.f, INFINITY}, 0.f, false, ZU_InvalidFloatValue},
      {"a NaN height", {30.f, 110.f, 150.f}, kNaN, false, ZU_InvalidFloatValue},
      {"the front at 90", {90.f, 110.f, 150.f}, 0.f, false, ZU_InvalidParameter},
      {"the back at 180", {30.f, 110.f, 180.f}, 0.f, false, ZU_InvalidParameter},
      {"not increasing", {30.f, 150.f, 110.f}, 0.f, false, ZU_InvalidParameter},
      {"two speakers 4 degrees apart", {30.f, 34.f, 150.f}, 0.f, false, ZU_InvalidParameter},
      {"the back pair 4 degrees apart", {30.f, 110.f, 178.f}, 0.f, false, ZU_InvalidParameter},
      {"a height above 90", {30.f, 110.f, 150.f}, 90.5f, false, ZU_InvalidParameter},
      {"a height below -90", {30.f, 110.f, 150.f}, -91.f, false, ZU_InvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, SetSpeakerAngles(c.bNull ? nullptr : c.angles.data(), (ZuUInt32)c.angles.size(), c.height));
  }
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "refused calls queue nothing";

  // 5 degrees apart is allowed everywhere; the caller's array is copied at once.
  ZuReal32 angles[3] = {20.f, 120.f, 175.f};
  ASSERT_EQ(ZU_Success, SetSpeakerAngles(angles, 3, -30.f));
  // The record is still waiting in the queue when the caller's array changes. Reading back 20 and
  // not 80 after the frame proves that the record does not point into that array.
  angles[0] = 80.f;
  ZuReal32 got[3] = {};
  ZuUInt32 uCount = 0;
  ZuReal32 fHeight = 0.f;
  ASSERT_EQ(ZU_Success, GetSpeakerAngles(nullptr, uCount, fHeight));
  EXPECT_EQ(3u, uCount) << "a null array asks for the count";
  m_engine.Step();
  uCount = 3;
  ASSERT_EQ(ZU_Success, GetSpeakerAngles(got, uCount, fHeight));
  ASSERT_EQ(3u, uCount);
  EXPECT_NEAR(20.f, got[0], 1e-4f);
  EXPECT_NEAR(120.f, got[1], 1e-4f);
  EXPECT_NEAR(175.f, got[2], 1e-4f);
  EXPECT_NEAR(-30.f, fHeight, 1e-4f);
  // The count is the room on the way in and the number written on the way out. With room for 2 the
  // call still succeeds and gives the first two of the three angles.
  uCount = 2;
  ASSERT_EQ(ZU_Success, GetSpeakerAngles(got, uCount, fHeight));
  EXPECT_EQ(2u, uCount) << "no more than the room given";
  EXPECT_EQ(ZU_IDNotFound, GetSpeakerAngles(got, uCount, fHeight, ((ZuOutputDeviceID)9 << 32) | kShareSet));
}

// The copy of the angles fails after the record is reserved: the record is voided, the frame skips
// it, nothing leaks and the device keeps its angles.
TEST_F(OutputInterface, SpeakerAnglesWhoseCopyFailsAreDropped) {
  ZuReal32 before[3] = {};
  ZuUInt32 uCount = 3;
  ZuReal32 fHeight = 0.f;
  ASSERT_EQ(ZU_Success, GetSpeakerAngles(before, uCount, fHeight));
  const ZuReal32 angles[3] = {20.f, 120.f, 175.f};
  const long live = ZuTest::MemHooks::LiveCount();
  // Makes the first allocation from here on fail, which is the copy of the angles. It is disarmed
  // before Step, so the frame itself runs with working memory.
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, SetSpeakerAngles(angles, 3, 0.f));
  ZuTest::MemHooks::Disarm();
  // Without this check the test could pass without a failure ever having been injected.
  EXPECT_TRUE(ZuTest::MemHooks::FailureHappened());
  EXPECT_FALSE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "the voided record stays in line";
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  m_engine.Step();
  ZuReal32 after[3] = {};
  ASSERT_EQ(ZU_Success, GetSpeakerAngles(after, uCount, fHeight));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(before[i], after[i]);
}

// The sample tick is derived from the buffer tick: at 512 samples a buffer, tick 4 is sample 2048.
// The test widens to 64 bits before it multiplies, so the expected value cannot wrap at 32 bits.
TEST_F(OutputInterface, BufferAndSampleTicksCountRenderedBuffers) {
  const ZuUInt32 uBefore = GetBufferTick();
  EXPECT_EQ(g_pAudioMgr->GetBufferTick(), uBefore);
  m_engine.Step(3);
  EXPECT_EQ(uBefore + 3, GetBufferTick());
  EXPECT_EQ((ZuUInt64)(uBefore + 3) * ZuAudioLibSettings::g_uNumSamplesPerFrame, GetSampleTick());
  EXPECT_EQ(ZuAudioLibSettings::g_pipelineCoreFrequency, GetSampleRate());
  EXPECT_LT(0u, GetSampleRate());
}

// The public call takes 32 bits while the generator keeps 64. The first seed has a non-zero high
// word, so a seed that replaced only the low word would show, and 0xFFFFFFFF would show a sign
// extension.
TEST_F(OutputInterface, TheSeedReachesTheGeneratorAtTheNextFrame) {
  for (const ZuUInt32 uSeed : {0u, 12345u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(uSeed);
    ZURANDOM::ZuRandomInit(0x123456789ABCDEFull);
    SetRandomSeed(uSeed);
    EXPECT_EQ(0x123456789ABCDEFull, ZURANDOM::g_ZuRng.GetSeed()) << "queued";
    m_engine.Step();
    EXPECT_EQ((ZuUInt64)uSeed, ZURANDOM::g_ZuRng.GetSeed()) << "widened with a zero high word";
  }
}

// Records that the audio thread leaves alone: a process-mode record's callback is never called.
TEST_F(OutputInterface, ControllerProcessModeAndMainOutputRecordsDoNothing) {
  // A lambda that is stored in a plain function pointer cannot capture, so the counter is static.
  // It is set to zero again because a static keeps its value when the test is repeated in one
  // process.
  static int s_nCalls = 0;
  s_nCalls = 0;
  const ZuUInt32 uDevices = Devices();
  // The records are written by hand with the same two steps a caller of the queue uses:
  // ReserveQueue gives the room, and FinishWrite hands the filled record over to the frame.
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_SetProcessMode, ZuQueuedMsg::Sizeof_SetProcessMode());
  ASSERT_NE(nullptr, pMsg);
  pMsg->processMode.eStatus = 1;
  pMsg->processMode.msFade = 0;
  pMsg->processMode.eCurve = ZuCurveInterpolation_Linear;
  pMsg->processMode.pUserData.m_pPtr = nullptr;
  pMsg->processMode.Callback = [](void*) { ++s_nCalls; };
  g_pAudioMgr->FinishWrite(pMsg);
  for (const ZuUInt16 type : {(ZuUInt16)QueuedMsgType_GameObjActiveControllers,
                              (ZuUInt16)QueuedMsgType_SendMainOutputToDevice}) {
    pMsg = g_pAudioMgr->ReserveQueue(type, ZuQueuedMsg::Sizeof_SetProcessMode());
    ASSERT_NE(nullptr, pMsg);
    memset(&pMsg->processMode, 0xA5, sizeof(pMsg->processMode));  // whatever the body, it is not read
    g_pAudioMgr->FinishWrite(pMsg);
  }
  const ZuUInt32 uBefore = GetBufferTick();
  m_engine.Step();
  // The records were consumed, so being ignored does not mean being left in line to block those
  // behind them.
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty());
  EXPECT_EQ(0, s_nCalls);
  EXPECT_EQ(uDevices, Devices());
  EXPECT_EQ(uBefore + 1, GetBufferTick()) << "and the frame went on";
}

// Busses from a bank: a top bus with a child, a second top bus of background music.
class BusInterface : public OutputInterface {
 protected:
  static constexpr ZuUniqueID kOtherShareSet = 0x5C5C0004;
  void SetUp() override {
    OutputInterface::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function. Without this test the
    // bank would be loaded into an engine that never came up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kOtherShareSet, ScriptedSink::kPluginKey));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(Id("Headset"), ScriptedSink::kPluginKey));
    ZuTest::HircBus top;
    top.id = Id("Master");
    top.deviceShareset = kShareSet;
    ZuTest::HircBus child;
    // The child is given a parent and a channel configuration but no share set here; it answers
    // with its parent's.
    child.id = Id("Sfx");
    child.parent = top.id;
    child.channelConfig = 0x00003102;  // standard stereo
    ZuTest::HircBus music;
    music.id = Id("Music");
    music.deviceShareset = kShareSet;
    // No other bus here has this flag, and after the load NumBackgroundMusicBusses() counts
    // exactly one.
    music.flags = 0x08;
    ZuTest::BankWriter w;
    w.Header().Hierarchy({Item(top), Item(child), Item(music)});
    ZuBankID bank = 0;
    // The bank bytes belong to a local writer that ends with this function, so they are loaded
    // through the call that makes its own copy.
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), bank));
    m_engine.Step();
    // The callback gets its target through the cookie, so each mute change is appended to m_bgm in
    // the order it is reported.
    g_settings.BGMCallback = [](bool in_bMuted, void* in_pCookie) {
      static_cast<std::vector<bool>*>(in_pCookie)->push_back(in_bMuted);
    };
    g_settings.BGMCallbackCookie = &m_bgm;
  }
  // The callback is removed first because its cookie points into this fixture, and the banks are
  // cleared while the engine they were loaded into is still up.
  void TearDown() override {
    g_settings.BGMCallback = nullptr;
    g_settings.BGMCallbackCookie = nullptr;
    ZU::SoundEngine::ClearBanks();
    OutputInterface::TearDown();
  }
  static ZuUniqueID Id(const char* in_pszName) { return ZU::SoundEngine::GetIDFromString(in_pszName); }
  // The item spec takes the ID as its own argument, so the body is passed on without its first
  // four bytes.
  static ZuTest::HircItemSpec Item(const ZuTest::HircBus& in_bus) {
    const std::vector<uint8_t> body = ZuTest::WriteBusBody(in_bus);
    return ZuTest::HircItemSpec(ZuBank::HIRCType_Bus, in_bus.id, std::vector<ZuUInt8>(body.begin() + 4, body.end()));
  }
  // The bus's share set and configuration, read under the global lock.
  static ZuUniqueID ShareSetOf(const char* in_pszName) {
    // The lookup adds a reference, which is released before returning. A missing bus gives 0,
    // which matches none of the share sets the tests expect.
    CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, Id(in_pszName));
    if (!p) return 0;
    const ZuUniqueID id = static_cast<CZuBus*>(p)->DeviceShareset();
    p->Release();
    return id;
  }
  static ZuUInt32 ConfigOf(const char* in_pszName) {
    CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, Id(in_pszName));
    if (!p) return 0;
    const ZuUInt32 u = CZuBus::ChannelConfigToU32(static_cast<CZuBus*>(p)->ChannelConfig());
    p->Release();
    return u;
  }
  std::vector<bool> m_bgm;
};

// SetBusDevice validates in the call: the bus must exist and have no parent, and the share set
// must be loaded. What is left to the frame is the move itself, which reaches the child as well as
// the top bus.
TEST_F(BusInterface, BusDevicesAreCheckedThenMovedByTheNextFrame) {
  ASSERT_EQ(kShareSet, ShareSetOf("Master"));
  // A bus keeps the share set it inherits once it has been asked for it. Reading it here means the
  // later check on "Sfx" also shows that the move replaces such a kept value.
  ASSERT_EQ(kShareSet, ShareSetOf("Sfx"));
  const struct {
    const char* what;
    ZuUniqueID bus, shareSet;
    ZURESULT expected;
  } cases[] = {
      {"an unknown bus", 0x0BADBEEF, kOtherShareSet, ZU_IDNotFound},
      {"bus 0", 0, kOtherShareSet, ZU_IDNotFound},
      {"a bus with a parent", Id("Sfx"), kOtherShareSet, ZU_InvalidParameter},
      {"an unknown share set", Id("Master"), 0x0BADBEEF, ZU_IDNotFound},
      {"share set 0", Id("Master"), 0, ZU_IDNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, SetBusDevice(c.bus, c.shareSet));
  }
  EXPECT_EQ(ZU_IDNotFound, SetBusDevice("No Such Bus", "Headset"));
  EXPECT_EQ(ZU_InvalidParameter, SetBusDevice("Sfx", "Headset"));
  EXPECT_EQ(ZU_IDNotFound, SetBusDevice("Master", nullptr));
  // A null name counts as ID 0, so it fails like bus 0 in the table. SetBusConfig differs here and
  // answers a null name with ZU_InvalidID.
  EXPECT_EQ(ZU_IDNotFound, SetBusDevice(nullptr, "Headset"));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "refused calls queue nothing";

  ASSERT_EQ(ZU_Success, SetBusDevice(Id("Master"), kOtherShareSet));
  EXPECT_EQ(kShareSet, ShareSetOf("Master")) << "queued";
  m_engine.Step();
  EXPECT_EQ(kOtherShareSet, ShareSetOf("Master"));
  EXPECT_EQ(kOtherShareSet, ShareSetOf("Sfx")) << "the child follows";
  EXPECT_EQ(kShareSet, ShareSetOf("Music")) << "another top bus stays";
  ASSERT_EQ(ZU_Success, SetBusDevice("MASTER", "headset"));
  m_engine.Step();
  EXPECT_EQ(Id("Headset"), ShareSetOf("Master"));
  EXPECT_EQ(Id("Headset"), ShareSetOf("Sfx"));
}

// Unlike SetBusDevice, SetBusConfig does not look the bus up in the call, so an unknown ID is
// accepted and the frame finds nothing to change. A child bus takes the new configuration, while a
// top bus keeps the one it has.
TEST_F(BusInterface, BusConfigurationsOfChildBussesThroughTheQueue) {
  // The packed form holds the channel count in the low 8 bits, the type in the next 4 and the
  // speaker mask above them: 0x0003F106 is 6 channels, type 1, mask 0x3F.
  const ZuUInt32 kStereo = 0x00003102, kFivePointOne = 0x0003F106;
  ASSERT_EQ(kStereo, ConfigOf("Sfx"));
  EXPECT_EQ(ZU_InvalidID, SetBusConfig((const char*)nullptr, CZuBus::ChannelConfigFromU32(kFivePointOne)));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty());
  const ZuUInt32 uMaster = ConfigOf("Master");
  ASSERT_EQ(ZU_Success, SetBusConfig(Id("Sfx"), CZuBus::ChannelConfigFromU32(kFivePointOne)));
  ASSERT_EQ(ZU_Success, SetBusConfig(Id("Master"), CZuBus::ChannelConfigFromU32(kFivePointOne)));
  ASSERT_EQ(ZU_Success, SetBusConfig(0x0BADBEEFu, CZuBus::ChannelConfigFromU32(kFivePointOne))) << "found by the frame";
  EXPECT_EQ(kStereo, ConfigOf("Sfx")) << "queued";
  m_engine.Step();
  EXPECT_EQ(kFivePointOne, ConfigOf("Sfx"));
  EXPECT_EQ(uMaster, ConfigOf("Master")) << "a top bus takes its device's configuration";
  // By name; a standard configuration is normalised on the way (mask bits 6 and 7 fold into 0 and 1).
  ASSERT_EQ(ZU_Success, SetBusConfig("sfx", CZuBus::ChannelConfigFromU32(0x000C3104)));
  m_engine.Step();
  // 0x000C3104 is 4 channels with mask 0xC3. Folding bits 6 and 7 into 0 and 1 leaves mask 3,
  // which is 2 channels and packs to 0x3102.
  EXPECT_EQ(kStereo, ConfigOf("Sfx"));
}

// The second mute repeats the current state, so it passes through the queue without a callback.
// Three calls therefore leave two entries, true and then false.
TEST_F(BusInterface, BackgroundMusicMutesThroughTheQueueOncePerChange) {
  ASSERT_EQ(1u, CZuBus::NumBackgroundMusicBusses());
  EXPECT_FALSE(GetBackgroundMusicMute());
  MuteBackgroundMusic(true);
  EXPECT_FALSE(GetBackgroundMusicMute()) << "queued";
  m_engine.Step();
  EXPECT_TRUE(GetBackgroundMusicMute());
  MuteBackgroundMusic(true);
  m_engine.Step();
  MuteBackgroundMusic(false);
  m_engine.Step();
  EXPECT_FALSE(GetBackgroundMusicMute());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<bool>{true, false}), m_bgm) << "the game hears each change once";
}

}  // namespace
