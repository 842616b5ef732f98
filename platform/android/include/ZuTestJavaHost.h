// The Java side a program on this machine hands the engine, where the phone's host passes its Java VM
// and activity: one VM for the whole program, made on first use and kept to its end. Its device reports
// 48 kHz and 512 frames per buffer.
#pragma once

#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZuTestJavaVM.h"

namespace ZuTestJava {

VM& HostVM();

// Neither AAudio nor OpenSL ES.
const ZuAudioAPI kNoAudioAPI = static_cast<ZuAudioAPI>(0);

// Puts the program's VM and its activity in the platform settings, with rounding the frame size to the
// device off, so the engine keeps the frame size and the 48 kHz the host renders at. Unless another is
// asked for, the host allows no output API: no AAudio stream or OpenSL ES player opens on the virtual
// device, and the primary output runs on the dummy sink.
void PassHostJavaVM(ZuPlatformInitSettings& io_platform, ZuAudioAPI in_eAudioAPI = kNoAudioAPI);

}  // namespace ZuTestJava
