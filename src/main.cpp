// larkbridge: one synchronisation run between Salesforce, Atera and Teams per start.
#include "init.hpp"
#include "run.hpp"
#include "stop.hpp"

int main() {
  // First, before any thread exists: every later thread inherits the blocked signals.
  larkbridge::watchStopSignals();
  larkbridge::init();
  return larkbridge::run(larkbridge::start).exitStatus;
}
