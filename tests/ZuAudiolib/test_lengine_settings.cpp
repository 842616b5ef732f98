// The lower engine's platform settings: refills per voice below 2 are raised to 4, and the caller's
// record is given the corrected value.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"

namespace {

TEST(LEngineSettings, TooFewRefillsBecomeFourAndTheCallerSeesIt) {
  const struct {
    ZuUInt16 uAsked;
    ZuUInt16 uKept;
  } kCases[] = {{0, 4}, {1, 4}, {2, 2}, {5, 5}};
  for (const auto& c : kCases) {
    ZuPlatformInitSettings settings{};
    CZuLEngine::GetDefaultPlatformInitSettings(settings);
    settings.uNumRefillsInVoice = c.uAsked;
    CZuLEngine::ApplyGlobalSettings(&settings);
    EXPECT_EQ(c.uKept, g_PDSettings.uNumRefillsInVoice) << c.uAsked;
    EXPECT_EQ(c.uKept, settings.uNumRefillsInVoice) << c.uAsked;
  }
  CZuLEngine::ApplyGlobalSettings(nullptr);
  EXPECT_EQ(4u, g_PDSettings.uNumRefillsInVoice) << "the defaults";
}

}  // namespace
