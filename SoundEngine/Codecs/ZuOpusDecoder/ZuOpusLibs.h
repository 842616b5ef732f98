// libopus, opusfile and libogg as the engine links them: renamed copies whose symbols carry the suffix
// _ZU, so the public names are mapped onto those before the libraries' headers are read.
#pragma once

#include "ZuOpusNames.h"

#include <ogg/ogg.h>
#include <opus_multistream.h>
#include <opusfile.h>
