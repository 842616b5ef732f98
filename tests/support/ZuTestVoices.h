// What the renderer handed to the lower engine, and the end of every voice the tests started.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

namespace ZuTest {

// A voice set up field by field as a tag for limiter and count tests: its game object and node were
// set without references, so they are forgotten before it goes.
struct TagPBIDeleter {
  void operator()(CZuPBI* in_p) const {
    in_p->m_rtpcKey.pGameObj = nullptr;
    in_p->m_pParamNode = nullptr;
    delete in_p;
  }
};
typedef std::unique_ptr<CZuPBI, TagPBIDeleter> TagPBIPtr;

// Commands of that type in the lower engine's queue (of one instance when given).
inline ZuUInt32 QueuedCommands(ZuLECmd::Type in_eType, const CZuPBI* in_pPBI = nullptr) {
  ZuUInt32 n = 0;
  for (CZuLEngineCmds::CmdList::IteratorEx it = CZuLEngineCmds::m_listCmd.BeginEx(); it.pItem; ++it)
    if (it->m_eType == in_eType && (!in_pPBI || it->m_pCtx == in_pPBI)) ++n;
  return n;
}

// Every listed voice leaves the list and is terminated and freed, as at the renderer's end.
inline void TerminateAllVoices() {
  while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) {
    CZuURenderer::DequeueContext(p);
    CZuURenderer::DestroyPBI(p);
  }
}

// The reasons of the destructions that these voices queued and that were not delivered yet.
inline std::vector<ZuUInt64> DestroyReasons(std::initializer_list<const CZuPBI*> in_voices) {
  std::vector<ZuUInt64> reasons;
  for (const CZuPBI* p : in_voices)
    if (p->m_destroyNotif.bQueued) reasons.push_back((ZuUInt64)p->m_destroyNotif.DestroyReason);
  return reasons;
}

}  // namespace ZuTest
