// Planar panning against a double-precision reference (a 2 x 2 solve per arc with power
// normalisation) for every whole degree, front angles 30, 45 and 60 and every planar layout. The
// vectors come from speaker_pan_reference.py through FENVO_SPEAKER_PAN_REFERENCE.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

TEST(SpeakerPanReference, PlanarGainsMatchTheSolve) {
  const char* path = getenv("FENVO_SPEAKER_PAN_REFERENCE");
  ASSERT_NE(nullptr, path) << "run through CTest, which makes the reference first";
  FILE* f = fopen(path, "rb");
  ASSERT_NE(nullptr, f);
  ZuUInt32 n = 0;
  ASSERT_EQ(1u, fread(&n, sizeof(n), 1, f));
  // A record is eleven doubles: front angle at 0, channel mask at 1, degree at 2, then eight
  // expected gains from 3 on. The reference writer must keep that stride and order.
  std::vector<double> recs(static_cast<size_t>(n) * 11);
  ASSERT_EQ(recs.size(), fread(recs.data(), sizeof(double), recs.size(), f));
  fclose(f);
  ASSERT_GT(n, 6000u);

  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  {
    // The inner braces destroy info before TermMemoryMgr runs, so whatever it allocated is
    // returned while the manager still exists.
    CZuSpeakerPan::SpeakerInfo info;
    double front = -1, worst = 0;
    for (ZuUInt32 i = 0; i < n; ++i) {
      const double* r = &recs[static_cast<size_t>(i) * 11];
      // Speaker angles are set again only when the front angle changes. The starting value of -1
      // matches none of 30, 45 and 60, so the first record sets them.
      if (r[0] != front) {
        front = r[0];
        const ZuReal32 a[3] = {static_cast<ZuReal32>(front), 90.f, 135.f};
        ASSERT_EQ(ZU_Success, info.SetSpeakerAngles(a, 3, 0.f));
      }
      const ZuChannelConfig out = ZU::ChannelConfig::Standard(static_cast<ZuUInt32>(r[1]));
      ZuReal32 g[8] = {};
      ASSERT_EQ(ZU_Success,
                CZuSpeakerPan::ComputePlanarVBAPGains(&info, static_cast<ZuReal32>(r[2] * 0.017453292519943295), out,
                                                      0.f, g));
      // Eight slots are compared whatever the layout, and g starts at zero, so a gain written to a
      // slot where the reference has 0 fails too.
      for (ZuUInt32 c = 0; c < 8; ++c) {
        const double err = fabs(g[c] - r[3 + c]);
        if (err > worst) worst = err;
        ASSERT_NEAR(r[3 + c], g[c], 1e-5) << "front " << front << " mask " << r[1] << " degree " << r[2] << " ch " << c;
      }
    }
    RecordProperty("worst", testing::PrintToString(worst));
  }
  MemHooks::TermMemoryMgr();
}
