// What the renderer handed to the lower engine, and the end of every voice the tests started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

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

// Every listed voice leaves the queue and is terminated and freed, as at the renderer's end.
inline void TerminateAllVoices() {
  while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) {
    CZuURenderer::m_listCtxs.RemoveFirst();
    CZuLEngineCmds::DequeuePBI(p);
    p->Term(false);
    CZuPBI::Free(p);
  }
}

// The reasons of the context notifications of that state queued since the record was reset.
inline std::vector<ZuUInt64> ContextNotifs(ZuCtxState in_eState) {
  std::vector<ZuUInt64> reasons;
  for (ZuUInt32 i = 0; i < ZuSeamCalls::Size(); ++i) {
    const ZuSeamCalls::Entry e = ZuSeamCalls::At(i);
    if (std::string(e.pszName) == "CZuURenderer::EnqueueContextNotif" && (e.uArg & 0xFF) == (ZuUInt64)in_eState)
      reasons.push_back(e.uArg >> 8);
  }
  return reasons;
}
inline ZuUInt32 CountContextNotifs(ZuCtxState in_eState) { return (ZuUInt32)ContextNotifs(in_eState).size(); }

}  // namespace ZuTest
