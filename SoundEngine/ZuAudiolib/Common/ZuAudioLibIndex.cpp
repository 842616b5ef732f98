#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"

#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

CZuAudioLibIndex* g_pIndex = nullptr;

CZuIndexable* CZuIndexBase::GetPtrAndAddRef(ZuUniqueID in_key) {
  AutoIndexReadLock lock(*this);
  CZuIndexable* pObj = m_mapIDToPtr.Exists(in_key);
  return (pObj && pObj->AddRefIfAlive()) ? pObj : nullptr;
}

ZURESULT CZuIndexBase::SetIDToPtr(CZuIndexable* in_pObj) {
  if (in_pObj->m_key == 0) return ZU_InvalidID;
  AutoIndexWriteLock lock(*this);
  if (m_mapIDToPtr.Exists(in_pObj->m_key)) return ZU_DuplicateUniqueID;
  return m_mapIDToPtr.Set(in_pObj) ? ZU_Success : ZU_Fail;
}

bool CZuAudioLibIndex::Init() {
  for (CZuIndexBase& table : m_AllIndex) {
    if (!table.m_mapIDToPtr.InitBuckets(kInitialBuckets)) {
      Term();
      return false;
    }
  }
  return true;
}

void CZuAudioLibIndex::Term() {
  ReleaseEntries(CZuIndexable::VirtualAcoustics, nullptr, nullptr);
  for (CZuIndexBase& table : m_AllIndex) {
    AutoIndexWriteLock lock(table);
    table.m_mapIDToPtr.Term();
  }
}

static bool IsTempObject(const CZuIndexable& in_obj) { return (in_obj.m_key & 0x80000000u) != 0; }

void CZuAudioLibIndex::ReleaseTempObjects() {
  ReleaseEntries(CZuIndexable::AudioNode, IsTempObject, nullptr);
  ReleaseEntries(CZuIndexable::FxCustom, IsTempObject, nullptr);
}

void CZuAudioLibIndex::ReleaseDynamicSequences(ZuIndexableReleaseFunc in_pfnBeforeRelease) {
  ReleaseEntries(CZuIndexable::DynamicSequences, nullptr, in_pfnBeforeRelease);
}

// Walking a chain while releasing its objects is unsafe: a destructor may release (and so unlink)
// the next one. So the chosen objects first leave the table for a private chain, each still held by
// the reference about to be released; one that others still hold goes back in before its release.
// The global lock comes first, as everywhere, so that destruction under it keeps the lock order.
void CZuAudioLibIndex::ReleaseEntries(CZuIndexable::ZuIndexableType in_eKind,
                                      bool (*in_pfnFilter)(const CZuIndexable&),
                                      ZuIndexableReleaseFunc in_pfnBeforeRelease) {
  CZuFunctionCritical globalLock;
  CZuIndexBase& table = m_AllIndex[in_eKind];
  CZuIndexable* pChosen = nullptr;
  {
    AutoIndexWriteLock lock(table);
    ZuIndexableMap& map = table.m_mapIDToPtr;
    for (ZuIndexableMap::IteratorEx it = map.BeginEx(); it != map.End();) {
      CZuIndexable* pObj = *it;
      if (in_pfnFilter && !in_pfnFilter(*pObj)) {
        ++it;
        continue;
      }
      it = map.Erase(it);
      pObj->pNextItem = pChosen;
      pChosen = pObj;
    }
  }
  while (pChosen) {
    CZuIndexable* pObj = pChosen;
    pChosen = pObj->pNextItem;
    pObj->pNextItem = nullptr;
    const bool bRelease = !in_pfnBeforeRelease || in_pfnBeforeRelease(*pObj);
    {
      AutoIndexWriteLock lock(table);
      if ((!bRelease || pObj->GetRefCount() > 1) && !table.m_mapIDToPtr.Exists(pObj->m_key))
        table.m_mapIDToPtr.Set(pObj);
    }
    if (bRelease) pObj->Release();
  }
}
