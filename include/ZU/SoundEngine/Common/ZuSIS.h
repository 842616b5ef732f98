// The values an action or the game set on a node for one game object, or for all of them (the
// global override), kept beside the node's own: per-property values that transitions may move, and
// a copy of the node's effect slots with their bypass and overriding effects.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"

class CZuParameterNodeBase;
class CZuRegisteredObj;

struct ZuSISValue {
  ZuReal32 fValue;
  CZuTransition* pTransition;  // the transition moving the value, null when none
};

typedef ZuPropBundle<ZuSISValue, ZuMemID_Object> ZuSISValues;

class CZuSIS : public ITransitionable {
 public:
  CZuSIS(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj)
      : m_pParamNode(in_pNode), m_pGameObj(in_pGameObj) {}
  // Leaves the transitions of its values.
  virtual ~CZuSIS();

  // Allocated in the game-object category; null when out of memory.
  static CZuSIS* Create(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj);
  static void Destroy(CZuSIS* in_pSIS);

  // The property's value, added at the default when missing (the node then tracks the property);
  // null without a node, without the node's dynamic record, or out of memory.
  ZuSISValue* GetSISValue(ZuPropID in_eProp, ZuReal32 in_fDefault);
  const ZuSISValue* FindSISValue(ZuPropID in_eProp) const { return m_values.FindProp(in_eProp); }

  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;

  CZuParameterNodeBase* m_pParamNode;
  CZuRegisteredObj* m_pGameObj;  // null for the global override
  ZuSISValues m_values;
  ZuEffectSlots m_effectSlots;

 private:
  CZuSIS(const CZuSIS&) = delete;
  CZuSIS& operator=(const CZuSIS&) = delete;
};
