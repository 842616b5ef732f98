// A list of caller-owned items linked both ways (through pNextLightItem and pPrevLightItem unless a
// link policy names other fields), so that an item leaves it without a search. The head holds only
// the first item and no item points back at it, so a head may be moved as a plain value (as a hash
// table's entries are).
#pragma once

#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

// Link policies: Get gives the next item's field (as ZuListBare's policies do), Prev the previous one's.
struct ZuListBareTwoWayLightItem : ZuListBareLightNextItem {
  template <class T>
  static T*& Prev(T* in_pItem) {
    return in_pItem->pPrevLightItem;
  }
};

template <class T, class U_LINKS = ZuListBareTwoWayLightItem>
class ZuListBareTwoWay {
 public:
  typedef typename ZuListBare<T, U_LINKS>::Iterator Iterator;

  ZuListBareTwoWay() : m_pFirst(nullptr) {}

  T* First() const { return m_pFirst; }
  bool IsEmpty() const { return m_pFirst == nullptr; }
  Iterator begin() const {
    Iterator it;
    it.pItem = m_pFirst;
    return it;
  }
  Iterator end() const {
    Iterator it;
    it.pItem = nullptr;
    return it;
  }

  void AddFirst(T* in_pItem) {
    U_LINKS::Prev(in_pItem) = nullptr;
    U_LINKS::Get(in_pItem) = m_pFirst;
    if (m_pFirst) U_LINKS::Prev(m_pFirst) = in_pItem;
    m_pFirst = in_pItem;
  }

  // ZU_Fail, with nothing changed, for an item that is not linked here.
  ZURESULT Remove(T* in_pItem) {
    T* pPrev = U_LINKS::Prev(in_pItem);
    if (pPrev ? U_LINKS::Get(pPrev) != in_pItem : m_pFirst != in_pItem) return ZU_Fail;
    T* pNext = U_LINKS::Get(in_pItem);
    if (pPrev)
      U_LINKS::Get(pPrev) = pNext;
    else
      m_pFirst = pNext;
    if (pNext) U_LINKS::Prev(pNext) = pPrev;
    U_LINKS::Get(in_pItem) = nullptr;
    U_LINKS::Prev(in_pItem) = nullptr;
    return ZU_Success;
  }

  void RemoveAll() { m_pFirst = nullptr; }

 private:
  ZuListBareTwoWay(const ZuListBareTwoWay&) = delete;
  ZuListBareTwoWay& operator=(const ZuListBareTwoWay&) = delete;

  T* m_pFirst;
};
