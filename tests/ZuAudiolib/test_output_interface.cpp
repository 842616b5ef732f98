// The output calls of the interface on a running engine: argument checks that queue nothing, the
// records their handlers apply to the output manager, capture names and callbacks, suspension.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestCaptureNames.h"
#include "support/ZuTestAudioDevices.h"
#include "support/ZuTestScriptedSink.h"

namespace {

using namespace ZU::SoundEngine;
using ZuTest::ScriptedSink;

constexpr ZuUniqueID kShareSet = 0x5C5C0003;

ZuOutputSettings Settings(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice) {
  ZuOutputSettings s{};
  s.audioDeviceShareset = in_shareSet;
  s.idDevice = in_idDevice;
  return s;
}


void NoCapture(ZuAudioBuffer&, ZuOutputDeviceID, void*) {}

class OutputInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ASSERT_EQ(ZU_Success, ScriptedSink::Register(ScriptedSink::Script()));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kShareSet, ScriptedSink::kPluginKey));
    ZuCaptureMgr::Instance().SetWriter(&m_names);
    // What the Init bank does: the main device, made in the next frame.
    ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(Settings(0, 0)));
    m_engine.Step();
    ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
  }
  void TearDown() override {
    m_shareSets.Clear();  // before the engine's index goes
    m_engine.Term();
    CZuEffectsMgr::Term();  // the scripted sink's registration; the engine does not own the registry yet
    ZuCaptureMgr::Instance().SetWriter(nullptr);
    EXPECT_TRUE(m_engine.StopHost());
  }
  ZuUInt32 Devices() const { return CZuOutputMgr::m_listDevices.uLength; }

  ZuTest::Engine m_engine;
  ZuTest::AudioDeviceShareSets m_shareSets;
  ZuTest::CaptureNames m_names;
};

TEST(OutputInterfaceBeforeInit, EveryCallIsRefused) {
  EXPECT_EQ(ZU_NotInitialized, AddOutput(Settings(0, 0)));
  EXPECT_EQ(ZU_NotInitialized, RemoveOutput(0));
  EXPECT_EQ(ZU_NotInitialized, SetOutputVolume(0, 1.f));
  EXPECT_EQ(ZU_NotInitialized, StartOutputCapture("a.wav"));
  EXPECT_EQ(ZU_NotInitialized, Suspend());
  EXPECT_EQ(0u, GetOutputID((ZuUniqueID)0, 0));
  EXPECT_EQ(((ZuOutputDeviceID)3 << 32) | 5, GetOutputID((ZuUniqueID)5, 3));
  EXPECT_EQ(ZU_NotCompatible, StartProfilerCapture("p"));
}

TEST_F(OutputInterface, AddAndRemoveOutputs) {
  EXPECT_EQ((ZuOutputDeviceID)ZuDevice::kSystemShareSet, GetOutputID((ZuUniqueID)0, 0)) << "the main device";
  const ZuGameObjectID listeners[] = {7, 9};
  EXPECT_EQ(ZU_IDNotFound, AddOutput(Settings(0x0BADBEEF, 1), nullptr, listeners, 2));
  EXPECT_EQ(ZU_InvalidParameter, AddOutput(Settings(kShareSet, 1), nullptr, listeners, 0));
  EXPECT_EQ(ZU_InvalidParameter, AddOutput(Settings(kShareSet, 1), nullptr, nullptr, 2));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty()) << "refused calls queue nothing";

  ZuOutputDeviceID id = 0;
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 2), &id, listeners, 2));
  EXPECT_EQ(((ZuOutputDeviceID)2 << 32) | kShareSet, id);
  m_engine.Step();
  ASSERT_EQ(2u, Devices());
  ZuDevice* p = CZuOutputMgr::GetDevice(id);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ScriptedSink::kPluginKey, p->m_uSinkPluginID);
  EXPECT_EQ(2u, p->m_listenersSet.Length());
  EXPECT_EQ(id, GetOutputID(kShareSet, 0)) << "a zero device half comes from the share set's device";

  EXPECT_EQ(ZU_InvalidFloatValue, SetOutputVolume(id, NAN));
  EXPECT_EQ(ZU_InvalidFloatValue, SetOutputVolume(id, INFINITY));
  ASSERT_EQ(ZU_Success, SetOutputVolume(id, 0.25f));
  m_engine.Step();
  EXPECT_EQ(0.25f, p->m_fVolume.fNext);

  ASSERT_EQ(ZU_Success, RemoveOutput(id));
  m_engine.Step();
  EXPECT_EQ(1u, Devices());
  EXPECT_EQ(nullptr, CZuOutputMgr::GetDevice(id));
}

