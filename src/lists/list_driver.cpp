#include "lists/list_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"
#include "lists/atom_lists.hpp"
#include "lists/box.hpp"
#include "lists/dipole_store.hpp"
#include "lists/group_lists.hpp"
#include "lists/shells.hpp"
#include "lists/wrapping.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "tree/lookup_tables.hpp"

namespace quendar {

namespace {

struct Radii {
  float re, rlim1, rlim0, rlim0a, rlim1g, rlimd, rlim1a, rlim2a, rlim2s, rlim1s, rlim0s, rlim0s_coop;
};

Radii radii() {
  auto& s = partage;
  double re;
  if (s.modlong == 3 || s.modlong == 4) re = std::max(s.rlimg2, s.rpol1);
  else re = (s.celectric && s.rpol1 < s.rlimg2) ? s.rlimg2 : s.rpol1;
  Radii r{};
  r.re = static_cast<float>(re);
  r.rlim1 = static_cast<float>(re + s.rclh);
  r.rlim0 = static_cast<float>(s.rclh + s.rpol3);
  r.rlim0a = r.rlim1g = static_cast<float>(s.rclh + s.rpol1);
  r.rlimd = static_cast<float>(s.rclh + s.rdamp);
  r.rlim1a = static_cast<float>(s.rclh + s.rlsolv);
  r.rlim2a = static_cast<float>(s.rlsolv + s.rdom);
  r.rlim2s = static_cast<float>(s.rdom + s.rlsat);
  r.rlim1s = static_cast<float>(s.rclh + s.rlsat);
  if (s.clim1) r.rlim0s = static_cast<float>(s.r1sol > s.rpol1 ? s.rclh + s.rpol1 : s.rclh + s.r1sol);
  else r.rlim0s = r.rlim1s;
  r.rlim0s_coop = static_cast<float>(s.rclh + std::min({s.cmes(2), s.r1sol, static_cast<double>(r.rlim1s)}));
  return r;
}

int64_t nearest(double v) { return static_cast<int64_t>(std::round(v)); }

template <class T>
void grow(Array<T>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 1)));
}

void sizing_table() {
  auto& s = partage;
  const int32_t r = parallel.nrampi;
  const int64_t big = std::numeric_limits<int64_t>::max();
  io::put(6, "(a,3(1x,i0))", std::string("    00      "), s.nagroua, s.nagrouc, s.ntot_part);
  auto row = [&](const char* name, int64_t a, int64_t b, int64_t c) {
    io::put(6, "(1x,i0,a,3(1x,i0))", r, std::string(name), a, b, c);
  };
  row(" maxnb_qq   ", s.maxnb_qq, s.ntmax_qq, s.mtmax_qq);
  row(" maxnb_qE   ", s.maxnb_qe, s.ntmax_qe, s.mtmax_qe);
  row(" maxnb_pol  ", s.maxnb_pol, s.ntmax_pol, s.mtmax_pol);
  row(" maxnb_vdw  ", s.maxnb_vdw, s.ntmax_vdw, s.mtmax_vdw);
  io::put(6, "(1x,i0,a,2(1x,i0))", r, std::string(" MAXNB      "), s.maxnb_qq, big);
  row(" maxnb_met  ", s.maxnb_met, s.ntmax_met, s.mtmax_met);
  row(" maxnb_meta ", s.maxnb_meta, s.ntmax_meta, s.mtmax_meta);
  io::put(6, "(a,1x,i0)", std::string(" mulong  "), s.ndsize1);
  io::put(6, "(a,1x,i0)", std::string(" mushort "), s.ndsize2);
  io::put(6, "(a,2(1x,i0))", std::string(" maxnb_level "), r, s.maxnb_level);
  io::put(6, "(a,4(1x,i0))", std::string(" decomp "), malloc_mod.malloc_init, malloc_mod.malloc_rordre,
          malloc_mod.malloc_tordre, malloc_mod.malloc_ewald);
}

