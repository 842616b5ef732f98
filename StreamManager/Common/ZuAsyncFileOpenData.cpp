/*
 * Owns its stream name: SetStreamName replaces it through ZuStmReplaceString, and the destructor
 * frees the one still held.
 */
#include "StreamManager/Common/ZuStmAlloc.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

ZuAsyncFileOpenData::~ZuAsyncFileOpenData() {
  if (pszStreamName) ZU::MemoryMgr::Free(ZuMemID_Streaming, pszStreamName);
}

ZURESULT ZuAsyncFileOpenData::SetStreamName(const ZuOSChar* in_pszStreamName) {
  return ZU::StreamMgr::ZuStmReplaceString(pszStreamName, in_pszStreamName);
}
