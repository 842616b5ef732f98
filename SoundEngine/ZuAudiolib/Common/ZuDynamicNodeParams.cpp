/*
 * Keeps a node's optional record of RTPC curves, the targets registered for them and its property
 * bit sets, allocated on first need and freed once no curve or bit is left. Adding a curve marks
 * its property's bit. Removing one first makes the targets drop their pointers to it, then clears
 * the bit if no other curve drives that property. A bulk update adds before it removes. Since a
 * removal can free the record, m_pParams has to be read again after one.
 */
#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuParamTarget.h"

namespace {

// BypassFX of effect slot n is property 48 + 256 n: curves are matched on the property byte.
bool SameProperty(ZuUInt32 a, ZuUInt32 b) { return (a & 0xFF) == (b & 0xFF); }

// Passing a curve as in_pExcept skips it, whether or not it is still in the list; nullptr counts
// the whole list. A curve on property 304 counts as driving 48, since 304 & 0xFF is 48.
bool OtherCurveDrives(const ZuRtpcCurveArray& in_curves, ZuUInt32 in_paramID, const ZuRtpcCurve* in_pExcept) {
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it)
    if (*it != in_pExcept && SameProperty((*it)->paramID, in_paramID)) return true;
  return false;
}

bool AnyModulatorCurve(const ZuRtpcCurveArray& in_curves) {
  for (ZuRtpcCurveArray::Iterator it = in_curves.Begin(); it != in_curves.End(); ++it)
    if ((*it)->rtpcType == ZuGameSyncType_Modulator) return true;
  return false;
}

}  // namespace

// Null when the allocation fails, so callers test the result before using the record.
CZuDynamicNodeParams::Params* CZuDynamicNodeParams::GetDynamicParams() {
  if (!m_pParams) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(Params));
    if (p) m_pParams = ::new (p) Params();
  }
  return m_pParams;
}

// Targets hold plain pointers to the curves, so they let go of them before the record is
// destroyed.
void CZuDynamicNodeParams::TermDynamicParams() {
  if (!m_pParams) return;
  ZuRtpcCurveArray& curves = m_pParams->m_RTPCCurves;
  CZuParamTargetRegistrationArray& targets = m_pParams->m_targets;
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it)
    for (ZuUInt32 t = 0; t < targets.Length(); ++t) targets[t].pTgt->RemoveRtpcCurveRef(*it);
  m_pParams->m_RTPCBitArray = 0;
  m_pParams->m_OtherParams = 0;
  m_pParams->m_stateBitArray = 0;
  m_pParams->~Params();
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_pParams);
  m_pParams = nullptr;
}

void CZuDynamicNodeParams::FreeIfUnused() {
  // Curves on a property beyond the bit set still need the record.
  if (m_pParams && !m_pParams->m_RTPCBitArray && !m_pParams->m_OtherParams && !m_pParams->m_stateBitArray &&
      m_pParams->m_RTPCCurves.IsEmpty())
    TermDynamicParams();
}

ZURESULT CZuDynamicNodeParams::ReserveRtpcCurves(ZuUInt32 in_uCount) {
  if (in_uCount == 0) return ZU_Success;
  Params* p = GetDynamicParams();
  if (!p) return ZU_InsufficientMemory;
  const ZURESULT res = p->m_RTPCCurves.Reserve(in_uCount);
  // The record may have been made just for this call; a failed reserve must not leave it behind
  // empty.
  if (res != ZU_Success) FreeIfUnused();
  return res;
}

ZURESULT CZuDynamicNodeParams::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints,
                                            ZuUniqueID in_nodeID) {
  if (!GetDynamicParams()) return ZU_InsufficientMemory;
  return AddOne(in_params, in_pPoints, in_nodeID);
}

// Needs an existing record. Handles both a new curve and one whose ID the list already holds, and
// may free the record when the add fails.
ZURESULT CZuDynamicNodeParams::AddOne(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints,
                                      ZuUniqueID in_nodeID) {
  ZuRtpcCurveArray& curves = m_pParams->m_RTPCCurves;
  ZuRtpcCurveArray::Iterator it = curves.FindByID(in_params.curveID);
  const bool bExisted = it != curves.End();
  // Read before the add, which may overwrite the property of an existing curve.
  const ZuUInt32 oldParamID = bExisted ? (*it)->paramID : in_params.paramID;

  ZuRtpcCurve* pCurve = nullptr;
  const ZURESULT res = curves.Add(ZuRtpcCurve::ParameterNode, in_nodeID, in_params, in_pPoints, &pCurve);
  // Reported as plain success, with the property bits and the modulator flag left as they were.
  if (res == ZU_PartialSuccess) return ZU_Success;
  if (res != ZU_Success) {
    if (pCurve) {
      // An existing curve that targets may hold: it leaves as any removed curve does, unmarking the
      // property it drove until now.
      curves.Remove(pCurve->curveID, pCurve);
      // The removal works on paramID, so the old value goes back first; otherwise the bit of the
      // old property would stay set with no curve behind it.
      pCurve->paramID = oldParamID;
      RemoveRtpcCurve(pCurve);
      ZuRtpcCurveArray::FreeCurve(pCurve);
    } else {
      FreeIfUnused();
    }
    return res;
  }
  m_pParams->m_RTPCBitArray |= Bit(in_params.paramID);
  if (in_params.rtpcType == ZuGameSyncType_Modulator) m_pParams->m_bCheckModulator = true;
  // A curve that moves from property 3 to 5 sets bit 5 above and clears bit 3 here, unless another
  // curve still drives 3. A move from 48 to 304 stays on the same property and clears nothing.
  if (bExisted && !SameProperty(oldParamID, in_params.paramID) && !OtherCurveDrives(curves, oldParamID, nullptr))
    m_pParams->m_RTPCBitArray &= ~Bit(oldParamID);
  return ZU_Success;
}

