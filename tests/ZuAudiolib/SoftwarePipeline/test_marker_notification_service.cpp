// Markers a source plug-in submits: refused without a marker callback, with bad arrays or an offset
// outside the buffer (nothing queued); queued behind the voice's earlier markers with the buffer's
// slice set once and grown; posted at once for a virtual voice; a queue that cannot grow keeps all.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMarkerNotificationService.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;

// Drives SubmitMarkerNotifications through a fake voice whose flags the tests flip by hand, then
// reads the outcome from the returned code, the queue with the buffer's pending slice, and the
// identifiers that reached the callback. One queue and one buffer live through a whole test, so
// successive submissions add up. The playing manager must be published in g_pPlayingMgr before a
// virtual voice submits, because its markers go straight to the callback.
constexpr ZuPlayingID kPlayingID = 41;

class FakeVoice : public CZuMarkerNotificationService::Voice {
 public:
  bool IsVirtual() const override { return m_bVirtual; }
  bool NotifiesMarkers() const override { return m_bNotifies; }
  ZuPipelineBuffer* Buffer() override { return &m_buffer; }
  bool m_bVirtual = false;
  bool m_bNotifies = true;
  ZuPipelineBuffer m_buffer;
};

// File-wide because the callback is a plain function with no access to the fixture; SetUp empties
// it so that one test's identifiers do not show up in the next.
std::vector<ZuUInt32> g_notified;
void Record(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  // The type is tested before the cast, since the info is a ZuMarkerCallbackInfo just for marker
  // callbacks.
  if (in_eType == ZU_Marker) g_notified.push_back(static_cast<ZuMarkerCallbackInfo*>(in_pInfo)->uIdentifier);
}

class MarkerNotificationService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after the memory manager starts and before the playing manager allocates, so whatever
    // that manager takes must be returned by TearDown.
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_playing.Init());
    ASSERT_EQ(ZU_Success, m_playing.AddPlayingID(kPlayingID, 5, &Record, nullptr, ZU_Marker, 1));
    g_pPlayingMgr = &m_playing;
    g_notified.clear();
    // Offsets are checked against this size: 511 is the last one accepted and 512 is refused.
    m_voice.m_buffer.uMaxFrames = 512;
  }
  void TearDown() override {
    // The global is cleared before the manager it points to is terminated. The queue is terminated
    // by hand because the fixture's members are destroyed after TearDown, too late for the count
    // below.
    g_pPlayingMgr = nullptr;
    m_playing.Term();
    m_queue.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // The position is ten times the identifier, so swapped fields would show: Marker(7) has
  // identifier 7 and position 70.
  static ZuAudioMarker Marker(ZuUInt32 in_id) { return ZuAudioMarker{in_id, in_id * 10, nullptr, 0}; }

  long m_baseline = 0;
  CZuPlayingMgr m_playing;
  CZuMarkersQueue m_queue;
  FakeVoice m_voice;
  CZuMarkerNotificationService m_service{kPlayingID, &m_queue, &m_voice};
};

TEST_F(MarkerNotificationService, RefusalsQueueNothing) {
  const ZuAudioMarker markers[2] = {Marker(1), Marker(2)};
  const ZuUInt32 offsets[2] = {0, 511};
  // The first offset is valid and the second is not; the whole call must be refused, without
  // queuing the valid marker.
  const ZuUInt32 atEnd[2] = {0, 512};
  EXPECT_EQ(ZU_InvalidParameter, m_service.SubmitMarkerNotifications(nullptr, offsets, 2));
  EXPECT_EQ(ZU_InvalidParameter, m_service.SubmitMarkerNotifications(markers, nullptr, 2));
  EXPECT_EQ(ZU_InvalidParameter, m_service.SubmitMarkerNotifications(markers, offsets, 0));
  EXPECT_EQ(ZU_InvalidParameter, m_service.SubmitMarkerNotifications(markers, atEnd, 2)) << "offset = buffer size";
  EXPECT_EQ(0u, m_queue.m_Length);
  EXPECT_EQ(0u, m_voice.m_buffer.uPendingMarkerLength);
  m_voice.m_bNotifies = false;
  EXPECT_EQ(ZU_NotInitialized, m_service.SubmitMarkerNotifications(markers, offsets, 2));
  m_voice.m_bVirtual = true;
  EXPECT_EQ(ZU_NotInitialized, m_service.SubmitMarkerNotifications(markers, offsets, 2)) << "virtual too";
  EXPECT_TRUE(g_notified.empty());
  EXPECT_EQ(0u, m_queue.m_Length);
}

