// The engine brought up as on the phone: the host passes the Java VM and the activity, the engine
// makes its Android system, takes the device's frame size and rate, and its primary output plays
// through an AAudio stream of the virtual device.
#include <gtest/gtest.h>

#include <aaudio/ZuVirtualAudioDevice.h>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidEngine.h"
#include "ZuTestJavaHost.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestEngine.h"

namespace {

TEST(AndroidEngine, InitTakesTheDeviceDefaultsAndOpensAnAAudioStream) {
  struct Case {
    const char* framesPerBuffer;
    const char* rate;
    ZuUInt32 askedFrames;
    ZuUInt32 expectFrames;
    ZuUInt32 expectRate;
  };
  const Case cases[] = {{"192", "48000", 512, 576, 48000}, {"240", "44100", 1024, 960, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framesPerBuffer);
    ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
    ASSERT_NE(pDevice, nullptr);
    pDevice->Reset({});
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) {
      w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = c.framesPerBuffer;
      w.audioProperties["PROPERTY_OUTPUT_SAMPLE_RATE"] = c.rate;
    });
    ZuTest::Engine engine;
    ASSERT_EQ(engine.StartHost(), ZU_Success);
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    ZuTest::Engine::Settings(settings, platform, 0, false);
    settings.uNumSamplesPerFrame = c.askedFrames;
    ZuTest::PassJavaVM(vm, platform);
    ASSERT_EQ(engine.Init(&settings, &platform), ZU_Success);
    ASSERT_NE(CZuLEngine::m_androidSystem, nullptr);
    EXPECT_EQ(ZuAudioLibSettings::g_uNumSamplesPerFrame, c.expectFrames);
    EXPECT_EQ(ZuAudioLibSettings::g_pipelineCoreFrequency, c.expectRate);
    EXPECT_EQ(g_PDSettings.eAudioAPI, ZuAudioAPI_AAudio);
    // The Init bank's output: the system share set, whose sink is the default one.
    ZuOutputSettings output = settings.settingsMainOutput;
    output.audioDeviceShareset = ZuDevice::kSystemShareSet;
    // The plug-in registry, which the lower engine's software initialisation is to start.
    ASSERT_EQ(CZuEffectsMgr::Init(nullptr), ZU_Success);
    ASSERT_EQ(g_pAudioMgr->InitSinkPlugin(output), ZU_Success);
    engine.Step(1);
    ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
    ASSERT_NE(pPrimary, nullptr);
    EXPECT_EQ(pPrimary->m_uSinkPluginID, ZuDevice::kDefaultSinkID);
    ASSERT_EQ(pDevice->NumStreams(), 1);
    EXPECT_EQ(pDevice->Info(0).sampleRate, (int32_t)c.expectRate);
    EXPECT_EQ(pDevice->Info(0).state, AAUDIO_STREAM_STATE_STARTED);
    // A restart asked of the Android system: the frame ends with a new sink, hence a new stream.
    CZuLEngine::m_androidSystem->SetSinkRestart(true);
    engine.Step(1);
    EXPECT_FALSE(CZuLEngine::m_androidSystem->ShouldSinkBeRestarted());
    ASSERT_EQ(pDevice->NumStreams(), 2);
    EXPECT_EQ(pDevice->Info(0).state, AAUDIO_STREAM_STATE_CLOSED);
    EXPECT_EQ(pDevice->Info(1).state, AAUDIO_STREAM_STATE_STARTED);
    engine.Step(1);
    EXPECT_EQ(pDevice->NumStreams(), 2);
    engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(CZuLEngine::m_androidSystem, nullptr);
    EXPECT_EQ(pDevice->Info(1).state, AAUDIO_STREAM_STATE_CLOSED);
    EXPECT_EQ(vm.LiveGlobalRefs(), 0);
    EXPECT_EQ(vm.Attaches(), vm.Detaches());
    EXPECT_TRUE(engine.StopHost());
  }
}

