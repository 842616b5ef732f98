// Many streamed voices started in one offline buffer, more than the device's I/O memory serves at
// once, with the device's own I/O thread: the render never waits on that thread for memory that only
// the render can give back; the voices that got none starve and then play.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 700;
const ZuGameObjectID kObject = 3;
const ZuInt16 kLevel = 200;  // of every sample of every stream
const ZuUInt32 kStreams = 64;

// Aborts the program when not disarmed in time: a hang shows as a failure with its cause.
class Watchdog {
 public:
  Watchdog(int in_iSeconds, const char* in_pszWhat)
      : m_thread([this, in_iSeconds, in_pszWhat] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_cond.wait_for(lock, std::chrono::seconds(in_iSeconds), [this] { return m_bDone; })) {
            fprintf(stderr, "hang: %s\n", in_pszWhat);
            abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_cond.notify_one();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bDone = false;
  std::thread m_thread;
};

void OnCapturedFrame(ZuAudioBuffer& in_buffer, ZuOutputDeviceID, void* in_pCookie) {
  std::vector<float>& out = *static_cast<std::vector<float>*>(in_pCookie);
  const float* p = static_cast<const float*>(in_buffer.pData);
  // The left channel.
  out.insert(out.end(), p, p + in_buffer.uMaxFrames);
}

// Renders until the buffer count moves; false when it does not.
bool RenderOneBuffer() {
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  for (int i = 0; i < 8; ++i) {
    if (ZU::SoundEngine::RenderAudio(true) != ZU_Success) return false;
    if (g_pAudioMgr->GetBufferTick() != uBefore) return true;
  }
  return false;
}

// in_uVoices streamed loops of a constant level posted before one offline buffer, then
// in_uBuffers buffers rendered; the left channel of the main device's mix.
void RenderStreamedLoops(ZuUInt32 in_uVoices, ZuUInt32 in_uBuffers, std::vector<float>& out_left) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init());
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRendering(true));
  const ZuUInt32 uFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetOfflineRenderingFrameTime((uFrame - 0.25f) / 48000.f));
  ZU::SoundEngine::RenderAudio(true);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetDefaultListeners(&kObject, 1));
  std::vector<ToneSound> sounds;
  // Half a second each (48 KB): several of the device's buffers, so every stream reads all along.
  for (ZuUInt32 i = 0; i < in_uVoices; ++i)
    sounds.push_back({1000 + i, 2000 + i, 3000 + i, 4000 + i, ConstantPcmFile(1, 24000, kLevel), true, true});
  const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
  const std::vector<ZuUInt8> bank = ToneSoundBank(2, kMasterBus, sounds, engine.BanksPath());
  ASSERT_FALSE(bank.empty());
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ZU::SoundEngine::RenderAudio(true);  // the main device
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(OnCapturedFrame, 0, &out_left));
  {
    Watchdog dog(60, "rendering streamed voices started together");
    for (const ToneSound& s : sounds) ASSERT_NE(0u, ZU::SoundEngine::PostEvent(s.eventID, kObject));
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) {
      ASSERT_TRUE(RenderOneBuffer()) << "buffer " << b;
      // Offline, buffers come as fast as the frame runs; a stream that waited for memory may still
      // be catching up on a slow machine (qemu). From the second half on, the I/O thread gets time
      // to serve every stream before the next buffer, so the checked quarter sees none starving.
      if (b >= in_uBuffers / 2) usleep(2000);
    }
    ZU::SoundEngine::UnregisterCaptureCallback(OnCapturedFrame, 0, &out_left);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) RenderOneBuffer();
    ZU::SoundEngine::ClearBanks();
  }
  engine.Term();
  CZuEffectsMgr::Term();
  RemoveToneMedia(sounds, engine.BanksPath());
  EXPECT_TRUE(engine.StopHost()) << "engine blocks left behind";
}

// Sixty-four loops ask for more of the device's 2 MiB than there is at their start. The render
// goes on; the mix ends as sixty-four times the level of one loop alone: every stream plays, those
// that waited for memory included, and none stays starving.
TEST(StreamedVoicesThreads, MoreStreamsThanTheIOMemoryServesStartedInOneOfflineBuffer) {
  const ZuUInt32 uBuffers = 200;
  std::vector<float> one, many;
  RenderStreamedLoops(1, uBuffers, one);
  if (HasFatalFailure()) return;
  RenderStreamedLoops(kStreams, uBuffers, many);
  if (HasFatalFailure()) return;
  ASSERT_EQ(one.size(), many.size());
  ASSERT_GT(one.size(), 1024u);
  const float fOne = one.back();
  EXPECT_GT(fOne, 0.f) << "one loop sounds";
  // The last quarter: every stream has had time to get its memory.
  const size_t from = one.size() - one.size() / 4;
  int iWrong = 0;
  for (size_t i = from; i < many.size(); ++i) {
    EXPECT_NEAR(fOne, one[i], 1e-6) << "a lone loop keeps its level, frame " << i;
    if (fabsf(many[i] - kStreams * fOne) > 1e-4f && iWrong++ < 4)
      ADD_FAILURE() << "frame " << i << ": " << many[i] / fOne << " loops sound, not " << kStreams;
  }
}

}  // namespace
