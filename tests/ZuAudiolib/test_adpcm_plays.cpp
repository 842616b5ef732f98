// An ADPCM sound posted on the whole engine: media held in a bank plays from memory through a memory
// stream for its media's length and ends by itself.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "support/ZuTestAdpcmWriter.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCallbackRecorder.h"
#include "ZuEventTestFixture.h"

using ZuTest::CallbackRecorder;

namespace {

const ZuUInt32 kAdpcmCodecKey = 0x20001;

class AdpcmPlays : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(5));
  }
  void TearDown() override {
    CZuEffectsMgr::Term();
    EventTest::TearDown();
  }
  void LoadBank(ZuUInt32 in_bankID, const std::vector<uint8_t>& in_media) {
    ZuTest::BankWriter w;
    ZuTest::BankHeaderSpec h;
    h.uBankID = in_bankID;
    w.Header(h).Media({{77, in_media}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), id));
  }
  // Sound 1, action 2 and event 10 over the source information.
  void Sound(const ZuMediaInformation& in_info) {
    CZuSound* p = CZuSound::Create(1);
    ASSERT_NE(nullptr, p);
    p->m_Source.SetSource(kAdpcmCodecKey, in_info);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    Action(ZuActionType_Play, 2, 1);
    Event(10, {2});
  }
  // Posts event 10 and renders until its end arrives; the buffers rendered, or -1 without an end.
  int PlayToTheEnd(int* out_pPlayingBuffers) {
    CallbackRecorder rec;
    EXPECT_NE(0u, ZU::SoundEngine::PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec));
    *out_pPlayingBuffers = 0;
    for (int i = 1; i < 4000; ++i) {
      m_engine.Step();
      CZuPBI* pVoice = CZuURenderer::GetVoices().First();
      if (pVoice && pVoice->m_State == CtxStatePlay) ++*out_pPlayingBuffers;
      if (rec.Count(ZU_EndOfEvent) == 1) return i;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }
  static std::vector<uint8_t> TwoSeconds(uint16_t in_uTag, uint16_t in_nChannels);
};

// 2 s at 32 kHz: 93.75 buffers of 1024 frames at 48 kHz.
std::vector<uint8_t> AdpcmPlays::TwoSeconds(uint16_t in_uTag, uint16_t in_nChannels) {
  ZuTest::Adpcm::Spec spec;
  spec.uTag = in_uTag;
  spec.nChannels = in_nChannels;
  spec.uRate = 32000;
  spec.uFrames = 64000;
  spec.pcm = ZuTest::Adpcm::Sine(64000, in_nChannels, 32000, 1000.0);
  return ZuTest::Adpcm::Make(spec).bytes;
}

TEST_F(AdpcmPlays, BankMediaPlaysFromMemoryForItsLength) {
  const std::vector<uint8_t> media = AdpcmPlays::TwoSeconds(ZuTest::Adpcm::kTagPt, 1);
  LoadBank(3, media);
  ZuMediaInformation info;
  info.sourceID = 77;
  info.uInMemoryMediaSize = (ZuUInt32)media.size();
  info.Type = SrcTypeMemory;
  Sound(info);
  int nPlaying = 0;
  const int nBuffers = PlayToTheEnd(&nPlaying);
  EXPECT_GE(nPlaying, 93);
  EXPECT_LE(nBuffers, 100);
}

}  // namespace
