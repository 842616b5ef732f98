// Value and effect actions executed on nodes, buses and devices of a started engine: what each type
// code asks of its target, per game object or for all, and the reset-all walks over the
// modified-node lists with their exceptions.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestFxSettings.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestNodes.h"

using namespace ZuTest;

namespace {

// A node that logs the operations actions call on it, then does them.
class RecNode : public TestNode {
 public:
  // The memory comes from the engine's memory manager, not from new, and the constructor is
  // private, so code outside the class can only get a node through here. Gives null when the
  // allocation fails.
  static RecNode* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(RecNode));
    return p ? ::new (p) RecNode(in_id) : nullptr;
  }
  // Logs property, object or "-" for all, meaning, value, curve and time, in that order; the space
  // at the end separates entries. Pitch 1200 on one object reads "SetZuProp(1,obj,1,1200,4,0) ".
  // The tests compare whole logs, so any change of format breaks their expected strings.
  void SetZuProp(ZuPropID in_eProp, CZuRegisteredObj* in_pObj, ZuValueMeaning in_eMeaning, ZuReal32 in_f,
                 ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override {
    char s[96];
    snprintf(s, sizeof(s), "SetZuProp(%d,%s,%d,%g,%d,%d) ", in_eProp, in_pObj ? "obj" : "-", in_eMeaning, in_f,
             in_eCurve, in_time);
    m_log += s;
    // Kept as a number because %g prints six significant digits only, too few for the range checks
    // on drawn values.
    lastValue = in_f;
    TestNode::SetZuProp(in_eProp, in_pObj, in_eMeaning, in_f, in_eCurve, in_time);
  }
  using TestNode::SetZuProp;
  // The entry is written before the base class runs, so SetZuProp calls that the reset makes in
  // turn on this node follow it in the log.
  void ResetZuProp(ZuPropID in_eProp, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override {
    m_log += "ResetZuProp(" + std::to_string(in_eProp) + "," + std::to_string(in_time) + ") ";
    TestNode::ResetZuProp(in_eProp, in_eCurve, in_time);
  }
  void Mute(CZuRegisteredObj* in_pObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override {
    m_log += std::string("Mute(") + (in_pObj ? "obj" : "-") + ") ";
    TestNode::Mute(in_pObj, in_eCurve, in_time);
  }
  void Unmute(CZuRegisteredObj* in_pObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override {
    m_log += std::string("Unmute(") + (in_pObj ? "obj" : "-") + ") ";
    TestNode::Unmute(in_pObj, in_eCurve, in_time);
  }
  void UnmuteAll(ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override {
    m_log += "UnmuteAll ";
    TestNode::UnmuteAll(in_eCurve, in_time);
  }
  // The effect notifications are only logged and not passed on to TestNode, unlike the property
  // and mute calls above.
  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pObj) override {
    m_log += "NotifyBypass(" + std::to_string(in_uSlot) + "," + std::to_string(in_bBypass) + (in_pObj ? ",obj) " : ",-) ");
  }
  void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pObj) override {
    m_log += "NotifyBypassAll(" + std::to_string(in_bBypass) + (in_pObj ? ",obj) " : ",-) ");
  }
  // This overload has no slot, so its entry holds the object alone and can be told from the one
  // with slot and bypass state.
  void NotifyBypassFX(CZuRegisteredObj* in_pObj) override { m_log += std::string("NotifyBypass(") + (in_pObj ? "obj) " : "-) "); }
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pObj) override {
    m_log += "UpdateFX(" + std::to_string(in_uSlot) + (in_pObj ? ",obj) " : ",-) ");
  }
  // Empties the log as well, so the next check sees only what happened after this call.
  std::string Take() {
    std::string s = m_log;
    m_log.clear();
    return s;
  }
  std::string m_log;
  ZuReal32 lastValue = 0;

 private:
  explicit RecNode(ZuUniqueID in_id) : TestNode(in_id, false) {}
};

// Owns what its helpers create: each node and action is kept in a list and released in TearDown,
// so tests release only the objects, effects and devices they make themselves.
class ValueActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    m_pObj = CZuRegisteredObj::Create(7);
    ASSERT_NE(nullptr, m_pObj);
  }
  void TearDown() override {
    for (CZuAction* p : m_actions) p->Release();
    // Node sets the parent pointer by hand, and a parent is created before its child. All pointers
    // are cut before the first release, or a child would be released while it still points to a
    // parent that is gone.
    for (RecNode* p : m_nodes) p->m_pParentNode = nullptr;
    for (RecNode* p : m_nodes) p->Release();
    m_pObj->Release();
    m_engine.Term();
    // Runs after Term, when everything the engine and the test allocated should have been given
    // back. A missing Release in a test shows up here.
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  // The node is put in the index because actions find their target by ID. Only the child's pointer
  // is set for a parent; the parent itself is not told of the child.
  RecNode* Node(ZuUniqueID in_id, RecNode* in_pParent = nullptr) {
    RecNode* p = RecNode::Create(in_id);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    if (in_pParent) p->m_pParentNode = in_pParent;
    m_nodes.push_back(p);
    return p;
  }
  // Writes the action as bank bytes and has it read them, so the tests also cover the parsing of
  // each parameter layout. The size of the list makes the IDs unique within a test: 1000, 1001 and
  // so on.
  CZuAction* Action(uint16_t in_type, uint32_t in_target, const std::vector<uint8_t>& in_params,
                    std::vector<HircProp> in_props = {}) {
    HircAction a;
    a.id = 1000 + (uint32_t)m_actions.size();
    a.type = in_type;
    a.target = in_target;
    a.props = in_props;
    a.params = in_params;
    CZuAction* p = CZuAction::Create(in_type);
    EXPECT_NE(nullptr, p);
    const std::vector<uint8_t> body = WriteActionBody(a);
    EXPECT_EQ(ZU_Success, p->SetInitialValues(body.data(), (ZuUInt32)body.size()));
    m_actions.push_back(p);
    return p;
  }
  // Executes the action on the spot, without the message queue, so its calls are in the log when
  // this returns. A null object means the action is for all objects.
  ZURESULT Run(CZuAction* in_pAction, CZuRegisteredObj* in_pObj = nullptr) {
    ZuPendingAction pending(in_pObj);
    pending.pAction = in_pAction;
    return in_pAction->Execute(&pending);
  }
  // Gives NaN when the node has no global override at all, and also when it has none for this
  // property. A check that the result is not NaN therefore proves both that a value exists and
  // that it is a number.
  static float GlobalSIS(CZuParameterNodeBase* in_pNode, ZuPropID in_eProp) {
    const CZuSIS* p = in_pNode->m_sisOwner.GetGlobalSIS();
    const ZuSISValue* v = p ? p->FindSISValue(in_eProp) : nullptr;
    return v ? v->fValue : NAN;
  }

  Engine m_engine;
  CZuRegisteredObj* m_pObj = nullptr;
  std::vector<RecNode*> m_nodes;
  std::vector<CZuAction*> m_actions;
};

TEST_F(ValueActions, PropertyValuesAreDrawnFromTheirRangeOrDroppedWhenNotFinite) {
  RecNode* n = Node(10);
  struct Case {
    const char* what;
    float base, lo, hi;
    bool bDraws, bSets;
  } cases[] = {
      {"range (-3, 3)", -6.f, -3.f, 3.f, true, true},
      {"range (0, 0): no draw", -6.f, 0.f, 0.f, false, true},
      {"NaN base", NAN, 0.f, 0.f, false, false},
      {"infinite max", -6.f, 0.f, INFINITY, true, false},
  };
  for (const Case& c : cases) {
    CZuAction* a = Action(ZuActionType_SetVolume_M, 10, WritePropParams(4, ZuValueMeaning_Offset, c.base, c.lo, c.hi));
    // The generator's seed changes with each draw, so comparing it before and after tells whether
    // the action drew a number. An empty range must not use one up, as that would shift the random
    // choices that come after it.
    const ZuUInt64 seed = ZURANDOM::g_ZuRng.GetSeed();
    n->Take();
    EXPECT_EQ(ZU_Success, Run(a)) << c.what;
    EXPECT_EQ(c.bDraws, ZURANDOM::g_ZuRng.GetSeed() != seed) << c.what;
    EXPECT_EQ(c.bSets, !n->m_log.empty()) << c.what;
    if (!c.bSets) continue;
    // The drawn offset is added to the base: -6 with a range of -3 to 3 has to land between -9 and
    // -3. Without a draw the result is exactly -6.
    EXPECT_GE(n->lastValue, c.base + c.lo) << c.what;
    EXPECT_LE(n->lastValue, c.base + c.hi) << c.what;
    if (!c.bDraws) {
      EXPECT_EQ(-6.f, n->lastValue) << c.what;
    }
  }
  EXPECT_FALSE(isnan(GlobalSIS(n, ZuPropID_Volume))) << "no NaN reached the override";
}

// The cases run one after another on the same nodes, so each finds what the one before has left.
// An exception covers only the node it names and does not extend to its children.
TEST_F(ValueActions, ResetsReachWhatTheirCodeSays) {
  RecNode* excepted = Node(100);
  RecNode* child = Node(101, excepted);
  RecNode* other = Node(102);
  for (RecNode* n : {excepted, child, other}) {
    n->SetZuProp(ZuPropID_Volume, nullptr, ZuValueMeaning_Offset, -3.f, ZuCurveInterpolation_Linear, 0);
    n->Mute(nullptr, ZuCurveInterpolation_Linear, 0);
  }
  // Only node 102 gets a value for the object, which puts it alone on the object's list of
  // modified nodes. The codes that end in 05 walk that list; those that end in 04 walk the list of
  // all modified nodes.
  other->SetZuProp(ZuPropID_Volume, m_pObj, ZuValueMeaning_Offset, -4.f, ZuCurveInterpolation_Linear, 0);
  // Drops the entries made by the preparation above, so the first case starts with empty logs.
  for (RecNode* n : m_nodes) n->Take();

  struct Case {
    uint16_t type;
    bool bWithObject;
    std::string excepted, child, other;
  } cases[] = {
      {0x0B04, false, "", "ResetZuProp(0,0) SetZuProp(0,-,0,0,4,0) ",
       "ResetZuProp(0,0) SetZuProp(0,obj,0,0,4,0) SetZuProp(0,-,0,0,4,0) "},
      {0x0704, false, "", "UnmuteAll Unmute(-) ", "UnmuteAll Unmute(-) "},
      // Only the object's own list: the object modified node 102 alone.
      {0x0705, true, "", "", "Unmute(obj) "},
      {0x0B05, true, "", "", "SetZuProp(0,obj,0,0,4,0) "},
  };
  for (const Case& c : cases) {
    // The high byte of the type picks the parameter layout: 0x0704 and 0x0705 give 0x07 and take
    // mute parameters, the 0x0B codes take property parameters. Node 100 is the exception in both.
    CZuAction* a = Action(c.type, 0, c.type >> 8 == 0x07 ? WriteMuteParams(4, {{100, false}})
                                                          : WritePropParams(4, 2, 0, 0, 0, {{100, false}}));
    EXPECT_EQ(ZU_Success, Run(a, c.bWithObject ? m_pObj : nullptr));
    EXPECT_EQ(c.excepted, excepted->Take()) << std::hex << c.type;
    EXPECT_EQ(c.child, child->Take()) << std::hex << c.type << ": a child of an excepted node is reset";
    // Node 102 is still called for the object by 0x0B05, though 0x0B04 has already reset that
    // override: a reset does not take the node off the object's list.
    EXPECT_EQ(c.other, other->Take()) << std::hex << c.type;
  }

  // An object that never modified a node has no list.
  CZuRegisteredObj* pUntouched = CZuRegisteredObj::Create(8);
  // The action still succeeds when there is no list to walk, and calls no node.
  EXPECT_EQ(ZU_Success, Run(Action(0x0B05, 0, WritePropParams(4, 2, 0, 0, 0)), pUntouched));
  for (RecNode* n : m_nodes) EXPECT_EQ("", n->Take());
  pUntouched->Release();
}

