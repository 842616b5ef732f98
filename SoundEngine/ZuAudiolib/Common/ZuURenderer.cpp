#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuURenderer::GarbageCollectActiveNodes() { ZuSeamCalls::Record("CZuURenderer::GarbageCollectActiveNodes"); }

void CZuURenderer::PerformContextNotif() { ZuSeamCalls::Record("CZuURenderer::PerformContextNotif"); }
