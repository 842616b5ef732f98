// Seam helper: lets a test make a stand-in refuse one of its calls, counted from the last Arm.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuSeamRefusal {
  ZuUInt32 uCalls = 0;
  ZuUInt32 uFailAt = 0xFFFFFFFFu;
  ZURESULT eResult = ZU_Fail;

  // The in_uCall-th call from now (0 = the next one) returns in_eResult.
  void Arm(ZuUInt32 in_uCall, ZURESULT in_eResult) {
    uCalls = 0;
    uFailAt = in_uCall;
    eResult = in_eResult;
  }
  void Disarm() { uFailAt = 0xFFFFFFFFu; }
  ZURESULT Next() { return uCalls++ == uFailAt ? eResult : ZU_Success; }
};
