// The hierarchy item types this library reads: for each type code, the index table its objects
// live in, the reader that loads it, how an object is made for an item body and how the body is
// read into it. The bank's item loop dispatches through this table.
#pragma once

#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

enum ZuHircType : ZuUInt8 {
  HIRCType_Sound = 2,
  HIRCType_Action = 3,
  HIRCType_Event = 4,
  HIRCType_Attenuation = 14,
};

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
