// The lower engine's platform settings: refills per voice below 2 are raised to 4, and the caller's
// record is given the corrected value; a changed record can be given its defaults back.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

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

bool SameThread(const ZuThreadProperties& a, const ZuThreadProperties& b) {
  return a.nPriority == b.nPriority && a.uStackSize == b.uStackSize && a.uSchedPolicy == b.uSchedPolicy &&
         a.dwAffinityMask == b.dwAffinityMask;
}

TEST(LEngineSettings, RestoreGivesAChangedRecordThePublicDefaultsBack) {
  ZuPlatformInitSettings expected{};
  ZU::SoundEngine::GetDefaultPlatformInitSettings(expected);
  ZuPlatformInitSettings s{};
  const ZuThreadProperties other = {-3, 7, 2, 0x5};
  s.threadLEngine = s.threadOutputMgr = s.threadBankManager = s.threadMonitor = other;
  s.eAudioAPI = ZuAudioAPI_OpenSL_ES;
  s.uSampleRate = 44100;
  s.uNumRefillsInVoice = 9;
  s.bRoundFrameSizeToHWSize = false;
  int handle = 0;
  s.pSLEngine = s.pJavaVM = s.jActivity = &handle;
  s.bVerboseSink = true;
  s.bEnableLowLatency = false;
  CZuLEngine::RestorePlatformInitSettings(s);
  EXPECT_TRUE(SameThread(s.threadLEngine, expected.threadLEngine));
  EXPECT_TRUE(SameThread(s.threadOutputMgr, expected.threadOutputMgr));
  EXPECT_TRUE(SameThread(s.threadBankManager, expected.threadBankManager));
  EXPECT_TRUE(SameThread(s.threadMonitor, expected.threadMonitor));
  EXPECT_EQ(s.eAudioAPI, ZuAudioAPI_Default);
  EXPECT_EQ(s.uSampleRate, 0u);
  EXPECT_EQ(s.uNumRefillsInVoice, 4u);
  EXPECT_TRUE(s.bRoundFrameSizeToHWSize);
  EXPECT_EQ(s.pSLEngine, nullptr);
  EXPECT_EQ(s.pJavaVM, nullptr);
  EXPECT_EQ(s.jActivity, nullptr);
  EXPECT_FALSE(s.bVerboseSink);
  EXPECT_TRUE(s.bEnableLowLatency);
}

}  // namespace
