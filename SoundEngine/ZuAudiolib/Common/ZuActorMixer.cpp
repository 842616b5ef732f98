/*
 * Creates an actor-mixer in structure memory and fills it from bank data, base parameters first
 * and child IDs last; playing it directly is not implemented.
 */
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
  // Each child ID takes four bytes, so a count of 3 needs 12 bytes left in the body.
  if (!in_body.CountFits(uChildren, 4)) return ZU_BankReadError;
  return AddChildrenFromIDs(in_body, uChildren);
}

ZURESULT CZuActorMixer::PlayInternal(ZuPBIParams&) { return ZU_NotImplemented; }

ZURESULT CZuActorMixer::CanAddChild(CZuParameterNodeBase* in_pChild) {
  return CZuActiveParent<CZuParameterNode>::CanAddChild(in_pChild);
}
