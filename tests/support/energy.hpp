// The energy of a test's record through the engine call, its gradient levels kept in
// the record (where the tests read them) and the summed gradient in the caller's array.
#pragma once

#include <utility>

#include "energy/engine.hpp"
#include "state/partage.hpp"

namespace quendar::test {

// The request rq at the coordinates x with the record's own gradient levels as the
// result's (lent for the call), the sum into g; returns the energy.
inline double record_energy(Partage& p, Array<double>& x, Array<double>& g, const EnergyRequest& rq) {
  EnergyEngine engine{p};
  EnergyResult r;
  auto lend = [&] {
    std::swap(r.gr0, p.gr0);
    std::swap(r.gr1, p.gr1);
    std::swap(r.gr2, p.gr2);
  };
  lend();
  evaluate(engine, EnergyFrame{x}, rq, r, g);
  lend();
  return r.etot;
}

// Every level of the structure from a fresh start (preparation, resets, lists).
inline double fresh_energy(Partage& p, Array<double>& x, Array<double>& g) {
  return record_energy(p, x, g, EnergyRequest{});
}

// The levels asked, continuing from the workspace: the lists as they stand, the
// dipoles of the last evaluation as the solver's start.
inline double warm_energy(Partage& p, Array<double>& x, Array<double>& g, Levels levels = Levels::all) {
  EnergyRequest rq;
  rq.fresh = false;
  rq.levels = levels;
  return record_energy(p, x, g, rq);
}

}  // namespace quendar::test
