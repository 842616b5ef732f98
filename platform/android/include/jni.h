// Our stand-in for the Java Native Interface: the types, version constants and the C++ calls of
// JavaVM and JNIEnv that the engine makes, with their real names and signatures. The function
// tables hold only those calls.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// These widths follow the JNI standard and don't vary by platform: jboolean is an unsigned byte
// holding JNI_FALSE or JNI_TRUE, and jsize is a signed 32-bit count, so a length or index can be
// negative and needs a check at both ends.
typedef uint8_t jboolean;
typedef int8_t jbyte;
typedef uint16_t jchar;
typedef int16_t jshort;
typedef int32_t jint;
typedef int64_t jlong;
typedef float jfloat;
typedef double jdouble;
typedef jint jsize;

// Empty classes whose only use is to give handles a type. Inheritance lets a jstring or jclass
// pass where a jobject is wanted with no cast, while going back down, say from jobject to
// jobjectArray, takes an explicit static_cast that nothing checks at run time.
class _jobject {};
class _jclass : public _jobject {};
class _jstring : public _jobject {};
class _jthrowable : public _jobject {};
class _jarray : public _jobject {};
class _jobjectArray : public _jarray {};
typedef _jobject* jobject;
typedef _jclass* jclass;
typedef _jstring* jstring;
typedef _jthrowable* jthrowable;
typedef _jarray* jarray;
typedef _jobjectArray* jobjectArray;

// Declared but never defined here, so callers can hold and pass an ID but not look inside it. The
// implementation behind the table chooses what the pointer really addresses.
struct _jfieldID;
typedef struct _jfieldID* jfieldID;
struct _jmethodID;
typedef struct _jmethodID* jmethodID;

#define JNI_FALSE 0
#define JNI_TRUE 1
#define JNI_OK 0
#define JNI_ERR (-1)
// GetEnv's answer on a thread the VM doesn't know yet. It is the cue to call AttachCurrentThread,
// not a hard failure.
#define JNI_EDETACHED (-2)
#define JNI_EVERSION (-3)
// The major version is in the high 16 bits and the minor in the low 16: 0x0001 and 0x0006 give
// 1.6.
#define JNI_VERSION_1_6 0x00010006

// Named ahead of their definitions because the function tables take JNIEnv* and JavaVM*
// parameters, while the two structs in turn point to those tables.
struct _JNIEnv;
struct _JavaVM;
typedef _JNIEnv JNIEnv;
typedef _JavaVM JavaVM;

// Reaches AttachCurrentThread as an untyped void*, so the compiler won't notice if a caller passes
// some other struct.
struct JavaVMAttachArgs {
  jint version;
  const char* name;
  jobject group;
};

// The table is reached by slot position, and these positions differ from the platform's full JNI
// table. Code compiled against this header must therefore run on an environment built from it too.
// Adding or moving an entry means changing each positional initializer of this struct in the same
// way.
struct JNINativeInterface {
  jclass (*FindClass)(JNIEnv*, const char*);
  jclass (*GetObjectClass)(JNIEnv*, jobject);
  jboolean (*ExceptionCheck)(JNIEnv*);
  void (*ExceptionDescribe)(JNIEnv*);
  void (*ExceptionClear)(JNIEnv*);
  jint (*PushLocalFrame)(JNIEnv*, jint);
  jobject (*PopLocalFrame)(JNIEnv*, jobject);
  jobject (*NewGlobalRef)(JNIEnv*, jobject);
  void (*DeleteGlobalRef)(JNIEnv*, jobject);
  void (*DeleteLocalRef)(JNIEnv*, jobject);
  jmethodID (*GetMethodID)(JNIEnv*, jclass, const char*, const char*);
  // The call entries take a va_list because a C variadic function can't hand its "..." on to
  // another one. The variadic wrappers in _JNIEnv pack the arguments first.
  jobject (*CallObjectMethodV)(JNIEnv*, jobject, jmethodID, va_list);
  jboolean (*CallBooleanMethodV)(JNIEnv*, jobject, jmethodID, va_list);
  jint (*CallIntMethodV)(JNIEnv*, jobject, jmethodID, va_list);
  jfieldID (*GetFieldID)(JNIEnv*, jclass, const char*, const char*);
  jobject (*GetObjectField)(JNIEnv*, jobject, jfieldID);
  jmethodID (*GetStaticMethodID)(JNIEnv*, jclass, const char*, const char*);
  jint (*CallStaticIntMethodV)(JNIEnv*, jclass, jmethodID, va_list);
  jfieldID (*GetStaticFieldID)(JNIEnv*, jclass, const char*, const char*);
  jobject (*GetStaticObjectField)(JNIEnv*, jclass, jfieldID);
  jint (*GetStaticIntField)(JNIEnv*, jclass, jfieldID);
  jstring (*NewStringUTF)(JNIEnv*, const char*);
  jsize (*GetStringUTFLength)(JNIEnv*, jstring);
  const char* (*GetStringUTFChars)(JNIEnv*, jstring, jboolean*);
  void (*ReleaseStringUTFChars)(JNIEnv*, jstring, const char*);
  jsize (*GetArrayLength)(JNIEnv*, jarray);
  jobject (*GetObjectArrayElement)(JNIEnv*, jobjectArray, jsize);
};

