// What plug-ins learn of the game object a behaviour context plays on, for every context that answers
// IZuGameObjectPluginInfo for a voice or bus instance (null context: nothing, default values).
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"

class CZuBehavioralCtx;

namespace ZuGameObjectInfo {

ZuUInt32 NumEmitterListenerPairs(const CZuBehavioralCtx* in_pCtx);
ZURESULT EmitterListenerPair(const CZuBehavioralCtx* in_pCtx, ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair);
ZuUInt32 NumPositions(const CZuBehavioralCtx* in_pCtx);
ZURESULT Position(const CZuBehavioralCtx* in_pCtx, ZuUInt32 in_uIndex, ZuWorldTransform& out_position);
ZU::SoundEngine::MultiPositionType MultiPositionType(const CZuBehavioralCtx* in_pCtx);
ZuReal32 Scaling(const CZuBehavioralCtx* in_pCtx);
// No array: the count goes to io_uSize (true). Otherwise true only when every listener fitted.
bool Listeners(const CZuBehavioralCtx* in_pCtx, ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize);
ZURESULT ListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener);
ZURESULT DistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position);

}  // namespace ZuGameObjectInfo
