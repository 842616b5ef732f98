// The packet decoder against libvorbis: streams made by libvorbisenc, converted to the engine's media
// content, decoded by DecodeVorbis and compared sample for sample with libvorbis's decode of the
// same stream; then restarts, trims, input boundaries and bad packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuTestMemHooks.h"
#include "ZuTestVorbisStreams.h"
#include "ZuTestVorbisVoice.h"
#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

using namespace ZuVorbis;

using fenvo_vorbis_tool::ConvertedVorbis;
using ZuTest::MemHooks;
using ZuTest::VorbisEncodeParams;
using ZuTest::VorbisVoice;

namespace {

// Maps a channel of the libvorbis reference to the plane where the decoder leaves it. Channels
// before the LFE keep their place, the LFE goes to the last plane, and those after it move down by
// one: with six channels and the LFE at 3, channel 3 lands in plane 5 and channel 4 in plane 3.
// Without an LFE the index has to be no smaller than the channel count, so that the first branch
// takes each channel unchanged.
int PlaneOf(int channel, int channels, uint32_t mask) {
  ZuChannelConfig cfg = {};
  cfg.uNumChannels = uint32_t(channels);
  cfg.uChannelMask = mask;
  const int lfe = ZuVorbisLFEIndex(cfg);
  return channel < lfe ? channel : channel == lfe ? channels - 1 : channel - 1;
}

// Holds each test to the memory it found: a voice that is not ended leaves a codebook or a live
// block behind and fails TearDown, even when the test's own checks pass.
class VorbisDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The baseline is taken only after the manager is up, so blocks the manager itself holds do
    // not count as leaks.
    m_live = MemHooks::LiveCount();
  }
  // The counts must be read before TermMemoryMgr, while the manager still stands.
  void TearDown() override {
    EXPECT_EQ(0u, g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Returns a bool so that callers can wrap it in ASSERT_TRUE. gtest's ASSERT macros need a void
  // function, hence ADD_FAILURE here to report the encoder's reason. The reference may be null
  // when a test needs only the media.
  static bool Make(const VorbisEncodeParams& p, ConvertedVorbis& m, std::vector<std::vector<float>>* reference) {
    std::string why;
    const bool ok = ZuTest::MakeVorbisMedia(p, m, reference, why);
    if (!ok) ADD_FAILURE() << why;
    return ok;
  }

  long m_live = 0;
};

// One encoder setup of the comparison table. Rows with a nonzero managedKbps leave quality at 0.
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
  // An exact match gives about -600 dB further down, so -1000 lies below any result and the first
  // case replaces it.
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
    VorbisVoice v;
    // Nothing is dropped at the start, and the end is trimmed by lastGranuleExtra, so the decode
    // should have just as many frames as the reference.
    ASSERT_TRUE(v.Start(m, 0, m.lastGranuleExtra));
    // Which residue forms the mappings use: interleaved pairs (2) or channels alone (1).
    std::string forms;
    // Adds one digit for each submap of each mapping; two mappings with one type-2 submap each
    // print as 22. The string is only printed and no check depends on it.
    for (int i = 0; i < v.csi->maps; ++i)
      for (int s = 0; s < v.csi->map_param[i].submaps; ++s)
        forms += char('0' + v.csi->residue_param[v.csi->map_param[i].submaplist[s].residue].type);
    const std::vector<std::vector<float>> planes = v.DecodeAll(m);
    v.End();
    double maxErr = 0, sumSq = 0;
    size_t count = 0;
    for (int ch = 0; ch < c.channels; ++ch) {
      // The reference is in Vorbis channel order and the decode in plane order, so the index must
      // go through PlaneOf; comparing equal indices would fail on the layouts with an LFE.
      const std::vector<float>& got = planes[size_t(PlaneOf(ch, c.channels, m.channelMask))];
      const std::vector<float>& want = ref[size_t(ch)];
      // Must stop the test on a mismatch, since the loop below indexes got with want's size.
      ASSERT_EQ(want.size(), got.size()) << "channel " << ch;
      for (size_t i = 0; i < want.size(); ++i) {
        const double e = std::fabs(double(got[i]) - double(want[i]));
        if (e > maxErr) maxErr = e;
        sumSq += e * e;
      }
      count += want.size();
    }
    // The RMS runs over the samples of all channels together. The added 1e-30 keeps the logarithm
    // finite when the two decodes are identical.
    const double rmsDb = 20 * std::log10(std::sqrt(sumSq / double(count)) + 1e-30);
    std::printf("%-48s residues %-4s frames %6zu  max error %.3g  RMS %.1f dBFS\n", c.name, forms.c_str(), ref[0].size(),
                maxErr, rmsDb);
    // Two limits for two kinds of error: 1e-4 is -80 dB for any single sample, while -90 dB, about
    // 3.2e-5, bounds the average. A small error spread over the whole stream can pass the first
    // and fail the second.
    EXPECT_LE(maxErr, 1e-4);
    EXPECT_LE(rmsDb, -90.0);
    worstMax = std::max(worstMax, maxErr);
    worstRmsDb = std::max(worstRmsDb, rmsDb);
  }
  std::printf("worst: max error %.3g, RMS %.1f dBFS\n", worstMax, worstRmsDb);
}

