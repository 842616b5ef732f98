// Intrusive singly linked lists of caller-owned items: the list never allocates, so it cannot fail for
// lack of memory. The next link is a member of the item, named by the next-link policy.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// Next-link policies: Get returns a reference to the item's link member.
struct ZuListBareNextItem {
  template <class T>
  static T*& Get(T* in_pItem) {
    return in_pItem->pNextItem;
  }
};

struct ZuListBareLightNextItem {
  template <class T>
  static T*& Get(T* in_pItem) {
    return in_pItem->pNextLightItem;
  }
};

// Count policies.
class ZuCountPolicyNoCount {
 protected:
  static constexpr bool kHasCount = false;
  void ResetCount() {}
  void IncrementCount() {}
  void DecrementCount() {}
  ZuUInt32 StoredCount() const { return 0; }
  void SetCount(ZuUInt32) {}
};

class ZuCountPolicyWithCount {
 public:
  ZuCountPolicyWithCount() : m_ulNumListItems(0) {}

 protected:
  static constexpr bool kHasCount = true;
  void ResetCount() { m_ulNumListItems = 0; }
  void IncrementCount() { ++m_ulNumListItems; }
  void DecrementCount() { --m_ulNumListItems; }
  ZuUInt32 StoredCount() const { return m_ulNumListItems; }
  void SetCount(ZuUInt32 in_uCount) { m_ulNumListItems = in_uCount; }

 private:
  ZuUInt32 m_ulNumListItems;
};

// Last policies: with the last item kept, AddLast is constant time.
class ZuLastPolicyNoLast {
 protected:
  static constexpr bool kHasLast = false;
  template <class T>
  void SetLast(T*) {}
  void* StoredLast() const { return nullptr; }
};

class ZuLastPolicyWithLast {
 public:
  ZuLastPolicyWithLast() : m_pLast(nullptr) {}

 protected:
  static constexpr bool kHasLast = true;
  template <class T>
  void SetLast(T* in_pItem) {
    m_pLast = in_pItem;
  }
  void* StoredLast() const { return m_pLast; }

 private:
  void* m_pLast;
};

template <class T, class TNext = ZuListBareNextItem, class TCount = ZuCountPolicyNoCount,
          class TLast = ZuLastPolicyWithLast>
class ZuListBare : public TCount, public TLast {
 public:
  struct Iterator {
    T* pItem;

    Iterator& operator++() {
      pItem = TNext::Get(pItem);
      return *this;
    }
    T* operator*() const { return pItem; }
    T* operator->() const { return pItem; }
    bool operator==(const Iterator& in_rOther) const { return pItem == in_rOther.pItem; }
    bool operator!=(const Iterator& in_rOther) const { return pItem != in_rOther.pItem; }
  };

  // Remembers the previous item so that the current one can be erased or inserted before.
  struct IteratorEx : public Iterator {
    T* pPrevItem;

    IteratorEx& operator++() {
      pPrevItem = this->pItem;
      this->pItem = TNext::Get(this->pItem);
      return *this;
    }
  };

  ZuListBare() : m_pFirst(nullptr) {}

  // Items stay owned by the caller; only the list's own fields are cleared.
  void Term() { RemoveAll(); }

  Iterator Begin() const {
    Iterator it;
    it.pItem = m_pFirst;
    return it;
  }
  IteratorEx BeginEx() const {
    IteratorEx it;
    it.pItem = m_pFirst;
    it.pPrevItem = nullptr;
    return it;
  }
  Iterator End() const {
    Iterator it;
    it.pItem = nullptr;
    return it;
  }
  Iterator begin() const { return Begin(); }
  Iterator end() const { return End(); }

  T* First() const { return m_pFirst; }
  T* Last() const {
    if constexpr (TLast::kHasLast) {
      return static_cast<T*>(this->StoredLast());
    } else {
      T* p = m_pFirst;
      if (p)
        while (TNext::Get(p)) p = TNext::Get(p);
      return p;
    }
  }
  bool IsEmpty() const { return m_pFirst == nullptr; }

