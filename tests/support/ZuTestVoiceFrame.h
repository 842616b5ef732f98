// A stand-in for the lower engine's frame, on one thread, for voice tests and benchmarks: every
// playing voice is prepared and pulled through its chain, padded, handed to its mix connections,
// has its markers sent, goes through the filter batch (every voice's low-pass/high-pass in one call), and is released and finished as the lower
// engine does. Mixing itself is left out: a test reads each voice's buffer in the mixed callback.
#pragma once

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"

class ZuTestVoiceFrame {
 public:
  // Sees each voice's buffer after the filter batch, before it is released.
  typedef void (*MixedFunc)(CZuVPLSrcCbxNode& in_voice, const ZuVPLState& in_state, void* in_pCookie);

  ZuTestVoiceFrame() : m_pfMixed(nullptr), m_pMixedCookie(nullptr) {}

  void Add(CZuVPLSrcCbxNode* in_pVoice) { m_voices.push_back(in_pVoice); }
  // One buffer of every voice. Voices that end in the stop state are taken out and returned to
  // the caller through out_stopped (when given); the caller destroys them.
  void Run(std::vector<CZuVPLSrcCbxNode*>* out_pStopped = nullptr);
  // The insert-effect nodes' pull and the chain's, as the lower engine runs one voice.
  static void RunVPL(CZuVPLSrcCbxNode& io_voice);
  static void FinishRun(CZuVPLSrcCbxNode& io_voice, ZuVPLState& io_state);

  std::vector<CZuVPLSrcCbxNode*> m_voices;
  MixedFunc m_pfMixed;
  void* m_pMixedCookie;

 private:
  std::vector<CZuVPLSrcCbxNode*> m_ran;
  // The filter batch's lists: every voice that produced data, its filter and its buffer, in place.
  std::vector<CZuSrcLpHpFilter*> m_filters;
  std::vector<ZuAudioBuffer*> m_buffers;
};
