// Dynamic dialogue through the interface: resolving a dialogue event's argument values to the audio
// node to play (for instance in a dynamic sequence) and reading its custom properties. Both answer
// on the caller's thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuDecisionTree.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {
namespace DynamicDialogue {

// The audio node, or 0: before Init, for an unknown dialogue event, a count other than the event's
// argument count, or when nothing matches.
ZuUniqueID ResolveDialogueEvent(ZuUniqueID in_eventID, const ZuArgumentValueID* in_aArgumentValues,
                                ZuUInt32 in_uNumArguments, ZuUInt32 in_idSequence = 0,
                                ZuCandidateCallbackFunc in_pfnCandidateCallback = nullptr, void* in_pCookie = nullptr);
// Names hashed; a null or empty value name is 0 (any value).
ZuUniqueID ResolveDialogueEvent(const char* in_pszEventName, const char* const* in_aArgumentValueNames,
                                ZuUInt32 in_uNumArguments, ZuUInt32 in_idSequence = 0,
                                ZuCandidateCallbackFunc in_pfnCandidateCallback = nullptr, void* in_pCookie = nullptr);

// ZU_NotInitialized, ZU_IDNotFound for an unknown event, ZU_PartialSuccess (output untouched) when
// the event has no such property.
ZURESULT GetDialogueEventCustomPropertyValue(ZuUniqueID in_eventID, ZuUInt32 in_uPropID, ZuInt32& out_iValue);
ZURESULT GetDialogueEventCustomPropertyValue(ZuUniqueID in_eventID, ZuUInt32 in_uPropID, ZuReal32& out_fValue);

}  // namespace DynamicDialogue
}  // namespace SoundEngine
}  // namespace ZU
