// The list driver: sizes, builds and orders every pair list before an evaluation.
#include "lists/list_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"
#include "lists/atom_lists.hpp"
#include "lists/box.hpp"
#include "lists/dipole_order.hpp"
#include "lists/dipole_store.hpp"
#include "lists/group_lists.hpp"
#include "lists/pp_lists.hpp"
#include "lists/report.hpp"
#include "lists/shells.hpp"
#include "lists/update_test.hpp"
#include "lists/wrapping.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "tree/domain.hpp"
#include "tree/lookup_tables.hpp"

namespace quendar {

namespace {

struct Radii {
  float re, rlim1, rlim0, rlim0a, rlim1g, rlimd, rlim1a, rlim2a, rlim2s, rlim1s, rlim0s, rlim0s_coop;
};

Radii radii(const EnergyOptions& eopt, const CheckedSettings& chk, const PairTables& pt) {
  double re;
  if (chk.modlong == LongRange::ewald || chk.modlong == LongRange::groups) re = std::max(eopt.rlimg2, eopt.rpol1);
  else re = (eopt.celectric && eopt.rpol1 < eopt.rlimg2) ? eopt.rlimg2 : eopt.rpol1;
  Radii r{};
  r.re = static_cast<float>(re);
  r.rlim1 = static_cast<float>(re + pt.rclh);
  r.rlim0 = static_cast<float>(pt.rclh + pt.rpol3);
  r.rlim0a = r.rlim1g = static_cast<float>(pt.rclh + eopt.rpol1);
  r.rlimd = static_cast<float>(pt.rclh + pt.rdamp);
  r.rlim1a = static_cast<float>(pt.rclh + pt.rlsolv);
  r.rlim2a = static_cast<float>(pt.rlsolv + pt.rdom);
  r.rlim2s = static_cast<float>(pt.rdom + pt.rlsat);
  r.rlim1s = static_cast<float>(pt.rclh + pt.rlsat);
  if (eopt.clim1) r.rlim0s = static_cast<float>(pt.r1sol > eopt.rpol1 ? pt.rclh + eopt.rpol1 : pt.rclh + pt.r1sol);
  else r.rlim0s = r.rlim1s;
  r.rlim0s_coop = static_cast<float>(pt.rclh + std::min({pt.cmes(2), pt.r1sol, static_cast<double>(r.rlim1s)}));
  return r;
}

int64_t nearest(double v) { return static_cast<int64_t>(std::round(v)); }

// A list written in unit regions with room after each, or one whose room is a bound
// far above what it holds: a fresh block stays on small pages (before anything touches
// it), so that only the pages of the words written are resident (a huge page would be
// resident whole once one word of it is written).
template <class T>
void grow_regions(Array<T>& a, int64_t n) {
  if (a.allocated() && a.size() >= n) return;
  grow_with_headroom(a, n);
  keep_small_pages(a.data(), static_cast<size_t>(a.size()) * sizeof(T));
}

void size_lists(EnergyOptions& eopt, const RunState& run, const GroupState& grp, const StructureState& st,
                const ForceFieldState& ff, ListState& ls, bool per_thread) {
  auto& par = parallel;
  const double f = eopt.db_list_factor;
  const int32_t nthreads = team();
  ls.density = static_cast<float>(ls.ntmax_qq) / (ls.rmax_qq * ls.rmax_qq * ls.rmax_qq * ls.pi_short);
  const float rlh = static_cast<float>(ff.rpolh + ff.rdom + ff.max_molh_dist);
  ls.ntmax_lh = std::max<int64_t>(1, nearest(static_cast<double>(ls.density * ls.pi_short * rlh * rlh * rlh)));
  if (st.natc > st.nato) ls.mtmax_meta = std::max(ls.mtmax_meta, ls.nmet_ref);
  if (par.nlproc > 1) eopt.db_list_factor = nthreads;
  auto t = [](double v) { return static_cast<int64_t>(v); };
  // Atom lists: the words of the last pass (exact after a counting pass) plus headroom.
  const int32_t fi = eopt.db_list_factor;
  // With the dipole and field rows in nbvdw's array, its room holds the dipole and
  // field words that are not shared (counted in mtmax_pol_aa and mtmax_qe_aa, each with
  // its two end marks) as well.
  ls.maxnb_qq_aa = list_room(ls.mtmax_qq_aa + (ls.pol_in_vdw ? ls.mtmax_pol_aa - 2 : 0) +
                                 (ls.field_in_vdw ? ls.mtmax_qe_aa - 2 : 0),
                             fi, nthreads);
  ls.maxnb_qe_aa = ls.field_in_vdw ? 1 : list_room(ls.mtmax_qe_aa, fi, nthreads);
  ls.maxnb_pol_aa = ls.pol_in_vdw ? ls.maxnb_qq_aa : list_room(ls.mtmax_pol_aa, fi, nthreads);
  ls.maxnb_qq_pp = t((2 * ls.ntmax_qq + ls.mtmax_qq_pp) * f);
  ls.maxnb_qe_pp = t((2 * ls.ntmax_qe + ls.mtmax_qe_pp + static_cast<int64_t>(st.natc - st.nato + 1) * st.nextc_part) * f);
  ls.maxnb_pol_pp = t((ls.mtmax_pol_pp + 2 * ls.ntmax_pol) * f);
  if (eopt.npart_level > 0 && ls.mtmax_level.allocated()) {
    int64_t m = 0;
    for (int32_t l = 1; l <= eopt.npart_level; ++l) m = std::max(m, ls.mtmax_level(l));
    ls.maxnb_level = t((m + 2) * f);
  }
  int64_t a = ls.mtmax_meta + 1, b = ls.mtmax_vdw + 1, c = ls.mtmax_met + 2, h = grp.nioxy * ls.ntmax_lh;
  if (per_thread) {
    a *= nthreads;
    b *= nthreads;
    c *= nthreads;
    h *= nthreads;
  }
  h = std::max<int64_t>(h, 1);
  ls.maxnb_meta = t(2.0 * a * f);
  ls.maxnb_met = t(c * f);
  ls.maxnb_vdw = t(2.0 * b * f);
  ls.maxmb = std::max<int64_t>(8, h + 2);
  ls.maxnb_qq = ls.maxnb_qq_aa + ls.maxnb_qq_pp;
  ls.maxnb_pol = ls.maxnb_pol_aa + ls.maxnb_pol_pp;
  ls.maxnb_qe = ls.maxnb_qe_aa + ls.maxnb_qe_pp;

  auto& m = malloc_mod;
  m.malloc_pol = 4 * (ls.nnsize2 + ls.nnsize1 + 4 * static_cast<int64_t>(st.nvarc) + 2 * (ls.ndsize2 + ls.ndsize1));
  m.malloc_rordre = 4 * (eopt.npart_level * ls.maxnb_level + ls.maxmb + ls.maxnb_qq + ls.maxnb_qe + ls.maxnb_vdw) +
                    8 * (ls.maxnb_met + ls.maxnb_meta);
  m.malloc_total = m.malloc_rordre + m.malloc_init + m.malloc_tordre + m.malloc_ewald;
  if (m.malloc_total > run.mem_avail) {
    report_list_sizes(message_unit(), ff, st, ls);
    malloc_fail("list_driver.cpp", 0, -1234);
  }
  const double nt = nthreads;
  ls.maxnb_thread_vdw = std::max<int64_t>(1, nearest(ls.maxnb_vdw / nt));

  m.malloc_track = 0;
  // The sizes follow the last build's counts, which creep up from one build to the
  // next: every list grows with headroom.
  grow_regions(ls.nbvdw, ls.maxnb_qq_aa);
  if (ls.field_in_vdw)
    ls.nbvdwe.deallocate();
  else
    grow_regions(ls.nbvdwe, ls.maxnb_qe_aa);
  if (ls.pol_in_vdw)
    ls.nbalpha.deallocate();
  else
    grow_regions(ls.nbalpha, ls.maxnb_pol_aa);
  if (st.nato < st.natc) {
    grow_with_headroom(ls.nbvdw_pp, ls.maxnb_qq_pp);
    grow_with_headroom(ls.nbvdwe_pp, ls.maxnb_qe_pp);
    grow_with_headroom(ls.nbalpha_pp, ls.maxnb_pol_pp);
  }
  // The metal partners of the pseudo-particles in per-thread regions, and the groups'
  // partners within a bound from the density (on a water box the groups' words fill
  // a small part of its first huge page, which was resident whole).
  grow_regions(ls.nbpho, ls.maxnb_vdw);
  grow_regions(ls.nblh, ls.maxmb);
  grow_regions(ls.nbvmet, ls.maxnb_met);
  if (ls.c_nbvmeta) grow_regions(ls.nbvmeta, ls.maxnb_meta);
  if (eopt.npart_level > 0) grow_with_headroom(ls.nb_level, ls.maxnb_level * eopt.npart_level);
  m.malloc_rordre = m.malloc_track;
}

// Words of a list segment of m pairs (at least one), padded to the vector length.
int64_t words(int64_t m, int32_t v) { return pad_length(2 * std::max<int64_t>(1, m), v); }

}  // namespace

ShellRadii shell_radii(const EnergyOptions& eopt, const CheckedSettings& chk, const PairTables& pt, int32_t& nlast) {
  const Radii r = radii(eopt, chk, pt);
  // The innermost shell of the pseudo-particles' charge-field list that still holds
  // every pair within the largest metal range.
  const double eps = 2.220446049250313e-16;
  const double rmet_c = pt.rmet_max + pt.rclh;
  nlast = 3;
  if (eopt.clim1 && static_cast<double>(r.rlim0a) - eps >= rmet_c) nlast = 2;
  if (static_cast<double>(r.rlimd) - eps >= rmet_c) nlast = 1;
  auto sq = [](float v) { return v * v; };
  return ShellRadii{sq(r.rlim0), sq(r.rlim0a), sq(r.rlim1g), sq(r.rlim1), sq(r.rlimd),
                    sq(r.rlim1a), sq(r.rlim1s), sq(r.rlim0s), sq(r.rlim0s_coop)};
}

void convert_xsp(const StructureState& st, const Array<double>& x, Array<float>& xsp) {
  const int32_t n = parallel.nlproc > 1 ? st.natc : st.ntot_part;
  const double* px = x.base();
  float* ps = xsp.base();
  const int32_t* natvdw = st.natvdw.base();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t i = natvdw[k];
    for (int32_t j = 0; j < 3; ++j) ps[3 * i - 2 + j] = static_cast<float>(px[3 * i - 2 + j]);
  }
}

