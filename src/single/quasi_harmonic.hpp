// Quasi-harmonic modes of the centres of chemical groups and the conformational-
// flooding bias built on them. Entities are the groups nwi..nch3f of the group
// table (position: centre of mass of the group's atoms), then the metal ions
// nmet(1..nmeti) (position: the ion's); entity e takes the rows 3e-2..3e of the
// order-3N matrices (N entities), stored by columns. Å, Å², kcal/mol.
#pragma once

#include <cstdint>
#include <vector>

#include "state/groups.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Number of entities: groups nwi..nch3f and the metal ions.
int32_t qh_entities(const GroupState& grp, const StructureState& st);

// Positions of the entities of x (three per entity). A group without atoms stops
// the run.
std::vector<double> entity_positions(const GroupState& grp, const StructureState& st, const double* x);

// Accumulators of the modes: sums of positions and of products of like components,
// of order 3N (zero for a fresh one).
struct QhSums {
  int32_t ndim = 0;
  std::vector<double> xmoy, z;
};
QhSums qh_sums(const GroupState& grp, const StructureState& st);

// Adds one sampled structure x: xmoy += c_e, z(3e-3+c, 3f-3+c) += c_e(c) c_f(c) for
// f >= e (products of different components are not formed).
void matcov(const GroupState& grp, const StructureState& st, const double* x, QhSums& s);

// The sums of the entities ndebut..nfin over niter samples (at least two) become
// their means and the covariance of like components, mirrored.
void qh_covariance(int32_t ndebut, int32_t nfin, int32_t niter, QhSums& s);

// Means and covariance of the entities ndebut..nfin over niter samples (at least
// two), mirrored, with the rigid-body motions of the mean structure projected out,
// then diagonalised: df the variances in increasing order, the columns of z the
// modes in the same order. ef is the solver's work vector.
void diagcov(int32_t ndebut, int32_t nfin, int32_t niter, QhSums& s, std::vector<double>& df,
             std::vector<double>& ef);

// Flooding bias of x along the modes of largest variance: for each active mode k of
// the nvec last ones (never the six first), E_k = vfl exp(-prod^2 RT / (2 vfl d_k)),
// prod the projection on mode k of the entities' displacement from their means; a
// mode whose variance is not above 1e-10 Å² has no motion to flood and is skipped.
// Returns the sum and adds its gradient to gr (three per atom). prodf receives the
// smallest Gaussian factor met (1 when none); with cvalf the mode holding it is
// marked suppressed in mfvec (1) and reported on out. vfl must be positive.
double eflood(int32_t out, const GroupState& grp, const StructureState& st, double vfl, int32_t nvec, double t,
              bool cvalf, const double* x, const std::vector<double>& d, const QhSums& modes,
              std::vector<int32_t>& mfvec, double& prodf, double* gr);

}  // namespace quendar
