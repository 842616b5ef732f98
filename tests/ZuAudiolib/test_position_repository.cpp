/*
 * Checks how a position repository stores what sources report and what it answers to queries.
 * Sources enter through AddSource or UpdatePositionInfo, and GetCurrPositions gives only those of
 * the playing id that have reported a usable position. Buffering information is kept apart from
 * positions, one result per playing id. One fixture runs the repository alone on a hooked memory
 * manager, so allocations can be counted and made to fail; the other puts it beside an audio
 * manager that renders buffers. Time comes from a frame stamp, from which extrapolated positions
 * are carried forward.
 */
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Sources are only keys here.
const CZuVPLSrcNode* Node(ZuUIntPtr in_n) { return reinterpret_cast<const CZuVPLSrcNode*>(in_n * 16); }

// The defaults describe ten seconds of sound, 480000 samples at 48000 per second, played at a rate
// of 1.
ZuBufferPosInformation At(ZuUInt32 in_sample, ZuUInt32 in_end = 480000, ZuUInt32 in_rate = 48000) {
  return ZuBufferPosInformation{in_sample, 1.0f, in_end, in_rate};
}

class PositionRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before Init, so that the repository's own blocks count as leaks if Term leaves them.
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_repo.Init());
  }
  void TearDown() override {
    m_repo.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  long m_baseline = 0;
  CZuPositionRepository m_repo;
};

TEST_F(PositionRepository, ASourceThatHasNotReportedIsNotFound) {
  ZuSourcePosition pos[2];
  // The count goes in as the room in the array and comes out as the number of positions, 0 when
  // nothing is found.
  ZuUInt32 count = 2;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetCurrPositions(1, pos, count, false));
  EXPECT_EQ(0u, count);

  m_repo.AddSource(1, Node(1), ZuSourceIDs{10, 20});
  m_repo.AddSource(1, Node(1), ZuSourceIDs{10, 20});  // once
  EXPECT_EQ(1u, m_repo.m_mapPosInfo.Length());
  count = 2;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetCurrPositions(1, pos, count, false));
  EXPECT_EQ(0u, count);
  count = 0;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetCurrPositions(1, nullptr, count, false));

  // A source reporting a rate of 0 has no time to give.
  m_repo.UpdatePositionInfo(1, ZuBufferPosInformation{480, 1.0f, 4800, 0}, Node(1), ZuSourceIDs{10, 20});
  count = 2;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetCurrPositions(1, pos, count, true));
}

// A repository beside a running audio manager, whose buffer tick positions carry and whose frames
// stamp the repository's time.
class PositionRepositoryInFrames : public ZuTest::AudioMgrTest {
 protected:
  void SetUp() override {
    ZuTest::AudioMgrTest::SetUp();
    ASSERT_EQ(ZU_Success, m_repo.Init());
  }
  void TearDown() override {
    // The global pointer is cleared first, so that no frame can reach the repository once it has
    // ended. The audio manager's fixture goes last, the reverse of SetUp.
    g_pPositionRepository = nullptr;
    m_repo.Term();
    ZuTest::AudioMgrTest::TearDown();
  }

  // The scripted output asks for this many buffers within a single RenderAudio call, and the
  // buffer tick advances by the same number.
  void RenderBuffers(ZuUInt32 in_uCount) {
    ZuTest::ScriptedOutput::Script({in_uCount});
    Mgr().RenderAudio(true, false);
  }

  CZuPositionRepository m_repo;
};

TEST_F(PositionRepositoryInFrames, PositionsInMillisecondsStopAtTheEndOfTheFile) {
  struct Case {
    ZuUInt32 sample, end, rate;
    ZuTimeMs ms;
  } cases[] = {
      {48000, 480000, 48000, 1000},
      {0, 480000, 48000, 0},
      {44100 * 3 + 22050, 10000000, 44100, 3500},
      {96000, 48000, 48000, 1000},  // past the end
      {1, 480000, 48000, 0},        // truncated
  };
  RenderBuffers(42);
  ASSERT_EQ(42u, Mgr().GetBufferTick());
  for (const Case& c : cases) {
    // Playing id and node stay the same, so each case replaces the one before and the count
    // remains 1.
    m_repo.UpdatePositionInfo(7, At(c.sample, c.end, c.rate), Node(3), ZuSourceIDs{100, 200});
    ZuSourcePosition pos;
    ZuUInt32 count = 1;
    ASSERT_EQ(ZU_Success, m_repo.GetCurrPositions(7, &pos, count, false));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(c.ms, pos.msTime) << c.sample << "/" << c.rate;
    // Only the time stops at the end of the file: for 96000 of 48000 samples it is 1000 ms, while
    // the sample position is still given as 96000.
    EXPECT_EQ(c.sample, pos.samplePosition);
    EXPECT_EQ(100u, pos.audioNodeID);
    EXPECT_EQ(200u, pos.mediaID);
    EXPECT_EQ(42u, pos.updateBufferTick);
  }
}