void rordre(Partage& p, bool rebuild, Array<double>& x) {
  ScopedTimer t_rordre(Timer::rordre);
  // The atom lists keep a partner in the low bits of one word (pair_word) while every
  // particle number fits there, else in a word of its own (WidePairs), for the whole
  // structure.
  if (p.cfirst) {
    const int64_t nparticles = std::max(p.natc, p.ntot_part);
    const bool wide = nparticles >= pair_partner_limit || p.wide_pairs_asked;
    // The lists of a domain-decomposed run are written in the packed form only.
    if (wide && parallel.nlproc > 1)
      fatal("(//,' Error rordre : ',i0,' particles, the pair lists of a run of several processes hold at most ',i0,"
            "', must stop',//)",
            nparticles, pair_partner_limit - 1);
    if (wide != p.wide_pairs) {
      // Lists of the other form are of no use.
      p.nbvdw.deallocate();
      p.nbvdwe.deallocate();
      p.nbalpha.deallocate();
    }
    p.wide_pairs = wide;
  }
  auto& par = parallel;
  Themes t(p);
  p.c_nbvmeta = false;
  Array<float> xsp(Range(std::max(3 * p.ntot_part, 3)));
  const Radii r = radii(t.eopt, t.chk, t.ff);

  if (p.cfirst) {
    domain_simple_decomposition(t.eopt, t.run, t.st, t.ff, t.ls, t.tr, t.dom);
    p.npart_tot(-2) = 0;
    p.npart_tot(-1) = p.nato;
    p.npart_tot(0) = p.natc;
    p.nmet_ref = static_cast<int64_t>(p.density * 4.0 * constants::pi * p.rmet_max * p.rmet_max * p.rmet_max / 3.0);
  } else {
    p.nmet_ref = 0;
  }
  const bool per_thread = par.cthreads && par.nlproc == 1;
  if (rebuild || p.cfirst) ++p.list_generation;
  ++p.shell_generation;

  if (rebuild) {
    if (p.npart_level > 0) {
      if (!p.mtmax_level.allocated() || p.mtmax_level.size() < p.npart_level) p.mtmax_level.allocate(Range(p.npart_level));
      if (!p.ntmax_level.allocated() || p.ntmax_level.size() < p.npart_level) p.ntmax_level.allocate(Range(p.npart_level));
    }
    if (p.cbox || p.cboxs) pcor(t.eopt, t.copt, t.run, t.st, t.top, t.rt, t.ls, t.dom, x);
    malloc_mod.malloc_track = 0;
    if (p.cfmm) {
      // Ghost margin: the list reach of every kind of pair.
      const double rmax =
          p.rdom + std::max({static_cast<double>(r.re), p.rpol3, p.rpol1, p.rlsolv, p.rlsat});
      const DomainSettings ds = domain_settings(t.st, t.top, t.grp, t.ff, t.en, t.chk, t.run);
      domain_decomposition(t.eopt, ds, t.st, t.ff, t.ls, t.tr, t.dom, x, rmax, true);
    }
    malloc_mod.malloc_trees = malloc_mod.malloc_track;
    if (p.cstnew) {
      p.maxnb_qq = p.maxnb_qe = p.maxnb_pol = p.maxnb_qq_aa = p.maxnb_qe_aa = p.maxnb_pol_aa = 1;
      p.maxnb_qq_pp = p.maxnb_qe_pp = p.maxnb_pol_pp = p.maxnb_level = p.maxnb_met = p.maxnb_meta = p.maxmb = 1;
      p.ntmax_qq = p.ntmax_qe = p.ntmax_pol = p.ntmax_met = p.ntmax_meta = p.ntmax_lh = p.mtmax_vdw = 0;
      if (p.ntmax_level.allocated()) p.ntmax_level.fill(0);
      p.pi_short = static_cast<float>(4.0 * constants::pi / 3.0);
      const int64_t N = nearest(static_cast<double>(p.dcell(1)) * p.dcell(2) * p.dcell(3) * p.density);
      malloc_mod.malloc_tordre = 4 * ((N + 2) * p.numcel3 + static_cast<int64_t>(par.nthreads) * p.nato + p.nato);
    }
  }

  // The pseudo-particle slots of the dipole solver are re-sorted by this pass.
  const bool keep_dipoles = rebuild && p.cdyn && p.dom_natc > p.dom_nato;
  if (keep_dipoles) pm_absolute_order(t.eopt, t.ff, t.dom, t.st, t.pol, t.sv, true, p.nagrou1, p.nagrou2);
  for (;;) {
    if (!rebuild) {
      p.ctordre = false;
      p.c_reacquire_eneri = false;
      convert_xsp(t.st, x, xsp);
      p.cstnew = false;
      break;
    }
    // The dipole solver's pair stores were formed for the lists about to change: before
    // a counting pass, whose rows kept for the filling pass are the builder's largest
    // work array, their room goes back (the next solve grows it again). So do the pages
    // of the atom lists, whose rows the filling pass writes anew (the arrays are kept
    // for it): the rows kept then take the room of the old rows rather than adding to
    // it. Counting passes are rare (the first build, a region that overflowed), so that
    // the steps do not pay for the room taken afresh.
    if (p.cstnew) {
      p.sweep_pairs.release_rooms();
      for (Array<int32_t>* a : {&t.ls.nbvdw, &t.ls.nbvdwe, &t.ls.nbalpha})
        release_pages(a->data(), static_cast<size_t>(a->size()) * sizeof(int32_t));
    }
    if (!p.cstnew) size_lists(t.eopt, t.run, t.grp, t.st, t.ff, t.ls, per_thread);
    p.ctordre = false;
    p.c_reacquire_eneri = false;
    p.ntmax_qq = p.ntmax_qe = p.ntmax_vdw = p.ntmax_met = p.ntmax_meta = p.ntmax_pol = p.mtmax_vdw = 0;
    p.cnew_rordre = p.cfirst;
    if (p.cbox_size) cell_grids(t.eopt, t.st, t.ff, t.ls);
    if (p.tordre_thread.allocated()) p.tordre_thread.fill(1);
    p.cboxs_reorder = false;
    p.nagrou1 = p.nagrou2 = p.nagroua;
    p.dom_nagrou1 = p.dom_nagrou2 = p.nagroua;
    convert_xsp(t.st, x, xsp);

    {
      ScopedTimer t_tordre(Timer::tordre);
      // The filling pass writes the atom rows cut into their shells.
      int32_t nlast = 0;
      const ShellRadii rs = shell_radii(t.eopt, t.chk, t.ff, nlast);
      const AtomCuts cuts[2] = {atom_cuts(t.eopt, t.chk, t.ff, rs, false), atom_cuts(t.eopt, t.chk, t.ff, rs, true)};
      tordre1(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, p.cstnew, 1, p.nato, p.rmax_qq, xsp, cuts);
      tordre2(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, p.cstnew, r.rlim2a, r.rlim2s, p.rmax_qq, p.nato + 1, p.natc, xsp);
      for (int32_t l = 1; l <= p.npart_level; ++l)
        tordre3(t.eopt, t.ff, t.st, t.ls, t.sv, p.cstnew, l, p.npart_tot(l - 1) + 1, p.npart_tot(l), xsp);
    }

    const int32_t v = p.n_vec_length;
    p.ntmax_qq = words(p.ntmax_qq, v);
    p.ntmax_qe = words(p.ntmax_qe, v);
    p.ntmax_pol = words(p.ntmax_pol, v);
    p.ntmax_vdw = words(p.ntmax_vdw, v);
    p.ntmax_met = words(p.ntmax_met, v);
    p.ntmax_meta = words(p.ntmax_meta, v);
    p.ntmax_size = static_cast<int32_t>(std::max({p.ntmax_qq, p.ntmax_qe, p.ntmax_pol, p.ntmax_met, p.ntmax_meta}) + v);

    if (!p.cstnew && p.nato > 0 && p.natc > p.nato) {
      const int32_t a = p.natvdw(p.nato);
      if (p.nbmet(p.maxdom, a) > p.maxnb_met)
        fatal("(/,' Depassement de MAXAT*MAXSA dans rordre ',4(i10,1x))", p.nbmet(p.maxdom, a),
              p.maxnb_met);
      if (p.nbmeta(p.maxdom, a) > p.maxnb_meta)
        fatal("(/,' Depassement de MAXAT*MAXSA dans rordre ',4(i10,1x))", p.nbmeta(p.maxdom, a),
              p.maxnb_meta);
    }
    if (p.cstnew) {
      p.cstnew = false;
      continue;
    }
    if (p.ctordre) {
      ++p.db_list_factor;
      report_list_factor(p.stdout_mult_file, p.db_list_factor);
      p.cstnew = true;
      continue;
    }
    break;
  }
  if (keep_dipoles) pm_absolute_order(t.eopt, t.ff, t.dom, t.st, t.pol, t.sv, false, p.nagrou1, p.nagrou2);

  const ShellRadii r2 = shell_radii(t.eopt, t.chk, t.ff, p.nlast);
  p.mtmax_vdw = 0;
  p.maxlhf = 0;
  p.ntmax_vdw = 0;
  shell_order(t.eopt, t.st, t.chk, t.ff, t.ls, r2, xsp, p.stdout_mult_file, rebuild);
  p.ntmax_vdw = std::max<int64_t>(p.ntmax_vdw, 1);

  dipole_store_sizes(t.eopt, t.dopt, t.st, t.chk, t.ff, t.ls, t.en);
  // The field rows' shells were cut at xsp above (or by the builder).
  nmlh(t.eopt, t.aopt, t.st, t.top, t.ff, t.grp, t.ls, xsp, atom_cuts(t.eopt, t.chk, t.ff, r2, false).field);
  // The positions the shells (and, on a rebuild, the rows) were made at, for the
  // update test of the dynamics.
  keep_list_positions(t.st, x, rebuild, t.ls);
}

}  // namespace quendar
