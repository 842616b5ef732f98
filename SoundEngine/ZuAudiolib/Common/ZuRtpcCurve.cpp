/*
 * Keeps curves that map a game value to a property, and a second sorted list of references to them
 * grouped by game sync. Curves are owned by the curve array and ordered by property, so one
 * property's curves lie side by side. The reference array owns nothing and points into that
 * storage, so a reference must go before its curve is freed. Its grouping lets a removal tell from
 * the adjacent entries whether a game sync is still in use.
 */
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

#include <math.h>

#include <algorithm>
#include <new>

namespace {

// With a count of zero the pointer is not touched, so null is fine for an empty curve. One NaN or
// infinity in From or To rejects the whole set.
bool PointsFinite(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints) {
  for (ZuUInt32 i = 0; i < in_uNumPoints; ++i)
    if (!isfinite(in_pPoints[i].From) || !isfinite(in_pPoints[i].To)) return false;
  return true;
}

// An unset ID must not match another unset one, so both the type and the number have to be real.
bool ValidGameSync(ZuGameSyncID in_id) { return in_id.type != ZuGameSyncType_MaxNum && in_id.id != 0; }

// Game-sync type, then game-sync ID, then curve ID.
bool RefLess(const ZuRtpcCurveRef& a, const ZuRtpcCurveRef& b) {
  // Sorting by game sync first keeps all references to one game sync adjacent, which
  // NeighborCurveUsesGameSync depends on.
  if (a.gameSyncID.type != b.gameSyncID.type) return a.gameSyncID.type < b.gameSyncID.type;
  if (a.gameSyncID.id != b.gameSyncID.id) return a.gameSyncID.id < b.gameSyncID.id;
  return a.curveID < b.curveID;
}

}  // namespace

// ---- ZuRtpcCurve

bool ZuRtpcCurve::Equal(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) const {
  // The point count is compared here, ahead of the loop, so the loop can index both point lists
  // with one bound. The owner type is not part of the comparison.
  if (rtpcID != in_params.rtpcID || curveID != in_params.curveID || paramID != in_params.paramID ||
      rtpcAccum != in_params.rtpcAccum || rtpcType != in_params.rtpcType ||
      conversionTable.Scaling() != in_params.scaling || conversionTable.AuthoredSize() != in_params.numPoints)
    return false;
  for (ZuUInt32 i = 0; i < in_params.numPoints; ++i) {
    const ZuRTPCGraphPoint& a = conversionTable.Point(i);
    const ZuRTPCGraphPoint& b = in_pPoints[i];
    // Exact float comparison is intended: only identical authored data counts as unchanged.
    if (a.From != b.From || a.To != b.To || a.Interp != b.Interp) return false;
  }
  return true;
}

ZURESULT ZuRtpcCurve::CloneFrom(const ZuRtpcCurve& in_other) {
  // Without this test, a self-copy would empty its own table below before reading from it.
  if (&in_other == this) return ZU_Success;
  rtpcID = in_other.rtpcID;
  curveID = in_other.curveID;
  paramID = in_other.paramID;
  rtpcAccum = in_other.rtpcAccum;
  rtpcType = in_other.rtpcType;
  ownerType = in_other.ownerType;
  conversionTable.Unset();
  ZURESULT res = ZU_Success;
  // Setting the authored points again stores the same guard entries and segment data.
  if (!in_other.conversionTable.IsEmpty()) {
    res = conversionTable.Set(&in_other.conversionTable.Point(0), in_other.conversionTable.AuthoredSize(),
                              in_other.conversionTable.Scaling());
    if (res != ZU_Success) {
      // A failed copy leaves the identifying fields copied and the table empty, not half filled.
      conversionTable.Unset();
      res = ZU_InsufficientMemory;
    }
  }
  // Runs after the table has its final contents, including when it stayed empty.
  Prime(conversionTable);
  return res;
}

// ---- ZuRtpcCurveArray

ZuRtpcCurve* ZuRtpcCurveArray::NewCurve() {
  // Curves come from the memory manager with placement new, so they must be released through
  // FreeCurve and never with delete.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ZuRtpcCurve));
  return p ? ::new (p) ZuRtpcCurve() : nullptr;
}

