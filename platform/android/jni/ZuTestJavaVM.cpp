/*
 * Answers JNI calls from a settable World record instead of a real Java runtime. A call enters
 * through one of the two function tables, finds its VM by the address of the JNIEnv or JavaVM, and
 * picks its answer by member name from a copy of that World. Names listed as missing fail at
 * lookup, and names listed as throwing fail when called or read. The handles given out are Obj and
 * Member records that the VM owns until it is destroyed. Attachment, pending exceptions and frame
 * depth are kept per thread, while the totals that tests read are atomics shared by all threads.
 */
#include "ZuTestJavaVM.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace ZuTestJava {

namespace {

// GetObjectClass uses these values as indexes into its table of class names, so a new kind needs a
// name at the same position there.
enum Kind { kClass, kString, kActivity, kAudioManager, kSpatializer, kAppInfo, kStringArray };

// One record stands behind every handle type. It derives from _jobjectArray so that AsObj and AsJ
// can walk the class chain between jobject and Obj with static_casts.
struct Obj : _jobjectArray {
  Kind kind;
  std::string text;  // class name or string value
  std::vector<Obj*> elements;
};

struct Member {
  std::string name;
  std::string sig;
};

// A thread starts detached, so GetEnv answers JNI_EDETACHED until AttachCurrentThread or
// MarkThreadAttached has run on it.
struct ThreadState {
  bool attached = false;
  bool pending = false;
  int frames = 0;
};
// Per thread, per VM: a VM made later at the same address starts afresh by its serial.
thread_local std::map<unsigned long, ThreadState> t_states;

// Guards g_live, the list in which FromEnv and FromVM look up the VM that owns an address.
std::mutex g_liveLock;
std::vector<VM*> g_live;
std::atomic<unsigned long> g_serial{0};

}  // namespace

// Objects and members are only added, and are freed with the VM. The unique_ptrs keep each record
// at its address while the vectors grow, which matters because those addresses are the handles
// callers hold.
struct VM::Impl {
  unsigned long serial = 0;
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
  // Doesn't look for an earlier entry: asking twice for the same name gives two different IDs that
  // behave alike. A null name or signature is stored as an empty string.
  Member* Id(const char* in_name, const char* in_sig) {
    std::lock_guard<std::mutex> g(lock);
    members.emplace_back(new Member{in_name ? in_name : "", in_sig ? in_sig : ""});
    return members.back().get();
  }
};

