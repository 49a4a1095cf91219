// Building blocks of Hamiltonian replica exchange: the replica scaling file
// <structure>.lam, the force field of replica r scaled by lambda_r (charges and
// polarizabilities by sqrt(lambda), dispersion, repulsion, torsion, hydrogen-bond and
// charge-transfer constants by lambda, soft-core widths 1 - lambda in Å²), the packing
// of a replica's dynamic state into one buffer, and the energy at other coordinates
// that leaves the integrator's state as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "energy/engine.hpp"
#include "state/dynamics_state.hpp"
#include "state/partage.hpp"

namespace quendar {

// What the set-up keeps for one structure: the scaling values and the force-field
// values that the scaling calls rescale (never the current values, so that scaling
// calls do not accumulate).
struct ReplicaReference {
  bool ready = false;
  bool pseudo = false;    // pseudo-particles present (natc > nato)
  bool all_atom = false;  // all-atom mode (n_segname_hre < 1)
  std::vector<double> lambda;  // lambda(r) at r - 1
  Array<double> agroup_ref, qq_ref, qe_ref, qe_full_ref, qs_ref, q_damp_ref, q_met_ref;
  std::vector<double> parlh_ref, partc_ref;  // first value of each set, from entry 0
  Array<double> ceps_ref, rvw_ref, coxp_ref, crtor_ref;  // pair tables, 200..40200
  std::vector<double> edens_ref, erepmet_ref;            // per type, type t at t - 1
  // Torsion parameter entries named by any slot of a torsion, each once, with their
  // force constants vtor(1, e).
  std::vector<int32_t> torsion_entries;
  std::vector<double> vtor_ref;
};

// The n_rep_exc scaling values of the file `path`: the first number of each line that
// is not blank, the rest of the line ignored, what follows the n_rep_exc-th value not
// read. A missing or empty file, too few values, a line that does not begin with a
// number, or a value outside [0, 1] stop the run with a framed message naming the
// file and its line.
std::vector<double> read_lam(const std::string& path, int32_t n_rep_exc);

// What the replica scaling reads (the scaling file, the sub-element of the segment
// mode, the switches) and the parameters it scales: charges, polarizabilities and pair
// factors of the structure, the force field's pair, torsion, hydrogen-bond and
// charge-transfer tables.
struct ReplicaRecords {
  const ReplicaOptions& repopt;
  const FileOptions& fopt;
  const RunState& run;
  const Topology& top;
  const GroupState& grp;
  StructureState& st;
  ForceFieldState& ff;
};
ReplicaRecords replica_records(const Themes& t);

// Set-up call (first energy of the structure still to come): reads <nom3>.lam and
// takes the reference copies; scales nothing. Scaling call otherwise: the parameters
// of replica n_rep_loc (1..n_rep_exc).
void replica_hamiltonian(const ReplicaRecords& r, ReplicaReference& ref, int32_t n_rep_loc);
void replica_setup(const ReplicaRecords& r, ReplicaReference& ref);
void replica_scale(const ReplicaRecords& r, const ReplicaReference& ref, int32_t n_rep_loc);

// Length of the thermostat block of the exchange buffer for the ensemble `ens`.
int32_t exchange_block(WorkType ens, int32_t nhoover);

// Packs (pack true) the coordinates x(1..N), the momenta pt(1..N), N = ntot_partc,
// and the thermostat block of the ensemble (chains, barostat, box lengths) into
// xtrans, the block after position nlast; or unpacks them from xtrans. A buffer too
// short for the layout stops the run. An unpacked "NHP" state brings its own box
// lengths: the caller rescales the volume, the image table and the Ewald tables
// (rescale_ewald) before the next energy.
void data_exchange_rep(bool pack, std::vector<double>& xtrans, int32_t nlast, WorkType ens, int32_t nhoover,
                       int32_t ntot_partc, Array<double>& x, Array<double>& pt, ThermostatState& th,
                       StructureBox& box);

// The full potential energy at x (kcal/mol) with every level of the structure, in a
// second workspace copied from the engine's: the gradient levels, induced dipoles,
// fields and energy terms of the trajectory are left as they were (bit for bit).
double exchange_energy(EnergyEngine& engine, Array<double>& x);

// The exchange step itself has no rule yet: these do nothing.
inline void rep_exchange() {}
inline void relax_rep_exc() {}

}  // namespace quendar
