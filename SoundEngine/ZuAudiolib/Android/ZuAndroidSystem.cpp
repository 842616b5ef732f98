/*
 * Reads device facts through JNI and turns them into engine settings. Init stores the JVM and a
 * global reference to the activity, then reads API level and maker, which decide whether AAudio is
 * opened; the other queries build on these. Each query makes a CZuJNIThread for its scope and
 * looks up class, member and value in a chain where a null stops the later steps. ClearException
 * then ends the chain, because a pending Java exception forbids most further JNI calls.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"

void ZUPLATFORM::SafeStrCpy(char* out_pszDest, const char* in_pszSrc, size_t in_uDestMaxNumChars) {
  if (!out_pszDest || in_uDestMaxNumChars == 0) return;
  size_t i = 0;
  // A null source copies as an empty string. With room for 4, "arm64" stops after "arm" at i = 3,
  // which leaves the last place for the terminator.
  for (; in_pszSrc && in_pszSrc[i] && i + 1 < in_uDestMaxNumChars; ++i) out_pszDest[i] = in_pszSrc[i];
  out_pszDest[i] = 0;
}

ZUPLATFORM::CZuJNIThread::CZuJNIThread(JavaVM* in_jvm, jint in_localFrameSize)
    : m_jvm(in_jvm), m_jEnv(nullptr), m_mustDetachExplicitely(0), m_mustPopLocalFrame(0) {
  if (!m_jvm) return;
  void* pEnv = nullptr;
  // Success means the thread was already attached by someone else, so the destructor must not
  // detach it.
  if (m_jvm->GetEnv(&pEnv, JNI_VERSION_1_6) == JNI_OK && pEnv) {
    m_jEnv = static_cast<JNIEnv*>(pEnv);
  } else {
    JavaVMAttachArgs args = {JNI_VERSION_1_6, "NativeThread", nullptr};
    if (m_jvm->AttachCurrentThread(&m_jEnv, &args) == JNI_OK && m_jEnv)
      m_mustDetachExplicitely = 1;
    else
      m_jEnv = nullptr;
  }
  // The frame frees the local references made in this scope in one go. Without it they would pile
  // up on a thread that stays attached.
  if (m_jEnv && in_localFrameSize > 0 && m_jEnv->PushLocalFrame(in_localFrameSize) == JNI_OK) m_mustPopLocalFrame = 1;
}

ZUPLATFORM::CZuJNIThread::~CZuJNIThread() {
  // The frame goes first, since popping it needs the environment that detaching takes away.
  if (m_mustPopLocalFrame) m_jEnv->PopLocalFrame(nullptr);
  if (m_mustDetachExplicitely) m_jvm->DetachCurrentThread();
}

CZuAndroidSystem::CZuAndroidSystem()
    : m_jvm(nullptr),
      m_activity(nullptr),
      m_apiVersion(0),
      m_deviceManufacturer(),
      m_deviceModel(),
      m_deviceFramesPerBuffer(0),
      m_deviceSampleRate(0),
      m_audioAPI(ZuAudioAPI_Default),
      m_shouldSinkBeRestarted(false) {}

CZuAndroidSystem::~CZuAndroidSystem() {}

bool CZuAndroidSystem::ClearException(JNIEnv* in_env) {
  if (!in_env->ExceptionCheck()) return false;
  in_env->ExceptionDescribe();
  in_env->ExceptionClear();
  return true;
}

ZURESULT CZuAndroidSystem::Init(const ZuPlatformInitSettings& in_settings) {
  m_audioAPI = in_settings.eAudioAPI;
  m_jvm = static_cast<JavaVM*>(in_settings.pJavaVM);
  ZUPLATFORM::CZuJNIThread thread(m_jvm);
  JNIEnv* env = thread.Env();
  if (!env) return ZU_NoJavaVM;
  // The jobject passed in may be a local reference, good for one thread and one call; the global
  // one can be used from any thread until Term deletes it.
  m_activity = env->NewGlobalRef(static_cast<jobject>(in_settings.jActivity));
  if (!m_activity) return ZU_InsufficientMemory;
  ReadApiVersion(thread);
  if (!ReadDeviceMakeAndModel(thread)) return ZU_Fail;
  // Needs the maker read just above. The result is dropped on purpose: ShouldAAudioBeUsed later
  // asks whether the library is open.
  if (!DeviceShouldAvoidAAudio() && (m_audioAPI & ZuAudioAPI_AAudio)) m_aaudio.Init();  // failure: no AAudio
  return ZU_Success;
}

void CZuAndroidSystem::Term() {
  m_aaudio.Term();
  if (m_jvm && m_activity) {
    // Deleting a global reference takes a JNI environment too, so the thread is attached for it
    // when necessary.
    ZUPLATFORM::CZuJNIThread thread(m_jvm);
    if (thread.Env()) thread.Env()->DeleteGlobalRef(m_activity);
  }
  m_activity = nullptr;
}

void CZuAndroidSystem::ReadApiVersion(ZUPLATFORM::CZuJNIThread& in_thread) {
  JNIEnv* env = in_thread.Env();
  // -1 stands for an unknown level and falls below each level test in this class, so the newer
  // features stay off.
  m_apiVersion = -1;
  jclass cls = env->FindClass("android/os/Build$VERSION");
  jfieldID field = cls ? env->GetStaticFieldID(cls, "SDK_INT", "I") : nullptr;
  if (field) m_apiVersion = env->GetStaticIntField(cls, field);
  if (ClearException(env)) m_apiVersion = -1;
  // Init makes its CZuJNIThread without a local frame, so the reference is deleted by hand.
  if (cls) env->DeleteLocalRef(cls);
}

bool CZuAndroidSystem::ReadStaticString(ZUPLATFORM::CZuJNIThread& in_thread, char* out_dest, size_t in_size,
                                        const char* in_class, const char* in_field) {
  JNIEnv* env = in_thread.Env();
  out_dest[0] = 0;
  bool bRead = false;
  jclass cls = env->FindClass(in_class);
  jfieldID field = cls ? env->GetStaticFieldID(cls, in_field, "Ljava/lang/String;") : nullptr;
  jstring str = field ? static_cast<jstring>(env->GetStaticObjectField(cls, field)) : nullptr;
  // The string is not touched while an exception is pending; ClearException below then turns the
  // result into false.
  if (str && !env->ExceptionCheck()) {
    const char* psz = env->GetStringUTFChars(str, nullptr);
    if (psz) {
      ZUPLATFORM::SafeStrCpy(out_dest, psz, in_size);
      env->ReleaseStringUTFChars(str, psz);
      bRead = true;
    }
    env->DeleteLocalRef(str);
  }
  if (ClearException(env)) bRead = false;
  if (cls) env->DeleteLocalRef(cls);
  return bRead;
}

bool CZuAndroidSystem::ReadDeviceMakeAndModel(ZUPLATFORM::CZuJNIThread& in_thread) {
  // Both fields are read even when the first fails, so neither buffer is left without a
  // terminator.
  const bool bMaker = ReadStaticString(in_thread, m_deviceManufacturer, sizeof(m_deviceManufacturer),
                                       "android/os/Build", "MANUFACTURER");
  const bool bModel =
      ReadStaticString(in_thread, m_deviceModel, sizeof(m_deviceModel), "android/os/Build", "MODEL");
  return bMaker && bModel;
}

// An exact, case-sensitive match on the maker as the device reports it.
bool CZuAndroidSystem::DeviceShouldAvoidAAudio() const { return strcmp(m_deviceManufacturer, "nubia") == 0; }

bool CZuAndroidSystem::ShouldAAudioBeUsed() const {
  // A host that allows AAudio alone gets it whatever the API level. With both APIs allowed, level
  // 27 and an open library are needed.
  if (m_audioAPI == ZuAudioAPI_AAudio) return true;
  if (m_apiVersion < 27) return false;
  return m_aaudio.IsAAudioAvailable();
}

void CZuAndroidSystem::DeactivateAAudio() {
  // Closing the library makes ShouldAAudioBeUsed answer false, so the next default sink is an
  // OpenSL ES one if the host allows it. With AAudio alone there is nothing to fall back to, and
  // the library stays open.
  if (m_audioAPI != ZuAudioAPI_AAudio) m_aaudio.Term();
}

// Calls getSystemService(Context.AUDIO_SERVICE) on the activity. The result is a local reference
// that dies with the caller's local frame, as do the helper references left behind here, so
// callers open their CZuJNIThread with a frame.
jobject CZuAndroidSystem::GetAudioManager(ZUPLATFORM::CZuJNIThread& in_thread) {
  JNIEnv* env = in_thread.Env();
  if (!env || !m_activity) return nullptr;
  jobject manager = nullptr;
  jclass activityClass = env->GetObjectClass(m_activity);
  jmethodID getService = activityClass ? env->GetMethodID(activityClass, "getSystemService",
                                                          "(Ljava/lang/String;)Ljava/lang/Object;")
                                       : nullptr;
  jclass context = getService ? env->FindClass("android/content/Context") : nullptr;
  jfieldID field = context ? env->GetStaticFieldID(context, "AUDIO_SERVICE", "Ljava/lang/String;") : nullptr;
  jobject name = field ? env->GetStaticObjectField(context, field) : nullptr;
  if (name && !env->ExceptionCheck()) manager = env->CallObjectMethod(m_activity, getService, name);
  if (ClearException(env)) manager = nullptr;
  return manager;
}

ZuUInt32 CZuAndroidSystem::ParseJStringAsUInt(JNIEnv* in_env, jstring in_str) {
  if (!in_str) return 0;
  const char* psz = in_env->GetStringUTFChars(in_str, nullptr);
  if (!psz) return 0;
  const long v = strtol(psz, nullptr, 10);
  in_env->ReleaseStringUTFChars(in_str, psz);
  // 0 means unknown to the callers: "48000" gives 48000, while "", "abc" and "-1" give 0.
  return v > 0 ? (ZuUInt32)v : 0;
}

// in_name is the name of a constant of AudioManager, not the property key itself: the key is read
// from that static field and then passed to getProperty.
ZuUInt32 CZuAndroidSystem::GetAudioManagerProperty(ZUPLATFORM::CZuJNIThread& in_thread, const char* in_name) {
  JNIEnv* env = in_thread.Env();
  jobject manager = GetAudioManager(in_thread);
  if (!manager) return 0;
  ZuUInt32 uValue = 0;
  jclass cls = env->FindClass("android/media/AudioManager");
  jfieldID field = cls ? env->GetStaticFieldID(cls, in_name, "Ljava/lang/String;") : nullptr;
  jobject key = field ? env->GetStaticObjectField(cls, field) : nullptr;
  jmethodID getProperty =
      key ? env->GetMethodID(cls, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : nullptr;
  jstring value = getProperty ? static_cast<jstring>(env->CallObjectMethod(manager, getProperty, key)) : nullptr;
  if (!ClearException(env)) uValue = ParseJStringAsUInt(env, value);
  return uValue;
}

ZURESULT CZuAndroidSystem::DetectDeviceAudioProperties() {
  // Each property query leaves up to 7 local references, 4 of them from GetAudioManager, so two
  // queries take 14 of the 20.
  ZUPLATFORM::CZuJNIThread thread(m_jvm, 20);
  JNIEnv* env = thread.Env();
  if (!env) return ZU_NoJavaVM;
  // AudioManager.getProperty exists from level 17. Below it the rate comes from AudioTrack, capped
  // at 48000 so that 96000 becomes 48000, and the frames per buffer stay unknown.
  if (m_apiVersion < 17) {
    jclass track = env->FindClass("android/media/AudioTrack");
    jmethodID rate = track ? env->GetStaticMethodID(track, "getNativeOutputSampleRate", "(I)I") : nullptr;
    jint uRate = rate ? env->CallStaticIntMethod(track, rate, 3) : 0;  // the music stream
    if (!ClearException(env) && uRate > 0) m_deviceSampleRate = uRate > 48000 ? 48000 : (ZuUInt32)uRate;
    return ZU_Success;
  }
  const ZuUInt32 uFrames = GetAudioManagerProperty(thread, "PROPERTY_OUTPUT_FRAMES_PER_BUFFER");
  // A size that is no multiple of 8 is ignored: 192 is taken, 441 leaves the field as it was.
  if (uFrames > 0 && uFrames % 8 == 0) m_deviceFramesPerBuffer = uFrames;
  const ZuUInt32 uRate = GetAudioManagerProperty(thread, "PROPERTY_OUTPUT_SAMPLE_RATE");
  if (uRate > 0) m_deviceSampleRate = uRate;
  // Unknown values are no error; FillSettingsWithDeviceDefaults puts its own defaults in for a 0.
  return ZU_Success;
}

ZURESULT CZuAndroidSystem::FillSettingsWithDeviceDefaults(ZuInitSettings& io_init, ZuPlatformInitSettings& io_platform) {
  // Offline rendering feeds no device, so fixed values replace the Java queries, and the host's
  // frame size and audio API stay as set.
  if (OfflineRendering::IsEnabled()) {
    m_deviceFramesPerBuffer = 512;
    m_deviceSampleRate = 48000;
    if (io_platform.uSampleRate == 0) io_platform.uSampleRate = 48000;
    return ZU_Success;
  }
  const ZURESULT e = DetectDeviceAudioProperties();
  if (e != ZU_Success) return e;
  // Follows the same rule as ShouldAAudioBeUsed, so the API reported back to the host agrees with
  // the sink that will be created.
  io_platform.eAudioAPI = (m_audioAPI == ZuAudioAPI_AAudio || (m_apiVersion > 26 && m_aaudio.IsAAudioAvailable()))
                              ? ZuAudioAPI_AAudio
                              : ZuAudioAPI_OpenSL_ES;
  const ZuUInt32 D = m_deviceFramesPerBuffer;
  ZuUInt32& F = io_init.uNumSamplesPerFrame;
  if (F == 0) {
    F = D ? D : 512;
  } else if (D && F % D != 0 && io_platform.bRoundFrameSizeToHWSize) {
    if (F < D) {
      F = D;
    } else {
      // Rounds to the nearest multiple of D. With D = 192 and F = 512, lower is 384 and upper 576;
      // the distances are 128 and 64, so F becomes 576. F = 480 lies 96 from both and also becomes
      // 576.
      const ZuUInt32 lower = F / D * D;
      const ZuUInt32 upper = lower + D;
      F = (F - lower < upper - F) ? lower : upper;  // a tie goes up
    }
  }
  if (io_platform.uSampleRate == 0) io_platform.uSampleRate = m_deviceSampleRate ? m_deviceSampleRate : 48000;
  return ZU_Success;
}

jobject CZuAndroidSystem::GetSpatializer(ZUPLATFORM::CZuJNIThread& in_thread) {
  JNIEnv* env = in_thread.Env();
  jobject manager = GetAudioManager(in_thread);
  if (!manager) return nullptr;
  jclass cls = env->GetObjectClass(manager);
  jmethodID get = cls ? env->GetMethodID(cls, "getSpatializer", "()Landroid/media/Spatializer;") : nullptr;
  jobject spatializer = get ? env->CallObjectMethod(manager, get) : nullptr;
  if (ClearException(env)) spatializer = nullptr;
  return spatializer;
}

ZURESULT CZuAndroidSystem::ReadSpatialAudioState(SpatializerSettings& out_settings) {
  // The other three fields are written just when the spatializer is available, so a caller has to
  // check the result and isAvailable before reading them.
  out_settings.isAvailable = false;
  // The Spatializer class came with level 32; on older systems "not available" is a proper answer,
  // not an error.
  if (m_apiVersion < 32) return ZU_Success;
  ZUPLATFORM::CZuJNIThread thread(m_jvm, 20);
  JNIEnv* env = thread.Env();
  if (!env) return ZU_NoJavaVM;
  jobject spatializer = GetSpatializer(thread);
  if (!spatializer) return ZU_Fail;
  jclass cls = env->FindClass("android/media/Spatializer");
  if (!cls) {
    ClearException(env);
    return ZU_Fail;
  }
  jmethodID isAvailable = env->GetMethodID(cls, "isAvailable", "()Z");
  if (!isAvailable) {
    ClearException(env);
    return ZU_Fail;
  }
  const bool bAvailable = env->CallBooleanMethod(spatializer, isAvailable) != JNI_FALSE;
  if (ClearException(env)) return ZU_Fail;
  out_settings.isAvailable = bAvailable;
  if (!bAvailable) return ZU_Success;
  jmethodID isEnabled = env->GetMethodID(cls, "isEnabled", "()Z");
  jmethodID isHead = isEnabled ? env->GetMethodID(cls, "isHeadTrackerAvailable", "()Z") : nullptr;
  jmethodID level = isHead ? env->GetMethodID(cls, "getImmersiveAudioLevel", "()I") : nullptr;
  // A failed lookup leaves the later ids null, so this one test covers all three.
  if (!level) {
    ClearException(env);
    return ZU_Fail;
  }
  out_settings.isEnabled = env->CallBooleanMethod(spatializer, isEnabled) != JNI_FALSE;
  // Checked after each call, because the next Java call may not be made with an exception pending.
  if (ClearException(env)) return ZU_Fail;
  out_settings.isHeadTrackerAvailable = env->CallBooleanMethod(spatializer, isHead) != JNI_FALSE;
  if (ClearException(env)) return ZU_Fail;
  // Any level but 0 counts as 1, negative ones included.
  out_settings.immersiveLevel = env->CallIntMethod(spatializer, level) != 0 ? 1 : 0;
  if (ClearException(env)) return ZU_Fail;
  return ZU_Success;
}

namespace {

// Calls a "()Z" method of the object when it has one; a thrown exception is cleared and reads false.
bool CallBoolean(JNIEnv* in_env, jobject in_obj, jclass in_cls, const char* in_name) {
  jmethodID m = in_env->GetMethodID(in_cls, in_name, "()Z");
  if (!m) {
    // GetMethodID throws NoSuchMethodError when the method is missing, which would spoil the
    // caller's next JNI call.
    in_env->ExceptionClear();
    return false;
  }
  const bool b = in_env->CallBooleanMethod(in_obj, m) != JNI_FALSE;
  if (in_env->ExceptionCheck()) {
    in_env->ExceptionClear();
    return false;
  }
  return b;
}

}  // namespace

ZURESULT CZuAndroidSystem::ReadBluetoothState(bool& out_bConnected) {
  ZUPLATFORM::CZuJNIThread thread(m_jvm, 10);
  if (!thread.Env()) return ZU_NoJavaVM;
  jobject manager = GetAudioManager(thread);
  // out_bConnected stays unwritten on this path, so the caller must look at the result first.
  if (!manager) return ZU_NoJavaVM;
  JNIEnv* env = thread.Env();
  jclass cls = env->GetObjectClass(manager);
  const bool bA2dp = CallBoolean(env, manager, cls, "isBluetoothA2dpOn");
  const bool bSco = CallBoolean(env, manager, cls, "isBluetoothScoOn");
  // Either kind of link counts: A2DP carries music, SCO carries calls.
  out_bConnected = bA2dp || bSco;
  return ZU_Success;
}

ZURESULT CZuAndroidSystem::ReadUserMusicState(bool& out_bPlaying) {
  ZUPLATFORM::CZuJNIThread thread(m_jvm, 10);
  if (!thread.Env()) return ZU_NoJavaVM;
  jobject manager = GetAudioManager(thread);
  if (!manager) return ZU_NoJavaVM;
  JNIEnv* env = thread.Env();
  out_bPlaying = CallBoolean(env, manager, env->GetObjectClass(manager), "isMusicActive");
  return ZU_Success;
}

// Takes the last folder of the library path as the platform and maps it to the ABI name used
// inside an APK. "/data/app/x/lib/arm64/" gives "arm64" and "arm64-v8a"; "x86_64" serves as both.
bool CZuAndroidSystem::ExtractPlatform(const char* in_legacyPath, char* out_platform, char* out_abiName) {
  out_platform[0] = out_abiName[0] = 0;
  const size_t uLen = in_legacyPath ? strlen(in_legacyPath) : 0;
  if (uLen < 2 || uLen > kMaxPath - 2) return false;
  char szPath[kMaxPath];
  ZUPLATFORM::SafeStrCpy(szPath, in_legacyPath, sizeof(szPath));
  // With the slash left on, strrchr would find it and the platform would come out empty.
  if (szPath[uLen - 1] == '/') szPath[uLen - 1] = 0;
  const char* pszSlash = strrchr(szPath, '/');
  ZUPLATFORM::SafeStrCpy(out_platform, pszSlash ? pszSlash + 1 : szPath, kMaxPath);
  // "arm64" also contains "arm", so it has to be tested first.
  if (strstr(out_platform, "arm64"))
    ZUPLATFORM::SafeStrCpy(out_abiName, "arm64-v8a", kMaxPath);
  else if (strstr(out_platform, "arm"))
    ZUPLATFORM::SafeStrCpy(out_abiName, "armeabi-v7a", kMaxPath);
  else
    ZUPLATFORM::SafeStrCpy(out_abiName, out_platform, kMaxPath);
  return out_platform[0] && out_abiName[0];
}

bool CZuAndroidSystem::BuildSplitApkLibPath(const char* in_splitApkPath, const char* in_platform,
                                            const char* in_abiName, char* out_path) {
  out_path[0] = 0;
  // Searches for the platform rather than the ABI name, because split names use an underscore:
  // "split_config.arm64_v8a.apk" contains "arm64" but not "arm64-v8a". The path then ends in
  // "split_config.arm64_v8a.apk!/lib/arm64-v8a/".
  if (!in_splitApkPath || !strstr(in_splitApkPath, in_platform)) return false;
  snprintf(out_path, kMaxPath, "%s!/lib/%s/", in_splitApkPath, in_abiName);
  return true;
}

bool CZuAndroidSystem::FindAllDllPaths(char* out_legacyPath, char* out_splitPath) {
  out_legacyPath[0] = out_splitPath[0] = 0;
  ZUPLATFORM::CZuJNIThread thread(m_jvm, 5);
  JNIEnv* env = thread.Env();
  if (!env || !m_activity) return false;
  jclass activityClass = env->GetObjectClass(m_activity);
  jmethodID getInfo =
      activityClass ? env->GetMethodID(activityClass, "getApplicationInfo", "()Landroid/content/pm/ApplicationInfo;")
                    : nullptr;
  jobject info = getInfo ? env->CallObjectMethod(m_activity, getInfo) : nullptr;
  jclass infoClass = info ? env->FindClass("android/content/pm/ApplicationInfo") : nullptr;
  jfieldID dirField = infoClass ? env->GetFieldID(infoClass, "nativeLibraryDir", "Ljava/lang/String;") : nullptr;
  jstring dir = dirField ? static_cast<jstring>(env->GetObjectField(info, dirField)) : nullptr;
  if (ClearException(env) || !dir) return false;
  const char* psz = env->GetStringUTFChars(dir, nullptr);
  if (!psz) return false;
  ZUPLATFORM::SafeStrCpy(out_legacyPath, psz, kMaxPath);
  env->ReleaseStringUTFChars(dir, psz);
  const size_t uLen = strlen(out_legacyPath);
  // A folder that already ends in '/' keeps one: a doubled one would hide the platform folder.
  if (uLen < kMaxPath - 2 && (uLen == 0 || out_legacyPath[uLen - 1] != '/')) {
    out_legacyPath[uLen] = '/';
    out_legacyPath[uLen + 1] = 0;
  }

  char szPlatform[kMaxPath], szAbi[kMaxPath];
  if (IsAABPackagingSupported() && ExtractPlatform(out_legacyPath, szPlatform, szAbi)) {
    jfieldID splitField = env->GetFieldID(infoClass, "splitSourceDirs", "[Ljava/lang/String;");
    jobjectArray splits = splitField ? static_cast<jobjectArray>(env->GetObjectField(info, splitField)) : nullptr;
    // splitSourceDirs is null for an application installed without splits; n is then 0 and the
    // split path stays empty.
    const jsize n = (splits && !env->ExceptionCheck()) ? env->GetArrayLength(splits) : 0;
    for (jsize i = 0; i < n; ++i) {
      jstring element = static_cast<jstring>(env->GetObjectArrayElement(splits, i));
      if (ClearException(env) || !element) continue;
      const char* pszSplit = env->GetStringUTFChars(element, nullptr);
      const bool bFound = pszSplit && BuildSplitApkLibPath(pszSplit, szPlatform, szAbi, out_splitPath);
      if (pszSplit) env->ReleaseStringUTFChars(element, pszSplit);
      // The first split that matches the platform wins.
      if (bFound) break;
    }
    ClearException(env);
  }
  // The split path is optional: success depends on the legacy folder alone.
  return out_legacyPath[0] != 0;
}