// The order of the cases matters: the pitch override set by 0x0803 for the object is what 0x0902
// then finds and resets. The resets are logged with meaning 0 and value 0; the 2 written as
// meaning in their parameters does not show up.
TEST_F(ValueActions, SetsOnOneTargetAndMissingTargets) {
  RecNode* n = Node(10);
  struct Case {
    uint16_t type;
    bool bWithObject;
    std::vector<uint8_t> params;
    std::string log;
  } cases[] = {
      {0x0602, false, WriteMuteParams(4), "Mute(-) "},
      {0x0603, true, WriteMuteParams(4), "Mute(obj) "},
      {0x0702, false, WriteMuteParams(4), "Unmute(-) "},
      {0x0703, true, WriteMuteParams(4), "Unmute(obj) "},
      {0x0803, true, WritePropParams(4, ZuValueMeaning_Independent, 1200, 0, 0), "SetZuProp(1,obj,1,1200,4,0) "},
      // The object's override of the case before is reset at once.
      {0x0902, false, WritePropParams(4, 2, 0, 0, 0), "ResetZuProp(1,0) SetZuProp(1,obj,0,0,4,0) "},
      {0x0903, true, WritePropParams(4, 2, 0, 0, 0), "SetZuProp(1,obj,0,0,4,0) "},
  };
  for (const Case& c : cases) {
    n->Take();
    EXPECT_EQ(ZU_Success, Run(Action(c.type, 10, c.params), c.bWithObject ? m_pObj : nullptr));
    EXPECT_EQ(c.log, n->Take()) << std::hex << c.type;
    // The same action aimed at an ID that has no node is not an error: it does nothing and returns
    // success.
    EXPECT_EQ(ZU_Success, Run(Action(c.type, 999, c.params), c.bWithObject ? m_pObj : nullptr)) << "no target";
  }
}

TEST_F(ValueActions, GameParameterResetFallsBackToTheGlobalValueWithTheFade) {
  const ZuGameSyncID id = {321, ZuGameSyncType_GameParameter};
  ZuRTPCKey objKey;
  objKey.pGameObj = m_pObj;
  // A default key names no game object, so this is the global value that the object falls back to
  // once its own is reset.
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue(id, ZuRTPCKey(), 10.f, nullptr, ZuValueMeaning_Independent, false));
  EXPECT_EQ(ZU_Success, Run(Action(0x1303, 321, WriteGameParameterParams(4, false, ZuValueMeaning_Independent, 50, 0, 0)),
                            m_pObj));
  ZuReal32 f = 0;
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->GetGameSyncValue(id, objKey, f));
  EXPECT_FLOAT_EQ(50.f, f);

  // Transition time 100 ms: the object's value moves toward the global one.
  EXPECT_EQ(ZU_Success, Run(Action(0x1403, 321, WriteGameParameterParams(4, false, 0, 0, 0, 0),
                                   {{ZuPropID_TransitionTime, 100}}),
                            m_pObj));
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->GetGameSyncValue(id, objKey, f));
  // Read right after the action, before the engine has made a step. With a transition time the
  // object's value must start from 50 and not jump to 10.
  EXPECT_GT(f, 10.f) << "not there at once";
  // Enough steps for the 100 ms fade to finish; the fade moves only while the engine is stepped.
  m_engine.Step(20);
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->GetGameSyncValue(id, objKey, f));
  EXPECT_FLOAT_EQ(10.f, f) << "the global value after the fade";

  // A value that is not finite is dropped.
  EXPECT_EQ(ZU_Success, Run(Action(0x1302, 321, WriteGameParameterParams(4, false, ZuValueMeaning_Independent, NAN, 0, 0))));
  // The action before this ran without an object, so it was aimed at the global value. That value
  // must still be the 10 set at the start.
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->GetGameSyncValue(id, ZuRTPCKey(), f));
  EXPECT_FLOAT_EQ(10.f, f);
}

struct TriggerRec : public IZuTriggerAware {
  void Trigger(ZuTriggerID in_id) override { ids.push_back(in_id); }
  std::vector<ZuTriggerID> ids;
};