TEST_F(PositionRepositoryInFrames, EachRenderedBufferStampsTheFrameTimeOnceAPositionIsTracked) {
  // Rendered frames find the repository through this global; until it is set they have nothing to
  // stamp.
  g_pPositionRepository = &m_repo;
  RenderBuffers(1);
  EXPECT_EQ(0, m_repo.m_i64LastTimeUpdated.load()) << "nothing tracked, nothing stamped";
  m_repo.AddSource(1, Node(1), ZuSourceIDs{1, 1});
  // Counter readings on both sides of the rendering bound the stamp, whose exact value cannot be
  // known.
  const ZuInt64 before = ZUPLATFORM::PerformanceCounter();
  RenderBuffers(2);
  const ZuInt64 after = ZUPLATFORM::PerformanceCounter();
  ASSERT_EQ(3u, Mgr().GetBufferTick());
  EXPECT_GE(m_repo.m_i64LastTimeUpdated.load(), before);
  EXPECT_LE(m_repo.m_i64LastTimeUpdated.load(), after);
}

TEST_F(PositionRepository, ExtrapolationAddsTheElapsedTimeAtTheLastRate) {
  // The ratio is global, so it is kept here and put back at the end. At 1000000 counter ticks per
  // millisecond, the 250 * 1000000 ticks taken off below are 250 ms.
  const ZuReal32 savedRatio = ZU::g_fFreqRatio;
  ZU::g_fFreqRatio = 1000000.0f;
  m_repo.UpdatePositionInfo(1, At(48000), Node(1), ZuSourceIDs{1, 1});
  m_repo.m_mapPosInfo[0].item.timeUpdated = ZUPLATFORM::PerformanceCounter() - 250 * 1000000ll;
  ZuSourcePosition pos;
  ZuUInt32 count = 1;
  ASSERT_EQ(ZU_Success, m_repo.GetCurrPositions(1, &pos, count, true));
  // 48000 samples are 1000 ms, plus the 250 ms gives 1250. The margin of 100 ms allows for time
  // that really passes between the update and the query.
  EXPECT_GE(pos.msTime, 1250);
  EXPECT_LT(pos.msTime, 1350);
  m_repo.SetRate(1, Node(1), 0.0f);  // paused: no progress
  ASSERT_EQ(ZU_Success, m_repo.GetCurrPositions(1, &pos, count, true));
  EXPECT_EQ(1000, pos.msTime);
  ZU::g_fFreqRatio = savedRatio;
}

TEST_F(PositionRepository, CountOnlyQueriesAndFullArraysGiveTheReportingSourcesOfThePlayingId) {
  m_repo.UpdatePositionInfo(1, At(100), Node(1), ZuSourceIDs{1, 1});
  m_repo.UpdatePositionInfo(2, At(200), Node(2), ZuSourceIDs{2, 2});
  m_repo.UpdatePositionInfo(1, At(300), Node(3), ZuSourceIDs{3, 3});
  m_repo.AddSource(1, Node(4), ZuSourceIDs{4, 4});  // not reported yet
  // Room for 0 makes this a count-only query even though an array is passed; a null array does the
  // same whatever the count. Node 2 belongs to another playing id and node 4 has not reported,
  // which leaves two.
  ZuUInt32 count = 0;
  ZuSourcePosition pos[3];
  EXPECT_EQ(ZU_Success, m_repo.GetCurrPositions(1, pos, count, false));
  EXPECT_EQ(2u, count);
  count = 5;
  EXPECT_EQ(ZU_Success, m_repo.GetCurrPositions(1, nullptr, count, false));
  EXPECT_EQ(2u, count);
  count = 1;  // room for one: the first in order
  EXPECT_EQ(ZU_Success, m_repo.GetCurrPositions(1, pos, count, false));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(100u, pos[0].samplePosition);

  // Node 3 remains as the only reporting source, so the answer is one entry although there is room
  // for three.
  m_repo.RemoveSource(1, Node(1));
  count = 3;
  EXPECT_EQ(ZU_Success, m_repo.GetCurrPositions(1, pos, count, false));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(3u, pos[0].audioNodeID);
}

