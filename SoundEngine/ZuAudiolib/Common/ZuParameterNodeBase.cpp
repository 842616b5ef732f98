#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

#include "ZuSeamCalls.h"

void CZuParameterNodeBase::GetChildren(ZuUInt32&, ZuObjectInfo*, ZuUInt32&, ZuInt32 in_iDepth) {
  ZuSeamCalls::Record("CZuParameterNodeBase::GetChildren", (ZuUInt64)in_iDepth);
}