namespace {

VM* FromEnv(JNIEnv* in_env) {
  std::lock_guard<std::mutex> g(g_liveLock);
  for (VM* p : g_live)
    if (&p->m_env == in_env) return p;
  abort();  // an environment of a VM that is gone
}

VM* FromVM(JavaVM* in_vm) {
  std::lock_guard<std::mutex> g(g_liveLock);
  for (VM* p : g_live)
    if (&p->m_vm == in_vm) return p;
  abort();
}

// Makes the entry on a thread's first use. No lock is needed as the map is thread-local, and the
// reference stays good when other entries are added because std::map doesn't move its nodes.
ThreadState& State(const VM* in_vm) { return t_states[in_vm->m_pImpl->serial]; }

// Two totals with different meanings: raised counts every exception, pending counts threads that
// have one uncleared. Two raises in a row on one thread add 2 to raised but only 1 to pending,
// which a single ExceptionClear then takes back.
void Raise(VM* vm) {
  ThreadState& s = State(vm);
  vm->m_pImpl->raised.fetch_add(1);
  if (!s.pending) vm->m_pImpl->pending.fetch_add(1);
  s.pending = true;
}

// True when the name is there (else an exception is pending).
bool Has(VM* vm, const std::string& in_name) {
  const World w = vm->Snapshot();
  if (w.missing.count(in_name)) {
    Raise(vm);
    return false;
  }
  return true;
}

// The opposite sense to Has: true means an exception is now pending and the caller must return its
// empty value. Only the member name is compared, so members of the same name in different classes
// throw together.
bool Throws(VM* vm, const std::string& in_name) {
  const World w = vm->Snapshot();
  if (w.throwing.count(in_name)) {
    Raise(vm);
    return true;
  }
  return false;
}

Obj* AsObj(jobject in_o) { return static_cast<Obj*>(static_cast<_jobjectArray*>(static_cast<_jarray*>(in_o))); }
jobject AsJ(Obj* in_o) { return static_cast<jobject>(static_cast<_jarray*>(in_o)); }
Member* AsMember(void* in_id) { return static_cast<Member*>(in_id); }

jstring NewString(VM* vm, const std::string& in_s) {
  return static_cast<jstring>(static_cast<_jobject*>(AsJ(vm->m_pImpl->New(kString, in_s))));
}

// Makes a new class record on each call, so two handles for one class don't compare equal.
jclass FindClass(JNIEnv* env, const char* name) {
  VM* vm = FromEnv(env);
  if (!Has(vm, name)) return nullptr;
  return static_cast<jclass>(AsJ(vm->m_pImpl->New(kClass, name)));
}
jclass GetObjectClass(JNIEnv* env, jobject obj) {
  VM* vm = FromEnv(env);
  Obj* o = AsObj(obj);
  const char* names[] = {"java/lang/Class", "java/lang/String", "android/app/Activity", "android/media/AudioManager",
                         "android/media/Spatializer", "android/content/pm/ApplicationInfo", "[Ljava/lang/String;"};
  return static_cast<jclass>(AsJ(vm->m_pImpl->New(kClass, names[o->kind])));
}
jboolean ExceptionCheck(JNIEnv* env) {
  VM* vm = FromEnv(env);
  return State(vm).pending ? JNI_TRUE : JNI_FALSE;
}
void ExceptionDescribe(JNIEnv*) {}
void ExceptionClear(JNIEnv* env) {
  VM* vm = FromEnv(env);
  ThreadState& s = State(vm);
  if (s.pending) vm->m_pImpl->pending.fetch_sub(1);
  s.pending = false;
}
jint PushLocalFrame(JNIEnv* env, jint) {
  VM* vm = FromEnv(env);
  ++State(vm).frames;
  return JNI_OK;
}
// Frames are only counted, so that a test can see unbalanced pushes and pops. No handle dies with
// its frame, which is why the result can go back unchanged.
jobject PopLocalFrame(JNIEnv* env, jobject result) {
  VM* vm = FromEnv(env);
  --State(vm).frames;
  return result;
}
// Returns the same handle and only adds to the count. Each successful call needs its own
// DeleteGlobalRef for LiveGlobalRefs to get back to zero.
jobject NewGlobalRef(JNIEnv* env, jobject obj) {
  VM* vm = FromEnv(env);
  if (!obj) return nullptr;
  vm->m_pImpl->globalRefs.fetch_add(1);
  return obj;
}
void DeleteGlobalRef(JNIEnv* env, jobject obj) {
  VM* vm = FromEnv(env);
  if (obj) vm->m_pImpl->globalRefs.fetch_sub(1);
}
void DeleteLocalRef(JNIEnv*, jobject) {}

// The class is ignored and the signature merely stored; whether the lookup succeeds rests on
// World's missing names alone.
jmethodID GetMethodID(JNIEnv* env, jclass, const char* name, const char* sig) {
  VM* vm = FromEnv(env);
  if (!Has(vm, name)) return nullptr;
  return reinterpret_cast<jmethodID>(vm->m_pImpl->Id(name, sig));
}
jfieldID GetFieldID(JNIEnv* env, jclass, const char* name, const char* sig) {
  VM* vm = FromEnv(env);
  if (!Has(vm, name)) return nullptr;
  return reinterpret_cast<jfieldID>(vm->m_pImpl->Id(name, sig));
}
jmethodID GetStaticMethodID(JNIEnv* env, jclass c, const char* name, const char* sig) {
  return GetMethodID(env, c, name, sig);
}
jfieldID GetStaticFieldID(JNIEnv* env, jclass c, const char* name, const char* sig) {
  return GetFieldID(env, c, name, sig);
}

// Chains as the Java calls would: the "audio" that AUDIO_SERVICE gives gets an audio manager from
// getSystemService, and that manager's getProperty looks its argument up in audioProperties. An
// unknown property or method gives null with no exception. Arguments are read only in the branches
// whose methods take one.
jobject CallObjectMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(vm, name)) return nullptr;
  const World w = vm->Snapshot();
  Obj* o = AsObj(obj);
  if (name == "getSystemService") {
    Obj* arg = AsObj(va_arg(args, jobject));
    return (arg && arg->text == "audio") ? AsJ(vm->m_pImpl->New(kAudioManager, "")) : nullptr;
  }
  if (name == "getProperty" && o->kind == kAudioManager) {
    Obj* arg = AsObj(va_arg(args, jobject));
    auto it = arg ? w.audioProperties.find(arg->text) : w.audioProperties.end();
    return it == w.audioProperties.end() ? nullptr : NewString(vm, it->second);
  }
  if (name == "getSpatializer" && o->kind == kAudioManager)
    return w.hasSpatializer ? AsJ(vm->m_pImpl->New(kSpatializer, "")) : nullptr;
  if (name == "getApplicationInfo" && o->kind == kActivity) return AsJ(vm->m_pImpl->New(kAppInfo, ""));
  return nullptr;
}
// Names are matched without regard to the object's kind. A name not listed here gives false.
jboolean CallBooleanMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(vm, name)) return JNI_FALSE;
  const World w = vm->Snapshot();
  bool b = false;
  if (name == "isBluetoothA2dpOn") b = w.bluetoothA2dpOn;
  if (name == "isBluetoothScoOn") b = w.bluetoothScoOn;
  if (name == "isMusicActive") b = w.musicActive;
  if (name == "isAvailable") b = w.spatializerAvailable;
  if (name == "isEnabled") b = w.spatializerEnabled;
  if (name == "isHeadTrackerAvailable") b = w.headTrackerAvailable;
  return b ? JNI_TRUE : JNI_FALSE;
}
jint CallIntMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(vm, name)) return 0;
  return name == "getImmersiveAudioLevel" ? vm->Snapshot().immersiveAudioLevel : 0;
}
jint CallStaticIntMethodV(JNIEnv* env, jclass, jmethodID id, va_list) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (Throws(vm, name)) return 0;
  return name == "getNativeOutputSampleRate" ? vm->Snapshot().nativeOutputSampleRate : 0;
}
jobject GetObjectField(JNIEnv* env, jobject obj, jfieldID id) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (!obj || Throws(vm, name)) return nullptr;
  const World w = vm->Snapshot();
  if (name == "nativeLibraryDir") return NewString(vm, w.nativeLibraryDir);
  if (name == "splitSourceDirs") {
    if (w.splitSourceDirs.empty()) return nullptr;  // null on an APK without splits
    Obj* a = vm->m_pImpl->New(kStringArray, "");
    for (const std::string& s : w.splitSourceDirs) a->elements.push_back(vm->m_pImpl->New(kString, s));
    return AsJ(a);
  }
  return nullptr;
}
jobject GetStaticObjectField(JNIEnv* env, jclass, jfieldID id) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (Throws(vm, name)) return nullptr;
  const World w = vm->Snapshot();
  if (name == "MANUFACTURER") return NewString(vm, w.manufacturer);
  if (name == "MODEL") return NewString(vm, w.model);
  if (name == "AUDIO_SERVICE") return NewString(vm, "audio");
  return NewString(vm, name);  // AudioManager's property names stand for themselves
}
jint GetStaticIntField(JNIEnv* env, jclass, jfieldID id) {
  VM* vm = FromEnv(env);
  const std::string& name = AsMember(id)->name;
  if (Throws(vm, name)) return 0;
  return name == "SDK_INT" ? vm->Snapshot().sdkInt : 0;
}
jstring NewStringUTF(JNIEnv* env, const char* bytes) {
  VM* vm = FromEnv(env);
  return bytes ? NewString(vm, bytes) : nullptr;
}
jsize GetStringUTFLength(JNIEnv*, jstring s) {
  return s ? (jsize)AsObj(s)->text.size() : 0;
}
// Points straight into the record's text, hence JNI_FALSE for isCopy and nothing to do on release.
// The pointer holds for as long as the VM does.
const char* GetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
  if (isCopy) *isCopy = JNI_FALSE;
  return s ? AsObj(s)->text.c_str() : nullptr;
}
void ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}
jsize GetArrayLength(JNIEnv*, jarray a) {
  return a ? (jsize)AsObj(a)->elements.size() : 0;
}
// A null array, a negative index and an index at or past the end all raise an exception, so with 2
// elements only 0 and 1 are accepted.
jobject GetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i) {
  VM* vm = FromEnv(env);
  Obj* o = AsObj(a);
  if (!o || i < 0 || i >= (jsize)o->elements.size()) {
    Raise(vm);
    return nullptr;
  }
  return AsJ(o->elements[i]);
}

