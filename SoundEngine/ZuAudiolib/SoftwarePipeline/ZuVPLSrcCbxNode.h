// One voice of the lower engine: the chain of nodes that turns one playback instance into one buffer
// of planar float audio per frame (source, optional next source, pitch, insert effects in slot
// order, low-pass/high-pass, volume automation) and the mixable through which the buffer reaches
// the output buses. It also answers the voice questions plug-ins ask.
#pragma once

#include <assert.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNodeState.h"

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLBQFNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class CZuVPLFilterNodeBase;
class ZuConnectedObject;
class CZuVPLPitchNode;


struct FilterNodeEntry {
  ZuUInt8 fxIndex;
  CZuVPLFilterNodeBase* pFilter;
};
struct FilterNodeEntryKey {
  static ZuUInt8& Get(FilterNodeEntry& in_item) { return in_item.fxIndex; }
  static const ZuUInt8& Get(const FilterNodeEntry& in_item) { return in_item.fxIndex; }
};

struct ZuVPLSrcCbxRec {
  typedef ZuSortedKeyArray<ZuUInt8, FilterNodeEntry, ZuArrayAllocatorNoAlign<ZuMemID_Object>, FilterNodeEntryKey,
                           ZuGrowByPolicy_Proportional>
      FilterArray;

  // Terminates and frees every insert-effect node and terminates the low-pass/high-pass filter.
  void ClearVPL();
  // The insert-effect node in the nearest lower (or higher) occupied slot, or null.
  CZuVPLFilterNodeBase* FindLower(ZuUInt32 in_uSlot) const;
  CZuVPLFilterNodeBase* FindHigher(ZuUInt32 in_uSlot) const;
  CZuVPLFilterNodeBase* Last() const {
    return m_Filters.Length() ? m_Filters[m_Filters.Length() - 1].pFilter : nullptr;
  }

  CZuVPLBQFNode m_BQF;
  FilterArray m_Filters;
  CZuVPLVolAutmNode m_VolAutm;
};

class CZuVPLSrcCbxNode : public CZuVPL3dMixable, public ZU::IZuVoicePluginInfo {
 public:
  CZuVPLSrcCbxNode();
  ~CZuVPLSrcCbxNode() override;

  // As IZuVoicePluginInfo: of the current instance (0 and 50 without one; stand-in values when set).
  ZuPlayingID GetPlayingID() const override;
  ZuPriority GetPriority() const override;
  ZuPriority ComputePriorityWithDistance(ZuReal32 in_fDistance) const override;
  virtual ZU::IZuVoicePluginInfo* _GetVoiceInfo() { return this; }
  // The sound ID of the current behaviour context.
  ZuUniqueID GetSoundID() const;

  ZURESULT AddSrc(CZuPBI* in_pCtx, bool in_bActive);
  ZURESULT AddSrc(CZuVPLSrcNode* in_pSrc, bool in_bActive, bool in_bFirstTime);
  ZURESULT AddPipeline();
  ZURESULT FetchStreamedData(CZuPBI* in_pCtx);

  void Start();
  void Stop();
  void Pause();
  void Resume();

  bool StartRun(ZuVPLState& io_state);
  void GetBuffer(ZuVPLState& io_state);
  void ConsumeBuffer(ZuVPLState& io_state);
  void GetOneSourceBuffer(ZuVPLState& io_state);
  ZURESULT TrySwitchToNextSrc(ZuPipelineBuffer& io_buffer);
  void HandleSourceStarvation();
  // Most buffers carry no markers: the test is made where it is asked, without a call.
  void NotifyMarkers(ZuPipelineBuffer* io_pBuffer) {
    if (io_pBuffer->uPendingMarkerLength != 0) DeliverMarkers(io_pBuffer);
  }
  void SetMixableBuffer() { CZuVPL3dMixable::SetMixableBuffer(&m_vplState); }
  void ReleaseBuffer() {
    if (!m_bOutputReleased) ReleaseChainBuffer();
  }
  // A voice that did not run this frame keeps no spare output planes.
  void ReleaseIdleBuffers();
  // End of the frame: no object mixes this frame's buffer any more. A voice's objects never hold
  // custom metadata or a name (each start of buffer resets them to the defaults, and the buses only
  // copy or move from them), so the mixable's release of those, whose lines are cold by now, is left
  // out.
  void ResetMixingState();
  void RestorePreviousVolumes();

  void RemovePipeline(ZuCtxDestroyReason in_eReason);
  void Term();
  void ClearVPL();