void CZuDynamicNodeParams::RemoveRtpcCurve(ZuRtpcCurveID in_curveID) {
  if (!m_pParams) return;
  ZuRtpcCurve* pCurve = nullptr;
  if (!m_pParams->m_RTPCCurves.Remove(in_curveID, pCurve)) return;
  RemoveRtpcCurve(pCurve);
  ZuRtpcCurveArray::FreeCurve(pCurve);
}

// Expects a curve already taken out of the list and leaves freeing it to the caller, as its fields
// are still read here. The record may be gone on return.
void CZuDynamicNodeParams::RemoveRtpcCurve(ZuRtpcCurve* in_pCurve) {
  if (!m_pParams || !in_pCurve) return;
  // Whatever else drives the property, no target may keep the curve.
  CZuParamTargetRegistrationArray& targets = m_pParams->m_targets;
  for (ZuUInt32 t = 0; t < targets.Length(); ++t) targets[t].pTgt->RemoveRtpcCurveRef(in_pCurve);

  ZuRtpcCurveArray& curves = m_pParams->m_RTPCCurves;
  if (in_pCurve->rtpcType == ZuGameSyncType_Modulator) m_pParams->m_bCheckModulator = AnyModulatorCurve(curves);
  // Another curve on the property means that the record is still in use, so there is nothing to
  // free either.
  if (OtherCurveDrives(curves, in_pCurve->paramID, in_pCurve)) return;
  m_pParams->m_RTPCBitArray &= ~Bit(in_pCurve->paramID);
  FreeIfUnused();
}

ZURESULT CZuDynamicNodeParams::UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uNumCurves,
                                                const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints,
                                                ZuUniqueID in_nodeID) {
  if (in_uNumCurves && !in_pCurves) return ZU_InvalidParameter;
  // Summed in 64 bits so that many large counts cannot wrap round to a small total and pass the
  // check.
  ZuUInt64 total = 0;
  for (ZuUInt32 i = 0; i < in_uNumCurves; ++i) total += in_pCurves[i].numPoints;
  // Checked before the first change, so a list that claims too many points leaves the node's
  // curves untouched.
  if (total > in_uNumPoints || (total && !in_pPoints)) return ZU_BankReadError;

  ZURESULT first = ZU_Success;
  // New and changed curves first, so that the record and its registrations are never dropped while
  // curves are being replaced; an identical curve is left as it is.
  const ZuRTPCGraphPoint* pPoints = in_pPoints;
  for (ZuUInt32 i = 0; i < in_uNumCurves; ++i) {
    const ZURESULT res = AddRtpcCurve(in_pCurves[i], pPoints, in_nodeID);
    // The first error is the one returned; the curves after it are still tried.
    if (res != ZU_Success && first == ZU_Success) first = res;
    // The points of all curves lie back to back, so this advances even past a curve that failed.
    // With counts 3 and 2, the second curve starts at point 3 and a third at point 5.
    pPoints += in_pCurves[i].numPoints;
  }
  // Then the node's curves that the list does not hold.
  if (m_pParams) {
    ZuRtpcCurveArray& curves = m_pParams->m_RTPCCurves;
    // Removing the last curve can free the record and the array behind the reference, hence the
    // test of m_pParams before Length. The index advances just past kept curves, since a removal
    // changes what lies at it.
    for (ZuUInt32 c = 0; m_pParams && c < curves.Length();) {
      const ZuRtpcCurve* pCurve = curves.At(c);
      if (ZuRtpcCurveListHolds(in_pCurves, in_uNumCurves, pCurve->curveID, pCurve->paramID))
        ++c;
      else
        RemoveRtpcCurve(pCurve->curveID);
    }
  }
  return first;
}

// True only when neither a curve nor an earlier call had marked the property. False also covers a
// property without a bit and a failed allocation.
bool CZuDynamicNodeParams::EnableGeneralParam(ZuUInt32 in_paramID) {
  const ZuPropertyBitArray bit = Bit(in_paramID);
  if (!bit) return false;
  Params* p = GetDynamicParams();
  if (!p) return false;
  const bool bWasMarked = ((p->m_RTPCBitArray | p->m_OtherParams) & bit) != 0;
  p->m_OtherParams |= bit;
  return !bWasMarked;
}

bool CZuDynamicNodeParams::SetStateParam(ZuUInt32 in_paramID, bool in_bOn) {
  const ZuPropertyBitArray bit = Bit(in_paramID);
  // Clearing never allocates and succeeds even without a record; it may free the record.
  if (!in_bOn) {
    if (m_pParams) {
      m_pParams->m_stateBitArray &= ~bit;
      FreeIfUnused();
    }
    return true;
  }
  if (!bit) return false;
  Params* p = GetDynamicParams();
  if (!p) return false;
  p->m_stateBitArray |= bit;
  return true;
}
