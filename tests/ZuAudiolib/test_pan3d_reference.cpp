// SN3D harmonics against scipy, contractions and spread points against a numpy model, and VBAP powers of the default 5.0, 7.1 and 7.1.4 layouts against a
// double-precision model of the triangulation. The vectors come from pan3d_reference.py through
// FENVO_PAN3D_REFERENCE.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan3D.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "support/ZuTestMemHooks.h"

namespace {

// Doubles per record. Slot 0 holds the kind, the following slots the inputs, and the expected
// values start at slot 7. The longest list, the 36 harmonics that fit in h below, ends at slot 42,
// so it stays inside the record.
const size_t kRec = 48;

// The file is a 32-bit record count followed by that many records of kRec doubles. An unset
// variable, an unopened file and a short read all give an empty vector, which the test's first
// assertion turns into a failure.
std::vector<double> ReadRecords() {
  std::vector<double> recs;
  const char* path = getenv("FENVO_PAN3D_REFERENCE");
  if (!path) return recs;
  FILE* f = fopen(path, "rb");
  if (!f) return recs;
  ZuUInt32 n = 0;
  if (fread(&n, sizeof(n), 1, f) == 1) {
    recs.resize(static_cast<size_t>(n) * kRec);
    // A partial read is dropped as a whole, so the loop over records can step by kRec without
    // meeting stale zeros.
    if (fread(recs.data(), sizeof(double), recs.size(), f) != recs.size()) recs.clear();
  }
  fclose(f);
  return recs;
}

}  // namespace

TEST(Pan3DReference, HarmonicsAndVbapPowers) {
  const std::vector<double> recs = ReadRecords();
  ASSERT_FALSE(recs.empty()) << "run through CTest, which makes the reference first";
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  const ZuReal32 kD2R = 0.017453294f;
  const ZuReal32 angles[3] = {45.f * kD2R, 90.f * kD2R, 135.f * kD2R};
  const ZuChannelConfig layouts[3] = {
      ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5),
      ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7),
      ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7 | 0x1000 | 0x4000 | 0x8000 | 0x20000)};
  void* maps[3] = {nullptr, nullptr, nullptr};
  for (int l = 0; l < 3; ++l) ASSERT_EQ(ZU_Success, CZuSpeakerPan::CreatePanCache3D(layouts[l], angles, 54.7f * kD2R, maps[l]));
  ZuUInt32 counts[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < recs.size(); i += kRec) {
    const double* r = &recs[i];
    if (r[0] == 0.0) {
      const ZuUInt32 order = (ZuUInt32)r[4];
      ZuReal32 h[36];
      SpeakerPan::Ambisonics::ComputeSN3DSphericalHarmonics((ZuReal32)r[1], (ZuReal32)r[2], (ZuReal32)r[3], order, 1, h);
      // Order n has (n + 1) squared harmonics: order 1 checks 4 values, order 5 fills all 36
      // places of h.
      for (ZuUInt32 k = 0; k < (order + 1) * (order + 1); ++k)
        ASSERT_NEAR(r[7 + k], h[k], 1e-5) << "order " << order << " ACN " << k << " at " << r[1] << ", " << r[2] << ", "
                                          << r[3];
      ++counts[0];
    } else if (r[0] == 2.0) {
      const ZuReal32 p[4] = {(ZuReal32)r[1], (ZuReal32)r[2], (ZuReal32)r[3], 0.f};
      ZuReal32 o[4];
      SpeakerPan::Spatialization::ContractScalar(p, 1, o, (ZuReal32)r[4]);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(r[7 + k], o[k], 1e-4) << "s " << r[4] << " at " << r[1] << ", " << r[2];
      ++counts[2];
    } else if (r[0] == 3.0) {
      CZuSpeakerPan::ConfigIn2d3d key;
      key.uNumChansIn = (ZuUInt32)r[1];
      key.b3D = r[2] != 0.0;
      CZuSpeakerPan::ArraySimdVector pts = {nullptr, 0};
      ASSERT_TRUE(CZuSpeakerPan::BuildSpreadPoints(pts, key, (ZuReal32)r[3]));
      EXPECT_EQ((ZuUInt32)r[5], pts.uNumVectors);
      const ZuUInt32 k = (ZuUInt32)r[4];
      // Slot 5 is the expected number of points and slot 4 the one point this record checks. The
      // count check above does not stop the test, so the index is tested before the array is read.
      if (k < pts.uNumVectors) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(r[7 + c], pts.pData[4 * k + c], 1e-4) << r[1] << " " << r[2] << " " << k;
        }
      }
      // BuildSpreadPoints leaves the array to the caller, one per record.
      ZU::MemoryMgr::Free(ZuMemID_Object, pts.pData);
      ++counts[3];
    } else {
      const int l = (int)r[1];
      const ZuUInt32 n = (ZuUInt32)r[5];
      const ZuVBAPMap* pMap = static_cast<const ZuVBAPMap*>(maps[l]);
      ZuReal32 g[16];
      // The map's frame: front, left, up.
      pMap->ComputeVBAPSquared((ZuReal32)r[4], -(ZuReal32)r[2], (ZuReal32)r[3], n, g);
      // The squared gains come back unscaled, so each is compared as its share of the total. The
      // sum has to be positive before it can divide.
      ZuReal32 sum = 0.f;
      for (ZuUInt32 k = 0; k < n; ++k) sum += g[k];
      ASSERT_GT(sum, 0.f);
      for (ZuUInt32 k = 0; k < n; ++k)
        ASSERT_NEAR(r[7 + k], g[k] / sum, 1e-5) << "layout " << l << " speaker " << k << " at " << r[2] << ", " << r[3]
                                                << ", " << r[4];
      ++counts[1];
    }
  }
  // These floors keep a reference that lacks one kind of record from passing without having tested
  // it.
  EXPECT_GE(counts[0], 1000u);
  EXPECT_GT(counts[1], 500u);
  EXPECT_GT(counts[2], 500u);
  EXPECT_GT(counts[3], 500u);
  for (void*& p : maps) CZuSpeakerPan::DestroyPanCache3D(p);
  ZuTest::MemHooks::TermMemoryMgr();
}
