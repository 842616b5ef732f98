// The listeners an emitter is heard by (slot 1): user routing (listener, bus 0) and game-defined aux
// sends (listener, aux bus), each with a gain. A part that the component does not override comes from
// the engine-wide default routing.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

// One association: a listener and a bus (0 for the user routing, else an aux bus) with a gain.
struct CZuLstnrAssoc {
  struct Key {
    ZuGameObjectID listenerID;
    ZuUniqueID busID;
    bool operator<(const Key& in_r) const {
      return listenerID < in_r.listenerID || (listenerID == in_r.listenerID && busID < in_r.busID);
    }
    bool operator==(const Key& in_r) const { return listenerID == in_r.listenerID && busID == in_r.busID; }
  };
  Key key;
  ZuReal32 m_fGain;
};

class CZuLstnrAssocs {
 public:
  typedef CZuLstnrAssoc::Key Key;
  typedef ZuSortedKeyArray<Key, CZuLstnrAssoc> AssocArray;

  // The gain of the key, 1.0 when absent.
  ZuReal32 GetGain(const Key& in_key) const {
    const CZuLstnrAssoc* p = m_assoc.Exists(in_key);
    return p ? p->m_fGain : 1.0f;
  }

  // Rebuilds m_listenerSet from the associations; false when out of memory (the set is then partial).
  bool RebuildListenerSet();

  void Term() {
    m_assoc.Term();
    m_listenerSet.Term();
  }

  AssocArray m_assoc;
  ZuListenerSet m_listenerSet;
};

class CZuConnectedListeners
    : public CZuTrackedGameObjComponent<CZuConnectedListeners, GameObjComponentIdx_ConnectedListeners> {
 public:
  CZuConnectedListeners() : m_bOverrideUserDefault(false), m_bOverrideAuxDefault(false) {}
  ~CZuConnectedListeners() override;

  // The routing used by objects without their own; made on first use (null when out of memory).
  static CZuConnectedListeners* GetDefault();
  static CZuConnectedListeners* s_pDefaultConnectedListeners;
  static void TermDefault();

  // The listeners in use: the own user part when it overrides the default, else the default's.
  const ZuListenerSet& GetListeners() const;

  void ResetListenersToDefault();
  void SetAuxGains(const ZuAuxSendValue* in_pValues, ZuUInt32& io_uCount);
  void SetListeners(const ZuListenerSet& in_set);
  void AddListeners(const ZuListenerSet& in_set);
  void RemoveListeners(const ZuListenerSet& in_set);
  void SetUserGain(ZuGameObjectID in_listener, ZuReal32 in_fGain);
  void SetAllUserGains(ZuReal32 in_fGain);

  // The gain of the user routing towards a listener in use (1.0 when none is set).
  ZuReal32 GetUserGain(ZuGameObjectID in_listener) const;
  // The gain of a game-defined aux send in use, 1.0 when absent.
  ZuReal32 GetAuxGain(ZuGameObjectID in_listener, ZuAuxBusID in_auxBus) const;
  const CZuLstnrAssocs& UserPart() const;
  const CZuLstnrAssocs& AuxPart() const;

  CZuLstnrAssocs m_user;
  CZuLstnrAssocs m_aux;
  ZuListenerSet m_listenerSet;  // the listeners of the own user part while it overrides
  bool m_bOverrideUserDefault;
  bool m_bOverrideAuxDefault;

 private:
  // Makes the component own its user part, copying the default's first; false when out of memory.
  bool OverrideUser();
  void RebuildSet();
};
