#include "ZU/SoundEngine/Common/ZuPlayList.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

template <class T>
void DestroyList(T* in_p) {
  in_p->m_PlayList.Term();
  in_p->~T();
  ZU::MemoryMgr::Free(ZuMemID_Structure, in_p);
}

ZuUniqueID ItemID(const ZuPlaylistItem& in_item) { return in_item.ulID; }
ZuUniqueID ItemID(ZuUniqueID in_id) { return in_id; }

template <class A>
bool FindFirst(const A& in_list, ZuUniqueID in_id, ZuUInt16& out_uPosition) {
  const ZuUInt32 n = in_list.Length() < 0x10000u ? in_list.Length() : 0x10000u;
  for (ZuUInt32 i = 0; i < n; ++i) {
    if (ItemID(in_list[i]) == in_id) {
      out_uPosition = (ZuUInt16)i;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- random

CZuPlayListRandom* CZuPlayListRandom::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuPlayListRandom));
  return p ? ::new (p) CZuPlayListRandom() : nullptr;
}
void CZuPlayListRandom::Destroy() { DestroyList(this); }

ZURESULT CZuPlayListRandom::Add(ZuUniqueID in_id, ZuUInt32 in_uWeight) {
  return m_PlayList.AddLast(ZuPlaylistItem{in_id, in_uWeight}) ? ZU_Success : ZU_Fail;
}

void CZuPlayListRandom::Remove(ZuUniqueID in_id) {
  for (ZuUInt32 i = m_PlayList.Length(); i > 0; --i)
    if (m_PlayList[i - 1].ulID == in_id) m_PlayList.Erase(i - 1);
}

bool CZuPlayListRandom::Exists(ZuUniqueID in_id) const {
  ZuUInt16 u;
  return FindFirst(m_PlayList, in_id, u);
}

bool CZuPlayListRandom::GetPosition(ZuUniqueID in_id, ZuUInt16& out_uPosition) const {
  return FindFirst(m_PlayList, in_id, out_uPosition);
}

ZuUInt32 CZuPlayListRandom::CalculateTotalWeight() const {
  ZuUInt32 u = 0;
  for (const ZuPlaylistItem& item : m_PlayList) u += item.weight;
  return u;
}

// ---- sequence

CZuPlayListSequence* CZuPlayListSequence::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuPlayListSequence));
  return p ? ::new (p) CZuPlayListSequence() : nullptr;
}
void CZuPlayListSequence::Destroy() { DestroyList(this); }

ZURESULT CZuPlayListSequence::Add(ZuUniqueID in_id, ZuUInt32) {
  return m_PlayList.AddLast(in_id) ? ZU_Success : ZU_Fail;
}

void CZuPlayListSequence::Remove(ZuUniqueID in_id) {
  ZuUInt16 u;
  if (FindFirst(m_PlayList, in_id, u)) m_PlayList.Erase(u);
}

bool CZuPlayListSequence::Exists(ZuUniqueID in_id) const {
  ZuUInt16 u;
  return FindFirst(m_PlayList, in_id, u);
}

bool CZuPlayListSequence::GetPosition(ZuUniqueID in_id, ZuUInt16& out_uPosition) const {
  return FindFirst(m_PlayList, in_id, out_uPosition);
}
