// Our stand-in for the Android OpenSL ES core types: the names and signatures the engine uses, so the
// same sources build against the real NDK header on the phone.
#pragma once

#include <stdint.h>

typedef uint8_t SLuint8;
typedef int16_t SLint16;
typedef uint16_t SLuint16;
typedef int32_t SLint32;
typedef uint32_t SLuint32;
typedef SLuint32 SLboolean;
typedef SLuint32 SLresult;

#define SL_BOOLEAN_FALSE ((SLboolean)0x00000000)
#define SL_BOOLEAN_TRUE ((SLboolean)0x00000001)

#define SL_RESULT_SUCCESS ((SLuint32)0x00000000)
#define SL_RESULT_PRECONDITIONS_VIOLATED ((SLuint32)0x00000001)
#define SL_RESULT_PARAMETER_INVALID ((SLuint32)0x00000002)
#define SL_RESULT_MEMORY_FAILURE ((SLuint32)0x00000003)
#define SL_RESULT_RESOURCE_ERROR ((SLuint32)0x00000004)
#define SL_RESULT_BUFFER_INSUFFICIENT ((SLuint32)0x00000007)
#define SL_RESULT_INTERNAL_ERROR ((SLuint32)0x0000000D)
#define SL_RESULT_UNKNOWN_ERROR ((SLuint32)0x0000000E)

struct SLObjectItf_;
typedef const struct SLObjectItf_* const* SLObjectItf;
