// Media markers: the list's labels and order, the nearest marker, notifying passed markers at once,
// queueing them with the buffer that plays them (offsets scaled through resampling, the queue's growth
// and its failure), and handing queued markers from an input buffer to the buffer made from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::CallbackRecorder;
using ZuTest::MemHooks;

namespace {

// A marker list is built by Make and run against one playing instance that a live playing manager
// knows by its ID. Outcomes are read in two places: callbacks collected by the recorder, for
// markers notified at once, and the queue's entries together with the pending index and length on
// each buffer, for markers that wait. List positions count source frames, while queue offsets
// count frames inside a buffer. SetUp publishes the manager through g_pPlayingMgr, and TearDown
// withdraws it and checks that the allocations are back at their starting count.
const ZuPlayingID kPlaying = 42;

class MediaMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before the playing manager is created, so the check in TearDown covers the manager,
    // the list and the queue.
    m_baseline = MemHooks::LiveCount();
    m_pMgr = new CZuPlayingMgr;
    ASSERT_EQ(ZU_Success, m_pMgr->Init());
    g_pPlayingMgr = m_pMgr;
    ASSERT_EQ(ZU_Success, m_pMgr->AddPlayingID(kPlaying, 1, CallbackRecorder::Callback, &m_rec, ZU_Marker, 7));
    ZuCustomParamType param = {};
    // Only the playing ID and the notification mask are filled in here; tests switch marker
    // callbacks off by overwriting the mask.
    m_pbi.m_UserParams.Init(param, kPlaying);
    m_pbi.m_uRegisteredNotif = ZU_Marker;
  }
  void TearDown() override {
    // Members are destroyed after TearDown, too late for the leak check and for the memory
    // manager, so both are emptied by hand first.
    m_markers.Free();
    m_queue.Term();
    g_pPlayingMgr = nullptr;
    m_pMgr->Term();
    delete m_pMgr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Indices used after this call follow the sorted order, not the order of the argument. A failed
  // allocation leaves only this helper, not the calling test.
  void Make(const std::vector<std::pair<ZuUInt32, ZuUInt32>>& in_idPos) {
    ASSERT_EQ(ZU_Success, m_markers.Allocate((ZuUInt32)in_idPos.size()));
    for (size_t i = 0; i < in_idPos.size(); ++i) {
      m_markers.m_pMarkers[i].dwIdentifier = in_idPos[i].first;
      m_markers.m_pMarkers[i].dwPosition = in_idPos[i].second;
    }
    m_markers.Sort();
  }
  std::vector<ZuUInt32> Notified() {
    std::vector<ZuUInt32> ids;
    for (const auto& c : m_rec.Calls())
      if (c.eType == ZU_Marker) ids.push_back(c.info.marker.uIdentifier);
    return ids;
  }

  long m_baseline = 0;
  CZuPlayingMgr* m_pMgr = nullptr;
  CallbackRecorder m_rec;
  CZuPBI m_pbi;
  CZuMarkers m_markers;
  CZuMarkersQueue m_queue;
};

TEST_F(MediaMarkers, LabelsAreOwnedCopiesFreedWithTheList) {
  const long live = MemHooks::LiveCount();
  Make({{1, 10}, {2, 20}});
  char text[] = {'c', 'u', 'e'};
  // The text has no terminator, so the length must be honoured; the stored size of 4 counts the
  // three letters and the added terminator.
  ASSERT_EQ(ZU_Success, m_markers.SetLabel(1, text, 3));
  text[0] = 'X';
  EXPECT_STREQ("cue", m_markers.Get(1)->strLabel);
  EXPECT_EQ(4u, m_markers.Get(1)->dwLabelSize);
  ASSERT_EQ(ZU_Success, m_markers.SetLabel(1, "again", 5)) << "a second label replaces the first";
  EXPECT_STREQ("again", m_markers.Get(1)->strLabel);
  // A first label left behind by the replacement would make this three.
  EXPECT_EQ(live + 2, MemHooks::LiveCount()) << "the array and one label";
  m_markers.Free();
  EXPECT_EQ(0u, m_markers.Count());
  EXPECT_EQ(live, MemHooks::LiveCount());

  // The failure is spent on one allocation, which is why the Make below succeeds.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_markers.Allocate(3));
  EXPECT_EQ(0u, m_markers.Count());
  Make({{1, 10}});
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_markers.SetLabel(0, "x", 1));
  EXPECT_EQ(nullptr, m_markers.Get(0)->strLabel);
}

