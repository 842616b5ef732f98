// Voice limiters: a list of voices sorted so that the voice that gives way first is always the last
// one, with the maximum it enforces. The engine, each bus and each node that limits its voices own one
// (a node per game object, optionally); the renderer keeps a table of those that hold voices.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuPBI;

// A voice's sort key.
struct ZuPriorityStruct {
  ZuReal32 priority = 50.f;  // 0 to 100
  ZuUInt32 pipelineID = 0;   // unique per playing context
  ZuUniqueID seqID = 0;      // larger is newer
};

// A voice's base priority and the offset its distance may add.
struct PriorityInfo {
  ZuReal32 priority = 50.f;
  ZuReal32 distanceOffset = 0.f;
};

enum KickFrom {
  KickFrom_Stopped = 0,
  KickFrom_OverNodeLimit = 1,
  KickFrom_OverGlobalLimit = 2,
};

// The place of a limiter in the renderer's table, which is sorted by descending key: node limiters
// (deepest first), then bus limiters, then the global limiter (key 0).
struct ZuLimiterKey {
  enum LimiterType : ZuUInt8 {
    LimiterType_Global = 0,
    LimiterType_Bus = 1,
    LimiterType_Default = 2,
  };
  static const ZuUInt32 KeyInfoSize_ShortID = 32;
  static const ZuUInt32 KeyInfoSize_Depth = 29;
  static const ZuUInt32 KeyInfoSize_LimiterType = 3;

  ZuLimiterKey() : key(0) {}
  ZuLimiterKey(ZuUniqueID in_id, ZuUInt32 in_uDepth, LimiterType in_eType)
      : key((ZuUInt64)in_id | ((ZuUInt64)(in_uDepth & ((1u << KeyInfoSize_Depth) - 1)) << KeyInfoSize_ShortID) |
            ((ZuUInt64)in_eType << (KeyInfoSize_ShortID + KeyInfoSize_Depth))) {}

  ZuUniqueID ShortID() const { return (ZuUniqueID)key; }
  ZuUInt32 Depth() const { return (ZuUInt32)(key >> KeyInfoSize_ShortID) & ((1u << KeyInfoSize_Depth) - 1); }
  LimiterType Type() const { return (LimiterType)(key >> (KeyInfoSize_ShortID + KeyInfoSize_Depth)); }
  // True when this key's limiter comes before the other's in the table.
  bool ComesBefore(const ZuLimiterKey& in_r) const { return key > in_r.key; }

  ZuUInt64 key;
};

class CZuLimiter {
 public:
  struct Entry {
    ZuPriorityStruct key;  // the key the voice had when it was placed
    CZuPBI* pPBI;
  };
  // The sorted entries, with room kept at both ends: an insertion or removal moves the entries on
  // its shorter side, so voices entering or leaving near either end move only a few (voices of one
  // priority sort by age, and the oldest often end first).
  class EntryArray {
   public:
    EntryArray() {}
    ~EntryArray() { Term(); }
    ZuUInt32 Length() const { return m_uLength; }
    bool IsEmpty() const { return m_uLength == 0; }
    Entry& operator[](ZuUInt32 in_u) { return m_pItems[m_uHead + in_u]; }
    const Entry& operator[](ZuUInt32 in_u) const { return m_pItems[m_uHead + in_u]; }
    Entry* Data() { return m_pItems + m_uHead; }
    const Entry* begin() const { return m_pItems + m_uHead; }
    const Entry* end() const { return m_pItems + m_uHead + m_uLength; }
    // A value-initialised entry at in_uIndex (at most Length()); null when the storage cannot grow.
    Entry* Insert(ZuUInt32 in_uIndex);
    // Keeps order.
    void Erase(ZuUInt32 in_uIndex);
    void Term();

   private:
    EntryArray(const EntryArray&) = delete;
    EntryArray& operator=(const EntryArray&) = delete;

