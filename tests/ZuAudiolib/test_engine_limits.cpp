// Engine-wide limits under command priorities, the filter behaviour, and the custom platform name.
#include <gtest/gtest.h>
#include <math.h>

#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::SoundEngine;

namespace {

TEST(EngineLimits, PriorityDecidesWhoseValueStays) {
  // The stored priorities are global and outlast a test, so they are cleared for the first row to
  // find nothing stored.
  ResetLimitPriorities();
  struct Step {
    ZuCommandPriority priority;
    ZuUInt16 value;
    ZuUInt16 expected;
  } steps[] = {
      {ZuCommandPriority_InitDefault, 50, 50},  // nothing stored yet
      {ZuCommandPriority_InitDefault, 60, 60},  // equal priority replaces
      {ZuCommandPriority_Game, 10, 10},
      {ZuCommandPriority_InitDefault, 70, 10},  // the Init bank does not override the game
      {ZuCommandPriority_FenvoApp, 80, 10},
      {ZuCommandPriority_Game, 12, 12},
  };
  // The rows run in order and each builds on the one before: the game's 10 survives the 70 and the
  // 80, both of which still return success, and then gives way to 12.
  for (const Step& s : steps) {
    EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(s.value, s.priority));
    EXPECT_EQ(s.expected, g_uMaxNumVoicesLimit);
    EXPECT_EQ(ZU_Success, SetMaxNumDangerousVirtVoicesLimitInternal(s.value, s.priority));
    EXPECT_EQ(s.expected, g_uMaxNumDangerousVirtVoices);
  }
  // With the game's priority forgotten, the weakest one can replace 12 by 99.
  ResetLimitPriorities();
  EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(99, ZuCommandPriority_InitDefault));
  EXPECT_EQ(99u, g_uMaxNumVoicesLimit);
}

TEST(EngineLimits, VolumeThreshold) {
  ResetLimitPriorities();
  // The valid range runs from -96.3 to 0 with both ends included; -96.4 and 0.5 fall just outside,
  // and values that are not finite are refused too.
  const ZuReal32 bad[] = {0.5f, -96.4f, NAN, INFINITY, -INFINITY};
  for (ZuReal32 f : bad) EXPECT_EQ(ZU_InvalidParameter, SetVolumeThresholdInternal(f, ZuCommandPriority_Game)) << f;
  const ZuReal32 good[] = {0.0f, -96.3f, -40.0f, -6.0f};
  // All of these have the same priority, so each replaces the last. -6 must stay the final entry,
  // since the check after the loop expects it.
  for (ZuReal32 f : good) {
    ASSERT_EQ(ZU_Success, SetVolumeThresholdInternal(f, ZuCommandPriority_Game));
    EXPECT_EQ(f, g_fVolumeThresholdDB);
    // The linear threshold is the larger of the exact and the fast conversion; for -40 dB the
    // exact one is 0.01.
    const ZuReal32 exact = powf(10.0f, f / 20.0f);
    const ZuReal32 fast = ZuMath::dBToLin(f);
    EXPECT_EQ(exact > fast ? exact : fast, g_fVolumeThreshold) << f;
  }
  EXPECT_EQ(ZU_Success, SetVolumeThresholdInternal(-20.0f, ZuCommandPriority_InitDefault));
  EXPECT_EQ(-6.0f, g_fVolumeThresholdDB) << "a weaker priority changes nothing and succeeds";
  ResetLimitPriorities();
}

TEST(FilterBehavior, ChangesMarkVoicesDirtyOnce) {
  // Sets a known start before the calls are cleared, so this change is not counted.
  ZuFilterBehavior::SetInternal(ZuFilterBehavior::Additive);
  ZuTestSeamCalls::Reset();
  // Going to Maximum counts once, the repeat adds nothing, and going back to Additive counts
  // again, which makes 2.
  ZuFilterBehavior::Set(ZuFilterBehavior::Maximum);
  ZuFilterBehavior::Set(ZuFilterBehavior::Maximum);
  ZuFilterBehavior::SetInternal(ZuFilterBehavior::Additive);
  EXPECT_EQ(ZuFilterBehavior::Additive, ZuFilterBehavior::Get());
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuLEngine::SetAllCtxDirty"));
}

TEST(CustomPlatformName, SetOnceThenOnlyTheSame) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  const long live = ZuTest::MemHooks::LiveCount();
  EXPECT_EQ(ZU_InvalidParameter, SetCustomPlatformName(nullptr));
  // Only the next allocation fails, so the same call succeeds further down without disarming. The
  // failed one must leave no name set, or the getter would not return null.
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, SetCustomPlatformName("Android"));
  EXPECT_EQ(nullptr, GetCustomPlatformName());
  EXPECT_EQ(ZU_Success, SetCustomPlatformName("Android"));
  EXPECT_STREQ("Android", GetCustomPlatformName());
  EXPECT_EQ(ZU_Success, SetCustomPlatformName("Android"));
  // The new name begins with the stored one, so comparing only the stored length would wrongly
  // accept it.
  EXPECT_EQ(ZU_InvalidCustomPlatformName, SetCustomPlatformName("Androids"));
  TermCustomPlatformName();
  EXPECT_EQ(nullptr, GetCustomPlatformName());
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  ZuTest::MemHooks::TermMemoryMgr();
}

}  // namespace
