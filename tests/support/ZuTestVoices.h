// What the renderer handed to the lower engine, and the end of every voice the tests started.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

namespace ZuTest {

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

}  // namespace ZuTest
