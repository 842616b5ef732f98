#include "ZU/SoundEngine/Common/ZuLimiter.h"

#include <string.h>

#include <algorithm>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

ZuUInt16 ZuMaxInstancesFromFloat(ZuReal32 in_fValue) {
  if (!(in_fValue > 0.f)) return 0;  // negative, zero and NaN: no limit
  if (in_fValue >= 65535.f) return 65535;
  return (ZuUInt16)in_fValue;
}

CZuLimiter::~CZuLimiter() { ClearVoices(); }

namespace {
// Free entries to keep before the first when an insertion at the front (or else at the back) ran
// out of room: at least one on that side.
ZuUInt32 HeadRoom(ZuUInt32 in_uFree, bool in_bFront) { return in_bFront ? in_uFree - in_uFree / 4 : in_uFree / 4; }
}  // namespace

CZuLimiter::Entry* CZuLimiter::EntryArray::Insert(ZuUInt32 in_uIndex) {
  if (in_uIndex > m_uLength) return nullptr;
  const bool bFront = in_uIndex <= m_uLength - in_uIndex;  // the shorter side moves
  if (bFront ? m_uHead == 0 : m_uHead + m_uLength == m_uCapacity) {
    // No room on that side: the free entries are shared out again between both ends while at least
    // a quarter is free (so that a run of insertions at one end moves the whole list rarely), else
    // the storage doubles. The side that ran out gets three quarters of them: voices mostly enter at
    // one end and leave at the other, so that side runs out again first.
    const ZuUInt32 uFree = m_uCapacity - m_uLength;
    if (uFree > 0 && uFree >= m_uCapacity / 4) {
      const ZuUInt32 uHead = HeadRoom(uFree, bFront);
      memmove(m_pItems + uHead, m_pItems + m_uHead, m_uLength * sizeof(Entry));
      m_uHead = uHead;
    } else {
      const ZuUInt64 uWant = m_uCapacity ? (ZuUInt64)m_uCapacity * 2 : 8;
      if (uWant > 0xFFFFFFFFu || uWant * sizeof(Entry) > (ZuUInt64)(size_t)-1 / 2) return nullptr;
      Entry* pNew = static_cast<Entry*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, (size_t)uWant * sizeof(Entry)));
      if (!pNew) return nullptr;
      const ZuUInt32 uHead = HeadRoom((ZuUInt32)uWant - m_uLength, bFront);
      if (m_pItems) {
        memcpy(pNew + uHead, m_pItems + m_uHead, m_uLength * sizeof(Entry));
        ZU::MemoryMgr::Free(ZuMemID_Object, m_pItems);
      }
      m_pItems = pNew;
      m_uHead = uHead;
      m_uCapacity = (ZuUInt32)uWant;
    }
  }
  // A voice usually enters or leaves at an end: nothing moves then, and no call is made for it.
  Entry* const pFirst = m_pItems + m_uHead;
  if (bFront) {
    if (in_uIndex) memmove(pFirst - 1, pFirst, in_uIndex * sizeof(Entry));
    --m_uHead;
  } else if (in_uIndex < m_uLength) {
    memmove(pFirst + in_uIndex + 1, pFirst + in_uIndex, (m_uLength - in_uIndex) * sizeof(Entry));
  }
  ++m_uLength;
  Entry* p = m_pItems + m_uHead + in_uIndex;
  *p = Entry{};
  return p;
}

void CZuLimiter::EntryArray::Erase(ZuUInt32 in_uIndex) {
  if (in_uIndex >= m_uLength) return;
  Entry* const pFirst = m_pItems + m_uHead;
  const ZuUInt32 uTail = m_uLength - in_uIndex - 1;
  if (in_uIndex < uTail) {
    if (in_uIndex) memmove(pFirst + 1, pFirst, in_uIndex * sizeof(Entry));
    ++m_uHead;
  } else if (uTail) {
    memmove(pFirst + in_uIndex, pFirst + in_uIndex + 1, uTail * sizeof(Entry));
  }
  --m_uLength;
}

void CZuLimiter::EntryArray::Term() {
  if (m_pItems) ZU::MemoryMgr::Free(ZuMemID_Object, m_pItems);
  m_pItems = nullptr;
  m_uHead = m_uLength = m_uCapacity = 0;
}

