// Series written during production: the restrained-coordinate series <base>.seg, the
// off-diagonal pressure-tensor series <base>.str, the evaporation series <base>.eva,
// the mean-square displacement and centre-of-mass velocity series <base>.dif and
// <base>.vit with their diffusion coefficient, and the straight-line fit they use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/groups.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// .seg: opened at run set-up (an existing file is kept and rewritten from its start);
// returns the unit.
int32_t seg_open(const std::string& nom3);
// One record (step, coordinate) in free form, 17 significant digits.
void seg_sample(int32_t unit, int32_t nitdyn, double rg_seg_ftor);
// Restart: keeps the records up to step nitdyn (the last value read goes to
// rg_seg_ftor) and leaves the file in front of the first later or unreadable record,
// so that the next sample replaces it and what follows.
void seg_restart(int32_t unit, int32_t nitdyn, double& rg_seg_ftor);

// Unweighted least squares y = a + b x over n points; siga, sigb the standard errors.
// Fewer than three points or a single distinct x give zero errors (and b = 0 when all
// x coincide).
struct LineFit {
  double a = 0.0, b = 0.0, siga = 0.0, sigb = 0.0, chi2 = 0.0;
};
LineFit reglin(const double* x, const double* y, int32_t n);

// Off-diagonal elements (xy, xz, yz) of one 3 x 3 tensor.
using OffDiagonal = std::array<double, 3>;
inline OffDiagonal off_diagonal(const Array<double, 2>& t) { return {t(1, 2), t(1, 3), t(2, 3)}; }

// Pressure-tensor series, called with (true, false) at the start of production,
// (false, false) after every step and (false, true) at the end. The row of a step is
// K - W + W_rec + W_cons (kcal/mol, the off-diagonal pressure times the volume), and
// the position-constraint part cons_old completes the previous row.
struct StressInputs {
  double outer_step = 0.0, vbox = 0.0, t = 0.0;  // fs, Å³, K (header)
  int32_t nlproc = 1;
  OffDiagonal virial{}, rec0{}, cons{}, cons_old{};
};
void stress_tensor_output(bool cfirst, bool clast, const std::string& nom3, const StructureState& st,
                          const Array<double>& pt, const StressInputs& in, StressSeries& ss, int32_t out);

// Evaporation series: at each step the molecules that newly left (nevap) are noted
// with the step; with crest the file keeps its earlier lines. cfirst allocates cevap
// (one flag per molecule) and clears nevap.
void evaporation(bool cfirst, bool clast, const std::string& nom3, bool crest, int32_t molecule_tot_num,
                 int32_t nitdyn, double step_fs, int32_t& nevap, Array<lbool>& cevap, EvaporationSeries& es);

// Diffusion series, called once per production step. Options and sizes it reads:
struct DiffusionInputs {
  std::array<int32_t, 2> n_diffusion{};  // particle (<= 0: water mean); 0: velocity series
  int32_t naveg_short = 1, nstepd = 0, npasdyn = 1;
  double dt = 0.0, diter = 1.0;
  bool cbox = false, cboxs = false;
  int32_t npart_level = 0;
};
void deplace(bool& cstart, const std::string& nom3, const Array<double>& xd, const Array<double>& pt,
             const StructureState& st, const Topology& top, const GroupState& grp, const DiffusionInputs& in,
             Array<double>& xdepi, Array<double>& xdep, DiffusionSeries& ds);

}  // namespace quendar
