// The random and sequence container: a node with an ordered playlist of its children that chooses
// which child plays next. Random mode draws (equally or by weight, avoiding recent picks, or
// shuffling so that every child plays once per cycle); sequence mode walks the playlist forward and
// restarts or walks back. Step mode plays one child per play; continuous mode plays child after
// child through a continuation list until its loop count is used up. What was played is remembered
// per game object (or once, for a global container) and can be saved and restored.
#pragma once

#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuContainerBaseInfo.h"
#include "ZU/SoundEngine/Common/ZuParentNode.h"
#include "ZU/SoundEngine/Common/ZuPlayList.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"

class CZuContinueListItem;

template <class T>
struct ZuRangedParameter {
  T m_base;
  T m_min;
  T m_max;
};

struct ZuCntrInfoEntry {
  CZuRegisteredObj* key;
  CZuContainerBaseInfo* pInfo;
};

class CZuRanSeqCntr : public CZuActiveParent<CZuParameterNode> {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::AudioNode;

  // An empty container of the mode; null when it or its playlist cannot be had.
  static CZuRanSeqCntr* Create(ZuContainerMode in_eMode = ContainerMode_Sequence, ZuUniqueID in_id = 0);

  // The item body from the ID on: the node block, the container block, the children and the playlist.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pData, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pData, in_uSize));
  }

  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_RanSeqCntr; }
  void Unregister(CZuRegisteredObj* in_pGameObj) override;
  bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) override;
  ZURESULT PlayInternal(ZuPBIParams& io_params) override;
  CZuPBI* CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                    const PriorityInfoCurrent& in_priority) override;

  // ---- choosing the next child; each returns the node with a reference, or null

  // A step play's child.
  CZuParameterNodeBase* GetNextToPlay(CZuRegisteredObj* in_pGameObj, ZuUInt16& out_uPosition, ZuUniqueID& out_id);
  // The next child of a continuous playback, with the playback's own state (created when null) and
  // loop. Virtual so that a continuation can be driven by a stand-in chooser in tests.
  virtual CZuParameterNodeBase* GetNextToPlayContinuous(CZuRegisteredObj* in_pGameObj, ZuUInt16& out_uPosition,
                                                        ZuUniqueID& out_id, CZuContainerBaseInfo*& io_pInfo,
                                                        ZuLoop& io_loop);

  ZuUInt16 SelectRandomly(CZuRandomInfo* io_pInfo, bool& out_bValid, ZuLoop* io_pLoop);
  ZuUInt16 SelectSequentially(CZuSequenceInfo* io_pInfo, bool& out_bValid, ZuLoop* io_pLoop);
  ZURESULT UpdateNormalAvoidRepeat(CZuRandomInfo* io_pInfo, ZuUInt16 in_uPosition);
  bool CanPlayPosition(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uPosition) const;
  static bool CanContinueAfterCompleteLoop(ZuLoop* io_pLoop);

  // The remembered state of the object (or the global one), created on first use; null on failure.
  CZuSequenceInfo* GetExistingSequenceInfo(CZuRegisteredObj* in_pGameObj);
  CZuRandomInfo* GetExistingRandomInfo(ZuUInt16 in_uLength, CZuRegisteredObj* in_pGameObj);

  // ---- resets

  // Forgets every state; once played, also stops the container's instances and pending plays.
  void ResetSpecificInfo();
  // The reset-playlist action: nothing for a continuous container; every state without an object.
  void SafeResetSpecificInfo(CZuRegisteredObj* in_pGameObj);
  void DestroySpecificInfo();

  // ---- history

  // The record: u8 mode, u32 entry count, then per entry the u64 game object ID (all ones for the
  // global state) and the state's record. ZU_Fail when a write fails.
  ZURESULT SerializeHistory(ZU::IWriteBytes* in_pBytes);
  // ZU_Fail for another mode, a cut record or a state record that does not fit the playlist;
  // ZU_InsufficientMemory when a state cannot be made. Entries of objects that are not registered
  // are read and dropped.
  ZURESULT DeserializeHistory(ZU::IReadBytes* in_pBytes);

  // ---- settings

  ZuUInt16 GetPlaylistLength() const { return m_pPlayList ? (ZuUInt16)m_pPlayList->Length() : 0; }
  ZuContainerMode Mode() const { return (ZuContainerMode)m_eMode; }
  ZuRandomMode RandomMode() const { return (ZuRandomMode)m_eRandomMode; }
  ZuUInt16 AvoidRepeatingCount() const { return m_wAvoidRepeatCount; }
  bool RestartBackward() const { return m_bIsRestartBackward; }
  bool Continuous() const { return m_bIsContinuous; }
  bool IsGlobal() const { return m_bIsGlobal; }
  bool ResetPlayListAtEachPlay() const { return m_bResetPlayListAtEachPlay; }
  ZuTransitionMode TransitionMode() const { return (ZuTransitionMode)m_eTransitionMode; }
  bool IsUsingWeight() const { return m_bIsUsingWeight; }
  const CZuPlayList* PlayList() const { return m_pPlayList; }

  // Each resets the selection state when the value changes. Mode also replaces the playlist
  // (ZU_Fail, no playlist, when it cannot be made).
  ZURESULT Mode(ZuContainerMode in_eMode);
  void AvoidRepeatingCount(ZuUInt16 in_uCount);
  void TransitionMode(ZuTransitionMode in_eMode);
  void RandomMode(ZuRandomMode in_eMode);
  void ResetPlayListAtEachPlay(bool in_bOn);
  void Continuous(bool in_bOn);
  void IsGlobal(bool in_bOn);
  void RestartBackward(bool in_bOn) { m_bIsRestartBackward = in_bOn; }
  void Loop(bool in_bEnabled, bool in_bInfinite, ZuInt16 in_iCount, ZuInt16 in_iMin, ZuInt16 in_iMax);
  void TransitionTime(ZuReal32 in_fBase, ZuReal32 in_fMin, ZuReal32 in_fMax) {
    m_TransitionTime = ZuRangedParameter<ZuReal32>{in_fBase, in_fMin, in_fMax};
  }
  // Milliseconds between children of a continuous playback, with its random range and the offset
  // property's states and curves; never negative.
  ZuReal32 TransitionTime(const ZuRTPCKey& in_key);

  // ---- playlist editing

  // ZU_ElementAlreadyInList for a random duplicate; ZU_InvalidParameter when the total weight would
  // pass the signed range or the playlist is full; ZU_Fail when it cannot grow.
  ZURESULT AddPlaylistItem(ZuUniqueID in_id, ZuUInt32 in_uWeight);
  // A u16 count and {u32 ID, u32 weight} items. An identical block changes nothing; otherwise the
  // playlist is replaced and the state reset. A block whose total weight would pass the signed range
  // is refused (ZU_InvalidParameter) before anything changes.
  ZURESULT SetPlaylist(const void* in_pBlock, ZuUInt32 in_uSize);
  bool IsPlaylistDifferent(const ZuUInt8* in_pData, ZuUInt32 in_uSize) const;
  ZURESULT SetPlaylistWithoutCheck(const ZuUInt8*& io_pData, ZuUInt32& io_uSize);
  // Random mode only; a weight of 0 is ignored. ZU_InvalidParameter when the total would pass the
  // signed range.
  ZURESULT SetItemWeight(ZuUInt16 in_uPosition, ZuUInt32 in_uWeight);
  ZURESULT _SetItemWeight(ZuUniqueID in_id, ZuUInt32 in_uWeight);
  ZuUInt32 CalculateTotalWeight() const;

  // ---- playback (the steps of PlayInternal)

  ZURESULT _Play(ZuPBIParams& io_params);
  ZURESULT _PlayContinuous(ZuPBIParams& io_params);
  ZURESULT _PlayTrigger(ZuPBIParams& io_params);
  CZuContinueListItem* AddNewContListItem(ZuPBIParams& io_params);

  const ZuRangedParameter<ZuReal32>& TransitionTimeRange() const { return m_TransitionTime; }
  const ZuRangedParameter<ZuInt16>& LoopRange() const { return m_LoopRanged; }
  ZuUInt32 ObjectStateCount() const { return m_mapObjectCntrInfo.Length(); }
  CZuContainerBaseInfo* GlobalState() const { return m_pGlobalContainerInfo; }
  // The object's remembered state, or null; nothing is created.
  CZuContainerBaseInfo* FindObjectState(CZuRegisteredObj* in_pGameObj) const;

 protected:
  CZuRanSeqCntr(ZuUniqueID in_id, ZuContainerMode in_eMode);
  ~CZuRanSeqCntr() override;

 private:
  typedef ZuArray<ZuCntrInfoEntry, const ZuCntrInfoEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ObjectInfoMap;

  CZuPlayList* CreatePlayList(ZuContainerMode in_eMode);
  ZuUInt32 FindEntry(CZuRegisteredObj* in_pGameObj, bool& out_bFound) const;
  CZuContainerBaseInfo* CreateState(ZuUInt16 in_uLength);
  CZuContainerBaseInfo* GetExistingInfo(ZuUInt16 in_uLength, CZuRegisteredObj* in_pGameObj);
  void RemoveObjectState(CZuRegisteredObj* in_pGameObj);
  bool StartRandomCycle(CZuRandomInfo* io_pInfo, ZuLoop* io_pLoop, bool& out_bValid);
  bool Draw(CZuRandomInfo* io_pInfo, ZuUInt16& out_uPosition);
  ZuInt32 WalkWeighted(CZuRandomInfo* io_pInfo, ZuUInt16 in_uLength, ZuInt64 in_R);
  ZuInt32 SearchWeighted(CZuRandomInfo* io_pInfo, ZuUInt16 in_uLength, ZuInt64 in_R);
  ZuUInt8 ExcludedBits(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uLength, ZuUInt32 in_uByte) const;
  ZuInt32 LastDrawable(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uLength) const;
  bool EnsureRunningWeights(ZuUInt16 in_uLength);
  void PlaylistChanged();
  CZuParameterNodeBase* NodeAt(ZuUInt16 in_uPosition, ZuUniqueID& out_id) const;
  ZURESULT AddItemChecked(ZuUniqueID in_id, ZuUInt32 in_uWeight);
  ZuUInt32 PlaylistWeight(ZuUInt16 in_uPosition) const;
  void Term();

  CZuPlayList* m_pPlayList;
  ObjectInfoMap m_mapObjectCntrInfo;  // sorted by the game object's address
  CZuContainerBaseInfo* m_pGlobalContainerInfo;
  ZuRangedParameter<ZuReal32> m_TransitionTime;
  ZuRangedParameter<ZuInt16> m_LoopRanged;
  ZuUInt16 m_wAvoidRepeatCount;
  ZuUInt8 m_eTransitionMode : 4;
  ZuUInt8 m_eRandomMode : 2;
  ZuUInt8 m_eMode : 3;
  bool m_bIsUsingWeight : 1;
  bool m_bResetPlayListAtEachPlay : 1;
  bool m_bIsRestartBackward : 1;
  bool m_bIsContinuous : 1;
  bool m_bIsGlobal : 1;
  bool m_bContainerBeenPlayed : 1;
  // Running sums of the random playlist's weights, made by the first weighted draw after a change:
  // a draw then searches instead of walking the playlist.
  ZuUInt32* m_pRunningWeights;
  ZuUInt32 m_uRunningWeightsLength;
};
