// An array kept in ascending key order, searched by bisection; keys are unique. ZuSet is the form
// whose items are their own keys.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"

// Key-getter policies.
template <class T_KEY, class T_ITEM>
struct ZuGetArrayKey {
  static T_KEY& Get(T_ITEM& in_item) { return in_item.key; }
  static const T_KEY& Get(const T_ITEM& in_item) { return in_item.key; }
};

template <class T_KEY>
struct ZuGetArrayKeyItself {
  static T_KEY& Get(T_KEY& in_item) { return in_item; }
  static const T_KEY& Get(const T_KEY& in_item) { return in_item; }
};

// Compare policy: the key's own less-than.
template <class T_KEY>
struct ZuDefaultSortedKeyCompare {
  static bool Lesser(const T_KEY& a, const T_KEY& b) { return a < b; }
  static bool Equal(const T_KEY& a, const T_KEY& b) { return a == b; }
};

template <class T_KEY, class T_ITEM, class TAlloc = ZuArrayAllocatorDefault, class U_KEY = ZuGetArrayKey<T_KEY, T_ITEM>,
          class TGrowBy = ZuGrowByPolicy_Proportional, class TMovePolicy = ZuDefaultMovePolicy<T_ITEM>,
          class TComparePolicy = ZuDefaultSortedKeyCompare<T_KEY>>
class ZuSortedKeyArray : public ZuArray<T_ITEM, const T_ITEM&, TAlloc, TGrowBy, TMovePolicy> {
  typedef ZuArray<T_ITEM, const T_ITEM&, TAlloc, TGrowBy, TMovePolicy> Base;

 public:
  // The item with the key, or null.
  T_ITEM* Exists(const T_KEY& in_key) const {
    bool bFound;
    const ZuUInt32 pos = Search(in_key, bFound);
    return bFound ? this->m_pItems + pos : nullptr;
  }

  // The item with the key (out_bFound true), else the item at the insertion position (may be End).
  T_ITEM* BinarySearch(const T_KEY& in_key, bool& out_bFound) const {
    return this->m_pItems + Search(in_key, out_bFound);
  }

  // Index of the first item whose key is not less than in_key.
  ZuUInt32 LowerBounds(const T_KEY& in_key) const {
    bool bFound;
    return Search(in_key, bFound);
  }

  // The existing item, or a new default-constructed one at its sorted place with the key stored.
  // Null when out of memory (the array is unchanged).
  T_ITEM* Set(const T_KEY& in_key, bool& out_bExists) {
    T_ITEM* p = AddNoSetKey(in_key, out_bExists);
    if (p && !out_bExists) U_KEY::Get(*p) = in_key;
    return p;
  }
  T_ITEM* Set(const T_KEY& in_key) {
    bool bExists;
    return Set(in_key, bExists);
  }

  // As Set, but the caller stores the key (and must store in_key) in a new item.
  T_ITEM* AddNoSetKey(const T_KEY& in_key, bool& out_bExists) {
    const ZuUInt32 pos = Search(in_key, out_bExists);
    if (out_bExists) return this->m_pItems + pos;
    return Base::Insert(pos);
  }
  T_ITEM* AddNoSetKey(const T_KEY& in_key) {
    bool bExists;
    return AddNoSetKey(in_key, bExists);
  }

  // A copy of the item at its key's place; an item already there with that key is returned
  // unchanged. Null when out of memory.
  T_ITEM* Add(const T_ITEM& in_item) {
    const T_KEY& key = U_KEY::Get(in_item);
    bool bExists;
    const ZuUInt32 pos = Search(key, bExists);
    if (bExists) return this->m_pItems + pos;
    // in_item may live in this array; keep a copy across the insertion.
    T_ITEM copy(in_item);
    T_ITEM* p = Base::Insert(pos);
    if (p) *p = std::move(copy);
    return p;
  }

  // Removes the item with the key, keeping order; false when absent.
  bool Unset(const T_KEY& in_key) {
    bool bFound;
    const ZuUInt32 pos = Search(in_key, bFound);
    if (!bFound) return false;
    Base::Erase(pos);
    return true;
  }

  // The key of the item at in_uIndex changed: move it to its sorted place. Returns its new index.
  ZuUInt32 Reorder(ZuUInt32 in_uIndex) {
    if (in_uIndex >= this->m_uLength) return in_uIndex;
    ZuUInt32 dest = SortedPlaceBefore(in_uIndex);
    if (dest == in_uIndex) {
      const T_KEY& key = U_KEY::Get(this->m_pItems[in_uIndex]);
      while (dest + 1 < this->m_uLength && TComparePolicy::Lesser(U_KEY::Get(this->m_pItems[dest + 1]), key)) ++dest;
    }
    MoveItem(in_uIndex, dest);
    return dest;
  }

  // Many keys changed: insertion sort, which allocates nothing and is quick on nearly sorted arrays.
  void ReSortArray() {
    for (ZuUInt32 i = 1; i < this->m_uLength; ++i) MoveItem(i, SortedPlaceBefore(i));
  }

 protected:
  // Where the item at in_uIndex belongs among the items before it.
  ZuUInt32 SortedPlaceBefore(ZuUInt32 in_uIndex) const {
    const T_KEY& key = U_KEY::Get(this->m_pItems[in_uIndex]);
    ZuUInt32 dest = in_uIndex;
    while (dest > 0 && TComparePolicy::Lesser(key, U_KEY::Get(this->m_pItems[dest - 1]))) --dest;
    return dest;
  }

  void MoveItem(ZuUInt32 in_uFrom, ZuUInt32 in_uTo) {
    if (in_uFrom == in_uTo) return;
    T_ITEM* items = this->m_pItems;
    alignas(T_ITEM) unsigned char hold[sizeof(T_ITEM)];
    T_ITEM* pHold = reinterpret_cast<T_ITEM*>(hold);
    TMovePolicy::Relocate(pHold, items + in_uFrom, 1);
    if (in_uTo < in_uFrom)
      TMovePolicy::Shift(items + in_uTo + 1, items + in_uTo, in_uFrom - in_uTo);
    else
      TMovePolicy::Shift(items + in_uFrom, items + in_uFrom + 1, in_uTo - in_uFrom);
    TMovePolicy::Relocate(items + in_uTo, pHold, 1);
  }

  ZuUInt32 Search(const T_KEY& in_key, bool& out_bFound) const {
    return this->SearchPosition(
        in_key, [](const T_ITEM& a, const T_KEY& k) { return TComparePolicy::Lesser(U_KEY::Get(a), k); },
        [](const T_ITEM& a, const T_KEY& k) { return TComparePolicy::Equal(U_KEY::Get(a), k); }, out_bFound);
  }
};

template <class T_KEY, class TAlloc = ZuArrayAllocatorDefault, class TGrowBy = ZuGrowByPolicy_Proportional,
          class TMovePolicy = ZuDefaultMovePolicy<T_KEY>, class TComparePolicy = ZuDefaultSortedKeyCompare<T_KEY>>
class ZuSet
    : public ZuSortedKeyArray<T_KEY, T_KEY, TAlloc, ZuGetArrayKeyItself<T_KEY>, TGrowBy, TMovePolicy, TComparePolicy> {};
