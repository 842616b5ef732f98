#include <gtest/gtest.h>

namespace ZuTest {

template <typename Body>
long SweepAllocationFailures(Body in_body, long in_maxRuns) {
  long failingRuns = 0;
  for (long n = 1; n <= in_maxRuns; ++n) {
    const long live = MemHooks::LiveCount();
    MemHooks::FailAt(n);
    const bool ok = in_body();
    const bool failed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    EXPECT_EQ(live, MemHooks::LiveCount()) << "blocks leaked with allocation " << n << " failing";
    if (!failed) {
      EXPECT_TRUE(ok) << "no allocation failed, yet the body reported failure";
      break;
    }
    ++failingRuns;
    if (::testing::Test::HasFailure()) break;
  }
  return failingRuns;
}

}  // namespace ZuTest
