// Seam: the stream-cache pinning of event files, as far as events reach into it: an event that
// goes gives back every file set pinned for it. It records its calls.
#pragma once

class CZuEvent;

// Removes and destroys every pinned file set of the event, whatever its game object.
void UnpinAllFilesInStreamCache(CZuEvent* in_pEvent);
