// The audio thread's side of the game-parameter and switch records: each applies its value to the
// game-sync manager at the record's scope, and does nothing while there is no manager or when the
// record names a game object that is not registered.
#pragma once

class CZuMsgDispatch;

void ZuSetGameSyncMsgHandlers(CZuMsgDispatch& io_dispatch);
