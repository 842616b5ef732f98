/*
 * Defines the two global settings objects that the rest of the program shares.
 */
#include "ZU/SoundEngine/Common/ZuInitSettings.h"

ZuInitSettings g_settings;
ZuPlatformInitSettings g_PDSettings;
