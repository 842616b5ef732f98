// What a node or bus holds only while something drives its parameters at run time: its game-sync
// curves, which parameters those curves, states and other means (per-object overrides, live changes)
// drive, and the parameter targets registered on it. The node holds this object (one pointer); the
// record behind it exists from the first driven parameter until the last one goes.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuParamTarget;

// One bit per property ID 0-63.
typedef ZuUInt64 ZuPropertyBitArray;

struct CZuParamTargetRegistration {
  ZuPropertyBitArray params;
  CZuParamTarget* pTgt;
};
// Sorted by the target's game object, so that one object's targets are adjacent.
typedef ZuArray<CZuParamTargetRegistration, const CZuParamTargetRegistration&,
                ZuArrayAllocatorNoAlign<ZuMemID_Object>>
    CZuParamTargetRegistrationArray;

class CZuDynamicNodeParams {
 public:
  // The record; allocated in ZuMemID_Structure.
  struct Params {
    ZuRtpcCurveArray m_RTPCCurves;
    ZuPropertyBitArray m_RTPCBitArray = 0;   // parameters with curves on the node
    ZuPropertyBitArray m_OtherParams = 0;    // parameters changed by other means
    ZuPropertyBitArray m_stateBitArray = 0;  // parameters with state values
    CZuParamTargetRegistrationArray m_targets;
    bool m_bCheckModulator = false;          // a curve is driven by a modulator
  };

  CZuDynamicNodeParams() : m_pParams(nullptr) {}
  ~CZuDynamicNodeParams() { TermDynamicParams(); }

  // The record, created when missing; null when out of memory.
  Params* GetDynamicParams();
  Params* DynamicParams() const { return m_pParams; }
  bool HasDynamicParams() const { return m_pParams != nullptr; }

  // Adds or updates one of the node's curves (owner type ParameterNode) and marks its parameter.
  // ZU_Success; ZU_PartialSuccess from an identical curve is success with nothing changed;
  // ZU_InsufficientMemory, ZU_InvalidParameter (no points), ZU_BankReadError (a point not finite).
  // An existing curve whose update fails is removed as by RemoveRtpcCurve.
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints,
                        ZuUniqueID in_nodeID = 0);
  // Takes the curve out, unmarks what it alone drove and frees it; nothing when absent.
  void RemoveRtpcCurve(ZuRtpcCurveID in_curveID);
  // The curve has left the set (its caller frees it): its parameter is unmarked when no other curve
  // drives it, the targets drop their references to it, and the record goes when nothing is driven.
  void RemoveRtpcCurve(ZuRtpcCurve* in_pCurve);
  // Merges a sorted list of curves (by parameter, then curve ID) whose points follow one another in
  // in_pPoints: curves absent from it go, new ones come, changed ones are replaced. The first failure
  // is returned; the merge goes on past it. ZU_BankReadError when the points run past in_uNumPoints.
  ZURESULT UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uNumCurves,
                            const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints, ZuUniqueID in_nodeID = 0);
  // Creates the record when missing (ZU_InsufficientMemory) and reserves room for the curves.
  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount);

  // Marks a parameter changed by other means. True when it was driven by nothing before; false when
  // it was, or when the record cannot be had.
  bool EnableGeneralParam(ZuUInt32 in_paramID);
  // Marks or unmarks a state-driven parameter (the record is created to mark one: false when it cannot).
  bool SetStateParam(ZuUInt32 in_paramID, bool in_bOn);

  // Frees the curves, the registrations and the record (the node is going).
  void TermDynamicParams();

  // Empty when there is no record.
  const ZuRtpcCurveArray* RtpcCurves() const { return m_pParams ? &m_pParams->m_RTPCCurves : nullptr; }
  ZuRtpcCurveArray* RtpcCurves() { return m_pParams ? &m_pParams->m_RTPCCurves : nullptr; }
  ZuPropertyBitArray RtpcBits() const { return m_pParams ? m_pParams->m_RTPCBitArray : 0; }
  ZuPropertyBitArray OtherParams() const { return m_pParams ? m_pParams->m_OtherParams : 0; }
  ZuPropertyBitArray StateBits() const { return m_pParams ? m_pParams->m_stateBitArray : 0; }
  bool HasRtpc(ZuUInt32 in_paramID) const { return (RtpcBits() & Bit(in_paramID)) != 0; }
  bool CheckModulator() const { return m_pParams && m_pParams->m_bCheckModulator; }

  // The bit of a parameter: plug-in parameter IDs carry the property in their low byte.
  static ZuPropertyBitArray Bit(ZuUInt32 in_paramID) {
    const ZuUInt32 prop = in_paramID & 0xFF;
    return prop < 64 ? (ZuPropertyBitArray)1 << prop : 0;
  }

 private:
  CZuDynamicNodeParams(const CZuDynamicNodeParams&) = delete;
  CZuDynamicNodeParams& operator=(const CZuDynamicNodeParams&) = delete;

  void FreeIfUnused();
  ZURESULT AddOne(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints, ZuUniqueID in_nodeID);

  Params* m_pParams;
};
