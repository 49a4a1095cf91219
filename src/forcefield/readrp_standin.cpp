/*
 * Holds an empty readrp(bool); repulsion.cpp defines the same signature, so a program can link one
 * of them.
 */
#include "forcefield/readrp_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void readrp(bool cextract) {
  (void)cextract;
}

}  // namespace quendar