// What offline hosts rely on: the frame size they ask for, 48 kHz, and no stream on the device.
TEST(AndroidEngine, TheHostsJavaVMKeepsTheFrameSizeRateAndDummyOutput) {
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  pDevice->Reset({});
  ZuTest::Engine engine;
  ASSERT_EQ(engine.StartHost(), ZU_Success);
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZuTest::Engine::Settings(settings, platform, 0, false);
  settings.uNumSamplesPerFrame = 1000;  // rounded to the device's 512 it would be 1024
  ASSERT_EQ(engine.Init(&settings, &platform), ZU_Success);
  EXPECT_EQ(ZuAudioLibSettings::g_uNumSamplesPerFrame, 1000u);
  EXPECT_EQ(ZuAudioLibSettings::g_pipelineCoreFrequency, 48000u);
  EXPECT_EQ(g_PDSettings.eAudioAPI, ZuAudioAPI_OpenSL_ES);
  ASSERT_EQ(CZuEffectsMgr::Init(nullptr), ZU_Success);
  ZuOutputSettings output = settings.settingsMainOutput;
  output.audioDeviceShareset = ZuDevice::kSystemShareSet;
  ASSERT_EQ(g_pAudioMgr->InitSinkPlugin(output), ZU_Success);
  engine.Step(2);
  ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(pPrimary, nullptr);
  EXPECT_TRUE(pPrimary->RunsDummy());
  EXPECT_EQ(pDevice->NumStreams(), 0);
  EXPECT_EQ(ZU::SoundEngine::GetFenvoOpenSLInterface(), nullptr);
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_EQ(ZuTestJava::HostVM().LiveGlobalRefs(), 0);
  EXPECT_TRUE(engine.StopHost());
}

TEST(AndroidEngine, OnlyTheDefaultSinkHasADeviceListAndItIsEmpty) {
  ZuUInt32 uMax = 4;
  EXPECT_EQ(CZuLEngine::GetPlatformDeviceList(ZuDevice::kDefaultSinkID, uMax, nullptr), ZU_NotImplemented);
  EXPECT_EQ(CZuLEngine::GetPlatformDeviceList(ZuDevice::kDummySinkID, uMax, nullptr), ZU_NotCompatible);
}

// The engine's host started and the engine initialised with the host's defaults and that VM.
ZURESULT InitWithJavaVM(ZuTest::Engine& io_engine, ZuTestJava::VM& in_vm, ZuInitSettings& out_settings) {
  const ZURESULT e = io_engine.StartHost();
  if (e != ZU_Success) return e;
  ZuPlatformInitSettings platform;
  ZuTest::Engine::Settings(out_settings, platform, 0, false);
  ZuTest::PassJavaVM(in_vm, platform);
  return io_engine.Init(&out_settings, &platform);
}

TEST(AndroidEngine, AJavaFailureAtInitIsReturnedAndNothingStays) {
  ZuTestJava::VM vm;
  vm.Update([](ZuTestJava::World& w) { w.missing.insert("MODEL"); });
  ZuTest::Engine engine;
  ZuInitSettings settings;
  EXPECT_EQ(InitWithJavaVM(engine, vm, settings), ZU_Fail);
  EXPECT_EQ(CZuLEngine::m_androidSystem, nullptr);
  EXPECT_EQ(vm.LiveGlobalRefs(), 0);
  EXPECT_TRUE(engine.StopHost());
}

// The user's music is looked at when the primary output comes up, not when its active sink is replaced.
TEST(AndroidEngine, UserMusicAtOutputStartMutesBackgroundMusicButASinkRestartKeepsIt) {
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  pDevice->Reset({});
  ZuTestJava::VM vm;
  vm.Update([](ZuTestJava::World& w) { w.musicActive = true; });
  ZuTest::Engine engine;
  ZuInitSettings settings;
  ASSERT_EQ(InitWithJavaVM(engine, vm, settings), ZU_Success);
  ZuOutputSettings output = settings.settingsMainOutput;
  output.audioDeviceShareset = ZuDevice::kSystemShareSet;
  ASSERT_EQ(CZuEffectsMgr::Init(nullptr), ZU_Success);
  ASSERT_EQ(g_pAudioMgr->InitSinkPlugin(output), ZU_Success);
  engine.Step(2);
  ASSERT_EQ(pDevice->NumStreams(), 1);
  EXPECT_TRUE(CZuBus::IsBackgroundMusicMuted());
  vm.Update([](ZuTestJava::World& w) { w.musicActive = false; });
  CZuLEngine::m_androidSystem->SetSinkRestart(true);
  engine.Step(2);
  ASSERT_EQ(pDevice->NumStreams(), 2);
  EXPECT_TRUE(CZuBus::IsBackgroundMusicMuted()) << "the device was active";
  engine.Term();
  CZuEffectsMgr::Term();
  CZuBus::UnmuteBackgroundMusic();
  CZuBus::ApplyBackgroundMusicRequest();
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace
