// A game object registered by the game: a game object that is also the scope of the game-sync values
// set on it.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

class CZuConnectedListeners;

class CZuRegisteredObj : public CZuGameObject, public CZuGameSyncScope {
 public:
  explicit CZuRegisteredObj(ZuGameObjectID in_id) : CZuGameObject(in_id) {}
  // Unsets the values set at this object's scope; the components go after.
  ~CZuRegisteredObj() override;

  // Null when out of memory.
  static CZuRegisteredObj* Create(ZuGameObjectID in_id);

  // The own component, else the default routing (made on first use; null when out of memory).
  CZuConnectedListeners* GetConnectedListeners() const;
  // The listeners in use (an empty set when there is no routing at all).
  const ZuListenerSet& GetListeners() const;
  // Emitter positions x listeners in use; 0 without emitter.
  ZuUInt32 GetNumEmitterListenerPairs() const;
  // The built-in parameter is used on this object.
  void UpdateBuiltIn(ZuBuiltInParam in_eParam);

  ZuRTPCKey ScopeKey() {
    ZuRTPCKey key;
    key.pGameObj = this;
    return key;
  }
};
