// End-of-run reports of the trajectory replay that come from its own sums: the N-body
// tables of the sub-elements over the frames, the water dipoles with the dielectric
// constant, the mean orientation of the monitored groups, the mean local coordinates
// of the first constrained class (.cla, .xla) and the populated bins of the aggregate
// map (.his). Energies in kcal/mol, dipoles in e Å (printed in Debye), distances in Å.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/trajectory_replay.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Mean and spread (sqrt(<q²> - <q>²), 0 when not positive) of a sum and a sum of
// squares over n values.
struct MeanSpread {
  double mean = 0.0, spread = 0.0;
};
MeanSpread mean_spread(double sum, double sum2, double n);

// The N-body sums turned into means (the sums) and spreads (the sums of squares),
// per sub-element 1 .. ngroup, per pair and for the interaction and N-body energies.
void ncorps_means(NcorpsSums& m, int32_t ngroup, int32_t niter);

// The sub-element lines "Element k : names".
void element_list(int32_t out, const FileOptions& fopt);

// Two sub-elements of which one holds the segment "WION", in a structure with
// particles beyond the atoms: the solvation free energy of the mesoscopic model.
bool mesoscopic_pair(const FileOptions& fopt, bool extra);

// The N-body tables of the replay from the means of ncorps_means (the pair report,
// when residue pairs run, follows them).
void ncorps_tables(int32_t out, const FileOptions& fopt, const NcorpsSums& m, bool mesoscopic);

// Water dipoles summed by the solvent analysis: per frame the mean dipole and mean
// charge dipole of the waters (e Å) and their squares, and the same of the total.
struct WaterDipoleSums {
  double pmoy = 0.0, pmoy2 = 0.0, pqmoy = 0.0, pqmoy2 = 0.0;
  double pmtot = 0.0, pmtot2 = 0.0, pqtot = 0.0, pqtot2 = 0.0;
};

// Fluctuation of the total dipole F = <M²> - |<M>|² ((e Å)²) and the dielectric
// constant 1 + 4 pi 332 F / (3 kB <V> <T>) of the frames; mx, my, mz are the sums
// of the components of M.
struct Dielectric {
  double fluct = 0.0, eps = 0.0;
};
Dielectric replay_dielectric(const ReplaySums& s, double mx, double my, double mz);

// The water dipole line; in a periodic system with the dielectric constant, and with
// the Kirkwood factor when the structure has only atoms and waters.
void water_dipole_report(int32_t out, const ReplaySums& s, double mx, double my, double mz,
                         const WaterDipoleSums& w, bool periodic, bool atoms_only, int32_t nwaters);

// Geometric monitor: per pair of groups i < j <= maxgm the sum of the angle and of its
// square, at avegm_slot and the next (2 maxgm² values).
inline size_t avegm_slot(int32_t maxgm, int32_t i, int32_t j) { return size_t(2 * (maxgm * (i - 1) + (j - 1))); }
// Adds the pairs' angles left by gmdyn in vgm; with a log unit, writes the pair lines.
void avegm_add(std::vector<double>& avegm, int32_t maxgm, const Array<double>& vgm, int32_t log);
// The mean orientation table after niter frames.
void avegm_table(int32_t out, const std::vector<double>& avegm, int32_t maxgm, int32_t niter);

// Local coordinates (a, b, c) of the atoms in the frame of the first constrained
// class: sums of (a, b, c), of their squares and of (ab, ac, bc), three per atom.
struct LocalFrameSums {
  std::vector<double> xa, xa_init, xa_last;
};
// Whether the first class carries a local frame (two frame atoms).
bool class_frame_ready(const StructureArrays& arr);
void local_frame_add(const StructureState& st, const Topology& top, const Array<double, 1>& xd, LocalFrameSums& s);
// <structure>.cla with the means after niter frames, then the mean local coordinates
// as the morphology frame <structure>.xla.
void cla_files(const std::string& nom3, const StructureState& st, const LocalFrameSums& s, int32_t niter,
               FrameFileState& fs);

// <structure>.his: the populated bins of the two-dimensional map, each at the lower
// edges (lo1 + i d1, lo2 + j d2) of its bin.
void his_file(const std::string& nom3, const Array<int32_t, 2>& nahist, double lo1, double d1, double lo2, double d2);

}  // namespace quendar
