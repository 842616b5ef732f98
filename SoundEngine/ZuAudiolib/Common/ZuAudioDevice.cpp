#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"

#include <mutex>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace {
struct Entry {
  ZuUniqueID shareSet;
  ZuPluginID key;
};
std::mutex s_lock;
Entry s_entries[CZuAudioDevice::kMaxShareSets] = {};
}  // namespace

bool CZuAudioDevice::FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey) {
  ZuSeamCalls::Record("CZuAudioDevice::FindSinkPlugin", in_shareSetID);
  std::lock_guard<std::mutex> lock(s_lock);
  for (const Entry& e : s_entries)
    if (e.key != 0 && e.shareSet == in_shareSetID) {
      out_pluginKey = e.key;
      return true;
    }
  return false;
}

void CZuAudioDevice::SetShareSet(ZuUniqueID in_shareSetID, ZuPluginID in_pluginKey) {
  std::lock_guard<std::mutex> lock(s_lock);
  for (Entry& e : s_entries)
    if (e.key != 0 && e.shareSet == in_shareSetID) {
      e.key = in_pluginKey;
      return;
    }
  if (in_pluginKey == 0) return;
  for (Entry& e : s_entries)
    if (e.key == 0) {
      e = Entry{in_shareSetID, in_pluginKey};
      return;
    }
}

void CZuAudioDevice::ClearShareSets() {
  std::lock_guard<std::mutex> lock(s_lock);
  for (Entry& e : s_entries) e = Entry{0, 0};
}
