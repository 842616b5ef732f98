#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"

namespace {

CZuIndexable* CreateAction(ZuReadCursor in_body) {
  in_body.Skip(4);
  const ZuActionType eType = in_body.U16();
  return in_body.Ok() ? CZuAction::Create(eType) : nullptr;
}
ZURESULT ReadAction(CZuIndexable& io_obj, ZuReadCursor in_body) {
  return static_cast<CZuAction&>(io_obj).SetInitialValues(in_body);
}

CZuIndexable* CreateEvent(ZuReadCursor) { return CZuEvent::Create(); }
ZURESULT ReadEvent(CZuIndexable& io_obj, ZuReadCursor in_body) {
  return static_cast<CZuEvent&>(io_obj).SetInitialValues(in_body);
}

CZuIndexable* CreateAttenuation(ZuReadCursor) { return CZuAttenuation::Create(); }
ZURESULT ReadAttenuation(CZuIndexable& io_obj, ZuReadCursor in_body) {
  return static_cast<CZuAttenuation&>(io_obj).SetInitialValues(in_body);
}

const ZuHircItemType kItemTypes[] = {
    {HIRCType_Action, CZuIndexable::Actions, ZuHircReader_Action, CreateAction, ReadAction},
    {HIRCType_Event, CZuIndexable::Events, ZuHircReader_StdBankRead, CreateEvent, ReadEvent},
    {HIRCType_Attenuation, CZuIndexable::Attenuations, ZuHircReader_StdBankRead, CreateAttenuation, ReadAttenuation},
};

}  // namespace

const ZuHircItemType* ZuFindHircItemType(ZuUInt8 in_uType) {
  for (const ZuHircItemType& t : kItemTypes)
    if (t.uType == in_uType) return &t;
  return nullptr;
}

ZURESULT ZuHircCreateItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuIndexable*& out_pObj) {
  out_pObj = nullptr;
  ZuReadCursor head = in_body;
  const ZuUniqueID id = head.U32();
  if (in_type.eReader == ZuHircReader_Action) head.U16();
  if (!head.Ok()) return ZU_BankReadError;
  if (id == 0) return ZU_InsufficientMemory;
  CZuIndexable* pObj = in_type.pfnCreate(in_body);
  if (!pObj) return ZU_InsufficientMemory;
  pObj->m_key = id;
  out_pObj = pObj;
  return ZU_Success;
}
