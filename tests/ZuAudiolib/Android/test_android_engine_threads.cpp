// The engine with its audio thread and job workers on the AAudio default sink: the stream's clocked
// callback thread wakes the audio thread, a disconnect's error callback too (the engine then opens a
// new stream), and shutting down closes the stream while its callback runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <aaudio/ZuVirtualAudioDevice.h>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestEngine.h"

namespace {

TEST(AndroidEngineThreads, CallbackThreadWakesTheAudioThreadUntilShutDown) {
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  ZuVirtualAudio::DeviceConfig clocked;
  clocked.stepped = false;
  clocked.framesPerBurst = 96;
  pDevice->Reset(clocked);
  ZuTestJava::VM vm;
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ZuInitSettings settings;
  ASSERT_EQ(ZU_Success, ZuTest::InitAndroidEngine(engine, vm, settings));
  ZuOutputSettings main = settings.settingsMainOutput;
  main.audioDeviceShareset = ZuDevice::kSystemShareSet;
  ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(main));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));
  for (int i = 0; i < 20000 && pDevice->NumStreams() == 0; ++i) usleep(1000);
  ASSERT_EQ(pDevice->NumStreams(), 1);
  for (int i = 0; i < 20000 && pDevice->Info(0).dataCallbacks < 20; ++i) usleep(1000);
  EXPECT_GE(pDevice->Info(0).dataCallbacks, 20);
  const ZuUInt32 uTicks = g_pAudioMgr->GetBufferTick();
  pDevice->Disconnect(0);
  // The audio thread is awake and may see the disconnected state and close the stream before the
  // error callback runs; the close then drops the error. Either way it is not lost.
  const ZuVirtualAudio::StreamInfo lost = pDevice->Info(0);
  EXPECT_EQ(lost.errorCallbacks + lost.errorsDropped, 1)
      << "streams opened: " << pDevice->NumStreams() << ", state of the first: " << lost.state;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));
    usleep(1000);
  }
  EXPECT_GE(g_pAudioMgr->GetBufferTick(), uTicks);
  // The disconnected stream is closed and a new one plays.
  for (int i = 0; i < 20000 && (pDevice->NumStreams() < 2 || pDevice->Info(1).dataCallbacks < 20); ++i) {
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));
    usleep(1000);
  }
  EXPECT_EQ(pDevice->Info(0).state, AAUDIO_STREAM_STATE_CLOSED);
  ASSERT_EQ(pDevice->NumStreams(), 2);
  EXPECT_GE(pDevice->Info(1).dataCallbacks, 20);
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_EQ(pDevice->Info(1).state, AAUDIO_STREAM_STATE_CLOSED);
  EXPECT_EQ(vm.Attaches(), vm.Detaches());
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace
