// Effect share sets and custom effects: their bank items read whole and bounded into the object
// index, and what a change of the settings (curves, base values, states) gives every running
// instance, compared with a full recomputation.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <new>
#include <random>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestFxSettings.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestStateChunk.h"

using namespace ZuTest;

namespace {

// Parameters that keep every pushed value; a block starting with 0xEE is refused.
class RecordingParam : public IZuPluginParam {
 public:
  // The object is placement-constructed in memory from the plug-in allocator, so it must go back
  // through Term, never through delete. A failed allocation gives null.
  static IZuPluginParam* Create(IZuPluginMemAlloc* in_pAllocator) {
    void* p = in_pAllocator->Malloc(sizeof(RecordingParam), __FILE__, __LINE__);
    return p ? ::new (p) RecordingParam() : nullptr;
  }
  // Only the block size is carried over. A clone's values and otherSets start empty, so whatever a
  // test finds there was pushed into that copy after it was cloned.
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override {
    RecordingParam* p = static_cast<RecordingParam*>(Create(in_pAllocator));
    if (p) p->m_block = m_block;
    return p;
  }
  ZURESULT Init(IZuPluginMemAlloc*, const void* in_pBlock, ZuUInt32 in_uSize) override {
    // The size is tested first so that an empty block is never dereferenced. Item's block starts
    // with 1 and passes; {0xEE, 1} fails.
    if (in_uSize && static_cast<const ZuUInt8*>(in_pBlock)[0] == 0xEE) return ZU_InvalidParameter;
    m_block = in_uSize;
    return ZU_Success;
  }
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    // The destructor has to run before Free: it releases the map's nodes, which the allocator
    // knows nothing about. No member may be touched afterwards.
    this->~RecordingParam();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_Success; }
  ZURESULT SetParam(ZuPluginParamID in_id, const void* in_pValue, ZuUInt32 in_uSize) override {
    // Every four-byte value is taken as a float, copied with memcpy because the pointer's
    // alignment and type are unknown. Other sizes are only counted, not kept.
    if (in_uSize == 4) {
      ZuReal32 f;
      memcpy(&f, in_pValue, 4);
      values[in_id] = f;
    } else {
      ++otherSets;
    }
    return ZU_Success;
  }
  // Last value pushed for each parameter ID. Reading an absent ID with [] inserts 0, so a check
  // against 0 could not tell "pushed as 0" from "never pushed".
  std::map<int, ZuReal32> values;
  ZuUInt32 m_block = 0;
  int otherSets = 0;
};

// Fills the instance-creation slot in RegisterPlugin; the tests below work on parameter objects
// and never need a running plug-in.
IZuPlugin* NoInstance(IZuPluginMemAlloc*) { return nullptr; }

// Must agree with the 0x11 and 0x42 given to RegisterPlugin in SetUp, or items made by Item would
// load without parameters. The shifts give 0x110420, with the plug-in type in the low four bits.
const ZuPluginID kPlugin = (0x11 << 16) | (0x42 << 4) | ZuPluginTypeEffect;

// A straight line from in_y0 at game parameter 0 to in_y1 at 100. With 0 and 10, a parameter value
// of 50 gives 5.
HircRtpcCurve Curve(uint32_t in_rtpc, uint8_t in_accum, uint32_t in_param, uint32_t in_curveID, float in_y0, float in_y1) {
  HircRtpcCurve c;
  c.rtpcID = in_rtpc;
  c.rtpcType = ZuGameSyncType_GameParameter;
  c.rtpcAccum = in_accum;
  c.paramID = in_param;
  c.curveID = in_curveID;
  c.points = {{0.f, in_y0, ZuCurveInterpolation_Linear}, {100.f, in_y1, ZuCurveInterpolation_Linear}};
  return c;
}

