// A dialogue-event item body over arbitrary bytes, read as the bank loader reads it. A tree that is
// kept is then resolved in both modes with paths taken from the input's last bytes, with and
// without a callback that refuses some leaves, and listed as a one-level tree. Every walk stays
// inside the node array and visits each node at most once.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "support/ZuTestMemHooks.h"

namespace {

bool RefuseOdd(ZuUniqueID, ZuUniqueID in_audioNodeID, void*) { return (in_audioNodeID & 1) == 0; }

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
    // An exact-size copy: any read past the item is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    CZuDialogueEvent* p = CZuDialogueEvent::Create(1);
    if (!p) return 0;
    p->m_key = 0;  // in no table
    const ZURESULT r = p->SetInitialValues(bytes.data(), (ZuUInt32)bytes.size());
    ZuDecisionTree& tree = p->DecisionTree();
    if (r != ZU_Success && r != ZU_InsufficientMemory && r != ZU_BankReadError) __builtin_trap();
    if (tree.Depth() > ZuDecisionTree::kMaxDepth) __builtin_trap();
    ZuArgumentValueID path[ZuDecisionTree::kMaxDepth];
    const ZuUInt32 depth = tree.Depth();
    for (ZuUInt32 i = 0; i < depth; ++i) {
      // Small values hit the keys the seeds use; 0 asks for the fallbacks.
      const size_t at = size >= 4 * (i + 1) ? size - 4 * (i + 1) : 0;
      ZuUInt32 v = 0;
      if (size >= 4) memcpy(&v, data + at, 4);
      path[i] = (v & 0x80000000u) ? (v & 7) : v;
    }
    ZURANDOM::ZuRandomInit(size);
    for (ZuUInt8 mode = 0; mode < 2; ++mode) {
      tree.SetMode(mode);
      tree.ResolvePath(1, path, depth, 0, nullptr, nullptr);
      tree.ResolvePath(1, path, depth, 0, RefuseOdd, nullptr);
      if (depth) tree.ResolvePath(1, path, depth - 1, 0, nullptr, nullptr);
    }
    tree.GetAudioNodeForState(depth ? path[0] : 0);
    ZuSwitchNodeAssocArray assocs;
    const bool bListed = tree.GetSwitchNodeAssoc(assocs);
    if (bListed != (depth == 1)) __builtin_trap();
    assocs.Term();
    for (ZuUInt32 id = 0; id < 256; id += 17) p->FindCustomProp(id);
    p->Release();
  }
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
