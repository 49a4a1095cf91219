// Electrostatic potential (e/Å) and field (e/Å²) of all fixed charges and induced
// dipoles at every particle, without the Coulomb factor: Ewald sum (real space with
// its surface, self and net-charge terms, plus the reciprocal sum), a plain sum over
// the cell and its images, or the plain sum of an isolated system; then, when asked,
// the short-range damping of close pairs by the type-pair constants of ESPF.FFM.
//
// Arrays from 1: x, pm and eelec three per particle (particle i at 3i-2..3i), vpot
// one per particle; pm holds each particle's own dipole (see particle_dipoles).
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_trajectory.hpp"
#include "state/potential_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// What the sums read of the run: the options, the structure (charges, types, box,
// processing order, exclusions), the image table and the Ewald set-up.
struct PotentialInputs {
  const FileOptions& fopt;
  const EnergyOptions& eopt;
  const TrajectoryOptions& topt;
  const CheckedSettings& chk;
  const PairTables& pt;
  const StructureState& st;
  const Topology& top;
  const ImageTable& img;
  const EwaldState& ew;
};

// Fills vpot(1..N) and eelec(1..3N), N = ntot_part. With canexq both stay zero; in a
// box ntpot 1 takes the Ewald sum, 2 the image sum, 0 nothing at all (not even the
// correction); without a box the plain sum. n1pot = 1 adds the short-range damping,
// reading <nomff>/ESPF.FFM into `damp` first when the table holds another directory's
// file. Echo lines go to unit `out`.
void poten(int32_t out, const PotentialInputs& in, DampingTable& damp, Array<double, 1>& x, Array<double, 1>& pm,
           Array<double, 1>& vpot, Array<double, 1>& eelec);

// The partial sums; each adds to pot and eelec.
void phidir(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot,
            Array<double, 1>& eelec);
void phirec(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm1, Array<double, 1>& pot,
            Array<double, 1>& eelec);
void phivdw(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot,
            Array<double, 1>& eelec);
void phishort(int32_t out, const PotentialInputs& in, DampingTable& damp, const Array<double, 1>& x,
              const Array<double, 1>& pm, Array<double, 1>& pot, Array<double, 1>& eelec);
// Removes from the potential of both ends of every adjacency pair the smooth
// (error-function) part of their interaction that the reciprocal sum carries.
void phiadj(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot);
// Potential (into vpotm) and field of the extra centres nato+1..natc at each other and
// the field of the polarizable atoms' dipoles at them; a pair of centres closer than
// 2 Å is echoed on unit `out`.
void phisol(int32_t out, const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm,
            Array<double, 1>& eelec, Array<double, 1>& vpotm);

// Reads the damping constants of <nomff>/ESPF.FFM into damp (six text lines, then
// one "(i3,1x,i3,2x,f12.3)" line per type pair), echoing each pair with |v| > 1e-4.
void read_espf(int32_t out, const std::string& nomff, DampingTable& damp);

// The induced dipoles of the site vector p1 (site k at 3k-2..3k) laid out by particle:
// particle i takes the dipole of its site natpol_inv(i), zero when it has none.
Array<double, 1> particle_dipoles(const StructureState& st, const Array<double, 1>& p1);

}  // namespace quendar
