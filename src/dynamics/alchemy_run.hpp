// The alchemical frame of a dynamics run: the preparation of the windows, the
// coupling set-up at the start of each global stage, the sampling every nalcm steps
// and the end of a stage with its free-energy summary <base>.fep.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

class Integrator;

// The alchemical stages of the dynamics run of record p.
class AlchemicalStages {
 public:
  explicit AlchemicalStages(Partage& p) : p_(p) {}

  // Checks the windows and sets the production length, the window layout, the
  // results table and the first coupling pair; the parameters go to end 1.
  void prepare(Array<double>& xd);
  // After a restart: the steps left in the stage (the windows closed and the steps of
  // the current one are done) and the coupling value of every closed window.
  void restored();
  // Coupling of the first window of stage icav (a restart in mid-stage keeps the
  // restored pair) and the parameters switched there.
  void stage_start(Array<double>& xd);
  // The potential energy and volume of a production step into the window's means.
  void step();
  // The sampler at a production step whose count is a multiple of nalcm; nde is the
  // counter of the running means (0 when a window closes). The integrator of the
  // run evaluates the forces of a new coupling value and sets up its thermostat.
  void sample(Integrator& in, Array<double>& xd, int32_t& nde);
  // The last window closed, the summary written, the table and counters reset.
  void stage_end(Integrator& in, Array<double>& xd, int32_t& nde);

 private:
  Partage& p_;
};

}  // namespace quendar
