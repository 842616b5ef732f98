// A dialogue event: a decision tree that turns a list of argument values (a character, a
// situation, a mood) into the audio node to play, with property bundles that hold its custom
// properties.
#pragma once

#include "ZU/SoundEngine/Common/ZuDecisionTree.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuDialogueEvent : public CZuIndexableObj<CZuIndexable::DialogueEvents> {
 public:
  // Custom property IDs are kept in the bundle above the built-in ones; the u8 bundle IDs leave
  // room for IDs up to this one.
  static constexpr ZuUInt32 kCustomPropBase = ZuPropID_NUM;
  static constexpr ZuUInt32 kMaxCustomPropID = 255 - ZuPropID_NUM;

  // An empty tree (probability 100, best match) and no properties; null when memory runs out.
  static CZuDialogueEvent* Create(ZuUniqueID in_id = 0);
  ZURESULT Init() { return ZU_Success; }

  // The item body from the ID on: probability, argument count and arguments, tree size, mode and
  // nodes, then the property and ranged bundles. ZU_BankReadError for a short item or a count past
  // the bytes, the tree's codes, ZU_InsufficientMemory.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pData, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pData, in_uSize));
  }

  // One ID per name (a null or empty name is 0, any value), under the table's read lock. ZU_Fail
  // when the count is not the tree's depth.
  ZURESULT ResolveArgumentValueNames(const char* const* in_ppNames, ZuArgumentValueID* out_pIDs, ZuUInt32 in_uCount);

  // The 4-byte value of the custom property, or null (also for an ID the bundle cannot hold).
  ZuPropValue* FindCustomProp(ZuUInt32 in_uPropID) const;

  ZuDecisionTree& DecisionTree() { return m_decisionTree; }
  const ZuDecisionTree& DecisionTree() const { return m_decisionTree; }

  explicit CZuDialogueEvent(ZuUniqueID in_id) { m_key = in_id; }

 private:
  ~CZuDialogueEvent() override {}

  ZuDecisionTree m_decisionTree;
  ZuPropBundle<ZuPropValue, ZuMemID_Event> m_props;
  ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, ZuMemID_Event> m_ranges;
};