    Entry* m_pItems = nullptr;
    ZuUInt32 m_uHead = 0;  // free entries before the first
    ZuUInt32 m_uLength = 0;
    ZuUInt32 m_uCapacity = 0;
  };

  CZuLimiter(ZuUInt16 in_u16Max, bool in_bKillNewest, bool in_bAllowVirtual)
      : m_u16LimiterMax(in_u16Max),
        m_bDoesKillNewest(in_bKillNewest),
        m_bAllowUseVirtualBehavior(in_bAllowVirtual),
        pNextLightItem(nullptr),
        m_u16Current(0),
        m_u16CurrentVirtual(0) {}
  // Every voice leaves the limiter, which leaves the renderer's table.
  virtual ~CZuLimiter();

  // Inserts the voice at its key's place; the first voice enters the limiter into the renderer's
  // table. ZU_Fail when the list cannot grow.
  ZURESULT Add(CZuPBI* in_pPBI);
  // Takes the voice out; nothing when it is not in the limiter.
  void Remove(CZuPBI* in_pPBI);
  // Moves the voice to the key of its new priority, before the voice stores it. A priority that is
  // not finite changes nothing.
  void Update(ZuReal32 in_fNewPriority, CZuPBI* in_pPBI);
  // Per-frame enforcement: voices past the maximum are virtualized or kicked.
  void UpdateFlags();
  // Toggles the tie rule and re-sorts under it.
  void SwapOrdering();
  // Every voice leaves this limiter and drops it from its own list.
  void ClearVoices();

  void IncrementVirtual() { ++m_u16CurrentVirtual; }
  void DecrementVirtual() {
    if (m_u16CurrentVirtual) --m_u16CurrentVirtual;
  }

  // True when a orders before b (a gives way after b).
  bool OrdersBefore(const ZuPriorityStruct& a, const ZuPriorityStruct& b) const;
  const EntryArray& Voices() const { return m_sortedPBIList; }
  bool IsGlobal() const { return m_limiterKey.key == 0; }
  ZuUInt16 GetMaxInstances() const { return m_u16LimiterMax; }
  void SetMaxInstances(ZuUInt16 in_u16Max) { m_u16LimiterMax = in_u16Max; }
  ZuUInt16 GetCurrentCount() const { return m_u16Current; }
  ZuUInt16 GetCurrentVirtualCount() const { return m_u16CurrentVirtual; }
  bool IsEmpty() const { return m_u16Current == 0 && m_u16CurrentVirtual == 0; }

  ZuUInt16 m_u16LimiterMax;
  bool m_bDoesKillNewest;
  bool m_bAllowUseVirtualBehavior;
  CZuLimiter* pNextLightItem;
  ZuLimiterKey m_limiterKey;
  ZuUInt16 m_u16Current;
  ZuUInt16 m_u16CurrentVirtual;

 private:
  CZuLimiter(const CZuLimiter&) = delete;
  CZuLimiter& operator=(const CZuLimiter&) = delete;

  // Index of the entry with the key (out_bFound), else where the key would be inserted.
  ZuUInt32 Search(const ZuPriorityStruct& in_key, bool& out_bFound) const;
  // Index of the voice's entry: by its key, else by pointer. Length() when absent.
  ZuUInt32 Find(const CZuPBI* in_pPBI) const;
  void EraseAt(ZuUInt32 in_uIndex);

  EntryArray m_sortedPBIList;
};

// A voice's limiters: its sound's, a parent's and a bus's fit inside the voice, so a start makes no
// allocation for them.
typedef ZuArray<CZuLimiter*, CZuLimiter*, ZuHybridAllocator<4 * sizeof(CZuLimiter*), alignof(CZuLimiter*)>> ZuLimiters;

// A maximum from a float: negative or NaN give 0 (no limit), above 65535 gives 65535, fractions truncate.
ZuUInt16 ZuMaxInstancesFromFloat(ZuReal32 in_fValue);
