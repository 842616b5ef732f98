/*
 * Carries float samples from a native test run to a cross-built one through files and compares
 * them there. The same test call takes either role, chosen at compile time by
 * FENVO_TEST_CROSS_BUILD: the native side creates the directory and writes the block, the cross
 * side reads it back and checks its own samples against it. Both sides must therefore agree on the
 * directory and the block name, and the native run has to come first.
 */
#include "support/ZuTestCrossBuild.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestReferenceVectors.h"

#ifndef FENVO_TEST_CROSS_BUILD
// A build that doesn't define this takes the native role and writes references.
#define FENVO_TEST_CROSS_BUILD 0
#endif

namespace ZuTest {

namespace {

const uint32_t kMagic = 0x3142585Au;  // "ZXB1"

void PutU32(std::vector<unsigned char>& io_bytes, uint32_t in_u) {
  for (int k = 0; k < 4; ++k) io_bytes.push_back((unsigned char)(in_u >> (8 * k)));
}
uint32_t GetU32(const unsigned char* in_p) {
  return (uint32_t)in_p[0] | ((uint32_t)in_p[1] << 8) | ((uint32_t)in_p[2] << 16) | ((uint32_t)in_p[3] << 24);
}
using ZuSimd::Scalar::EstimateDetail::BitsFloat;
using ZuSimd::Scalar::EstimateDetail::FloatBits;

// Creates each prefix in turn, as mkdir makes one level at a time: "a/b" makes "a", then "a/b".
// Starting at 1 keeps a leading slash from giving an empty name.
bool MakeDirectories(const std::string& in_dir) {
  for (size_t at = 1; at <= in_dir.size(); ++at) {
    if (at < in_dir.size() && in_dir[at] != '/') continue;
    const std::string part = in_dir.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool WriteCrossBlock(const std::string& in_path, const CrossBlock& in_block) {
  std::vector<unsigned char> bytes;
  PutU32(bytes, kMagic);
  PutU32(bytes, (uint32_t)in_block.samples.size());
  PutU32(bytes, in_block.uChannels);
  for (float f : in_block.samples) PutU32(bytes, FloatBits(f));
  // The process ID keeps test processes writing the same block apart, and staying in the target's
  // directory lets rename replace it in one step.
  const std::string tmp = in_path + "." + std::to_string((long)getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool bWritten = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed on every path, and because buffered bytes may fail to
  // reach the disk only then.
  if (fclose(f) != 0 || !bWritten || rename(tmp.c_str(), in_path.c_str()) != 0) {
    remove(tmp.c_str());
    return false;
  }
  return true;
}

bool ReadCrossBlock(const std::string& in_path, CrossBlock& out_block) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(in_path.c_str(), bytes)) return false;
  if (bytes.size() < 12 || GetU32(&bytes[0]) != kMagic) return false;
  const uint32_t count = GetU32(&bytes[4]);
  // Checked before the resize, so a damaged count can't drive the allocation. After the 12 header
  // bytes, a 20-byte file must claim 2 samples; 22 bytes fail on the remainder.
  if ((bytes.size() - 12) / 4 != count || (bytes.size() - 12) % 4 != 0) return false;
  out_block.uChannels = GetU32(&bytes[8]);
  out_block.samples.resize(count);
  for (uint32_t k = 0; k < count; ++k) out_block.samples[k] = BitsFloat(GetU32(&bytes[12 + 4 * (size_t)k]));
  return true;
}

::testing::AssertionResult SameBlock(const CrossBlock& in_want, const CrossBlock& in_got, double in_dOfPeak) {
  if (in_want.uChannels != in_got.uChannels || in_want.samples.size() != in_got.samples.size())
    return ::testing::AssertionFailure() << "the reference holds " << in_want.samples.size() << " samples of "
                                         << in_want.uChannels << " channels, this build " << in_got.samples.size()
                                         << " of " << in_got.uChannels;
  double peak = 0;
  // Infinities and NaN are left out, since either would make the tolerance useless for every other
  // sample.
  for (float f : in_want.samples)
    if (std::isfinite(f)) peak = std::max(peak, fabs((double)f));
  const double allowed = in_dOfPeak * peak;
  // At least 1, because the frame and channel numbers below divide by it.
  const ZuUInt32 uChannels = std::max<ZuUInt32>(1, in_want.uChannels);
  size_t differ = 0;
  double worst = 0;
  std::ostringstream first;
  first.precision(9);
  for (size_t i = 0; i < in_want.samples.size(); ++i) {
    const float w = in_want.samples[i], g = in_got.samples[i];
    // Equal bits pass before any arithmetic, so matching NaNs or infinities count as the same
    // although their difference is NaN.
    if (FloatBits(w) == FloatBits(g)) continue;
    const double d = fabs((double)w - (double)g);
    // With a peak of 0.5 and in_dOfPeak 0.001, differences up to 0.0005 pass. At 0 this test is
    // off, so +0 against -0 is reported even though d is 0.
    if (in_dOfPeak > 0 && d <= allowed) continue;  // NaN on either side never passes here
    // d != d catches NaN; once worst is NaN, no later number compares greater, so it stays in the
    // message.
    if (d > worst || d != d) worst = d;
    if (++differ <= 5)
      first << "\n  frame " << i / uChannels << " channel " << i % uChannels << ": reference " << w << " (0x"
            << std::hex << FloatBits(w) << "), here " << g << " (0x" << FloatBits(g) << std::dec << ")";
  }
  if (differ == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ << " of " << in_want.samples.size() << " samples differ by more than "
                                       << allowed << " (" << in_dOfPeak << " of the peak " << peak << "), worst by "
                                       << worst << ":" << first.str();
}

void ExpectSameAcrossBuilds(const char* in_pszName, const std::vector<float>& in_samples, ZuUInt32 in_uChannels,
                            double in_dOfPeak) {
  const char* dir = getenv("FENVO_CROSS_REFERENCE_DIR");
  const char* require = getenv("FENVO_REQUIRE_CROSS_REFERENCE");
  const bool bRequired = require && strcmp(require, "1") == 0;
  CrossBlock mine;
  mine.uChannels = in_uChannels;
  mine.samples = in_samples;
  if (!FENVO_TEST_CROSS_BUILD) {
    if (!dir || !*dir) return;  // run by hand: nothing to leave for a cross build
    ASSERT_TRUE(MakeDirectories(dir)) << dir;
    ASSERT_TRUE(WriteCrossBlock(std::string(dir) + "/" + in_pszName + ".f32", mine)) << dir << "/" << in_pszName;
    return;
  }
  const std::string path = std::string(dir ? dir : "") + "/" + in_pszName + ".f32";
  CrossBlock want;
  // An unset directory and an absent file are treated alike: a skip by default, a failure when the
  // reference is required. A file that exists but can't be parsed fails below in either case.
  if (!dir || !*dir || access(path.c_str(), F_OK) != 0) {
    if (bRequired) FAIL() << "no native reference " << path << " (FENVO_REQUIRE_CROSS_REFERENCE=1)";
    GTEST_SKIP() << "no native reference " << path << ": run the native tree's tests first";
  }
  ASSERT_TRUE(ReadCrossBlock(path, want)) << path << " is not a whole block";
  const ::testing::AssertionResult same = SameBlock(want, mine, in_dOfPeak);
  if (same) return;
  // This build's block beside the reference, to look at the difference.
  const std::string here = std::string(dir) + "/" + in_pszName + ".cross.f32";
  // Failing to save this copy just drops its path from the message; the mismatch is reported
  // regardless.
  const bool bKept = WriteCrossBlock(here, mine);
  ADD_FAILURE() << in_pszName << " against the native build: " << same.message()
                << (bKept ? "\n  this build's samples: " + here : std::string());
}

}  // namespace ZuTest
