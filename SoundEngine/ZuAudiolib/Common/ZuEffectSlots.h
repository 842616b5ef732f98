// The insert-effect slots of an audio node, bus or audio-device share set: which effect sits in
// which slot, bypass per slot and for all, slots rendered into the media, and which party set them
// last. Three parties set effects with the precedence bank < authoring proxy < game; a change from a
// party below the last one is ignored.
#pragma once

#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class CZuFxBase;
class CZuRegisteredObj;

enum SharedSetOverride {
  SharedSetOverride_Bank = 0,
  SharedSetOverride_Proxy = 1,
  SharedSetOverride_SDK = 2,
};

struct ZuEffectStruct {
  ZuEffectStruct() : id(0), bRendered(false), bShareSet(false) {}
  // The effect object with one reference for the caller; null for no effect or one not loaded.
  CZuFxBase* ToFXPtr() const;

  ZuUniqueID id;  // 0: none
  bool bRendered;
  bool bShareSet;
};

struct ZuEffectSlot : public ZuEffectStruct {
  ZuEffectSlot() : slot(0), bUpdate(false), bBypass(false) {}

  ZuUInt8 slot;
  bool bUpdate;  // changed, owner not told yet
  bool bBypass;
};

struct ZuEffectSlotKey {
  static ZuUInt8& Get(ZuEffectSlot& in_item) { return in_item.slot; }
  static const ZuUInt8& Get(const ZuEffectSlot& in_item) { return in_item.slot; }
};

class ZuEffectSlots
    : public ZuSortedKeyArray<ZuUInt8, ZuEffectSlot, ZuArrayAllocatorNoAlign<ZuMemID_Object>, ZuEffectSlotKey> {
 public:
  ZuEffectSlots() : bBypassAll(false) {}

  ZuEffectSlot* Get(ZuUInt32 in_uSlot) const;
  // The slot's entry, created when absent and in_bMayCreate; null otherwise or when out of memory.
  ZuEffectSlot* GetOrSet(ZuUInt32 in_uSlot, bool in_bMayCreate);
  ZuEffectSlot* At(ZuUInt32 in_uIndex) const { return in_uIndex < Length() ? Data() + in_uIndex : nullptr; }
  bool GetBypassAll() const { return bBypassAll; }
  bool GetBypassEffect(ZuUInt32 in_uSlot) const;
  // Takes the other's bypass values; true when any changed. Entries bypassed only there are created.
  bool CopyBypass(const ZuEffectSlots& in_other);
  // Every entry and the bypass-all flag; false when the array cannot grow to the other's size.
  bool Copy(const ZuEffectSlots& in_other);

  bool bBypassAll;
};

class IZuEffectSlotsOwner {
 public:
  virtual ~IZuEffectSlotsOwner() {}
  virtual void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) = 0;
  virtual void BeforeEffectsUpdate() = 0;
};

struct ZuEffectUpdate {
  ZuUniqueID ulEffectID;
  ZuUInt8 uiIndex;
  bool bShared;
};

// What an owner gives for a slot: the effect object (one reference, released with the descriptor)
// and its bypass.
struct ZuFXDesc {
  ZuFXDesc() : pFx(nullptr), iBypassed(0) {}
  ~ZuFXDesc() { Reset(); }
  void Reset();

  CZuFxBase* pFx;
  ZuInt16 iBypassed;

 private:
  ZuFXDesc(const ZuFXDesc&) = delete;
  ZuFXDesc& operator=(const ZuFXDesc&) = delete;
};

class SharedSetOverrideBox {
 public:
  SharedSetOverrideBox() : m_eOverride(SharedSetOverride_Bank) {}
  SharedSetOverride m_eOverride;
};

class ZuOwnedEffectSlots {
 public:
  // The bytes of one entry of a bank effect block.
  static constexpr ZuUInt32 kBlockEntrySize = 6;

  explicit ZuOwnedEffectSlots(IZuEffectSlotsOwner* in_pOwner = nullptr) : m_pOwner(in_pOwner), m_pChunk(nullptr) {}
  ~ZuOwnedEffectSlots() { Term(); }

  void SetOwner(IZuEffectSlotsOwner* in_pOwner) { m_pOwner = in_pOwner; }

  // Reads a bank effect block at io_pData (io_uSize bytes left) and moves past it. A block shorter
  // than its count says gives ZU_BankReadError, changes nothing and moves nothing.
  ZURESULT SetInitialValues(ZuReadCursor& io_cursor);
  ZURESULT SetInitialValues(const ZuUInt8*& io_pData, ZuUInt32& io_uSize);

  ZURESULT SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet, SharedSetOverride in_eSetter);
  ZURESULT UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates, SharedSetOverride in_eSetter,
                         bool in_bUpdateAll);
  ZURESULT SetBypass(ZuUInt32 in_uSlot, bool in_bBypass);
  ZURESULT SetBypassAll(bool in_bBypass);
  ZURESULT SetAsRendered(ZuUInt32 in_uSlot, bool in_bRendered);
  ZURESULT CheckForRendered(ZuUInt32 in_uSlot) const;

  CZuFxBase* GetFX(ZuUInt32 in_uSlot) const;
  ZuUniqueID GetFXID(ZuUInt32 in_uSlot) const;
  bool GetBypassAll() const { return m_pChunk && m_pChunk->slots.bBypassAll; }
  bool GetBypassEffect(ZuUInt32 in_uSlot) const { return m_pChunk && m_pChunk->slots.GetBypassEffect(in_uSlot); }
  bool HasEffectInSlot(ZuUInt32 in_uSlot) const { return GetFXID(in_uSlot) != 0; }
  bool HasAnyEffect() const;
  bool IsAnyEffectRendered() const;
  // The entry after in_pEntry in slot order (the first for null), or null.
  const ZuEffectSlot* GetNextSlot(const ZuEffectSlot* in_pEntry) const;
  const ZuEffectSlots* GetSlots() const { return m_pChunk ? &m_pChunk->slots : nullptr; }
  // The setter level recorded; the bank's without a chunk.
  SharedSetOverride GetSetterLevel() const { return m_pChunk ? m_pChunk->m_eOverride : SharedSetOverride_Bank; }

  void Term();

 private:
  struct EffectChunk : public SharedSetOverrideBox {
    ZuEffectSlots slots;
  };

  // ZU_InsufficientMemory when the chunk cannot be had.
  ZURESULT EnsureChunk();
  void NotifySlot(ZuUInt32 in_uSlot);
  // An empty, unrendered, unbypassed entry has nothing left to say.
  void RemoveIfIdle(ZuUInt32 in_uSlot);
  template <class TPredicate>
  bool AnyEntry(TPredicate in_pred) const {
    if (m_pChunk)
      for (const ZuEffectSlot& e : m_pChunk->slots)
        if (in_pred(e)) return true;
    return false;
  }

  IZuEffectSlotsOwner* m_pOwner;
  EffectChunk* m_pChunk;

  ZuOwnedEffectSlots(const ZuOwnedEffectSlots&) = delete;
  ZuOwnedEffectSlots& operator=(const ZuOwnedEffectSlots&) = delete;
};
