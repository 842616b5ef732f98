// A lower-engine voice for the limiter tests: a real voice node whose mix connections into one output
// a test adds, with their silence now and in the previous buffer.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"

namespace ZuTest {

class LowerVoice {
 public:
  ~LowerVoice() { Clear(); }
  // A direct connection; null without memory.
  ZuMixConnection* Connect(bool in_bSilentNow, bool in_bSilentBefore) {
    ZuMixConnection* p = CZuMixConnections::Create(&m_voice, &m_output, nullptr, ConnectionType_Direct, false);
    if (p) {
      p->m_bNextSilent = in_bSilentNow;
      p->m_bPrevSilent = in_bSilentBefore;
    }
    return p;
  }
  void Clear() {
    while (ZuMixConnection* p = m_voice.m_connections.First()) {
      m_voice.m_connections.RemoveFirst();
      CZuMixConnections::Destroy(p);
    }
  }
  void SetFirstBufferProcessed(bool in_b) { m_voice.m_bFirstBufferProcessed = in_b; }
  // The instance plays on this voice (the instance's own pointer: detach before either goes).
  void Attach(CZuPBI& io_pbi) { io_pbi.m_pCbx = &m_voice; }
  static void Detach(CZuPBI& io_pbi) { io_pbi.m_pCbx = nullptr; }

 private:
  ZuVPL m_output;
  CZuVPLSrcCbxNode m_voice;
};

// Audible: one connection that is not silent.
struct AudibleLowerVoice : LowerVoice {
  AudibleLowerVoice() { Connect(false, false); }
};

}  // namespace ZuTest