class FxSettings : public ::testing::Test {
 protected:
  // Registration comes after the engine is up and before any item is loaded, since loading an
  // effect is what creates its parameters. If a step fails, googletest skips the test body but
  // still calls TearDown.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0x42, 0x11, NoInstance,
                                                        RecordingParam::Create, nullptr));
  }
  // StopHost fails the test when blocks are still allocated, so each test has to terminate its
  // instances and release its objects before it ends.
  void TearDown() override {
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  // The baseline that tests alter one field at a time. Property 3 has both a base value and a
  // curve, property 4 a base value alone.
  static HircFx Item(uint32_t in_id) {
    HircFx f;
    f.id = in_id;
    f.pluginID = kPlugin;
    f.params = {1, 2, 3};
    f.media = {601, 602};
    f.curves = {Curve(501, ZuRtpcAccum_Additive, 3, 31, 0.f, 10.f)};
    f.properties = {{3, ZuRtpcAccum_Additive, 1.f}, {4, ZuRtpcAccum_None, 0.5f}};
    return f;
  }
  // The cast holds because the fixture registers RecordingParam::Create for kPlugin. Use it only
  // between a successful Clone and Term.
  static RecordingParam& Copy(PluginRTPCSub& in_sub) { return *static_cast<RecordingParam*>(in_sub.pParam); }
  // Sets the value under a default key, not for a particular game object. A failing assertion here
  // leaves only this helper; the calling test goes on.
  static void Set(ZuUInt32 in_rtpc, ZuReal32 in_f) {
    ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue({in_rtpc, ZuGameSyncType_GameParameter}, ZuRTPCKey(), in_f,
                                                           nullptr, ZuValueMeaning_Independent, false));
  }
  // Counts both tables together, so an item left in the wrong one is noticed too.
  static size_t Indexed() {
    return g_pIndex->Table(CZuIndexable::FxShareSet).Length() + g_pIndex->Table(CZuIndexable::FxCustom).Length();
  }

  Engine m_engine;
};

TEST_F(FxSettings, ItemsOfBothTypesLoadIntoTheirTables) {
  for (uint8_t type : {(uint8_t)ZuBank::HIRCType_FxShareSet, (uint8_t)ZuBank::HIRCType_FxCustom}) {
    CZuIndexable* pObj = nullptr;
    ASSERT_EQ(ZU_Success, LoadHircItem(*g_pIndex, type, WriteFxBody(Item(700)), &pObj));
    CZuFxBase* p = static_cast<CZuFxBase*>(pObj);
    const bool bShare = type == ZuBank::HIRCType_FxShareSet;
    EXPECT_EQ(bShare, p->IsShareSet());
    // Looks the object up the way a user of the effect would, by ID and share-set flag. ToFXPtr
    // adds a reference of its own, which is released separately from the loader's.
    ZuEffectStruct e;
    e.id = 700;
    e.bShareSet = bShare;
    CZuFxBase* pFound = e.ToFXPtr();
    EXPECT_EQ(p, pFound);
    if (pFound) pFound->Release();
    EXPECT_EQ(kPlugin, p->GetFXID());
    ASSERT_NE(nullptr, p->GetFXParam());
    EXPECT_EQ(3u, static_cast<RecordingParam*>(p->GetFXParam())->m_block);
    EXPECT_EQ(2u, p->GetMediaCount());
    EXPECT_EQ(602u, p->GetMediaID(1));
    // An index equal to the count is out of range and answers with this value instead of an ID.
    EXPECT_EQ(0xFFFFFFFFu, p->GetMediaID(2));
    EXPECT_EQ(1u, p->RtpcCurves().Length());
    ASSERT_EQ(2u, p->GetPropertyCount());
    EXPECT_EQ(0.5f, p->FindPropertyValue(4)->fValue);
    p->Release();
  }
  // The last Release also takes the object out of its table, so nothing may remain after both
  // rounds.
  EXPECT_EQ(0u, Indexed());
}

