// Playing IDs through the audio frame: the reader gives back each Event record's count, so an event
// that nothing executes still ends, with its end of event inside the queue pass that read it.
#include <string.h>

#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;

namespace {

// Exercises how playing IDs end when their Event records leave the message queue, either read by a
// frame or dropped at termination. The fixture publishes its own playing manager through
// g_pPlayingMgr. Global callbacks, frame steps and end-of-event notifications all go into one
// seam-call log, so the first test can prove order by comparing log indices.
void RecordLocation(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation, void*) {
  ZuSeamCalls::Record("callback", in_eLocation);
}

class AudioFramePlayingIds : public AudioMgrTest {
 protected:
  void SetUp() override {
    AudioMgrTest::SetUp();
    ASSERT_EQ(ZU_Success, m_playing.Init());
    g_pPlayingMgr = &m_playing;
  }
  // The global pointer is cleared before the manager it refers to is terminated, and the base
  // teardown then runs without it.
  void TearDown() override {
    g_pPlayingMgr = nullptr;
    m_playing.Term();
    AudioMgrTest::TearDown();
  }
  void PostEvent(ZuPlayingID in_id) {
    Post(QueuedMsgType_Event, ZuQueuedMsg::Sizeof_Event(), [in_id](ZuQueuedMsg& io_msg) {
      // Zeroing the event part first leaves every field not set below at zero; object 3 and event
      // 900 match what the tests pass to AddPlayingID.
      memset(&io_msg.event, 0, sizeof(io_msg.event));
      io_msg.event.gameObjID = 3;
      io_msg.event.PlayingID = in_id;
      io_msg.event.eventID = 900;
    });
  }
  ZuUInt32 FindLocation(ZuUInt64 in_uLocation) {
    for (ZuUInt32 i = 0; i < ZuTestSeamCalls::Size(); ++i)
      if (strcmp(ZuTestSeamCalls::At(i).pszName, "callback") == 0 && ZuTestSeamCalls::At(i).uArg == in_uLocation) return i;
    // The largest index stands for a location that was not recorded, so it cannot pass as earlier
    // than a found entry.
    return ~0u;
  }

  CZuPlayingMgr m_playing;
  CallbackRecorder m_rec;
};

TEST_F(AudioFramePlayingIds, UnhandledEventRecordEndsItsIdWithinThePassThatReadsIt) {
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGlobalCallback(
                            RecordLocation, ZuGlobalCallbackLocation_PreProcessMessageQueueForRender |
                                                ZuGlobalCallbackLocation_PostMessagesProcessed));
  FrameSteps::SetAction(FrameSteps::RecordInSeamCalls);
  m_rec.SetAction([](ZuCallbackType in_eType, ZuCallbackInfo*) { ZuSeamCalls::Record("end of event", in_eType); });
  ASSERT_EQ(ZU_Success, m_playing.AddPlayingID(7, 3, CallbackRecorder::Callback, &m_rec, ZU_EndOfEvent, 900));
  ASSERT_EQ(ZU_Success, m_playing.AddPlayingID(8, 3, CallbackRecorder::Callback, &m_rec, ZU_EndOfEvent, 900));
  PostEvent(7);
  PostEvent(8);
  // Two due buffers mean three queue passes, so the checks below can tell the first pass from
  // later ones.
  ScriptedOutput::Script({2});
  ASSERT_EQ(ZU_Success, Mgr().RenderAudio(true, false));

  const std::vector<RecordedCallback> calls = m_rec.Calls();
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(7u, calls[0].PlayingID());
  EXPECT_EQ(8u, calls[1].PlayingID());
  EXPECT_EQ(900u, calls[0].info.event.eventID);
  EXPECT_FALSE(m_playing.IsActive(7));
  EXPECT_FALSE(m_playing.IsActive(8));
  // Both inside the first pass: after its pre-processing point, before its messages-processed point.
  const ZuUInt32 uEnd = ZuTestSeamCalls::Find("end of event");
  EXPECT_LT(FindLocation(ZuGlobalCallbackLocation_PreProcessMessageQueueForRender), uEnd);
  // Searching from uEnd + 1 skips the end of ID 7 and finds that of ID 8, the later of the two.
  EXPECT_LT(ZuTestSeamCalls::Find("end of event", uEnd + 1), FindLocation(ZuGlobalCallbackLocation_PostMessagesProcessed));
  EXPECT_LT(ZuTestSeamCalls::Find("end of event", uEnd + 1), ZuTestSeamCalls::Find("CZuLEngine::PerformAsync"));
}

TEST_F(AudioFramePlayingIds, RecordsNeverReadGiveTheirCountsBackAtTerm) {
  ASSERT_EQ(ZU_Success, m_playing.AddPlayingID(9, 3, CallbackRecorder::Callback, &m_rec, ZU_EndOfEvent, 900));
  PostEvent(9);
  // No frame has run, so the record is still queued when the manager terminates.
  Mgr().Term();
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
  EXPECT_FALSE(m_playing.IsActive(9));
}

}  // namespace
