// The state chunk of a node, bus or effect item over arbitrary bytes, read into an object whose owner
// hooks record every move. After the read every group the object holds is switched through each of
// its states, with and without a transition time, and the transitions are stepped; then the object
// goes. The reader stays inside the bytes; a failed read leaves no chunk and no member in any group;
// every move reported matches the group value it leaves; nothing is left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestStateOwner.h"

namespace {

struct Owner final : public ZuTest::StateStorageOwner {
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8, ZuStateGroupID in_group, ZuReal32, ZuReal32 in_fNew,
                            bool) override {
    ZuStateGroupChunk* pChunk = GetGroupChunk(in_group);
    const ZuStateGroupValue* pValue = pChunk ? pChunk->GetGroupValue(in_prop) : nullptr;
    // The owner hears of a move after the group value took it (NaN from the bytes compares unequal).
    if (!pChunk || (pValue && pValue->fValue != in_fNew && in_fNew == in_fNew)) __builtin_trap();
  }
  bool StateTransitionAdded() override { return (++added & 3) != 0; }  // now and then refused
  ZuUInt32 added = 0;
};

bool IsMember(const CZuStateMgr& in_states, ZuStateGroupID in_group, const IZuStateMgrAware* in_p) {
  const ZuStateGroupInfo* pInfo = in_states.GetGroup(in_group);
  for (const IZuStateMgrAware* m = pInfo ? pInfo->members : nullptr; m; m = m->m_pNextMgrAware)
    if (m == in_p) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit || size > 0x10000) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    CZuStateMgr states;
    CZuTransitionManager transitions;
    if (states.Init() != ZU_Success) return 0;
    g_pStateMgr = &states;
    g_pTransitionManager = &transitions;
    ZuAudioLibSettings::g_msPerBufferTick = 10;
    {
      // An exact-size copy: any read past the chunk is caught.
      const std::vector<uint8_t> bytes(data, data + size);
      Owner owner;
      ZuReadCursor cur(bytes.data(), (ZuUInt32)bytes.size());
      const ZURESULT r = owner.ReadStateChunk(cur);
      if (r != ZU_Success && owner.chunks.pFirst) __builtin_trap();
      std::vector<ZuStateGroupChunk*> chunks;
      for (ZuStateGroupChunk* p = owner.chunks.pFirst; p; p = p->m_pNextStateAware) {
        if (!IsMember(states, p->m_ulStateGroup, p)) __builtin_trap();
        chunks.push_back(p);
      }
      for (ZuStateGroupChunk* p : chunks) {
        const ZuStateGroupID group = p->m_ulStateGroup;
        std::vector<ZuStateID> ids;
        for (ZuUInt32 i = 0; i < p->m_stateValues.Length() && i < 8; ++i) ids.push_back(p->m_stateValues[i].m_stateID);
        states.SetdefaultTransitionTime(group, 0);
        for (ZuStateID s : ids) states.SetStateInternal(group, s, false, true);
        states.SetdefaultTransitionTime(group, 30);
        for (ZuStateID s : ids) {
          states.SetStateInternal(group, s, false, true);
          transitions.ProcessTransitionsList(1);
        }
      }
      for (ZuUInt32 t = 2; t < 8; ++t) transitions.ProcessTransitionsList(t);
      const std::vector<ZuStateGroupID> groups = [&] {
        std::vector<ZuStateGroupID> g;
        for (ZuStateGroupChunk* p : chunks) g.push_back(p->m_ulStateGroup);
        return g;
      }();
      owner.TermStateAware();
      for (size_t i = 0; i < groups.size(); ++i)
        if (IsMember(states, groups[i], chunks[i])) __builtin_trap();
    }
    transitions.Term();
    states.Term();
    g_pTransitionManager = nullptr;
    g_pStateMgr = nullptr;
  }
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
