// The audio thread's side of the game-object records: each record type's handler applies it to the
// game-object registry (or to a listener), and does nothing while there is no registry.
#pragma once

class CZuMsgDispatch;

void ZuSetGameObjectMsgHandlers(CZuMsgDispatch& io_dispatch);
