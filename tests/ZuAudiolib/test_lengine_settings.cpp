// The lower engine's platform settings and defaults: refills per voice below 2 are raised to 4 and the
// caller's record is given the corrected value; thread and output defaults, and a changed record given
// its defaults back; the frame's task and sample-check hooks.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace {

// Only 0 and 1 are corrected. 2 is the smallest count that is kept, and 5 shows that larger counts
// are not pulled down to the default.
TEST(LEngineSettings, TooFewRefillsBecomeFourAndTheCallerSeesIt) {
  const struct {
    ZuUInt16 uAsked;
    ZuUInt16 uKept;
  } kCases[] = {{0, 4}, {1, 4}, {2, 2}, {5, 5}};
  for (const auto& c : kCases) {
    ZuPlatformInitSettings settings{};
    // Starting from the defaults keeps the refill count as the only field that varies between
    // cases.
    CZuLEngine::GetDefaultPlatformInitSettings(settings);
    settings.uNumRefillsInVoice = c.uAsked;
    CZuLEngine::ApplyGlobalSettings(&settings);
    EXPECT_EQ(c.uKept, g_PDSettings.uNumRefillsInVoice) << c.uAsked;
    EXPECT_EQ(c.uKept, settings.uNumRefillsInVoice) << c.uAsked;
  }
  // A null pointer selects the defaults. The last case left 5 in g_PDSettings, so reading 4 here
  // shows that the stored settings were replaced.
  CZuLEngine::ApplyGlobalSettings(nullptr);
  EXPECT_EQ(4u, g_PDSettings.uNumRefillsInVoice) << "the defaults";
}

// Checks the defaults shared by the engine's threads: a 131072-byte stack, FIFO scheduling and the
// low 16 affinity bits set. Only the priority differs between threads, so the caller passes it;
// the name labels a failure.
void ExpectThread(const ZuThreadProperties& in_t, int in_iPriority, const char* in_pszName) {
  EXPECT_EQ(in_iPriority, in_t.nPriority) << in_pszName;
  EXPECT_EQ((size_t)0x20000, in_t.uStackSize) << in_pszName;
  EXPECT_EQ((ZuUInt32)SCHED_FIFO, (ZuUInt32)in_t.uSchedPolicy) << in_pszName;
  EXPECT_EQ(0xFFFFu, (ZuUInt32)in_t.dwAffinityMask) << in_pszName;
}

TEST(LEngineSettings, ThreadDefaultsTouchOnlyTheThreadsAndThePlatformDefaultsStartFromZero) {
  // The priority range is asked of the system because it depends on the platform. With the usual
  // Linux range of 1 to 99, the bank thread is expected at 1 + 98 / 2 = 50.
  const int iMax = sched_get_priority_max(SCHED_FIFO);
  const int iMin = sched_get_priority_min(SCHED_FIFO);
  ZuPlatformInitSettings s{};
  int marker = 0;
  // The sample rate and the pointer lie outside the thread properties and must survive the first
  // call, while the monitor's stack size of 7 must be overwritten.
  s.uSampleRate = 12345;
  s.pJavaVM = &marker;
  s.threadMonitor.uStackSize = 7;
  CZuLEngine::GetDefaultPlatformThreadInitSettings(s);
  ExpectThread(s.threadLEngine, iMax, "audio");
  ExpectThread(s.threadOutputMgr, iMax, "output");
  ExpectThread(s.threadBankManager, iMin + (iMax - iMin) / 2, "bank");
  ExpectThread(s.threadMonitor, iMax, "monitor");
  EXPECT_EQ(12345u, s.uSampleRate);
  EXPECT_EQ(&marker, s.pJavaVM);

  // Whatever the record held, the platform defaults replace every field.
  s.bVerboseSink = true;
  // The record is reused on purpose: it still holds 12345, the marker's address and true, so the
  // zero, null and false checks below prove that they were cleared.
  CZuLEngine::GetDefaultPlatformInitSettings(s);
  ExpectThread(s.threadBankManager, iMin + (iMax - iMin) / 2, "bank");
  EXPECT_EQ(0u, s.uSampleRate);
  EXPECT_EQ(nullptr, s.pJavaVM);
  EXPECT_FALSE(s.bVerboseSink);
  EXPECT_EQ(4u, s.uNumRefillsInVoice);
  EXPECT_TRUE(s.bRoundFrameSizeToHWSize);
  EXPECT_TRUE(s.bEnableLowLatency);
}

