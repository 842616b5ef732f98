/*
 * Drives single voices through play, pause, stop, seek and termination, and checks their flags,
 * fade ratios and the commands they queue for the lower engine. Voices come from the play call of
 * the fixture's sound and are picked up from the renderer's list, with their first command
 * removed. Fades advance only when a test moves the transition manager on by ticks, so their
 * middle and their end can be examined. The command queue, the limiters and the sequence counters
 * are static and shared, so tests clear or restore them where a leftover would change a count.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuVoiceTestFixture.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

// With a duration of zero the request takes effect within the call. The other two need transitions
// and are complete only after enough ticks.
const TransParamsBase kNow{0, ZuCurveInterpolation_Linear};
const TransParamsBase kFade500{500, ZuCurveInterpolation_Linear};
const TransParamsBase kFade200{200, ZuCurveInterpolation_Linear};

class Instances : public VoiceTest {
 protected:
  // A voice through the play road, its play command taken out of the queue; started when asked (its
  // first buffer reported by the lower engine).
  CZuPBI* NewVoice(bool in_bStarted, ZuPlayingID in_id = 40) {
    // A second voice under an active playing ID joins it instead of registering it again. The ID
    // then ends only when both voices are gone.
    if (!m_playing.IsActive(in_id)) {
      EXPECT_TRUE(Register(in_id));
    }
    EXPECT_EQ(ZU_Success, m_pSound->Play(Request(in_id)));
    // The renderer appends new voices, so the last one is the voice just made.
    CZuPBI* p = CZuURenderer::m_listCtxs.Last();
    EXPECT_NE(nullptr, p);
    // With the play command gone, the counts in the tests show only what the request under test
    // has queued.
    CZuLEngineCmds::m_listCmd.RemoveAll();
    if (p && in_bStarted) p->Play(100.f);
    return p;
  }
  // Transitions move on by in_uTicks buffers.
  void Ticks(ZuUInt32 in_uTicks) {
    // The tick count lives on between calls, so the transitions see time that only moves forward.
    for (ZuUInt32 i = 0; i < in_uTicks; ++i) m_transitions.ProcessTransitionsList(++m_uTick);
  }
  static ZuUInt32 Fades(const CZuTransitionManager& in_mgr) {
    ZuUInt32 n = 0;
    // Empty slots and transitions without users are skipped, so a fade that has been let go no
    // longer counts.
    for (CZuTransition* p : in_mgr.m_ActiveTransitionsList_Fade)
      if (p && p->NumUsers()) ++n;
    return n;
  }

  ZuUInt32 m_uTick = 0;
};

// Two pauses raise the count to 2. A plain resume takes it to 1 and the voice stays paused; the
// next takes it to 0 and queues the resume command. A master resume goes from 2 to 0 in one call.
TEST_F(Instances, PausesNestAndOnlyTheLastOrAMasterResumeResumes) {
  for (bool bMaster : {false, true}) {
    CZuPBI* p = NewVoice(true);
    p->_Pause(kNow);
    p->_Pause(kNow);
    EXPECT_TRUE(p->m_bWasPaused);
    EXPECT_EQ(2u, p->m_ulPauseCount);
    EXPECT_EQ(0u, QueuedCommands(ZuLECmd::Type_Pause)) << "a started voice pauses after its next buffer";
    if (!bMaster) {
      p->_Resume(kNow, false);
      EXPECT_TRUE(p->m_bWasPaused) << "two pauses and one resume";
      EXPECT_EQ(0u, QueuedCommands(ZuLECmd::Type_Resume));
    }
    p->_Resume(kNow, bMaster);
    EXPECT_FALSE(p->m_bWasPaused) << bMaster;
    EXPECT_EQ(0u, p->m_ulPauseCount);
    EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Resume, p));
    EXPECT_EQ(1.f, p->m_fPauseResumeFadeRatio);
    // The next round uses the same playing ID and counts commands again, so this voice has to be
    // gone first.
    TerminateAllVoices();
  }
  // A voice not started yet is paused by a command.
  CZuPBI* p = NewVoice(false);
  p->_Pause(kNow);
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Pause, p));
}

// A paused voice makes no sound that could fade out, so the stop skips the 500 ms fade, makes no
// transition and queues the stop within the call.
TEST_F(Instances, AFadedStopOfAPausedVoiceStopsAtOnce) {
  CZuPBI* p = NewVoice(true);
  p->_Pause(kNow);
  p->_Stop(kFade500, false);
  EXPECT_TRUE(p->m_bWasStopped);
  EXPECT_TRUE(p->m_bTerminatedByStop);
  EXPECT_EQ(nullptr, p->GetPlayStopTransition());
  EXPECT_EQ(0u, Fades(m_transitions));
  EXPECT_TRUE(CZuLEngineCmds::IsStopped(p));
  // Requests on a stopped voice are ignored: no fade, no count.
  p->_Stop(kFade500, false);
  p->_Pause(kFade500);
  EXPECT_EQ(0u, Fades(m_transitions));
  // Still the one pause from before the stop.
  EXPECT_EQ(1u, p->m_ulPauseCount);
}

// The first stop starts a fade of 500 ms. Two ticks later a stop of 200 ms arrives: the voice
// keeps the same transition, whose duration becomes that of 200 ms, and no second fade is made.
// The voice only counts as stopped when that fade ends.
TEST_F(Instances, AStopDuringAStopFadeRetargetsThatFade) {
  CZuPBI* p = NewVoice(true);
  p->_Stop(kFade500, false);
  CZuTransition* pFade = p->GetPlayStopTransition();
  ASSERT_NE(nullptr, pFade);
  EXPECT_TRUE(p->m_bWasPreStopped);
  EXPECT_FALSE(p->m_bWasStopped) << "the fade's end stops it";
  Ticks(2);
  p->_Stop(kFade200, false);
  EXPECT_EQ(pFade, p->GetPlayStopTransition());
  EXPECT_EQ(1u, Fades(m_transitions));
  EXPECT_EQ(CZuTransition::DurationInTicks(200), pFade->m_uDurationInBufferTick);
  // One tick more than the duration, so that the last step and the stop that follows from it have
  // both happened.
  Ticks(CZuTransition::DurationInTicks(200) + 1);
  EXPECT_TRUE(p->m_bWasStopped);
  EXPECT_EQ(0.f, p->m_fPlayStopFadeRatio);
  EXPECT_EQ(nullptr, p->GetPlayStopTransition());
}

TEST_F(Instances, APauseEndedByItsFadeQueuesNoPauseCommand) {
  CZuPBI* p = NewVoice(false);  // an immediate pause of this voice would be a command
  p->_Pause(kFade200);
  ASSERT_NE(nullptr, p->GetPauseResumeTransition());
  EXPECT_FALSE(p->m_bWasPaused);
  Ticks(CZuTransition::DurationInTicks(200) + 1);
  EXPECT_TRUE(p->m_bWasPaused);
  EXPECT_EQ(0.f, p->m_fPauseResumeFadeRatio);
  EXPECT_EQ(0u, QueuedCommands(ZuLECmd::Type_Pause));
  // A stop while the pause fade runs out is immediate, as for a paused voice.
  CZuPBI* q = NewVoice(true, 41);
  // The voice is not marked as paused yet, only on its way there, and that is enough for the stop
  // to skip its fade.
  q->_Pause(kFade500);
  q->_Stop(kFade500, false);
  EXPECT_TRUE(q->m_bWasStopped);
}

TEST_F(Instances, AnImmediateStopOfAPlayingVoiceCutsItsFadeAndRecordsTheStopAsItsKick) {
  CZuPBI* p = NewVoice(true);
  // Set to full, so the zero expected below can only come from the stop.
  p->m_EffectiveParams.fFadeRatio = 1.f;
  p->_Stop(kNow, true);
  EXPECT_TRUE(p->m_bWasStopped);
  EXPECT_EQ(0.f, p->m_fPlayStopFadeRatio);
  EXPECT_EQ(0.f, p->m_EffectiveParams.fFadeRatio);
  EXPECT_TRUE(p->m_bWasKicked);
  EXPECT_EQ((ZuUInt32)KickFrom_Stopped, (ZuUInt32)p->m_eWasKickedForMemory);
  p->_Stop(ZuPBIStopMode_Normal, false);  // a second stop does nothing
  p->Kick(KickFrom_OverGlobalLimit);
  EXPECT_EQ((ZuUInt32)KickFrom_Stopped, (ZuUInt32)p->m_eWasKickedForMemory) << "the first reason stays";
  // A kick during a fade-in ends it at once.
  CZuPBI* q = NewVoice(true, 41);
  // The fade-in gives the voice a running transition, which the kick has to let go as well as
  // stopping the voice.
  q->_Play(kFade500, false, false);
  ASSERT_NE(nullptr, q->GetPlayStopTransition());
  q->Kick(KickFrom_OverNodeLimit);
  EXPECT_TRUE(q->m_bWasStopped);
  EXPECT_EQ(nullptr, q->GetPlayStopTransition());
  EXPECT_EQ((ZuUInt32)KickFrom_OverNodeLimit, (ZuUInt32)q->m_eWasKickedForMemory);
}

TEST_F(Instances, PlaysQueueTheirStartAndAForcedPlayStartsAGroupOfItsOwn) {
  CZuPBI* p = NewVoice(false);
  // The play takes this number for its command and moves the counter on by one, so commands queued
  // later belong to another group.
  const ZuUInt32 seq = CZuLEngineCmds::m_ulPlayEventID;
  EXPECT_EQ(ZU_Success, p->_Play(kNow, true, true));
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_PlayPause, p));
  EXPECT_TRUE(p->m_bWasPaused);
  EXPECT_EQ(1u, p->m_ulPauseCount);
  EXPECT_EQ(seq, CZuLEngineCmds::m_listCmd.First()->m_ulSequenceNumber);
  EXPECT_EQ(seq + 1, CZuLEngineCmds::m_ulPlayEventID);
  p->m_eInitialState = CZuPBI::PBI_InitState_Stopped;
  EXPECT_EQ(ZU_Success, p->_Play(kNow, false, false));
  // The queue has not been cleared since the first play, so the one command counted here is still
  // that one: the second play adds none of this type.
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_PlayPause, p)) << "a paused initial state stays paused";
  EXPECT_TRUE(p->m_bWasStopped);
}

// At 48000 Hz a millisecond is 48 samples, so 1000 ms gives 48000. Negative times give 0, and
// 0x7FFFFFFF ms times 48 does not fit in 32 bits and ends at the highest value. Percentages are
// held between 0 and 1, and NaN becomes 0.
TEST_F(Instances, SeeksSetTheirTargetAndQueueASeek) {
  struct Case {
    bool bPercent;
    ZuInt32 iMs;
    ZuReal32 fPercent;
    ZuUInt32 uSamples;
    ZuReal32 fExpected;
  };
  const Case cases[] = {
      {false, 1000, 0.f, 48000, 0.f},
      {false, -5, 0.f, 0, 0.f},
      {false, 0x7FFFFFFF, 0.f, 0xFFFFFFFFu, 0.f},  // the product needs 64 bits and saturates
      {true, 0, 0.25f, 0, 0.25f},
      {true, 0, 1.5f, 0, 1.f},
      {true, 0, -0.5f, 0, 0.f},
      {true, 0, NAN, 0, 0.f},
  };
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024));
  CZuPBI* p = NewVoice(true);
  for (const Case& c : cases) {
    CZuLEngineCmds::m_listCmd.RemoveAll();
    // Both are reset for each row, so the flag and the single seek command belong to this row's
    // call.
    p->m_bSeekDirty = false;
    if (c.bPercent) p->SeekPercent(c.fPercent, true);
    else p->SeekTimeAbsolute(c.iMs, false);
    EXPECT_TRUE(p->m_bSeekDirty);
    // The calls above pass true for snapping with a percentage and false with a time, so the same
    // column gives the expected value of both flags.
    EXPECT_EQ(c.bPercent, (bool)p->m_bSeekRelativeToDuration);
    EXPECT_EQ(c.bPercent, (bool)p->m_bSnapSeekToMarker);
    if (c.bPercent) {
      EXPECT_EQ(c.fExpected, p->m_fSeekPercent) << c.fPercent;
    } else {
      EXPECT_EQ(c.uSamples, p->m_uSeekPosition) << c.iMs;
    }
    EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Seek, p));
  }
  m_pSound->m_props.AddZuProp(ZuPropID_LoopStart)->fValue = 0.5f;
  m_pSound->m_props.AddZuProp(ZuPropID_LoopEnd)->fValue = -1.f;
  // Loop points are in seconds and use the rate of the media, not that of the engine: 0.5 s at
  // 44100 Hz is frame 22050. The negative end gives 0.
  p->m_sMediaFormat.uSampleRate = 44100;
  EXPECT_EQ(22050u, p->GetLoopStartOffsetFrames());
  EXPECT_EQ(0u, p->GetLoopEndOffsetFrames());
  p->m_LoopCount = 0;
  p->PlayToEnd(m_pSound);
  EXPECT_EQ(1, p->m_LoopCount);
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_StopLooping, p));
}

// An action has to match the voice's object and its playing ID, where a null object or an ID of 0
// matches any voice. The first pause names another object and the second another ID, so neither
// takes effect. The third names ID 40 and pauses the voice.
TEST_F(Instances, ActionsReachOnlyTheirObjectAndPlayingID) {
  CZuPBI* p = NewVoice(true);
  CZuRegisteredObj* pOther = CZuRegisteredObj::Create(6);
  ASSERT_NE(nullptr, pOther);
  ActionParams a{};
  a.eType = ActionParamType_Pause;
  a.pGameObj = pOther;
  p->ProcessCommand(a);
  a.pGameObj = nullptr;
  a.playingID = 99;
  p->ProcessCommand(a);
  EXPECT_FALSE(p->m_bWasPaused);
  a.playingID = 40;
  p->ProcessCommand(a);
  EXPECT_TRUE(p->m_bWasPaused);
  a.eType = ActionParamType_Stop;
  a.playingID = 0;
  p->ProcessCommand(a);
  EXPECT_TRUE(p->m_bWasStopped);
  pOther->Release();
}

TEST_F(Instances, SequenceIDsNeverWrapToZeroAndAGivenOneExemptsTheVoice) {
  // The counter is static and shared by all voices, so it is put back after the wrap has been
  // tried.
  const ZuUInt32 uSaved = CZuPBI::m_CalSeqID;
  // The highest value is still handed out. The next would be 0, which is skipped, so 1 follows.
  CZuPBI::m_CalSeqID = 0xFFFFFFFFu;
  EXPECT_EQ(0xFFFFFFFFu, CZuPBI::NextSequenceID());
  EXPECT_EQ(1u, CZuPBI::NextSequenceID());
  CZuPBI::m_CalSeqID = uSaved;

  CZuPBI* p = NewVoice(false);
  EXPECT_FALSE(p->m_bIsExemptedFromLimiter);
  EXPECT_FALSE(p->m_bSequenceIDGiven);
  // A voice with an ID of its own making is counted by the global limiter. The second voice gets
  // ID 77 from its parameters, which exempts it and becomes the ID in its priority.
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
  ZuPBIParams& params = Request(40);
  params.sequenceID = 77;
  ASSERT_EQ(ZU_Success, m_pSound->Play(params));
  CZuPBI* q = CZuURenderer::m_listCtxs.Last();
  EXPECT_TRUE(q->m_bIsExemptedFromLimiter);
  EXPECT_TRUE(q->m_bSequenceIDGiven);
  EXPECT_EQ(77u, q->m_PriorityInfoCurrent.currentPriority.seqID);
}

// Term gives the play count back once and the playing ID last: when the end of the event reaches the
// game, the sound is idle and the limiters are empty.
TEST_F(Instances, APlainVoiceHasNothingToDoWhenItsVirtualVoiceComesBack) {
  CZuPBI v;
  ZuTestSeamCalls::Reset();
  EXPECT_EQ(ZU_NotImplemented, v.NotifyVirtualOff(ZuVirtualQueueBehavior_Resume));
  // The answer has to come from the voice itself, without a call reaching the recorded seam.
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::NotifyVirtualOff"));
}

TEST_F(Instances, TermGivesThePlayCountBackOnceAndEndsThePlayingIDLast) {
  CZuPBI* a = NewVoice(true);
  CZuPBI* b = NewVoice(true);
  m_playing.RemoveItemActiveCount(40);  // the posting record gives its count back
  ASSERT_NE(nullptr, m_pSound->m_pActivityChunk);
  EXPECT_EQ(2, m_pSound->m_pActivityChunk->PlayCount());
  bool bChecked = false;
  // Runs inside the termination of the last voice, so it sees the state at the very moment the
  // game is told. The flag proves that it ran at all.
  m_rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) {
    bChecked = true;
    EXPECT_EQ(nullptr, m_pSound->m_pActivityChunk);
    EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
    EXPECT_EQ(0u, CZuURenderer::GetLimiters().Length());
  });
  // Taken out of the renderer's list before it is freed, so that terminating the remaining voices
  // below does not meet it again.
  CZuURenderer::DequeueContext(a);
  a->Term(false);
  a->Term(false);  // nothing counted twice
  CZuPBI::Free(a);
  EXPECT_EQ(1, m_pSound->m_pActivityChunk->PlayCount());
  // The second voice still holds the playing ID, so the end of the event may not be reported yet.
  EXPECT_EQ(0u, m_rec.Count());
  TerminateAllVoices();
  (void)b;
  EXPECT_TRUE(bChecked);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
  EXPECT_FALSE(m_playing.IsActive(40));
}

// A voice started by a note-on carries the note in its key, sets the velocity at that key, belongs to
// the note until it ends, and takes the velocity and its hold on the note with it.
TEST_F(Instances, ANoteOnVoiceOwnsItsVelocityAndItsPlaceInTheNote) {
  CZuGameSyncMgr syncs;
  g_pGameSyncMgr = &syncs;
  ZuMidiEventEx noteOn;
  // Status 0x90 is a note-on; channel and note then reappear in the voice's key.
  noteOn.byType = 0x90;
  noteOn.byChan = 2;
  noteOn.NoteOnOff.byNote = 61;
  noteOn.NoteOnOff.byVelocity = 90;
  CZuMidiNoteState* pNote = CZuMidiNoteState::Create(noteOn, m_pObj);
  ASSERT_NE(nullptr, pNote);
  ASSERT_TRUE(Register(40));
  ZuPBIParams& params = Request(40);
  params.midiEvent = noteOn;
  params.pMidiNoteState = pNote;
  ASSERT_EQ(ZU_Success, m_pSound->Play(params));
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  EXPECT_EQ(2, (int)p->m_rtpcKey.midiChannel);
  EXPECT_EQ(61, (int)p->m_rtpcKey.midiNote);
  EXPECT_EQ(m_pSound->ID(), p->m_rtpcKey.midiTargetID);
  EXPECT_EQ(p, p->m_rtpcKey.pPBI);
  ZuReal32 f = 0.f;
  const ZuGameSyncID velocity{129, ZuGameSyncType_MIDIParameter};
  EXPECT_EQ(ZU_Success, syncs.GetGameSyncValue(velocity, p->m_rtpcKey, f));
  EXPECT_EQ(90.f, f);
  EXPECT_EQ(1u, pNote->m_PBIs.Count());
  // One reference belongs to this test and one to the voice.
  EXPECT_EQ(2, pNote->m_lRef);
  // Copied while the voice exists, because the velocity has to be looked up under the same key
  // after the voice is gone.
  const ZuRTPCKey key = p->m_rtpcKey;
  TerminateAllVoices();
  EXPECT_EQ(0u, pNote->m_PBIs.Count());
  EXPECT_EQ(1, pNote->m_lRef);
  // Reset so that the 90 read earlier can't be taken for a fresh answer when the lookup writes
  // nothing.
  f = 0.f;
  syncs.GetGameSyncValue(velocity, key, f);
  EXPECT_NE(90.f, f) << "the velocity left with the voice";
  pNote->Release();
  syncs.Term();
  g_pGameSyncMgr = nullptr;
}

}  // namespace
