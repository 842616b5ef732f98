// One 3D automation path: follows a set of path lists for the voices that use it, moving their
// automated position once per audio buffer. Owned by the path manager.
#pragma once

#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"

class CZuBehavioralCtx;

class CZuPath {
 public:
  enum State { Idle = 0, Running = 1, Paused = 2 };

  struct ListenerRotation {
    ZuGameObjectID listenerID;
    ZuReal32 matrix[9];  // rows: side, top, front
  };
  typedef ZuArray<CZuBehavioralCtx*, CZuBehavioralCtx*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> UserArray;

  CZuPath() {}
  ~CZuPath();

  // Idle, no users, no lists.
  void Term();

  // ZU_Fail unless idle, for a count of 0 or above 65,535, or when the lists or played flags cannot be
  // stored. The lists are copied: the automation that gave them may go before the path.
  ZURESULT SetPathsList(const ZuPathListItem* in_pLists, ZuUInt32 in_uNumLists, ZuPathMode in_eMode, bool in_bLooping,
                        ZuPathState* in_pState);
  // Takes the node state's played flags, list index and list (when it has flags for as many lists).
  void AdoptState(ZuPathState* in_pState);
  // Writes the list index and a share of the played flags back into the node's state.
  void WriteBackState(ZuPathState* in_pState);
  ZURESULT Start(ZuUInt32 in_uTick);
  void UpdatePosition(ZuUInt32 in_uTick);
  // Each user's automated position moved by the start position.
  void UpdateStartPosition();
  ZURESULT GetNextPathList();

  ZURESULT AddUser(CZuBehavioralCtx* in_pCtx);
  bool HasUser(CZuBehavioralCtx* in_pCtx) const { return m_PBIsList.Exists(in_pCtx) != nullptr; }
  void RemoveUser(CZuBehavioralCtx* in_pCtx) { m_PBIsList.RemoveSwap(in_pCtx); }

  void SetSoundUniqueID(ZuUniqueID in_id) { m_ulSoundUniqueID = in_id; }
  void SetPlayingID(ZuPlayingID in_id) { m_playingID = in_id; }
  void SetIsLooping(bool in_bLooping) { m_bIsLooping = in_bLooping; }
  bool IsRunning() const { return m_eState == Running; }
  bool IsIdle() const { return m_eState == Idle; }
  bool IsContinuous() const { return (m_PathMode & kZuPathModeContinuousBit) != 0; }

  // InitRotationMatrixForListener for each listener of the set.
  void InitRotationMatricesForNoFollowMode(const ZuListenerSet& in_listeners);
  // Finds or appends the listener's entry and copies its current rotation into it; null (and no
  // entry) for an object that is not a listener or when the entry cannot be stored.
  const ZuReal32* InitRotationMatrixForListener(ZuGameObjectID in_listener);
  // The rotation captured for the listener, captured now on first use.
  const ZuReal32* GetRotationMatrixForListener(ZuGameObjectID in_listener);

  State m_eState = Idle;
  ZuPathListItem* m_pPathsList = nullptr;  // the path's own copy
  ZuPathVertex* m_pVertices = nullptr;     // the vertices of that copy
  ZuSafePathStatePtr m_pbPlayed;
  ZuPathListItem* m_pCurrentList = nullptr;
  ZuUInt16 m_ulCurrentListIndex = 0;
  ZuUInt16 m_ulListSize = 0;
  ZuUInt16 m_uCurrentVertex = 0;
  ZuPathMode m_PathMode = ZuPathMode_StepSequence;
  bool m_bWasStarted = false;
  bool m_bIsLooping = false;
  UserArray m_PBIsList;
  ZuUInt16 m_uPotentialUsers = 0;
  ZuUInt32 m_StartTime = 0;
  ZuUInt32 m_EndTime = 0;
  ZuUInt32 m_Duration = 0;
  ZuReal32 m_fa = 0.f;
  ZuUInt32 m_TimePaused = 0;
  ZuVector m_StartPosition{0.f, 0.f, 0.f};
  ZuVector m_Direction{0.f, 0.f, 0.f};
  ZuVector m_LastPositionNotified{0.f, 0.f, 0.f};
  ZuUniqueID m_ulSoundUniqueID = 0;
  ZuPlayingID m_playingID = 0;
  ZuArray<ListenerRotation, const ListenerRotation&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
      m_NoFollowOrientationRotationMatrices;

  // A vertex duration in buffer ticks: rounded up, at least 1 (a negative duration is one tick).
  static ZuUInt32 DurationInTicks(ZuTimeMs in_ms);

 private:
  CZuPath(const CZuPath&) = delete;
  CZuPath& operator=(const CZuPath&) = delete;
  ZuUInt32 Find(ZuGameObjectID in_listener) const;
  void FreeLists();
  ZuVector RandomizePosition(const ZuVector& in_pos) const;
  void MoveUsers(const ZuVector& in_delta);
  void NextVertex();
  void PickRandomList(ZuUInt32 in_uIndex, bool& out_bCycleEnded);
  void SelectList(ZuUInt32 in_uIndex);
};
