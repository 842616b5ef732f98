#include "ZuTestJavaVM.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>

namespace ZuTestJava {

namespace {

enum Kind { kClass, kString, kActivity, kAudioManager, kSpatializer, kAppInfo, kStringArray };

struct Obj : _jobjectArray {
  Kind kind;
  std::string text;  // class name or string value
  std::vector<Obj*> elements;
};

struct Member {
  std::string name;
  std::string sig;
};

struct ThreadState {
  VM* vm = nullptr;
  bool attached = false;
  bool pending = false;
  int frames = 0;
};
thread_local ThreadState t_state;

VM* g_pVM = nullptr;

}  // namespace

struct VM::Impl {
  std::mutex lock;
  std::vector<std::unique_ptr<Obj>> objects;
  std::vector<std::unique_ptr<Member>> members;
  std::atomic<int> attaches{0}, detaches{0}, globalRefs{0}, raised{0}, pending{0};
  Obj* activity = nullptr;

  Obj* New(Kind in_kind, const std::string& in_text) {
    std::lock_guard<std::mutex> g(lock);
    objects.emplace_back(new Obj);
    Obj* o = objects.back().get();
    o->kind = in_kind;
    o->text = in_text;
    return o;
  }
  Member* Id(const char* in_name, const char* in_sig) {
    std::lock_guard<std::mutex> g(lock);
    members.emplace_back(new Member{in_name ? in_name : "", in_sig ? in_sig : ""});
    return members.back().get();
  }
};

namespace {

ThreadState& State() {
  if (t_state.vm != g_pVM) t_state = ThreadState{g_pVM};
  return t_state;
}

void Raise() {
  ThreadState& s = State();
  g_pVM->m_pImpl->raised.fetch_add(1);
  if (!s.pending) g_pVM->m_pImpl->pending.fetch_add(1);
  s.pending = true;
}

// True when the name is there (else an exception is pending).
bool Has(const std::string& in_name) {
  const World w = g_pVM->Snapshot();
  if (w.missing.count(in_name)) {
    Raise();
    return false;
  }
  return true;
}

bool Throws(const std::string& in_name) {
  const World w = g_pVM->Snapshot();
  if (w.throwing.count(in_name)) {
    Raise();
    return true;
  }
  return false;
}

Obj* AsObj(jobject in_o) { return static_cast<Obj*>(static_cast<_jobjectArray*>(static_cast<_jarray*>(in_o))); }
jobject AsJ(Obj* in_o) { return static_cast<jobject>(static_cast<_jarray*>(in_o)); }
Member* AsMember(void* in_id) { return static_cast<Member*>(in_id); }

jstring NewString(const std::string& in_s) {
  return static_cast<jstring>(static_cast<_jobject*>(AsJ(g_pVM->m_pImpl->New(kString, in_s))));
}

jclass FindClass(JNIEnv*, const char* name) {
  if (!Has(name)) return nullptr;
  return static_cast<jclass>(AsJ(g_pVM->m_pImpl->New(kClass, name)));
}
jclass GetObjectClass(JNIEnv*, jobject obj) {
  Obj* o = AsObj(obj);
  const char* names[] = {"java/lang/Class", "java/lang/String", "android/app/Activity", "android/media/AudioManager",
                         "android/media/Spatializer", "android/content/pm/ApplicationInfo", "[Ljava/lang/String;"};
  return static_cast<jclass>(AsJ(g_pVM->m_pImpl->New(kClass, names[o->kind])));
}
jboolean ExceptionCheck(JNIEnv*) { return State().pending ? JNI_TRUE : JNI_FALSE; }
void ExceptionDescribe(JNIEnv*) {}
void ExceptionClear(JNIEnv*) {
  ThreadState& s = State();
  if (s.pending) g_pVM->m_pImpl->pending.fetch_sub(1);
  s.pending = false;
}
jint PushLocalFrame(JNIEnv*, jint) {
  ++State().frames;
  return JNI_OK;
}
jobject PopLocalFrame(JNIEnv*, jobject result) {
  --State().frames;
  return result;
}
jobject NewGlobalRef(JNIEnv*, jobject obj) {
  if (!obj) return nullptr;
  g_pVM->m_pImpl->globalRefs.fetch_add(1);
  return obj;
}
void DeleteGlobalRef(JNIEnv*, jobject obj) {
  if (obj) g_pVM->m_pImpl->globalRefs.fetch_sub(1);
}
void DeleteLocalRef(JNIEnv*, jobject) {}

jmethodID GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
  if (!Has(name)) return nullptr;
  return reinterpret_cast<jmethodID>(g_pVM->m_pImpl->Id(name, sig));
}
jfieldID GetFieldID(JNIEnv*, jclass, const char* name, const char* sig) {
  if (!Has(name)) return nullptr;
  return reinterpret_cast<jfieldID>(g_pVM->m_pImpl->Id(name, sig));
}
jmethodID GetStaticMethodID(JNIEnv* env, jclass c, const char* name, const char* sig) {
  return GetMethodID(env, c, name, sig);
}
jfieldID GetStaticFieldID(JNIEnv* env, jclass c, const char* name, const char* sig) {
  return GetFieldID(env, c, name, sig);
}

jobject CallObjectMethodV(JNIEnv*, jobject obj, jmethodID id, va_list args) {
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(name)) return nullptr;
  const World w = g_pVM->Snapshot();
  Obj* o = AsObj(obj);
  if (name == "getSystemService") {
    Obj* arg = AsObj(va_arg(args, jobject));
    return (arg && arg->text == "audio") ? AsJ(g_pVM->m_pImpl->New(kAudioManager, "")) : nullptr;
  }
  if (name == "getProperty" && o->kind == kAudioManager) {
    Obj* arg = AsObj(va_arg(args, jobject));
    auto it = arg ? w.audioProperties.find(arg->text) : w.audioProperties.end();
    return it == w.audioProperties.end() ? nullptr : NewString(it->second);
  }
  if (name == "getSpatializer" && o->kind == kAudioManager)
    return w.hasSpatializer ? AsJ(g_pVM->m_pImpl->New(kSpatializer, "")) : nullptr;
  if (name == "getApplicationInfo" && o->kind == kActivity) return AsJ(g_pVM->m_pImpl->New(kAppInfo, ""));
  return nullptr;
}
jboolean CallBooleanMethodV(JNIEnv*, jobject obj, jmethodID id, va_list) {
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(name)) return JNI_FALSE;
  const World w = g_pVM->Snapshot();
  bool b = false;
  if (name == "isBluetoothA2dpOn") b = w.bluetoothA2dpOn;
  if (name == "isBluetoothScoOn") b = w.bluetoothScoOn;
  if (name == "isMusicActive") b = w.musicActive;
  if (name == "isAvailable") b = w.spatializerAvailable;
  if (name == "isEnabled") b = w.spatializerEnabled;
  if (name == "isHeadTrackerAvailable") b = w.headTrackerAvailable;
  return b ? JNI_TRUE : JNI_FALSE;
}
jint CallIntMethodV(JNIEnv*, jobject obj, jmethodID id, va_list) {
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(name)) return 0;
  return name == "getImmersiveAudioLevel" ? g_pVM->Snapshot().immersiveAudioLevel : 0;
}
jint CallStaticIntMethodV(JNIEnv*, jclass, jmethodID id, va_list) {
  const std::string& name = AsMember(id)->name;
  if (Throws(name)) return 0;
  return name == "getNativeOutputSampleRate" ? g_pVM->Snapshot().nativeOutputSampleRate : 0;
}
jobject GetObjectField(JNIEnv*, jobject obj, jfieldID id) {
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(name)) return nullptr;
  const World w = g_pVM->Snapshot();
  if (name == "nativeLibraryDir") return NewString(w.nativeLibraryDir);
  if (name == "splitSourceDirs") {
    if (w.splitSourceDirs.empty()) return nullptr;  // null on an APK without splits
    Obj* a = g_pVM->m_pImpl->New(kStringArray, "");
    for (const std::string& s : w.splitSourceDirs) a->elements.push_back(g_pVM->m_pImpl->New(kString, s));
    return AsJ(a);
  }
  return nullptr;
}
jobject GetStaticObjectField(JNIEnv*, jclass, jfieldID id) {
  const std::string& name = AsMember(id)->name;
  if (Throws(name)) return nullptr;
  const World w = g_pVM->Snapshot();
  if (name == "MANUFACTURER") return NewString(w.manufacturer);
  if (name == "MODEL") return NewString(w.model);
  if (name == "AUDIO_SERVICE") return NewString("audio");
  return NewString(name);  // AudioManager's property names stand for themselves
}
jint GetStaticIntField(JNIEnv*, jclass, jfieldID id) {
  const std::string& name = AsMember(id)->name;
  if (Throws(name)) return 0;
  return name == "SDK_INT" ? g_pVM->Snapshot().sdkInt : 0;
}
jstring NewStringUTF(JNIEnv*, const char* bytes) { return bytes ? NewString(bytes) : nullptr; }
jsize GetStringUTFLength(JNIEnv*, jstring s) { return s ? (jsize)AsObj(s)->text.size() : 0; }
const char* GetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
  if (isCopy) *isCopy = JNI_FALSE;
  return s ? AsObj(s)->text.c_str() : nullptr;
}
void ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}
jsize GetArrayLength(JNIEnv*, jarray a) { return a ? (jsize)AsObj(a)->elements.size() : 0; }
jobject GetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i) {
  Obj* o = AsObj(a);
  if (!o || i < 0 || i >= (jsize)o->elements.size()) {
    Raise();
    return nullptr;
  }
  return AsJ(o->elements[i]);
}

