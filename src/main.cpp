// larkbridge: one synchronisation run between Salesforce, Atera and Teams per start.
#include "init.hpp"
#include "run.hpp"

int main() {
  larkbridge::init();
  return larkbridge::run(larkbridge::start);
}
