#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

#include <string.h>

namespace ZU {
namespace TempAlloc {

void GetDefaultSettings(InitSettings* out_pSettings) {
  for (int i = 0; i < Type_NUM; ++i) {
    memset(&out_pSettings[i], 0, sizeof(InitSettings));
    out_pSettings[i].uMinimumBlockCount = 1;
    out_pSettings[i].uMinimumBlockSize = 523264;
    out_pSettings[i].uMaximumUnusedBlocks = 1;
  }
}

ZURESULT Init(const InitSettings*) { return ZU_Success; }

void Term() {}

}  // namespace TempAlloc
}  // namespace ZU
