// The spectrum frames' fast conversions against numpy's exact forms: the arctangent (scalar and four
// lanes), sine and cosine, the principal argument and the wrap on grids, and a real spectrum through
// CartToPol and back (bins 0 and N/2 in full precision and exactly real).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/FreqWindow.h"
#include "SoundEngine/Plugins/Common/FreqWindowPVDR.h"
#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

double AngleDiff(double a, double b) {
  double d = fmod(fabs(a - b), 2 * M_PI);
  return d > M_PI ? 2 * M_PI - d : d;
}

TEST(SpectralConversionsReference, AgainstNumpy) {
  const char* path = getenv("FENVO_SPECTRAL_CONVERSIONS_REFERENCE");
  ZuTest::ReferenceCases cases;
  if (!path || !ZuTest::ReadReferenceCases(path, cases)) GTEST_SKIP() << "no reference vectors (run through CTest)";
  ASSERT_EQ(4u, cases.size());
  for (const auto& c : cases) {
    const ZuTest::ReferenceFields& f = c.second;
    SCOPED_TRACE(c.first);
    if (c.first == "atan2") {
      const auto &y = f.at("y"), &x = f.at("x"), &ref = f.at("ref");
      double worst = 0, worst4 = 0;
      for (size_t i = 0; i < y.size(); ++i) {
        worst = fmax(worst, AngleDiff(ZuMath::FastAtan2f((float)y[i], (float)x[i]), ref[i]));
        const float v = ZuSimd::Lane(ZuMath::FastAtan2f_V4F32(ZuSimd::Set((float)y[i]), ZuSimd::Set((float)x[i])), 0);
        worst4 = fmax(worst4, AngleDiff(v, ref[i]));
      }
      EXPECT_LT(worst, 0.0051);
      EXPECT_LT(worst4, 0.0052);
    } else if (c.first == "trig") {
      const auto &x = f.at("x"), &s = f.at("sin"), &co = f.at("cos");
      for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(s[i], ZuMath::FastSin((float)x[i]), 1.1e-3) << x[i];
        ASSERT_NEAR(co[i], ZuMath::FastCos((float)x[i]), 1.1e-3) << x[i];
      }
    } else if (c.first == "phase") {
      const auto &x = f.at("x"), &pa = f.at("principal"), &w = f.at("wrap");
      for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(pa[i], DSP::CZuFreqWindowPVDR::PrincipalArg((float)x[i]), 1e-5) << x[i];
        // At the wrap's edge the float sum may land on the other side: the same angle.
        ASSERT_LT(AngleDiff(w[i], DSP::CZuFreqWindowPVDR::WrapPhase((float)x[i])), 1e-5) << x[i];
      }
    } else if (c.first == "spectrum") {
      const auto &re = f.at("re"), &im = f.at("im"), &mag = f.at("mag"), &arg = f.at("arg");
      const ZuUInt32 N = (ZuUInt32)(re.size() - 1) * 2;
      std::vector<ZuFft::cpx_bin> bins(N);
      for (ZuUInt32 k = 0; k <= N / 2; ++k) bins[k] = {(float)re[k], (float)im[k]};
      DSP::CZuFreqWindow::CartToPol(bins.data(), N);
      const DSP::ZuPolar* p = reinterpret_cast<const DSP::ZuPolar*>(bins.data());
      for (ZuUInt32 k = 0; k <= N / 2; ++k) {
        const bool bEnd = k == 0 || k == N / 2;
        EXPECT_NEAR(mag[k], p[k].fMag, bEnd ? 1e-6 * mag[k] : 8e-3 * mag[k]) << k;
        // Bins 1..N/2-1 hold the negated argument.
        EXPECT_LT(AngleDiff(bEnd ? arg[k] : -arg[k], p[k].fPhase), bEnd ? 1e-6 : 0.0052) << k;
      }
      DSP::CZuFreqWindow::PolToCart(reinterpret_cast<DSP::ZuPolar*>(bins.data()), N);
      for (ZuUInt32 k = 0; k <= N / 2; ++k) {
        EXPECT_NEAR(re[k], bins[k].r, 0.015 * mag[k] + 1e-7) << k;
        EXPECT_NEAR(im[k], bins[k].i, 0.015 * mag[k] + 1e-7) << k;
      }
      EXPECT_EQ(0.0f, bins[0].i);
      EXPECT_EQ(0.0f, bins[N / 2].i);
    }
  }
}

// Pairs converted in bulk give the 4-lane forms' bits group by group, with a zero, a denormal, an
// infinity or a NaN at each position of a run and runs of every length (the remainder padded); an
// imaginary part of 1.5e19 leaves the power ordinary but overflows the arctangent's second divisor.
TEST(SpectralConversions, BulkCartToPolMatchesTheFourLaneForms) {
  const float specials[] = {0.0f, -0.0f, 1e-40f, INFINITY, -INFINITY, NAN, 1e30f, -1e-30f, 1.5e19f, -3e-19f};
  auto check = [&](ZuUInt32 n, ZuUInt32 at, float sp) {
    std::vector<float> data(2 * n + 8, 0.0f), want(2 * n + 8, 0.0f);
    ZuUInt32 x = 17 * n + at;
    for (ZuUInt32 k = 0; k < 2 * n; ++k) {
      x = x * 1664525u + 1013904223u;
      data[k] = (float)(int32_t)x * 1e-9f;
    }
    data[at] = sp;
    want = data;
    for (ZuUInt32 k = 0; k < n; k += 4) {
      float re[4], im[4], mag[4], ph[4];
      for (int l = 0; l < 4; ++l) {
        re[l] = want[2 * (k + l)];
        im[l] = want[2 * (k + l) + 1];
      }
      const ZuSimd::V4F32 vr = ZuSimd::Load(re), vi = ZuSimd::Load(im);
      ZuSimd::Store(mag, ZuMath::SqrtEstimate_V4F32(ZuSimd::Add(ZuSimd::Mul(vr, vr), ZuSimd::Mul(vi, vi))));
      ZuSimd::Store(ph, ZuSimd::Sub(ZuSimd::Set(0.0f), ZuMath::FastAtan2f_V4F32(vi, vr)));
      for (int l = 0; l < 4 && k + l < n; ++l) {
        want[2 * (k + l)] = mag[l];
        want[2 * (k + l) + 1] = ph[l];
      }
    }
    DSP::CZuFreqWindow::PairedCartToPol(data.data(), n);
    ASSERT_EQ(0, memcmp(want.data(), data.data(), data.size() * sizeof(float))) << n << " " << at << " " << sp;
  };
  for (ZuUInt32 n = 1; n <= 21; ++n)
    for (ZuUInt32 at = 0; at < 2 * n; ++at)
      for (float sp : specials) check(n, at, sp);
  // Runs of several hundred pairs, with the special value around every multiple of 64 pairs and at the
  // ends: the rest of the run must come out the same whether or not its neighbours held one.
  for (ZuUInt32 n : {127u, 128u, 129u, 260u, 513u}) {
    std::vector<ZuUInt32> positions = {2 * n - 2, 2 * n - 1};
    for (ZuUInt32 m = 0; m < 2 * n; m += 128)
      for (ZuUInt32 at = (m >= 2 ? m - 2 : 0); at < m + 2 && at < 2 * n; ++at) positions.push_back(at);
    for (ZuUInt32 at : positions)
      for (float sp : specials) check(n, at, sp);
  }
}

}  // namespace