// A missing or unregistered plug-in is no error: the item loads, just without parameters. A
// refused block or malformed bytes fail the whole load, and then neither an object nor an index
// entry may remain.
TEST_F(FxSettings, PluginCasesAndBadBytesLeaveNothingIndexed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    ZURESULT expected;
    bool bParam;
  };
  HircFx none = Item(701);
  none.pluginID = 0xFFFFFFFF;
  HircFx unregistered = Item(702);
  unregistered.pluginID = 0x00990002;
  HircFx refused = Item(703);
  // The first byte makes RecordingParam::Init refuse the block, and the load is expected to return
  // that same error code.
  refused.params = {0xEE, 1};
  HircFx bigID = Item(704);
  // 0x10000 is the smallest ID that does not fit in 16 bits; cut down to 16 bits it would pass as
  // property 0.
  bigID.properties = {{0x10000, 2, 1.f}};
  std::vector<uint8_t> shortMedia = WriteFxBody(Item(705));
  // Keeps 23 bytes: the 3 is Item's parameter block, the 1 is the media count, and 7 bytes remain
  // for the entries.
  shortMedia.resize(4 + 4 + 4 + 3 + 1 + 7);  // two entries counted, one and a half there
  std::vector<uint8_t> longVarint = WriteFxBody(Item(706));
  // The last record's one-byte ID becomes six continuation bytes and a last one.
  longVarint.resize(longVarint.size() - 6);
  for (int i = 0; i < 6; ++i) longVarint.push_back(0x80);
  // The five zeros after 0x04 stand in for the accumulation byte and the four-byte float cut off
  // above, so the record is complete and only the length of its ID is wrong.
  longVarint.insert(longVarint.end(), {0x04, 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"no plug-in", WriteFxBody(none), ZU_Success, false},
      {"not registered", WriteFxBody(unregistered), ZU_Success, false},
      {"a refused block", WriteFxBody(refused), ZU_InvalidParameter, false},
      {"a property ID above 16 bits", WriteFxBody(bigID), ZU_BankReadError, false},
      {"media past the end", shortMedia, ZU_BankReadError, false},
      {"a property ID of seven bytes", longVarint, ZU_BankReadError, false},
  };
  for (const Case& c : cases) {
    CZuIndexable* pObj = nullptr;
    EXPECT_EQ(c.expected, LoadHircItem(*g_pIndex, ZuBank::HIRCType_FxShareSet, c.body, &pObj)) << c.what;
    EXPECT_EQ(c.expected == ZU_Success, pObj != nullptr) << c.what;
    // After a failed load there is nothing to release, but the tables are checked at once, before
    // the next case could hide a leftover.
    if (!pObj) {
      EXPECT_EQ(0u, Indexed()) << c.what;
      continue;
    }
    CZuFxBase* p = static_cast<CZuFxBase*>(pObj);
    EXPECT_EQ(c.bParam, p->GetFXParam() != nullptr) << c.what;
    p->Release();
  }
}

TEST_F(FxSettings, AllocationFailuresWhileReadingLeaveNothing) {
  HircFx f = Item(710);
  // The state chunk is added so that its allocations are among those made to fail, along with
  // those for parameters, media, curves and properties.
  f.stateChunk = StateChunk({{3, ZuRtpcAccum_Additive, 0}}, {{77, 0, {{1, {{3, 2.f}}}}}});
  const std::vector<uint8_t> body = WriteFxBody(f);
  // Once first, so that the index table and the state group exist before counting.
  CZuIndexable* pWarm = nullptr;
  ASSERT_EQ(ZU_Success, LoadHircItem(*g_pIndex, ZuBank::HIRCType_FxShareSet, body, &pWarm));
  pWarm->Release();
  // Each round fails the n-th allocation of the same load: first, second, and so on. The first
  // round that finishes without reaching its failure has covered them all and ends the loop.
  for (long n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    const long live = MemHooks::LiveCount();
    MemHooks::FailAt(n);
    CZuIndexable* pObj = nullptr;
    const ZURESULT e = LoadHircItem(*g_pIndex, ZuBank::HIRCType_FxShareSet, body, &pObj);
    // Read before FailAt(0) disarms the hook; disarming comes before the checks so that their own
    // allocations cannot fail.
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::FailAt(0);
    // A failed allocation need not make the load fail. What must hold is that success and an
    // object go together, and that the live block count returns to where it was.
    EXPECT_EQ(e == ZU_Success, pObj != nullptr);
    if (pObj) pObj->Release();
    EXPECT_EQ(0u, Indexed());
    EXPECT_EQ(live, MemHooks::LiveCount());
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, e);
      break;
    }
  }
}

TEST_F(FxSettings, CurveAndPropertyEdgeCases) {
  HircFx item = Item(720);
  item.curves.clear();
  item.properties = {{5, ZuRtpcAccum_Multiply, 0.5f}};
  CZuFxBase* pFx = MakeEffect(item, true);
  ASSERT_NE(nullptr, pFx);
  PluginRTPCSub sub;
  ASSERT_TRUE(sub.Clone(pFx, nullptr));
  EXPECT_FLOAT_EQ(0.5f, Copy(sub).values[5]) << "multiply without curve or state keeps its base";

  // A Multiply curve on a property without entry creates it with base 1.
  Set(601, 50.f);
  const ZuRTPCGraphPoint points[2] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 4.f, ZuCurveInterpolation_Linear}};
  ZuRtpcCurveParams params = {ZuGameSyncType_GameParameter, ZuRtpcAccum_Multiply, ZuCurveScaling_None, 601, 6, 61, 2};
  ASSERT_EQ(ZU_Success, pFx->AddRtpcCurve(params, points));
  ASSERT_NE(nullptr, pFx->FindPropertyValue(6));
  EXPECT_EQ(1.f, pFx->FindPropertyValue(6)->fValue);
  // Halfway along a curve from 0 to 4 gives 2, times the new base of 1.
  EXPECT_FLOAT_EQ(2.f, Copy(sub).values[6]);
  EXPECT_EQ(1u, sub.NumRegistrations());
  EXPECT_EQ(ZU_Success, pFx->AddRtpcCurve(params, points)) << "the same curve again";
  // Adding an identical curve succeeds without making a second entry.
  EXPECT_EQ(1u, pFx->RtpcCurves().Length());

  // The last curve of its game sync going unregisters the instance.
  pFx->RemoveRtpcCurve(61);
  EXPECT_EQ(0u, sub.NumRegistrations());
  // Without the curve only the created base is left, and it is pushed again: the property entry
  // outlives the curve that caused it.
  EXPECT_FLOAT_EQ(1.f, Copy(sub).values[6]);

  // A base value set while the instance runs; other parameters pass as given.
  const ZuReal32 f = 0.25f;
  pFx->SetFXParam(5, &f, 4, true);
  EXPECT_FLOAT_EQ(0.25f, Copy(sub).values[5]);
  // The effect's own parameters take the new base as well as the instance's copy, so later clones
  // and running instances agree.
  EXPECT_FLOAT_EQ(0.25f, static_cast<RecordingParam*>(pFx->GetFXParam())->values[5]);
  const ZuUInt8 block[3] = {1, 2, 3};
  pFx->SetFXParam(9, block, 3, true);
  // Three bytes are no float, so the block reaches the copy untouched and shows up in its counter.
  EXPECT_EQ(1, Copy(sub).otherSets);
  sub.Term();
  pFx->Release();
}

// A new curve list merged into the settings: equal curves stay (the instances keep their references),
// changed ones are replaced, missing ones go, new ones join, in sorted order.
TEST_F(FxSettings, CurveListsMergeIntoTheSortedSet) {
  HircFx item = Item(725);
  item.curves = {Curve(501, ZuRtpcAccum_Additive, 1, 11, 0.f, 1.f), Curve(501, ZuRtpcAccum_Additive, 2, 21, 0.f, 2.f),
                 Curve(502, ZuRtpcAccum_Additive, 3, 31, 0.f, 3.f)};
  CZuFxBase* pFx = MakeEffect(item, true);
  ASSERT_NE(nullptr, pFx);
  PluginRTPCSub sub;
  ASSERT_TRUE(sub.Clone(pFx, nullptr));
  // Kept to compare addresses later: a curve with equal contents but a new object would break
  // references that instances hold.
  const ZuRtpcCurve* pKept = pFx->RtpcCurves().At(0);
  // One flat array for all the curves, two points each, in the order of the list below; the point
  // counts there must add up to 6.
  const ZuRTPCGraphPoint points[6] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 1.f, ZuCurveInterpolation_Linear},
                                      {0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 5.f, ZuCurveInterpolation_Linear},
                                      {0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 4.f, ZuCurveInterpolation_Linear}};
  const ZuRtpcCurveParams curves[3] = {
      {ZuGameSyncType_GameParameter, ZuRtpcAccum_Additive, ZuCurveScaling_None, 501, 1, 11, 2},  // equal
      {ZuGameSyncType_GameParameter, ZuRtpcAccum_Additive, ZuCurveScaling_None, 501, 2, 21, 2},  // changed
      {ZuGameSyncType_GameParameter, ZuRtpcAccum_Additive, ZuCurveScaling_None, 503, 4, 41, 2},  // new
  };
  pFx->UpdateRtpcCurves(curves, 3, points, 6);
  ASSERT_EQ(3u, pFx->RtpcCurves().Length());
  EXPECT_EQ(pKept, pFx->RtpcCurves().At(0)) << "the equal curve is the same object";
  EXPECT_EQ(21u, pFx->RtpcCurves().At(1)->curveID);
  EXPECT_EQ(41u, pFx->RtpcCurves().At(2)->curveID) << "curve 31 went, 41 joined after";
  // Curves 11 and 21 share the registration for 501. The one for 502 went with curve 31, its only
  // user.
  EXPECT_EQ(2u, sub.NumRegistrations()) << "game syncs 501 and 503";
  Set(501, 100.f);
  // Item gives property 2 no base value, so the additive result is the curve's end point alone: 5,
  // where the old curve gave 2.
  EXPECT_FLOAT_EQ(5.f, Copy(sub).values[2]) << "the changed curve drives its property";
  sub.Term();
  pFx->Release();
}

// A random run of curve adds and removes, base changes and state changes with two instances at
// different scopes: after each step every pushed value equals a full recomputation.
TEST_F(FxSettings, IncrementalPushesAlwaysEqualAFullRecomputation) {
  HircFx item = Item(730);
  item.curves.clear();
  item.properties.clear();
  // In group 90, state 1 adds 3 to property 1 and halves property 2; state 2 subtracts 2 and
  // multiplies by 4. Property 3 is left to curves and base values.
  item.stateChunk = StateChunk({{1, ZuRtpcAccum_Additive, 0}, {2, ZuRtpcAccum_Multiply, 0}},
                               {{90, 0, {{1, {{1, 3.f}, {2, 0.5f}}}, {2, {{1, -2.f}, {2, 4.f}}}}}});
  CZuFxBase* pFx = MakeEffect(item, true);
  ASSERT_NE(nullptr, pFx);
  ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(90));
  CZuRegisteredObj* pObj = CZuRegisteredObj::Create(5);
  ZuRTPCKey objKey;
  objKey.pGameObj = pObj;
  PluginRTPCSub global, onObj;
  ASSERT_TRUE(global.Clone(pFx, nullptr, ZuRTPCKey(), nullptr, true));
  ASSERT_TRUE(onObj.Clone(pFx, nullptr, objKey, nullptr, true));

  // A fixed seed, so a failing step number can be reproduced.
  std::mt19937 rng(48);
  const ZuUInt8 accums[] = {ZuRtpcAccum_Exclusive, ZuRtpcAccum_Additive, ZuRtpcAccum_Multiply, ZuRtpcAccum_Boolean,
                            ZuRtpcAccum_Maximum};
  for (int step = 0; step < 400; ++step) {
    const int op = rng() % 5;
    // Properties 1 to 3. Used as an index into accums they select Additive, Multiply and Boolean,
    // and the first two match the modes in the state chunk.
    const ZuUInt32 prop = 1 + rng() % 3;
    if (op == 0) {
      // With just six IDs, adds often hit a curve that already exists, so replacement is exercised
      // as well as insertion, even moving a curve to another property or game sync.
      const ZuUInt32 curveID = 100 + rng() % 6;
      const ZuRTPCGraphPoint pts[2] = {{0.f, (float)(rng() % 5), ZuCurveInterpolation_Linear},
                                       {100.f, (float)(rng() % 5), ZuCurveInterpolation_Linear}};
      // Curves of one property share its accumulation, as the authoring tool writes them.
      const ZuRtpcCurveParams p = {ZuGameSyncType_GameParameter, accums[prop % 5], ZuCurveScaling_None,
                                   700 + (ZuUInt32)(rng() % 2), prop, curveID, 2};
      pFx->AddRtpcCurve(p, pts);
    } else if (op == 1) {
      // The ID may not be present; removing an absent curve has to change nothing.
      pFx->RemoveRtpcCurve(100 + rng() % 6);
    } else if (op == 2) {
      const ZuReal32 f = (float)(rng() % 7) - 3.f;
      pFx->SetFXParam((ZuPluginParamID)prop, &f, 4, true);
    } else if (op == 3) {
      g_pStateMgr->SetStateInternal(90, 1 + rng() % 2, false, false);
    } else {
      const ZuReal32 f = (float)(rng() % 101);
      // A value set for the object concerns onObj but not global, while one under the default key
      // can reach both.
      ZuRTPCKey key = rng() % 2 ? objKey : ZuRTPCKey();
      g_pGameSyncMgr->SetGameSyncValue({700 + (ZuUInt32)(rng() % 2), ZuGameSyncType_GameParameter}, key, f, nullptr,
                                       ZuValueMeaning_Independent, false);
    }
    m_engine.Step();
    for (PluginRTPCSub* s : {&global, &onObj}) {
      // Has to be a copy: CalculateProperties pushes into the same map, and a reference would
      // compare the new values with themselves.
      const std::map<int, ZuReal32> pushed = Copy(*s).values;
      s->CalculateProperties();
      // Walks the recomputed map, so a property that the incremental path never pushed is caught
      // as missing, not only one with a wrong value.
      for (const auto& kv : Copy(*s).values) {
        const auto it = pushed.find(kv.first);
        ASSERT_NE(pushed.end(), it) << "step " << step << " property " << kv.first;
        ASSERT_NEAR(kv.second, it->second, 1e-4f) << "step " << step << " op " << op << " property " << kv.first;
      }
    }
  }
  // Both instances end before the game object in onObj's key and the effect they were cloned from
  // are released.
  global.Term();
  onObj.Term();
  pObj->Release();
  pFx->Release();
}

// A device using the share set hears of its bypasses and effect changes.
struct DeviceOf {
  explicit DeviceOf(CZuAudioDevice* in_pShareSet) {
    in_pShareSet->AddRef();
    device.SetAudioDevice(in_pShareSet);
    // Links the device in at the head of the global list, where changes to a share set can find
    // it.
    device.pNextItem = CZuOutputMgr::m_listDevices.pFirst;
    CZuOutputMgr::m_listDevices.pFirst = &device;
  }
  // Unlinks by restoring the old head, which is right only while this device is still first.
  // Nested uses must therefore end in reverse order, as scopes do.
  ~DeviceOf() { CZuOutputMgr::m_listDevices.pFirst = device.pNextItem; }
  // Null when the device keeps no record for the slot.
  const ZuDevice::ZuAudioDeviceEffectInfo* Record(ZuUInt8 in_slot) const {
    return device.EffectInfos().Exists(in_slot);
  }
  ZuDevice device;
};

