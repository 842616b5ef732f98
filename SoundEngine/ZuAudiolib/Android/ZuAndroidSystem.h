// What the engine asks the Android system: API level, maker and model, the device's output rate and
// frames per buffer, the spatializer, Bluetooth and user-music state, the application's library
// folders; it owns the AAudio library and decides whether AAudio is used. Every Java call goes through
// JNI on the calling engine thread, attached for the call when it is not already.
#pragma once

#include <jni.h>
#include <stddef.h>

#include <atomic>

#include "SoundEngine/ZuAudiolib/Android/ZuAAudioLibrary.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"

namespace ZUPLATFORM {

// At most in_uDestMaxNumChars - 1 characters, always terminated.
void SafeStrCpy(char* out_pszDest, const char* in_pszSrc, size_t in_uDestMaxNumChars);

// The calling thread's JNI environment for a scope: attached as "NativeThread" when it was not,
// optionally with a local frame; both undone at the end of the scope.
class CZuJNIThread {
 public:
  CZuJNIThread(JavaVM* in_jvm, jint in_localFrameSize = 0);
  ~CZuJNIThread();
  JNIEnv* Env() const { return m_jEnv; }

 private:
  JavaVM* m_jvm;
  JNIEnv* m_jEnv;
  unsigned m_mustDetachExplicitely : 1;
  unsigned m_mustPopLocalFrame : 1;
};

}  // namespace ZUPLATFORM

struct SpatializerSettings {
  bool isAvailable;
  bool isEnabled;
  bool isHeadTrackerAvailable;
  ZuInt32 immersiveLevel;  // 0 or 1
};

class CZuAndroidSystem {
 public:
  static const size_t kMaxPath = 1024;

  CZuAndroidSystem();
  virtual ~CZuAndroidSystem();

  ZURESULT Init(const ZuPlatformInitSettings& in_settings);
  void Term();
  ZURESULT FillSettingsWithDeviceDefaults(ZuInitSettings& io_init, ZuPlatformInitSettings& io_platform);
  ZURESULT DetectDeviceAudioProperties();
  bool ShouldAAudioBeUsed() const;
  bool DeviceShouldAvoidAAudio() const;

  ZURESULT ReadSpatialAudioState(SpatializerSettings& out_settings);
  ZURESULT ReadBluetoothState(bool& out_bConnected);
  ZURESULT ReadUserMusicState(bool& out_bPlaying);
  bool FindAllDllPaths(char* out_legacyPath, char* out_splitPath);
  static bool ExtractPlatform(const char* in_legacyPath, char* out_platform, char* out_abiName);
  static bool BuildSplitApkLibPath(const char* in_splitApkPath, const char* in_platform, const char* in_abiName,
                                   char* out_path);
  bool IsAABPackagingSupported() const { return m_apiVersion > 20; }

  ZuInt32 GetApiVersion() const { return m_apiVersion; }
  ZuUInt32 GetDeviceSampleRate() const { return m_deviceSampleRate; }
  ZuUInt32 GetDeviceFramesPerBuffer() const { return m_deviceFramesPerBuffer; }
  const char* GetDeviceManufacturer() const { return m_deviceManufacturer; }
  const char* GetDeviceModel() const { return m_deviceModel; }
  JavaVM* GetJVM() const { return m_jvm; }
  jobject GetActivityReference() const { return m_activity; }
  CZuAAudioLibrary& GetAAudioLibrary() { return m_aaudio; }
  ZuAudioAPI GetAudioAPI() const { return m_audioAPI; }
  void DeactivateAAudio();
  void SetSinkRestart(bool in_b) { m_shouldSinkBeRestarted.store(in_b); }
  bool ShouldSinkBeRestarted() const { return m_shouldSinkBeRestarted.load(); }

 private:
  void ReadApiVersion(ZUPLATFORM::CZuJNIThread& in_thread);
  bool ReadDeviceMakeAndModel(ZUPLATFORM::CZuJNIThread& in_thread);
  bool ReadStaticString(ZUPLATFORM::CZuJNIThread& in_thread, char* out_dest, size_t in_size, const char* in_class,
                        const char* in_field);
  jobject GetAudioManager(ZUPLATFORM::CZuJNIThread& in_thread);
  ZuUInt32 GetAudioManagerProperty(ZUPLATFORM::CZuJNIThread& in_thread, const char* in_name);
  static ZuUInt32 ParseJStringAsUInt(JNIEnv* in_env, jstring in_str);
  jobject GetSpatializer(ZUPLATFORM::CZuJNIThread& in_thread);
  // Clears a pending exception; true when there was one.
  static bool ClearException(JNIEnv* in_env);

  JavaVM* m_jvm;
  jobject m_activity;
  ZuInt32 m_apiVersion;
  char m_deviceManufacturer[255];
  char m_deviceModel[255];
  ZuUInt32 m_deviceFramesPerBuffer;
  ZuUInt32 m_deviceSampleRate;
  CZuAAudioLibrary m_aaudio;
  ZuAudioAPI m_audioAPI;
  std::atomic<bool> m_shouldSinkBeRestarted;  // the game thread asks, the frame job answers
};
