/*
 * Records the library names passed to RegisterPluginDLL and answers with a preset result, loading
 * nothing.
 */
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPluginRegistrySeam.h"

namespace ZU {
namespace SoundEngine {

ZuUInt32 RegisterPluginDLLRecord::s_uNumCalls = 0;
char RegisterPluginDLLRecord::s_names[RegisterPluginDLLRecord::kMaxRecorded][RegisterPluginDLLRecord::kMaxName] = {};
ZURESULT RegisterPluginDLLRecord::s_eResult = ZU_FileNotFound;

void RegisterPluginDLLRecord::Reset() {
  s_uNumCalls = 0;
  s_eResult = ZU_FileNotFound;
}

ZURESULT RegisterPluginDLL(const ZuOSChar* in_pszDllName, const ZuOSChar* /*in_pszDllPath*/) {
  // The count keeps rising past kMaxRecorded while the names stop, so it can exceed the number of
  // names stored.
  if (RegisterPluginDLLRecord::s_uNumCalls < RegisterPluginDLLRecord::kMaxRecorded) {
    char* pOut = RegisterPluginDLLRecord::s_names[RegisterPluginDLLRecord::s_uNumCalls];
    strncpy(pOut, in_pszDllName ? in_pszDllName : "", RegisterPluginDLLRecord::kMaxName - 1);
    // strncpy writes no terminator when the name fills the space.
    pOut[RegisterPluginDLLRecord::kMaxName - 1] = 0;
  }
  ++RegisterPluginDLLRecord::s_uNumCalls;
  return RegisterPluginDLLRecord::s_eResult;
}

}  // namespace SoundEngine
}  // namespace ZU