TEST_F(MediaMarkers, SortedByPositionKeepingTiesInOrderAndClosestPrefersTheEarlier) {
  // Markers 2 and 4 share position 100 and must keep the order they were given in.
  Make({{1, 500}, {2, 100}, {3, 300}, {4, 100}, {5, 0}});
  const ZuUInt32 ids[] = {5, 2, 4, 3, 1};
  for (ZuUInt32 i = 0; i < 5; ++i) EXPECT_EQ(ids[i], m_markers.Get(i)->dwIdentifier) << i;
  // 150 is 50 frames from position 100 and 150 from position 300; of the two markers at 100, the
  // first in the list is returned.
  EXPECT_EQ(2u, m_markers.GetClosestMarker(150)->dwIdentifier);
  EXPECT_EQ(2u, m_markers.GetClosestMarker(200)->dwIdentifier) << "100 and 300 tie: the earlier";
  // One frame past the tie, 300 is 99 away and 100 is 101 away.
  EXPECT_EQ(3u, m_markers.GetClosestMarker(201)->dwIdentifier);
  EXPECT_EQ(1u, m_markers.GetClosestMarker(0xFFFFFFFFu)->dwIdentifier);
  CZuMarkers none;
  EXPECT_EQ(nullptr, none.GetClosestMarker(5));
}

TEST_F(MediaMarkers, PassedMarkersAreNotifiedAtOnceOnlyForRegisteredInstances) {
  Make({{1, 0}, {2, 100}, {3, 199}, {4, 200}});
  // The start is included and the stop is not: 100 and 199 are reported, 0 and 200 are not.
  m_markers.NotifyRelevantMarkers(&m_pbi, 100, 200);
  EXPECT_EQ((std::vector<ZuUInt32>{2, 3}), Notified()) << "the stop sample belongs to the next range";
  m_rec.Clear();
  m_pbi.m_uRegisteredNotif = ZU_EndOfEvent;
  m_markers.NotifyRelevantMarkers(&m_pbi, 0, 1000);
  EXPECT_TRUE(Notified().empty());
}