// A long stereo stream and its reference, made once for the edge cases.
struct Fixture {
  ConvertedVorbis media;
  std::vector<std::vector<float>> reference;
  // A running sum, so completed[k] is also the index in the reference of the first frame that
  // packet k + 1 yields. Packet frames of 0, 576 and 1024 give 0, 576 and 1600.
  std::vector<uint64_t> completed;  // frames completed up to and including each packet
};

// Built on the first call and then shared by the tests, which must leave it unchanged. The lambda
// returns a value, so a failed encode can only be noted with EXPECT and still yields a Fixture,
// then with empty media.
const Fixture& StereoFixture() {
  static const Fixture f = [] {
    Fixture x;
    VorbisEncodeParams p;
    p.seconds = 2.0;
    std::string why;
    EXPECT_TRUE(ZuTest::MakeVorbisMedia(p, x.media, &x.reference, why)) << why;
    uint64_t sum = 0;
    for (uint32_t n : x.media.packetFrames) x.completed.push_back(sum += n);
    return x;
  }();
  return f;
}

// Compares the first count frames of got with the reference from frame from onwards. Both lengths
// are checked before indexing. A failed ASSERT leaves only this helper, so the calling test runs
// on.
void ExpectFramesFrom(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& ref,
                      size_t from, size_t count) {
  for (size_t ch = 0; ch < ref.size(); ++ch) {
    ASSERT_GE(got[ch].size(), count);
    ASSERT_GE(ref[ch].size(), from + count);
    for (size_t i = 0; i < count; ++i) ASSERT_NEAR(ref[ch][from + i], got[ch][i], 1e-4) << "channel " << ch << " frame " << i;
  }
}

TEST_F(VorbisDecode, FramesDroppedAfterTheStartBeginAtTheRequestedFrame) {
  const Fixture& f = StereoFixture();
  ASSERT_FALSE(f.media.packets.empty());
  // A long block following a long block yields 1024 frames, so 1023, 1024 and 1025 end the drop
  // just before, at and just after such a count. 3000 and 5000 must carry the remaining drop over
  // several packets.
  for (uint32_t drop : {1u, 100u, 1023u, 1024u, 1025u, 3000u, 5000u}) {
    SCOPED_TRACE(drop);
    VorbisVoice v;
    ASSERT_TRUE(v.Start(f.media, drop, f.media.lastGranuleExtra));
    const std::vector<std::vector<float>> planes = v.DecodeAll(f.media);
    v.End();
    // Dropped frames shorten the output and are not made up at the end: a drop of 100 leaves the
    // reference length less 100.
    ASSERT_EQ(f.reference[0].size() - drop, planes[0].size());
    ExpectFramesFrom(planes, f.reference, drop, planes[0].size());
  }
}

