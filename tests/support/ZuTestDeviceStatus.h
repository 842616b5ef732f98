// The output manager started for device tests on one thread, its device status reports kept in order
// for the test to count.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuTest {
namespace DeviceStatus {

struct Event {
  ZuAudioDeviceEvent event;
  ZURESULT result;
};

inline std::vector<Event>& Events() {
  static std::vector<Event> s_events;
  return s_events;
}
inline void OnStatus(ZU::IZuGlobalPluginContext*, ZuUniqueID, ZuUInt32, ZuAudioDeviceEvent in_event,
                     ZURESULT in_result) {
  Events().push_back({in_event, in_result});
}
inline int Count(ZuAudioDeviceEvent in_event, ZURESULT in_result) {
  int n = 0;
  for (const Event& e : Events()) n += e.event == in_event && e.result == in_result;
  return n;
}

// The output manager on the test's thread with the effects registry and speaker panning, reporting here.
inline void StartOutputMgr() {
  g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
  CZuSpeakerPan::Init();
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  Events().clear();
  CZuOutputMgr::ResetStandIn();
  CZuOutputMgr::SetSinkCallback(OnStatus);
  ASSERT_EQ(ZU_Success, CZuOutputMgr::Init());
}
inline void StopOutputMgr() {
  CZuOutputMgr::Term();
  CZuOutputMgr::SetSinkCallback(nullptr);
  CZuEffectsMgr::Term();
  CZuSpeakerPan::Term();
}

}  // namespace DeviceStatus
}  // namespace ZuTest
