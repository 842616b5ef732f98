// The lower engine, as far as listener routing needs it: a request to re-evaluate the voice graph.
// It records its calls until the voice pipeline is built.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLEngine {
 public:
  enum GraphState : ZuUInt32 { GraphState_None = 0, GraphState_Reevaluate = 1, GraphState_Rebuild = 2 };

  // At the next pass: a full rebuild when in_bDestroyAll, else a re-evaluation (a pending rebuild
  // is never lowered).
  static void ReevaluateGraph(bool in_bDestroyAll);

  static GraphState m_eGraphState;
  static ZuUInt32 s_uNumReevaluateCalls;
};
