// The blocks the native and cross builds exchange: what is written reads back bit for bit, a cut or
// foreign file is refused, and the comparison holds its tolerance, layout and length.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using ZuTest::CrossBlock;

using ZuSimd::Scalar::EstimateDetail::BitsFloat;
using ZuSimd::Scalar::EstimateDetail::FloatBits;

// Gives each test its own new temporary directory. Files created in it must be named through
// Path(), because TearDown deletes only the recorded names and rmdir removes only an empty
// directory.
class CrossBuildBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fenvo_cross_XXXXXX";
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    m_dir = dir;
  }
  void TearDown() override {
    for (const std::string& p : m_files) remove(p.c_str());
    rmdir(m_dir.c_str());
  }
  // Records the name before the file exists and returns a copy, so a later push_back that
  // reallocates m_files can't invalidate a path a test still holds.
  std::string Path(const char* in_pszName) {
    m_files.push_back(m_dir + "/" + in_pszName);
    return m_files.back();
  }
  std::string m_dir;
  std::vector<std::string> m_files;
};

// Samples are interleaved by channel. The count isn't checked against the channels, which lets a
// test build a block with a partial last frame.
CrossBlock Block(ZuUInt32 in_uChannels, std::vector<float> in_samples) {
  CrossBlock b;
  b.uChannels = in_uChannels;
  b.samples = std::move(in_samples);
  return b;
}

TEST_F(CrossBuildBlocks, WrittenBlocksReadBackBitForBitAndCutOnesAreRefused) {
  // Two frames of three channels, with values a plain float copy check would misjudge: a negative
  // zero, a NaN with a payload, the smallest denormal and an infinity.
  const CrossBlock b = Block(3, {0.5f, -0.0f, BitsFloat(0x7FC01234u), BitsFloat(0x00000001u),
                                 std::numeric_limits<float>::infinity(), -1e30f});
  const std::string path = Path("b.f32");
  ASSERT_TRUE(ZuTest::WriteCrossBlock(path, b));
  CrossBlock r;
  ASSERT_TRUE(ZuTest::ReadCrossBlock(path, r));
  EXPECT_EQ(3u, r.uChannels);
  ASSERT_EQ(b.samples.size(), r.samples.size());
  // Compares bits because == would reject the NaN even when intact and accept a zero that lost its
  // sign.
  for (size_t i = 0; i < b.samples.size(); ++i) EXPECT_EQ(FloatBits(b.samples[i]), FloatBits(r.samples[i])) << i;
  EXPECT_TRUE(ZuTest::SameBlock(b, r, 0.0));
  // An empty block is a block.
  ASSERT_TRUE(ZuTest::WriteCrossBlock(Path("empty.f32"), Block(2, {})));
  // r still holds the six samples of the first read, so finding it empty afterwards also shows
  // that a read replaces old contents.
  ASSERT_TRUE(ZuTest::ReadCrossBlock(m_files.back(), r));
  EXPECT_TRUE(r.samples.empty());
  // The file cut by a byte or a whole sample, another file, and none at all.
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(ZuTest::ReadWholeFile(path.c_str(), bytes));
  // A 12-byte header and 4 bytes a sample: 12 + 4 * 6 = 36 bytes. The damaged copies below are
  // sized from this, at 35, 32, 37 and 8 bytes.
  ASSERT_EQ(12u + 4 * b.samples.size(), bytes.size());
  auto writeBytes = [&](const char* name, std::vector<unsigned char> in) {
    const std::string p = Path(name);
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);
    return p;
  };
  std::vector<unsigned char> foreign = bytes;
  // One flipped bit leaves the length right, so the refusal must come from the header's content.
  foreign[0] ^= 1;
  const std::string bad[] = {writeBytes("byte.f32", {bytes.begin(), bytes.end() - 1}),
                             writeBytes("sample.f32", {bytes.begin(), bytes.end() - 4}),
                             writeBytes("longer.f32", [&] { auto v = bytes; v.push_back(0); return v; }()),
                             writeBytes("header.f32", {bytes.begin(), bytes.begin() + 8}),
                             writeBytes("foreign.f32", foreign), m_dir + "/missing.f32"};
  for (const std::string& p : bad) EXPECT_FALSE(ZuTest::ReadCrossBlock(p, r)) << p;
}

TEST(CrossBuildCompare, ToleranceLayoutAndLength) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The peak is the largest magnitude, here from -2. A tolerance of 1e-5 therefore allows 2e-5,
  // which 1.9e-5 meets and 2.1e-5 exceeds.
  const CrossBlock ref = Block(2, {0.0f, 1.0f, -2.0f, 0.25f});  // peak 2
  struct Case {
    const char* what;
    CrossBlock got;
    double ofPeak;
    bool same;
  } cases[] = {
      {"the same", ref, 0.0, true},
      {"within 1e-5 of the peak", Block(2, {1.9e-5f, 1.0f, -2.0f, 0.25f}), 1e-5, true},
      {"beyond it", Block(2, {2.1e-5f, 1.0f, -2.0f, 0.25f}), 1e-5, false},
      {"one ulp, bit for bit", Block(2, {0.0f, nextafterf(1.0f, 2.0f), -2.0f, 0.25f}), 0.0, false},
      {"a signed zero, bit for bit", Block(2, {-0.0f, 1.0f, -2.0f, 0.25f}), 0.0, false},
      {"a signed zero, within a tolerance", Block(2, {-0.0f, 1.0f, -2.0f, 0.25f}), 1e-5, true},
      {"NaN for a number", Block(2, {0.0f, nan, -2.0f, 0.25f}), 1.0, false},
      {"one frame short", Block(2, {0.0f, 1.0f}), 1.0, false},
      {"one sample longer", Block(2, {0.0f, 1.0f, -2.0f, 0.25f, 0.0f}), 1.0, false},
      {"another layout", Block(1, {0.0f, 1.0f, -2.0f, 0.25f}), 1.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.same, (bool)ZuTest::SameBlock(ref, c.got, c.ofPeak)) << c.what;
  // NaN against the same NaN is the same; infinities are not near each other by any tolerance.
  const CrossBlock odd = Block(1, {nan, std::numeric_limits<float>::infinity()});
  EXPECT_TRUE(ZuTest::SameBlock(odd, odd, 0.0));
  // The peak is infinite here, so a limit scaled from it would be infinite too and a bare
  // "difference <= limit" would let opposite infinities pass.
  EXPECT_FALSE(ZuTest::SameBlock(odd, Block(1, {nan, -std::numeric_limits<float>::infinity()}), 1.0));
  // The failure names where the samples part and how many do.
  const std::string msg = ZuTest::SameBlock(ref, Block(2, {0.0f, 1.0f, -2.0f, 0.5f}), 1e-5).message();
  // Only the last sample differs, by 0.25. Index 3 in two channels is frame 3 / 2 = 1, channel 3 %
  // 2 = 1, both counted from zero.
  EXPECT_NE(std::string::npos, msg.find("1 of 4 samples")) << msg;
  EXPECT_NE(std::string::npos, msg.find("frame 1 channel 1")) << msg;
}

}  // namespace
