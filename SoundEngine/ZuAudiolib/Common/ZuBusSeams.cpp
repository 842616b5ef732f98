/*
 * Records a bus's mute ratio and ID as one 64-bit value.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuBusSeams.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace ZuBusSeams {

void BackgroundMusicMuteNotification(CZuBus& in_bus, ZuReal32 in_fRatio) {
  ZuUInt32 bits;
  memcpy(&bits, &in_fRatio, 4);
  // The ratio's bits fill the upper half, so 1.0f puts 0x3F800000 above the ID.
  ZuSeamCalls::Record("CZuBus::MuteNotification", (ZuUInt64)bits << 32 | in_bus.ID());
}

}  // namespace ZuBusSeams