void ZuRtpcCurveArray::FreeCurve(ZuRtpcCurve* in_pCurve) {
  if (!in_pCurve) return;
  in_pCurve->~ZuRtpcCurve();
  ZU::MemoryMgr::Free(ZuMemID_Structure, in_pCurve);
}

// Finds where a curve with this key belongs: property first, then curve ID to order curves that
// share a property.
ZuUInt32 ZuRtpcCurveArray::LowerBound(const ZuRtpcCurveKey& in_key) const {
  return (ZuUInt32)(std::lower_bound(Begin(), End(), in_key,
                                     [](const ZuRtpcCurve* c, const ZuRtpcCurveKey& k) {
                                       return ZuRtpcCurveKey{c->paramID, c->curveID} < k;
                                     }) -
                    Begin());
}

// Restores the order after one curve's key changed, assuming all the others are still sorted. At
// most one of the two loops moves anything. With properties 10, 20, 30, changing the first to 25
// shifts 20 left and stops at 30, giving 20, 25, 30.
void ZuRtpcCurveArray::Reposition(ZuUInt32 in_uIndex) {
  ZuRtpcCurve* pCurve = m_curves[in_uIndex];
  const ZuRtpcCurveKey key = {pCurve->paramID, pCurve->curveID};
  ZuRtpcCurve** items = m_curves.Data();
  ZuUInt32 i = in_uIndex;
  while (i > 0 && key < ZuRtpcCurveKey{items[i - 1]->paramID, items[i - 1]->curveID}) {
    items[i] = items[i - 1];
    --i;
  }
  while (i + 1 < m_curves.Length() && ZuRtpcCurveKey{items[i + 1]->paramID, items[i + 1]->curveID} < key) {
    items[i] = items[i + 1];
    ++i;
  }
  items[i] = pCurve;
}

// A curve ID occurs once in the array, whatever its property. The caller must fill in the
// remaining fields of a new curve, and needs out_bNew to know whether a failure should remove it
// again.
ZuRtpcCurve* ZuRtpcCurveArray::FindOrSetCurve(ZuRtpcCurveID in_curveID, ZuUInt32 in_paramID, bool& out_bNew) {
  Iterator it = FindByID(in_curveID);
  if (it != End()) {
    // Moving it within the set needs no room, so an existing curve never fails here.
    out_bNew = false;
    ZuRtpcCurve* pCurve = *it;
    pCurve->paramID = in_paramID;
    Reposition((ZuUInt32)(it - Begin()));
    return pCurve;
  }
  out_bNew = true;
  ZuRtpcCurve* pCurve = NewCurve();
  if (!pCurve) return nullptr;
  pCurve->curveID = in_curveID;
  pCurve->paramID = in_paramID;
  // The position is computed before the insertion opens a slot, since a search must not read a
  // slot that holds no curve yet.
  ZuRtpcCurve** pSlot = m_curves.Insert(LowerBound({in_paramID, in_curveID}));
  if (!pSlot) {
    // The array never took the curve, so it has to be freed here.
    FreeCurve(pCurve);
    return nullptr;
  }
  *pSlot = pCurve;
  return pCurve;
}

// Adds or replaces a curve by ID. ZU_PartialSuccess means that an identical curve was already
// present; nothing is touched and the output pointer stays null.
ZURESULT ZuRtpcCurveArray::Add(ZuRtpcCurve::OwnerType in_eOwner, ZuUniqueID /*in_ownerID*/,
                               const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints,
                               ZuRtpcCurve** out_ppCurve) {
  if (out_ppCurve) *out_ppCurve = nullptr;
  if (in_params.numPoints && !in_pPoints) return ZU_InvalidParameter;
  // Checked before the set is changed, so bad points leave an existing curve as it was.
  if (!PointsFinite(in_pPoints, in_params.numPoints)) return ZU_BankReadError;
  // Compared before the curve takes the new property, so that a moved curve is never "unchanged".
  Iterator it = FindByID(in_params.curveID);
  if (it != End() && (*it)->Equal(in_params, in_pPoints)) return ZU_PartialSuccess;

  bool bNew = false;
  ZuRtpcCurve* pCurve = FindOrSetCurve(in_params.curveID, in_params.paramID, bNew);
  if (!pCurve) return ZU_InsufficientMemory;
  pCurve->rtpcType = in_params.rtpcType;
  pCurve->rtpcID = in_params.rtpcID;
  pCurve->ownerType = in_eOwner;
  pCurve->rtpcAccum = in_params.rtpcAccum;
  ZURESULT res = pCurve->conversionTable.Set(in_pPoints, in_params.numPoints, in_params.scaling);
  pCurve->Prime(pCurve->conversionTable);
  // Partial success means "unchanged" to callers of this method, so the table's own use of that
  // code must not leak out.
  if (res == ZU_PartialSuccess) res = ZU_Success;
  if (res != ZU_Success) {
    if (bNew) {
      // A new curve that could not be filled is taken out and freed, and the output pointer stays
      // null.
      Remove(pCurve->curveID);
      return res;
    }
    // Left in the set, empty (it evaluates to 0), for its owner to remove.
    pCurve->conversionTable.Unset();
    pCurve->Clear();
  }
  // Also reached when an existing curve failed, so a caller can receive an error together with a
  // valid pointer.
  if (out_ppCurve) *out_ppCurve = pCurve;
  return res;
}

