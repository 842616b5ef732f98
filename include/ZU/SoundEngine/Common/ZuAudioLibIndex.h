// The object index: one table of authored objects per kind, keyed by ID, each under its own
// read-write lock. Game threads look objects up, the bank thread inserts, any thread releases.
#pragma once

#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadWriteLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuIndexableKeyPolicy {
  static ZuUniqueID Key(const CZuIndexable* in_pItem) { return in_pItem->m_key; }
  static ZuUInt32 Hash(ZuUniqueID in_key) { return in_key; }
};

// Bucket heads live in the object category; the chain link is the object's own pNextItem.
class ZuIndexableMap : public ZuHashListBare<ZuUniqueID, CZuIndexable, ZuArrayAllocatorNoAlign<ZuMemID_Object>,
                                             ZuIndexableKeyPolicy, ZuListBareNextItem> {};

class CZuIndexBase {
 public:
  CZuIndexBase() {}

  // Looks the key up under the read lock and takes one reference for the caller; null when the ID
  // is unknown or the object is being removed.
  CZuIndexable* GetPtrAndAddRef(ZuUniqueID in_key);

  // Inserts the object under its key, under the write lock. ZU_DuplicateUniqueID when the key is
  // already there, ZU_InvalidID for key 0, ZU_Fail when the table has no buckets and none can be had;
  // the table is unchanged on failure.
  ZURESULT SetIDToPtr(CZuIndexable* in_pObj);

  // Under the caller's lock.
  ZuUInt32 Length() const { return m_mapIDToPtr.Length(); }
  ZuUInt32 HashSize() const { return m_mapIDToPtr.HashSize(); }

  ZuReadWriteLock m_IndexLock;
  ZuIndexableMap m_mapIDToPtr;

 private:
  CZuIndexBase(const CZuIndexBase&) = delete;
  CZuIndexBase& operator=(const CZuIndexBase&) = delete;
};

class AutoIndexReadLock : public AutoReadLock {
 public:
  explicit AutoIndexReadLock(CZuIndexBase& in_table) : AutoReadLock(in_table.m_IndexLock) {}
};

class AutoIndexWriteLock : public AutoWriteLock {
 public:
  explicit AutoIndexWriteLock(CZuIndexBase& in_table) : AutoWriteLock(in_table.m_IndexLock) {}
};

class CZuAudioLibIndex {
 public:
  // Called for each dynamic sequence, outside the table's lock, before its opening reference is
  // released: the engine gives back the sequence's active playing-ID item there, and answers false
  // for a sequence that was closed already (its Close gave that reference back).
  typedef bool (*ZuIndexableReleaseFunc)(CZuIndexable& in_obj);

  static constexpr ZuUInt32 kInitialBuckets = 11;

  CZuAudioLibIndex() {}
  ~CZuAudioLibIndex() { Term(); }

  // Every table gets 11 empty buckets; false (and nothing kept) when an allocation fails.
  bool Init();
  // Releases the acoustic textures' references, then frees every bucket array.
  void Term();

  // At engine termination: one reference of each object whose ID has bit 31 set (the objects the
  // engine made for source plug-ins), in the node and custom-effect tables.
  void ReleaseTempObjects();
  // At engine termination: the opening reference of each dynamic sequence.
  void ReleaseDynamicSequences(ZuIndexableReleaseFunc in_pfnBeforeRelease = nullptr);

  CZuIndexBase& Table(CZuIndexable::ZuIndexableType in_eKind) { return m_AllIndex[in_eKind]; }

  CZuIndexable* GetPtrAndAddRef(CZuIndexable::ZuIndexableType in_eKind, ZuUniqueID in_key) {
    return m_AllIndex[in_eKind].GetPtrAndAddRef(in_key);
  }
  ZURESULT SetIDToPtr(CZuIndexable::ZuIndexableType in_eKind, CZuIndexable* in_pObj) {
    return m_AllIndex[in_eKind].SetIDToPtr(in_pObj);
  }

  // The typed look-up: T names its kind (T::kKind).
  template <class T>
  T* GetPtrAndAddRef(ZuUniqueID in_key) {
    return static_cast<T*>(m_AllIndex[T::kKind].GetPtrAndAddRef(in_key));
  }

  CZuIndexBase m_AllIndex[CZuIndexable::LAST_INDEX];

 private:
  CZuAudioLibIndex(const CZuAudioLibIndex&) = delete;
  CZuAudioLibIndex& operator=(const CZuAudioLibIndex&) = delete;

  // Releases one reference of every object of the table that the filter accepts (all when null)
  // and that in_pfnBeforeRelease (when given) lets go.
  void ReleaseEntries(CZuIndexable::ZuIndexableType in_eKind, bool (*in_pfnFilter)(const CZuIndexable&),
                      ZuIndexableReleaseFunc in_pfnBeforeRelease);
};

// Alive from the engine's Init to its Term.
extern CZuAudioLibIndex* g_pIndex;