// Each wrapper passes "this" as the environment argument, so the implementation can tell which
// environment was called by its address. The functions pointer is followed without a null check
// and has to be set before the first call.
struct _JNIEnv {
  const JNINativeInterface* functions;

  jclass FindClass(const char* name) { return functions->FindClass(this, name); }
  jclass GetObjectClass(jobject obj) { return functions->GetObjectClass(this, obj); }
  jboolean ExceptionCheck() { return functions->ExceptionCheck(this); }
  void ExceptionDescribe() { functions->ExceptionDescribe(this); }
  void ExceptionClear() { functions->ExceptionClear(this); }
  jint PushLocalFrame(jint capacity) { return functions->PushLocalFrame(this, capacity); }
  jobject PopLocalFrame(jobject result) { return functions->PopLocalFrame(this, result); }
  jobject NewGlobalRef(jobject obj) { return functions->NewGlobalRef(this, obj); }
  void DeleteGlobalRef(jobject obj) { functions->DeleteGlobalRef(this, obj); }
  void DeleteLocalRef(jobject obj) { functions->DeleteLocalRef(this, obj); }
  jmethodID GetMethodID(jclass clazz, const char* name, const char* sig) {
    return functions->GetMethodID(this, clazz, name, sig);
  }
  // The arguments carry no type information: the implementation reads them by what it knows of
  // methodID, so their number and types must fit the method's signature. The result is kept in r
  // because va_end has to run before the return.
  jobject CallObjectMethod(jobject obj, jmethodID methodID, ...) {
    va_list args;
    va_start(args, methodID);
    jobject r = functions->CallObjectMethodV(this, obj, methodID, args);
    va_end(args);
    return r;
  }
  jboolean CallBooleanMethod(jobject obj, jmethodID methodID, ...) {
    va_list args;
    va_start(args, methodID);
    jboolean r = functions->CallBooleanMethodV(this, obj, methodID, args);
    va_end(args);
    return r;
  }
  jint CallIntMethod(jobject obj, jmethodID methodID, ...) {
    va_list args;
    va_start(args, methodID);
    jint r = functions->CallIntMethodV(this, obj, methodID, args);
    va_end(args);
    return r;
  }
  jfieldID GetFieldID(jclass clazz, const char* name, const char* sig) {
    return functions->GetFieldID(this, clazz, name, sig);
  }
  jobject GetObjectField(jobject obj, jfieldID fieldID) { return functions->GetObjectField(this, obj, fieldID); }
  jmethodID GetStaticMethodID(jclass clazz, const char* name, const char* sig) {
    return functions->GetStaticMethodID(this, clazz, name, sig);
  }
  // Works as the instance calls do, except that the table gets the class where they pass an
  // object.
  jint CallStaticIntMethod(jclass clazz, jmethodID methodID, ...) {
    va_list args;
    va_start(args, methodID);
    jint r = functions->CallStaticIntMethodV(this, clazz, methodID, args);
    va_end(args);
    return r;
  }
  jfieldID GetStaticFieldID(jclass clazz, const char* name, const char* sig) {
    return functions->GetStaticFieldID(this, clazz, name, sig);
  }
  jobject GetStaticObjectField(jclass clazz, jfieldID fieldID) {
    return functions->GetStaticObjectField(this, clazz, fieldID);
  }
  jint GetStaticIntField(jclass clazz, jfieldID fieldID) { return functions->GetStaticIntField(this, clazz, fieldID); }
  jstring NewStringUTF(const char* bytes) { return functions->NewStringUTF(this, bytes); }
  jsize GetStringUTFLength(jstring string) { return functions->GetStringUTFLength(this, string); }
  // The characters belong to the environment. Give them back through ReleaseStringUTFChars with
  // the same string and pointer. The isCopy result tells whether they were copied.
  const char* GetStringUTFChars(jstring string, jboolean* isCopy) {
    return functions->GetStringUTFChars(this, string, isCopy);
  }
  void ReleaseStringUTFChars(jstring string, const char* utf) { functions->ReleaseStringUTFChars(this, string, utf); }
  jsize GetArrayLength(jarray array) { return functions->GetArrayLength(this, array); }
  jobject GetObjectArrayElement(jobjectArray array, jsize index) {
    return functions->GetObjectArrayElement(this, array, index);
  }
};

// Calls on the VM itself, which a thread can make before it has a JNIEnv; GetEnv and
// AttachCurrentThread are how it gets one.
struct JNIInvokeInterface {
  jint (*DestroyJavaVM)(JavaVM*);
  jint (*AttachCurrentThread)(JavaVM*, JNIEnv**, void*);
  jint (*DetachCurrentThread)(JavaVM*);
  jint (*GetEnv)(JavaVM*, void**, jint);
};

struct _JavaVM {
  const JNIInvokeInterface* functions;

  jint DestroyJavaVM() { return functions->DestroyJavaVM(this); }
  jint AttachCurrentThread(JNIEnv** p_env, void* thr_args) {
    return functions->AttachCurrentThread(this, p_env, thr_args);
  }
  jint DetachCurrentThread() { return functions->DetachCurrentThread(this); }
  jint GetEnv(void** env, jint version) { return functions->GetEnv(this, env, version); }
};
