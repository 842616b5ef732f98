// The matrix reverb in a sound's effect slot, rendered offline through the engine from banks written
// by the tests' writers: the impulse response of the render, tail included, against the per-sample
// model and against the effect run directly on the sound's source.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using namespace ZuTest;

// The ids tie the two banks together: the event lists kAction, the action targets kSound, the
// sound's effect slot names kReverb and its output goes to kMasterBus.
const ZuUInt32 kMasterBus = 900, kReverb = 75, kSound = 11, kAction = 31, kEvent = 41;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
// 4096 frames, a whole number of buffers, so the direct run can copy the source a full buffer at a
// time.
const ZuUInt32 kSoundFrames = 4 * kFrames;

// Drops the four-byte id at the front of a written body, since the item spec carries the id
// separately. The body must hold at least four bytes.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Both the bank's effect object and the directly run effect take their parameters from here, so
// the two stay comparable when a value changes.
FDNReverbBlock Block() {
  FDNReverbBlock b;
  b.fReverbTime = 0.3f;
  return b;
}

class FDNReverbRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    // A mono 16-bit impulse of a quarter of full scale.
    std::vector<ZuUInt8> pcm(2 * kSoundFrames, 0);
    // The samples are little-endian, so this is the high byte of frame 0: 0x2000 = 8192, and 8192
    // / 32768 = 0.25, the value m_source starts with.
    pcm[1] = 0x20;
    m_source.assign(kSoundFrames, 0.0f);
    m_source[0] = 0.25f;
    m_media = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(pcm)});

    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));

    HircFx reverb;
    reverb.id = kReverb;
    reverb.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, 115);
    reverb.params = Block().Bytes();
    HircNodeBase node;
    node.overrideBus = kMasterBus;
    node.bOverrideFx = true;
    node.effects = {{0, kReverb, 0x00}};
    ByteWriter sound;
    // Source id 21 has to match the media entry written into the same bank below.
    sound.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)m_media.size(), 0));
    WriteNodeBase(sound, node);
    HircAction play;
    play.id = kAction;
    play.type = ZuActionType_Play;
    play.target = kSound;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, m_media, 0}});
    demo.Hierarchy({{ZuBank::HIRCType_FxCustom, kReverb, AfterID(WriteFxBody(reverb))},
                    {ZuBank::HIRCType_Sound, kSound, sound.Bytes()},
                    {ZuBank::HIRCType_Action, kAction, AfterID(WriteActionBody(play))},
                    {ZuBank::HIRCType_Event, kEvent, AfterID(WriteEventBody(kEvent, {kAction}))}});
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    // This buffer is rendered before the capture callback is registered, so it does not appear in
    // m_out.
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  // The callback goes first because it appends to m_out. The sounds are stopped and a few buffers
  // rendered before the banks are cleared, and live blocks are counted only after both Term calls.
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  Engine m_engine;
  std::vector<ZuUInt8> m_media;
  std::vector<float> m_source;
  std::vector<float> m_out;
};

// Both stereo outputs carry the mono voice's reverberated impulse at one gain each; the voice ends
// when the reverb's tail (0.3 s) has been played.
TEST_F(FDNReverbRender, ImpulseResponseOfTheRenderMatchesTheModel) {
  // Without the reference file's path the test fails instead of being skipped.
  const char* path = getenv("FENVO_FDN_REVERB_REFERENCE");
  ASSERT_NE(nullptr, path);
  ReferenceCases cases;
  ASSERT_TRUE(ReadReferenceCases(path, cases));
  // Points into cases, which must stay alive and unchanged while the model is in use.
  const std::vector<double>* model = nullptr;
  for (auto& c : cases)
    if (c.first == "mono defaults, impulse of a quarter") model = &c.second["output"];
  ASSERT_NE(nullptr, model);

  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(kEvent, kObject));
  ASSERT_TRUE(RenderBuffers(24));
  // The effect itself on the source, in buffers of the engine's length, with the same tail.
  std::vector<float> direct;
  {
    // Declared before the effect, so it is destroyed after it.
    CountingPluginAlloc alloc;
    EffectUnderTest fx(alloc, 115);
    const ZuChannelConfig mono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
    ASSERT_EQ(ZU_Success, fx.Create(Block().Bytes(), EffectFormat(48000, mono)));
    // The division drops a partial buffer, so the model's length must be a multiple of 1024;
    // otherwise the size check after the loop fails.
    for (ZuUInt32 b = 0; b < model->size() / kFrames; ++b) {
      PlanarBuffer buffer(mono, kFrames);
      const ZuUInt32 start = b * kFrames;
      if (start < kSoundFrames) std::copy(m_source.begin() + start, m_source.begin() + start + kFrames, buffer.Channel(0));
      buffer->uValidFrames = start < kSoundFrames ? kFrames : 0;
      // With 4096 source frames the fourth buffer (b = 3, 3072 + 1024) is the first marked as the
      // last data. Later ones carry no valid input frames and only draw out the tail.
      buffer->eState = start + kFrames >= kSoundFrames ? ZU_NoMoreData : ZU_DataReady;
      fx.FX()->Execute(buffer.Get());
      // While tail remains the effect must turn the end of its input back into ready data, through
      // the model's last buffer.
      ASSERT_EQ(ZU_DataReady, buffer->eState) << b;
      direct.insert(direct.end(), buffer.Channel(0), buffer.Channel(0) + kFrames);
    }
  }
  ASSERT_EQ(model->size(), direct.size());
  double peak = 0;
  for (double v : *model) peak = std::max(peak, fabs(v));
  for (size_t i = 0; i < direct.size(); ++i) ASSERT_NEAR((*model)[i], direct[i], 1e-5 * peak) << i;

  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    std::vector<float> got;
    for (size_t i = ch; i < m_out.size(); i += 2) got.push_back(m_out[i]);
    // Skips the silence before the voice starts. Lining up frame lag with model frame 0 relies on
    // the model's first frame not being zero.
    size_t lag = 0;
    while (lag < got.size() && got[lag] == 0.0f) ++lag;
    // Keeps the indexing below in range, and also fails a silent channel, where lag reaches
    // got.size().
    ASSERT_LE(lag + model->size(), got.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < model->size(); ++i) {
      num += got[lag + i] * (*model)[i];
      den += (*model)[i] * (*model)[i];
    }
    // The least-squares gain from model to render. For a model of {1, 0.5} and a render of {0.7,
    // 0.35}, num = 0.875 and den = 1.25, so g = 0.7.
    const double g = num / den;
    // The error bound below scales with g, so a gain near zero or negative would make it
    // meaningless.
    EXPECT_GT(g, 0.3);
    double worst = 0;
    for (size_t i = 0; i < model->size(); ++i) worst = std::max(worst, fabs(got[lag + i] - g * (*model)[i]));
    EXPECT_LT(worst, 5e-6 * g * peak) << "gain " << g << " lag " << lag;
    // One more buffer finishes the tail (its last 64 frames); after it the voice has ended.
    ASSERT_LT(lag + model->size() + kFrames, got.size());
    // Exact zeros are required here, so even a faint remainder of the tail fails.
    for (size_t i = lag + model->size() + kFrames; i < got.size(); ++i) ASSERT_EQ(0.0f, got[i]) << i;
  }
  ExpectSameAcrossBuilds("matrix_reverb_effect_slot", m_out, 2, 1e-5);
}

}  // namespace