// Covers the actions that do not set node properties. 0x1102 clears the node's state use and
// 0x1002 turns it on again, so the second check also proves that the first action had an effect to
// undo.
TEST_F(ValueActions, StatesSwitchesStateUseAndTriggers) {
  RecNode* n = Node(10);
  EXPECT_EQ(ZU_Success, Run(Action(0x1102, 10, {})));
  EXPECT_EQ(0, n->m_bUseState);
  EXPECT_EQ(ZU_Success, Run(Action(0x1002, 10, {})));
  EXPECT_EQ(1, n->m_bUseState);

  ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(55));
  EXPECT_EQ(ZU_Success, Run(Action(ZuActionType_SetState, 0, WriteGroupStateParams(55, 66))));
  EXPECT_EQ(66u, g_pStateMgr->GetState(55));

  // Group 0 is refused with an error, unlike a missing node, which the value actions pass over
  // with success.
  EXPECT_EQ(ZU_InvalidSwitchType, Run(Action(0x1901, 0, WriteGroupStateParams(0, 3)), m_pObj));
  EXPECT_EQ(ZU_Success, Run(Action(0x1901, 0, WriteGroupStateParams(77, 3)), m_pObj));
  ZuReal32 f = 0;
  ZuRTPCKey objKey;
  objKey.pGameObj = m_pObj;
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->GetGameSyncValue({77, ZuGameSyncType_Switch}, objKey, f));
  // The switch state travels in a float parameter as raw bits. ID 3 stored as the number 3.0 would
  // read back as 0x40400000, so the bits are copied out instead of being converted.
  ZuUInt32 bits;
  memcpy(&bits, &f, 4);
  EXPECT_EQ(3u, bits) << "the switch state's ID bits, not a float conversion";

  TriggerRec onObj, onOther;
  CZuRegisteredObj* pOther = CZuRegisteredObj::Create(9);
  ASSERT_EQ(ZU_Success, g_pStateMgr->RegisterTrigger(&onObj, 88, m_pObj));
  ASSERT_EQ(ZU_Success, g_pStateMgr->RegisterTrigger(&onOther, 88, pOther));
  EXPECT_EQ(ZU_Success, Run(Action(0x1B01, 88, {}), m_pObj));
  EXPECT_EQ(1u, onObj.ids.size());
  EXPECT_EQ(0u, onOther.ids.size()) << "the posting object's only";
  EXPECT_EQ(ZU_Success, Run(Action(0x1B00, 88, {}), m_pObj));
  // The counts add up over both actions: the object's recorder has heard 0x1B01 and 0x1B00, the
  // other one only 0x1B00. Passing m_pObj to the global code does not narrow it.
  EXPECT_EQ(2u, onObj.ids.size());
  EXPECT_EQ(1u, onOther.ids.size()) << "the global code reaches every object";
  // The recorders are locals that the state manager calls back, so they are taken off its list
  // before they go out of scope.
  g_pStateMgr->UnregisterTrigger(&onObj);
  g_pStateMgr->UnregisterTrigger(&onOther);
  pOther->Release();
}

