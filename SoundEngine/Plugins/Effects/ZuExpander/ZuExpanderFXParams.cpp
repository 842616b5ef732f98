/*
 * Hands the expander's default values to the shared parameter base on construction.
 */
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXParams.h"

CZuExpanderFXParams::CZuExpanderFXParams()
    : CZuRmsDynamicsFXParamsOf<CZuExpanderFXParams>(ZuRmsDynamicsFXParams{-30.0f, 4.0f, 0.1f, 0.01f, 1.0f, true, true}) {}
