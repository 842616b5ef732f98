// OpenAL Soft's loopback device rendering float without HRTF (stereo unless asked for other channels,
// e.g. ALC_5POINT1_SOFT), the benchmarks' peer renderer.
#pragma once

#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

class ZuBenchOpenAL {
 public:
  // False (nothing left open) when the library has no such loopback device.
  bool Open(int in_rate, ALCint in_monoSources, ALCint in_channels = ALC_STEREO_SOFT) {
    m_pDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!m_pDevice || !alcIsRenderFormatSupportedSOFT(m_pDevice, in_rate, in_channels, ALC_FLOAT_SOFT)) {
      Close();
      return false;
    }
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, in_channels, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, in_rate, ALC_MONO_SOURCES, in_monoSources, ALC_HRTF_SOFT, ALC_FALSE,
                            0};
    m_pContext = alcCreateContext(m_pDevice, attrs);
    if (!m_pContext) {
      Close();
      return false;
    }
    alcMakeContextCurrent(m_pContext);
    return true;
  }
  void Render(float* out_pFrames, ALCsizei in_frames) { alcRenderSamplesSOFT(m_pDevice, out_pFrames, in_frames); }
  void Close() {
    if (m_pContext) {
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(m_pContext);
    }
    if (m_pDevice) alcCloseDevice(m_pDevice);
    m_pContext = nullptr;
    m_pDevice = nullptr;
  }

 private:
  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
};
