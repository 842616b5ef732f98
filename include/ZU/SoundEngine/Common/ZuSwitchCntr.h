// The switch container: plays the children assigned to the current value of one switch or state
// group. Each value has a package of child IDs; a play plays the package of the group's value for
// the play's game object, or the default value's. In continuous mode each play also makes an item
// that follows the group for that object and playing ID: a change stops or lets end the old
// package's children and starts the new one's, until a stop or break ends the item.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

class CZuSwitchCntr;

enum ZuOnSwitchMode : ZuUInt8 {
  ZuOnSwitchMode_PlayToEnd = 0,
  ZuOnSwitchMode_Stop = 1,
};

// A child without settings reads as all zero.
struct ZuSwitchNodeParams {
  ZuTimeMs FadeOutTime = 0;
  ZuTimeMs FadeInTime = 0;
  ZuUInt8 eOnSwitchMode : 3;
  ZuUInt8 bIsFirstOnly : 1;
  ZuUInt8 bContinuePlayback : 1;
  ZuSwitchNodeParams() : eOnSwitchMode(0), bIsFirstOnly(0), bContinuePlayback(0) {}
};

// The node IDs of one value, each at most once, in the order they were added.
class CZuSwitchPackage {
 public:
  typedef ZuArray<ZuUniqueID, ZuUniqueID, ZuArrayAllocatorNoAlign<ZuMemID_Object>> IDList;
  bool Holds(ZuUniqueID in_id) const { return m_list.Exists(in_id) != nullptr; }
  IDList m_list;
};

struct ZuSwitchPackageEntry {
  ZuUInt32 key;
  CZuSwitchPackage package;
};
// The ID list's storage is never inside it: an entry moves as bytes.
template <>
struct ZuIsTriviallyRelocatable<ZuSwitchPackageEntry> : std::true_type {};

struct ZuSwitchParamsEntry {
  ZuUniqueID key;
  ZuSwitchNodeParams params;
};

// A continuous playback of the container for one game object and playing ID.
class SwitchContPlaybackItem final : public IZuGameSyncTarget {
 public:
  SwitchContPlaybackItem() {}
  ~SwitchContPlaybackItem() {}
  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return RtpcKey; }
  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;

  SwitchContPlaybackItem* pNextItem = nullptr;
  CZuSwitchCntr* pSwitchCntr = nullptr;  // referenced
  UserParams UserParameters;              // its external sources referenced
  ZuRTPCKey RtpcKey;                      // its game object referenced
  PlayHistory PlayHist;
  ZuPlaybackState ePlaybackState = ZuPlaybackState_Playing;
};

class CZuSwitchCntr : public CZuMultiPlayNode, public CZuPreparationAware {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::AudioNode;

  // Null when out of memory.
  static CZuSwitchCntr* Create(ZuUniqueID in_id = 0);

