// A list of listeners that may change while it is being told of something: a listener can remove
// itself, add another, or have the list emptied from inside its call. Every item carries the tag of the
// last dispatch that called it, so a dispatch that restarts after a change skips the ones it has done,
// without copying the list.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

template <class T>
class ZuNotificationSafeArray {
 public:
  struct Item {
    T value;
    ZuUInt8 uLastNotificationTag;
  };
  typedef ZuArray<Item, const Item&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> Items;

  static constexpr ZuUInt8 kItemsChanged = 1;
  static constexpr ZuUInt8 kScheduledForDestruction = 2;
  static constexpr ZuUInt8 kCountShift = 2;
  static constexpr ZuUInt8 kMaxNested = 63;  // six bits

  ZuNotificationSafeArray() : m_uState(0), m_uNotificationTag(0) {}

  void Transfer(ZuNotificationSafeArray& io_other) {
    m_items.Transfer(io_other.m_items);
    m_uState = io_other.m_uState;
    m_uNotificationTag = io_other.m_uNotificationTag;
    io_other.m_uState = 0;
  }

  // Appended with the current tag, so that a running dispatch does not call it. A value already
  // present is not added twice (ZU_Success). ZU_InsufficientMemory when the array cannot grow.
  ZURESULT Add(T in_value) {
    if (Find(in_value) >= 0) return ZU_Success;
    Item* p = m_items.AddLast();
    if (!p) return ZU_InsufficientMemory;
    p->value = in_value;
    p->uLastNotificationTag = m_uNotificationTag;
    MarkChanged();
    return ZU_Success;
  }

  // The following items shift down, keeping their order. ZU_Fail when absent.
  ZURESULT Remove(T in_value) {
    const int i = Find(in_value);
    if (i < 0) return ZU_Fail;
    m_items.Erase((ZuUInt32)i);
    MarkChanged();
    return ZU_Success;
  }

  bool Contains(T in_value) const { return Find(in_value) >= 0; }

  void SetEmpty() {
    if (m_items.IsEmpty()) return;
    m_items.RemoveAll();
    MarkChanged();
  }
  void Term() { m_items.Term(); }

  // Room for in_uExtra more items, so that moves into this array cannot fail half-way.
  ZURESULT ReserveExtra(ZuUInt32 in_uExtra) { return m_items.ReserveExtra(in_uExtra); }

  // Moves the items for which in_matches(value) holds into io_dest, where each takes io_dest's current
  // tag: a tag kept from another array could equal the next tag io_dest hands out, and the item would
  // be skipped by io_dest's next dispatch. io_dest must have room (ReserveExtra). Returns the number
  // moved.
  template <class Matches>
  ZuUInt32 MoveMatchingTo(ZuNotificationSafeArray& io_dest, Matches in_matches) {
    ZuUInt32 moved = 0;
    for (ZuUInt32 i = 0; i < m_items.Length();) {
      if (!in_matches(m_items[i].value)) {
        ++i;
        continue;
      }
      if (io_dest.Find(m_items[i].value) < 0) {
        Item* p = io_dest.m_items.AddLast();
        if (p) {
          p->value = m_items[i].value;
          p->uLastNotificationTag = io_dest.m_uNotificationTag;
        }
        io_dest.MarkChanged();
      }
      m_items.Erase(i);
      ++moved;
    }
    if (moved) MarkChanged();
    return moved;
  }
  // Moves each item for which in_dest(value) names another array into that array, taking its current
  // tag. The arrays must have room; an item that still cannot be added is dropped, never left behind.
  template <class Dest>
  void MoveEachTo(Dest in_dest) {
    bool bMoved = false;
    for (ZuUInt32 i = 0; i < m_items.Length();) {
      ZuNotificationSafeArray* pDest = in_dest(m_items[i].value);
      if (!pDest || pDest == this) {
        ++i;
        continue;
      }
      pDest->Add(m_items[i].value);
      m_items.Erase(i);
      bMoved = true;
    }
    if (bMoved) MarkChanged();
  }
  template <class Matches>
  ZuUInt32 CountMatching(Matches in_matches) const {
    ZuUInt32 n = 0;
    for (ZuUInt32 i = 0; i < m_items.Length(); ++i)
      if (in_matches(m_items[i].value)) ++n;
    return n;
  }

  // Moves every item into io_dest, where each takes io_dest's current tag; io_dest must have room.
  void MoveAllTo(ZuNotificationSafeArray& io_dest) {
    for (ZuUInt32 i = 0; i < m_items.Length(); ++i) {
      if (io_dest.Find(m_items[i].value) >= 0) continue;
      Item* p = io_dest.m_items.AddLast();
      if (!p) continue;
      p->value = m_items[i].value;
      p->uLastNotificationTag = io_dest.m_uNotificationTag;
      io_dest.MarkChanged();
    }
    SetEmpty();
  }

  // Calls in_call(value) once for every item, also when items come and go during the calls. in_self()
  // gives the array's current address: an array that lives inside a growing array of items may move
  // during a call. A dispatch nested deeper than the count can hold is not made.
  template <class Self, class Call>
  static void DispatchCallbacks(Self in_self, Call in_call) {
    ZuNotificationSafeArray* p = in_self();
    if (p->NotificationsToSend() == kMaxNested) return;
    const ZuUInt8 tag = ++p->m_uNotificationTag;
    p->m_uState = (ZuUInt8)(p->m_uState + (1u << kCountShift));
    for (;;) {
      for (ZuUInt32 i = 0; i < p->m_items.Length(); ++i) {
        Item& it = p->m_items[i];
        if (it.uLastNotificationTag == tag) continue;
        it.uLastNotificationTag = tag;
        const T value = it.value;
        in_call(value);
        p = in_self();
        if (p->m_uState & (kItemsChanged | kScheduledForDestruction)) break;
      }
      if ((p->m_uState & kItemsChanged) && !(p->m_uState & kScheduledForDestruction)) {
        p->m_uState &= (ZuUInt8)~kItemsChanged;
        continue;
      }
      break;
    }
    p->m_uState = (ZuUInt8)(p->m_uState - (1u << kCountShift));
  }
  template <class Call>
  void DispatchCallbacks(Call in_call) {
    DispatchCallbacks([this] { return this; }, in_call);
  }

  ZuUInt8 NotificationsToSend() const { return (ZuUInt8)(m_uState >> kCountShift); }
  bool IsDispatching() const { return NotificationsToSend() != 0; }
  bool IsScheduledForDestruction() const { return (m_uState & kScheduledForDestruction) != 0; }
  void SetScheduledForDestruction(bool in_b) {
    m_uState = (ZuUInt8)(in_b ? (m_uState | kScheduledForDestruction) : (m_uState & ~kScheduledForDestruction));
  }

  ZuUInt32 Length() const { return m_items.Length(); }
  bool IsEmpty() const { return m_items.IsEmpty(); }
  T At(ZuUInt32 in_i) const { return m_items[in_i].value; }

 private:
  int Find(T in_value) const {
    for (ZuUInt32 i = 0; i < m_items.Length(); ++i)
      if (m_items[i].value == in_value) return (int)i;
    return -1;
  }
  void MarkChanged() {
    if (IsDispatching()) m_uState |= kItemsChanged;
  }

  Items m_items;
  ZuUInt8 m_uState;  // bit 0 items changed, bit 1 scheduled for destruction, bits 2-7 running dispatches
  ZuUInt8 m_uNotificationTag;
};

template <class T>
struct ZuIsTriviallyRelocatable<ZuNotificationSafeArray<T>> : std::true_type {};
