// Times to frame counts for lengths that size buffers: a truncation in single precision, saturated to
// 0..60 s of frames (NaN and negatives give 0), so no conversion is undefined and no allocation huge.
#pragma once

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

// A count of frames already scaled by the rate.
inline ZuUInt32 ZuPluginFramesWithin60s(ZuReal32 in_fFrames, ZuUInt32 in_uRate) {
  const ZuUInt64 uTop = 60ull * in_uRate;
  return ZuPluginSaturateToU32(in_fFrames, uTop < 0xFFFFFFFFull ? (ZuUInt32)uTop : 0xFFFFFFFFu);
}

inline ZuUInt32 ZuPluginSecondsToFrames(ZuReal32 in_fSeconds, ZuUInt32 in_uRate) {
  return ZuPluginFramesWithin60s(in_fSeconds * (ZuReal32)in_uRate, in_uRate);
}

inline ZuUInt32 ZuPluginMsToFrames(ZuReal32 in_fMs, ZuUInt32 in_uRate) {
  return ZuPluginSecondsToFrames(in_fMs * 0.001f, in_uRate);
}

}  // namespace ZU
