/*
 * Keeps, by slot number, the effects an object uses with their bypass and rendered states, and
 * tells the owner when a slot's effect changes. The entries sit in a chunk allocated on first need
 * and stay sorted by slot, which the lookups and the merge in UpdateEffects rely on. SetFX and
 * UpdateEffects carry a setter level, and a level below the stored one is ignored with ZU_Success.
 * For changed slots the owner gets BeforeEffectsUpdate and then UpdateFX; entries left with no
 * effect, bypass or rendered mark are dropped after that.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"

namespace {

// Bits of an entry's flag byte in the bank block; 0x3 is a bypassed share set.
const ZuUInt8 kFlagBypass = 0x1;
const ZuUInt8 kFlagShareSet = 0x2;

}  // namespace

// The index adds a reference to the effect it returns, so the caller must release it, as
// ZuFXDesc::Reset does for the one it holds.
CZuFxBase* ZuEffectStruct::ToFXPtr() const {
  if (id == 0 || !g_pIndex) return nullptr;
  return static_cast<CZuFxBase*>(
      g_pIndex->GetPtrAndAddRef(bShareSet ? CZuIndexable::FxShareSet : CZuIndexable::FxCustom, id));
}

void ZuFXDesc::Reset() {
  if (pFx) pFx->Release();
  pFx = nullptr;
  iBypassed = 0;
}

// ---------------------------------------------------------------------------------------------------

ZuEffectSlot* ZuEffectSlots::Get(ZuUInt32 in_uSlot) const {
  // The range check comes before the cast: without it, slot 0x100 would be cut to 0 and find the
  // wrong entry.
  return in_uSlot > 0xFF ? nullptr : Exists((ZuUInt8)in_uSlot);
}

ZuEffectSlot* ZuEffectSlots::GetOrSet(ZuUInt32 in_uSlot, bool in_bMayCreate) {
  if (in_uSlot > 0xFF) return nullptr;
  return in_bMayCreate ? Set((ZuUInt8)in_uSlot) : Exists((ZuUInt8)in_uSlot);
}

bool ZuEffectSlots::GetBypassEffect(ZuUInt32 in_uSlot) const {
  const ZuEffectSlot* p = Get(in_uSlot);
  return p && p->bBypass;
}

// Makes the bypass states equal to the other set's without touching effect IDs. A slot bypassed
// here but absent there loses its bypass, and a slot bypassed only there gets an entry with no
// effect. The result tells whether anything changed.
bool ZuEffectSlots::CopyBypass(const ZuEffectSlots& in_other) {
  bool bChanged = bBypassAll != in_other.bBypassAll;
  bBypassAll = in_other.bBypassAll;
  for (ZuEffectSlot& mine : *this) {
    const ZuEffectSlot* pTheirs = in_other.Get(mine.slot);
    const bool bBypass = pTheirs && pTheirs->bBypass;
    bChanged |= mine.bBypass != bBypass;
    mine.bBypass = bBypass;
  }
  for (const ZuEffectSlot& theirs : in_other) {
    if (!theirs.bBypass || Get(theirs.slot)) continue;
    ZuEffectSlot* p = Set(theirs.slot);
    // When memory runs out the slot is skipped, so its bypass is not taken over.
    if (!p) continue;
    p->bBypass = true;
    bChanged = true;
  }
  return bChanged;
}

bool ZuEffectSlots::Copy(const ZuEffectSlots& in_other) {
  // Room is reserved before the old entries are removed, so a failed allocation leaves this set as
  // it was.
  if (Reserve(in_other.Length()) != ZU_Success) return false;
  RemoveAll();
  for (const ZuEffectSlot& s : in_other) AddLast(s);
  bBypassAll = in_other.bBypassAll;
  return true;
}

// ---------------------------------------------------------------------------------------------------

ZURESULT ZuOwnedEffectSlots::EnsureChunk() {
  if (m_pChunk) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(EffectChunk));
  if (!p) return ZU_InsufficientMemory;
  m_pChunk = ::new (p) EffectChunk();
  return ZU_Success;
}

// The chunk was built by placement new in pool memory, so its destructor is called by hand before
// the memory goes back to the same pool. Clearing the pointer allows a second Term or a new
// EnsureChunk.
void ZuOwnedEffectSlots::Term() {
  if (!m_pChunk) return;
  m_pChunk->~EffectChunk();
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_pChunk);
  m_pChunk = nullptr;
}

void ZuOwnedEffectSlots::NotifySlot(ZuUInt32 in_uSlot) {
  if (!m_pOwner) return;
  m_pOwner->BeforeEffectsUpdate();
  m_pOwner->UpdateFX(in_uSlot, nullptr);
}

// Needs an existing chunk. Unset can move the entries behind it, so entry pointers taken earlier
// must not be used after this call.
void ZuOwnedEffectSlots::RemoveIfIdle(ZuUInt32 in_uSlot) {
  const ZuEffectSlot* p = m_pChunk->slots.Get(in_uSlot);
  if (p && p->id == 0 && !p->bRendered && !p->bBypass) m_pChunk->slots.Unset((ZuUInt8)in_uSlot);
}

ZURESULT ZuOwnedEffectSlots::SetInitialValues(ZuReadCursor& io_cursor) {
  // The whole block is checked before anything is applied, and the cursor moves only on success.
  ZuReadCursor block = io_cursor;
  // A count of 0 is the whole block: no bypass-all byte follows it.
  const ZuUInt32 uCount = block.U8();
  if (!block.Ok()) return ZU_BankReadError;
  if (uCount == 0) {
    io_cursor = block;
    return ZU_Success;
  }
  const bool bBypassAll = block.U8() != 0;
  ZuReadCursor entries = block.Sub(kBlockEntrySize * uCount);
  if (!block.Ok()) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    // Each entry is read as 1 + 4 + 1 = 6 bytes: slot, effect ID and flags.
    const ZuUInt8 uSlot = entries.U8();
    const ZuUniqueID fxID = entries.U32();
    const ZuUInt8 uFlags = entries.U8();
    if (fxID != 0) {
      const ZURESULT eResult = SetFX(uSlot, fxID, (uFlags & kFlagShareSet) != 0, SharedSetOverride_Bank);
      // Entries applied before the failure stay applied, although the caller's cursor does not
      // move.
      if (eResult != ZU_Success) return eResult;
    }
    // A set flag may create an entry, while a clear one only resets an existing entry, so the
    // default state costs no memory. Rendered entries keep their bypass state.
    if (uFlags & kFlagBypass) {
      if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
      ZuEffectSlot* p = m_pChunk->slots.GetOrSet(uSlot, true);
      if (!p) return ZU_InsufficientMemory;
      if (!p->bRendered) p->bBypass = true;
    } else if (m_pChunk) {
      ZuEffectSlot* p = m_pChunk->slots.Get(uSlot);
      if (p && !p->bRendered) p->bBypass = false;
    }
  }
  if (bBypassAll) {
    if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
    m_pChunk->slots.bBypassAll = true;
  } else if (m_pChunk) {
    m_pChunk->slots.bBypassAll = false;
  }
  io_cursor = block;
  return ZU_Success;
}

// Pointer and size move together by the bytes consumed, and only on success.
ZURESULT ZuOwnedEffectSlots::SetInitialValues(const ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  ZuReadCursor cursor(io_pData, io_uSize);
  const ZURESULT eResult = SetInitialValues(cursor);
  if (eResult == ZU_Success) {
    io_pData += cursor.Position();
    io_uSize -= cursor.Position();
  }
  return eResult;
}

ZURESULT ZuOwnedEffectSlots::SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet,
                                   SharedSetOverride in_eSetter) {
  if (in_uSlot > 0xFF) return ZU_InvalidParameter;
  if (!m_pChunk) {
    // With no chunk, a clear from the bank has nothing to do. A clear from another setter still
    // creates the chunk, because its level must be remembered against later calls from lower
    // setters.
    if (in_fxID == 0 && in_eSetter == SharedSetOverride_Bank) return ZU_Success;
    if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
  }
  // ZU_Success here does not mean that the effect was applied.
  if (in_eSetter < m_pChunk->m_eOverride) return ZU_Success;
  ZuEffectSlots& slots = m_pChunk->slots;
  // uPos is the slot's own entry or, when it has none, the place where it would be inserted.
  const ZuUInt32 uPos = slots.LowerBounds((ZuUInt8)in_uSlot);
  const bool bFound = uPos < slots.Length() && slots[uPos].slot == in_uSlot;
  if (!bFound && in_fxID == 0) {
    m_pChunk->m_eOverride = in_eSetter;
    return ZU_Success;
  }
  // A refused call changes nothing, the setter level included.
  const ZuEffectSlot* pAt = uPos < slots.Length() ? &slots[uPos] : nullptr;
  // A rendered entry blocks its own slot and the one just before it. With entries 1 and 3 and slot
  // 3 rendered, setting 1 is refused through pFollowing and setting 2 through pAt, while setting 4
  // finds neither and goes ahead.
  const ZuEffectSlot* pFollowing = bFound ? slots.At(uPos + 1) : nullptr;
  if ((pAt && pAt->bRendered) || (pFollowing && pFollowing->bRendered)) return ZU_RenderedFX;
  m_pChunk->m_eOverride = in_eSetter;

  ZuEffectSlot* pEntry = bFound ? &slots[uPos] : slots.Set((ZuUInt8)in_uSlot);
  if (!pEntry) return ZU_InsufficientMemory;
  if (pEntry->id != in_fxID || pEntry->bShareSet != in_bShareSet) {
    pEntry->id = in_fxID;
    pEntry->bShareSet = in_fxID != 0 && in_bShareSet;
    NotifySlot(in_uSlot);
  }
  // Comes after the owner's update and may remove the entry, so pEntry is not used again.
  RemoveIfIdle(in_uSlot);
  return ZU_Success;
}

// The updates are the complete wanted set, merged with the sorted entries in one pass; strictly
// rising indices are required, so duplicates are refused. With entries 1 and 3 and updates for 2
// and 3, slot 1 is cleared, 2 is inserted and 3 gets its new effect. The owner then hears of 1, 2
// and 3, and 1 is erased.
ZURESULT ZuOwnedEffectSlots::UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates,
                                           SharedSetOverride in_eSetter, bool in_bUpdateAll) {
  if (in_uCount && !in_pUpdates) return ZU_InvalidParameter;
  for (ZuUInt32 j = 1; j < in_uCount; ++j)
    if (in_pUpdates[j].uiIndex <= in_pUpdates[j - 1].uiIndex) return ZU_InvalidParameter;
  if (m_pChunk) {
    if (in_eSetter < m_pChunk->m_eOverride) return ZU_Success;
  } else if (EnsureChunk() != ZU_Success) {
    return ZU_InsufficientMemory;
  }
  m_pChunk->m_eOverride = in_eSetter;

  ZURESULT eResult = ZU_Success;
  bool bChanged = false;
  ZuEffectSlots& slots = m_pChunk->slots;
  ZuUInt32 i = 0, j = 0;
  while (i < slots.Length() || j < in_uCount) {
    ZuEffectSlot* pEntry = slots.At(i);
    const ZuEffectUpdate* pUpdate = j < in_uCount ? in_pUpdates + j : nullptr;
    if (pEntry && (!pUpdate || pEntry->slot < pUpdate->uiIndex)) {
      // No update names this slot, so its effect is cleared. The entry itself stays until the
      // owner has been told. Rendered entries are passed over without an error, unlike in SetFX.
      if (!pEntry->bRendered && (pEntry->id != 0 || pEntry->bShareSet)) {
        pEntry->bUpdate |= pEntry->id != 0;
        bChanged |= pEntry->id != 0;
        pEntry->id = 0;
        pEntry->bShareSet = false;
      }
      ++i;
    } else if (pEntry && pEntry->slot == pUpdate->uiIndex) {
      if (!pEntry->bRendered && (pEntry->id != pUpdate->ulEffectID || pEntry->bShareSet != pUpdate->bShared)) {
        pEntry->id = pUpdate->ulEffectID;
        pEntry->bShareSet = pUpdate->bShared;
        pEntry->bUpdate = true;
        bChanged = true;
      }
      ++i;
      ++j;
    } else {
      if (pUpdate->ulEffectID != 0) {
        // Inserting at i keeps the order, since the entry there has a higher slot or i is the end.
        // The step past the new entry makes the next round compare the same old entry again. A
        // failed insert drops only this update, and the error is returned at the end.
        ZuEffectSlot* pNew = slots.Insert(i);
        if (!pNew) {
          eResult = ZU_InsufficientMemory;
        } else {
          pNew->slot = pUpdate->uiIndex;
          pNew->id = pUpdate->ulEffectID;
          pNew->bShareSet = pUpdate->bShared;
          pNew->bUpdate = true;
          bChanged = true;
          ++i;
        }
      }
      ++j;
    }
  }

  if (bChanged || in_bUpdateAll) {
    if (m_pOwner) m_pOwner->BeforeEffectsUpdate();
    for (ZuUInt32 k = 0; k < slots.Length(); ++k) {
      if (!slots[k].bUpdate) continue;
      slots[k].bUpdate = false;
      if (m_pOwner) m_pOwner->UpdateFX(slots[k].slot, nullptr);
    }
    // Runs backwards so that an erase shifts only entries already visited; the test before the
    // decrement also handles an empty array with the unsigned index.
    for (ZuUInt32 k = slots.Length(); k-- > 0;) {
      const ZuEffectSlot& e = slots[k];
      if (e.id == 0 && !e.bRendered && !e.bBypass) slots.Erase(k);
    }
  }
  return eResult;
}

// Clearing a bypass that was never set allocates nothing. The owner is not notified.
ZURESULT ZuOwnedEffectSlots::SetBypass(ZuUInt32 in_uSlot, bool in_bBypass) {
  if (in_uSlot > 0xFF) return ZU_InvalidParameter;
  if (!m_pChunk && !in_bBypass) return ZU_Success;
  if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
  ZuEffectSlot* pEntry = m_pChunk->slots.Get(in_uSlot);
  if (pEntry && pEntry->bRendered) return ZU_RenderedFX;
  if (!pEntry) {
    if (!in_bBypass) return ZU_Success;
    pEntry = m_pChunk->slots.Set((ZuUInt8)in_uSlot);
    if (!pEntry) return ZU_InsufficientMemory;
  }
  pEntry->bBypass = in_bBypass;
  return ZU_Success;
}

ZURESULT ZuOwnedEffectSlots::SetBypassAll(bool in_bBypass) {
  if (!m_pChunk && !in_bBypass) return ZU_Success;
  if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
  m_pChunk->slots.bBypassAll = in_bBypass;
  return ZU_Success;
}

// Marking a slot as rendered drops its effect and tells the owner, whatever the setter level.
// Clearing the mark does not bring the old effect back.
ZURESULT ZuOwnedEffectSlots::SetAsRendered(ZuUInt32 in_uSlot, bool in_bRendered) {
  if (in_uSlot > 0xFF) return ZU_InvalidParameter;
  if (!in_bRendered) {
    ZuEffectSlot* pEntry = m_pChunk ? m_pChunk->slots.Get(in_uSlot) : nullptr;
    if (pEntry) pEntry->bRendered = false;
    return ZU_Success;
  }
  if (EnsureChunk() != ZU_Success) return ZU_InsufficientMemory;
  ZuEffectSlot* pEntry = m_pChunk->slots.Set((ZuUInt8)in_uSlot);
  if (!pEntry) return ZU_InsufficientMemory;
  pEntry->bRendered = true;
  if (pEntry->id != 0) {
    pEntry->id = 0;
    pEntry->bShareSet = false;
    NotifySlot(in_uSlot);
  }
  return ZU_Success;
}

ZURESULT ZuOwnedEffectSlots::CheckForRendered(ZuUInt32 in_uSlot) const {
  if (!m_pChunk || in_uSlot > 0xFF) return ZU_Success;
  // Looks at the first entry at or after the slot. If slot 3 is the only entry and is rendered,
  // slots 0 to 3 give ZU_RenderedFX and slot 4 gives ZU_Success.
  const ZuEffectSlot* p = m_pChunk->slots.At(m_pChunk->slots.LowerBounds((ZuUInt8)in_uSlot));
  return p && p->bRendered ? ZU_RenderedFX : ZU_Success;
}

CZuFxBase* ZuOwnedEffectSlots::GetFX(ZuUInt32 in_uSlot) const {
  const ZuEffectSlot* p = m_pChunk ? m_pChunk->slots.Get(in_uSlot) : nullptr;
  return p ? p->ToFXPtr() : nullptr;
}

ZuUniqueID ZuOwnedEffectSlots::GetFXID(ZuUInt32 in_uSlot) const {
  const ZuEffectSlot* p = m_pChunk ? m_pChunk->slots.Get(in_uSlot) : nullptr;
  return p ? p->id : 0;
}

// The ID is tested because entries can exist for a bypass or a rendered mark alone.
bool ZuOwnedEffectSlots::HasAnyEffect() const {
  return AnyEntry([](const ZuEffectSlot& e) { return e.id != 0; });
}

bool ZuOwnedEffectSlots::IsAnyEffectRendered() const {
  return AnyEntry([](const ZuEffectSlot& e) { return e.bRendered; });
}

// Null starts the walk. Otherwise in_pEntry must point into the current array, as its position
// comes from pointer subtraction; do not add or remove slots between calls.
const ZuEffectSlot* ZuOwnedEffectSlots::GetNextSlot(const ZuEffectSlot* in_pEntry) const {
  if (!m_pChunk) return nullptr;
  const ZuEffectSlots& slots = m_pChunk->slots;
  if (!in_pEntry) return slots.At(0);
  const ZuUInt32 uIndex = (ZuUInt32)(in_pEntry - slots.Data());
  return uIndex < slots.Length() ? slots.At(uIndex + 1) : nullptr;
}
