// The memory manager: every engine allocation, by memory category.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuMemID {
  ZuMemID_Object = 0,
  ZuMemID_Event = 1,
  ZuMemID_Structure = 2,
  ZuMemID_Media = 3,
  ZuMemID_GameObject = 4,
  ZuMemID_Processing = 5,
  ZuMemID_ProcessingPlugin = 6,
  ZuMemID_Streaming = 7,
  ZuMemID_StreamingIO = 8,
  ZuMemID_SpatialAudio = 9,
  ZuMemID_SpatialAudioGeometry = 10,
  ZuMemID_SpatialAudioPaths = 11,
  ZuMemID_GameSim = 12,
  ZuMemID_MonitorQueue = 13,
  ZuMemID_Profiler = 14,
  ZuMemID_FilePackage = 15,
  ZuMemID_SoundEngine = 16,
  ZuMemID_Integration = 17,
  ZuMemID_JobMgr = 18,
  ZuMemID_TempAudioRender = 19,
  ZuMemID_NUM = 20,
  ZuMemID_MASK = 0x1FFFFFFF,
};

// Flag bits of a ZuMemPoolId beside the category.
#define ZuMemType_Media 0x20000000
#define ZuMemType_Device 0x40000000
#define ZuMemType_NoTrack ((ZuMemPoolId)0x80000000u)

// Display names by category.
extern const char* const g_aPoolNames[ZuMemID_NUM];

typedef void (*ZuMemInitForThread)();
typedef void (*ZuMemTermForThread)();
typedef void (*ZuMemTrimForThread)();
typedef void* (*ZuMemMalloc)(ZuMemPoolId in_poolId, size_t in_uSize);
typedef void* (*ZuMemMalign)(ZuMemPoolId in_poolId, size_t in_uSize, ZuUInt32 in_uAlignment);
typedef void* (*ZuMemRealloc)(ZuMemPoolId in_poolId, void* in_pMemAddress, size_t in_uSize);
typedef void* (*ZuMemReallocAligned)(ZuMemPoolId in_poolId, void* in_pMemAddress, size_t in_uSize,
                                     ZuUInt32 in_uAlignment);
typedef void (*ZuMemFree)(ZuMemPoolId in_poolId, void* in_pMemAddress);
typedef size_t (*ZuMemTotalReservedMemorySize)();
typedef size_t (*ZuMemSizeOfMemory)(ZuMemPoolId in_poolId, void* in_pMemAddress);
typedef void* (*ZuMemAllocVM)(size_t in_size, size_t* out_allocSize);
typedef void (*ZuMemFreeVM)(void* in_address, size_t in_size, size_t in_extra, size_t in_release);
typedef void (*ZuMemDebugMalloc)(ZuMemPoolId in_poolId, size_t in_uSize, void* in_pAddress,
                                 const char* in_pszFile, ZuUInt32 in_uLine);
typedef void (*ZuMemDebugMalign)(ZuMemPoolId in_poolId, size_t in_uSize, ZuUInt32 in_uAlignment,
                                 void* in_pAddress, const char* in_pszFile, ZuUInt32 in_uLine);
typedef void (*ZuMemDebugRealloc)(ZuMemPoolId in_poolId, void* in_pOldAddress, size_t in_uSize,
                                  void* in_pNewAddress, const char* in_pszFile, ZuUInt32 in_uLine);
typedef void (*ZuMemDebugReallocAligned)(ZuMemPoolId in_poolId, void* in_pOldAddress, size_t in_uSize,
                                         ZuUInt32 in_uAlignment, void* in_pNewAddress,
                                         const char* in_pszFile, ZuUInt32 in_uLine);
typedef void (*ZuMemDebugFree)(ZuMemPoolId in_poolId, void* in_pAddress);

struct ZuMemSettings {
  // The hook table: either all null (the default hooks are installed) or the host's complete set.
  ZuMemInitForThread pfInitForThread;
  ZuMemTermForThread pfTermForThread;
  ZuMemTrimForThread pfTrimForThread;
  ZuMemMalloc pfMalloc;
  ZuMemMalign pfMalign;
  ZuMemRealloc pfRealloc;
  ZuMemReallocAligned pfReallocAligned;
  ZuMemFree pfFree;
  ZuMemTotalReservedMemorySize pfTotalReservedMemorySize;
  ZuMemSizeOfMemory pfSizeOfMemory;

  ZuUInt64 uMemAllocationSizeLimit;  // bytes the allocator may map in all; 0 = no limit
  bool bEnableSeparateDeviceHeap;
  ZU::TempAlloc::InitSettings tempAllocSettings[ZU::TempAlloc::Type_NUM];
  ZuMemAllocVM pfAllocVM;
  ZuMemFreeVM pfFreeVM;
  ZuMemAllocVM pfAllocDevice;
  ZuMemFreeVM pfFreeDevice;
  ZuUInt32 uVMPageSize;
  ZuUInt32 uDevicePageSize;
  ZuUInt32 uMaxThreadLocalHeapAllocSize;  // largest request a thread's own heap may serve

  ZuMemDebugMalloc pfDebugMalloc;
  ZuMemDebugMalign pfDebugMalign;
  ZuMemDebugRealloc pfDebugRealloc;
  ZuMemDebugReallocAligned pfDebugReallocAligned;
  ZuMemDebugFree pfDebugFree;
  ZuUInt32 uMemoryDebugLevel;
};

namespace ZUPLATFORM {
void* AllocVM(size_t in_size, size_t* out_allocSize);
void FreeVM(void* in_address, size_t in_size, size_t in_extra, size_t in_release);
}  // namespace ZUPLATFORM

namespace ZU {
namespace MemoryMgr {

struct CategoryStats {
  ZuUInt64 uUsed;
  ZuUInt64 uPeakUsed;
  ZuUInt32 uAllocs;
  ZuUInt32 uFrees;
};

struct GlobalStats {
  ZuUInt64 uUsed;
  ZuUInt64 uDeviceUsed;
  ZuUInt64 uReserved;
  ZuUInt64 uMax;
};

void GetDefaultSettings(ZuMemSettings& out_settings);
ZURESULT Init(ZuMemSettings* in_pSettings);
bool IsInitialized();
void Term();

void InitForThread();
void TermForThread();
void TrimForThread();

// Before Init and after Term these return null or do nothing.
void* Malloc(ZuMemPoolId in_poolId, size_t in_uSize);
void* Malign(ZuMemPoolId in_poolId, size_t in_uSize, ZuUInt32 in_uAlignment);
void* Realloc(ZuMemPoolId in_poolId, void* in_pAlloc, size_t in_uSize);
void* ReallocAligned(ZuMemPoolId in_poolId, void* in_pAlloc, size_t in_uSize, ZuUInt32 in_uAlignment);
// A null block is handed to the host's pfFree as it is (the default hooks ignore it).
void Free(ZuMemPoolId in_poolId, void* in_pMemAddress);

// The allocator's own view; 0 before Init or when the host's hooks do not answer.
size_t TotalReservedMemorySize();
size_t SizeOfMemory(ZuMemPoolId in_poolId, void* in_pMemAddress);

void AcquireGlobalHeapLock();
void ReleaseGlobalHeapLock();

void GetCategoryStats(ZuMemPoolId in_poolId, CategoryStats& out_stats);
void GetGlobalStats(GlobalStats& out_stats);
void StartProfileThreadUsage();
ZuUInt64 StopProfileThreadUsage();
void DumpToFile(const ZuOSChar* in_pszFilename);

}  // namespace MemoryMgr
}  // namespace ZU
