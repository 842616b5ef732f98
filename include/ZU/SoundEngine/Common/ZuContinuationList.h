// The steps of a chain of items that sequence containers play one after another: per container its
// play state, loop state and the multi-play node the chain passes through. Counted without atomics:
// every holder runs on the audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuContainerBaseInfo.h"
#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuSmartPtr.h"

class CZuContinuationList;

class CZuContinueListItem {
 public:
  CZuContinueListItem() : m_pContainerInfo(nullptr), m_LoopingInfo{0, 0, 0}, m_pAlternateContList(nullptr) {}
  ~CZuContinueListItem();
  // References the other's container and multi-play node and clones its container info (null when
  // the clone cannot be made).
  CZuContinueListItem& operator=(const CZuContinueListItem& in_r);

  CZuSmartPtr<CZuRanSeqCntr> m_pContainer;
  CZuContainerBaseInfo* m_pContainerInfo;  // owned
  ZuLoop m_LoopingInfo;
  CZuSmartPtr<CZuMultiPlayNode> m_pMultiPlayNode;
  CZuContinuationList* m_pAlternateContList;  // not counted

 private:
  CZuContinueListItem(const CZuContinueListItem&) = delete;
};

// Pointers and bits only: the list's array may move items as bytes.
template <>
struct ZuIsTriviallyRelocatable<CZuContinueListItem> : std::true_type {};

class CZuContinuationList {
 public:
  // Empty, count 1; null when out of memory.
  static CZuContinuationList* Create();

  void AddRef() { ++m_iRefCount; }
  void Release() {
    if (--m_iRefCount == 0) {
      Term();
      this->~CZuContinuationList();
      ZU::MemoryMgr::Free(ZuMemID_Object, this);
    }
  }
  // Gives each multi-play node its alternate list back, then destroys the steps.
  void Term();

  ZuArray<CZuContinueListItem, const CZuContinueListItem&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listItems;
  ZuInt32 m_iRefCount;

 private:
  CZuContinuationList() : m_iRefCount(1) {}
  ~CZuContinuationList() {}
};
