// A list of (key, value) entries kept in ascending key order, where an entry goes after every entry
// whose key is less than or equal to its own, so that equal keys keep their insertion order. A block
// of entries is made at Init; freed entries stay for reuse, and further ones are allocated one at a
// time. One thread at a time (the audio manager's lists run under the global lock).
#pragma once

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

template <class T_KEY, class T_VALUE, ZuMemPoolId T_MEMID, ZuUInt32 T_PREALLOC = 32>
class CZuMultiKeyList {
 public:
  struct Item {
    T_KEY key;
    T_VALUE item;
    Item* pNext;
  };

  // Walks the list; Erase through the list keeps it valid on the next entry.
  class Iterator {
   public:
    Iterator() : pItem(nullptr), pPrev(nullptr) {}
    Item& operator*() const { return *pItem; }
    Item* operator->() const { return pItem; }
    Iterator& operator++() {
      pPrev = pItem;
      pItem = pItem->pNext;
      return *this;
    }
    bool operator==(const Iterator& in_r) const { return pItem == in_r.pItem; }
    bool operator!=(const Iterator& in_r) const { return pItem != in_r.pItem; }

    Item* pItem;
    Item* pPrev;
  };

  CZuMultiKeyList() : m_pFirst(nullptr), m_pLast(nullptr), m_pFree(nullptr), m_pBlock(nullptr), m_uLength(0) {}
  ~CZuMultiKeyList() { Term(); }

  // The preallocated entries; ZU_InsufficientMemory when they cannot be had.
  ZURESULT Init() {
    Term();
    m_pBlock = (Item*)ZU::MemoryMgr::Malloc(T_MEMID, sizeof(Item) * T_PREALLOC);
    if (!m_pBlock) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < T_PREALLOC; ++i) {
      m_pBlock[i].pNext = m_pFree;
      m_pFree = &m_pBlock[i];
    }
    return ZU_Success;
  }

  // Frees every entry; the values are not touched.
  void Term() {
    RemoveAll();
    while (m_pFree) {
      Item* p = m_pFree;
      m_pFree = p->pNext;
      if (!IsPreallocated(p)) ZU::MemoryMgr::Free(T_MEMID, p);
    }
    if (m_pBlock) ZU::MemoryMgr::Free(T_MEMID, m_pBlock);
    m_pBlock = nullptr;
  }

  // The entry, placed after every entry of a key less than or equal to in_key; null when no entry
  // can be had (nothing is inserted).
  Item* Insert(T_KEY in_key, const T_VALUE& in_value) {
    Item* pNew = m_pFree;
    if (pNew)
      m_pFree = pNew->pNext;
    else if (!(pNew = (Item*)ZU::MemoryMgr::Malloc(T_MEMID, sizeof(Item))))
      return nullptr;
    pNew->key = in_key;
    pNew->item = in_value;
    pNew->pNext = nullptr;
    ++m_uLength;
    // Entries mostly arrive in key order: the tail is tested first.
    if (!m_pFirst) {
      m_pFirst = m_pLast = pNew;
    } else if (!(in_key < m_pLast->key)) {
      m_pLast->pNext = pNew;
      m_pLast = pNew;
    } else if (in_key < m_pFirst->key) {
      pNew->pNext = m_pFirst;
      m_pFirst = pNew;
    } else {
      Item* pPrev = NearestBelowOrAt(in_key);
      while (!(in_key < pPrev->pNext->key)) pPrev = pPrev->pNext;
      pNew->pNext = pPrev->pNext;
      pPrev->pNext = pNew;
    }
    m_aLastOfKey[Slot(in_key)] = pNew;  // it follows every entry of its key
    return pNew;
  }

  Iterator Begin() const {
    Iterator it;
    it.pItem = m_pFirst;
    return it;
  }
  Iterator End() const { return Iterator(); }

  // Unlinks the entry and keeps it for reuse; returns the iterator on the next entry.
  Iterator Erase(const Iterator& in_it) {
    Item* pItem = in_it.pItem;
    Iterator next;
    next.pItem = pItem->pNext;
    next.pPrev = in_it.pPrev;
    if (in_it.pPrev)
      in_it.pPrev->pNext = pItem->pNext;
    else
      m_pFirst = pItem->pNext;
    if (m_pLast == pItem) m_pLast = in_it.pPrev;
    Item*& rLast = m_aLastOfKey[Slot(pItem->key)];
    if (rLast == pItem) rLast = (in_it.pPrev && !(in_it.pPrev->key < pItem->key)) ? in_it.pPrev : nullptr;
    pItem->pNext = m_pFree;
    m_pFree = pItem;
    --m_uLength;
    return next;
  }

  // The entry that holds the value, or End().
  Iterator FindEx(const T_VALUE& in_value) const {
    for (Iterator it = Begin(); it != End(); ++it)
      if (it->item == in_value) return it;
    return End();
  }

  bool IsEmpty() const { return m_pFirst == nullptr; }
  ZuUInt32 Length() const { return m_uLength; }
  Item* First() const { return m_pFirst; }

  void RemoveAll() {
    while (m_pFirst) Erase(Begin());
  }

 private:
  CZuMultiKeyList(const CZuMultiKeyList&) = delete;
  CZuMultiKeyList& operator=(const CZuMultiKeyList&) = delete;

  // The last entries of recent keys, by key modulo kSlots: an entry of an equal or nearby smaller
  // key to start the walk from, instead of the head. Every slot holds an entry of the list or null.
  static const ZuUInt32 kSlots = 64;
  static ZuUInt32 Slot(T_KEY in_key) { return (ZuUInt32)in_key & (kSlots - 1); }

  // An entry whose key is at most in_key (the head's is, when called).
  Item* NearestBelowOrAt(T_KEY in_key) const {
    for (ZuUInt32 d = 0; d < kSlots; ++d) {
      Item* p = m_aLastOfKey[Slot(in_key - (T_KEY)d)];
      if (p && !(in_key < p->key)) return p;
    }
    return m_pFirst;
  }

  bool IsPreallocated(const Item* in_p) const {
    return m_pBlock && in_p >= m_pBlock && in_p < m_pBlock + T_PREALLOC;
  }

  Item* m_pFirst;
  Item* m_pLast;
  Item* m_pFree;
  Item* m_pBlock;
  ZuUInt32 m_uLength;
  Item* m_aLastOfKey[kSlots] = {};
};