TEST_F(FxSettings, DeviceShareSetsOverrideAndReportTheirBypasses) {
  HircAudioDevice empty;
  empty.id = 740;
  CZuIndexable* pObj = nullptr;
  ASSERT_EQ(ZU_Success, LoadHircItem(*g_pIndex, ZuBank::HIRCType_AudioDevice, WriteAudioDeviceBody(empty), &pObj));
  CZuAudioDevice* pEmpty = static_cast<CZuAudioDevice*>(pObj);
  EXPECT_EQ(0u, pEmpty->GetEffectSlots().Length());
  EXPECT_FALSE(pEmpty->GetBypassAll());
  {
    // The inner scope takes the device off the list before the share set is released at the end.
    DeviceOf user(pEmpty);
    pEmpty->ResetOverrideFX(0);
    EXPECT_EQ(0u, user.device.GetNumEffects()) << "no slots, never overridden";
    EXPECT_FALSE(user.device.BypassAll().m_bBypass);
  }

  HircAudioDevice item;
  item.id = 741;
  // Slot, effect ID and flags. The two flag values differ in bit 0, the bypass bit: slot 1 starts
  // bypassed, slot 0 does not.
  item.effects = {{0, 501, 0x02}, {1, 502, 0x03}};
  ASSERT_EQ(ZU_Success, LoadHircItem(*g_pIndex, ZuBank::HIRCType_AudioDevice, WriteAudioDeviceBody(item), &pObj));
  CZuAudioDevice* pDevice = static_cast<CZuAudioDevice*>(pObj);
  {
    DeviceOf user(pDevice);
    // Neither effect is loaded: only the bypassed slot keeps a record.
    EXPECT_EQ(1u, user.device.GetNumEffects());
    ASSERT_NE(nullptr, user.Record(1));
    EXPECT_TRUE(user.Record(1)->m_bypass.m_bBypass);
    EXPECT_EQ(nullptr, user.Record(1)->m_pParams);
    ASSERT_EQ(ZU_Success, pDevice->SetBypassAll(true));
    EXPECT_TRUE(user.device.BypassAll().m_bBypass);
    // A record lasts as long as the slot has an effect or a bypass to remember, so for this
    // unloaded effect setting the bypass creates one and clearing it removes it.
    ASSERT_EQ(ZU_Success, pDevice->SetBypassFX(0, true));
    ASSERT_NE(nullptr, user.Record(0));
    EXPECT_TRUE(user.Record(0)->m_bypass.m_bBypass);
    ASSERT_EQ(ZU_Success, pDevice->SetBypassFX(0, false));
    EXPECT_EQ(nullptr, user.Record(0)) << "un-bypassed and empty: gone";

    // From here the getters answer from the override set, and the device is told of the new effect
    // at once.
    pDevice->OverrideFX(0, 503, true);
    EXPECT_EQ(503u, pDevice->GetEffectID(0));
    EXPECT_EQ(503u, user.device.GetEffectShareSetID(0));
    EXPECT_TRUE(pDevice->GetBypassEffect(1)) << "the override set starts as the authored slots";
    // A bank-level change below the slots' SDK level leaves the override set alone.
    ASSERT_EQ(ZU_Success, pDevice->SetFX(0, 504, true, SharedSetOverride_SDK));
    EXPECT_EQ(504u, pDevice->GetEffectID(0));
    // Reports success although the change is ignored, so the return value does not tell whether
    // the slot was altered.
    EXPECT_EQ(ZU_Success, pDevice->SetFX(0, 505, true, SharedSetOverride_Bank));
    EXPECT_EQ(504u, pDevice->GetEffectID(0));
    pDevice->ResetOverrideFX(0);
    // The authored slots show again, and they hold 504: the SDK-level change reached them as well
    // as the override set, the bank-level 505 reached neither.
    EXPECT_EQ(504u, pDevice->GetEffectID(0));
    EXPECT_EQ(504u, user.device.GetEffectShareSetID(0));
  }
  pDevice->Release();
  pEmpty->Release();
}

}  // namespace