void size_lists(bool per_thread) {
  auto& s = partage;
  auto& par = parallel;
  const double f = s.db_list_factor;
  const int32_t nthreads = std::max(par.nthreads, 1);
  s.density = static_cast<float>(s.ntmax_qq) / (s.rmax_qq * s.rmax_qq * s.rmax_qq * s.pi_short);
  const float rlh = static_cast<float>(s.rpolh + s.rdom + s.max_molh_dist);
  s.ntmax_lh = std::max<int64_t>(1, nearest(static_cast<double>(s.density * s.pi_short * rlh * rlh * rlh)));
  if (partage.gbl_natc > partage.gbl_nato) s.mtmax_meta = std::max(s.mtmax_meta, s.nmet_ref);
  if (par.nlproc > 1) s.db_list_factor = nthreads;
  auto t = [](double v) { return static_cast<int64_t>(v); };
  s.maxnb_qq_aa = t((s.mtmax_qq_aa + 2 * s.ntmax_qq) * f);
  s.maxnb_qe_aa = std::max<int64_t>(1, t((s.mtmax_qe_aa + 2 * s.ntmax_qe) * f));
  s.maxnb_pol_aa = std::max<int64_t>(1, t((s.mtmax_pol_aa + 2 * s.ntmax_pol) * f));
  s.maxnb_qq_pp = t((2 * s.ntmax_qq + s.mtmax_qq_pp) * f);
  s.maxnb_qe_pp = t((2 * s.ntmax_qe + s.mtmax_qe_pp + static_cast<int64_t>(s.natc - s.nato + 1) * s.nextc_part) * f);
  s.maxnb_pol_pp = t((s.mtmax_pol_pp + 2 * s.ntmax_pol) * f);
  if (s.npart_level > 0 && s.mtmax_level.allocated()) {
    int64_t m = 0;
    for (int32_t l = 1; l <= s.npart_level; ++l) m = std::max(m, s.mtmax_level(l));
    s.maxnb_level = t((m + 2) * f);
  }
  int64_t a = s.mtmax_meta + 1, b = s.mtmax_vdw + 1, c = s.mtmax_met + 2, h = s.nioxy * s.ntmax_lh;
  if (per_thread) {
    a *= nthreads;
    b *= nthreads;
    c *= nthreads;
    h *= nthreads;
  }
  h = std::max<int64_t>(h, 1);
  s.maxnb_meta = t(2.0 * a * f);
  s.maxnb_met = t(c * f);
  s.maxnb_vdw = t(2.0 * b * f);
  s.maxmb = std::max<int64_t>(8, h + 2);
  s.maxnb_qq = s.maxnb_qq_aa + s.maxnb_qq_pp;
  s.maxnb_pol = s.maxnb_pol_aa + s.maxnb_pol_pp;
  s.maxnb_qe = s.maxnb_qe_aa + s.maxnb_qe_pp;

  auto& m = malloc_mod;
  m.malloc_pol = 4 * (s.nnsize2 + s.nnsize1 + 4 * static_cast<int64_t>(s.nvarc) + 2 * (s.ndsize2 + s.ndsize1));
  m.malloc_rordre = 4 * (s.npart_level * s.maxnb_level + s.maxmb + s.maxnb_qq + s.maxnb_qe + s.maxnb_vdw) +
                    8 * (s.maxnb_met + s.maxnb_meta);
  m.malloc_total = m.malloc_rordre + m.malloc_init + m.malloc_tordre + m.malloc_ewald;
  if (m.malloc_total > s.mem_avail) {
    sizing_table();
    malloc_fail("list_driver.cpp", 0, -1234);
  }
  const double nt = nthreads;
  partage.maxnb_thread_vdw = std::max<int64_t>(1, nearest(s.maxnb_vdw / nt));
  partage.maxnbmet_thread = std::max<int64_t>(1, nearest(s.maxnb_met / nt));
  partage.maxnbmeta_thread = std::max<int64_t>(1, nearest(s.maxnb_meta / nt));

  m.malloc_track = 0;
  grow(s.nbvdw, s.maxnb_qq_aa);
  grow(s.nbvdwe, s.maxnb_qe_aa);
  grow(s.nbalpha, s.maxnb_pol_aa);
  if (s.nato < s.natc) {
    grow(s.nbvdw_pp, s.maxnb_qq_pp);
    grow(s.nbvdwe_pp, s.maxnb_qe_pp);
    grow(s.nbalpha_pp, s.maxnb_pol_pp);
  }
  grow(s.nbpho, s.maxnb_vdw);
  grow(s.nblh, s.maxmb);
  grow(s.nbvmet, s.maxnb_met);
  if (s.c_nbvmeta) grow(s.nbvmeta, s.maxnb_meta);
  if (s.npart_level > 0) grow(s.nb_level, s.maxnb_level * s.npart_level);
  m.malloc_rordre = m.malloc_track;
}