TEST_F(MediaMarkers, QueuedMarkersRideOnTheirBufferWithOffsetsScaledToItsValidFrames) {
  Make({{1, 50}, {2, 100}, {3, 150}, {4, 200}});
  ZuPipelineBuffer first, second;
  first.uValidFrames = 100;
  // The range is 100 up to 200, so marker 3 lands at (150 - 100) * 100 / 100 = 50.
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, first, 100, 100);
  ASSERT_EQ(2u, m_queue.m_Length) << "the marker at the buffer's end belongs to the next";
  EXPECT_EQ(0u, first.uPendingMarkerIndex);
  EXPECT_EQ(2u, first.uPendingMarkerLength);
  EXPECT_EQ(2u, m_queue.m_pHead[0].marker.dwIdentifier);
  EXPECT_EQ(0u, m_queue.m_pHead[0].uOffsetInBuffer);
  EXPECT_EQ(50u, m_queue.m_pHead[1].uOffsetInBuffer);
  EXPECT_EQ(kPlaying, m_queue.m_pHead[1].playingID);
  EXPECT_FALSE(m_queue.m_pHead[1].bLabelAllocated);
  EXPECT_EQ(7u, m_queue.m_Reserve) << "grown to reserve + count + 5";

  // Resampled: 200 source frames became 64 valid frames; a loop crossing saves twice on one buffer.
  second.uValidFrames = 64;
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, second, 200, 200);
  // The second save extends the buffer's run instead of starting a new one: its index stays 2 and
  // its length goes from 1 to 2.
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, second, 0, 75);
  EXPECT_EQ(2u, second.uPendingMarkerIndex);
  EXPECT_EQ(2u, second.uPendingMarkerLength);
  EXPECT_EQ(4u, m_queue.m_pHead[2].marker.dwIdentifier);
  EXPECT_EQ(0u, m_queue.m_pHead[2].uOffsetInBuffer);
  EXPECT_EQ(1u, m_queue.m_pHead[3].marker.dwIdentifier);
  // 3200 / 75 is rounded down to 42.
  EXPECT_EQ(50u * 64 / 75, m_queue.m_pHead[3].uOffsetInBuffer);

  m_pbi.m_uRegisteredNotif = 0;
  ZuPipelineBuffer third;
  third.uValidFrames = 10;
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, third, 0, 1000);
  EXPECT_EQ(4u, m_queue.m_Length) << "an instance without marker callbacks queues nothing";
  EXPECT_EQ(0u, third.uPendingMarkerLength);
}

TEST_F(MediaMarkers, AQueueThatCannotGrowQueuesNothing) {
  Make({{1, 5}});
  ZuPipelineBuffer buffer;
  buffer.uValidFrames = 10;
  // The failed growth must leave the buffer's count at zero too, or the buffer would refer to
  // entries that were never written.
  MemHooks::FailAt(1);
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, buffer, 0, 10);
  EXPECT_EQ(0u, m_queue.m_Length);
  EXPECT_EQ(0u, buffer.uPendingMarkerLength);
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, buffer, 0, 10);
  EXPECT_EQ(1u, buffer.uPendingMarkerLength);
}

TEST_F(MediaMarkers, TransferMovesTheMarkersOfTheConsumedSliceToTheNewBuffer) {
  Make({{1, 0}, {2, 10}, {3, 20}});
  ZuPipelineBuffer input, output;
  input.uValidFrames = 30;
  m_markers.SaveMarkersForBuffer(m_queue, &m_pbi, input, 0, 30);
  ASSERT_EQ(3u, input.uPendingMarkerLength);
  const ZuMarkerNotificationRange all = m_queue.Range(0, m_queue.m_Length);
  // Frames 0 up to 15 take the markers at 0 and 10. Entries stay where they are in the queue; the
  // two buffers only split the index range between them.
  CZuMarkers::TransferRelevantMarkers(all, input, output, 0, 15);
  EXPECT_EQ(2u, input.uPendingMarkerIndex);
  EXPECT_EQ(1u, input.uPendingMarkerLength);
  EXPECT_EQ(0u, output.uPendingMarkerIndex);
  EXPECT_EQ(2u, output.uPendingMarkerLength);
  EXPECT_EQ(0u, m_queue.m_pHead[1].uOffsetInBuffer) << "at the start of the new buffer";
  // The marker left with the input keeps its offset from the input's original start, so the next
  // slice is given as 15, not 0.
  EXPECT_EQ(20u, m_queue.m_pHead[2].uOffsetInBuffer);
  ZuPipelineBuffer next;
  CZuMarkers::TransferRelevantMarkers(all, input, next, 15, 15);
  EXPECT_EQ(0u, input.uPendingMarkerLength);
  EXPECT_EQ(2u, next.uPendingMarkerIndex);
  EXPECT_EQ(1u, next.uPendingMarkerLength);
  // Entry 2 exists, but the request runs beyond the three queued entries and is refused whole, not
  // shortened.
  EXPECT_EQ(0u, m_queue.Range(2, 5).uLength) << "a range past the queue is empty";
}

}  // namespace
