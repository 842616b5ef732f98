// Seam: the mute notification of background music, recorded, until mute items and override sets
// exist for buses.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;

namespace ZuBusSeams {

// Stands for CZuBus::MuteNotification with the background-music item of the bus.
void BackgroundMusicMuteNotification(CZuBus& in_bus, ZuReal32 in_fRatio);

}  // namespace ZuBusSeams
