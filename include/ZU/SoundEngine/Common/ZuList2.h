// A singly linked list that owns its nodes (linked as a ZuListBare with count and last node). Init allocates a block of nodes at once; further nodes are
// allocated one by one. Removed nodes of the block are kept for reuse; other removed nodes are freed
// (ZuAllocAndFree) or kept too (ZuAllocAndKeep).
#pragma once

#include <new>
#include <utility>

#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuListAllocFlag { ZuAllocAndFree = 0, ZuAllocAndKeep = 1 };

struct ZuList2NextItem {
  template <class N>
  static N*& Get(N* in_pNode) {
    return in_pNode->pNextListItem;
  }
};

template <class T, class ARG_T = const T&, ZuListAllocFlag T_ALLOC_FLAG = ZuAllocAndFree,
          ZuMemPoolId T_MEMID = ZuMemID_Object>
class CZuList2 {
 public:
  struct ListItem {
    ListItem* pNextListItem;
    union {
      T Item;  // built and destroyed by the list, not by the node
    };
    ListItem() {}
    ~ListItem() {}
  };

 private:
  typedef ZuListBare<ListItem, ZuList2NextItem, ZuCountPolicyWithCount, ZuLastPolicyWithLast> Links;

 public:
  // Iterators over the nodes that give the items.
  struct Iterator : public Links::Iterator {
    typedef typename Links::Iterator Base;
    Iterator() {}
    Iterator(const Base& in_rBase) : Base(in_rBase) {}
    Iterator& operator++() {
      Base::operator++();
      return *this;
    }
    T& operator*() const { return this->pItem->Item; }
    T* operator->() const { return &this->pItem->Item; }
  };

  struct IteratorEx : public Links::IteratorEx {
    typedef typename Links::IteratorEx Base;
    IteratorEx() {}
    IteratorEx(const Base& in_rBase) : Base(in_rBase) {}
    IteratorEx& operator++() {
      Base::operator++();
      return *this;
    }
    T& operator*() const { return this->pItem->Item; }
    T* operator->() const { return &this->pItem->Item; }
  };

  CZuList2() : m_pFree(nullptr), m_pvMemStart(nullptr), m_ulMinNumListItems(0) {}
  ~CZuList2() { Term(); }

  // Allocates a block of in_ulMinNumListItems nodes; ZU_InsufficientMemory leaves the list unchanged.
  ZURESULT Init(ZuUInt32 in_ulMinNumListItems) {
    if (m_pvMemStart) return ZU_Success;
    if (in_ulMinNumListItems == 0) return ZU_Success;
    if ((ZuUInt64)in_ulMinNumListItems * sizeof(ListItem) > (ZuUInt64)(size_t)-1 / 2) return ZU_InsufficientMemory;
    void* pBlock = ZU::MemoryMgr::Malloc(T_MEMID, (size_t)in_ulMinNumListItems * sizeof(ListItem));
    if (!pBlock) return ZU_InsufficientMemory;
    m_pvMemStart = pBlock;
    m_ulMinNumListItems = in_ulMinNumListItems;
    ListItem* nodes = static_cast<ListItem*>(pBlock);
    for (ZuUInt32 i = 0; i < in_ulMinNumListItems; ++i) {
      ListItem* p = ::new ((void*)(nodes + i)) ListItem();
      p->pNextListItem = m_pFree;
      m_pFree = p;
    }
    return ZU_Success;
  }

  // Destroys every item, frees every node and the block, and clears all fields.
  void Term() {
    ListItem* p = m_list.First();
    while (p) {
      ListItem* pNext = p->pNextListItem;
      p->Item.~T();
      if (InBlock(p)) {
        p->pNextListItem = m_pFree;
        m_pFree = p;
      } else {
        FreeNode(p);
      }
      p = pNext;
    }
    m_list.RemoveAll();
    p = m_pFree;
    while (p) {
      ListItem* pNext = p->pNextListItem;
      if (!InBlock(p)) FreeNode(p);
      p = pNext;
    }
    if (m_pvMemStart) ZU::MemoryMgr::Free(T_MEMID, m_pvMemStart);
    m_pFree = nullptr;
    m_pvMemStart = nullptr;
    m_ulMinNumListItems = 0;
  }

