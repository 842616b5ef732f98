#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuURenderer::GarbageCollectActiveNodes() { ZuSeamCalls::Record("CZuURenderer::GarbageCollectActiveNodes"); }

void CZuURenderer::PerformContextNotif() { ZuSeamCalls::Record("CZuURenderer::PerformContextNotif"); }

void CZuURenderer::StopAllUsingThisSlot(CZuUsageSlot* in_pSlot) {
  ZuSeamCalls::Record("CZuURenderer::StopAllUsingThisSlot", (ZuUInt64)(ZuUIntPtr)in_pSlot);
}

void CZuURenderer::DropAllUsingMedia(const void* in_pMedia) {
  ZuSeamCalls::Record("CZuURenderer::DropAllUsingMedia", (ZuUInt64)(ZuUIntPtr)in_pMedia);
}