TEST_F(VorbisDecode, RestartAtAPacketPrimesTheOverlapThenYieldsBothHalves) {
  const Fixture& f = StereoFixture();
  // Block sizes are stored as powers of two; 8 and 11 give 256 and 2048 samples.
  const int sizes[2] = {1 << f.media.blockLog2[0], 1 << f.media.blockLog2[1]};
  for (size_t k : {size_t(0), size_t(5), size_t(17), f.media.packets.size() / 2}) {
    SCOPED_TRACE(k);
    VorbisVoice v;
    ASSERT_TRUE(v.Start(f.media, 0, f.media.lastGranuleExtra));
    // Decode a while, then restart at packet k: the state before must not matter.
    v.DecodeAll(f.media, f.media.packets.size() - 3);
    // vorbis_dsp_restart is given only the DSP state, so the decoder state beside it in TremorInfo
    // has to be set back to packets by hand.
    v.state.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
    vorbis_dsp_restart(&v.state.TremorInfo.VorbisDSPState, 0, f.media.lastGranuleExtra);
    std::vector<uint8_t> one = fenvo_vorbis_tool::SizePrefixed(f.media, k, k + 1);
    const size_t oneSize = one.size();
    // The call is still told oneSize: the eight bytes are memory behind the input and not part of
    // it.
    one.resize(oneSize + 8, 0);
    v.Call(one, 0, oneSize, false);
    // The first packet after a restart has no earlier half to overlap with. It is consumed whole
    // yet yields no frames, and that must not count as an error.
    EXPECT_EQ(ZU_NoDataReady, v.state.TremorInfo.ReturnInfo.eDecoderStatus);
    EXPECT_EQ(0u, v.state.TremorInfo.ReturnInfo.uFramesProduced);
    EXPECT_EQ(oneSize, v.state.TremorInfo.ReturnInfo.uInputBytesConsumed);
    std::vector<uint8_t> next = fenvo_vorbis_tool::SizePrefixed(f.media, k + 1, k + 2);
    const size_t nextSize = next.size();
    next.resize(nextSize + 8, 0);
    v.Call(next, 0, nextSize, false);
    const vorbis_dsp_state& vd = v.state.TremorInfo.VorbisDSPState;
    // A packet completes a quarter of the previous block plus a quarter of its own. Short then
    // long gives 256/4 + 2048/4 = 576 frames, long then long 1024. lW and W are read after the
    // call, when they describe packets k and k + 1.
    const uint32_t expected = uint32_t(sizes[vd.state.lW] / 4 + sizes[vd.state.W] / 4);
    EXPECT_EQ(ZU_DataReady, v.state.TremorInfo.ReturnInfo.eDecoderStatus);
    ASSERT_EQ(expected, v.state.TremorInfo.ReturnInfo.uFramesProduced);
    std::vector<std::vector<float>> planes(2);
    // The planes lie one after the other, and the distance between them is the number of frames
    // this call produced, not a fixed capacity. With 576 frames the second channel starts at
    // sample 576.
    for (int p = 0; p < 2; ++p) planes[size_t(p)].assign(v.out + expected * size_t(p), v.out + expected * size_t(p + 1));
    // Packet k gave nothing after the restart, but its frames still count in the stream, so the
    // output starts right after them.
    ExpectFramesFrom(planes, f.reference, size_t(f.completed[k]), expected);
    v.End();
  }
}

TEST_F(VorbisDecode, OneCallConsumesAPrimingPacketAndReturnsTheNextOnesFrames) {
  const Fixture& f = StereoFixture();
  VorbisVoice v;
  ASSERT_TRUE(v.Start(f.media, 0, 0));
  // Both packets are passed at once: the decoder has to go on after the one without output instead
  // of returning with no data.
  std::vector<uint8_t> two = fenvo_vorbis_tool::SizePrefixed(f.media, 0, 2);
  const size_t size = two.size();
  two.resize(size + 8, 0);
  v.Call(two, 0, size, false);
  // Refers to the live state, so it shows the result of the latest call.
  const ZuTremorReturnInfo& ri = v.state.TremorInfo.ReturnInfo;
  EXPECT_EQ(ZU_DataReady, ri.eDecoderStatus);
  EXPECT_EQ(size, ri.uInputBytesConsumed);
  // Packet 0 adds no frames, so the total is that of packet 1 alone.
  EXPECT_EQ(f.media.packetFrames[1], ri.uFramesProduced);
  v.End();
}