bool CZuLimiter::OrdersBefore(const ZuPriorityStruct& a, const ZuPriorityStruct& b) const {
  if (a.priority != b.priority) return a.priority > b.priority;
  if (m_bDoesKillNewest) {
    if (a.seqID != b.seqID) return a.seqID < b.seqID;
    return a.pipelineID < b.pipelineID;
  }
  if (a.seqID != b.seqID) return a.seqID > b.seqID;
  return a.pipelineID > b.pipelineID;
}

ZuUInt32 CZuLimiter::Search(const ZuPriorityStruct& in_key, bool& out_bFound) const {
  // Voices of one priority sort by age, so a new one usually belongs at one end: looked at first.
  const ZuUInt32 n = m_sortedPBIList.Length();
  out_bFound = false;
  if (n == 0 || OrdersBefore(in_key, m_sortedPBIList[0].key)) return 0;
  if (OrdersBefore(m_sortedPBIList[n - 1].key, in_key)) return n;
  ZuUInt32 lo = 0, count = n;
  while (count > 0) {
    const ZuUInt32 half = count / 2;
    const ZuUInt32 mid = lo + half;
    if (OrdersBefore(m_sortedPBIList[mid].key, in_key)) {
      lo = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  out_bFound = lo < m_sortedPBIList.Length() && !OrdersBefore(in_key, m_sortedPBIList[lo].key);
  return lo;
}

ZuUInt32 CZuLimiter::Find(const CZuPBI* in_pPBI) const {
  // The oldest or the newest voice leaves most often.
  const ZuUInt32 n = m_sortedPBIList.Length();
  if (n && m_sortedPBIList[n - 1].pPBI == in_pPBI) return n - 1;
  if (n && m_sortedPBIList[0].pPBI == in_pPBI) return 0;
  bool bFound;
  const ZuUInt32 i = Search(in_pPBI->GetPriorityKey(), bFound);
  if (bFound && m_sortedPBIList[i].pPBI == in_pPBI) return i;
  // The voice's key and ours should agree; a voice is never left behind when they do not.
  for (ZuUInt32 j = 0; j < m_sortedPBIList.Length(); ++j)
    if (m_sortedPBIList[j].pPBI == in_pPBI) return j;
  return m_sortedPBIList.Length();
}

ZURESULT CZuLimiter::Add(CZuPBI* in_pPBI) {
  Entry e{};
  e.key = in_pPBI->GetPriorityKey();
  e.pPBI = in_pPBI;
  // A new voice usually belongs at one end (Search looks there first too): no call for it then.
  const ZuUInt32 n = m_sortedPBIList.Length();
  ZuUInt32 pos;
  if (n == 0 || OrdersBefore(e.key, m_sortedPBIList[0].key)) {
    pos = 0;
  } else if (OrdersBefore(m_sortedPBIList[n - 1].key, e.key)) {
    pos = n;
  } else {
    bool bFound;
    pos = Search(e.key, bFound);
  }
  Entry* p = m_sortedPBIList.Insert(pos);
  if (!p) return ZU_Fail;
  *p = e;
  if (m_u16Current++ == 0) CZuURenderer::AddLimiter(this);
  if (in_pPBI->m_bIsVirtual) ++m_u16CurrentVirtual;
  return ZU_Success;
}

void CZuLimiter::EraseAt(ZuUInt32 in_uIndex) {
  CZuPBI* pPBI = m_sortedPBIList[in_uIndex].pPBI;
  m_sortedPBIList.Erase(in_uIndex);
  if (pPBI->m_bIsVirtual) DecrementVirtual();
  if (m_u16Current) --m_u16Current;
  if (m_u16Current == 0) {
    CZuURenderer::RemoveLimiter(this);
    m_sortedPBIList.Term();  // an empty limiter holds no memory
  }
}

void CZuLimiter::Remove(CZuPBI* in_pPBI) {
  // Find's first looks, without the call: a voice's end takes it out of every limiter it is in.
  const ZuUInt32 n = m_sortedPBIList.Length();
  if (n == 0) return;
  const ZuUInt32 i = m_sortedPBIList[n - 1].pPBI == in_pPBI ? n - 1
                     : m_sortedPBIList[0].pPBI == in_pPBI   ? 0
                                                            : Find(in_pPBI);
  if (i < n) EraseAt(i);
}

void CZuLimiter::Update(ZuReal32 in_fNewPriority, CZuPBI* in_pPBI) {
  if (!(in_fNewPriority - in_fNewPriority == 0.f)) return;
  const ZuUInt32 i = Find(in_pPBI);
  if (i >= m_sortedPBIList.Length()) return;
  Entry e = m_sortedPBIList[i];
  e.key.priority = in_fNewPriority;
  // A priority moves little from one frame to the next: the new place is sought by doubling steps
  // from the old one, then by halving, and the entries between move in one block, in the storage the
  // list has (nothing to allocate, nothing to fail).
  Entry* const pList = m_sortedPBIList.Data();
  const ZuUInt32 n = m_sortedPBIList.Length();
  ZuUInt32 j = i;
  if (i > 0 && OrdersBefore(e.key, pList[i - 1].key)) {
    // The first entry the new key orders before lies in [lo, hi].
    ZuUInt32 lo = 0, hi = i - 1;
    for (ZuUInt32 step = 1; step <= hi; step *= 2) {
      if (!OrdersBefore(e.key, pList[hi - step].key)) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
    }
    while (lo < hi) {
      const ZuUInt32 mid = lo + (hi - lo) / 2;
      if (OrdersBefore(e.key, pList[mid].key)) hi = mid;
      else lo = mid + 1;
    }
    j = lo;
    std::copy_backward(pList + j, pList + i, pList + i + 1);
  } else if (i + 1 < n && OrdersBefore(pList[i + 1].key, e.key)) {
    // The last entry that orders before the new key lies in [lo, hi].
    ZuUInt32 lo = i + 1, hi = n - 1;
    for (ZuUInt32 step = 1; step <= hi - lo; step *= 2) {
      if (!OrdersBefore(pList[lo + step].key, e.key)) {
        hi = lo + step - 1;
        break;
      }
      lo += step;
    }
    while (lo < hi) {
      const ZuUInt32 mid = lo + (hi - lo + 1) / 2;
      if (OrdersBefore(pList[mid].key, e.key)) lo = mid;
      else hi = mid - 1;
    }
    j = lo;
    std::copy(pList + i + 1, pList + j + 1, pList + i);
  }
  pList[j] = e;
}

void CZuLimiter::SwapOrdering() {
  m_bDoesKillNewest = !m_bDoesKillNewest;
  const ZuUInt32 n = m_sortedPBIList.Length();
  // Insertion sort in place under the new order: no allocation, the former order as the input order.
  for (ZuUInt32 i = 1; i < n; ++i) {
    const Entry e = m_sortedPBIList[i];
    ZuUInt32 j = i;
    while (j > 0 && OrdersBefore(e.key, m_sortedPBIList[j - 1].key)) {
      m_sortedPBIList[j] = m_sortedPBIList[j - 1];
      --j;
    }
    m_sortedPBIList[j] = e;
  }
}

void CZuLimiter::ClearVoices() {
  while (!m_sortedPBIList.IsEmpty()) {
    const ZuUInt32 last = m_sortedPBIList.Length() - 1;
    CZuPBI* pPBI = m_sortedPBIList[last].pPBI;
    EraseAt(last);
    pPBI->ForgetLimiter(this);
  }
  m_sortedPBIList.Term();
  m_u16Current = 0;
}

void CZuLimiter::UpdateFlags() {
  const ZuUInt32 n = m_sortedPBIList.Length();
  if (m_u16LimiterMax == 0 || n <= m_u16LimiterMax) return;
  ZuUInt32 uCount = 0;
  ZuUInt32 i = 0;
  for (; i < n; ++i) {
    const CZuPBI* p = m_sortedPBIList[i].pPBI;
    if (p->m_bWasKicked || p->m_bIsExemptedFromLimiter || p->m_bIsForcedToVirtualizeForLimiting ||
        p->m_bIsVirtualizedForInterruption)
      continue;
    const bool bCounts =
        p->IsAudibleInLowerEngine() || p->m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_ContinueToPlay;
    if (bCounts && ++uCount == m_u16LimiterMax) break;
  }
  if (i >= n) return;
  const KickFrom eReason = IsGlobal() ? KickFrom_OverGlobalLimit : KickFrom_OverNodeLimit;
  for (ZuUInt32 j = i + 1; j < m_sortedPBIList.Length(); ++j) {
    CZuPBI* p = m_sortedPBIList[j].pPBI;
    if (p->m_bWasKicked || p->m_bIsExemptedFromLimiter) continue;
    if (m_bAllowUseVirtualBehavior) p->ForceVirtualize(eReason);
    else p->Kick(eReason);
  }
}
