#include "ZU/SoundEngine/Common/ZuLEngine.h"

CZuLEngine::GraphState CZuLEngine::m_eGraphState = CZuLEngine::GraphState_None;
ZuUInt32 CZuLEngine::s_uNumReevaluateCalls = 0;

void CZuLEngine::ReevaluateGraph(bool in_bDestroyAll) {
  ++s_uNumReevaluateCalls;
  if (in_bDestroyAll)
    m_eGraphState = GraphState_Rebuild;
  else if (m_eGraphState != GraphState_Rebuild)
    m_eGraphState = GraphState_Reevaluate;
}
