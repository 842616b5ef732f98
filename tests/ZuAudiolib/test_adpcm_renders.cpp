// ADPCM sounds from a bank rendered offline through the whole engine at 48 kHz from 32 kHz media: a
// stereo IMA sound streamed from the banks folder behind a 4 KB head in the bank, and a mono sound of
// the second variant held in the bank. What the device receives is checked frame by frame against
// the writer's expected decode, resampled here by linear interpolation on the resampler's 16.16
// index and mixed with the gains of an unpanned 2D sound.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestAdpcmWriter.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 910;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kAdpcmCodec = 0x00020001;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kRate = 32000;
const ZuUInt32 kMediaFrames = 250 * Adpcm::kSamplesPerBlock;  // half a second
const ZuUInt32 kHead = 4096;
const ZuUInt32 kStereoMedia = 22, kMonoMedia = 21;
const ZuUInt32 kStereoEvent = 42, kMonoEvent = 41;
// 32 kHz read at 48 kHz: the index steps by the rate ratio in 16.16, rounded to nearest.
const ZuUInt32 kSkip = 43691;
// An unpanned mono source on the stereo device: equal power on both sides.
const double kMonoGain = 0.70710677;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Output frame in_j of channel in_c of a voice resampled from in_decoded (in_nChannels interleaved):
// the index starts one frame in, on frame 0, and frame j lies at 1 + j x skip / 65536; between input
// frames k - 1 and k the value is the straight line at the index's fraction. NAN past the input.
double Resampled(const std::vector<int16_t>& in_decoded, ZuUInt32 in_nChannels, ZuUInt64 in_j, ZuUInt32 in_c) {
  const ZuUInt64 uIndex = 0x10000 + in_j * kSkip;
  const ZuUInt64 k = uIndex >> 16;
  const double fr = (double)(uIndex & 0xFFFF) / 65536.0;
  if (k >= in_decoded.size() / in_nChannels) return NAN;
  const double left = in_decoded[(k - 1) * in_nChannels + in_c];
  const double right = in_decoded[k * in_nChannels + in_c];
  return (left + (right - left) * fr) / 32768.0;
}

class AdpcmRenders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    LoadBanks();
  }
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    unlink((m_engine.BanksPath() + "/Media/" + std::to_string(kStereoMedia) + ".fem").c_str());
    rmdir((m_engine.BanksPath() + "/Media").c_str());
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  static std::vector<ZuUInt8> SoundItem(ZuUInt8 in_uStreamType, ZuUInt32 in_media, ZuUInt32 in_uInMemory) {
    HircNodeBase node;
    node.overrideBus = kMasterBus;
    ByteWriter sound;
    sound.Raw(BankWriter::SourceRecord(kAdpcmCodec, in_uStreamType, in_media, in_uInMemory, 0));
    WriteNodeBase(sound, node);
    return sound.Bytes();
  }
  static void PlayItems(std::vector<HircItemSpec>& io_items, ZuUInt32 in_sound, ZuUInt32 in_action, ZuUInt32 in_event) {
    HircAction play;
    play.id = in_action;
    play.type = ZuActionType_Play;
    play.target = in_sound;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    io_items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    io_items.push_back({ZuBank::HIRCType_Event, in_event, AfterID(WriteEventBody(in_event, {in_action}))});
  }

  // Sound 11 (mono, second variant, media 21 in the bank) and sound 12 (stereo IMA, media 22 streamed
  // from the banks folder, its first 4 KB in the bank), both 32 kHz; events 41 and 42 play them.
  void LoadBanks() {
    Adpcm::Spec mono;
    mono.uTag = Adpcm::kTagPt;
    mono.nChannels = 1;
    mono.uRate = kRate;
    mono.uFrames = kMediaFrames;
    mono.pcm = Adpcm::Noise(kMediaFrames, 1, 11);
    m_mono = Adpcm::Make(mono);
    Adpcm::Spec stereo;
    stereo.uTag = Adpcm::kTagIma;
    stereo.nChannels = 2;
    stereo.uRate = kRate;
    stereo.uFrames = kMediaFrames;
    stereo.pcm = Adpcm::Sine(kMediaFrames, 2, kRate, 700.0);
    for (size_t i = 0; i < stereo.pcm.size(); ++i) stereo.pcm[i] = (int16_t)(stereo.pcm[i] / 2 + (int)((i * 7919) % 4001) - 2000);
    m_stereo = Adpcm::Make(stereo);
    ASSERT_EQ(kMediaFrames, m_mono.encoded.uFrames);
    ASSERT_EQ(kMediaFrames, m_stereo.encoded.uFrames);
    ASSERT_GT(m_stereo.bytes.size(), 2u * kHead) << "the stream goes on past the head";
    ASSERT_LT(m_stereo.uDataOffset, kHead);
    const std::vector<ZuUInt8> head(m_stereo.bytes.begin(), m_stereo.bytes.begin() + kHead);
    // The file's blocks under the head are zeroed: they play right only when taken from the bank.
    std::vector<ZuUInt8> file = m_stereo.bytes;
    std::fill(file.begin() + m_stereo.uDataOffset, file.begin() + kHead, 0);
    ASSERT_TRUE(BankWriter::WriteMediaFile(m_engine.BanksPath(), kStereoMedia, file));

    ZuBankID id = 0;
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    std::vector<HircItemSpec> items = {
        {ZuBank::HIRCType_Sound, 11, SoundItem(ZuBank::SourceType_Data, kMonoMedia, (ZuUInt32)m_mono.bytes.size())},
        {ZuBank::HIRCType_Sound, 12, SoundItem(ZuBank::SourceType_PrefetchStreaming, kStereoMedia, kHead)}};
    PlayItems(items, 11, 31, kMonoEvent);
    PlayItems(items, 12, 32, kStereoEvent);
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter w;
    w.Header(h).Media({{kMonoMedia, m_mono.bytes, 0}, {kStereoMedia, head, 0}});
    w.Hierarchy(items);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);  // the main device
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }

  Engine m_engine;
  Adpcm::File m_mono, m_stereo;
  std::vector<float> m_out;
};

