#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

CZuPositionRepository* g_pPositionRepository = nullptr;
