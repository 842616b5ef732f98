/*
 * Brings the engine up for offline rendering, then steps it by a known number of buffers and
 * collects the device's samples. InitOffline comes first, as RenderBuffers reads the running audio
 * manager's tick. Failures come back as assertion results naming the step that stopped.
 */
#include "ZuTestOfflineRender.h"

#include <unistd.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace ZuTest {

::testing::AssertionResult InitOffline(Engine& io_engine, ZuUInt32 in_uFrames) {
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  Engine::Settings(settings, platform, 0, false);
  // Set after Engine::Settings so that the call cannot overwrite it.
  settings.uNumSamplesPerFrame = in_uFrames;
  if (CZuEffectsMgr::Init(nullptr) != ZU_Success) return ::testing::AssertionFailure() << "effects manager";
  if (io_engine.Init(&settings, &platform) != ZU_Success) return ::testing::AssertionFailure() << "engine init";
  if (ZU::SoundEngine::SetOfflineRendering(true) != ZU_Success ||
      ZU::SoundEngine::SetOfflineRenderingFrameTime((in_uFrames - 0.25f) / 48000.f) != ZU_Success)
    return ::testing::AssertionFailure() << "offline rendering refused";
  // The frame time takes effect during rendering, so render until it shows, giving up after 20000
  // tries.
  for (int i = 0; i < 20000 && OfflineRendering::g_fFrameTimeInSeconds.load() == 0.0f; ++i) {
    ZU::SoundEngine::RenderAudio(false);
    usleep(100);
  }
  if (!OfflineRendering::IsEnabled()) return ::testing::AssertionFailure() << "offline rendering not in effect";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RenderBuffers(ZuUInt32 in_uBuffers) {
  const ZuUInt32 uEnd = g_pAudioMgr->GetBufferTick() + in_uBuffers;
  // The call limit stops a stalled engine from hanging the test: 10 buffers get at most 44 calls.
  // Passing uEnd fails as well as falling short.
  for (int i = 0; i < 4 * (int)in_uBuffers + 4 && g_pAudioMgr->GetBufferTick() < uEnd; ++i)
    ZU::SoundEngine::RenderAudio(false);
  if (g_pAudioMgr->GetBufferTick() != uEnd)
    return ::testing::AssertionFailure() << "at buffer " << g_pAudioMgr->GetBufferTick() << ", not " << uEnd;
  return ::testing::AssertionSuccess();
}

void AppendCapturedFrame(ZuAudioBuffer& in_buffer, ZuOutputDeviceID, void* in_pCookie) {
  std::vector<float>& out = *static_cast<std::vector<float>*>(in_pCookie);
  const float* p = static_cast<const float*>(in_buffer.pData);
  // Takes uMaxFrames, not the valid count: 512 stereo frames append 1024 floats.
  out.insert(out.end(), p, p + in_buffer.NumChannels() * in_buffer.uMaxFrames);
}

}  // namespace ZuTest
