// The answer to "how far can each game object be heard": per game object with voices, the largest
// attenuation distance among them.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {
namespace Query {

struct GameObjDst {
  ZuGameObjectID m_gameObjID = 0;
  ZuReal32 m_dst = 0.f;
};

typedef ZuArray<GameObjDst, const GameObjDst&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuRadiusList;

}  // namespace Query
}  // namespace SoundEngine
}  // namespace ZU
