// The node block of a bank item over arbitrary bytes. The first byte's bit 0 asks for a partial
// load; the rest is the block, read into a fresh node under an index that knows one bus (0xB05) and
// one parent (0xA11). Whatever the bytes, the reader stays inside them, and the node, once released,
// leaves nothing behind and nothing linked to the bus or the parent.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestNodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit || size < 1 || size > 0x100000) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    // State groups the block names are made in the state manager and go with it.
    CZuStateMgr states;
    CZuAudioLibIndex index;
    if (!index.Init()) return 0;
    g_pIndex = &index;
    g_pStateMgr = &states;
    ZuTest::TestBus* bus = ZuTest::TestBus::Create(0xB05);
    CZuActorMixer* parent = CZuActorMixer::Create(0xA11);
    if (bus && parent && index.SetIDToPtr(CZuIndexable::Busses, bus) == ZU_Success &&
        index.SetIDToPtr(CZuIndexable::AudioNode, parent) == ZU_Success) {
      // An exact-size copy: any read past the block is caught.
      const std::vector<uint8_t> bytes(data + 1, data + size);
      ZuTest::TestNode* node = ZuTest::TestNode::Create(0x1234);
      if (node) {
        const ZuUInt8* p = bytes.data();
        ZuUInt32 left = (ZuUInt32)bytes.size();
        node->SetNodeBaseParams(p, left, (data[0] & 1) != 0);
        if (p < bytes.data() || (size_t)(p - bytes.data()) + left != bytes.size()) __builtin_trap();
        node->Release();
      }
      if (parent->Children() != 0 || !bus->m_children.empty()) __builtin_trap();
    }
    if (bus) bus->Release();
    if (parent) parent->Release();
    index.Term();
    g_pIndex = nullptr;
    g_pStateMgr = nullptr;
  }
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
