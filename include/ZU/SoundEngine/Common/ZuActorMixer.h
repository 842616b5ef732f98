// The actor-mixer: a node that groups sounds and containers so that they share properties,
// effects, positioning and curves. It is never played itself.
#pragma once

#include "ZU/SoundEngine/Common/ZuParentNode.h"

class CZuActorMixer : public CZuActiveParent<CZuParameterNode> {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::AudioNode;

  // Null when out of memory.
  static CZuActorMixer* Create(ZuUniqueID in_id = 0);

  // The item body from the ID on: the node block, then a u32 child count and the child IDs.
  // A child that is not loaded yet is skipped (it attaches itself when it loads).
  ZURESULT SetInitialValues(ZuReadCursor in_body);

  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_ActorMixer; }
  ZURESULT PlayInternal(ZuPBIParams& in_params) override;
  ZURESULT CanAddChild(CZuParameterNodeBase* in_pChild) override;

 private:
  explicit CZuActorMixer(ZuUniqueID in_id) : CZuActiveParent<CZuParameterNode>(in_id, false) {}
};
