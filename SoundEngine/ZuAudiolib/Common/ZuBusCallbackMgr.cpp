#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"

CZuBusCallbackMgr* g_pBusCallbackMgr = nullptr;
