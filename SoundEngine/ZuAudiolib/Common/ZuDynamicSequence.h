// A playlist the game fills at run time, played one item at a time on one game object: the state,
// the queued and playing items, pause counting and the accounting of paused time. Each item plays
// as a dynamic-sequence voice that asks the sequence for the next item; the game edits the playlist
// under its lock from its own thread.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicSequence.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuRegisteredObj;

class CZuDynamicSequence : public CZuPBIAware {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::DynamicSequences;
  static constexpr ZuMemPoolId kMemId = ZuIndexableMemID(kKind);

  enum ZuDynamicSequenceState {
    State_Stopped = 0,
    State_Playing = 1,
    State_Waiting = 2,  // playing, but the playlist ran dry
  };
  enum ZuDynamicSequenceStopMode {
    ZU_StopImmediate = 0,
    ZU_StopAfterCurrentItem = 1,
  };

  // Null when out of memory.
  static CZuDynamicSequence* Create(ZuPlayingID in_playingID,
                                    ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);

  CZuDynamicSequence(ZuPlayingID in_playingID, ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);
  ~CZuDynamicSequence() override;

  ZuObjectCategory Category() override { return ObjCategory_DynamicSequence; }
  void Destroy() override { DestroyIn(kMemId); }
  bool RemoveFromIndex() override { return InternalRemove(kKind); }

  // Takes one reference on the object.
  void SetGameObject(CZuRegisteredObj* in_pGameObj);
  CZuRegisteredObj* GetGameObj() const { return m_pGameObj; }

  ZURESULT Play(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve);
  ZURESULT Stop(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve);
  ZURESULT Break();
  ZURESULT Pause(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve);
  ZURESULT Resume(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve);
  // ZU_Fail without a game object; ZU_IDNotFound with nothing playing or queued (or a node that is
  // gone).
  ZURESULT Seek(const ZuQueuedMsg_DynamicSequenceSeek& in_seek);
  // A sequence that ran dry plays again when the playlist holds items.
  void ResumeWaiting();

  void GetQueuedItem(ZuUniqueID& out_audioNodeID, void*& out_pCustomInfo);
  void GetPauseTimes(ZuUInt32& out_uTime, ZuUInt32& out_uDuration);

  ZU::SoundEngine::DynamicSequence::Playlist* LockPlaylist() {
    m_lockPlaylist.Lock();
    return &m_playList;
  }
  // On the game thread: releases the playlist lock, waking a sequence that ran dry.
  void UnlockPlaylist();

  // A global action on the sequence's own state; ignored for another object than the sequence's.
  void AllExec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj);

  CZuPBI* CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                    const PriorityInfoCurrent& in_priority) override;

  // The queued item becomes the playing one and the next is queued; the user parameters take the
  // new item's external sources. 0 when there is none.
  ZuUniqueID GetNextToPlay(ZuTimeMs& out_delay, void*& out_pCustomInfo, UserParams& out_rUserParams);

  // The frames of a delay at the engine's rate; a negative delay is 0 and a long one stops at the
  // largest frame offset a voice can take.
  static ZuUInt32 DelayToFrames(ZuTimeMs in_msDelay);

  ZuPlayingID PlayingID() const { return m_userParams.PlayingID(); }
  ZuDynamicSequenceState State() const { return m_eState.load(std::memory_order_acquire); }
  ZuUInt32 PauseCount() const { return m_ulPauseCount; }
  ZU::SoundEngine::DynamicSequence::DynamicSequenceType Type() const { return m_eDynamicSequenceType; }
  bool IsClosed() const { return m_bClosed.load(std::memory_order_acquire); }
  void Close() { m_bClosed.store(true, std::memory_order_release); }
  // On the audio thread once the game closed the sequence: the items it never reached are reported
  // as ended, since it will not play them.
  void DropPlaylist();

 private:
  ZuUniqueID _GetNextToPlay(ZuTimeMs& out_delay, void*& out_pCustomInfo);
  ZURESULT _PlayNode(ZuUniqueID in_nodeID, ZuTimeMs in_delay, ZuTimeMs in_uTransitionDuration,
                     ZuCurveInterpolation in_eFadeCurve);
  void _Stop(ZuDynamicSequenceStopMode in_eStopMode, ZuTimeMs in_uTransitionDuration,
             ZuCurveInterpolation in_eFadeCurve);
  void _PauseNoPropagation();
  // True for the resume that ends the pause.
  bool _ResumeNoPropagation(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve);
  void _StopNoPropagation();
  void NotifyEnd(ZuUniqueID in_nodeID, void* in_pCustomInfo);
  // The nodes of the playing and the queued items that are still loaded.
  template <class Fn>
  void ForPlayingAndQueuedNodes(Fn in_fn);

  ZU::SoundEngine::DynamicSequence::Playlist m_playList;
  CZuLock m_lockPlaylist;
  // Read by the game thread under the playlist lock (Waiting is also written under it).
  std::atomic<ZuDynamicSequenceState> m_eState;
  CZuRegisteredObj* m_pGameObj;
  UserParams m_userParams;
  std::atomic<bool> m_bClosed;
  ZU::SoundEngine::DynamicSequence::DynamicSequenceType m_eDynamicSequenceType;
  ZU::SoundEngine::DynamicSequence::PlaylistItem m_playingItem;
  ZU::SoundEngine::DynamicSequence::PlaylistItem m_queuedItem;
  ZuUInt32 m_ulPauseCount;
  std::atomic<ZuUInt32> m_ulPauseTime;  // the first pause stores it without the lock
  ZuUInt32 m_ulTicksPaused;
  ZuUniqueID m_uSequenceID;
};
