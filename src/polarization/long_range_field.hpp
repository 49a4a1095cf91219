// The full-range electrostatics of a structure behind one interface, whichever of the
// four long-range methods computes it (all pairs, tree multipoles, Ewald with plain or
// particle-mesh reciprocal sum, group multipoles): the field of the fixed charges at the
// polarizable sites before the dipoles are solved, the field of the induced dipoles in
// each sweep of the solver, the charge energy and gradient, and the method's part of the
// polarization energy and gradient. The energy plan picks one method object per
// structure; the dipole solver, the predictor and the energy driver call it and know
// none of the methods.
//
// Fields in e/Å² without the Coulomb factor; energies in kcal/mol; site vectors are
// pointers to their element 1 (site k at [3k-3..3k-1]); gradients are added into the
// threads' columns of length_optimal values.
#pragma once

#include <cstdint>
#include <functional>

#include "state/energy_state.hpp"
#include "state/fmm_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_energy.hpp"
#include "state/polarization_state.hpp"
#include "state/run_control.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/tree_state.hpp"

namespace quendar {

struct RepulsionTerm;

// What the charge pass before the solve reads and writes.
struct ChargeFieldView {
  const EnergyOptions& eopt;
  const ForceFieldState& ff;
  const StructureState& st;
  const Topology& top;
  const CheckedSettings& chk;
  const ListState& ls;
  PolarizationState& pol;  // the damping part of the field (esc)
  EwaldState& ew;          // the charge mesh of the particle-mesh sum
  TreeState& tr;           // the tree method's trees and expansions
  FmmState& fs;            // ... and its kept Coulomb result
};

// What one sweep's dipole field reads and writes.
struct SweepView {
  const EnergyOptions& eopt;
  const ForceFieldState& ff;
  const StructureState& st;
  const Topology& top;
  const CheckedSettings& chk;
  const ListState& ls;
  const PolarizationState& pol;
  const EwaldState& ew;
  TreeState& tr;
  FmmState& fs;
};

// Pair store of a sweep: ndopt 1 computes, 2 computes into the store, 3 reads it
// (ntemp points to offset 1 of the store's index, dtemp to its position 1).
// pairs: the coefficient stores of the running solve (null: computed).
struct SweepStore {
  int32_t ndopt = 1;
  int64_t* ntemp = nullptr;
  double* dtemp = nullptr;
  SweepStores* pairs = nullptr;
};

// What the charge energy of the full range reads and writes.
struct ChargeEnergyView {
  const EnergyOptions& eopt;
  const DipoleOptions& dopt;
  const RunState& run;
  const ForceFieldState& ff;
  const StructureState& st;
  const Topology& top;
  const ListState& ls;
  const GlobalVars& dom;
  const SiteCounts& sc;
  EnergyState& en;  // virial, reciprocal energy and mesh, dispersion tail
  FmmState& fs;
  NonbondedState& nb;  // the row plans and packed records of the pair passes
  // The repulsion, when the method's pass over the real-space pairs carries it too
  // (the Ewald sum outside the classic force field); null otherwise.
  const RepulsionTerm* rep = nullptr;
};

// The full-level polarization gradient: what it reads and writes.
struct PolarGradientView {
  const EnergyOptions& eopt;
  const RunState& run;
  const ForceFieldState& ff;
  const StructureState& st;
  const Topology& top;
  const CheckedSettings& chk;
  const GroupState& grp;
  const ListState& ls;
  const PolarizationState& pol;
  EnergyState& en;  // eself1 of the Ewald form
  TreeState& tr;
  FmmState& fs;
};

// The frame of the full-level polarization gradient and its outputs.
struct PolarFrame {
  const double* x;      // coordinates
  const double* eelec;  // field of the fixed charges at the sites
  const double* pm1;    // the converged dipoles
  const double* pm2;    // their field at the sites
  double* gr;           // the threads' gradient columns of the level
  double* gr_pp;        // the pseudo-particle sites' own gradient (null: none)
  int32_t nfin2;        // last pseudo-particle site (0: none)
  double& eq;           // charge energy of the pass, kcal/mol (added to)
  double& ed;           // dispersion of the pass, kcal/mol (added to)
  double& ep;           // polarization energy, e²/Å (added to; scaled by the caller)
  double& virt;         // scalar virial (added to)
};

// How a method keeps the full level's remainder under the short/long split: the
// long-range field (pm2 holds the field of the full level minus its short part), or
// the dipoles (pm2 holds the full-level dipoles minus the short-level ones).
enum class Remainder : int8_t { field, dipoles };

class LongRangeField {
 public:
  virtual ~LongRangeField() = default;
  virtual LongRange method() const = 0;
  virtual Remainder remainder() const { return Remainder::field; }
  // True when dipole_field adds into its pm2 alone, never into the thread columns that
  // follow it: a sweep on a team then sums its field in pm2 itself.
  virtual bool field_in_place() const { return false; }

  // Before the solve: the field of the fixed charges at the polarizable sites over the
  // full range into eelec (replaced), its damping part into pol.esc.
  virtual void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const = 0;

  // One sweep: the field of the dipoles pm1 of the sites ndebut..nfin over the full
  // range, added into pm2; the dipoles' product with their own pair field into epij
  // where the method forms it, the reciprocal field into prec when given.
  virtual void dipole_field(const SweepView& v, int32_t ndebut, int32_t nfin, const double* x,
                            const SweepStore& store, const double* pm1, double* pm2, double* prec,
                            double& epij) const = 0;
  // As dipole_field, where the method's last region can go on with the caller's next
  // pass over the field: then, which raises nothing, is run by every thread of that
  // region once the field is whole in pm2 (or the columns that follow it), and true is
  // returned. False (the base form): nothing is done, and the caller calls
  // dipole_field and runs its pass after it.
  virtual bool dipole_field_then(const SweepView&, int32_t /*ndebut*/, int32_t /*nfin*/, const double* /*x*/,
                                 const SweepStore&, const double* /*pm1*/, double* /*pm2*/, double* /*prec*/,
                                 double& /*epij*/, const std::function<void()>& /*then*/) const {
    return false;
  }

  // Charge-charge energy eqr of the full range and the method's dispersion epr (edr: the
  // direct part of a lattice sum), their gradient into gr; pm1 the final dipoles, for
  // the methods whose reciprocal sum takes them with the charges.
  virtual void charge_energy(const ChargeEnergyView& v, const double* x, const double* pm1, double& edr,
                             double& eqr, double& epr, double* gr) const = 0;

  // The method's part of the full-level polarization energy and gradient at the
  // converged dipoles.
  virtual void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const = 0;

  // After the polarization energy epol of the level: the method's closing terms into the
  // energy record (a lattice sum's excluded pairs, reciprocal gradient, self and surface
  // energies); skip_rec for a structure with neither polarization nor charges.
  virtual void close_energy(const EnergyOptions&, const StructureState&, const Topology&, int32_t /*nagroua*/,
                            bool /*skip_rec*/, const double* /*x*/, const double* /*pm1*/, double* /*gr*/,
                            double /*epol*/, EnergyState&) const {}
};

}  // namespace quendar
