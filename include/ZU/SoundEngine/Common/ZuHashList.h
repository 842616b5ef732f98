// Chained hash maps: the bucket of a key is the key modulo a prime bucket count, grown to the next
// prime of a fixed list when the table holds more than 0.9 entries per bucket.
// ZuHashListBare links the caller's objects (which carry their next link and key); ZuHashList owns
// its entries, each allocated alone in the list's memory category.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"

// The bucket counts, ascending.
#define ZU_HASH_PRIME_COUNT 27
extern const ZuUInt32 g_aZuHashPrimes[ZU_HASH_PRIME_COUNT];

// The smallest bucket count greater than in_uExpected; 0 when there is none.
ZuUInt32 ZuHashListNextPrime(ZuUInt32 in_uExpected);

// The 32 bits of a key that select its bucket: integers (64-bit ones too) by their low 32 bits,
// pointers by the low 32 bits of their address.
template <class T_KEY>
inline ZuUInt32 ZuHashKey(const T_KEY& in_key) {
  if constexpr (std::is_pointer<T_KEY>::value)
    return (ZuUInt32)(ZuUIntPtr)in_key;
  else
    return (ZuUInt32)(ZuUInt64)in_key;
}

// Mixes address bits so that aligned pointers spread over the buckets.
inline ZuUInt32 ZuHashMurmurFinalize32(ZuUInt32 x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

template <class K, class V>
struct MapStruct {
  K key;
  V item;
};

// Key policy of the bare form: the key is the item's member "key".
struct ZuDefaultHashListBarePolicy {
  template <class T_MAPSTRUCT>
  static const auto& Key(const T_MAPSTRUCT* in_pItem) {
    return in_pItem->key;
  }
  template <class T_KEY>
  static ZuUInt32 Hash(const T_KEY& in_key) {
    return ZuHashKey(in_key);
  }
};

template <class T_KEY, class T_MAPSTRUCT, class TAlloc = ZuArrayAllocatorDefault,
          class KEY_POLICY = ZuDefaultHashListBarePolicy, class U_NEXTITEM = ZuListBareNextItem>
class ZuHashListBare {
 public:
  typedef ZuArray<T_MAPSTRUCT*, T_MAPSTRUCT*, TAlloc, ZuGrowByPolicy_NoGrow> Table;

  struct Iterator {
    const ZuHashListBare* pTable;
    ZuUInt32 uiTable;
    T_MAPSTRUCT* pItem;

    Iterator& operator++() {
      pItem = U_NEXTITEM::Get(pItem);
      if (!pItem) {
        ++uiTable;
        pTable->SkipEmpty(uiTable, pItem);
      }
      return *this;
    }
    T_MAPSTRUCT* operator*() const { return pItem; }
    T_MAPSTRUCT* operator->() const { return pItem; }
    bool operator==(const Iterator& in_rOther) const { return pItem == in_rOther.pItem; }
    bool operator!=(const Iterator& in_rOther) const { return pItem != in_rOther.pItem; }
  };

  // Remembers the previous item of the chain so that the current one can be erased.
  struct IteratorEx : public Iterator {
    T_MAPSTRUCT* pPrevItem;

    IteratorEx& operator++() {
      pPrevItem = this->pItem;
      this->pItem = U_NEXTITEM::Get(this->pItem);
      if (!this->pItem) {
        pPrevItem = nullptr;
        ++this->uiTable;
        this->pTable->SkipEmpty(this->uiTable, this->pItem);
      }
      return *this;
    }
  };

  ZuHashListBare() : m_uiSize(0) {}

  // Buckets for about in_uExpected entries now (none when 0).
  ZURESULT Init(ZuUInt32 in_uExpected = 0) { return in_uExpected ? Resize(in_uExpected) : ZU_Success; }

  // Unlinks every object and frees the bucket array.
  void Term() {
    RemoveAll();
    m_table.Term();
  }

  ZuUInt32 Length() const { return m_uiSize; }
  bool IsEmpty() const { return m_uiSize == 0; }
  ZuUInt32 HashSize() const { return m_table.Length(); }

  T_MAPSTRUCT* Exists(const T_KEY& in_key) const {
    return HashSize() ? FindInBucket(in_key, Bucket(in_key)) : nullptr;
  }

  // Whether this very object is linked in the table.
  bool ExistsInList(const T_MAPSTRUCT* in_pItem) const {
    if (!HashSize()) return false;
    for (T_MAPSTRUCT* p = m_table[Bucket(KEY_POLICY::Key(in_pItem))]; p; p = U_NEXTITEM::Get(p))
      if (p == in_pItem) return true;
    return false;
  }

  // Links the object at the head of its bucket. Null when there are no buckets and none can be had.
  // The caller makes sure that its key is not in the table yet.
  T_MAPSTRUCT* Set(T_MAPSTRUCT* in_pItem) {
    if (!CheckSize()) return nullptr;
    Link(in_pItem);
    return in_pItem;
  }

  // The object with its key when there is one (out_bExists true), else links in_pItem.
  T_MAPSTRUCT* Set(T_MAPSTRUCT* in_pItem, bool& out_bExists) {
    T_MAPSTRUCT* p = Exists(KEY_POLICY::Key(in_pItem));
    out_bExists = p != nullptr;
    return p ? p : Set(in_pItem);
  }

  // Unlinks the object with the key and returns it (null when absent).
  T_MAPSTRUCT* Unset(const T_KEY& in_key) {
    if (!HashSize()) return nullptr;
    T_MAPSTRUCT** pLink = &m_table[Bucket(in_key)];
    for (T_MAPSTRUCT* p = *pLink; p; pLink = &U_NEXTITEM::Get(p), p = *pLink) {
      if (KEY_POLICY::Key(p) == in_key) {
        *pLink = U_NEXTITEM::Get(p);
        --m_uiSize;
        return p;
      }
    }
    return nullptr;
  }

  // Unlinks this very object; false when it is not in the table.
  bool RemoveItem(T_MAPSTRUCT* in_pItem) {
    if (!HashSize()) return false;
    T_MAPSTRUCT** pLink = &m_table[Bucket(KEY_POLICY::Key(in_pItem))];
    for (T_MAPSTRUCT* p = *pLink; p; pLink = &U_NEXTITEM::Get(p), p = *pLink) {
      if (p == in_pItem) {
        *pLink = U_NEXTITEM::Get(p);
        --m_uiSize;
        return true;
      }
    }
    return false;
  }

  // Unlinks the iterator's object; the result points to the object that followed it.
  IteratorEx Erase(const IteratorEx& in_rIter) {
    IteratorEx next = in_rIter;
    ++next;
    if (next.uiTable == in_rIter.uiTable) next.pPrevItem = in_rIter.pPrevItem;
    T_MAPSTRUCT* pNext = U_NEXTITEM::Get(in_rIter.pItem);
    if (in_rIter.pPrevItem)
      U_NEXTITEM::Get(in_rIter.pPrevItem) = pNext;
    else
      m_table[in_rIter.uiTable] = pNext;
    --m_uiSize;
    return next;
  }

  // Unlinks every object; the buckets stay.
  void RemoveAll() {
    for (ZuUInt32 i = 0; i < m_table.Length(); ++i) m_table[i] = nullptr;
    m_uiSize = 0;
  }

  Iterator Begin() const {
    Iterator it;
    it.pTable = this;
    it.uiTable = 0;
    it.pItem = nullptr;
    SkipEmpty(it.uiTable, it.pItem);
    return it;
  }
  IteratorEx BeginEx() const {
    IteratorEx it;
    static_cast<Iterator&>(it) = Begin();
    it.pPrevItem = nullptr;
    return it;
  }
  Iterator End() const {
    Iterator it;
    it.pTable = this;
    it.uiTable = HashSize();
    it.pItem = nullptr;
    return it;
  }
  Iterator begin() const { return Begin(); }
  Iterator end() const { return End(); }

  // Exactly in_uBuckets empty buckets, not one of the growth primes; false (table unchanged) when
  // out of memory.
  bool InitBuckets(ZuUInt32 in_uBuckets) {
    if (!m_table.Resize(in_uBuckets)) return false;
    RemoveAll();
    return true;
  }

  // Buckets for in_uExpected entries without growth on the way: at most 0.9 per bucket.
  ZURESULT Reserve(ZuUInt32 in_uExpected) {
    if (in_uExpected == 0) return ZU_Success;
    const ZuUInt64 need = ((ZuUInt64)in_uExpected - 1) * 10 / 9;
    if (HashSize() > need) return ZU_Success;
    return need > 0xFFFFFFFFull ? ZU_Fail : Resize((ZuUInt32)need);
  }

  // The smallest listed prime greater than in_uExpected becomes the bucket count. ZU_Fail, with the
  // table unchanged, past the last prime or when the new bucket array cannot be allocated.
  ZURESULT Resize(ZuUInt32 in_uExpected) {
    const ZuUInt32 uBuckets = ZuHashListNextPrime(in_uExpected);
    if (!uBuckets) return ZU_Fail;
    Table newTable;
    if (!newTable.Resize(uBuckets)) return ZU_Fail;
    for (ZuUInt32 b = 0; b < m_table.Length(); ++b) {
      T_MAPSTRUCT* p = m_table[b];
      while (p) {
        T_MAPSTRUCT* pNext = U_NEXTITEM::Get(p);
        T_MAPSTRUCT*& head = newTable[KEY_POLICY::Hash(KEY_POLICY::Key(p)) % uBuckets];
        U_NEXTITEM::Get(p) = head;
        head = p;
        p = pNext;
      }
    }
    m_table.Transfer(newTable);
    return ZU_Success;
  }

  // The load test made before a new key goes in: grows when there are no buckets or more than 0.9
  // entries per bucket. False only when there are no buckets and none could be allocated; a failed
  // growth of an existing table leaves it in use.
  bool CheckSize() {
    const ZuUInt32 uBuckets = HashSize();
    if (uBuckets == 0 || (ZuReal32)m_uiSize / (ZuReal32)uBuckets > 0.9f) Resize(uBuckets);
    return HashSize() != 0;
  }

 protected:
  T_MAPSTRUCT* FindInBucket(const T_KEY& in_key, ZuUInt32 in_uBucket) const {
    for (T_MAPSTRUCT* p = m_table[in_uBucket]; p; p = U_NEXTITEM::Get(p))
      if (KEY_POLICY::Key(p) == in_key) return p;
    return nullptr;
  }

  // At the head of its bucket; the table has buckets.
  void Link(T_MAPSTRUCT* in_pItem) { LinkAt(in_pItem, Bucket(KEY_POLICY::Key(in_pItem))); }
  void LinkAt(T_MAPSTRUCT* in_pItem, ZuUInt32 in_uBucket) {
    T_MAPSTRUCT*& head = m_table[in_uBucket];
    U_NEXTITEM::Get(in_pItem) = head;
    head = in_pItem;
    ++m_uiSize;
  }

  ZuUInt32 Bucket(const T_KEY& in_key) const { return KEY_POLICY::Hash(in_key) % m_table.Length(); }

  void SkipEmpty(ZuUInt32& io_uiTable, T_MAPSTRUCT*& out_pItem) const {
    while (io_uiTable < m_table.Length()) {
      out_pItem = m_table[io_uiTable];
      if (out_pItem) return;
      ++io_uiTable;
    }
    out_pItem = nullptr;
  }

  Table m_table;
  ZuUInt32 m_uiSize;

 private:
  ZuHashListBare(const ZuHashListBare&) = delete;
  ZuHashListBare& operator=(const ZuHashListBare&) = delete;
};

// An entry of ZuHashList.
template <class T_KEY, class T_ITEM>
struct ZuHashListItem {
  ZuHashListItem* pNextItem;
  MapStruct<T_KEY, T_ITEM> Assoc;
};

struct ZuHashListItemKeyPolicy {
  template <class T_ENTRY>
  static const auto& Key(const T_ENTRY* in_pItem) {
    return in_pItem->Assoc.key;
  }
  template <class T_KEY>
  static ZuUInt32 Hash(const T_KEY& in_key) {
    return ZuHashKey(in_key);
  }
};

template <class T_KEY, class T_ITEM, class TAlloc = ZuArrayAllocatorDefault>
class ZuHashList
    : private ZuHashListBare<T_KEY, ZuHashListItem<T_KEY, T_ITEM>, TAlloc, ZuHashListItemKeyPolicy> {
  typedef ZuHashListItem<T_KEY, T_ITEM> Item;
  typedef ZuHashListBare<T_KEY, Item, TAlloc, ZuHashListItemKeyPolicy> Base;

 public:
  typedef MapStruct<T_KEY, T_ITEM> Assoc;

  struct Iterator {
    typename Base::IteratorEx it;

    Iterator& operator++() {
      ++it;
      return *this;
    }
    Assoc& operator*() const { return it.pItem->Assoc; }
    Assoc* operator->() const { return &it.pItem->Assoc; }
    bool operator==(const Iterator& in_rOther) const { return it.pItem == in_rOther.it.pItem; }
    bool operator!=(const Iterator& in_rOther) const { return it.pItem != in_rOther.it.pItem; }
  };

  ZuHashList() {}
  ~ZuHashList() { Term(); }

  using Base::CheckSize;
  using Base::HashSize;
  using Base::Init;
  using Base::IsEmpty;
  using Base::Length;
  using Base::Reserve;
  using Base::Resize;

  // The value of the key, or null.
  T_ITEM* Exists(const T_KEY& in_key) const {
    Item* p = Base::Exists(in_key);
    return p ? &p->Assoc.item : nullptr;
  }

  // The value slot of the key's entry: the existing one, or a new default-constructed one. Null when
  // out of memory (nothing changed).
  T_ITEM* Set(const T_KEY& in_key) {
    bool bExists;
    return Set(in_key, bExists);
  }
  T_ITEM* Set(const T_KEY& in_key, bool& out_bExists) {
    // The bucket is computed once unless the table grows on the way.
    const ZuUInt32 uHash = ZuHashListItemKeyPolicy::Hash(in_key);
    const ZuUInt32 uBuckets = HashSize();
    ZuUInt32 uBucket = uBuckets ? uHash % uBuckets : 0;
    Item* p = uBuckets ? Base::FindInBucket(in_key, uBucket) : nullptr;
    out_bExists = p != nullptr;
    if (p) return &p->Assoc.item;
    if (!Base::CheckSize()) return nullptr;
    if (HashSize() != uBuckets) uBucket = uHash % HashSize();
    void* pMem = ZU::MemoryMgr::Malloc(TAlloc::kMemId, sizeof(Item));
    if (!pMem) return nullptr;
    p = static_cast<Item*>(pMem);
    ::new ((void*)&p->Assoc.key) T_KEY(in_key);
    ::new ((void*)&p->Assoc.item) T_ITEM();
    Base::LinkAt(p, uBucket);
    return &p->Assoc.item;
  }

  // Stores a copy of the value under the key; null when out of memory.
  T_ITEM* Set(const T_KEY& in_key, const T_ITEM& in_value) {
    T_ITEM* p = Set(in_key);
    if (p) *p = in_value;
    return p;
  }

  // False when the key is absent.
  bool Unset(const T_KEY& in_key) {
    Item* p = Base::Unset(in_key);
    if (!p) return false;
    FreeItem(p);
    return true;
  }

  // Removes the iterator's entry; the result points to the entry that followed it.
  Iterator Erase(const Iterator& in_rIter) {
    Item* p = in_rIter.it.pItem;
    Iterator next;
    next.it = Base::Erase(in_rIter.it);
    FreeItem(p);
    return next;
  }

  // Frees every entry; the buckets stay.
  void RemoveAll() {
    for (ZuUInt32 b = 0; b < this->m_table.Length(); ++b) {
      Item* p = this->m_table[b];
      while (p) {
        Item* pNext = p->pNextItem;
        FreeItem(p);
        p = pNext;
      }
    }
    Base::RemoveAll();
  }

  void Term() {
    RemoveAll();
    this->m_table.Term();
  }

  Iterator Begin() const {
    Iterator it;
    it.it = Base::BeginEx();
    return it;
  }
  Iterator BeginEx() const { return Begin(); }
  Iterator End() const {
    Iterator it;
    static_cast<typename Base::Iterator&>(it.it) = Base::End();
    it.it.pPrevItem = nullptr;
    return it;
  }
  Iterator begin() const { return Begin(); }
  Iterator end() const { return End(); }

 private:
  static void FreeItem(Item* in_pItem) {
    in_pItem->Assoc.item.~T_ITEM();
    in_pItem->Assoc.key.~T_KEY();
    ZU::MemoryMgr::Free(TAlloc::kMemId, in_pItem);
  }
};
