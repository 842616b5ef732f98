// The hierarchy item types this library reads, registered in the bank's item-type table (one call
// per type), and the steps the bank manager's readers share: making an item's object and putting it
// in the object index.
//
// A class registers its type with its Create and SetInitialValues, e.g.
//   ZuRegisterHircClass<CZuAttenuation>(io_readers, ZuBank::HIRCType_Attenuation);
// or, for a class whose creation or reading differs, with a row of its own:
//   io_readers.Register(ZuBank::HIRCType_X, {CZuBankMgr::StdBankRead, CZuIndexable::AudioNode, CreateX, ReadX});
#pragma once

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

using ZuBank::HIRCType_Action;
using ZuBank::HIRCType_ActorMixer;
using ZuBank::HIRCType_Attenuation;
using ZuBank::HIRCType_Event;
using ZuBank::HIRCType_Sound;

class CZuAudioLibIndex;

// Creation through the class's Create().
template <class T>
ZURESULT ZuHircCreate(ZuReadCursor, CZuIndexable*& out_pObj) {
  out_pObj = T::Create();
  return out_pObj ? ZU_Success : ZU_InsufficientMemory;
}

// Reading through the class's SetInitialValues(body).
template <class T>
ZURESULT ZuHircSetInitialValues(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot*, bool) {
  return static_cast<T&>(io_obj).SetInitialValues(in_body);
}

// The row of a class whose objects live in its own kind's table (T::kKind), made by T::Create()
// and read by T::SetInitialValues(body).
template <class T>
void ZuRegisterHircClass(ZuHircItemReaderTable& io_readers, ZuUInt8 in_eType,
                         ZuHircItemReader in_pfnRead = CZuBankMgr::StdBankRead) {
  ZuHircItemType row;
  row.pfnRead = in_pfnRead;
  row.eTable = T::kKind;
  row.pfnCreate = ZuHircCreate<T>;
  row.pfnSetInitialValues = ZuHircSetInitialValues<T>;
  io_readers.Register(in_eType, row);
}

// Every type this library reads: attenuations, events, actor-mixers, sounds, random/sequence, switch
// and layer containers, buses, actions, dialogue events and audio-device share sets.
void ZuRegisterHircItemReaders(ZuHircItemReaderTable& io_readers);

// The item's new object with its ID set (the body's first u32), neither indexed nor read:
// ZU_BankReadError when the body is too short for the ID or what creation reads,
// ZU_InsufficientMemory for ID 0, a body naming no class, or no memory.
ZURESULT ZuHircCreateItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuIndexable*& out_pObj);

// The object of the item's ID, with one reference for the caller: a new one made and inserted
// (out_bNew true: not read yet) or, when another thread inserted the ID first, that one (out_bNew
// false). The caller holds the global lock. ZuHircCreateItem's codes; ZU_InsufficientMemory when the
// table cannot grow. Nothing stays indexed on failure.
ZURESULT ZuHircCreateAndIndex(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                              CZuIndexable*& out_pObj, bool& out_bNew);

// Without a bank: the item's new object, indexed and read from the whole body. The codes of
// ZuHircCreateItem, ZU_DuplicateUniqueID when the ID is indexed already, or the reading's. On
// failure nothing stays indexed and out_pObj is null.
ZURESULT ZuHircLoadItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                        CZuIndexable*& out_pObj);
