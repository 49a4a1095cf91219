// Reciprocal-space Ewald sum of the charges and induced dipoles: smooth particle-mesh
// sum (B-spline spreading, 3-D FFT, influence function, gather) or plain sum over the
// reciprocal vectors. Energies in kcal/mol, fields in e/Å² without the Coulomb factor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/work_units.hpp"

#include "state/energy_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Performance-report timers of the reciprocal sums, the first ids after the named
// timers of the report: the energy's sums (charge spreading, mesh transforms, the
// gathered forces) and the reciprocal fields of the dipole solver's sweeps.
inline constexpr int32_t ewald_rec_timer = 62;
inline constexpr int32_t ewald_rec_field_timer = 63;

// The reciprocal energy is E[qq] + E[qe + p] - E[qe]: the charge-charge part with the
// permanent charges qq (those of the real-space, self and background terms, so that
// the total does not depend on alpha), the parts with the dipoles p with the field
// charges qe.
// Scaled coordinates of every atom, their stencils (weights and first derivatives,
// stored for the later steps of the evaluation and the solver's sweeps at these
// coordinates; the second derivatives are made by the first gather of the dipoles'
// forces) and the charge meshes of the current coordinates.
void qreal(const EnergyOptions& eopt, const StructureState& st, const double* x, EwaldState& ew);
// Whether the charge meshes and the stored stencils are those of the coordinates x
// and the current charges, so that qreal would make them again.
bool mesh_current(const EnergyOptions& eopt, const StructureState& st, const double* x, const EwaldState& ew);

// Mesh method: spreads the dipoles pm1 (three per site, site k at 3k-3..3k-1 from the
// pointer; null for none) on a copy of the charge mesh, transforms, sets ereac, the
// scalar virial virt_rec0 and the off-diagonal stress, and leaves the mesh potential
// (no Coulomb factor) in the real mesh of the FFT plans, for enerec. When `field` is
// not null, writes the reciprocal field at the polarizable sites 1..nagroua into it
// (three per site from the pointer).
void mrecm(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
           const double* pm1, double* field, EwaldState& ew, double& ereac);

// Reciprocal gradient (both methods) added to the gradient column gr (three per
// particle from the pointer); with plain Ewald the energy erec and the virial, with
// the mesh method (after mrecm, from its potential) the correction E[qq] - E[qe] of
// erec and the virial; that correction transforms on the potential's mesh, so one
// enerec follows each mrecm. pm1 as for mrecm (null for none).
// The off-diagonal reciprocal stress of the charges (pstres_full_rec0, minus the strain
// derivative) is set by the plain sum, completed with E[qq] - E[qe] by the mesh sum
// (mrecm set the rest). With dipoles, their share of the strain derivative at
// fixed dipoles goes to virt_rec1 (the trace) and is added to the elements (1,2),
// (1,3), (2,3) of pstres_full (dE/deps_ab for the strain r_a -> r_a + eps r_b).
void enerec(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua, const double* x,
            const double* pm1, double* gr, EwaldState& ew, Array<double, 2>& pstres_full, double& erec);

// Reciprocal field of the charges qe and dipoles pm1 at the sites 1..nagroua, for the
// sweeps of the dipole solver (the state is not changed): by the mesh, with the plans
// of the last charge spreading, or by the plain sum.
void mrec_field(const EnergyOptions& eopt, const StructureState& st, const EwaldState& ew,
                int32_t nagroua, const double* x, const double* pm1, double* field);
// The mesh field of mrec_field as gated phases of items (the dipoles' sources, the
// spreading's slabs, the transform's planes and blocks of columns, the field's blocks
// of atoms), so that the threads of a region can make it beside other work of theirs:
// set up by one thread before the region, joined by any of its threads; the field is
// whole once every thread that joined has come back (a barrier after). The field is
// the same, bit for bit, as mrec_field's at the same team size, however many threads
// join and whichever items they take.
//
// With a reference (the dipoles and the field of an earlier sweep's mesh field on the
// same spreading), the field is that of the reference plus the field of the change of
// the dipoles since it, on a mesh and transforms in single precision, wherever no
// dipole has moved by more than bound in any component (the mesh lengths served by
// the library): its rounding, relative to the change's field, is then far below what
// a solve's tolerance leaves. Elsewhere the field is made whole in double precision
// and, once settled, becomes the reference.
struct MeshReference {
  std::vector<double> p, field;  // 3 per site from place 0
  uint64_t spreading = 0;        // EwaldState::spreadings of the spreading it was made on
  double box[3] = {0.0, 0.0, 0.0};
  bool valid = false;
};

