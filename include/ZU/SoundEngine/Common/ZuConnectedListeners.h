// The listeners an emitter is heard by (slot 1): user routing (listener, bus 0) and game-defined aux
// sends (listener, aux bus), each with a gain. A part that the component does not override comes from
// the engine-wide default routing.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

enum ZuConnectionType : ZuUInt8 {
  ConnectionType_Direct = 0,
  ConnectionType_GameDefSend = 1,
  ConnectionType_UserDefSend = 2,
  ConnectionType_ReflectionsSend = 3,
};

// One send of an instance.
struct ZuAuxSendValueEx {
  ZuGameObjectID listenerID;
  ZuAuxBusID auxBusID;
  ZuReal32 fControlValue;
  ZuConnectionType eAuxType;
  ZuReal32 fLPFValue;
  ZuReal32 fHPFValue;
};
typedef ZuArray<ZuAuxSendValueEx> ZuAuxSendsArray;

// Stands for every listener of the emitter.
constexpr ZuGameObjectID kZuWildcardListener = ZU_INVALID_GAME_OBJECT;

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

  // Rebuilds m_listenerSet from the associations, the wildcard left out; false when out of memory
  // (the set is then partial).
  bool RebuildListenerSet();

  // Appends a game-defined send per association above the volume threshold (gain x scale); the
  // wildcard listener sends to each listener of the fallback set. Sends that cannot be appended are
  // skipped.
  void GetGains(ZuAuxSendsArray& out_sends, ZuReal32 in_fScale, ZuReal32 in_fLPF, ZuReal32 in_fHPF,
                const ZuListenerSet& in_fallback) const;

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

  // The listeners in use: the user listeners and aux-send listeners in effect together.
  const ZuListenerSet& GetListeners() const;

  // The game-defined sends in effect, the wildcard standing for the user listeners in effect.
  void GetAuxGains(ZuAuxSendsArray& out_sends, ZuReal32 in_fScale, ZuReal32 in_fLPF, ZuReal32 in_fHPF) const;
  // 1 over the sum of the user gains and the aux gains towards other objects; 1 when that sum is at
  // or below the volume threshold.
  ZuReal32 GetOutputGainNormalizationFactor() const;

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
  ZuListenerSet m_listenerSet;  // user and aux listeners in effect
  bool m_bOverrideUserDefault;
  bool m_bOverrideAuxDefault;

 private:
  // Makes the component own its user part, copying the default's first; false when out of memory.
  bool OverrideUser();
  void RebuildSet();
  void BuildUnion();
};

// Every registered object of the set without a listener component gets one.
void CreateListenerComponents(const ZuListenerSet& in_set);
