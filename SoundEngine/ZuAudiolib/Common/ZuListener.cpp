/*
 * Records the start of a frame by name through ZuSeamCalls.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuListener.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuListener::OnBeginFrame() { ZuSeamCalls::Record("CZuListener::OnBeginFrame"); }
