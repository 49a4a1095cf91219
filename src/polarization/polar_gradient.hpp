// Gradient kernels of the polarization energy, one polarizable site at a time, and
// the energy routines of the short and the full level.
//
// The current site is described by the thread-private record `local` (position,
// dipole, gradient positions and the site's own gradient accumulator); each kernel
// adds dU/dd (Coulomb factor included, d = x_site - x_partner) to the accumulator,
// its negative to the partner in the gradient column passed and d·g to the virial.
//
// The charge-field rows list each pair once: the kernels that walk them (gescor,
// grade2, gdire) take both ends of an entry, the current site's dipole in the field of
// the partner's charge (owner side) and the partner's dipole (pm1) in the field of the
// site's charge along -d (partner side), each where its side bit is set. A row owner
// without a dipole (a charged atom that is not polarizable) runs them with p = 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "polarization/long_range_field.hpp"
#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"
#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/groups.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

struct LocalSite {
  double x11 = 0, x12 = 0, x13 = 0;  // position, Å
  double p11 = 0, p12 = 0, p13 = 0;  // induced dipole, e Å
  int32_t n111 = 0, n112 = 0, n113 = 0;  // gradient positions (1-based)
  double g1 = 0, g2 = 0, g3 = 0;     // gradient of the site, kcal/(mol Å)
};
inline thread_local LocalSite local;

// What the site kernels read, taken once per energy call: image shifts, soft-core
// terms, the damping table and switch, the charged-site copies, the exclusion lists.
struct PolarView {
  const double* ds;  // image shifts, ds[o..o+2] for image offset o
  const double* rvwalc1;
  const double* adamp;
  const int32_t* ntype;
  const double* agroup;  // polarizabilities: a partner's side counts where its site does
  const double *xe_full, *ye_full, *ze_full, *qe_full;
  double rmind, dlims;
  int32_t nagroua, maxdom;
  const Array<int32_t, 2>* nlimita;  // the atom polarization list (its damping rule)
  const Array<int64_t>* nlimita_index;
  const Array<int32_t, 2>* nlimite;  // the charge-field list
  const Array<int64_t>* nlimite_index;
  const int32_t *nbalpha, *nbvdwe;
  bool wide;  // the atom lists' form: WidePairs, else PackedPairs
  const PairTables& pt;
  const Topology& top;  // exclusion lists
  const CheckedSettings& chk;
  PolarView(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
            const Topology& top, const CheckedSettings& chk, const ListState& ls);
};

// Damping of the charge field over the innermost shell of the charge-field rows (in
// the atom lists' form, v.wide, as grade2 and screened_rows read them).
void gescor(const PolarView& v, int32_t ni, int32_t ndom, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, const double* x,
            const double* pm1, double* gr, double& virt);
// gdamp and grade1 read rows of the layout Rows: the atom lists' form (PackedPairs or
// WidePairs, with_atom_rows) for the atoms' dipole rows, WordPairs for the
// pseudo-particles'.
template <class Rows>
void gdamp(const PolarView& v, int32_t ni, int32_t ndom, int64_t maxnb, const Array<int32_t, 2>& nlim,
           const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* rvwalc, const double* x,
           const double* pm1, double* gr, double& virt);
// Charge-dipole pairs: switched charge-field rows, all charged sites of a block,
// exclusions.
void grade2(const PolarView& v, int32_t n1, int32_t ndom, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, double dlim,
            const double* x, const double* pm1, double* gr, double& virt);
void grade2c(const PolarView& v, int32_t n1, int32_t loc_gbl_nnate, int32_t j_init, int32_t j_end,
             double& virt, const double* rvwalc, double* gtempx, double* gtempy, double* gtempz);
void grade2c_exc(const PolarView& v, int32_t n1, double& virt, const double* rvwalc, double* gr);
// Dipole-dipole pairs: switched list, a block of later sites, exclusions.
template <class Rows>
void grade1(const PolarView& v, int32_t n1, int32_t ndom, int64_t maxnb, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, double rsw, double rpol,
            const double* rvwalc, const double* x, const double* pm1, double* gr, double& virt);
void grade1c(const PolarView& v, int32_t n1, int32_t loc_nagroua, int32_t i_init, int32_t i_end,
             const double* x, const double* pm1, double& virt, double* gr);
void grade1c_exc(const PolarView& v, int32_t n1, const double* x, const double* pm1, double& virt,
                 double* gr);

