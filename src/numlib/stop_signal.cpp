#include "numlib/stop_signal.h"

#include <atomic>
#include <csignal>

namespace morvane {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
// Lock-free, hence safe to read in a signal handler.
std::atomic<int> g_chains_running{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal_number) {
  // Only the default action is left for the next signal of this kind, so a
  // second Ctrl-C ends a run that does not stop soon enough.
  std::signal(signal_number, SIG_DFL);
  if (g_chains_running.load() == 0) {
    std::raise(signal_number);
    return;
  }
  g_stop_signal = signal_number;
}

// A signal the program was started to ignore (a background job of a
// script ignores SIGINT) stays ignored.
void Catch(int signal_number) {
  if (std::signal(signal_number, OnStopSignal) == SIG_IGN) std::signal(signal_number, SIG_IGN);
}

// Restores the default action unless the signal is ignored.
void Release(int signal_number) {
  if (std::signal(signal_number, SIG_DFL) == SIG_IGN) std::signal(signal_number, SIG_IGN);
}

}  // namespace

ChainStopScope::ChainStopScope() {
  if (g_chains_running.fetch_add(1) == 0) {
    Catch(SIGINT);
    Catch(SIGTERM);
  }
}

ChainStopScope::~ChainStopScope() {
  if (g_chains_running.fetch_sub(1) == 1 && g_stop_signal == 0) {
    Release(SIGINT);
    Release(SIGTERM);
  }
}

int StopSignalReceived() { return g_stop_signal; }

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace morvane
