/*
 * Loads a dialogue event from bank data and prepares the argument values for its decision tree.
 * SetInitialValues reads the fields in stored order, hands the tree bytes to m_decisionTree and
 * lets the two property sets read on from the same cursor.
 */
#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"

CZuDialogueEvent* CZuDialogueEvent::Create(ZuUniqueID in_id) {
  CZuDialogueEvent* p = ZuNewIndexable<CZuDialogueEvent>(in_id);
  if (p && p->Init() != ZU_Success) {
    p->Release();
    return nullptr;
  }
  return p;
}

ZURESULT CZuDialogueEvent::SetInitialValues(ZuReadCursor in_body) {
  ZuReadCursor& cur = in_body;
  cur.Skip(4);
  const ZuUInt8 uProbability = cur.U8();
  const ZuUInt32 uDepth = cur.U32();
  if (!cur.Ok()) return ZU_BankReadError;
  // Checked before the skip, so a corrupt depth can neither pass the tree's limit nor run beyond
  // the data at 5 bytes per argument.
  if (uDepth > ZuDecisionTree::kMaxDepth || !cur.CountFits(uDepth, 5)) return ZU_BankReadError;
  cur.Skip(uDepth * 5);  // argument IDs and their group types: the tree holds what resolution needs
  const ZuUInt32 uTreeSize = cur.U32();
  const ZuUInt8 uMode = cur.U8();
  ZuReadCursor tree = cur.Sub(uTreeSize);
  if (!cur.Ok()) return ZU_BankReadError;

  m_decisionTree.SetProbability(uProbability);
  m_decisionTree.SetMode(uMode);
  ZURESULT r = m_decisionTree.SetTree(tree.Current(), uTreeSize, uDepth);
  if (r != ZU_Success) return r;
  r = m_props.SetInitialParams(cur);
  if (r == ZU_Success) r = m_ranges.SetInitialParams(cur);
  if (r == ZU_Success && !cur.Ok()) r = ZU_BankReadError;
  return r;
}

// A count that differs from the tree's depth fails before anything is written. A null or empty
// name gives ID 0.
ZURESULT CZuDialogueEvent::ResolveArgumentValueNames(const char* const* in_ppNames, ZuArgumentValueID* out_pIDs,
                                                     ZuUInt32 in_uCount) {
  ZuUInt32 uDepth;
  if (g_pIndex) {
    // The lock covers only the reading of the depth; names are hashed outside it.
    AutoIndexReadLock lock(g_pIndex->Table(CZuIndexable::DialogueEvents));
    uDepth = m_decisionTree.Depth();
  } else {
    uDepth = m_decisionTree.Depth();
  }
  if (in_uCount != uDepth) return ZU_Fail;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    const char* psz = in_ppNames ? in_ppNames[i] : nullptr;
    out_pIDs[i] = (psz && psz[0]) ? ZU::SoundEngine::GetIDFromString(psz) : 0;
  }
  return ZU_Success;
}

ZuPropValue* CZuDialogueEvent::FindCustomProp(ZuUInt32 in_uPropID) const {
  // Above the limit the stored ID would wrap onto a built-in property.
  if (in_uPropID > kMaxCustomPropID) return nullptr;
  return m_props.FindProp((ZuPropID)(in_uPropID + kCustomPropBase));
}