TEST_F(OutputInterface, OutputIDsPreferTheDefaultDeviceOfTheShareSet) {
  ScriptedSink::Script script;
  script.devices = {{2, false}, {3, true}};
  ScriptedSink::SetScript(script);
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

TEST_F(OutputInterface, SystemMustBeLoadedToBeAddedOrReplaced) {
  const ZuGameObjectID listeners[] = {7};
  EXPECT_EQ(ZU_IDNotFound, AddOutput(Settings(ZuDevice::kSystemShareSet, 1), nullptr, listeners, 1));
  EXPECT_EQ(ZU_IDNotFound, ReplaceOutput(Settings(ZuDevice::kSystemShareSet, 1), 0, nullptr));
  EXPECT_TRUE(g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty());
  ASSERT_EQ(ZU_Success, m_shareSets.Add(ZuDevice::kSystemShareSet, ScriptedSink::kPluginKey));
  EXPECT_EQ(ZU_Success, AddOutput(Settings(ZuDevice::kSystemShareSet, 1), nullptr, listeners, 1));
}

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
  while (g_pAudioMgr->GetBufferTick() < 205) {
    const ZuUInt32 uBefore = ScriptedSink::Created();
    {
      CZuFunctionCritical lock;
      CZuOutputMgr::ManageDevicesState(false);
    }
    if (ScriptedSink::Created() != uBefore && uRetries < 8) uRetriedAt[uRetries++] = g_pAudioMgr->GetBufferTick();
    m_engine.Step();
  }
  ASSERT_EQ(8u, uRetries) << "the script's eight failures used up";
  for (ZuUInt32 i = 0; i < 8; ++i) EXPECT_LT(uRetriedAt[i] % 100, 4u) << "retried at tick " << uRetriedAt[i];
  EXPECT_GE(uRetriedAt[7], 200u) << "a failing sink costs at most four opens a second";
}

TEST_F(OutputInterface, CaptureThroughRecords) {
  EXPECT_EQ(ZU_InvalidParameter, StartOutputCapture(""));
  EXPECT_EQ(ZU_InvalidParameter, StartOutputCapture(nullptr));
  EXPECT_EQ(ZU_InvalidParameter, AddOutputCaptureMarker(""));
  EXPECT_EQ(ZU_InvalidParameter, AddOutputCaptureBinaryMarker("x", 0));
  const ZuGameObjectID listener = 3;
  ASSERT_EQ(ZU_Success, AddOutput(Settings(kShareSet, 4), nullptr, &listener, 1));
  ASSERT_EQ(ZU_Success, StartOutputCapture("cap"));
  ASSERT_EQ(ZU_Success, AddOutputCaptureMarker("hit"));  // 4 bytes with the terminator
  m_engine.Step();
  ASSERT_EQ(2u, m_names.names.size());
  EXPECT_EQ("cap", m_names.names[0]);
  EXPECT_EQ("1cap", m_names.names[1]);
  ASSERT_EQ(ZU_Success, StopOutputCapture());
  m_engine.Step();
  EXPECT_EQ(2u * (12 + 24 + 12 + 12 + 4), m_names.genericBytes) << "each file got its cue and label chunks";
  EXPECT_FALSE(CZuOutputMgr::m_captureName.IsSet());
}

TEST_F(OutputInterface, CaptureCallbacksRegisterOncePerCookie) {
  EXPECT_EQ(ZU_InvalidParameter, RegisterCaptureCallback(nullptr));
  EXPECT_EQ(ZU_DeviceNotFound, RegisterCaptureCallback(NoCapture, ((ZuOutputDeviceID)8 << 32) | 0x1234));
  int cookie = 0;
  ASSERT_EQ(ZU_Success, RegisterCaptureCallback(NoCapture, 0, &cookie));
  ASSERT_EQ(ZU_Success, RegisterCaptureCallback(NoCapture, 0, &cookie));
  ZuDevice* p = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, p->m_pFirstCapture);
  EXPECT_EQ(p->m_pFirstCapture, p->m_pLastCapture) << "one record";
  EXPECT_EQ(ZU_Success, UnregisterCaptureCallback(NoCapture, 0, &cookie));
  EXPECT_EQ(nullptr, p->m_pFirstCapture);
  EXPECT_EQ(ZU_Success, UnregisterCaptureCallback(NoCapture, 0, &cookie)) << "none matched: still a success";
}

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

}  // namespace