// The output frames the media last for at 48 kHz, and a few buffers more for the voices to end.
const ZuUInt32 kOutFrames = (ZuUInt32)(((ZuUInt64)(kMediaFrames - 1) << 16) / kSkip);
const ZuUInt32 kBuffers = kOutFrames / kFrames + 4;

struct Voice {
  const std::vector<int16_t>* decoded;
  ZuUInt32 nChannels;
  double gain;
};

// The stereo device's frames from in_uStart on against the voices resampled and mixed there: within
// 1e-5 while any voice has input; silent after the last one has ended.
::testing::AssertionResult MatchesVoices(const std::vector<float>& in_out, ZuUInt32 in_uStart,
                                         const std::vector<Voice>& in_voices) {
  const size_t uFrames = in_out.size() / 2;
  if (uFrames < in_uStart + kOutFrames + kFrames)
    return ::testing::AssertionFailure() << uFrames << " frames captured, the voices start at " << in_uStart
                                         << " and last " << kOutFrames;
  int iWrong = 0;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (ZuUInt32 j = 0; j < kOutFrames; ++j)
    for (ZuUInt32 c = 0; c < 2; ++c) {
      double expected = 0;
      for (const Voice& v : in_voices) expected += v.gain * Resampled(*v.decoded, v.nChannels, j, v.nChannels == 1 ? 0 : c);
      const float got = in_out[2 * (in_uStart + j) + c];
      if (!(fabs(got - expected) <= 1e-5) && iWrong++ < 4) {
        if (iWrong == 1) result = ::testing::AssertionFailure();
        result << "frame " << j << " channel " << c << ": got " << got << ", expected " << expected << "\n";
      }
    }
  if (iWrong) return result << iWrong << " samples wrong";
  for (size_t i = 2 * (in_uStart + kOutFrames + kFrames); i < in_out.size(); ++i)
    if (in_out[i] != 0.f) return ::testing::AssertionFailure() << "sound at frame " << i / 2 << " after the end";
  return ::testing::AssertionSuccess();
}

// The first frame of the first buffer that is not silent; kOutFrames past the end when none.
ZuUInt32 FirstSoundingBuffer(const std::vector<float>& in_out) {
  for (size_t i = 0; i < in_out.size(); ++i)
    if (in_out[i] != 0.f) return (ZuUInt32)(i / 2 / kFrames * kFrames);
  return (ZuUInt32)(in_out.size() / 2);
}

// Each sound alone and both together: the memory sound starts in the buffer it is posted before;
// the streamed one once its head is in (the first buffer too, the head holding the header and the
// first blocks), then plays on from the file. The voices end by themselves with their media.
TEST_F(AdpcmRenders, BankSoundsMatchTheirDecodeResampledAndMixed) {
  const Voice mono = {&m_mono.encoded.decoded, 1, kMonoGain};
  const Voice stereo = {&m_stereo.encoded.decoded, 2, 1.0};
  struct Case {
    const char* what;
    std::vector<ZuUInt32> events;
    std::vector<Voice> voices;
  } cases[] = {
      {"mono, second variant, in memory", {kMonoEvent}, {mono}},
      {"stereo IMA, streamed behind a 4 KB head", {kStereoEvent}, {stereo}},
      {"both together", {kMonoEvent, kStereoEvent}, {mono, stereo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_out.clear();
    for (ZuUInt32 e : c.events) ASSERT_NE(0u, ZU::SoundEngine::PostEvent(e, kObject));
    ASSERT_TRUE(RenderBuffers(kBuffers));
    EXPECT_EQ(0u, FirstSoundingBuffer(m_out)) << "the voices start at once";
    EXPECT_TRUE(MatchesVoices(m_out, 0, c.voices));
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty()) << "the voices ended with their media";
  }
}

}  // namespace
