/*
 * Ties each type of bank item to a reader, an index table, a function that creates the object and
 * one that sets its values, and carries out the steps of loading an item. An item's body starts
 * with its 32-bit ID. ZuHircLoadItem builds on ZuHircCreateAndIndex, which builds on
 * ZuHircCreateItem: the object is created, given its ID, put in its table and only then filled. An
 * object handed back comes with a reference that the caller must release.
 */
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuAuxBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"
#include "ZU/SoundEngine/Common/ZuLayerCntr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSwitchCntr.h"

namespace {

// An action's class comes from the type code after its ID.
ZURESULT CreateAction(ZuReadCursor in_body, CZuIndexable*& out_pObj) {
  out_pObj = nullptr;
  // The four bytes skipped are the item's ID, which ZuHircCreateItem has read through its own copy
  // of the cursor. This cursor is a copy too, so the values are later read from the start of the
  // body again.
  in_body.Skip(4);
  const ZuActionType eType = in_body.U16();
  if (!in_body.Ok()) return ZU_BankReadError;
  out_pObj = CZuAction::Create(eType);
  return out_pObj ? ZU_Success : ZU_InsufficientMemory;
}

// Containers are made in sequence mode; the item sets the real mode.
ZURESULT CreateRanSeqCntr(ZuReadCursor, CZuIndexable*& out_pObj) {
  out_pObj = CZuRanSeqCntr::Create(ContainerMode_Sequence);
  return out_pObj ? ZU_Success : ZU_InsufficientMemory;
}

// A loaded node of another kind under the ID keeps it: the item is dropped.
template <class T, ZuNodeCategory kCategory>
ZURESULT SetCntrValues(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot*, bool) {
  CZuParameterNodeBase& node = static_cast<CZuParameterNodeBase&>(io_obj);
  // Node kinds share one table, so an ID can lead to an object of another class. The category must
  // be checked before the cast to T below, which does no check of its own.
  if (node.NodeCategory() != kCategory) {
    CZuBankMgr::ReportDuplicateObject(node.ID(), (ZuObjectCategory)kCategory, (ZuObjectCategory)node.NodeCategory());
    return ZU_DuplicateUniqueID;
  }
  return static_cast<T&>(node).SetInitialValues(in_body);
}

ZURESULT SetRanSeqCntrValues(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot* in_pSlot, bool in_b) {
  return SetCntrValues<CZuRanSeqCntr, ZuNodeCategory_RanSeqCntr>(io_obj, in_body, in_pSlot, in_b);
}

// Looks for a node of another kind under the same ID before the standard read gets to it. If there
// is none, or the node is already of this kind, the standard read handles the item.
ZURESULT ReadRanSeqCntr(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
  CZuIndexable* pOld = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, io_ctx.id) : nullptr;
  if (pOld) {
    const bool bOther = static_cast<CZuParameterNodeBase*>(pOld)->NodeCategory() != ZuNodeCategory_RanSeqCntr;
    // With a different category this call only reports the duplicate and returns its error; the
    // loaded node is not changed. The cursor is passed by value, so io_body does not move.
    const ZURESULT r = bOther ? SetRanSeqCntrValues(*pOld, io_body, nullptr, false) : ZU_Success;
    // Gives back the reference taken by the lookup, on both outcomes.
    pOld->Release();
    // The item is dropped; the load goes on.
    if (bOther) return r == ZU_DuplicateUniqueID ? ZU_Success : r;
  }
  return CZuBankMgr::StdBankRead(io_body, io_ctx);
}

ZURESULT CreateSwitchCntr(ZuReadCursor, CZuIndexable*& out_pObj) {
  out_pObj = CZuSwitchCntr::Create();
  return out_pObj ? ZU_Success : ZU_InsufficientMemory;
}

// The modulator type is a template argument because the reader table stores plain creation
// functions, which have no parameter for it.
template <ZuModulatorType T_TYPE>
ZURESULT CreateModulator(ZuReadCursor, CZuIndexable*& out_pObj) {
  out_pObj = CZuModulator::Create(T_TYPE);
  return out_pObj ? ZU_Success : ZU_InsufficientMemory;
}

}  // namespace

