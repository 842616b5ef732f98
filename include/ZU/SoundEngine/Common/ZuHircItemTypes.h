// The hierarchy item types this library reads: for each type code, the index table its objects
// live in, the reader that loads it, how an object is made for an item body and how the body is
// read into it. The bank's item loop dispatches through this table.
#pragma once

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

using ZuBank::HIRCType_Action;
using ZuBank::HIRCType_ActorMixer;
using ZuBank::HIRCType_Attenuation;
using ZuBank::HIRCType_Event;
using ZuBank::HIRCType_Sound;

enum ZuHircReaderKind : ZuUInt8 {
  ZuHircReader_StdBankRead = 0,   // shared when the ID is loaded already
  ZuHircReader_SourceParent = 1,  // the source part is re-read for every bank
  ZuHircReader_Action = 2,        // created from the type code after the ID
};

struct ZuHircItemType {
  ZuUInt8 uType;
  CZuIndexable::ZuIndexableType eTable;
  ZuHircReaderKind eReader;
  // A new object for the body (ID not set), or null: out of memory, or a body that names no class.
  CZuIndexable* (*pfnCreate)(ZuReadCursor in_body);
  // Reads the whole body, from its ID, into an object pfnCreate made.
  ZURESULT (*pfnSetInitialValues)(CZuIndexable& io_obj, ZuReadCursor in_body);
};

// Null for a type without a row.
const ZuHircItemType* ZuFindHircItemType(ZuUInt8 in_uType);

// The item's new object with its ID set (the body's first u32), not yet indexed nor read:
// ZU_BankReadError when the body is too short for the ID (or an action's type code),
// ZU_InsufficientMemory for ID 0, a code without a class, or no memory.
ZURESULT ZuHircCreateItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuIndexable*& out_pObj);

class CZuAudioLibIndex;
class ZuHircItemReaderTable;

// The item's new object, indexed in its table and read from the whole body: the codes of
// ZuHircCreateItem, the index's (ZU_DuplicateUniqueID, else ZU_InsufficientMemory) or the reading's.
// On failure nothing stays indexed and out_pObj is null.
ZURESULT ZuHircLoadItem(const ZuHircItemType& in_type, ZuReadCursor in_body, CZuAudioLibIndex& io_index,
                        CZuIndexable*& out_pObj);

// Gives every type of the table the bank's item reader: an ID already indexed is shared by the
// bank, else the item's object is made, indexed and read; the bank's slot holds one reference.
void ZuRegisterHircItemReaders(ZuHircItemReaderTable& io_readers);
