// The game-sync curves of an object (node, bus, attenuation, layer, effect, modulator): the owning set
// sorted by property then curve ID, and the non-owning reference sets of the run-time objects that
// follow them, sorted by game sync so that the references to one game sync are adjacent.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveCache.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

typedef ZuUInt32 ZuRtpcCurveID;

struct ZuRtpcCurve : public ZuRtpcCurveCache {
  enum OwnerType : ZuUInt8 {
    ParameterNode = 0,
    Attenuation = 1,
    Layer = 2,
    Effect = 3,
    Modulator = 4,
  };

  ZuRtpcCurve() : rtpcID(0), curveID(0), paramID(0), rtpcAccum(0), rtpcType(ZuGameSyncType_MaxNum),
                  ownerType(ParameterNode) {}

  // Same game sync, identity, property, accumulation, type, scaling and points.
  bool Equal(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) const;
  // Takes the other's identity and a copy of its table. ZU_InsufficientMemory leaves an empty table.
  ZURESULT CloneFrom(const ZuRtpcCurve& in_other);

  ZuGameSyncID GameSyncID() const {
    ZuGameSyncID id;
    id.id = rtpcID;
    id.type = static_cast<ZuGameSyncType>(rtpcType);
    return id;
  }

  // The curve's output for a game-sync value, through the cache.
  ZuReal32 Convert(ZuReal32 in_x) { return Evaluate(conversionTable, in_x); }

  ZuRtpcID rtpcID;
  ZuRtpcCurveID curveID;
  ZuUInt32 paramID;
  ZuUInt8 rtpcAccum;
  ZuUInt8 rtpcType;
  OwnerType ownerType;
  CZuConversionTable conversionTable;
};

class ZuRtpcCurveArray {
 public:
  typedef ZuRtpcCurve** Iterator;

  struct ZuRtpcCurveKey {
    ZuUInt32 paramID;
    ZuRtpcCurveID curveID;
    bool operator<(const ZuRtpcCurveKey& in_r) const {
      return paramID < in_r.paramID || (paramID == in_r.paramID && curveID < in_r.curveID);
    }
  };

  ZuRtpcCurveArray() {}
  ~ZuRtpcCurveArray() { Term(); }

  ZURESULT Reserve(ZuUInt32 in_uCount) { return m_curves.Reserve(in_uCount); }

  // Adds the curve or updates the one with its curve ID. ZU_Success with *out_ppCurve set;
  // ZU_PartialSuccess when that curve exists exactly as given (nothing changes, out not set);
  // ZU_BankReadError for a point that is not finite (nothing changes); ZU_InvalidParameter for no
  // points, ZU_InsufficientMemory. After a failure a new curve is gone, while an existing one stays
  // in the set with an empty table and is handed out through *out_ppCurve: targets may hold it, so it
  // must leave through its owner's curve removal. The owner ID is not used.
  ZURESULT Add(ZuRtpcCurve::OwnerType in_eOwner, ZuUniqueID in_ownerID, const ZuRtpcCurveParams& in_params,
               const ZuRTPCGraphPoint* in_pPoints, ZuRtpcCurve** out_ppCurve = nullptr);
  // A copy of another curve, added or replacing the one with its curve ID; failures as above.
  ZURESULT Add(const ZuRtpcCurve& in_other, ZuRtpcCurve** out_ppCurve = nullptr);

  // The curve with the curve ID, moved to the place of the property, or a new one there (out_bNew).
  // Null when a new curve cannot be allocated or stored; an existing curve never fails.
  ZuRtpcCurve* FindOrSetCurve(ZuRtpcCurveID in_curveID, ZuUInt32 in_paramID, bool& out_bNew);

  // Takes the curve out (order kept) and frees it; false when absent.
  bool Remove(ZuRtpcCurveID in_curveID);
  // Takes the curve out without freeing it; the caller frees it with FreeCurve.
  bool Remove(ZuRtpcCurveID in_curveID, ZuRtpcCurve*& out_pCurve);
  Iterator Erase(Iterator in_it);
  void RemoveAll();
  void Term();

  static ZuRtpcCurve* NewCurve();
  static void FreeCurve(ZuRtpcCurve* in_pCurve);

  // Linear; End when absent.
  Iterator FindByID(ZuRtpcCurveID in_curveID) const;
  // The first curve whose property is not below in_paramID (End when none), within [from, to).
  Iterator FindByParamID(ZuUInt32 in_paramID) const { return FindByParamID(in_paramID, Begin(), End()); }
  Iterator FindByParamID(ZuUInt32 in_paramID, Iterator in_from, Iterator in_to) const;

