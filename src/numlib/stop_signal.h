// Stopping a chain with SIGINT (Ctrl-C) or SIGTERM (a batch system's stop):
// while a chain runs, the first such signal only asks the chain to end after
// the sweep it is in, so that every sample file ends with a whole sample; a
// second one ends the program at once. Outside a chain (reading the data,
// marker checks, post-processing) the signals keep their usual effect.
#pragma once

namespace morvane {

// Marks the lifetime of a running chain. Several chains may run at once; the
// handlers are installed when the first starts.
class ChainStopScope {
 public:
  ChainStopScope();
  ~ChainStopScope();
  ChainStopScope(const ChainStopScope&) = delete;
  ChainStopScope& operator=(const ChainStopScope&) = delete;
};

// The signal that asked the chains to stop, or 0.
int StopSignalReceived();

// "SIGINT", "SIGTERM" or "signal N".
const char* StopSignalName(int signal_number);

}  // namespace morvane