TEST_F(VorbisDecode, PacketsNearTheEndOfTheInputAreCopiedForTheReadersLookAhead) {
  const Fixture& f = StereoFixture();
  // The packet followed by 3 bytes (copied) and by 8 bytes (read in place) decodes the same.
  std::vector<std::vector<float>> results;
  std::vector<long> allocations;
  for (size_t tail : {size_t(3), size_t(8)}) {
    VorbisVoice v;
    ASSERT_TRUE(v.Start(f.media, 0, 0));
    std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(f.media, 0, 2);
    // The tail is the start of a packet that is not all there.
    const std::vector<uint8_t> more = fenvo_vorbis_tool::SizePrefixed(f.media, 2, 3);
    // A packet starts with its two-byte size, so 3 bytes hold the size and one byte of body, and 8
    // bytes the size and six. Either way the decoder must leave the unfinished packet alone.
    input.insert(input.end(), more.begin(), more.begin() + long(tail));
    const size_t size = input.size();
    // Bytes behind the counted size are 0xA5 and not zero, so a result that depended on them would
    // not pass for one read from zero padding.
    input.resize(size + 8, 0xA5);
    v.Call(input, 0, size, false);  // output buffer allocated here
    // Makes the second call start again without an overlap and decode the same two packets. The
    // output buffer now exists, so the allocations counted around that call are the decoder's own.
    vorbis_dsp_restart(&v.state.TremorInfo.VorbisDSPState, 0, 0);
    const long before = MemHooks::AllocationCount();
    v.Call(input, 0, size, false);
    allocations.push_back(MemHooks::AllocationCount() - before);
    ASSERT_EQ(ZU_DataReady, v.state.TremorInfo.ReturnInfo.eDecoderStatus);
    // Copies both planes out before End, as one run of twice the frame count.
    results.emplace_back(v.out, v.out + 2 * v.state.TremorInfo.ReturnInfo.uFramesProduced);
    v.End();
  }
  // An exact comparison: the copy may change where the bytes are read from, but not one bit of the
  // output.
  EXPECT_EQ(results[0], results[1]);
  // The run with 3 bytes behind the packet makes one allocation more, which is the copy.
  EXPECT_EQ(allocations[1] + 1, allocations[0]);
}

TEST_F(VorbisDecode, LastPacketTrimLargerThanItsFramesYieldsNothingAndEndsTheStream) {
  const Fixture& f = StereoFixture();
  VorbisVoice v;
  // A packet of this stream yields at most 1024 frames, so a trim of 100000 removes everything the
  // last one has.
  ASSERT_TRUE(v.Start(f.media, 0, 100000));
  const size_t n = f.media.packets.size();
  // Two packets are needed: the first fills the overlap, and the second would yield frames if the
  // trim did not take them.
  std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(f.media, n - 2, n);
  const size_t size = input.size();
  input.resize(size + 8, 0);
  // The last argument marks the input as the stream's end. The stream must then finish even though
  // no frame comes out.
  v.Call(input, 0, size, true);
  const ZuTremorReturnInfo& ri = v.state.TremorInfo.ReturnInfo;
  EXPECT_EQ(ZU_NoDataReady, ri.eDecoderStatus);
  EXPECT_EQ(END_OF_STREAM, ri.eDecoderState);
  EXPECT_EQ(0u, ri.uFramesProduced);
  EXPECT_EQ(size, ri.uInputBytesConsumed);
  v.End();
}

TEST_F(VorbisDecode, SixChannelLfeGoesToTheLastPlane) {
  ZuChannelConfig cfg = {};
  cfg.uNumChannels = 6;
  cfg.uChannelMask = ZU_SPEAKER_SETUP_5POINT1;
  EXPECT_EQ(3, ZuVorbisLFEIndex(cfg));
  // Written out by hand so that PlaneOf, on which the sample comparison rests, is itself checked
  // against fixed values.
  const int planes[6] = {0, 1, 2, 5, 3, 4};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(planes[c], PlaneOf(c, 6, ZU_SPEAKER_SETUP_5POINT1));
  cfg.uChannelMask = ZU_SPEAKER_SETUP_5;
  cfg.uNumChannels = 5;
  // With five channels and no LFE the index is 6, past the last channel, which is what lets
  // PlaneOf leave all five in place.
  EXPECT_EQ(6, ZuVorbisLFEIndex(cfg));
}

TEST_F(VorbisDecode, OversizedPacketFailsWithoutFrames) {
  const Fixture& f = StereoFixture();
  VorbisVoice v;
  ASSERT_TRUE(v.Start(f.media, 0, 0));
  std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(f.media, 0, 3);
  const size_t size = input.size();
  input.resize(size + 8, 0);
  // DecodeVorbis is called directly to pass a packet limit of its own, so the input size has to be
  // set here first.
  v.state.TremorInfo.uInputDataSize = uint32_t(size);
  // One byte less than packet 0 needs, the smallest excess that must be refused.
  const uint16_t limit = uint16_t(f.media.packets[0].size() - 1);
  DecodeVorbis(&v.state.TremorInfo, limit, input.data(), v.out, v.outSize);
  EXPECT_EQ(ZU_Fail, v.state.TremorInfo.ReturnInfo.eDecoderStatus);
  EXPECT_EQ(0u, v.state.TremorInfo.ReturnInfo.uFramesProduced);
  v.End();
}

