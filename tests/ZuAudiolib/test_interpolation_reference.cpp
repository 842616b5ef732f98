// The fade shapes against their closed forms, from the grid that interpolation_reference.py writes;
// CTest runs the script first and names the file in FENVO_INTERPOLATION_REFERENCE.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include "ZU/SoundEngine/Common/ZuInterpolation.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

TEST(InterpolationReference, EveryShapeWithinATenthOfAPercentOnTheGrid) {
  const char* path = getenv("FENVO_INTERPOLATION_REFERENCE");
  ZuTest::ReferenceCases cases;
  if (!path || !ZuTest::ReadReferenceCases(path, cases)) GTEST_SKIP() << "no reference grid (run through CTest)";
  ASSERT_EQ(10u, cases.size());
  for (const auto& c : cases) {
    const auto& f = c.second;
    const ZuUInt32 shape = (ZuUInt32)f.at("shape").at(0);
    const std::vector<double>& t = f.at("t");
    const std::vector<double>& y = f.at("y");
    ASSERT_EQ(101u, t.size());
    double worst = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      // Upward and downward: a + (b - a) f(t).
      const double up = ZuInterpolation::InterpolateNoCheck((float)t[i], 0.f, 1.f, shape);
      const double down = ZuInterpolation::InterpolateNoCheck((float)t[i], 1.f, 0.f, shape);
      worst = fmax(worst, fabs(up - y[i]));
      if (shape != ZuCurveInterpolation_Constant) worst = fmax(worst, fabs(down - (1.0 - y[i])));
    }
    EXPECT_LE(worst, f.at("tol").at(0)) << "shape " << shape;
  }
}

}  // namespace
