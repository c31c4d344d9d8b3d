// larkbridge: one synchronisation run between Salesforce, Atera and Teams per start.
#include "init.hpp"

int main() {
  larkbridge::init();
  return 0;
}
