// The restraint of the first restrained class at a coupling value, for the
// transformations of restraint classes: kind 2 pulls the class from its own shape
// (lambda = 1) to the target shape (lambda = 0) under the constant
// ckfix0 exp(-20 (lambda - 1/2)^2), kind 3 switches the constant from ckfix0
// (lambda = 1) to 0. The estimators compare the restraint energies of the class
// alone (kcal/mol).
#pragma once

#include <vector>

#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The restraint constant of class 1 while a window at lambda samples (kind 2:
// ckfix0 exp(-20 (lambda - 1/2)^2); kind 3: lambda times the constant the run started
// with), and the constant its equilibration starts from (kind 2: ckfix_init; kind 3:
// lambda times the starting ckfix_init).
double restraint_target(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda);
double restraint_start(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda);

// The constant of an equilibration a fraction f in [0, 1] through: from the start
// constant at f = 0 to the target at f = 1.
double restraint_ramp(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda, double f);

// The class-1 restraint at coupling (lambda, 1 - lambda): its constant and its
// references (three frame components per class atom; kind 2 moves them between the
// two shapes, kind 3 keeps the class's own).
struct ClassRestraint {
  double k = 0.0;
  std::vector<double> xa;
};
ClassRestraint class_restraint_at(const AlchemyOptions& aopt, const ConstraintOptions& copt,
                                  const StructureArrays& arr, const Topology& top, double lambda);

// The restraint energy of class 1 under the restraint c at x, as the dynamics takes
// it; no gradient. 0 when class 1 is no "pos" or "dir" class of three atoms or more.
double efix_alc(const ConstraintOptions& copt, const StructureArrays& arr, const Topology& top,
                const ClassRestraint& c, const double* x);

}  // namespace quendar