ZURESULT ZuRtpcCurveArray::Add(const ZuRtpcCurve& in_other, ZuRtpcCurve** out_ppCurve) {
  if (out_ppCurve) *out_ppCurve = nullptr;
  bool bNew = false;
  ZuRtpcCurve* pCurve = FindOrSetCurve(in_other.curveID, in_other.paramID, bNew);
  if (!pCurve) return ZU_InsufficientMemory;
  // Copying a curve into the array it already lives in finds the curve itself, and there is
  // nothing to copy.
  if (pCurve == &in_other) {
    if (out_ppCurve) *out_ppCurve = pCurve;
    return ZU_Success;
  }
  const ZURESULT res = pCurve->CloneFrom(in_other);
  if (res != ZU_Success && bNew) {
    Remove(pCurve->curveID);
    return res;
  }
  if (out_ppCurve) *out_ppCurve = pCurve;
  return res;
}

// Hands ownership to the caller, who must free the curve; the overload below frees it at once.
bool ZuRtpcCurveArray::Remove(ZuRtpcCurveID in_curveID, ZuRtpcCurve*& out_pCurve) {
  out_pCurve = nullptr;
  Iterator it = FindByID(in_curveID);
  if (it == End()) return false;
  out_pCurve = *it;
  m_curves.Erase((ZuUInt32)(it - Begin()));
  return true;
}

bool ZuRtpcCurveArray::Remove(ZuRtpcCurveID in_curveID) {
  ZuRtpcCurve* pCurve;
  if (!Remove(in_curveID, pCurve)) return false;
  FreeCurve(pCurve);
  return true;
}

ZuRtpcCurveArray::Iterator ZuRtpcCurveArray::Erase(Iterator in_it) {
  const ZuUInt32 idx = (ZuUInt32)(in_it - Begin());
  // Passing End() is harmless and returns End().
  if (idx >= m_curves.Length()) return End();
  // The curve is freed first because erasing the slot loses the only pointer to it.
  FreeCurve(m_curves[idx]);
  m_curves.Erase(idx);
  // Now names the curve after the erased one, or End() if that was the last, so a loop must not
  // advance again after erasing.
  return Begin() + idx;
}

void ZuRtpcCurveArray::RemoveAll() {
  for (ZuUInt32 i = 0; i < m_curves.Length(); ++i) FreeCurve(m_curves[i]);
  m_curves.RemoveAll();
}

void ZuRtpcCurveArray::Term() {
  RemoveAll();
  m_curves.Term();
}

// A linear search, because the array is sorted by property and not by curve ID.
ZuRtpcCurveArray::Iterator ZuRtpcCurveArray::FindByID(ZuRtpcCurveID in_curveID) const {
  for (Iterator it = Begin(); it != End(); ++it)
    if ((*it)->curveID == in_curveID) return it;
  return End();
}

// Gives the first curve whose property is not below the one asked for, which may be a different
// property or the end of the range. With 10, 20, 20, 30, asking for 20 gives index 1 and asking
// for 25 gives index 3, so callers must compare paramID themselves.
ZuRtpcCurveArray::Iterator ZuRtpcCurveArray::FindByParamID(ZuUInt32 in_paramID, Iterator in_from,
                                                           Iterator in_to) const {
  return std::lower_bound(in_from, in_to, in_paramID,
                          [](const ZuRtpcCurve* c, ZuUInt32 p) { return c->paramID < p; });
}