// One voice takes all the damaged packets without a restart, so each one also meets the overlap
// its predecessors left.
TEST_F(VorbisDecode, TruncatedAndRandomPacketsStayInBounds) {
  const Fixture& f = StereoFixture();
  VorbisVoice v;
  ASSERT_TRUE(v.Start(f.media, 0, 0));
  // The seed is fixed and the generator runs on from packet to packet, so a failure comes back
  // with the same bytes on each run.
  uint32_t rng = 12345;
  const int sizes[2] = {1 << f.media.blockLog2[0], 1 << f.media.blockLog2[1]};
  for (size_t k = 1; k < 40; ++k) {
    const std::vector<uint8_t>& body = f.media.packets[k];
    // Starts with an empty packet and grows by 1 to 3 bytes: k = 3 tries each length, k = 1 every
    // second and k = 2 every third.
    for (size_t len = 0; len <= body.size(); len += (k % 3) + 1) {
      std::vector<uint8_t> packet(body.begin(), body.begin() + long(len));
      if (k % 2) {
        // Odd packets get random bytes of the same length, while even ones keep the true start of
        // the packet and are merely cut short. The top byte is taken because the low bits of such
        // a generator repeat quickly.
        for (uint8_t& b : packet) b = uint8_t((rng = rng * 1664525u + 1013904223u) >> 24);
      }
      // The size goes in low byte first; 300 becomes 0x2C, 0x01.
      std::vector<uint8_t> input = {uint8_t(len), uint8_t(len >> 8)};
      input.insert(input.end(), packet.begin(), packet.end());
      const size_t size = input.size();
      input.resize(size + 8, 0);
      v.Call(input, 0, size, false);
      const ZuTremorReturnInfo& ri = v.state.TremorInfo.ReturnInfo;
      // Damaged content is no decoder failure, unlike a packet above the size limit.
      ASSERT_NE(ZU_Fail, ri.eDecoderStatus);
      // Two long blocks complete 2048/4 + 2048/4 = 1024 frames, half the long block, and no pair
      // of blocks can give more.
      ASSERT_LE(ri.uFramesProduced, uint32_t(sizes[1] / 2));
      for (uint32_t i = 0; i < ri.uFramesProduced * 2; ++i) ASSERT_FALSE(std::isnan(v.out[i]));
    }
  }
  v.End();
}

// With FENVO_VORBIS_SEED_DIR set, writes the decode fuzz target's fixed stereo setup (as a header) and
// its seeds: runs of the stream's size-prefixed packets.
TEST_F(VorbisDecode, FuzzSeeds) {
  const char* dir = std::getenv("FENVO_VORBIS_SEED_DIR");
  if (!dir) GTEST_SKIP();
  const Fixture& f = StereoFixture();
  FILE* h = std::fopen((std::string(dir) + "/ZuFuzzVorbisStereoSetup.h").c_str(), "w");
  ASSERT_NE(nullptr, h);
  std::fprintf(h, "// Written by test_vorbis_decode (FuzzSeeds): the packed setup of a 44.1 kHz stereo stream.\n"
                  "#pragma once\n#include <stdint.h>\n\nconstexpr uint8_t kFuzzVorbisBlockLog2[2] = {%u, %u};\n"
                  "constexpr uint8_t kFuzzVorbisSetup[] = {",
               unsigned(f.media.blockLog2[0]), unsigned(f.media.blockLog2[1]));
  // A new row starts whenever i is a multiple of 16, the first byte included.
  for (size_t i = 0; i < f.media.setup.size(); ++i)
    std::fprintf(h, "%s0x%02X,", i % 16 ? "" : "\n    ", f.media.setup[i]);
  std::fprintf(h, "\n};\n");
  std::fclose(h);
  // A seed for the setup fuzz target too: its steering byte (2 channels, blocks 256 and 2048), then the setup.
  std::vector<uint8_t> setupSeed = {uint8_t(1 | (1 << 3) | (3 << 5))};
  setupSeed.insert(setupSeed.end(), f.media.setup.begin(), f.media.setup.end());
  FILE* ss = std::fopen((std::string(dir) + "/setup_converted_stereo").c_str(), "wb");
  ASSERT_NE(nullptr, ss);
  std::fwrite(setupSeed.data(), 1, setupSeed.size(), ss);
  std::fclose(ss);
  // Half-open packet ranges: the stream's start, a stretch from its middle and its last six
  // packets.
  const size_t runs[][2] = {{0, 4}, {10, 16}, {f.media.packets.size() - 6, f.media.packets.size()}};
  int index = 0;
  for (const auto& r : runs) {
    const std::vector<uint8_t> bytes = fenvo_vorbis_tool::SizePrefixed(f.media, r[0], r[1]);
    FILE* seed = std::fopen((std::string(dir) + "/run" + std::to_string(index++)).c_str(), "wb");
    ASSERT_NE(nullptr, seed);
    std::fwrite(bytes.data(), 1, bytes.size(), seed);
    std::fclose(seed);
  }
}