// Filled by position and must follow JNINativeInterface exactly. Entries of the same type, such as
// GetMethodID and GetStaticMethodID, could be swapped without any complaint from the compiler.
const JNINativeInterface kEnvFunctions = {
    FindClass,         GetObjectClass,       ExceptionCheck,       ExceptionDescribe, ExceptionClear,
    PushLocalFrame,    PopLocalFrame,        NewGlobalRef,         DeleteGlobalRef,   DeleteLocalRef,
    GetMethodID,       CallObjectMethodV,    CallBooleanMethodV,   CallIntMethodV,    GetFieldID,
    GetObjectField,    GetStaticMethodID,    CallStaticIntMethodV, GetStaticFieldID,  GetStaticObjectField,
    GetStaticIntField, NewStringUTF,         GetStringUTFLength,   GetStringUTFChars, ReleaseStringUTFChars,
    GetArrayLength,    GetObjectArrayElement};

jint DestroyJavaVM(JavaVM*) {
  return JNI_OK;
}
// Attaching again is allowed and counted once, so Attaches and Detaches match when each attached
// thread detaches. The attach arguments are ignored.
jint AttachCurrentThread(JavaVM* jvm, JNIEnv** env, void*) {
  VM* vm = FromVM(jvm);
  ThreadState& s = State(vm);
  if (!s.attached) vm->m_pImpl->attaches.fetch_add(1);
  s.attached = true;
  *env = &vm->m_env;
  return JNI_OK;
}
jint DetachCurrentThread(JavaVM* jvm) {
  VM* vm = FromVM(jvm);
  ThreadState& s = State(vm);
  if (!s.attached) return JNI_ERR;
  vm->m_pImpl->detaches.fetch_add(1);
  s.attached = false;
  return JNI_OK;
}
// The version is checked before the attachment, so a wrong version gives JNI_EVERSION even on a
// detached thread. The output is null after either failure.
jint GetEnv(JavaVM* jvm, void** env, jint version) {
  VM* vm = FromVM(jvm);
  *env = nullptr;
  if (version != JNI_VERSION_1_6) return JNI_EVERSION;
  if (!State(vm).attached) return JNI_EDETACHED;
  *env = &vm->m_env;
  return JNI_OK;
}

