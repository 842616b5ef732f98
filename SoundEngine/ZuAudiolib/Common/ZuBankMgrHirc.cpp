// The bank manager's readers of hierarchy items: each item's object is shared when its ID is loaded
// already, else made, indexed and read under the global lock, so that the audio thread never sees a
// half-read object. The slot keeps one reference per item.
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"

namespace {

// What a reader does with an object another bank (or another thread) put in the index first.
enum ExistingRule {
  Existing_Share,       // nothing: the first definition stays
  Existing_ReadSource,  // re-read the source part for this slot
  Existing_ReadPlay,    // read a play action that no bank item filled yet
  Existing_TopBus,      // a bus without parent joins the top-bus list
};

ZURESULT ReadExisting(ExistingRule in_eRule, const ZuHircItemType& in_type, CZuIndexable& io_obj,
                      ZuReadCursor in_body, CZuUsageSlot* in_pSlot) {
  switch (in_eRule) {
    case Existing_ReadSource:
      if (g_pBankManager && g_pBankManager->IsLiveAssetSwapEnabled()) return ZU_Success;
      break;
    case Existing_ReadPlay: {
      const CZuAction& action = static_cast<const CZuAction&>(io_obj);
      if (action.ActionType() != ZuActionType_Play || action.WasLoadedFromBank()) return ZU_Success;
      break;
    }
    case Existing_TopBus: {
      CZuBus& bus = static_cast<CZuBus&>(io_obj);
      if (!bus.IsTopBus()) return ZU_Success;
      CZuFunctionCritical globalLock;
      return CZuBus::AddTopBus(&bus);
    }
    default:
      return ZU_Success;
  }
  CZuFunctionCritical globalLock;
  return in_type.pfnSetInitialValues(io_obj, in_body, in_pSlot, in_eRule == Existing_ReadSource);
}

// in_body spans the item from its ID. in_bDuplicateIsSuccess: a reading that answers
// ZU_DuplicateUniqueID drops the item and loading goes on.
ZURESULT ReadIndexedItem(ZuReadCursor in_body, ZuHircItemContext& io_ctx, ExistingRule in_eRule,
                         bool in_bDuplicateIsSuccess) {
  const ZuHircItemType& type = *io_ctx.pType;
  if (!g_pIndex || !type.pfnCreate || !type.pfnSetInitialValues || type.eTable >= CZuIndexable::LAST_INDEX)
    return ZU_Fail;
  CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(type.eTable, io_ctx.id);
  bool bNew = false;
  ZURESULT r = ZU_Success;
  if (!pObj) {
    CZuFunctionCritical globalLock;
    r = ZuHircCreateAndIndex(type, in_body, *g_pIndex, pObj, bNew);
    if (r != ZU_Success) return r;
    if (bNew) {
      r = type.pfnSetInitialValues(*pObj, in_body, io_ctx.pSlot, false);
      if (r != ZU_Success) pObj->Release();
    }
  }
  if (!bNew) {
    r = ReadExisting(in_eRule, type, *pObj, in_body, io_ctx.pSlot);
    if (r != ZU_Success) pObj->Release();
  }
  if (r != ZU_Success) return (r == ZU_DuplicateUniqueID && in_bDuplicateIsSuccess) ? ZU_Success : r;
  // The list was sized for the chunk's items.
  r = CZuBankMgr::AddLoadedItem(io_ctx.pSlot, pObj);
  if (r != ZU_Success) {
    pObj->Release();
    return r;
  }
  io_ctx.uOutTable = type.eTable;
  io_ctx.outID = io_ctx.id;
  return ZU_Success;
}

ZuReadCursor WholeItem(const ZuReadCursor& in_body) {
  ZuReadCursor body = in_body;
  body.Seek(0);
  return body;
}

}  // namespace

ZURESULT CZuBankMgr::StdBankRead(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  return ReadIndexedItem(WholeItem(io_body), io_ctx, Existing_Share, true);
}

ZURESULT CZuBankMgr::ReadSourceParent(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  return ReadIndexedItem(WholeItem(io_body), io_ctx, Existing_ReadSource, true);
}

ZURESULT CZuBankMgr::ReadAction(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  // The type code follows the ID.
  if (!io_body.Has(2)) return ZU_BankReadError;
  return ReadIndexedItem(WholeItem(io_body), io_ctx, Existing_ReadPlay, false);
}

ZURESULT CZuBankMgr::ReadBus(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  CZuBus* pFirstBefore = CZuBus::TopBus(0);
  const ZURESULT r = ReadIndexedItem(WholeItem(io_body), io_ctx, Existing_TopBus, false);
  if (r != ZU_Success) return r;
  CZuBus* pBus = static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, io_ctx.id));
  if (!pBus) return ZU_Success;
  // The primary device opened without a share set takes the first top bus's.
  const bool bRule = !pFirstBefore || (CZuOutputMgr::GetPrimaryDevice() && pBus == CZuBus::TopBus(0) &&
                                       g_settings.settingsMainOutput.audioDeviceShareset == 0);
  if (bRule) {
    CZuFunctionCritical globalLock;
    ZuOutputSettings& output = g_settings.settingsMainOutput;
    if (output.audioDeviceShareset != 0) {
      pBus->SetBusDevice(output.audioDeviceShareset);
    } else {
      ZuUniqueID id = pBus->DeviceShareset();
      for (CZuBus* p = pBus->ParentBusNode(); id == CZuBus::kNoShareset && p; p = p->ParentBusNode())
        id = p->DeviceShareset();
      pBus->DeviceShareset(id);
      if (id == 0)
        pBus->SetBusDevice(0);
      else
        output.audioDeviceShareset = id;
    }
    io_ctx.bReinitOutput = true;
  }
  pBus->Release();
  return ZU_Success;
}

ZURESULT CZuBankMgr::ReserveLoadedItems(CZuUsageSlot* in_pSlot, ZuUInt32 in_uCount) {
  return in_pSlot->ReserveLoadedItems(in_uCount);
}

void CZuBankMgr::ReinitOutput() {
  if (g_pAudioMgr) g_pAudioMgr->InitSinkPlugin(g_settings.settingsMainOutput);
}