  // Each returns the new item, or null when no node can be had.
  T* AddFirst() { return Add(true); }
  T* AddFirst(ARG_T in_item) { return Add(true, in_item); }
  T* AddLast() { return Add(false); }
  T* AddLast(ARG_T in_item) { return Add(false, in_item); }

  ZURESULT Remove(ARG_T in_item) {
    IteratorEx it = FindEx(in_item);
    if (!it.pItem) return ZU_Fail;
    Erase(it);
    return ZU_Success;
  }

  ZURESULT RemoveFirst() {
    if (m_list.IsEmpty()) return ZU_Fail;
    Erase(BeginEx());
    return ZU_Success;
  }

  void RemoveAll() {
    while (!m_list.IsEmpty()) RemoveFirst();
  }

  // Removes the iterator's item; the result points to the item that followed it.
  IteratorEx Erase(const IteratorEx& in_rIter) {
    ListItem* p = in_rIter.pItem;
    IteratorEx next = m_list.Erase(in_rIter);
    p->Item.~T();
    ReleaseNode(p);
    return next;
  }

  IteratorEx FindEx(ARG_T in_item) const {
    IteratorEx it = BeginEx();
    while (it.pItem && !(it.pItem->Item == in_item)) ++it;
    return it;
  }
  T* Exists(ARG_T in_item) const {
    IteratorEx it = FindEx(in_item);
    return it.pItem ? &it.pItem->Item : nullptr;
  }

  T* First() const { return m_list.First() ? &m_list.First()->Item : nullptr; }
  T* Last() const { return m_list.Last() ? &m_list.Last()->Item : nullptr; }
  bool IsEmpty() const { return m_list.IsEmpty(); }
  ZuUInt32 Length() const { return m_list.Length(); }

  Iterator Begin() const { return m_list.Begin(); }
  IteratorEx BeginEx() const { return m_list.BeginEx(); }
  Iterator End() const { return m_list.End(); }
  Iterator begin() const { return Begin(); }
  Iterator end() const { return End(); }

 private:
  CZuList2(const CZuList2&) = delete;
  CZuList2& operator=(const CZuList2&) = delete;

  bool InBlock(const ListItem* in_p) const {
    const ListItem* nodes = static_cast<const ListItem*>(m_pvMemStart);
    return nodes && in_p >= nodes && in_p < nodes + m_ulMinNumListItems;
  }

  ListItem* NewNode() {
    if (m_pFree) {
      ListItem* p = m_pFree;
      m_pFree = p->pNextListItem;
      return p;
    }
    void* pMem = ZU::MemoryMgr::Malloc(T_MEMID, sizeof(ListItem));
    return pMem ? ::new (pMem) ListItem() : nullptr;
  }

  void ReleaseNode(ListItem* in_p) {
    if (T_ALLOC_FLAG == ZuAllocAndKeep || InBlock(in_p)) {
      in_p->pNextListItem = m_pFree;
      m_pFree = in_p;
    } else {
      FreeNode(in_p);
    }
  }

  void FreeNode(ListItem* in_p) {
    in_p->~ListItem();
    ZU::MemoryMgr::Free(T_MEMID, in_p);
  }

  // The item is built before the node is linked, so in_args may refer to one of our own items.
  template <class... Args>
  T* Add(bool in_bFirst, Args&&... in_args) {
    ListItem* p = NewNode();
    if (!p) return nullptr;
    ::new ((void*)&p->Item) T(std::forward<Args>(in_args)...);
    if (in_bFirst)
      m_list.AddFirst(p);
    else
      m_list.AddLast(p);
    return &p->Item;
  }

  Links m_list;  // first, last and count of the nodes in use
  ListItem* m_pFree;
  void* m_pvMemStart;
  ZuUInt32 m_ulMinNumListItems;
};
