// Geometry optimisation: steepest-descent steps, then Polak–Ribière conjugate
// gradients, every step a parabolic line minimisation along the search direction.
// Coordinates in Å, energies in kcal/mol, gradients in kcal/mol/Å.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/opt_optimisation.hpp"
#include "state/partage.hpp"

namespace quendar {

// Energy of x with its gradient into g; `rebuild` asks for a full rebuild of the
// pair lists.
using EnergyFn = std::function<double(bool rebuild, Array<double, 1>& x, Array<double, 1>& g)>;
// Gradient measure of g (sqrt of the sum of squares over the particle count).
using MeasureFn = std::function<double(const Array<double, 1>& g, std::string_view label)>;

struct LineSearch {
  EnergyFn energy;
  MeasureFn measure;
  // Bounds on the walk steps of one bracketing and on the parabolic cycles: far
  // above what a converging search needs, so that a search that cannot end stops.
  int32_t max_walk = 10000;
  int32_t max_cycles = 1000;
};

// Moves x (components 1..nsize) to the approximate minimum of f(alpha) along the
// direction gr: f is the energy at x + alpha*gr, or its gradient measure when nopt is
// 1. xtemp and gtemp are work vectors shaped like x. A zero direction (difmax 0)
// leaves x as it is. Returns false when a bound stopped the search (with a warning).
bool linmin(int32_t nopt, Array<double, 1>& x, const Array<double, 1>& gr, double difmax, int32_t nsize,
            Array<double, 1>& xtemp, Array<double, 1>& gtemp, const LineSearch& ls);

// Largest absolute component of gr(1..nsize), 0 for an empty set.
double find_difmax(const Array<double, 1>& gr, int32_t nsize);

// What the optimiser needs besides the state it drives: the energy and measure of
// the line search, and the report of a report step (which refreshes dyn.grad from
// the vector it gets; its sign does not matter).
struct OptimiserHooks {
  LineSearch line;
  std::function<void(Array<double, 1>& x, Array<double, 1>& g, double deltat)> report;
};

// The two phases of the optimisation on components 1..nsize of x; gr is working
// storage shaped like x; etot receives the energy of the last accepted point.
void minimise(OptimisationOptions& oopt, DynaOutput& dyn, int32_t nsize, Array<double, 1>& x,
              Array<double, 1>& gr, double& etot, const OptimiserHooks& h);

// The trajectory file of a structure's optimisation or relaxation, <nom3>_dyn.pdb
// when corig is "pdb", else <nom3>.cro, on numout: the unit that already has it
// open, or a new one from 2 up (the file is overwritten).
void open_trajectory(const std::string& nom3, const std::string& corig, int32_t& numout);

// Work type opt: the optimisation of the structure x with its title, trajectory
// file and reports on the structure's listing.
void congra(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
