/*
 * Builds a reference-counted block that copies the caller's external source records. The public
 * Create allocates the array with one reference, copies each record and its file name, and hands
 * the array over only when no record failed. Release drops one reference; the last one frees the
 * names, then the block.
 */
#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

ZuExternalSourceArray* ZuExternalSourceArray::Create(ZuUInt32 in_nCount) {
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, SizeFor(in_nCount));
  if (!pMem) return nullptr;
  ZuExternalSourceArray* pArray = ::new (pMem) ZuExternalSourceArray();
  pArray->m_cRefCount.store(1, std::memory_order_relaxed);
  pArray->m_nCount = in_nCount;
  // Null names from the start let Release clean up an array whose filling stopped halfway.
  for (ZuUInt32 i = 0; i < in_nCount; ++i) pArray->m_pSrcs[i] = ZuExternalSourceInfo{};
  return pArray;
}

ZURESULT ZuExternalSourceArray::Create(ZuUInt32 in_nCount, const ZuExternalSourceInfo* in_pSrcs,
                                       ZuExternalSourceArray*& out_pArray) {
  out_pArray = nullptr;
  if (in_nCount && !in_pSrcs) return ZU_InvalidParameter;
  ZuExternalSourceArray* pArray = Create(in_nCount);
  if (!pArray) return ZU_InsufficientMemory;
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 i = 0; i < in_nCount && eResult == ZU_Success; ++i) {
    const ZuExternalSourceInfo& src = in_pSrcs[i];
    ZuExternalSourceInfo& dst = pArray->m_pSrcs[i];
    // A shallow copy: pInMemory still points to the caller's buffer, which this array neither
    // copies nor frees.
    dst = src;
    // Cleared before the allocation: if that fails, Release would otherwise free the caller's own
    // string.
    dst.szFile = nullptr;
    if (src.szFile) {
      const size_t uLen = strlen(src.szFile) + 1;
      char* pName = (char*)ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen);
      if (!pName) {
        eResult = ZU_InsufficientMemory;
        break;
      }
      memcpy(pName, src.szFile, uLen);
      dst.szFile = pName;
    } else if (src.pInMemory) {
      if (src.uiMemorySize == 0) {
        eResult = ZU_InvalidParameter;
        break;
      }
      // The header is only checked here; the source reads it again when it plays.
      ZuFileParser::FormatInfo format{};
      ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
      ZuFileParser::Parse(src.pInMemory, src.uiMemorySize, format, nullptr, uLoopStart, uLoopEnd, uDataSize,
                          uDataOffset, nullptr, nullptr, false);
    }
  }
  if (eResult != ZU_Success) {
    pArray->Release();
    return eResult;
  }
  out_pArray = pArray;
  return ZU_Success;
}

void ZuExternalSourceArray::FreeNames() {
  for (ZuUInt32 i = 0; i < m_nCount; ++i) {
    if (m_pSrcs[i].szFile) ZU::MemoryMgr::Free(ZuMemID_Object, (void*)m_pSrcs[i].szFile);
    m_pSrcs[i].szFile = nullptr;
  }
}

void ZuExternalSourceArray::Release() {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder; acq_rel makes
  // the other holders' earlier writes visible before the memory is freed.
  if (m_cRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  FreeNames();
  this->~ZuExternalSourceArray();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}