  Iterator Begin() const { return m_curves.begin(); }
  Iterator End() const { return m_curves.end(); }
  ZuUInt32 Length() const { return m_curves.Length(); }
  bool IsEmpty() const { return m_curves.IsEmpty(); }
  ZuRtpcCurve* At(ZuUInt32 in_i) const { return m_curves[in_i]; }

 private:
  ZuRtpcCurveArray(const ZuRtpcCurveArray&) = delete;
  ZuRtpcCurveArray& operator=(const ZuRtpcCurveArray&) = delete;

  ZuUInt32 LowerBound(const ZuRtpcCurveKey& in_key) const;
  // The curve at in_uIndex has a new key: moves it to its place (no allocation).
  void Reposition(ZuUInt32 in_uIndex);

  ZuArray<ZuRtpcCurve*, ZuRtpcCurve* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_curves;
};

struct ZuRtpcCurveRef {
  ZuGameSyncID gameSyncID;
  ZuRtpcCurveID curveID;
  const ZuRtpcCurve* pCurve;
};

class ZuRtpcCurveRefArray {
 public:
  typedef ZuRtpcCurveRef* Iterator;

  ZuRtpcCurveRefArray() {}
  ~ZuRtpcCurveRefArray() { Term(); }

  // Room for all of them first (ZU_InsufficientMemory, nothing added), then one reference each.
  ZURESULT AddAllFrom(const ZuRtpcCurveArray& in_curves);
  // A reference already there with that curve ID is kept as it is.
  ZURESULT AddCurveRef(const ZuRtpcCurve* in_pCurve);
  ZURESULT AddCurveRef(const ZuRtpcCurveRef& in_ref);

  // Each removes one reference; out_bRemaining tells whether other references to the same game sync
  // remain (false for a curve without game sync).
  void RemoveCurveRef(const ZuRtpcCurve* in_pCurve, bool& out_bRemaining);
  // Also gives the removed reference's game sync. Absent: nothing removed, the test made at the end.
  void RemoveCurveRef(ZuRtpcCurveID in_curveID, ZuGameSyncID& out_gameSync, bool& out_bRemaining);
  void RemoveCurveRef(Iterator in_it, bool& out_bRemaining);
  void RemoveCurveRef(ZuUInt32 in_uIndex, bool& out_bRemaining);

  // Whether the reference at the position, or the one before it, uses the game sync.
  bool NeighborCurveUsesGameSync(ZuGameSyncID in_id, Iterator in_it) const {
    return NeighborCurveUsesGameSync(in_id, (ZuUInt32)(in_it - m_refs.begin()));
  }
  bool NeighborCurveUsesGameSync(ZuGameSyncID in_id, ZuUInt32 in_uIndex) const;

  Iterator FindByCurveID(ZuRtpcCurveID in_curveID) const;

  Iterator Begin() const { return m_refs.begin(); }
  Iterator End() const { return m_refs.end(); }
  ZuUInt32 Length() const { return m_refs.Length(); }
  bool IsEmpty() const { return m_refs.IsEmpty(); }
  const ZuRtpcCurveRef& At(ZuUInt32 in_i) const { return m_refs[in_i]; }
  void RemoveAll() { m_refs.RemoveAll(); }
  void Term() { m_refs.Term(); }

 private:
  ZuRtpcCurveRefArray(const ZuRtpcCurveRefArray&) = delete;
  ZuRtpcCurveRefArray& operator=(const ZuRtpcCurveRefArray&) = delete;

  ZuArray<ZuRtpcCurveRef, const ZuRtpcCurveRef&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_refs;
};

// The curves of one property combined: Multiply and Maximum as the first curve says, anything else
// adds; Multiply starts at 1, the others at 0 (so Maximum is never below 0); no curve gives 0.
// in_valueOf(curve) is one curve's value.
template <class ValueOf>
ZuReal32 ZuAccumulateCurveValues(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID, ValueOf in_valueOf) {
  ZuRtpcCurveArray::Iterator it = in_curves.FindByParamID(in_paramID);
  const ZuRtpcCurveArray::Iterator end = in_curves.End();
  if (it == end || (*it)->paramID != in_paramID) return 0.f;
  const ZuUInt8 accum = (*it)->rtpcAccum;
  ZuReal32 value = accum == ZuRtpcAccum_Multiply ? 1.f : 0.f;
  for (; it != end && (*it)->paramID == in_paramID; ++it) {
    const ZuReal32 v = in_valueOf(*it);
    if (accum == ZuRtpcAccum_Maximum)
      value = v > value ? v : value;
    else if (accum == ZuRtpcAccum_Multiply)
      value *= v;
    else
      value += v;
  }
  return value;
}
