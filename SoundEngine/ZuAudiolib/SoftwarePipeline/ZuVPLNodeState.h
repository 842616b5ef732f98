// Transport state of a voice or a bus instance's mixing node.
#pragma once

enum VPLNodeState {
  NodeStateInit = 0,
  NodeStatePlay = 1,
  NodeStateStop = 2,
  NodeStatePause = 3,
  NodeStateIdle = 4,
};