  // The item body from the ID on.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pData, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pData, in_uSize));
  }

  void Destroy() override;
  void OnPreRelease() override;
  void OnChildRemoved(CZuParameterNodeBase* in_pChild) override;
  void GatherSounds(ZuGatherSoundsParams& io_params) override;
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_SwitchCntr; }
  void ExecuteAction(ActionParams& in_params) override;
  void ExecuteActionNoPropagate(ActionParams& in_params) override;
  ZURESULT PrepareData() override;
  void UnPrepareData() override;
  bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) override;
  ZURESULT PlayInternal(ZuPBIParams& io_params) override;
  bool IsContinuousPlayback() override { return m_bIsContinuousValidation; }
  ZURESULT ModifyActiveState(ZuUInt32 in_value, bool in_bSupported) override;

  // ---- a change of value for one continuous item
  void PerformSwitch(SwitchContPlaybackItem* in_pItem, ZuUInt32 in_previous, ZuUInt32 in_new);
  void StopPrevious(const CZuSwitchPackage* in_pPrevious, const CZuSwitchPackage* in_pNext, CZuRegisteredObj* in_pGameObj,
                    ZuPlayingID in_playingID);
  void StopOnSwitch(ZuUniqueID in_id, const ZuSwitchNodeParams& in_params, CZuRegisteredObj* in_pGameObj,
                    ZuPlayingID in_playingID);
  void PlayOnSwitch(ZuUniqueID in_id, ZuTimeMs in_fadeIn, SwitchContPlaybackItem* in_pItem);

  // ---- continuous items (null object / 0 ID: any)
  void ExecuteActionInternal(ActionParams& in_params);
  void PauseContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  void ResumeContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  void StopContSwitchInst(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  void CleanSwitchContPlayback();
  ZuUInt32 ContPlaybackCount() const { return m_uContPlaybackCount; }

  // ---- preparation
  ZURESULT PrepareNodeList(const CZuSwitchPackage::IDList& in_list);
  void UnPrepareNodeList(const CZuSwitchPackage::IDList& in_list);

  // ---- editing
  void SetSwitchGroup(ZuGameSyncID in_group);
  ZuGameSyncID SwitchGroup() const { return m_idSwitchGroup; }
  ZURESULT SetContinuousValidation(bool in_bContinuous);
  void SetDefaultSwitch(ZuUInt32 in_value) { m_ulDefaultSwitch = in_value; }
  CZuSwitchPackage* AddSwitch(ZuUInt32 in_value);
  ZURESULT AddNodeInSwitch(CZuSwitchPackage* in_pPackage, ZuUniqueID in_id);
  ZURESULT AddNodeInSwitch(ZuUInt32 in_value, ZuUniqueID in_id);
  ZURESULT RemoveNodeFromSwitch(ZuUInt32 in_value, ZuUniqueID in_id);
  void RemoveSwitch(ZuUInt32 in_value);
  void ClearSwitches();
  ZURESULT SetContinuePlayback(ZuUniqueID in_id, bool in_b);
  ZURESULT SetFadeInTime(ZuUniqueID in_id, ZuTimeMs in_ms);
  ZURESULT SetFadeOutTime(ZuUniqueID in_id, ZuTimeMs in_ms);
  ZURESULT SetOnSwitchMode(ZuUniqueID in_id, ZuUInt8 in_eMode);
  ZURESULT SetIsFirstOnly(ZuUniqueID in_id, bool in_b);

  // ---- queries
  // The package of a non-zero value that has one; else the default's (the value becomes the
  // default), or null.
  CZuSwitchPackage* GetSwitchPackage(ZuUInt32& io_value);
  // The value's own package, or null.
  CZuSwitchPackage* FindPackage(ZuUInt32 in_value);
  void GetAllParams(ZuUniqueID in_id, ZuSwitchNodeParams& out_params) const;
  static bool IsAContinuousSwitch(const CZuSwitchPackage* in_pPackage, ZuUniqueID in_id) {
    return in_pPackage && in_pPackage->Holds(in_id);
  }
  ZuUInt32 PackageCount() const { return m_SwitchList.Length(); }
  ZuUInt32 DefaultSwitch() const { return m_ulDefaultSwitch; }
  bool UsesFirstOnly() const { return m_bUseFirstOnlyBehavior; }

  // Every continuous item of every switch container comes from this pool.
  static ZuUInt32 PoolChunkCount();

 protected:
  explicit CZuSwitchCntr(ZuUniqueID in_id);
  ~CZuSwitchCntr() override;
  void Term();

 private:
  typedef ZuSwitchPackageEntry SwitchEntry;
  typedef ZuSwitchParamsEntry ParamsEntry;
  ParamsEntry* FindParams(ZuUniqueID in_id);
  const ParamsEntry* FindParams(ZuUniqueID in_id) const;
  // The node's entry, appended when absent; null when out of memory.
  ParamsEntry* SetParams(ZuUniqueID in_id);
  // One setting of the node's entry; ZU_Fail when no entry can be had.
  template <class Fn>
  ZURESULT EditParams(ZuUniqueID in_id, Fn in_fn) {
    ParamsEntry* p = SetParams(in_id);
    if (!p) return ZU_Fail;
    in_fn(p->params);
    return ZU_Success;
  }
  bool MatchesItem(const SwitchContPlaybackItem* in_pItem, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID) const;
  void DestroyContSwitchInst(SwitchContPlaybackItem* in_pItem);
  ZURESULT MakeContPlayback(ZuPBIParams& in_params, const ZuRTPCKey& in_key);
  ZuGroupType PreparedGroupType() const {
    return m_idSwitchGroup.type == ZuGameSyncType_State ? ZuGroupType_State : ZuGroupType_Switch;
  }
  // Unprepares every node of the packages in the content, up to (not including) in_uEnd.
  void UnPrepareContent(const CZuPreparedContent& in_content, ZuUInt32 in_uEnd);

  ZuGameSyncID m_idSwitchGroup;
  ZuUInt32 m_ulDefaultSwitch;
  ZuArray<SwitchEntry, const SwitchEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_SwitchList;
  ZuArray<ParamsEntry, const ParamsEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listParameters;
  SwitchContPlaybackItem* m_pFirstContPlayback;
  ZuUInt32 m_uContPlaybackCount;
  bool m_bUseFirstOnlyBehavior;
};