class MeshFieldPhases {
 public:
  MeshFieldPhases();
  ~MeshFieldPhases();
  MeshFieldPhases(const MeshFieldPhases&) = delete;
  MeshFieldPhases& operator=(const MeshFieldPhases&) = delete;
  // Sets up the field of mrec_field(eopt, st, ew, nagroua, x, pm1, field), its items
  // shared among `owners` threads; false, with nothing set up, where the field is not
  // made on the mesh. The arguments must stay as they are until the field is whole.
  // With ref and bound > 0, the field may be made from the reference (see above).
  bool prepare(const EnergyOptions& eopt, const StructureState& st, const EwaldState& ew, int32_t nagroua,
               const double* x, const double* pm1, double* field, int32_t owners, MeshReference* ref = nullptr,
               double bound = 0.0);
  GatedPhases& phases() { return phases_; }
  // Every item by the calling thread alone, under the timer of the solver's fields.
  void run_alone();
  // Whether the field set up is made from the reference.
  bool from_change() const;
  // Once the field is whole: a field made whole in double becomes the reference.
  void settle();

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
  GatedPhases phases_;
  uint64_t spreading_ = 0;
};

// The mesh work of an evaluation's reciprocal energy, what qreal (where the charge mesh
// is not that of the coordinates) and mrecm make before the forces are gathered, as
// gated phases, so that the threads of a region can make it beside the real-space pass:
// the atoms' scaled coordinates, their z bins and stencils, the spreading by slabs (of
// the charges, or of the dipoles onto a copy of the charge mesh), the transforms with
// the convolution and its sums. Set up by one thread before the region and joined by
// any of its threads (see MeshFieldPhases); once every thread that joined has come
// back, finish sets the energy, virial and stress. The stencils, meshes and potential,
// and the sums, are those of qreal and mrecm on the same team, bit for bit.
class EnergyMeshPhases {
 public:
  EnergyMeshPhases();
  ~EnergyMeshPhases();
  EnergyMeshPhases(const EnergyMeshPhases&) = delete;
  EnergyMeshPhases& operator=(const EnergyMeshPhases&) = delete;
  // Sets up the work of qreal (when the mesh is not current) and mrecm(eopt, st,
  // nagroua, pm1, nullptr, ew, .), its items shared among `owners` threads; false,
  // with nothing set up or changed, where the phases do not serve: the plain sum, a
  // one-thread team, field charges that differ from the permanent ones (two charge
  // meshes), or both a charge spreading and dipoles to spread.
  bool prepare(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua, const double* x,
               const double* pm1, EwaldState& ew, int32_t owners);
  // Sets up qreal's work alone (the charges spread anew, no transform), which the
  // field of the charges takes beside its pass; false where the phases do not serve
  // (the plain sum, a one-thread team, field charges that differ from the permanent
  // ones). Nothing is left to finish.
  bool prepare_spreading(const EnergyOptions& eopt, const StructureState& st, const double* x, EwaldState& ew,
                         int32_t owners);
  GatedPhases& phases() { return phases_; }
  // Once every item has run: the reciprocal energy ereac and what mrecm leaves in ew.
  void finish(double& ereac);

 private:
  // The phases of the charges' spreading (spread) and of the transforms (transform),
  // with the dipoles pm1 (null for none) of the sites 1..npol spread onto a copy of
  // the charge mesh where it is not spread anew.
  void set_up(const EnergyOptions& eopt, const StructureState& st, int32_t npol, const double* x,
              const double* pm1, EwaldState& ew, int32_t owners, bool spread, bool transform);
  struct Plan;
  std::unique_ptr<Plan> plan_;
  GatedPhases phases_;
};

void mrec_plain_field(const StructureState& st, int32_t nagroua, const double* x,
                      const double* pm1, const EwaldState& ew, double* field);

}  // namespace quendar