TEST_F(PositionRepository, BufferingOfSeveralSourcesKeepsTheSmaller) {
  // Start values that none of the expected results share, so a call that wrote nothing would be
  // noticed.
  ZuTimeMs ms = -1;
  ZURESULT state = ZU_NotImplemented;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetBuffering(9, ms, state));

  m_repo.UpdateBufferingInfo(9, Node(1), ZuBufferingInformation{200, ZU_Success});
  m_repo.UpdateBufferingInfo(9, Node(2), ZuBufferingInformation{50, ZU_NoMoreData});
  EXPECT_EQ(ZU_Success, m_repo.GetBuffering(9, ms, state));
  EXPECT_EQ(50, ms);
  EXPECT_EQ(ZU_Success, state);  // a stored success stays

  // The 10 is smaller than the stored 50 but comes with a failure, so neither time nor state
  // changes.
  m_repo.UpdateBufferingInfo(9, Node(1), ZuBufferingInformation{10, ZU_Fail});  // another node failing
  EXPECT_EQ(ZU_Success, m_repo.GetBuffering(9, ms, state));
  EXPECT_EQ(50, ms);
  m_repo.UpdateBufferingInfo(9, Node(1), ZuBufferingInformation{300, ZU_NoDataReady});  // same node
  EXPECT_EQ(ZU_Success, m_repo.GetBuffering(9, ms, state));
  EXPECT_EQ(300, ms);
  EXPECT_EQ(ZU_NoDataReady, state);
  // 400 is not smaller than 300, so the time stays, yet the state still moves on to data ready.
  m_repo.UpdateBufferingInfo(9, Node(2), ZuBufferingInformation{400, ZU_DataReady});
  EXPECT_EQ(ZU_Success, m_repo.GetBuffering(9, ms, state));
  EXPECT_EQ(300, ms);
  EXPECT_EQ(ZU_DataReady, state);

  // Buffering is dropped by playing id alone, so this one call covers what both nodes reported.
  m_repo.RemovePlayingIDForBuffering(9);
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetBuffering(9, ms, state));
}

TEST_F(PositionRepository, FrameStampOnlyWhilePositionsAreTracked) {
  m_repo.StampFrameTime(1234);
  EXPECT_EQ(0, m_repo.m_i64LastTimeUpdated.load());
  m_repo.AddSource(1, Node(1), ZuSourceIDs{1, 1});
  m_repo.StampFrameTime(5678);
  EXPECT_EQ(5678, m_repo.m_i64LastTimeUpdated.load());
  // The update takes the last frame's stamp as its time, not the clock at the moment of the call.
  // Extrapolation therefore counts from the frame.
  m_repo.UpdatePositionInfo(1, At(0), Node(1), ZuSourceIDs{1, 1});
  EXPECT_EQ(5678, m_repo.m_mapPosInfo[0].item.timeUpdated);
}

TEST_F(PositionRepository, OutOfMemoryLosesOnlyTheNewEntry) {
  // The repository is ended first so that a failing Init can be tried from nothing, then started
  // again for the rest of the test.
  m_repo.Term();
  EXPECT_EQ(m_baseline, MemHooks::LiveCount());
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_repo.Init());
  MemHooks::FailAt(0);
  ASSERT_EQ(ZU_Success, m_repo.Init());
  // Fills the reserved room exactly, so that the next new entry needs an allocation.
  for (ZuUIntPtr n = 1; n <= CZuPositionRepository::kReservedPositions; ++n)
    m_repo.AddSource(1, Node(n), ZuSourceIDs{1, 1});
  MemHooks::FailFrom(1);
  m_repo.AddSource(1, Node(99), ZuSourceIDs{1, 1});
  m_repo.UpdatePositionInfo(1, At(10), Node(98), ZuSourceIDs{1, 1});
  m_repo.UpdateBufferingInfo(1, Node(1), ZuBufferingInformation{5, ZU_Success});
  MemHooks::FailAt(0);
  // Neither AddSource nor UpdatePositionInfo reports the failure; it shows only in the unchanged
  // length, with the earlier entries still there.
  EXPECT_EQ(CZuPositionRepository::kReservedPositions, m_repo.m_mapPosInfo.Length());
  ZuTimeMs ms;
  ZURESULT state;
  EXPECT_EQ(ZU_PlayingIDNotFound, m_repo.GetBuffering(1, ms, state));
}

}  // namespace
