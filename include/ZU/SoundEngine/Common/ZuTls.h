// The engine's four thread-local storage slots. A handle carries the slot index (bits 0-6), a
// generation (bits 7-30) and the allocated bit (31), so a value stored under an earlier allocation of
// the same slot reads as 0.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef ZuUInt32 ZuTlsSlot;

#define ZU_TLS_SLOT_COUNT 4

int ZuTlsAllocateSlot(ZuTlsSlot* out_pSlot);  // 0 on success, -1 when all four are taken
void ZuTlsFreeSlot(ZuTlsSlot in_slot);
ZuUIntPtr ZuTlsGetValue(ZuTlsSlot in_slot);
void ZuTlsSetValue(ZuTlsSlot in_slot, ZuUIntPtr in_value);
