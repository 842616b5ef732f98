// The base of every node that is not a bus: the node base plus the randomizer ranges of
// properties, the virtual-voice and below-threshold behaviours and the loudness flags.
#pragma once

#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

struct ZuPlaybackParams;

class CZuParameterNode : public CZuParameterNodeBase {
 public:
  CZuParameterNode();
  ~CZuParameterNode() override;

  virtual ZURESULT PlayInternal(ZuPlaybackParams& in_params);
  virtual void UnmuteAllObj(CZuRegisteredObj* in_pGameObj);
  // Stores the behaviour; KillIfOneShotElseVirtual makes voices that go virtual resume from the
  // elapsed time, any other restores the authored queue behaviour.
  virtual void SetBelowThresholdBehavior(ZuBelowThresholdBehavior in_eBehavior);

  // The property bundle, then the ranged bundle; ZU_Fail for any failure but short bytes.
  ZURESULT SetInitialParams(ZuReadCursor& io_cur) override;
  ZURESULT SetAdvSettingsParams(ZuReadCursor& io_cur) override;
  bool ParamOverriden(ZuRtpcPropID in_eProp) const override;
  bool ParamMustNotify(ZuRtpcPropID in_eProp) const override;
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                              bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                              CZuParameterNodeBase* in_pPrevious = nullptr) override;
  // When the node decides effects (it overrides them or is the top), its bypass-all for the game
  // object and true; false otherwise.
  bool GetBypassAllFX(CZuRegisteredObj* in_pGameObj, ZuInt16& out_iBypass);

  // True when the node is this node or one of its ancestors, or, from the first node up that has
  // an output bus, that bus or one of its parent buses.
  bool IsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const;

  ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, ZuMemID_Structure> m_ranges;
  ZuUInt8 m_eCurVirtualQueueBehavior : 3;
  ZuUInt8 m_eVirtualQueueBehavior : 3;
  ZuUInt8 m_eBelowThresholdBehavior : 4;
  bool m_bOverrideAnalysis : 1;
  bool m_bNormalizeLoudness : 1;
  bool m_bEnableEnvelope : 1;

 protected:
  CZuParameterNode(ZuUniqueID in_id, bool in_bIsBus);
};