// Every field starts with a non-zero value so that clearing it is visible. Both calls must clear
// the same fields and differ only in the panning rule.
TEST(LEngineSettings, OutputDefaultsPanForSpeakersInCommonAndForHeadphonesOnThePhone) {
  ZuChannelConfig stereo{};
  stereo.uNumChannels = 2;
  stereo.uChannelMask = 3;
  for (int iPhone = 0; iPhone < 2; ++iPhone) {
    ZuOutputSettings o{};
    o.audioDeviceShareset = 99;
    o.idDevice = 5;
    o.channelConfig = stereo;
    if (iPhone)
      CZuLEngine::GetDefaultOutputSettings(o);
    else
      CZuLEngine::GetDefaultOutputSettingsCommon(o);
    EXPECT_EQ(0u, o.audioDeviceShareset) << iPhone;
    EXPECT_EQ(0u, o.idDevice) << iPhone;
    EXPECT_EQ(0u, (ZuUInt32)o.channelConfig.uNumChannels) << iPhone;
    EXPECT_EQ(0u, (ZuUInt32)o.channelConfig.uChannelMask) << iPhone;
    EXPECT_EQ(iPhone ? ZuPanningRule_Headphones : ZuPanningRule_Speakers, o.ePanningRule) << iPhone;
  }
}

TEST(LEngineFrameHooks, EveryTaskIsParallelAndTheSampleCheckLeavesEvenBadSamplesAlone) {
  EXPECT_TRUE(CZuLEngine::IsParallelVoiceTask(nullptr));
  EXPECT_TRUE(CZuLEngine::IsParallelBusTask(nullptr));

  ZuReal32 samples[4] = {0.5f, std::numeric_limits<ZuReal32>::quiet_NaN(),
                         std::numeric_limits<ZuReal32>::infinity(), 1e30f};
  ZuReal32 before[4];
  std::memcpy(before, samples, sizeof samples);
  ZuAudioBuffer buffer;
  CZuLEngine::CheckVPLAudioOutOfRange(buffer);  // no data at all
  buffer.AttachContiguousDeinterleavedData(samples, 4, 4, ZuChannelConfig{});
  CZuLEngine::CheckVPLAudioOutOfRange(buffer);
  CZuLEngine::UpdateResourceMonitorPipelineData();
  // The bytes are compared because NaN is not equal even to itself, so a comparison by value would
  // fail on an untouched sample.
  EXPECT_EQ(0, std::memcmp(before, samples, sizeof samples));
  EXPECT_EQ(4u, buffer.uValidFrames);
}

// Compares the four fields that ExpectThread checks, but between two records. The single result
// does not tell which field differed.
bool SameThread(const ZuThreadProperties& a, const ZuThreadProperties& b) {
  return a.nPriority == b.nPriority && a.uStackSize == b.uStackSize && a.uSchedPolicy == b.uSchedPolicy &&
         a.dwAffinityMask == b.dwAffinityMask;
}

// The expected threads come from the public call and the restored ones from the lower engine, so
// the two must agree. The other fields are checked against fixed values.
TEST(LEngineSettings, RestoreGivesAChangedRecordThePublicDefaultsBack) {
  ZuPlatformInitSettings expected{};
  ZU::SoundEngine::GetDefaultPlatformInitSettings(expected);
  ZuPlatformInitSettings s{};
  // These values differ from the thread defaults, so a thread that is not restored fails its
  // comparison.
  const ZuThreadProperties other = {-3, 7, 2, 0x5};
  s.threadLEngine = s.threadOutputMgr = s.threadBankManager = s.threadMonitor = other;
  s.eAudioAPI = ZuAudioAPI_OpenSL_ES;
  s.uSampleRate = 44100;
  // 9 is a count that ApplyGlobalSettings would keep, so getting 4 back needs a real restore and
  // not just the correction of low counts.
  s.uNumRefillsInVoice = 9;
  s.bRoundFrameSizeToHWSize = false;
  // Only the address is used: it makes all three pointers non-null before the restore has to clear
  // them.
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