TEST_F(MarkerNotificationService, MarkersJoinTheQueueAndTheBuffersSlice) {
  // Two markers of earlier buffers are still pending in the voice's queue.
  ASSERT_TRUE(m_queue.Reserve(2));
  // Only the length is raised; the two entries are left unset because the test reads from index 2
  // on.
  m_queue.m_Length = 2;
  const ZuAudioMarker first[3] = {Marker(7), Marker(8), Marker(9)};
  // Deliberately out of order: the queue keeps the order of submission and does not sort by
  // offset.
  const ZuUInt32 firstOffsets[3] = {3, 0, 100};
  ASSERT_EQ(ZU_Success, m_service.SubmitMarkerNotifications(first, firstOffsets, 3));
  EXPECT_EQ(2u, m_voice.m_buffer.uPendingMarkerIndex) << "the first one appended";
  EXPECT_EQ(3u, m_voice.m_buffer.uPendingMarkerLength);
  const ZuAudioMarker second[1] = {Marker(10)};
  const ZuUInt32 secondOffsets[1] = {511};
  ASSERT_EQ(ZU_Success, m_service.SubmitMarkerNotifications(second, secondOffsets, 1));
  EXPECT_EQ(2u, m_voice.m_buffer.uPendingMarkerIndex) << "kept once the buffer has markers";
  EXPECT_EQ(4u, m_voice.m_buffer.uPendingMarkerLength);
  ASSERT_EQ(6u, m_queue.m_Length);
  const ZuUInt32 ids[4] = {7, 8, 9, 10}, offsets[4] = {3, 0, 100, 511};
  for (ZuUInt32 i = 0; i < 4; ++i) {
    // Skips the two earlier markers, so i = 3 reads entry 5, the marker of the second submission.
    const ZuMarkerNotification& n = m_queue.m_pHead[2 + i];
    EXPECT_EQ(ids[i], n.marker.dwIdentifier);
    EXPECT_EQ(ids[i] * 10, n.marker.dwPosition);
    EXPECT_EQ(offsets[i], n.uOffsetInBuffer);
    EXPECT_EQ(kPlayingID, n.playingID);
    EXPECT_FALSE(n.bLabelAllocated);
  }
  EXPECT_TRUE(g_notified.empty()) << "posted when the buffer is consumed";
}

TEST_F(MarkerNotificationService, AVirtualVoicePostsAtOnce) {
  m_voice.m_bVirtual = true;
  const ZuAudioMarker markers[2] = {Marker(3), Marker(4)};
  const ZuUInt32 offsets[2] = {9999, 0};  // no buffer to be inside of
  EXPECT_EQ(ZU_Success, m_service.SubmitMarkerNotifications(markers, offsets, 2));
  EXPECT_EQ((std::vector<ZuUInt32>{3, 4}), g_notified);
  EXPECT_EQ(0u, m_queue.m_Length);
}

TEST_F(MarkerNotificationService, AQueueThatCannotGrowKeepsWhatItHad) {
  ASSERT_TRUE(m_queue.Reserve(1));
  m_queue.m_Length = 1;
  // Read back, since the queue may reserve more than was asked for.
  const ZuUInt32 reserve = m_queue.m_Reserve;
  // With one entry in use, reserve + 1 more need reserve + 2 places, one or more beyond the
  // capacity, which forces the queue to grow.
  std::vector<ZuAudioMarker> markers(reserve + 1, Marker(5));
  std::vector<ZuUInt32> offsets(reserve + 1, 0);
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_service.SubmitMarkerNotifications(markers.data(), offsets.data(),
                                                                       (ZuUInt32)markers.size()));
  MemHooks::Disarm();
  EXPECT_EQ(1u, m_queue.m_Length);
  EXPECT_EQ(reserve, m_queue.m_Reserve);
  EXPECT_EQ(0u, m_voice.m_buffer.uPendingMarkerLength);
  // The same submission now succeeds, which shows that the failed one left the queue usable: 1 +
  // (reserve + 1) entries.
  ASSERT_EQ(ZU_Success, m_service.SubmitMarkerNotifications(markers.data(), offsets.data(), (ZuUInt32)markers.size()));
  EXPECT_EQ(reserve + 2, m_queue.m_Length);
  EXPECT_EQ(reserve + (reserve + 1) + 5, m_queue.m_Reserve) << "old capacity + n + 5";
}

}  // namespace
