// The time stretch in a sound's effect slot on the whole engine: a 1 kHz tone stretched to 150 % comes
// out one and a half times as long, at its own pitch, through the pipeline's out-of-place node.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPcmSoundBank.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kStretchFx = 74;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024, kSoundFrames = 24 * kFrames;

// The captured stereo frames.
void RenderStretched(bool in_bQuality, std::vector<float>& out_frames) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_TRUE(InitOffline(engine, kFrames));
  // The engine seeds its generator from the clock; the effect seeds its random phases from it.
  SetRandomState(0x5EED);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  std::vector<ZuInt16> tone;
  for (ZuUInt32 i = 0; i < kSoundFrames; ++i) {
    const ZuInt16 s = (ZuInt16)lrint(8000.0 * sin(2 * M_PI * 1000.0 * i / 48000.0));
    tone.push_back(s);
    tone.push_back(s);
  }
  TimeStretchBlock block;
  block.fTimeStretch = 150.0f;
  block.uQualityMode = in_bQuality ? 1 : 0;
  HircFx fx;
  fx.id = kStretchFx;
  fx.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, 130);
  fx.params = block.Bytes();
  ASSERT_EQ(ZU_Success, PcmSoundBank::Load(tone, {}, &fx));
  ZU::SoundEngine::RenderAudio(false);
  std::vector<float> out;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &out));
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(PcmSoundBank::kEvent, kObject));
  ASSERT_TRUE(RenderBuffers(2 * kSoundFrames / kFrames + 8));
  ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &out);
  ZU::SoundEngine::StopAll();
  for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
  ZU::SoundEngine::ClearBanks();
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_EQ(0, engine.LiveBlocks());
  EXPECT_TRUE(engine.StopHost());
  out_frames = out;
}

TEST(TimeStretchRender, SoundAt150PercentLastsOneAndAHalfTimesAtItsPitch) {
  for (bool quality : {false, true}) {
    SCOPED_TRACE(quality);
    std::vector<float> frames, left;
    RenderStretched(quality, frames);
    for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
    size_t first = 0, last = left.size();
    while (first < left.size() && fabsf(left[first]) < 1e-3f) ++first;
    while (last > first && fabsf(left[last - 1]) < 1e-3f) --last;
    ASSERT_GT(last, first);
    // Within the vocoder's window of the ratio.
    EXPECT_NEAR(1.5 * kSoundFrames, (double)(last - first), 2048.0 + 512.0);
    EXPECT_NEAR(1000.0, PeakFrequency(left, first + 4096, 16384, 48000, 900, 1100), 2.0);
    for (float s : left) ASSERT_TRUE(std::isfinite(s));
    ExpectSameAcrossBuilds(quality ? "time_stretch_150_quality" : "time_stretch_150", frames, 2, 1e-5);
  }
}

}  // namespace
