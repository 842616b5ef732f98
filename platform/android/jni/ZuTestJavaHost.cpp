/*
 * Builds one process-wide Java VM on first use, reporting 48000 Hz and 512 frames per buffer, and
 * passes its JavaVM and activity to the engine's platform settings.
 */
#include "ZuTestJavaHost.h"

namespace ZuTestJava {

VM& HostVM() {
  static VM* const s_pVM = [] {
    static VM vm;
    vm.Update([](World& w) {
      w.audioProperties["PROPERTY_OUTPUT_SAMPLE_RATE"] = "48000";
      w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = "512";
    });
    return &vm;
  }();
  return *s_pVM;
}

void PassHostJavaVM(ZuPlatformInitSettings& io_platform, ZuAudioAPI in_eAudioAPI) {
  VM& vm = HostVM();
  io_platform.pJavaVM = vm.Get();
  io_platform.jActivity = vm.Activity();
  io_platform.bRoundFrameSizeToHWSize = false;
  io_platform.eAudioAPI = in_eAudioAPI;
}

}  // namespace ZuTestJava
