// Nodes and helpers for tests of parameter gathering and overrides: a bus that records the walk's
// arrival and adds a volume of its own, a node that records mute notifications, and curves.
#pragma once

#include <vector>

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestNodes.h"

namespace ZuTest {

// Stands in for a parent bus in a parameter walk: each visit is logged and leaves a visible mark
// on the volume, so a test can tell both that the walk came here and how often.
class FakeBus : public TestNode {
 public:
  // The constructor is private, so nodes come from here, in memory of the structure pool. Returns
  // null when the allocation fails.
  static FakeBus* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(FakeBus));
    return p ? ::new (p) FakeBus(in_id) : nullptr;
  }
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap&, const ZuRTPCKey&, ZuPBIModValues*,
                              ZuModulatorToTriggerArray*, bool in_bBusCheck, CZuParameterNodeBase*,
                              CZuParameterNodeBase* in_pPrevious) override {
    // Logged before anything else, so a visit that returns a failure is recorded too.
    m_calls.push_back({in_bBusCheck, in_pPrevious});
    // Adds to what the walk has gathered so far and does not replace it: with the default 0.5, a
    // volume of -3 becomes -2.5, and a second visit would make it -2.
    io_params.fVolume += m_fVolume;
    return m_result;
  }
  // pPrevious is a plain pointer without a reference, so compare it only while that node is alive.
  struct Call {
    bool bBusCheck;
    CZuParameterNodeBase* pPrevious;
  };
  std::vector<Call> m_calls;
  ZuReal32 m_fVolume = 0.5f;
  // Set to an error to make the walk meet a failing parent. The volume is added all the same.
  ZURESULT m_result = ZU_Success;

 private:
  explicit FakeBus(ZuUniqueID in_id) : TestNode(in_id, true) {}
};

// Keeps notifications in the order they arrive, with mutes and parameter updates in separate
// lists, so the order between the two kinds is not known.
class MuteNode : public TestNode {
 public:
  static MuteNode* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(MuteNode));
    return p ? ::new (p) MuteNode(in_id) : nullptr;
  }
  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool) override {
    // The overload without an object stores null, which looks the same as a call of the other
    // overload with a null object.
    m_mutes.push_back({in_fRatio, in_item, nullptr});
  }
  void MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pObj, ZuMutedMapItem& in_item, bool) override {
    m_mutes.push_back({in_fRatio, in_item, in_pObj});
  }
  // The source information is not kept, so a test can't check it from m_updates.
  void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo&, CZuRegisteredObj* in_pObj,
                       ZuReal32 in_fValue, ZuReal32 in_fDelta) override {
    m_updates.push_back({in_eProp, in_pObj, in_fValue, in_fDelta});
  }
  void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo&, ZuReal32 in_fValue,
                       ZuReal32 in_fDelta) override {
    m_updates.push_back({in_eProp, nullptr, in_fValue, in_fDelta});
  }
  struct Mute {
    ZuReal32 fRatio;
    // A copy, so the entry stays readable after the caller's item is gone.
    ZuMutedMapItem item;
    CZuRegisteredObj* pObj;
  };
  struct Update {
    ZuRtpcPropID prop;
    CZuRegisteredObj* pObj;
    ZuReal32 fValue, fDelta;
  };
  std::vector<Mute> m_mutes;
  std::vector<Update> m_updates;

 private:
  explicit MuteNode(ZuUniqueID in_id) : TestNode(in_id, false) {}
};

inline void SetProp(CZuParameterNodeBase& io_node, ZuPropID in_id, ZuReal32 in_f) {
  io_node.SetZuProp(in_id, in_f, 0.f, 0.f);
}

// An existing range is reused, so a second call for the same property overwrites the bounds and
// adds no duplicate. The bounds go straight into m_ranges and not through a setter of the node.
inline void SetRange(CZuParameterNode& io_node, ZuPropID in_id, ZuReal32 in_fMin, ZuReal32 in_fMax) {
  RANGED_MODIFIERS<ZuPropValue>* p = io_node.m_ranges.FindProp(in_id);
  if (!p) p = io_node.m_ranges.AddZuProp(in_id);
  ASSERT_NE(nullptr, p);
  p->m_min.fValue = in_fMin;
  p->m_max.fValue = in_fMax;
}

// A linear curve of game parameter in_rtpcID from (0, y0) to (100, y1) on the property.
inline ZURESULT AddLinearCurve(CZuParameterNodeBase& io_node, ZuUInt32 in_curveID, ZuUInt32 in_paramID,
                               ZuRtpcID in_rtpcID, float in_y0, float in_y1,
                               ZuUInt8 in_accum = ZuRtpcAccum_Additive) {
  // Value-initialised, so fields not named below are zero. As an example of the curve, y0 = 0 and
  // y1 = -10 give -5 at a game parameter of 50.
  ZuRtpcCurveParams params{};
  params.rtpcType = ZuGameSyncType_GameParameter;
  params.rtpcAccum = in_accum;
  // Without scaling the y values act on the property as they are given.
  params.scaling = ZuCurveScaling_None;
  params.rtpcID = in_rtpcID;
  params.paramID = in_paramID;
  params.curveID = in_curveID;
  // Must match the length of the points array below, which is passed without its size.
  params.numPoints = 2;
  const ZuRTPCGraphPoint points[2] = {{0.f, in_y0, ZuCurveInterpolation_Linear},
                                      {100.f, in_y1, ZuCurveInterpolation_Linear}};
  return io_node.AddRtpcCurve(params, points);
}

// Without an object the key's game object is null, so the value is set for no object in
// particular. The other key fields keep their defaults.
inline void SetGameParam(CZuGameSyncMgr& io_mgr, ZuRtpcID in_id, float in_f, CZuRegisteredObj* in_pObj = nullptr) {
  ZuRTPCKey key;
  key.pGameObj = in_pObj;
  ASSERT_EQ(ZU_Success, io_mgr.SetGameSyncValue(ZuGameSyncID{in_id, ZuGameSyncType_GameParameter}, key, in_f,
                                                 nullptr, ZuValueMeaning_Default, false));
}

}  // namespace ZuTest
