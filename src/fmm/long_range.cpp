#include "fmm/long_range.hpp"

#include <algorithm>
#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "fmm/charges.hpp"
#include "fmm/dipoles.hpp"
#include "fmm/gathered.hpp"
#include "nonbonded/dispersion_tree.hpp"
#include "polarization/field_rows.hpp"
#include "polarization/polar_gradient.hpp"

namespace quendar {

void fmm_charges(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st, const Topology& top,
                 const CheckedSettings& chk, const ListState& ls, TreeState& tr, FmmState& fs,
                 PolarizationState& pol, const double* x, double* eelec) {
  fs.charges_ready = false;
  if (st.nato == 0) return;
  ScopedTimer tm(Timer::fmm_es_time);
  const FmmSites s = fmm_sites(eopt, ff, st, top, chk, ls);
  const int64_t n3 = 3 * static_cast<int64_t>(st.nato);
  const int32_t nt = team();
  fmm_init(fs);
  // Work columns kept in the engine's state, zeroed by the threads that use them.
  FmmScratch& w = *fs.scratch;
  w.times.pass = 0;
  PhaseClock clock(w.times);
  zero_columns(w.cols, static_cast<size_t>(n3 * nt), nt);
  // The pass adds into a field over every atom; the sites (the polarizable atoms,
  // numbered first) take theirs from it.
  zero_columns(w.field, static_cast<size_t>(n3), nt);
  if (w.esc.size() < static_cast<size_t>(n3)) w.esc.resize(static_cast<size_t>(n3));
  double e = 0.0, vir = 0.0;
  clock.mark(ph_setup);
  fmm_electrostatic(tr.tatoms, s, fs, tr.cache, tr.domain_leaf, x, e, vir, w.field.data(), w.cols.data(), n3);
  w.times.pass = 0;
  PhaseClock finish(w.times);
  // The damping of near pairs over the charge-field rows (no images: the tree method
  // sums over an isolated system): a pair adds to both its ends, in whichever leaves
  // they lie, so it is one pass over all rows after the walk. Its region then adds it
  // to the field, hands the sites their field and damping, and sums the gradient
  // columns in thread order (the time of all of it goes to the damping's phase).
  const int64_t ns = 3 * static_cast<int64_t>(std::min(ff.nagroua, st.nato));
  fs.gq_tree.resize(static_cast<size_t>(n3));
  double* field = w.field.data();
  const double* damping = w.esc.data();
  double* site_esc = pol.esc.allocated() ? pol.esc.base() + 1 : nullptr;
  const double* cols = w.cols.data();
  double* gq = fs.gq_tree.data();
  field_damping(FieldDamping(eopt, ff, st, chk, ls), st.nato, x, no_images, w.esc.data(), [&] {
#pragma omp for schedule(static) nowait
    for (int64_t c = 0; c < n3; ++c) {
      field[c] += damping[c];
      if (c < ns && eelec) eelec[c] = field[c];
      if (c < ns && site_esc) site_esc[c] = damping[c];
      double g = 0.0;
      for (int32_t k = 0; k < nt; ++k) g += cols[k * n3 + c];
      gq[c] = g;
    }
  });
  finish.mark(ph_correct);
  fs.eq_tree = e;
  fs.vir_tree = vir;
  fs.charges_ready = true;
}

void fmm_charges_add(FmmState& fs, double& eqr, double& pstres11, double* gr) {
  if (!fs.charges_ready) return;
  eqr += fs.eq_tree;
  pstres11 += fs.vir_tree;
  for (size_t c = 0; c < fs.gq_tree.size(); ++c) gr[c] += fs.gq_tree[c];
  fs.charges_ready = false;
}

void fmm_dipole_field(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                      const Topology& top, const CheckedSettings& chk, const ListState& ls,
                      const PolarizationState& pol, TreeState& tr, FmmState& fs, const double* x,
                      const double* pm1, double* pm2, const std::function<void()>* then) {
  const FmmSites s = fmm_sites(eopt, pt, st, top, chk, ls);
  ScopedTimer tm(Timer::fmm_muopt_time);
  fmm_muopt(tr.tpol, s, fs, tr.cache, tr.domain_leaf, x, pm1, pm2, pol.nvarc_optimal, 0, then);
}

void fmm_dipole_forces(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                       const Topology& top, const CheckedSettings& chk, const ListState& ls, TreeState& tr,
                       FmmState& fs, const double* x, const double* pm1, double& virt, double* gr) {
  const FmmSites s = fmm_sites(eopt, pt, st, top, chk, ls);
  ScopedTimer tm(Timer::fmm_dipole_time);
  fmm_dipole(tr.tatoms, s, fs, tr.cache, tr.domain_leaf, x, pm1, virt, gr, st.length_optimal);
}

namespace {

// Tree multipoles of order 7 over an isolated structure: the charge pass walks the tree
// before the solve (its Coulomb result is kept for the energy), each sweep walks it for
// the dipoles, and the converged dipoles' forces come from a last walk.
class TreeField final : public LongRangeField {
 public:
  LongRange method() const override { return LongRange::tree; }

  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    fmm_charges(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.tr, v.fs, v.pol, x, eelec);
  }

  void dipole_field(const SweepView& v, int32_t, int32_t, const double* x, const SweepStore&, const double* pm1,
                    double* pm2, double*, double&) const override {
    fmm_dipole_field(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.pol, v.tr, v.fs, x, pm1, pm2);
  }

  bool dipole_field_then(const SweepView& v, int32_t, int32_t, const double* x, const SweepStore&, const double* pm1,
                         double* pm2, double*, double&, const std::function<void()>& then) const override {
    fmm_dipole_field(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.pol, v.tr, v.fs, x, pm1, pm2, &then);
    return true;
  }

  void charge_energy(const ChargeEnergyView& v, const double* x, const double*, double&, double& eqr, double& epr,
                     double* gr) const override {
    fmm_charges_add(v.fs, eqr, v.en.pstres(1, 1), gr);
    enedis_fmm(v.eopt, v.ff, v.st, v.ls, v.dom, v.en, x, epr, gr);
    // The list sum fades the dispersion out before rlimg2 (rpol1 at most here): the
    // pairs beyond get the rest, every one of them, as in the all-pairs sum.
    dispersion_beyond_fade(v.ff, v.st, v.top, x, dispersion_fade_start(v.eopt), v.eopt.dlims, epr,
                           v.en.pstres(1, 1), gr);
  }

  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override {
    fmm_dipole_forces(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.tr, v.fs, f.x, f.pm1, f.virt, f.gr);
    direct_polar_gradient(v, f, false);
  }
};

}  // namespace

const LongRangeField& tree_field() {
  static const TreeField method;
  return method;
}

}  // namespace quendar
