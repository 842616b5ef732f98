// The state of one playing MIDI note: the note-on that started it, its game object, the manager to
// tell when it is over, and three lists: the sounds to act on when the note ends, the voices of the
// note and the delayed plays of the note, each entry with what the note-off does to it. Counted
// without atomics: notes live on the audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"

class CZuActionPlayAndContinue;
class CZuMidiNoteState;
class CZuParameterNodeBase;
class CZuPBI;
class CZuRegisteredObj;

enum MidiEventActionType : ZuUInt8 {
  MidiEventActionType_NoAction = 0,
  MidiEventActionType_Play = 1,
  MidiEventActionType_Break = 2,
  MidiEventActionType_Stop = 3,
};

class CZuMidiNoteStateAware {
 public:
  virtual ~CZuMidiNoteStateAware() {}
  // The note has neither voices nor delayed plays left.
  virtual void OnNoteStateFinished(CZuMidiNoteState* in_pNoteState) = 0;
};

// Items in order of arrival. The first T_POOL items are the list's own; further ones come from the
// memory manager. Removed items wait on a free list for reuse and are freed with the list.
template <class T, ZuUInt32 T_POOL>
class ZuMidiNoteItemList {
 public:
  ZuMidiNoteItemList() : m_pFirst(nullptr), m_pLast(nullptr), m_pFree(nullptr), m_uCount(0), m_pool() {
    for (ZuUInt32 i = T_POOL; i > 0; --i) {
      m_pool[i - 1].pNextItem = m_pFree;
      m_pFree = &m_pool[i - 1];
    }
  }
  ~ZuMidiNoteItemList() {
    FreeChain(m_pFirst);
    FreeChain(m_pFree);
  }

  // A cleared item at the end; null when none can be had.
  T* Append() {
    T* p = m_pFree;
    if (p) {
      m_pFree = p->pNextItem;
    } else {
      p = static_cast<T*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T)));
      if (!p) return nullptr;
    }
    *p = T{};
    if (m_pLast)
      m_pLast->pNextItem = p;
    else
      m_pFirst = p;
    m_pLast = p;
    ++m_uCount;
    return p;
  }
  // The first item that in_match accepts goes to the free list; false when none does.
  template <class F>
  bool RemoveFirst(F&& in_match) {
    T* pPrev = nullptr;
    for (T* p = m_pFirst; p; pPrev = p, p = p->pNextItem) {
      if (!in_match(*p)) continue;
      if (pPrev)
        pPrev->pNextItem = p->pNextItem;
      else
        m_pFirst = p->pNextItem;
      if (m_pLast == p) m_pLast = pPrev;
      p->pNextItem = m_pFree;
      m_pFree = p;
      --m_uCount;
      return true;
    }
    return false;
  }

  T* First() const { return m_pFirst; }
  ZuUInt32 Count() const { return m_uCount; }

 private:
  ZuMidiNoteItemList(const ZuMidiNoteItemList&) = delete;
  ZuMidiNoteItemList& operator=(const ZuMidiNoteItemList&) = delete;

  bool IsPooled(const T* in_p) const { return in_p >= m_pool && in_p < m_pool + T_POOL; }
  void FreeChain(T* in_p) {
    while (in_p) {
      T* pNext = in_p->pNextItem;
      if (!IsPooled(in_p)) ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
      in_p = pNext;
    }
  }

  T* m_pFirst;
  T* m_pLast;
  T* m_pFree;
  ZuUInt32 m_uCount;
  T m_pool[T_POOL ? T_POOL : 1];
};

class CZuMidiNoteState {
 public:
  static const ZuUInt32 kPoolSize = 4;

  struct SoundItem {
    SoundItem* pNextItem;
    CZuParameterNodeBase* pSound;  // one reference
    MidiEventActionType eAction;
    ZuUInt16 uChanNote;            // channel << 8 | note
  };
  struct PBIItem {
    PBIItem* pNextItem;
    CZuPBI* pPBI;
    MidiEventActionType eAction;
  };
  struct ActionItem {
    ActionItem* pNextItem;
    CZuActionPlayAndContinue* pAction;
    MidiEventActionType eAction;
  };

  // Count 1, for the note-on played on the game object (not referenced); null when out of memory.
  static CZuMidiNoteState* Create(const ZuMidiEventEx& in_noteOn, CZuRegisteredObj* in_pGameObj);

  void AddRef() { ++m_lRef; }
  // Destroyed at zero: every sound of the list is released.
  void Release();

  // A sound to act on when the note ends; it gets a reference. False when no item can be had.
  bool AddSound(MidiEventActionType in_eAction, CZuParameterNodeBase* in_pSound, ZuUInt16 in_uChanNote);
  bool AttachPBI(MidiEventActionType in_eAction, CZuPBI* in_pPBI);
  bool AddAction(MidiEventActionType in_eAction, CZuActionPlayAndContinue* in_pAction);
  // The voice or delayed play leaves the note; when nothing of either is left, the manager is told.
  void DetachPBI(CZuPBI* in_pPBI);
  void RemoveAction(CZuActionPlayAndContinue* in_pAction);
  bool IsFinished() const { return m_PBIs.Count() == 0 && m_actions.Count() == 0; }

  ZuInt32 m_lRef;
  ZuMidiEventEx m_MidiEvent;
  CZuRegisteredObj* m_pGameObj;
  CZuMidiNoteStateAware* m_pNoteAware;
  ZuMidiNoteItemList<SoundItem, kPoolSize> m_sounds;
  ZuMidiNoteItemList<PBIItem, kPoolSize> m_PBIs;
  ZuMidiNoteItemList<ActionItem, 0> m_actions;

 private:
  CZuMidiNoteState(const ZuMidiEventEx& in_noteOn, CZuRegisteredObj* in_pGameObj)
      : m_lRef(1), m_MidiEvent(in_noteOn), m_pGameObj(in_pGameObj), m_pNoteAware(nullptr) {}
  ~CZuMidiNoteState();
  void NotifyIfFinished();
};
