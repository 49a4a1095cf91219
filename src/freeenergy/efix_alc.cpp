// Restraint of the first restrained class at a coupling value (kinds 2 and 3).
#include "freeenergy/efix_alc.hpp"

#include <algorithm>

#include "freeenergy/palchem.hpp"
#include "restraints/positional_restraints.hpp"

namespace quendar {

// Kind 2 takes its constant from fckfix; otherwise cpalch(1, 1) is scaled by lambda and vanishes
// at lambda 0.
double restraint_target(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda) {
  return aopt.n_alchem == 2 ? fckfix(copt.ckfix0, lambda) : lambda * aopt.cpalch(1, 1);
}

// Kind 2 starts from ckfix_init whatever lambda is.
double restraint_start(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda) {
  return aopt.n_alchem == 2 ? copt.ckfix_init : lambda * aopt.cpalch(2, 1);
}

// Linear in f: a start of 2 and a target of 10 give 4 at f = 0.25.
double restraint_ramp(const AlchemyOptions& aopt, const ConstraintOptions& copt, double lambda, double f) {
  f = std::clamp(f, 0.0, 1.0);
  if (f == 1.0) return restraint_target(aopt, copt, lambda);
  return (1.0 - f) * restraint_start(aopt, copt, lambda) + f * restraint_target(aopt, copt, lambda);
}

ClassRestraint class_restraint_at(const AlchemyOptions& aopt, const ConstraintOptions& copt,
                                  const StructureArrays& arr, const Topology& top, double lambda) {
  ClassRestraint c;
  c.k = restraint_target(aopt, copt, lambda);
  const int32_t n3 = 3 * top.nca(1);
  // A negative count cast to size_t would request a huge array.
  c.xa.assign(size_t(std::max(n3, 0)), 0.0);
  const bool two_shapes = aopt.n_alchem == 2 && arr.xa_init.allocated() && arr.xa_last.allocated();
  // With both shapes, 4 in xa_init and 8 in xa_last give 7 at lambda 0.25.
  for (int32_t j = 1; j <= n3; ++j)
    c.xa[size_t(j - 1)] = two_shapes ? lambda * arr.xa_init(j) + (1.0 - lambda) * arr.xa_last(j) : arr.xa(j);
  return c;
}

double efix_alc(const ConstraintOptions& copt, const StructureArrays& arr, const Topology& top,
                const ClassRestraint& c, const double* x) {
  if (c.xa.empty()) return 0.0;
  // The reference goes as a bare pointer without its length, so c must be built from the same top.
  return class_one_energy(copt, arr, top, c.k, c.xa.data(), x);
}

}  // namespace quendar
