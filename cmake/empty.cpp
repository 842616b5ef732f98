// Keeps a target valid before it has sources of its own.