// Ewald real-space screening of the site kernels: B1 = (erfc(a r)/r + 2a/sqrt(pi)
// exp(-a² r²))/r², B2, B3 its radial successors, switched off over the last rclh
// before the real-space cut-off rlimg2.
struct EwaldScreen {
  double aper, aper2, gper1, gper2, gper3;
  double rs, wsw;  // start of the switch rlimg2 - rclh, 1/rclh
  EwaldScreen(const EnergyOptions& eopt, const PairTables& pt, const EwaldState& ew);
};
// What the screened rows read of a partner, in one cache line: position (Å),
// soft-core term (Å²), dipole (e Å; none for a particle that is no site) and charge.
struct alignas(64) PartnerSite {
  double x = 0, y = 0, z = 0, rv = 0, px = 0, py = 0, pz = 0, q = 0;
};
// The partners of the screened rows of one evaluation (records 1..nato), whether each
// one's site counts in the energy (polarizability above 1e-4; three bytes of room
// after the last, so that each is read as the low byte of a word), and the image
// shifts, padded by one so that every shift is read as a whole vector. Kept from one
// evaluation to the next by the thread that opens the pass: ready sizes the records
// for nato (they are all written by fill_partners) and takes the shifts.
struct ScreenedPartners {
  std::vector<PartnerSite> site;
  std::vector<uint8_t> counts;
  std::array<double, 84> ds{};
  void ready(const PolarView& v, int32_t nato);
};
// Fills the records from the level's coordinates x, charges qe and the dipoles pm1 of
// the sites 1..nagroua. Called by every thread of a region, each filling its share
// (complete for all when it returns), or outside one.
void fill_partners(const PolarView& v, int32_t nato, int32_t nagroua, const double* x, const double* qe,
                   const double* pm1, ScreenedPartners& ps);
// Charge-dipole pairs of the Ewald real-space sum over shell ndom of the charge-field
// row of site n1 and, with dipoles, its dipole-dipole pairs over the same shell of
// the polarization row; the partners' data from ps.
void screened_rows(const PolarView& v, const EwaldScreen& es, const ScreenedPartners& ps, int32_t n1, int32_t ndom,
                   bool dipoles, double* gr, double& virt);

// Energy of one site in e²/Å: -F(E0 + Ed) + ½ p·Ed.
double site_energy(double alpha, double pmax, const double* e0, const double* ed, const double* p);
// Energy of one site in the Ewald form, in e²/Å: the cost of the dipole at its own
// magnitude, pmax²/(3α)(y x0 - ln(sinh y/y)) with x0 = |p|/pmax and y the inverse of
// the saturation law at x0 (langevin_inverse, given by the caller; p²/(2α) for small
// dipoles), minus p·E0.
double site_energy_ewald(double alpha, double pmax, const double* e0, const double* p, double y);

// Short-level polarization energy into epold (kcal/mol), virial into virt, gradient
// into the threads' columns of gr; the pseudo-particle sites' own gradient goes to
// the level-1 gradient gr1 (and is taken off the level-2 gradient gr2 under the split).
void enepol1(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const Topology& top, const CheckedSettings& chk, const GroupState& grp,
             const ListState& ls, const double* x, const double* eelec, const double* pm1,
             const double* pm2, double& epold, double& virt,
             double* gr, Array<double>& gr1, Array<double>& gr2);
// Full-level polarization energy, with the long-range method's dipole terms; the
// pseudo-particle sites' own gradient goes to gr2 under the split, else to gr1. pm2
// is left as the start of the next full-level solve.
void enepol2(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const Topology& top, const CheckedSettings& chk, const GroupState& grp,
             const ListState& ls, const PolarizationState& pol, EnergyState& en, const double* x, const double* eelec,
             const double* pm1, double* pm2, double& eqold, double& edold, double& epold, double& virt,
             double* gr, Array<double>& gr1, Array<double>& gr2, TreeState& tr, FmmState& fs);

// The site passes of the full-level gradient that the long-range methods run. Direct
// sums: the damped and excluded pairs of every site, with all_pairs the dipole-dipole
// pairs of every later site and the charge-dipole pairs of every charge too (the other
// methods bring those through their expansions); then the pseudo-particle sites.
void direct_polar_gradient(const PolarGradientView& w, const PolarFrame& f, bool all_pairs);
// Ewald real space: the screened charge-dipole and dipole-dipole pairs of the outer
// shell with the damped ones of the innermost, the site energy in its Ewald form, and
// the dipoles' self-energy into eself1.
// With store (the screened pairs of every site, formed with the derivatives of their
// coefficients at these coordinates, gradient_store) the pairs are read from it.
void screened_polar_gradient(const PolarGradientView& w, const PolarFrame& f,
                             const SweepCoefficients* store = nullptr);

}  // namespace quendar
