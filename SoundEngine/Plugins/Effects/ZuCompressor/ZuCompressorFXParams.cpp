/*
 * Starts the compressor at -12 dB, ratio 4, 10 ms attack and 100 ms release.
 */
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXParams.h"

CZuCompressorFXParams::CZuCompressorFXParams()
    : CZuRmsDynamicsFXParamsOf<CZuCompressorFXParams>(ZuRmsDynamicsFXParams{-12.0f, 4.0f, 0.01f, 0.1f, 1.0f, true, true}) {}
