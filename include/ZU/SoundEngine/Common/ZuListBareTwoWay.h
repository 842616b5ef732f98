// A list of caller-owned items linked both ways through their pNextLightItem and pPrevLightItem, so
// that an item leaves it without a search. The head holds only the first item and no item points
// back at it, so a head may be moved as a plain value (as a hash table's entries are).
#pragma once

#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

template <class T>
class ZuListBareTwoWay {
 public:
  typedef typename ZuListBare<T, ZuListBareLightNextItem>::Iterator Iterator;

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
    in_pItem->pPrevLightItem = nullptr;
    in_pItem->pNextLightItem = m_pFirst;
    if (m_pFirst) m_pFirst->pPrevLightItem = in_pItem;
    m_pFirst = in_pItem;
  }

  // ZU_Fail, with nothing changed, for an item that is not linked here.
  ZURESULT Remove(T* in_pItem) {
    T* pPrev = in_pItem->pPrevLightItem;
    if (pPrev ? pPrev->pNextLightItem != in_pItem : m_pFirst != in_pItem) return ZU_Fail;
    T* pNext = in_pItem->pNextLightItem;
    if (pPrev)
      pPrev->pNextLightItem = pNext;
    else
      m_pFirst = pNext;
    if (pNext) pNext->pPrevLightItem = pPrev;
    in_pItem->pNextLightItem = nullptr;
    in_pItem->pPrevLightItem = nullptr;
    return ZU_Success;
  }

  void RemoveAll() { m_pFirst = nullptr; }

 private:
  ZuListBareTwoWay(const ZuListBareTwoWay&) = delete;
  ZuListBareTwoWay& operator=(const ZuListBareTwoWay&) = delete;

  T* m_pFirst;
};
