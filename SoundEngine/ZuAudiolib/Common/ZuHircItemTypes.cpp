#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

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

CZuIndexable* CreateActorMixer(ZuReadCursor) { return CZuActorMixer::Create(); }
ZURESULT ReadActorMixer(CZuIndexable& io_obj, ZuReadCursor in_body) {
  return static_cast<CZuActorMixer&>(io_obj).SetInitialValues(in_body);
}

const ZuHircItemType kItemTypes[] = {
    {HIRCType_Action, CZuIndexable::Actions, ZuHircReader_Action, CreateAction, ReadAction},
    {HIRCType_Event, CZuIndexable::Events, ZuHircReader_StdBankRead, CreateEvent, ReadEvent},
    {HIRCType_Attenuation, CZuIndexable::Attenuations, ZuHircReader_StdBankRead, CreateAttenuation, ReadAttenuation},
    {HIRCType_ActorMixer, CZuIndexable::AudioNode, ZuHircReader_StdBankRead, CreateActorMixer, ReadActorMixer},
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

ZURESULT ZuHircLoadItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                        CZuIndexable*& out_pObj) {
  CZuIndexable* pObj = nullptr;
  ZURESULT r = ZuHircCreateItem(in_type, in_body, pObj);
  if (r != ZU_Success) return r;
  r = io_index.SetIDToPtr(in_type.eTable, pObj);
  if (r != ZU_Success) {
    pObj->m_key = 0;
    pObj->Release();
    return r == ZU_DuplicateUniqueID ? r : ZU_InsufficientMemory;
  }
  r = in_type.pfnSetInitialValues(*pObj, in_body);
  if (r != ZU_Success) {
    pObj->Release();
    return r;
  }
  out_pObj = pObj;
  return ZU_Success;
}

namespace {

ZURESULT ReadBankItem(ZuReadCursor& io_body, const ZuHircItemContext& in_ctx) {
  const ZuHircItemType* pType = ZuFindHircItemType(in_ctx.eHircType);
  if (!pType || !g_pIndex) return ZU_Fail;
  // Creation, insertion and reading happen under the global lock, as the frame reads these objects.
  CZuFunctionCritical globalLock;
  CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(pType->eTable, in_ctx.id);
  if (!pObj) {
    // The item's reading starts at its ID.
    ZuReadCursor body = io_body;
    body.Seek(0);
    const ZURESULT r = ZuHircLoadItem(*pType, body, *g_pIndex, pObj);
    if (r != ZU_Success) return r;
  }
  const ZURESULT r = CZuBankMgr::AddLoadedItem(in_ctx.pSlot, pObj);
  if (r != ZU_Success) pObj->Release();
  return r;
}

}  // namespace

void ZuRegisterHircItemReaders(ZuHircItemReaderTable& io_readers) {
  for (const ZuHircItemType& t : kItemTypes) io_readers.Set(t.uType, ReadBankItem);
}