// Both nodes start with effect 501 in slot 0 at bank level, which is what a reset has to bring
// back. The actions then put 502 over it.
TEST_F(ValueActions, EffectActionsOverrideResetAndBypass) {
  RecNode* a = Node(20);
  RecNode* b = Node(21);
  CZuFxBase* pHalf = MakeEffect(501, true);
  CZuFxBase* pQuarter = MakeEffect(502, true);
  for (RecNode* n : {a, b}) ASSERT_EQ(ZU_Success, n->m_effectSlots.SetFX(0, 501, true, SharedSetOverride_Bank));
  a->Take();

  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 20, WriteSetFXParams(false, 0, 502, true))));
  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 21, WriteSetFXParams(false, 0, 502, true))));
  EXPECT_EQ("UpdateFX(0,-) ", a->Take());
  ZuFXDesc desc;
  a->GetFX(0, desc, nullptr);
  EXPECT_EQ(pQuarter, desc.pFx);
  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 20, WriteSetFXParams(false, 0, 502, true))));
  // UpdateFX is called only when the slot really changes, so setting 502 where 502 already is must
  // leave the log empty.
  EXPECT_EQ("", a->Take()) << "the same effect again changes nothing";

  // Reset all but node 21: node 20 has its authored effect back.
  EXPECT_EQ(ZU_Success, Run(Action(0x3204, 0, WriteSetFXParams(false, 0, 0, false, {{21, false}}))));
  a->GetFX(0, desc, nullptr);
  EXPECT_EQ(pHalf, desc.pFx);
  b->GetFX(0, desc, nullptr);
  EXPECT_EQ(pQuarter, desc.pFx) << "the exception keeps its override";
  desc.Reset();
  // One entry only: the reset updates slot 0 of node 20 once, from 502 back to 501.
  EXPECT_EQ("UpdateFX(0,-) ", a->Take());

  // Bypass for one object, then for all.
  b->Take();
  EXPECT_EQ(ZU_Success, Run(Action(0x3303, 20, WriteBypassFXParams(true, 0)), m_pObj));
  // The bypass is kept per object: the posting object sees slot 0 bypassed, while the query
  // without an object still says no.
  EXPECT_TRUE(a->GetBypassFX(0, m_pObj));
  EXPECT_FALSE(a->GetBypassFX(0, nullptr));
  EXPECT_EQ("NotifyBypass(0,1,obj) ", a->Take());
  EXPECT_EQ(ZU_Success, Run(Action(0x3502, 20, WriteBypassFXParams(true, 0))));
  // Bypass of all effects has its own state and notification, apart from the bypass of a single
  // slot set for the object above.
  EXPECT_TRUE(a->_GetBypassAllFX(nullptr));
  EXPECT_EQ("NotifyBypassAll(1,-) ", a->Take());
  // Reset bypass-all on an object without modified nodes: nothing.
  CZuRegisteredObj* pUntouched = CZuRegisteredObj::Create(8);
  EXPECT_EQ(ZU_Success, Run(Action(0x3605, 0, WriteBypassFXParams(false, 0)), pUntouched));
  // The global bypass-all set before is still in force here; a reset for one object must not touch
  // it.
  EXPECT_EQ("", a->Take());
  pUntouched->Release();
  // Reset bypass-all of every modified node.
  EXPECT_EQ(ZU_Success, Run(Action(0x3604, 0, WriteBypassFXParams(false, 0))));
  EXPECT_FALSE(a->_GetBypassAllFX(nullptr));
  EXPECT_EQ("NotifyBypassAll(0,-) ", a->Take());

  pHalf->Release();
  pQuarter->Release();
}

// Effects 501 and 502 are never created in this test; only the IDs that the device reports are
// compared. GetEffectID gives the effect in force with the override counted in, EffectSlots the
// one the bank put there.
TEST_F(ValueActions, DeviceEffectsAndTheFallBackToANode) {
  HircAudioDevice item;
  item.id = 30;
  item.effects = {{0, 501, 0x02}};
  CZuIndexable* pObj = nullptr;
  ASSERT_EQ(ZU_Success, LoadHircItem(*g_pIndex, ZuBank::HIRCType_AudioDevice, WriteAudioDeviceBody(item), &pObj));
  CZuAudioDevice* pDevice = static_cast<CZuAudioDevice*>(pObj);
  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 30, WriteSetFXParams(true, 0, 502, true))));
  EXPECT_EQ(502u, pDevice->GetEffectID(0));
  EXPECT_EQ(501u, pDevice->EffectSlots().GetFXID(0)) << "the authored slot is untouched";
  EXPECT_EQ(ZU_Success, Run(Action(0x3204, 0, WriteSetFXParams(false, 0, 0, false))));
  // The reset of all reaches the device too, although it names neither a target nor a device: the
  // override goes and the authored 501 shows again.
  EXPECT_EQ(501u, pDevice->GetEffectID(0));

  // No device of that ID: the node of that ID, else nothing.
  RecNode* n = Node(31);
  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 31, WriteSetFXParams(true, 1, 502, true))));
  // The parameters ask for a device, but 31 is a node, so the node gets the effect in slot 1. ID
  // 32 is neither, and the action below still returns success.
  EXPECT_EQ("UpdateFX(1,-) ", n->Take());
  EXPECT_EQ(ZU_Success, Run(Action(0x3102, 32, WriteSetFXParams(true, 1, 502, true))));
  pDevice->Release();
}