// ---- ZuRtpcCurveRefArray

ZURESULT ZuRtpcCurveRefArray::AddAllFrom(const ZuRtpcCurveArray& in_curves) {
  // Reserving for all curves up front makes a memory shortage show before the first reference is
  // added.
  if (m_refs.ReserveExtra(in_curves.Length()) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it) {
    const ZURESULT res = AddCurveRef(*it);
    if (res != ZU_Success) return res;
  }
  return ZU_Success;
}

ZURESULT ZuRtpcCurveRefArray::AddCurveRef(const ZuRtpcCurve* in_pCurve) {
  ZuRtpcCurveRef ref;
  ref.gameSyncID = in_pCurve->GameSyncID();
  ref.curveID = in_pCurve->curveID;
  // The game sync above is a copy taken now; if the curve's game sync changes later, the reference
  // has to be removed and added again to stay sorted.
  ref.pCurve = in_pCurve;
  return AddCurveRef(ref);
}

ZURESULT ZuRtpcCurveRefArray::AddCurveRef(const ZuRtpcCurveRef& in_ref) {
  const ZuUInt32 lo = (ZuUInt32)(std::lower_bound(m_refs.begin(), m_refs.end(), in_ref, RefLess) - m_refs.begin());
  // Adding the same reference twice succeeds without a second entry.
  if (lo < m_refs.Length() && m_refs[lo].curveID == in_ref.curveID) return ZU_Success;
  // The argument may lie inside this very array, and inserting can move its elements.
  const ZuRtpcCurveRef copy = in_ref;
  ZuRtpcCurveRef* p = m_refs.Insert(lo);
  if (!p) return ZU_InsufficientMemory;
  *p = copy;
  return ZU_Success;
}

bool ZuRtpcCurveRefArray::NeighborCurveUsesGameSync(ZuGameSyncID in_id, ZuUInt32 in_uIndex) const {
  if (!ValidGameSync(in_id)) return false;
  const ZuUInt32 n = m_refs.Length();
  // An index equal to the length is allowed and looks only at the last entry. After erasing index
  // 1 from syncs A, A, B, index 1 holds B and index 0 holds A, so A is still in use.
  return (in_uIndex < n && m_refs[in_uIndex].gameSyncID == in_id) ||
         (in_uIndex > 0 && in_uIndex <= n && m_refs[in_uIndex - 1].gameSyncID == in_id);
}

void ZuRtpcCurveRefArray::RemoveCurveRef(ZuUInt32 in_uIndex, bool& out_bRemaining) {
  if (in_uIndex >= m_refs.Length()) {
    out_bRemaining = false;
    return;
  }
  // Copied before the erase, which overwrites or drops this entry.
  const ZuGameSyncID id = m_refs[in_uIndex].gameSyncID;
  m_refs.Erase(in_uIndex);
  out_bRemaining = NeighborCurveUsesGameSync(id, in_uIndex);
}

void ZuRtpcCurveRefArray::RemoveCurveRef(Iterator in_it, bool& out_bRemaining) {
  RemoveCurveRef((ZuUInt32)(in_it - m_refs.begin()), out_bRemaining);
}

ZuRtpcCurveRefArray::Iterator ZuRtpcCurveRefArray::FindByCurveID(ZuRtpcCurveID in_curveID) const {
  for (Iterator it = m_refs.begin(); it != m_refs.end(); ++it)
    if (it->curveID == in_curveID) return it;
  return m_refs.end();
}

void ZuRtpcCurveRefArray::RemoveCurveRef(ZuRtpcCurveID in_curveID, ZuGameSyncID& out_gameSync,
                                         bool& out_bRemaining) {
  Iterator it = FindByCurveID(in_curveID);
  if (it == m_refs.end()) {
    // out_gameSync is read here, so the caller must set it before the call.
    out_bRemaining = NeighborCurveUsesGameSync(out_gameSync, m_refs.Length());
    return;
  }
  out_gameSync = it->gameSyncID;
  RemoveCurveRef(it, out_bRemaining);
}

void ZuRtpcCurveRefArray::RemoveCurveRef(const ZuRtpcCurve* in_pCurve, bool& out_bRemaining) {
  ZuGameSyncID id = in_pCurve->GameSyncID();
  RemoveCurveRef(in_pCurve->curveID, id, out_bRemaining);
}
