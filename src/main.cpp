/*
 * Settles the wait policy before quendar_main runs and returns its status.
 */
#include "driver/quendar_main.hpp"
#include "driver/wait_policy.hpp"

int main(int argc, char** argv) {
  quendar::settle_wait_policy(argv);
  return quendar::quendar_main(argc, argv);
}
