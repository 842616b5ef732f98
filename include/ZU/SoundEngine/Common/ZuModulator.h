// An authored modulator (LFO, envelope or time line): its properties, random ranges and curves, and
// the running contexts it has, one per scope key, in a key tree. Audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameSyncEntry.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtxTree.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuModulatorData;

class CZuModulator : public CZuIndexableObj<CZuIndexable::Modulators> {
 public:
  // Null for another type or when memory is short.
  static CZuModulator* Create(ZuModulatorType in_eType);

  // The item body from its ID: ZU_BankReadError for counts, IDs or values the bytes do not hold;
  // ZU_InsufficientMemory when a bundle cannot be allocated; else the curves' result.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pBody, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pBody, in_uSize));
  }

  ZuModulatorType Type() const { return m_eType; }
  virtual bool SupportsScope(ZuModulatorScope in_eScope) const = 0;
  virtual bool ShouldTriggerOnNote(const ZuModulatorTriggerParams& in_params) const;
  // Fills the kind's parameter record for the context at trigger time.
  virtual void GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) = 0;
  bool ShouldStopWhenFinished() const;
  ZuModulatorScope GetScope() const;

  // The scope and key a trigger runs at.
  ZuModulatorScope SimplifyScope(const ZuModulatorTriggerParams& in_params, ZuModulatorScope in_eNarrowest,
                                 ZuRTPCKey& out_key) const;

  ZURESULT Trigger(const ZuModulatorProviderInfo& in_provider, const ZuModulatorTriggerParams& in_params,
                   CZuModulatorData* io_pData, CZuModulatorCtx*& out_pCtx, bool& out_bCreated, bool& out_bTriggered);

  // Targets that follow the modulator attach to the context that best matches their key.
  ZURESULT AddTarget(IZuGameSyncTarget* in_pTarget);
  ZURESULT RemoveTarget(IZuGameSyncTarget* in_pTarget);
  bool GetValue(ZuRTPCKey& io_key, ZuReal32& out_fValue) const;
  void NotifyGlobalTargets(const ZuRTPCKey& in_key, ZuReal32 in_fPrev, ZuReal32 in_fNew);

  CZuModulatorCtx* FindCtx(const ZuRTPCKey& in_key) const;
  void RemoveFinishedCtx(CZuModulatorCtx* in_pCtx);
  void FinishCtxsMatchingKey(const ZuRTPCKey& in_key);
  void FinishAllCtxs();
  void SetPropOnAllCtxs(ZuUInt32 in_prop, ZuReal32 in_fValue);

  // Editing a loaded modulator. A property is stored when it differs from the current value (or the
  // default), its range when min or max changed (0 and 0 adds none); running contexts then take the
  // value, except that a new Scope finishes them. ZU_Fail when a bundle cannot grow.
  ZURESULT SetZuProp(ZuModulatorPropID in_id, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax);
  ZURESULT SetZuProp(ZuModulatorPropID in_id, ZuInt32 in_iValue, ZuInt32 in_iMin, ZuInt32 in_iMax);

  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_rtpcCurves.Reserve(in_uCount); }
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints);
  void RemoveRtpcCurve(ZuUInt32 in_curveID);
  // Merges a new list of curves (sorted by property, then curve ID): curves it lacks go, new ones
  // join, changed ones are replaced. ZU_InvalidParameter when the points do not cover the curves;
  // else the first failure of a curve (the others still merge).
  ZURESULT UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uNumCurves,
                            const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints);

  // A property: the bank's value, or the default.
  ZuReal32 PropF(ZuModulatorPropID in_id) const;
  ZuInt32 PropI(ZuModulatorPropID in_id) const;
  const RANGED_MODIFIERS<ZuPropValue>* Range(ZuModulatorPropID in_id) const { return m_ranges.FindProp(in_id); }
  // The property with its range drawn (Part of the trigger): no draw without a range or when min = max.
  // Most modulators have no ranges and no curves; those skip the look-ups at every trigger.
  ZuReal32 Randomized(ZuModulatorPropID in_id, ZuReal32 in_fValue) const {
    return m_ranges.Count() ? DrawInRange(in_id, in_fValue) : in_fValue;
  }
  // The value, or the sum of the outputs of the curves on the property at the key.
  ZuReal32 ApplyCurves(ZuModulatorPropID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue) const {
    return m_rtpcCurves.IsEmpty() ? in_fValue : CurvesAt(in_id, in_key, in_fValue);
  }
  static ZuReal32 Draw();

  ZuGameSyncTargetArray targetsWithoutValues;
  ZuGameSyncGlobalTargetArray globalTargets;
  ZuRtpcCurveArray m_rtpcCurves;
  ZuModulatorCtxTree m_ctxTree;
  ZuPropBundle<ZuPropValue, ZuMemID_Structure> m_props;
  ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, ZuMemID_Structure> m_ranges;
  ZuModulatorType m_eType;
  ZuUInt8 m_bSupportsAutomatedParams : 1;
  ZuUInt8 m_bSupportsRetrigger : 1;

  ~CZuModulator() override;

 protected:
  explicit CZuModulator(ZuModulatorType in_eType);

 private:
  ZuReal32 DrawInRange(ZuModulatorPropID in_id, ZuReal32 in_fValue) const;
  ZuReal32 CurvesAt(ZuModulatorPropID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fValue) const;
  void MoveTargetsToNewCtx(CZuModulatorCtx* in_pCtx, ZuModTreeValue* in_pParent);
  ZURESULT EditProp(ZuModulatorPropID in_id, ZuPropValue in_value, ZuPropValue in_min, ZuPropValue in_max,
                    bool in_bFloat);
  // Contexts refer to the curves and follow their game syncs: both are redone around a change.
  void ForgetCurvesOnCtxs();
  void FollowCurvesOnCtxs();
};

class CZuLFOModulator final : public CZuModulator {
 public:
  CZuLFOModulator() : CZuModulator(ZuModulatorType_LFO) {}
  bool SupportsScope(ZuModulatorScope) const override { return true; }
  bool ShouldTriggerOnNote(const ZuModulatorTriggerParams& in_params) const override;
  void GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) override;
};

class CZuEnvelopeModulator final : public CZuModulator {
 public:
  CZuEnvelopeModulator() : CZuModulator(ZuModulatorType_Envelope) {}
  bool SupportsScope(ZuModulatorScope in_e) const override { return in_e <= ZuModulatorScope_NoteOrEvent; }
  void GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) override;
};

class CZuTimeModulator final : public CZuModulator {
 public:
  CZuTimeModulator() : CZuModulator(ZuModulatorType_Time) {}
  bool SupportsScope(ZuModulatorScope in_e) const override { return in_e <= ZuModulatorScope_NoteOrEvent; }
  void GetInitialParams(ZuModulatorParams& out_params, CZuModulatorCtx& in_ctx) override;
};

// The modulator of the ID from the object index, with a reference; null when unknown.
CZuModulator* ZuFindModulator(ZuModulatorID in_id);