// The work memory stays on the caller's stack only while it is small (stereo with 2048-sample blocks);
// six channels take a block from the memory manager with the DSP state, at the voice's start, which
// the calls use and the state's clear gives back: decoding itself allocates nothing.
TEST_F(VorbisDecode, LargeWorkMemoryComesWithTheStateNotTheStack) {
  const Fixture& f = StereoFixture();
  // Hides the table type of the same name above within this test.
  struct Case {
    const char* name;
    const ConvertedVorbis* media;
    long stateBlocks;  // allocated by vorbis_dsp_init
  };
  ConvertedVorbis six;
  VorbisEncodeParams p;
  p.channels = 6;
  p.rate = 48000;
  p.coupling = false;
  p.seconds = 0.3;
  ASSERT_TRUE(Make(p, six, nullptr));
  const Case cases[] = {{"stereo", &f.media, 2}, {"six channels", &six, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VorbisVoice v;
    // Acquire is used in place of Start because the test runs vorbis_dsp_init itself, to fail and
    // count its allocations.
    ASSERT_TRUE(v.Acquire(*c.media));
    // Ties the two facts together: the third block must exist exactly when the work size is above
    // 15360 bytes.
    EXPECT_EQ(c.stateBlocks == 2, ZuVorbisWorkSize(v.csi, c.media->channels) <= 15 * 1024);
    vorbis_dsp_state& vd = v.state.TremorInfo.VorbisDSPState;
    // The setup must be in place before vorbis_dsp_init, which is given only the state and the
    // channel count.
    vd.csi = v.csi;
    // Any of the state's blocks failing fails the start and leaves none behind.
    for (long n = 1; n <= c.stateBlocks; ++n) {
      const long live = MemHooks::LiveCount();
      // Makes the n-th allocation from here fail; 0 below turns this off again before the next
      // attempt.
      MemHooks::FailAt(n);
      EXPECT_EQ(-1, vorbis_dsp_init(&vd, c.media->channels)) << "allocation " << n;
      MemHooks::FailAt(0);
      EXPECT_EQ(live, MemHooks::LiveCount());
      // Null pointers matter because the same state is initialised again, on the next pass and
      // after the loop.
      EXPECT_EQ(nullptr, vd.work);
      EXPECT_EQ(nullptr, vd.largeWork);
    }
    const long beforeInit = MemHooks::AllocationCount();
    ASSERT_EQ(0, vorbis_dsp_init(&vd, c.media->channels));
    EXPECT_EQ(c.stateBlocks, MemHooks::AllocationCount() - beforeInit);
    // Does by hand what is still needed before packets can be decoded, since this voice did not go
    // through Start.
    vorbis_dsp_restart(&vd, 0, 0);
    v.state.TremorInfo.ReturnInfo.eDecoderState = PACKET_STREAM;
    std::vector<uint8_t> input = fenvo_vorbis_tool::SizePrefixed(*c.media, 0, 6);
    const size_t size = input.size();
    input.resize(size + 8, 0);
    // An output buffer for any packet, so the calls allocate nothing else.
    v.outSize = 4096 * 8 * sizeof(float);
    v.out = static_cast<float*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, v.outSize, 16));
    v.Call(input, 0, size, false);
    // The first call returns with the frames of one packet, so the second goes on from the byte
    // where it stopped.
    const size_t second = v.state.TremorInfo.ReturnInfo.uInputBytesConsumed;
    const long before = MemHooks::AllocationCount(), live = MemHooks::LiveCount();
    v.Call(input, second, size - second, false);
    EXPECT_EQ(ZU_DataReady, v.state.TremorInfo.ReturnInfo.eDecoderStatus);
    EXPECT_EQ(0, MemHooks::AllocationCount() - before);
    EXPECT_EQ(live, MemHooks::LiveCount());
    const long liveBeforeClear = MemHooks::LiveCount();
    vorbis_dsp_clear(&vd);
    // Counted before v.End, while the output buffer and the setup are still held, so the
    // difference is the state's blocks alone.
    EXPECT_EQ(c.stateBlocks, liveBeforeClear - MemHooks::LiveCount());
    v.End();
  }
}

}  // namespace
