// A run-time object whose parameters follow a node hierarchy (a voice's behavioural context, a node
// limiter, MIDI objects): registered on a root node for a set of parameters, it is known to every
// node and bus above that can change one of them for it, references the curves that drive it and is
// told of game-sync changes, pushed node changes and state changes.
#pragma once

#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuParameterNodeBase;

// Where a pushed or game-sync change comes from.
struct ZuParamSourceInfo {
  enum Type : ZuUInt8 {
    Type_Node = 0,
    Type_Rtpc = 1,
    Type_State = 2,
    Type_Other = 5,  // ducking: keyed by the ducked bus, apart from the bus's own values
  };
  ZuUInt32 sourceID = 0;  // curve ID, state group, ducked bus
  Type type = Type_Node;
  bool bNodeIsBus = false;
  ZuUniqueID nodeID = 0;  // the node that pushed it
};

class CZuParamTarget : public CZuGameSyncTarget {
 public:
  // Property IDs the walks and deliveries name.
  static constexpr ZuUInt32 kBusVolume = 4;
  static constexpr ZuUInt32 kOutputBusVolume = 13;
  static constexpr ZuUInt32 kMaxNumInstances = 53;

  explicit CZuParamTarget(const ZuRTPCKey& in_key) : CZuGameSyncTarget(in_key), pNextLightItem(nullptr), pPrevLightItem(nullptr), m_pRootNode(nullptr) {}
  // Leaves the global list and the hierarchy, drops its curve references.
  ~CZuParamTarget() override;

  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;
  // A change a node pushes; a bus volume from any node but the root arrives as the output-bus volume.
  // Not virtual: a node's push reaches every target through it, one indirect call per target.
  void UpdateTargetNodeParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_param, ZuReal32 in_fValue,
                             ZuReal32 in_fDelta);
  virtual void NotifyParamChanged(bool in_bLiveEdit, ZuUInt32 in_rtpcID) {
    (void)in_bLiveEdit;
    (void)in_rtpcID;
  }
  virtual void NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits) {
    (void)in_bLiveEdit;
    (void)in_bits;
  }
  virtual ZuPropertyBitArray GetTargetedParamsSet() const { return 0; }
  virtual bool RegisterToBusHierarchy() const { return true; }
  // The node curves changed: their references go and the target registers again on its root.
  virtual void UpdateRegistration();
  // in_delivered is what the target receives (the output-bus volume for a bus volume from above);
  // in_pushed what the node pushed.
  virtual void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed,
                                 ZuReal32 in_fValue, ZuReal32 in_fDelta) {
    (void)in_src;
    (void)in_delivered;
    (void)in_pushed;
    (void)in_fValue;
    (void)in_fDelta;
  }

  // Registers on the root (the walk); the first time the root is kept and the target joins the
  // global list. ZU_InsufficientMemory when it cannot join it (nothing registered).
  ZURESULT RegisterParamTarget(CZuParameterNodeBase* in_pRoot, ZuPropertyBitArray in_params, bool in_bPropagate);
  // Only the second part, once.
  ZURESULT SetRootNode(CZuParameterNodeBase* in_pRoot);
  void UnregisterParamTarget(ZuPropertyBitArray in_params, bool in_bPropagate);
  CZuParameterNodeBase* RootNode() const { return m_pRootNode; }

  // Stores the reference and follows the curve's game sync; ZU_InsufficientMemory. A modulator curve
  // on a volume that the voice pipeline applies itself is not referenced.
  ZURESULT AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve);
  // Drops the reference; the game sync is left when no other reference uses it.
  void RemoveRtpcCurveRef(const ZuRtpcCurve* in_pCurve);
  void RemoveRtpcCurveRefs(ZuRtpcCurve::OwnerType in_eOwner);
  void RemoveAllRtpcCurveRefs();

  // Frees the global list (engine termination).
  static void TermTargets();
  // Targets registered on a root, newest first; null when none.
  static CZuParamTarget* FirstTargetOf(const CZuParameterNodeBase* in_pRoot);
  static ZuUInt32 NumRoots();
  // A node drives a property it did not: every target registers again, since the node may lie on
  // its walk. Rare (once per node and property), so every target is visited.
  static void UpdateAllRegistrations();

  CZuParamTarget* pNextLightItem;
  CZuParamTarget* pPrevLightItem;  // the global list of a root is linked both ways: a target leaves it at once
  CZuParameterNodeBase* m_pRootNode;
  ZuRtpcCurveRefArray m_rtpcCurves;

 private:
  void LeaveGlobalList();
};
