// The packet decoder against libvorbis: streams made by libvorbisenc, converted to the engine's media
// content, decoded by DecodeVorbis and compared sample for sample with libvorbis's decode of the
// same stream; then restarts, trims, input boundaries and bad packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuTestMemHooks.h"
#include "ZuTestVorbisStreams.h"
#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

using fenvo_vorbis_tool::ConvertedVorbis;
using ZuTest::MemHooks;
using ZuTest::VorbisEncodeParams;

namespace {

// One voice's decoder over a converted medium.
struct Voice {
  ZuVorbisSourceState state;
  std::vector<uint8_t> setup;  // with the reader's slack
  codec_setup_info* csi = nullptr;
  float* out = nullptr;
  uint32_t outSize = 0;
  ZU::Monitor::ErrorCode error = ZU::Monitor::ErrorCode_NoError;

  bool Start(const ConvertedVorbis& m, uint32_t extraBegin, uint32_t extraEnd) {
    ZuVorbisInfo& vi = state.VorbisInfo;
    vi.dwDecodeAllocSize = m.decodeAllocSize;
    vi.uHashCodebook = m.hash;
    vi.uBlockSizes[0] = m.blockLog2[0];
    vi.uBlockSizes[1] = m.blockLog2[1];
    vi.uMaxPacketSize = uint16_t(m.maxPacketSize + 8);
    state.TremorInfo.channelConfig.uNumChannels = uint32_t(m.channels);
    state.TremorInfo.channelConfig.uChannelMask = m.channelMask;
    setup = m.setup;
    setup.resize(setup.size() + 8, 0);
    ogg_packet op = {};
    op.packet = setup.data();
    op.bytes = long(m.setup.size());
    csi = g_VorbisCodebookMgr.Decodebook(state, &op, error);
    if (!csi) return false;
    vorbis_dsp_state& vd = state.TremorInfo.VorbisDSPState;
    vd.csi = csi;
    if (vorbis_dsp_init(&vd, m.channels) != 0) return false;
    vorbis_dsp_restart(&vd, extraBegin, extraEnd);
    state.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
    return true;
  }

  // One call over in_input (its last in_slack bytes are not part of the input).
  void Call(std::vector<uint8_t>& input, size_t from, size_t size, bool last) {
    state.TremorInfo.uInputDataSize = uint32_t(size);
    state.TremorInfo.bNoMoreInputPackets = last;
    DecodeVorbis(&state.TremorInfo, state.VorbisInfo.uMaxPacketSize, input.data() + from, out, outSize);
  }

  // Decodes every packet from in_first on, in calls of whole runs; planes appended per channel.
  std::vector<std::vector<float>> DecodeAll(const ConvertedVorbis& m, size_t first = 0) {
    std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(m, first, m.packets.size());
    const size_t size = input.size();
    input.resize(size + 8, 0);
    std::vector<std::vector<float>> planes(size_t(m.channels));
    size_t offset = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      Call(input, offset, size - offset, true);
      const ZuTremorReturnInfo& ri = state.TremorInfo.ReturnInfo;
      if (ri.eDecoderStatus == ZU_Fail) break;
      for (int p = 0; p < m.channels; ++p)
        planes[size_t(p)].insert(planes[size_t(p)].end(), out + size_t(ri.uFramesProduced) * size_t(p),
                                 out + size_t(ri.uFramesProduced) * size_t(p + 1));
      offset += ri.uInputBytesConsumed;
      if (ri.eDecoderStatus != ZU_DataReady) break;
    }
    return planes;
  }

  void End() {
    vorbis_dsp_clear(&state.TremorInfo.VorbisDSPState);
    if (csi) g_VorbisCodebookMgr.ReleaseCodebook(state);
    csi = nullptr;
    if (out) ZU::MemoryMgr::Free(ZuMemID_Processing, out);
    out = nullptr;
  }
};

int PlaneOf(int channel, int channels, uint32_t mask) {
  ZuChannelConfig cfg = {};
  cfg.uNumChannels = uint32_t(channels);
  cfg.uChannelMask = mask;
  const int lfe = ZuVorbisLFEIndex(cfg);
  return channel < lfe ? channel : channel == lfe ? channels - 1 : channel - 1;
}

class VorbisDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(0u, g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  static bool Make(const VorbisEncodeParams& p, ConvertedVorbis& m, std::vector<std::vector<float>>* reference) {
    const std::vector<uint8_t> ogg = ZuTest::EncodeOggVorbis(p);
    if (ogg.empty()) return false;
    std::string why;
    if (!fenvo_vorbis_tool::ConvertOggVorbis(ogg.data(), ogg.size(), m, why)) {
      ADD_FAILURE() << "not converted: " << why;
      return false;
    }
    return !reference || ZuTest::DecodeOggVorbisReference(ogg, *reference);
  }

  long m_live = 0;
};

struct Case {
  const char* name;
  int channels;
  long rate;
  float quality;
  long managedKbps;
  bool coupling;
};

TEST_F(VorbisDecode, MatchesLibvorbisSampleForSample) {
  const Case cases[] = {
      {"mono 44.1 kHz q0.4", 1, 44100, 0.4f, 0, true},
      {"stereo coupled 44.1 kHz q0.4", 2, 44100, 0.4f, 0, true},
      {"stereo uncoupled 44.1 kHz q0.4", 2, 44100, 0.4f, 0, false},
      {"stereo coupled 48 kHz q-0.1", 2, 48000, -0.1f, 0, true},
      {"stereo coupled 48 kHz q1.0", 2, 48000, 1.0f, 0, true},
      {"mono 8 kHz q0.4", 1, 8000, 0.4f, 0, true},
      {"stereo 22.05 kHz q-0.1", 2, 22050, -0.1f, 0, true},
      {"stereo uncoupled 22.05 kHz q1.0", 2, 22050, 1.0f, 0, false},
      {"stereo 96 kHz q0.4", 2, 96000, 0.4f, 0, true},
      {"stereo managed 64 kbps 44.1 kHz", 2, 44100, 0.f, 64, true},
      {"stereo managed 24 kbps 22.05 kHz", 2, 22050, 0.f, 24, true},
      {"stereo managed 90 kbps 16 kHz (type-1 residue)", 2, 16000, 0.f, 90, true},
      {"6 channels uncoupled 48 kHz q0.4", 6, 48000, 0.4f, 0, false},
      {"8 channels 48 kHz q0.4", 8, 48000, 0.4f, 0, true},
      {"mono 96 kHz q1.0", 1, 96000, 1.0f, 0, true},
  };
  double worstMax = 0, worstRmsDb = -1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VorbisEncodeParams p;
    p.channels = c.channels;
    p.rate = c.rate;
    p.quality = c.quality;
    p.managedKbps = c.managedKbps;
    p.coupling = c.coupling;
    p.seconds = 1.5;
    ConvertedVorbis m;
    std::vector<std::vector<float>> ref;
    ASSERT_TRUE(Make(p, m, &ref));
    Voice v;
    ASSERT_TRUE(v.Start(m, 0, m.lastGranuleExtra));
    const std::vector<std::vector<float>> planes = v.DecodeAll(m);
    v.End();
    double maxErr = 0, sumSq = 0;
    size_t count = 0;
    for (int ch = 0; ch < c.channels; ++ch) {
      const std::vector<float>& got = planes[size_t(PlaneOf(ch, c.channels, m.channelMask))];
      const std::vector<float>& want = ref[size_t(ch)];
      ASSERT_EQ(want.size(), got.size()) << "channel " << ch;
      for (size_t i = 0; i < want.size(); ++i) {
        const double e = std::fabs(double(got[i]) - double(want[i]));
        if (e > maxErr) maxErr = e;
        sumSq += e * e;
      }
      count += want.size();
    }
    const double rmsDb = 20 * std::log10(std::sqrt(sumSq / double(count)) + 1e-30);
    std::printf("%-44s frames %zu  max error %.3g  RMS %.1f dBFS\n", c.name, ref[0].size(), maxErr, rmsDb);
    EXPECT_LE(maxErr, 1e-4);
    EXPECT_LE(rmsDb, -90.0);
    worstMax = std::max(worstMax, maxErr);
    worstRmsDb = std::max(worstRmsDb, rmsDb);
  }
  std::printf("worst: max error %.3g, RMS %.1f dBFS\n", worstMax, worstRmsDb);
}

}  // namespace
