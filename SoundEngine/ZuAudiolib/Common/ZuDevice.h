// Seam: stands in for an output device of the output manager until devices exist: what effect
// contexts ask of the device a bus instance feeds, its speaker configuration and 3D-audio
// capabilities. Tests list the devices that CZuOutputMgr::FindDevice answers from.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginContext.h"

class ZuDevice {
 public:
  ZuDevice() : m_uDeviceID(0), m_speakerConfig(), m_3DAudioCaps(), pNextItem(nullptr) {}

  ZuOutputDeviceID m_uDeviceID;
  ZuChannelConfig m_speakerConfig;
  Zu3DAudioSinkCapabilities m_3DAudioCaps;

  // Stand-in device list: the first device is the primary one.
  ZuDevice* pNextItem;
  static ZuDevice* s_pStandInDevices;
};