  ZuUInt32 Length() const {
    if constexpr (TCount::kHasCount) {
      return this->StoredCount();
    } else {
      ZuUInt32 n = 0;
      for (T* p = m_pFirst; p; p = TNext::Get(p)) ++n;
      return n;
    }
  }

  void AddFirst(T* in_pItem) {
    TNext::Get(in_pItem) = m_pFirst;
    if (!m_pFirst) this->SetLast(in_pItem);
    m_pFirst = in_pItem;
    this->IncrementCount();
  }

  void AddLast(T* in_pItem) {
    TNext::Get(in_pItem) = nullptr;
    T* pLast = Last();
    if (pLast)
      TNext::Get(pLast) = in_pItem;
    else
      m_pFirst = in_pItem;
    this->SetLast(in_pItem);
    this->IncrementCount();
  }

  // Inserts before the iterator's item (at the end when it is End); the iterator then points to the
  // new item.
  IteratorEx& Insert(IteratorEx& io_rIter, T* in_pItem) {
    TNext::Get(in_pItem) = io_rIter.pItem;
    if (io_rIter.pPrevItem)
      TNext::Get(io_rIter.pPrevItem) = in_pItem;
    else
      m_pFirst = in_pItem;
    if (!io_rIter.pItem) this->SetLast(in_pItem);
    io_rIter.pItem = in_pItem;
    this->IncrementCount();
    return io_rIter;
  }

  // Unlinks the item after in_pPrevItem (or the first when null).
  ZURESULT RemoveItem(T* in_pItem, T* in_pPrevItem) {
    if (!in_pItem) return ZU_Fail;
    T* pNext = TNext::Get(in_pItem);
    if (in_pPrevItem)
      TNext::Get(in_pPrevItem) = pNext;
    else
      m_pFirst = pNext;
    if (!pNext) this->SetLast(in_pPrevItem);
    this->DecrementCount();
    return ZU_Success;
  }

  ZURESULT Remove(T* in_pItem) {
    IteratorEx it = FindEx(in_pItem);
    if (!it.pItem) return ZU_Fail;
    return RemoveItem(it.pItem, it.pPrevItem);
  }

  ZURESULT RemoveFirst() { return m_pFirst ? RemoveItem(m_pFirst, nullptr) : ZU_Fail; }

  // Removes the iterator's item; the returned iterator points to the item that followed it.
  IteratorEx Erase(const IteratorEx& in_rIter) {
    IteratorEx next;
    next.pItem = TNext::Get(in_rIter.pItem);
    next.pPrevItem = in_rIter.pPrevItem;
    RemoveItem(in_rIter.pItem, in_rIter.pPrevItem);
    return next;
  }

  void RemoveAll() {
    m_pFirst = nullptr;
    this->SetLast(static_cast<T*>(nullptr));
    this->ResetCount();
  }

  // Takes over the other list's items; this list's own items are dropped from it first.
  void Transfer(ZuListBare& io_rSource) {
    if (&io_rSource == this) return;
    m_pFirst = io_rSource.m_pFirst;
    this->SetLast(static_cast<T*>(io_rSource.StoredLast()));
    this->SetCount(io_rSource.StoredCount());
    io_rSource.RemoveAll();
  }

  IteratorEx FindEx(const T* in_pItem) const {
    IteratorEx it = BeginEx();
    while (it.pItem && it.pItem != in_pItem) ++it;
    return it;
  }

 private:
  ZuListBare(const ZuListBare&) = delete;
  ZuListBare& operator=(const ZuListBare&) = delete;

  T* m_pFirst;
};

// The form without count and last item: one pointer.
template <class T, class TNext = ZuListBareLightNextItem>
using ZuListBareLight = ZuListBare<T, TNext, ZuCountPolicyNoCount, ZuLastPolicyNoLast>;