int64_t words(int64_t m, int32_t v) {
  m = std::max<int64_t>(1, m);
  return (2 * m - (2 * m) % v) + v;
}

}  // namespace

void convert_xsp(const Array<double>& x, Array<float>& xsp) {
  auto& s = partage;
  const int32_t n = parallel.nlproc > 1 ? s.natc : s.ntot_part;
  const double* px = x.base();
  float* ps = xsp.base();
  const int32_t* natvdw = s.natvdw.base();
#pragma omp parallel for schedule(static)
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t i = natvdw[k];
    for (int32_t j = 0; j < 3; ++j) ps[3 * i - 2 + j] = static_cast<float>(px[3 * i - 2 + j]);
  }
}

void rordre(bool rebuild, Array<double>& x) {
  auto& s = partage;
  auto& g = partage;
  auto& par = parallel;
  s.c_nbvmeta = false;
  if (perf.c_perfreport) timers_resume(24, "rordre");
  Array<float> xsp(Range(std::max(3 * std::max(g.gbl_ntot_part, s.ntot_part), 3)));
  const Radii r = radii();

  if (s.cfirst) {
    domain_simple_decomposition();
    s.npart_tot(-2) = 0;
    s.npart_tot(-1) = g.gbl_nato;
    s.npart_tot(0) = g.gbl_natc;
    s.nmet_ref = static_cast<int64_t>(s.density * 4.0 * constants::pi * s.rmet_max * s.rmet_max * s.rmet_max / 3.0);
  } else {
    s.nmet_ref = 0;
  }
  const bool per_thread = par.cthreads && par.nlproc == 1;

  if (rebuild) {
    if (s.npart_level > 0) {
      if (!s.mtmax_level.allocated() || s.mtmax_level.size() < s.npart_level) s.mtmax_level.allocate(Range(s.npart_level));
      if (!s.ntmax_level.allocated() || s.ntmax_level.size() < s.npart_level) s.ntmax_level.allocate(Range(s.npart_level));
    }
    if (s.cbox || s.cboxs) pcor(x);
    malloc_mod.malloc_track = 0;
    malloc_mod.malloc_trees = malloc_mod.malloc_track;
    if (s.cstnew) {
      s.maxnb_qq = s.maxnb_qe = s.maxnb_pol = s.maxnb_qq_aa = s.maxnb_qe_aa = s.maxnb_pol_aa = 1;
      s.maxnb_qq_pp = s.maxnb_qe_pp = s.maxnb_pol_pp = s.maxnb_level = s.maxnb_met = s.maxnb_meta = s.maxmb = 1;
      s.ntmax_qq = s.ntmax_qe = s.ntmax_pol = s.ntmax_met = s.ntmax_meta = s.ntmax_lh = s.mtmax_vdw = 0;
      if (s.ntmax_level.allocated()) s.ntmax_level.fill(0);
      s.pi_short = static_cast<float>(4.0 * constants::pi / 3.0);
      const int64_t N = nearest(static_cast<double>(s.dcell(1)) * s.dcell(2) * s.dcell(3) * s.density);
      malloc_mod.malloc_tordre = 4 * ((N + 2) * s.numcel3 + static_cast<int64_t>(par.nthreads) * g.gbl_nato + s.nato);
    }
  }

  for (;;) {
    if (!rebuild) {
      s.ctordre = false;
      partage.c_reacquire_eneri = false;
      convert_xsp(x, xsp);
      s.cstnew = false;
      break;
    }
    if (!s.cstnew) size_lists(per_thread);
    s.ctordre = false;
    partage.c_reacquire_eneri = false;
    s.ntmax_qq = s.ntmax_qe = s.ntmax_vdw = s.ntmax_met = s.ntmax_meta = s.ntmax_pol = s.mtmax_vdw = 0;
    s.cnew_rordre = s.cfirst;
    if (s.cbox_size) defmur(false, x);
    if (partage.tordre_thread.allocated()) partage.tordre_thread.fill(1);
    s.cboxs_reorder = false;
    s.nagrou1 = s.nagrou2 = s.nagroua;
    g.dom_nagrou1 = g.dom_nagrou2 = s.nagroua;
    convert_xsp(x, xsp);

    if (perf.c_perfreport) timers_resume(60, "tordre");
    tordre1(s.cstnew, 1, s.nato, s.rmax_qq, xsp);
    g.gbl_nagrou1 = s.nagrou1;
    g.gbl_nagrou2 = s.nagrou2;
    if (perf.c_perfreport) timers_suspend(60, "tordre");

    const int32_t v = s.n_vec_length;
    s.ntmax_qq = words(s.ntmax_qq, v);
    s.ntmax_qe = words(s.ntmax_qe, v);
    s.ntmax_pol = words(s.ntmax_pol, v);
    s.ntmax_vdw = words(s.ntmax_vdw, v);
    s.ntmax_met = words(s.ntmax_met, v);
    s.ntmax_meta = words(s.ntmax_meta, v);
    s.ntmax_size = static_cast<int32_t>(std::max({s.ntmax_qq, s.ntmax_qe, s.ntmax_pol, s.ntmax_met, s.ntmax_meta}) + v);

    if (!s.cstnew && s.nato > 0 && s.natc > s.nato) {
      const int32_t a = s.natvdw(s.nato);
      if (s.nbmet(s.maxdom, a) > s.maxnb_met) {
        if (par.pmaster_file(par.nrampi))
          io::put(6, "(/,' Depassement de MAXAT*MAXSA dans rordre ',4(i10,1x))", s.nbmet(s.maxdom, a), s.maxnb_met);
        shutdown0("list_driver.cpp", 0);
      }
      if (s.nbmeta(s.maxdom, a) > s.maxnb_meta) {
        if (par.pmaster_file(par.nrampi))
          io::put(6, "(/,' Depassement de MAXAT*MAXSA dans rordre ',4(i10,1x))", s.nbmeta(s.maxdom, a), s.maxnb_meta);
        shutdown0("list_driver.cpp", 0);
      }
    }
    if (s.cstnew) {
      s.cstnew = false;
      continue;
    }
    if (s.ctordre) {
      ++s.db_list_factor;
      io::put(s.stdout_mult_file, "(a,i12)", std::string(" Incresing db_list_factor to "), s.db_list_factor);
      s.cstnew = true;
      continue;
    }
    break;
  }

  const double eps = 2.220446049250313e-16;
  const double rmet_c = s.rmet_max + s.rclh;
  s.nlast = 3;
  if (s.clim1 && static_cast<double>(r.rlim0a) - eps >= rmet_c) s.nlast = 2;
  if (static_cast<double>(r.rlimd) - eps >= rmet_c) s.nlast = 1;
  auto sq = [](float v) { return v * v; };
  ShellRadii r2{sq(r.rlim0), sq(r.rlim0a), sq(r.rlim1g), sq(r.rlim1), sq(r.rlimd),
                sq(r.rlim1a), sq(r.rlim1s), sq(r.rlim0s), sq(r.rlim0s_coop)};
  s.mtmax_vdw = 0;
  s.maxlhf = 0;
  s.ntmax_vdw = 0;
  shell_order(r2, xsp);
  s.ntmax_vdw = std::max<int64_t>(s.ntmax_vdw, 1);

  dipole_store_sizes();
  nmlh(xsp);
  if (perf.c_perfreport) timers_suspend(24, "rordre");
}

}  // namespace quendar