const JNIInvokeInterface kVMFunctions = {DestroyJavaVM, AttachCurrentThread, DetachCurrentThread, GetEnv};

}  // namespace

// The VM joins g_live last, when its tables, serial and activity are in place, so a lookup can't
// find it half built.
VM::VM() : m_pImpl(new Impl) {
  m_vm.functions = &kVMFunctions;
  m_env.functions = &kEnvFunctions;
  m_pImpl->serial = ++g_serial;
  m_pImpl->activity = m_pImpl->New(kActivity, "");
  std::lock_guard<std::mutex> g(g_liveLock);
  g_live.push_back(this);
}

// Leaves the list before its records go, so that a lookup under g_liveLock doesn't return a VM
// whose Impl is already freed.
VM::~VM() {
  {
    std::lock_guard<std::mutex> g(g_liveLock);
    g_live.erase(std::find(g_live.begin(), g_live.end(), this));
  }
  delete m_pImpl;
}

jobject VM::Activity() { return AsJ(m_pImpl->activity); }

// Returns a copy so that callers can read several fields of one consistent World without holding
// m_lock.
World VM::Snapshot() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_world;
}

int VM::Attaches() const { return m_pImpl->attaches.load(); }
int VM::Detaches() const { return m_pImpl->detaches.load(); }
int VM::LiveGlobalRefs() const { return m_pImpl->globalRefs.load(); }
int VM::LocalFrameDepth() const { return State(this).frames; }
int VM::ExceptionsRaised() const { return m_pImpl->raised.load(); }
int VM::ExceptionsPending() const { return m_pImpl->pending.load(); }
// Sets the flag without touching the attach and detach totals, so a test can start from a thread
// that already counts as attached, and Attaches then shows only the attachments made by the code
// under test.
void VM::MarkThreadAttached(bool in_bAttached) { State(this).attached = in_bAttached; }

}  // namespace ZuTestJava
