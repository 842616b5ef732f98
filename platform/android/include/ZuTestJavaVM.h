// A Java VM for tests: answers the engine's JNI queries (OS version, maker, audio manager properties,
// Bluetooth, music, spatializer, library folders) from values a test sets. Any class, field or method
// can be missing (FindClass / Get*ID answer null with an exception pending) or throw when used.
// Attaches and detaches are counted. Several VMs may live at once: each answers through its own
// JavaVM and JNIEnv, from its own values.
#pragma once

#include <jni.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ZuTestJava {

struct World {
  jint sdkInt = 33;
  std::string manufacturer = "Google";
  std::string model = "Pixel 7";
  std::map<std::string, std::string> audioProperties = {{"PROPERTY_OUTPUT_SAMPLE_RATE", "48000"},
                                                        {"PROPERTY_OUTPUT_FRAMES_PER_BUFFER", "192"}};
  jint nativeOutputSampleRate = 44100;  // AudioTrack.getNativeOutputSampleRate
  bool bluetoothA2dpOn = false;
  bool bluetoothScoOn = false;
  bool musicActive = false;
  bool hasSpatializer = true;  // getSpatializer answers an object
  bool spatializerAvailable = false;
  bool spatializerEnabled = false;
  bool headTrackerAvailable = false;
  jint immersiveAudioLevel = 0;
  std::string nativeLibraryDir = "/data/app/com.fenvo.demo/lib/arm";
  std::vector<std::string> splitSourceDirs;
  std::set<std::string> missing;   // class, field or method names the VM does not have
  std::set<std::string> throwing;  // field or method names whose use raises an exception
};

class VM {
 public:
  VM();
  ~VM();

  JavaVM* Get() { return &m_vm; }
  jobject Activity();  // a local reference of the test's thread, as an activity handed to the engine

  World Snapshot();
  template <typename F>
  void Update(F in_f) {
    std::lock_guard<std::mutex> g(m_lock);
    in_f(m_world);
  }

  int Attaches() const;
  int Detaches() const;
  int LiveGlobalRefs() const;
  int LocalFrameDepth() const;      // of the calling thread
  int ExceptionsRaised() const;
  int ExceptionsPending() const;    // raised and not cleared, any thread
  // The calling thread counts as a Java thread (GetEnv answers without an attach).
  void MarkThreadAttached(bool in_bAttached);

  // Internals, used by the function tables.
  struct Impl;
  Impl* m_pImpl;
  JavaVM m_vm;
  JNIEnv m_env;
  std::mutex m_lock;
  World m_world;
};

}  // namespace ZuTestJava
