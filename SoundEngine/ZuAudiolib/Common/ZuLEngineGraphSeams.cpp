// Seam: the bus graph's entry for a new voice until the graph is built. It records the call and
// connects nothing.
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuLEngine::ConnectSourceToGraph(CZuVPLSrcCbxNode* in_pVoice) {
  (void)in_pVoice;
  ZuSeamCalls::Record("CZuLEngine::ConnectSourceToGraph");
}
