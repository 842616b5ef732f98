#include "ZU/SoundEngine/Common/ZuActorMixer.h"

#include <new>

CZuActorMixer* CZuActorMixer::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuActorMixer));
  return p ? ::new (p) CZuActorMixer(in_id) : nullptr;
}

ZURESULT CZuActorMixer::SetInitialValues(ZuReadCursor in_body) {
  in_body.U32();  // the ID, set by the creator
  if (!in_body.Ok()) return ZU_BankReadError;
  ZURESULT r = SetNodeBaseParams(in_body, false);
  if (r != ZU_Success) return r;
  const ZuUInt32 uChildren = in_body.U32();
  if (!in_body.CountFits(uChildren, 4)) return ZU_BankReadError;
  if (uChildren == 0) return ZU_Success;
  if (m_mapChildId.Reserve(m_mapChildId.Length() + uChildren) != ZU_Success) return ZU_InsufficientMemory;
  const ZuReadCursor ids = in_body;
  for (ZuUInt32 i = 0; i < uChildren; ++i) {
    const ZuUniqueID id = in_body.U32();
    r = AddChild(FenvoObjectIDext{id, false});
    // A child that is not loaded yet attaches itself when its own item is read.
    if (r == ZU_IDNotFound) r = ZU_Success;
    if (r != ZU_Success) {
      // The children this item attached would keep a failed item alive through their references.
      ZuReadCursor undo = ids;
      for (ZuUInt32 k = 0; k < i; ++k) RemoveChild(FenvoObjectIDext{undo.U32(), false});
      return r;
    }
  }
  return ZU_Success;
}

ZURESULT CZuActorMixer::PlayInternal(ZuPBIParams&) { return ZU_NotImplemented; }

ZURESULT CZuActorMixer::CanAddChild(CZuParameterNodeBase* in_pChild) {
  return CZuActiveParent<CZuParameterNode>::CanAddChild(in_pChild);
}