  void SeekSource();
  ZURESULT SourceTimeSkip(ZuUInt32 in_uMaxFrames);
  void StopLooping(CZuPBI* in_pCtx);
  void SetAudible(CZuPBI* in_pCtx, bool in_bAudible);
  void ComputeVolumeRays();
  ZuReal32 BehavioralVolume() const { return m_fBehavioralVolume; }
  ZuReal32 GetAnalyzedEnvelope() override;
  virtual void RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia);
  void PrepareNextBuffer();

  void UpdateFX(ZuUInt32 in_uSlot);
  void SetFxBypass(ZuUInt32 in_uSlot, ZuInt16 in_iValue);
  void UpdateBypass(ZuUInt32 in_uSlot, ZuInt16 in_iDelta);
  void RefreshBypassFx();
  void UpdateSource(const ZuUInt8* in_pOldData, ZuUInt32 in_uSourceID);
  bool NotifySlotUnloading(const CZuUsageSlot* in_pSlot);
  bool NotifyMediaUnloading(const ZuUInt8* in_pData, bool in_bAllowRelocate);

  // The make-up gain of the current instance, linear, normalised; cached by its dB value (asked every
  // buffer, so the unchanged case is tested here).
  ZuReal32 UpdateMakeUpLinearNormalized() {
    const CZuPBI* pCtx = GetCurrentPBI();
    if (!pCtx) return 1.f;
    const ZuReal32 fDB = pCtx->m_EffectiveParams.fMakeUpGain + pCtx->m_Ranges.MakeUpGainOffset;
    return fDB == m_previousMakeUpGainDB ? m_previousMakeUpGainLinearNormalized : NewMakeUpLinearNormalized(fDB);
  }

  // The instance of the playing source. The mixable's context is set with the source and always is
  // that instance: it is read instead, on a line the frame's walks read anyway.
  CZuPBI* GetCurrentPBI() const {
    assert(!m_pSources[0] || m_pSources[0]->GetContext() == m_pContext);
    return m_pSources[0] ? static_cast<CZuPBI*>(m_pContext) : nullptr;
  }
  CZuVPLSrcNode* GetSource() const { return m_pSources[0]; }
  CZuVPLSrcNode* GetNextSource() const { return m_pSources[1]; }
  bool HasNextSource() const { return m_pSources[1] != nullptr; }
  CZuVPLPitchNode* GetPitchNode() const { return m_pPitch; }
  CZuSrcLpHpFilter& GetLpHpFilter() { return m_cbxRec.m_BQF.m_LpHpFilter; }
  VPLNodeState GetState() const { return m_eState; }
  ZuVPLState& GetVPLState() { return m_vplState; }
  ZuChannelConfig GetChannelConfig() const { return m_channelConfig; }
  bool IsPipelineAdded() const { return m_bPipelineAdded != 0; }

  CZuVPLSrcCbxNode* pNextItem;
  ZuVPLSrcCbxRec m_cbxRec;
  CZuVPLSrcNode* m_pSources[2];
  CZuVPLPitchNode* m_pPitch;
  VPLNodeState m_eState;
  CZuMarkersQueue m_PendingMarkers;
  ZuVirtualQueueBehavior m_eVirtualBehavior;
  ZuBelowThresholdBehavior m_eBelowThresholdBehavior;
  ZuUInt32 m_bHasStarved : 1;
  ZuUInt32 m_bPipelineAdded : 1;
  // The pitch node released its output when it handed it to the pull (no insert effect reads it
  // after that): the chain's release has nothing to do. Cleared by every pull and when the chain
  // changes.
  bool m_bOutputReleased;
  ZuChannelConfig m_channelConfig;
  ZuReal32 m_previousMakeUpGainDB;
  // The pull's buffer and result, read by every walk of the frame, in one line of their own on x86-64
  // (the fields before it fill the line before).
  ZuVPLState m_vplState;
  ZuReal32 m_previousMakeUpGainLinearNormalized;

  // Stand-in values for plug-in tests that run a voice without an instance.
  ZuPlayingID m_playingID;
  ZuPriority m_priority;
  ZuUniqueID m_soundID;

 private:
  // The voice routes by the game object of the instance it plays.
  void TakeGameObjectOf(CZuPBI* in_pCtx);
  void StopSource();
  void ReleaseChainBuffer();
  void DeleteSource(CZuVPLSrcNode*& io_pSrc, ZuCtxDestroyReason in_eReason);
  void DeletePitch();
  void HandleStarvation(ZURESULT in_eResult);
  void SwitchToNextSrc();
  void RefreshInstanceParameters(CZuPBI* in_pCtx);
  ZuReal32 NewMakeUpLinearNormalized(ZuReal32 in_fDB);
  ZuInt32 LookAheadFrames(const CZuPBI* in_pCtx) const;
  ZURESULT CreateFilterNode(ZuUInt32 in_uSlot, const ZuFXDesc& in_desc, ZuAudioFormat& io_format,
                            CZuVPLFilterNodeBase*& out_pNode, bool in_bFromUpdate);
  void FreeFilterNode(CZuVPLFilterNodeBase* in_pNode);
  void RebuildSlot(ZuUInt32 in_uSlot);
  CZuVPLNode* InputOf(ZuUInt32 in_uSlot) const;
  CZuVPLNode* OutputOf(ZuUInt32 in_uSlot) const;
  ZuChannelConfig InputConfigOf(ZuUInt32 in_uSlot) const;
  void FreeOwnedLabels(ZuUInt32 in_uCount);
  // The buffer's markers, at least one, to the game; they leave the voice's queue.
  void DeliverMarkers(ZuPipelineBuffer* io_pBuffer);
  ZURESULT VirtualTimeSkip(CZuPBI* in_pCtx, ZuUInt32 in_uFrames);
  // The audio objects each connection mixes this frame, reset for the current instance.
  void PrepareConnectionObjects(CZuPBI* in_pCtx);
  void ResetObject(ZuConnectedObject& io_obj, CZuPBI* in_pCtx, bool in_bSkipNewRamp, bool in_bMultiRay);
};
