// What nodes that own voices (sounds, music tracks) add to the node: the loop, trim, fade and
// crossfade settings their voices read, and notifications passed on to those voices.
#pragma once

#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

class CZuSoundBase : public CZuParameterNode {
 public:
  // The loop count with its random range applied: 1 plays once, 0 loops without end; a drawn count
  // below 0 plays once and one above 32767 is 32767.
  ZuInt16 Loop();
  // Draws as Loop() does; a finite count asks the parents up to the instigator.
  bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) override;

  // The sound's own settings, never inherited.
  ZuReal32 LoopStartOffset() const { return OwnFloat(ZuPropID_LoopStart); }
  ZuReal32 LoopEndOffset() const { return OwnFloat(ZuPropID_LoopEnd); }
  ZuReal32 LoopCrossfadeDuration() const { return OwnFloat(ZuPropID_LoopCrossfadeDuration); }
  void LoopCrossfadeCurveShape(ZuCurveInterpolation& out_up, ZuCurveInterpolation& out_down) const;
  void GetTrim(ZuReal32& out_fBegin, ZuReal32& out_fEnd) const;
  void GetFade(ZuReal32& out_fBegin, ZuCurveInterpolation& out_eBeginCurve, ZuReal32& out_fEnd,
               ZuCurveInterpolation& out_eEndCurve) const;

  // Passed on to the node's voices, the list its activity record keeps; nothing without a record.
  // Forms with a game object reach that object's voices, all of them without one.
  void ProcessCommand(ActionParams& in_params);
  void PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID) override;
  void ParamNotification(NotifParams& in_params) override;
  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bPrioritize) override;
  void MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem& in_item,
                        bool in_bPrioritize) override;
  void PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                        CZuRegisteredObj* in_pGameObj) override;
  void RecalcNotification(bool in_bLiveEdit, bool in_bLog) override;
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassFX(CZuRegisteredObj* in_pGameObj) override;
  // A key naming a voice of this node: that voice only. Otherwise every voice whose key matches, a
  // field matching when it is null, 0 or 0xFF (MIDI channel and note) in the given key, or equal.
  void ForAllPBI(ZuForAllPBIFunc in_pfn, const ZuRTPCKey& in_key, void* in_pCookie) override;
  void MonitorNotif() {}

 protected:
  CZuSoundBase(ZuUniqueID in_id) : CZuParameterNode(in_id, false) {}

  ZuReal32 OwnFloat(ZuPropID in_id) const {
    const ZuPropValue* p = m_props.FindProp(in_id);
    return p ? p->fValue : ZuPropDefault(in_id).fValue;
  }
  ZuInt32 OwnInt(ZuPropID in_id) const {
    const ZuPropValue* p = m_props.FindProp(in_id);
    return p ? p->iValue : ZuPropDefault(in_id).iValue;
  }
};