TEST_F(ValueActions, TheGamesEffectOutranksTheBanks) {
  RecNode* n = Node(40);
  CZuFxBase* pFx = MakeEffect(502, true);
  // These calls are refused at once, before anything is queued: a slot of 255, a target ID of 0, a
  // node where a bus is wanted, and null names. The cast on nullptr picks the overload that takes
  // a name.
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::SetActorMixerEffect(40, 255, 502));
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::SetActorMixerEffect(0, 1, 502));
  EXPECT_EQ(ZU_IDNotFound, ZU::SoundEngine::SetBusEffect(40, 1, 502)) << "not a bus";
  EXPECT_EQ(ZU_InvalidID, ZU::SoundEngine::SetBusEffect((const char*)nullptr, 1, 502));
  EXPECT_EQ(ZU_InvalidID, ZU::SoundEngine::SetMixer((const char*)nullptr, 502));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetActorMixerEffect(40, 1, 502));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetMixer(40, 502)) << "queued, nothing done with it";
  // The accepted calls above only queue a message. The slot changes when this step processes it,
  // so checking it any earlier would fail.
  m_engine.Step();
  EXPECT_EQ(502u, n->m_effectSlots.GetFXID(1));
  EXPECT_EQ(SharedSetOverride_SDK, n->m_effectSlots.GetSetterLevel());
  // A bank reload's effect at level Bank does not undo it.
  EXPECT_EQ(ZU_Success, n->SetFX(1, 501, true, SharedSetOverride_Bank));
  // The bank's SetFX returned success, yet 502 stays: a setter of lower rank is ignored without an
  // error.
  EXPECT_EQ(502u, n->m_effectSlots.GetFXID(1));
  pFx->Release();
}

// A record of property values for one game object, or for all, queued as the game's thread queues
// it: each value reaches the node's own SetZuProp at once; a game object that is not registered or a
// missing node leaves everything as it was, and the values go with the record in every case.
TEST_F(ValueActions, QueuedPropertyValuesReachTheNodePerObjectOrForAll) {
  RecNode* n = Node(50);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(9));
  // Registration is queued as well; this step makes object 9 known before the first record names
  // it.
  m_engine.Step();
  // Builds the record by hand the way a game thread would. A failed ASSERT in here leaves only the
  // lambda and not the test, but the test is still marked as failed.
  auto post = [](ZuGameObjectID in_obj, ZuUniqueID in_node, std::vector<std::pair<ZuPropID, float>> in_values) {
    ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_GameObjectPropValues,
                                                   ZuQueuedMsg::Sizeof_GameObjectPropValues());
    ASSERT_NE(nullptr, pMsg);
    ZuQueuedMsg_GameObjectPropValues& m = pMsg->gameObjectPropValues;
    m.gameObjectID = in_obj;
    m.paramNodeID = in_node;
    m.nodeIsBus = false;
    m.numValues = (ZuUInt8)in_values.size();
    // Five bytes a value: first all the floats, then all the property IDs as single bytes. With
    // two values the floats lie at 0 and 4 and the IDs at 8 and 9, ten bytes in all.
    unsigned char* p = (unsigned char*)ZU::MemoryMgr::Malloc(ZuMemID_Object, 5 * in_values.size());
    ASSERT_NE(nullptr, p);
    for (size_t i = 0; i < in_values.size(); ++i) {
      memcpy(p + 4 * i, &in_values[i].second, 4);
      p[4 * in_values.size() + i] = (unsigned char)in_values[i].first;
    }
    // The block now belongs to the record, so it is not freed here.
    m.pValues.m_pPtr = p;
    g_pAudioMgr->FinishWrite(pMsg);
  };
  struct Case {
    const char* name;
    ZuGameObjectID obj;
    ZuUniqueID node;
    const char* log;
  };
  const Case cases[] = {
      {"one object", 9, 50, "SetZuProp(0,obj,1,-4,4,0) SetZuProp(1,obj,1,300,4,0) "},
      {"every object", ZU_INVALID_GAME_OBJECT, 50, "SetZuProp(0,-,1,-4,4,0) SetZuProp(1,-,1,300,4,0) "},
      {"object not registered", 10, 50, ""},
      {"missing node", 9, 51, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    n->Take();
    post(c.obj, c.node, {{ZuPropID_Volume, -4.f}, {ZuPropID_Pitch, 300.f}});
    m_engine.Step();
    // The values arrive in the order they were queued, with meaning 1, which the Independent case
    // of the single-target test also logs. The two failing cases expect an empty log: no part of
    // the record may reach node 50.
    EXPECT_EQ(c.log, n->Take());
  }
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::UnregisterGameObj(9));
  // Lets the engine process the unregistration before TearDown shuts it down.
  m_engine.Step();
}

}  // namespace
