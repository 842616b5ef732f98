// The audio thread's side of the custom data the game sends to plug-ins: the store takes the
// record's copy over.
#pragma once

class CZuMsgDispatch;

void ZuSetPluginMsgHandlers(CZuMsgDispatch& io_dispatch);
