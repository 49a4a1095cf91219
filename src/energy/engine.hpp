// One energy evaluation as one call: the caller says in a request which gradient
// levels it wants, whether it reads the energies and the virial, and receives a result
// it owns (the components, the gradient of each level, the virial).
//
//   EnergyEngine engine{p};
//   EnergyResult r;
//   evaluate(engine, EnergyFrame{x}, EnergyRequest{}, r);   // r.etot, r.terms, r.gr ...
//
// The engine evaluates the terms of the structure's plan over the model of one
// simulation record (structure, topology, force-field tables, options), in a
// workspace: what one evaluation leaves for the next (induced dipoles with their
// predictor histories and solver stores, fields, energy terms and virials,
// reciprocal-space results, the first-call switches, the search states of the
// pseudo-particles). The record holds the run's own workspace; an evaluation that
// must leave it as it is (at another coupling value, a replica's exchange energy) is
// asked of an engine over a second workspace, which the call exchanges with the
// record's for its duration (moves, no copies), so that every term finds it where it
// finds the run's.
#pragma once

#include <cstdint>
#include <functional>

#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"

namespace quendar {

struct Partage;

// The gradient levels a request asks for. The fast level gr0 holds the stiff
// intramolecular terms; the medium level gr1 everything else on one level, or the
// short range under the short/long split (clim1); the slow level gr2, under the split
// only, the full range minus its short-range part.
enum class Levels : uint8_t {
  fast,    // gr0 alone
  medium,  // gr0 and gr1: under the split the short range alone, gr2 as the result holds it
  all,     // every level of the structure: under the split gr0, gr1 and gr2, else as medium
};

struct EnergyRequest {
  Levels levels = Levels::all;
  // Start afresh: the per-structure preparation, zeroed fields, dipoles and gradient
  // levels, and the pair lists rebuilt, before the terms (a single point, an
  // optimisation step, a frame of a trajectory). Off, the evaluation continues from
  // the workspace: the dipoles of the last one start the solver, the lists stand.
  bool fresh = true;
  // The energies are read. Off (a middle call of a dynamics step, whose gradient alone
  // is followed), the pair passes that can skip their energy sums do.
  bool energies = true;
  // The result takes the virial tensors (the terms form them in any case: a few sums
  // per pair).
  bool virial = true;
  // A call of a dynamics step: the levels stay apart (the integrator kicks by level,
  // so that the result's gr is not formed), the extended-Lagrangian dipoles are
  // propagated rather than solved, and the ramp of the positional restraints advances.
  bool dynamics_step = false;
};

struct EnergyResult {
  double etot = 0.0;
  EnergyTerms terms;  // components and totals
  // Virial tensors (kcal/mol), when asked: the scalar virial of the terms in
  // pstres(1,1), the off-diagonal lattice-sum parts in pstres_full.
  Array<double, 2> pstres{Range(3), Range(3)};
  Array<double, 2> pstres_full{Range(3), Range(3)};
  // Gradient of each level (kcal/mol/Å, three per particle from 1) and, outside a
  // dynamics step, their sum gr. A level the request does not ask for keeps what the
  // result held (the slow level of a multiple-time-step integrator between its
  // evaluations). An array not yet allocated starts as a copy of the record's (sized
  // for the structure, with its last levels), so that a caller taking over in the
  // middle of a run continues from them. The engine writes into these arrays: a caller
  // that keeps its result from one call to the next copies no gradient.
  Array<double> gr, gr0, gr1, gr2;
};

// A workspace of the engine: the records an evaluation overwrites and the next one
// reads. The first-call switches go whole: evaluations clear several of them.
struct EnergyWorkspace {
  PolarizationState pol;
  EnergyComponents energies;
  BondedWork bonded;
  EwaldState ewald;
  FirstCallSwitches first;
  Array<int32_t> natom_search_level;
};

// The engine of one simulation record. Its terms read the record's model (each term
// takes the parts it only reads as const; the few that keep a state of their own
// outside the workspace, such as the ramp of the positional restraints or the pair
// lists' markers, take those parts to write) and work in the record's workspace, or
// in `workspace` when one is given. The plan of the structure's evaluations is made
// by the first call and kept with the workspace.
struct EnergyEngine {
  Partage& record;
  EnergyWorkspace* workspace = nullptr;
};

// A copy of the workspace the engine evaluates in: the start of a second one, in which
// evaluations run without touching it.
EnergyWorkspace copy_workspace(const EnergyEngine& engine);

// The coordinates of one evaluation (three per particle from 1). The engine places
// the extra sites of the structure in them.
struct EnergyFrame {
  Array<double>& x;
};

// Evaluates the request into r (see EnergyResult). Stops the run on a NaN total of the
// intramolecular terms or any NaN component.
void evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq, EnergyResult& r);
EnergyResult evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq);
// The same with the summed gradient in the caller's array gr, exchanged with the
// result's for the call: for callers that keep their gradient beside the coordinates
// they move (an optimiser, a finite-difference Hessian).
void evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq, EnergyResult& r,
              Array<double>& gr);

// Runs f with the engine's workspace in the record in place of the record's own (as
// every evaluation of the engine does): for work on the workspace beside the
// evaluations, such as switching the parameters to another coupling value.
void in_workspace(EnergyEngine& engine, const std::function<void()>& f);

}  // namespace quendar
