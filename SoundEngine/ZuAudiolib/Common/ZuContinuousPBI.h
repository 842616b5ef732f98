// The voice of one item of a continuous random or sequence container. Besides playing its sound it
// knows where the playback goes next: it holds the rest of the continuation list and the history,
// chooses the next item, and schedules it through a play-and-continue action when its transition
// needs it: at its start (sample-accurate join), once its length is known (cross-fades), or at its
// end (no transition, delay). The next voice inherits the fades, the pause count, the path and the
// MIDI note.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuSmartPtr.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"

class CZuActionPlayAndContinue;
class CZuContinuationList;
struct ZuPendingAction;

class CZuContinuousPBI : public CZuPBI {
 public:
  // Null when out of memory.
  static CZuPBI* Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority);

  CZuContinuousPBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                   const PriorityInfoCurrent& in_priority);
  // A voice no play made, for the tests of what acts on a previous item.
  CZuContinuousPBI();
  ~CZuContinuousPBI() override;

  // Joins the inherited fades; an item that continues a paused playback starts paused.
  ZURESULT Init() override;
  // Continues the playback when the voice ends and nothing continued it yet.
  void Term(bool in_bFailedToInit) override;
  using CZuPBI::_Stop;
  void _Stop(ZuPBIStopMode in_eMode, bool in_bHasNotStarted) override;
  void PlayToEnd(CZuParameterNodeBase* in_pNode) override;
  using CZuPBI::SeekTimeAbsolute;
  void SeekTimeAbsolute(ZuInt32 in_iMs, bool in_bSnapToMarker) override;
  void SeekPercent(ZuReal32 in_fPercent, bool in_bSnapToMarker) override;
  bool CanSeek() const;
  void SetEstimatedLength(ZuReal32 in_fLengthMs) override;
  void SetPauseStateForContinuous(bool in_bPaused) override { m_bIsContinuousPaused = in_bPaused; }
  void PrepareSampleAccurateTransition() override;
  // Chooses the next item, once. Preliminary: a multi-play item leaves the choice for the end.
  virtual void PrepareNextToPlay(bool in_bPreliminary);

  ZuUniqueID NextElementToPlay() const { return m_ulNextElementToPlay; }
  CZuContinuationList* ContinuationList() const { return m_spContList.Get(); }

  CZuSmartPtr<CZuContinuationList> m_spContList;
  PlayHistory m_PlayHistoryForNextToPlay;
  ZuReal32 m_fTransitionTime;  // ms
  ZuUniqueID m_ulNextElementToPlay;
  ZuUInt8 m_eTransitionMode : 4;  // ZuTransitionMode toward the next item
  ZuUInt8 m_bIsFirstPlay : 1;
  ZuUInt8 m_bIsContinuousPaused : 1;
  ZuUInt8 m_bIsNextPrepared : 1;

 private:
  // The play-and-continue toward the next element; null when out of memory.
  CZuActionPlayAndContinue* CreateNextAction();
  // Queues the action after in_iSamples; the pending action while it waits, else null. The action's
  // creation reference is given back.
  ZURESULT QueueNextAction(CZuActionPlayAndContinue* in_pAction, ZuInt32 in_iSamples, bool in_bWithPlayStop,
                           ZuPendingAction** out_ppWaiting);
  // The continuation is handed on or abandoned: nothing more starts from this voice.
  void DropContinuation();
  // The last list item is a multi-play node's: it goes, and the list becomes what the node hands
  // back (possibly none).
  void PopMultiPlayItem();
  // The deepest level goes, then the plain levels above it.
  void TrimHistoryLevel();
};
