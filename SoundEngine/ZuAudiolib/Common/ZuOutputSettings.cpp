/*
 * Turns a share set's name into its ID through GetIDFromString and takes the other output settings
 * as they are given.
 */
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"

ZuOutputSettings::ZuOutputSettings(const char* in_szDeviceShareSet, ZuUInt32 in_idDevice,
                                   ZuChannelConfig in_channelConfig, ZuPanningRule in_ePanning)
    : audioDeviceShareset(ZU::SoundEngine::GetIDFromString(in_szDeviceShareSet)),
      idDevice(in_idDevice),
      ePanningRule(in_ePanning),
      channelConfig(in_channelConfig) {}
