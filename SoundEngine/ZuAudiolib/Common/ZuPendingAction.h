// One execution of one action for one game object and one playing ID: run at once, or kept on the
// audio manager's pending list until its buffer tick (or on the paused list while paused). It holds
// a reference on its action, on its game object and on its external sources.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuRegisteredObj;

struct ZuPendingAction : public ITransitionable {
  // With an object, takes a reference on it (its second one makes a registered object active).
  explicit ZuPendingAction(CZuRegisteredObj* in_pGameObj);
  // Releases the object, then the external sources. The action's reference is the owner's to drop.
  virtual ~ZuPendingAction();

  // A play-and-continue action's fades report here (nothing for other actions).
  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;

  // The object's ID, all bits set without one.
  ZuGameObjectID GameObjID() const;

  // Allocated from ZuMemID_Object; null when out of memory.
  static ZuPendingAction* Create(CZuRegisteredObj* in_pGameObj);
  // Destroys and frees one made by Create.
  static void Destroy(ZuPendingAction* in_pPending);

  CZuAction* pAction;
  ZuUInt32 LaunchTick;
  ZuUInt32 LaunchFrameOffset;
  ZuUInt32 PausedTick;
  UserParams UserParam;
  ZuUInt32 ulPauseCount;  // pauses received while already paused
  ZuPlayingID TargetPlayingID;
  CZuRegisteredObj* pGameObj;

 private:
  ZuPendingAction(const ZuPendingAction&) = delete;
  ZuPendingAction& operator=(const ZuPendingAction&) = delete;
};