const JNINativeInterface kEnvFunctions = {
    FindClass,         GetObjectClass,       ExceptionCheck,       ExceptionDescribe, ExceptionClear,
    PushLocalFrame,    PopLocalFrame,        NewGlobalRef,         DeleteGlobalRef,   DeleteLocalRef,
    GetMethodID,       CallObjectMethodV,    CallBooleanMethodV,   CallIntMethodV,    GetFieldID,
    GetObjectField,    GetStaticMethodID,    CallStaticIntMethodV, GetStaticFieldID,  GetStaticObjectField,
    GetStaticIntField, NewStringUTF,         GetStringUTFLength,   GetStringUTFChars, ReleaseStringUTFChars,
    GetArrayLength,    GetObjectArrayElement};

jint DestroyJavaVM(JavaVM*) { return JNI_OK; }
jint AttachCurrentThread(JavaVM*, JNIEnv** env, void*) {
  ThreadState& s = State();
  if (!s.attached) g_pVM->m_pImpl->attaches.fetch_add(1);
  s.attached = true;
  *env = &g_pVM->m_env;
  return JNI_OK;
}
jint DetachCurrentThread(JavaVM*) {
  ThreadState& s = State();
  if (!s.attached) return JNI_ERR;
  g_pVM->m_pImpl->detaches.fetch_add(1);
  s.attached = false;
  return JNI_OK;
}
jint GetEnv(JavaVM*, void** env, jint version) {
  *env = nullptr;
  if (version != JNI_VERSION_1_6) return JNI_EVERSION;
  if (!State().attached) return JNI_EDETACHED;
  *env = &g_pVM->m_env;
  return JNI_OK;
}

const JNIInvokeInterface kVMFunctions = {DestroyJavaVM, AttachCurrentThread, DetachCurrentThread, GetEnv};

}  // namespace

VM::VM() : m_pImpl(new Impl) {
  m_vm.functions = &kVMFunctions;
  m_env.functions = &kEnvFunctions;
  g_pVM = this;
  m_pImpl->activity = m_pImpl->New(kActivity, "");
}

VM::~VM() {
  g_pVM = nullptr;
  delete m_pImpl;
}

jobject VM::Activity() { return AsJ(m_pImpl->activity); }

World VM::Snapshot() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_world;
}

int VM::Attaches() const { return m_pImpl->attaches.load(); }
int VM::Detaches() const { return m_pImpl->detaches.load(); }
int VM::LiveGlobalRefs() const { return m_pImpl->globalRefs.load(); }
int VM::LocalFrameDepth() const { return State().frames; }
int VM::ExceptionsRaised() const { return m_pImpl->raised.load(); }
int VM::ExceptionsPending() const { return m_pImpl->pending.load(); }
void VM::MarkThreadAttached(bool in_bAttached) { State().attached = in_bAttached; }

}  // namespace ZuTestJava