// Fills the table that the loading functions below work from. Sounds and the container types all
// name the AudioNode table, which is why the container setters check the node's category.
void ZuRegisterHircItemReaders(ZuHircItemReaderTable& io_readers) {
  ZuRegisterHircClass<CZuAttenuation>(io_readers, HIRCType_Attenuation);
  ZuRegisterHircClass<CZuEvent>(io_readers, HIRCType_Event);
  ZuRegisterHircClass<CZuActorMixer>(io_readers, HIRCType_ActorMixer);
  ZuRegisterHircClass<CZuAudioDevice>(io_readers, ZuBank::HIRCType_AudioDevice);
  ZuRegisterHircClass<CZuFxShareSet>(io_readers, ZuBank::HIRCType_FxShareSet);
  ZuRegisterHircClass<CZuFxCustom>(io_readers, ZuBank::HIRCType_FxCustom);
  io_readers.Register(HIRCType_Sound, {CZuBankMgr::ReadSourceParent, CZuIndexable::AudioNode, ZuHircCreate<CZuSound>,
                                       CZuSound::ReadItem});
  io_readers.Register(ZuBank::HIRCType_Bus, {CZuBankMgr::ReadBus, CZuIndexable::Busses, ZuHircCreate<CZuBus>,
                                             ZuHircSetInitialValues<CZuBus>});
  // Differs from the row for the plain bus only in what it creates: both kinds live in the same
  // table and have their values set through CZuBus.
  io_readers.Register(ZuBank::HIRCType_AuxBus, {CZuBankMgr::ReadBus, CZuIndexable::Busses, ZuHircCreate<CZuAuxBus>,
                                                ZuHircSetInitialValues<CZuBus>});
  io_readers.Register(ZuBank::HIRCType_RanSeqCntr,
                      {ReadRanSeqCntr, CZuIndexable::AudioNode, CreateRanSeqCntr, SetRanSeqCntrValues});
  io_readers.Register(ZuBank::HIRCType_SwitchCntr, {CZuBankMgr::StdBankRead, CZuIndexable::AudioNode,
                                                    CreateSwitchCntr,
                                                    SetCntrValues<CZuSwitchCntr, ZuNodeCategory_SwitchCntr>});
  // The three modulator types share one table and one setter, so an ID can be used only once among
  // them.
  io_readers.Register(ZuBank::HIRCType_Lfo, {CZuBankMgr::StdBankRead, CZuIndexable::Modulators,
                                             CreateModulator<ZuModulatorType_LFO>, ZuHircSetInitialValues<CZuModulator>});
  io_readers.Register(ZuBank::HIRCType_Envelope,
                      {CZuBankMgr::StdBankRead, CZuIndexable::Modulators, CreateModulator<ZuModulatorType_Envelope>,
                       ZuHircSetInitialValues<CZuModulator>});
  io_readers.Register(ZuBank::HIRCType_TimeMod, {CZuBankMgr::StdBankRead, CZuIndexable::Modulators,
                                                 CreateModulator<ZuModulatorType_Time>, ZuHircSetInitialValues<CZuModulator>});
  io_readers.Register(HIRCType_Action, {CZuBankMgr::ReadAction, CZuIndexable::Actions, CreateAction,
                                        ZuHircSetInitialValues<CZuAction>});
  ZuRegisterHircClass<CZuDialogueEvent>(io_readers, ZuBank::HIRCType_DialogueEvent);
  io_readers.Register(ZuBank::HIRCType_LayerCntr, {CZuBankMgr::StdBankRead, CZuIndexable::AudioNode,
                                                   ZuHircCreate<CZuLayerCntr>,
                                                   SetCntrValues<CZuLayerCntr, ZuNodeCategory_LayerCntr>});
}

ZURESULT ZuHircCreateItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuIndexable*& out_pObj) {
  out_pObj = nullptr;
  // The ID is read through a copy so that the creation function gets the body from its start, as
  // CreateAction expects.
  ZuReadCursor head = in_body;
  const ZuUniqueID id = head.U32();
  if (!head.Ok()) return ZU_BankReadError;
  if (!in_type.pfnCreate) return ZU_Fail;
  // Key 0 marks an object that is in no table, so it cannot serve as an item's ID.
  if (id == 0) return ZU_InsufficientMemory;
  CZuIndexable* pObj = nullptr;
  const ZURESULT r = in_type.pfnCreate(in_body, pObj);
  if (r != ZU_Success) return r;
  // The key has to be set before the object is indexed, since ZuHircCreateAndIndex searches and
  // inserts by it.
  pObj->m_key = id;
  out_pObj = pObj;
  return ZU_Success;
}

// Creates the object first and then either indexes it or, if the ID is taken, drops it and returns
// the existing one. out_bNew tells the two apart; the existing object comes with an added
// reference.
ZURESULT ZuHircCreateAndIndex(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                              CZuIndexable*& out_pObj, bool& out_bNew) {
  out_pObj = nullptr;
  out_bNew = false;
  CZuIndexable* pNew = nullptr;
  const ZURESULT r = ZuHircCreateItem(in_type, in_body, pNew);
  if (r != ZU_Success) return r;
  CZuIndexBase& table = io_index.Table(in_type.eTable);
  CZuIndexable* pOld = nullptr;
  bool bInserted = false;
  {
    // The search and the insertion share one write lock, so two threads loading the same ID cannot
    // both find it free.
    AutoIndexWriteLock lock(table);
    CZuIndexable* pFound = table.m_mapIDToPtr.Exists(pNew->m_key);
    // An object whose last reference is gone may still be in the table for a moment. It cannot be
    // revived, so pOld stays null and the call fails below.
    if (pFound)
      pOld = pFound->AddRefIfAlive() ? pFound : nullptr;
    else
      bInserted = table.m_mapIDToPtr.Set(pNew) != nullptr;
  }
  // The reference from creation passes to the caller, so none is added here.
  if (bInserted) {
    out_pObj = pNew;
    out_bNew = true;
    return ZU_Success;
  }
  // Dropped outside the table's lock (its removal would take it); with key 0 it is in no table.
  pNew->m_key = 0;
  pNew->Release();
  // Reached with no old object when the insertion failed or when the one found was already being
  // destroyed.
  if (!pOld) return ZU_InsufficientMemory;
  out_pObj = pOld;
  return ZU_Success;
}

ZURESULT ZuHircLoadItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                        CZuIndexable*& out_pObj) {
  out_pObj = nullptr;
  CZuIndexable* pObj = nullptr;
  bool bNew = false;
  ZURESULT r = ZuHircCreateAndIndex(in_type, in_body, io_index, pObj, bNew);
  if (r != ZU_Success) return r;
  // An existing item keeps its values: only the reference from the lookup is given back, and the
  // caller gets no object.
  if (!bNew) {
    pObj->Release();
    return ZU_DuplicateUniqueID;
  }
  // The setter receives the whole body, ID included, because the earlier steps only moved copies
  // of the cursor.
  r = in_type.pfnSetInitialValues(*pObj, in_body, nullptr, false);
  if (r != ZU_Success) {
    // Gives up the reference from creation, so that a partly filled object is not handed out;
    // out_pObj is still null.
    pObj->Release();
    return r;
  }
  out_pObj = pObj;
  return ZU_Success;
}
