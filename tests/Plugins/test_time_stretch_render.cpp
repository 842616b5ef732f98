// The time stretch in a sound's effect slot on the whole engine: a 1 kHz tone stretched to 150 % comes
// out one and a half times as long, at its own pitch, through the pipeline's out-of-place node.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestSpectralMeasures.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900, kStretchFx = 74;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024, kSoundFrames = 24 * kFrames;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

void RenderStretched(bool in_bQuality, std::vector<float>& out_left) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_TRUE(InitOffline(engine, kFrames));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  std::vector<ZuUInt8> tone;
  for (ZuUInt32 i = 0; i < kSoundFrames; ++i) {
    const ZuInt16 s = (ZuInt16)lrint(8000.0 * sin(2 * M_PI * 1000.0 * i / 48000.0));
    tone.push_back((ZuUInt8)(s & 0xFF));
    tone.push_back((ZuUInt8)((ZuUInt16)s >> 8));
  }
  const std::vector<ZuUInt8> media =
      Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(tone)});
  HircBus master;
  master.id = kMasterBus;
  master.deviceShareset = ZuDevice::kSystemShareSet;
  BankWriter init;
  init.Header().Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));
  TimeStretchBlock block;
  block.fTimeStretch = 150.0f;
  block.uQualityMode = in_bQuality ? 1 : 0;
  HircFx fx;
  fx.id = kStretchFx;
  fx.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, 130);
  fx.params = block.Bytes();
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  node.bOverrideFx = true;
  node.effects = {{0, kStretchFx, 0x00}};
  ByteWriter body;
  body.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)media.size(), 0));
  WriteNodeBase(body, node);
  HircAction play;
  play.id = 31;
  play.type = ZuActionType_Play;
  play.target = 11;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankHeaderSpec h;
  h.uBankID = 2;
  BankWriter demo;
  demo.Header(h).Media({{21, media, 0}});
  demo.Hierarchy({{ZuBank::HIRCType_FxCustom, kStretchFx, AfterID(WriteFxBody(fx))},
                  {ZuBank::HIRCType_Sound, 11, body.Bytes()},
                  {ZuBank::HIRCType_Action, 31, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}});
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
  ZU::SoundEngine::RenderAudio(false);
  std::vector<float> out;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &out));
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  ASSERT_TRUE(RenderBuffers(2 * kSoundFrames / kFrames + 8));
  ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &out);
  ZU::SoundEngine::StopAll();
  for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
  ZU::SoundEngine::ClearBanks();
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_EQ(0, engine.LiveBlocks());
  EXPECT_TRUE(engine.StopHost());
  for (size_t i = 0; i < out.size(); i += 2) out_left.push_back(out[i]);
}

TEST(TimeStretchRender, SoundAt150PercentLastsOneAndAHalfTimesAtItsPitch) {
  for (bool quality : {false, true}) {
    SCOPED_TRACE(quality);
    std::vector<float> left;
    RenderStretched(quality, left);
    size_t first = 0, last = left.size();
    while (first < left.size() && fabsf(left[first]) < 1e-3f) ++first;
    while (last > first && fabsf(left[last - 1]) < 1e-3f) --last;
    ASSERT_GT(last, first);
    // Within the vocoder's window of the ratio.
    EXPECT_NEAR(1.5 * kSoundFrames, (double)(last - first), 2048.0 + 512.0);
    EXPECT_NEAR(1000.0, PeakFrequency(left, first + 4096, 16384, 48000, 900, 1100), 2.0);
    for (float s : left) ASSERT_TRUE(std::isfinite(s));
  }
}

}  // namespace
