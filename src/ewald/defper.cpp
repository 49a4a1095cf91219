// Ewald parameters: alpha from erfc(alpha rc)/rc <= precision, reciprocal cut-off,
// plain-Ewald vectors, SPME mesh with its B-spline moduli, self-energy of the charges.
#include "ewald/defper.hpp"

#include <cmath>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "ewald/bspline.hpp"
#include "ewald/report.hpp"
#include "state/constants.hpp"

namespace quendar {

void coef_grid_pme(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew) {
  const int32_t nkx = ew.nkx, nky = ew.nky, nkz = ew.nkz, n = eopt.nspline, nh = nkx / 2 + 1;
  const double c = 1.0 / (constants::pi * box.vbox);
  // |b(m)|² of the first `count` indices of an axis of k points, 0 on the Nyquist plane.
  auto moduli = [&](int32_t k, int32_t count, double scale) {
    std::vector<double> b(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const int32_t m = mesh_frequency(i, k);
      b[static_cast<size_t>(i)] =
          (-k < 2 * m && 2 * m < k) ? std::norm(coefb(ew.ci_spline, ew.cfact_spline_0, n, m, k)) : 0.0;
      b[static_cast<size_t>(i)] = scale * b[static_cast<size_t>(i)];
    }
    return b;
  };
  ew.bmod_x = moduli(nkx, nh, 1.0);
  ew.bmod_y = moduli(nky, nky, 1.0);
  ew.bmod_z = moduli(nkz, nkz, c);
  influence_tables(box, ew, 1.0);
}

void influence_tables(const StructureBox& box, EwaldState& ew, double v_correction) {
  const int32_t nkx = ew.nkx, nky = ew.nky, nkz = ew.nkz, nh = nkx / 2 + 1;
  const double rdx = 1.0 / box.dlx, rdy = 1.0 / box.dly, rdz = 1.0 / box.dlz;
  auto components = [](int32_t k, int32_t count, double rd) {
    std::vector<double> m(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) m[static_cast<size_t>(i)] = mesh_frequency(i, k) * rd;
    return m;
  };
  ew.mrec_x = components(nkx, nh, rdx);
  ew.mrec_y = components(nky, nky, rdy);
  ew.mrec_z = components(nkz, nkz, rdz);
  const size_t np = half_spectrum(ew);
  ew.gf.resize(np);
  double* gf = ew.gf.data();
  const double *mx = ew.mrec_x.data(), *my = ew.mrec_y.data(), *mz = ew.mrec_z.data();
  const double *bx = ew.bmod_x.data(), *by = ew.bmod_y.data(), *bz = ew.bmod_z.data();
  const double pi2per = ew.pi2per;
  const int32_t nt = np < 512 ? 1 : team();
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int32_t iz = 0; iz < nkz; ++iz) {
    for (int32_t iy = 0; iy < nky; ++iy) {
      const double byz = by[iy] * bz[iz];
      double* row = gf + static_cast<size_t>(nh) * (iy + static_cast<size_t>(nky) * iz);
      for (int32_t hx = 0; hx < nh; ++hx) {
        const double s = mesh_m2(mx[hx], my[iy], mz[iz]);
        row[hx] = std::exp(-pi2per * s) * v_correction / s * (bx[hx] * byz);
      }
    }
  }
  gf[0] = 0.0;
}

void ewald_constants(double alpha, EwaldState& ew) {
  ew.aper = alpha;
  ew.aper2 = alpha * alpha;
  ew.aper3 = ew.aper2 * alpha;
  ew.aper4 = ew.aper2 * ew.aper2;
  const double rsqpi = 1.0 / std::sqrt(constants::pi);
  ew.gper1 = 2.0 * alpha * rsqpi;
  ew.gper2 = 4.0 * ew.aper3 * rsqpi;
  ew.gper3 = 8.0 * ew.aper4 * alpha * rsqpi;
  ew.fmg2 = ew.gper2 / 3.0;
}

namespace {

// Reciprocal cut-off index: first k with exp(-(pi q/alpha)²)/q² <= eps, q = k sqrt3/Lmax.
int32_t reciprocal_cut(double lmax, double alpha, double eps) {
  const double dq = std::sqrt(3.0) / lmax;
  for (int32_t k = 1; k <= 100001; ++k) {
    const double q = k * dq;
    const double t = constants::pi * q / alpha;
    if (std::exp(-t * t) / (q * q) <= eps) return k;
  }
  fatal("(//,' Erreur computing maxper in defper, must stop ',//)");
}

}  // namespace

void reciprocal_vectors(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew) {
  const double lmax = std::max({box.dlx, box.dly, box.dlz});
  const double eps = eopt.epsdir;
  const int32_t kcut = reciprocal_cut(lmax, ew.aper, eps);
  ew.maxper = kcut;
  const double dq = std::sqrt(3.0) / lmax;
  ew.dveck.clear();
  ew.gfexp.clear();
  // Both m and -m are kept; the zero vector never. The cut-off index belongs to
  // |m| = K sqrt3/Lmax, so the index range of each axis covers that sphere.
  const double qcut = kcut * dq;
  const double ex = std::ceil(qcut * box.dlx), ey = std::ceil(qcut * box.dly), ez = std::ceil(qcut * box.dlz);
  // The weight exp(-pi2per m²)/m² falls strictly with m², so the kept vectors fill a
  // sphere m² < m2cut. Far from its surface the test is decided without the
  // exponential; within a relative band of 1e-9 (where the weight differs from eps
  // by far more than its rounding) it is evaluated as before, so the same vectors
  // are kept in the same order.
  const auto kept = [&](double m2) { return std::exp(-ew.pi2per * m2) / m2 >= eps; };
  double inner = 0.0, outer = -1.0;  // outer < 0: evaluate every vector
  if (eps > 0.0 && std::isfinite(eps) && std::isfinite(ew.pi2per) && ew.pi2per > 0.0) {
    double lo = 0.0, hi = 1.0;
    while (kept(hi) && hi < 1e300) hi *= 2.0;
    for (int it = 0; it < 200 && hi - lo > 1e-15 * hi; ++it) {
      const double mid = 0.5 * (lo + hi);
      (kept(mid) ? lo : hi) = mid;
    }
    if (!kept(hi)) inner = lo * (1.0 - 1e-9), outer = hi * (1.0 + 1e-9);
  }
  // The vectors kept: those of the sphere when its radius is known, else every
  // vector of the index box searched. The plain sum costs this many terms per atom
  // at every energy, and its count grows with the box volume, so a box that would
  // need more than max_plain_vectors is refused here, before any is made: no sound
  // input needs that many, and a large box is the particle-mesh method's case. The
  // search itself (the index box, about twice the sphere) is bounded alike.
  const double vol = box.dlx * box.dly * box.dlz;
  const double searched = (2.0 * ex + 1.0) * (2.0 * ey + 1.0) * (2.0 * ez + 1.0);
  const double count = outer > 0.0 ? 4.18879 * outer * std::sqrt(outer) * vol * 1.01 + 64.0 : searched;
  // With the particle-mesh method on, the plain vectors are made only for the
  // potential at the sites, which has no mesh form: the advice differs.
  if ((!(count <= max_plain_vectors) || !(searched <= 8.0 * max_plain_vectors)) && !eopt.cpme)
    fatal("(//,' Error : the plain Ewald sum of the box ',es10.4,' x ',es10.4,' x ',es10.4,' A would hold about ',"
          "es8.2,' reciprocal vectors, more than ',i0,'; set PME : Yes (the particle-mesh method) for so large a box, "
          "must stop',//)",
          box.dlx, box.dly, box.dlz, count, max_plain_vectors);
  if (!(count <= max_plain_vectors) || !(searched <= 8.0 * max_plain_vectors))
    fatal("(//,' Error : the plain Ewald sum of the box ',es10.4,' x ',es10.4,' x ',es10.4,' A would hold about ',"
          "es8.2,' reciprocal vectors, more than ',i0,'; the potential at the sites (type de potentiel 1) sums its ',"
          "'reciprocal part over them also with PME : Yes; set type de potentiel to 2 or 0 for so large a box, "
          "must stop',//)",
          box.dlx, box.dly, box.dlz, count, max_plain_vectors);
  const int32_t kx = static_cast<int32_t>(ex), ky = static_cast<int32_t>(ey), kz = static_cast<int32_t>(ez);
  if (outer > 0.0) ew.dveck.reserve(3 * static_cast<size_t>(count));
  for (int32_t nx = -kx; nx <= kx; ++nx)
    for (int32_t ny = -ky; ny <= ky; ++ny)
      for (int32_t nz = -kz; nz <= kz; ++nz) {
        if (nx == 0 && ny == 0 && nz == 0) continue;
        const double mx = nx / box.dlx, my = ny / box.dly, mz = nz / box.dlz;
        const double m2 = mx * mx + my * my + mz * mz;
        if (outer > 0.0 && m2 > outer) continue;
        if ((outer > 0.0 && m2 < inner) || kept(m2)) {
          ew.dveck.push_back(mx);
          ew.dveck.push_back(my);
          ew.dveck.push_back(mz);
        }
      }
  ew.nveck = static_cast<int32_t>(ew.dveck.size() / 3);
  ew.spm.deallocate();
  ew.spm.allocate(Range(0, std::max(ew.nveck - 1, 0)));
  ew.gfexp.resize(static_cast<size_t>(ew.nveck));
  for (int32_t i = 0; i < ew.nveck; ++i) {
    const double* m = &ew.dveck[3 * static_cast<size_t>(i)];
    const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    ew.gfexp[static_cast<size_t>(i)] = std::exp(-ew.pi2per * m2) / m2;
  }
}

void defper(int32_t out, const EnergyOptions& eopt,
            const RunState& run, StructureState& st, EwaldState& ew, bool cwrite) {
  st.nimag = 27;
  ew.nveck = 0;
  if (!st.cbox || st.cboxs) return;
  ew.vbox_nhpdim_old = st.vbox;
  ew.vbox2 = 2.0 / st.vbox;
  const double lmax = std::max({st.dlx, st.dly, st.dlz});
  const double rc = eopt.rlimg2;
  const double eps = eopt.epsdir;
  if (eps == 0.0) fatal("(//,' Direct sum precision set to zero, must stop ',//)");

  // Smallest alpha, in steps of 0.01 up to 5, whose real-space tail is within eps.
  double alpha = 5.0;
  for (int32_t i = 1; i <= 500; ++i) {
    const double a = i / 100.0;
    if (std::erfc(a * rc) / rc <= eps) {
      alpha = a;
      break;
    }
  }
  ewald_constants(alpha, ew);
  const double rsqpi = 1.0 / std::sqrt(constants::pi);
  st.fmg2 = ew.fmg2;
  ew.pi2per = constants::pi * constants::pi / ew.aper2;

  if (!eopt.cpme) {
    reciprocal_vectors(eopt, st, ew);
    if (cwrite) report_ewald(out, eopt, ew, run.cfirst_fftw_pme);
  } else {
    ew.maxper = reciprocal_cut(lmax, ew.aper, eps);
    ew.dveck.clear();
    ew.gfexp.clear();
    const int32_t n = eopt.nspline;
    if (n < 4 || n > 12)
      fatal("(/,' Ordre des B-splines SPME hors de 4 a 12 : ',i0,/)", n);
    if (!(eopt.rpme > 0.0)) fatal("(/,' Taille de grille pour PME trop faible ',/)");
    ew.ci_spline.resize(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) ew.ci_spline[static_cast<size_t>(i - 1)] = i;
    ew.cfact_spline_0 = spline_coefficients(n);
    ew.cfact_spline_1 = spline_coefficients(n - 1);
    ew.cfact_spline_2 = spline_coefficients(n - 2);
    const int32_t nkx = mesh_points(st.dlx, eopt.rpme), nky = mesh_points(st.dly, eopt.rpme),
                  nkz = mesh_points(st.dlz, eopt.rpme);
    // The stencil wraps by one period only: every edge needs at least n points.
    if (nkx / 2 == 0 || nky / 2 == 0 || nkz / 2 == 0 || nkx < n || nky < n || nkz < n)
      fatal("(/,' Taille de grille pour PME trop faible ',/)");
    const bool remake = run.cfirst_fftw_pme || nkx != ew.nkx || nky != ew.nky || nkz != ew.nkz;
    ew.nkx = nkx;
    ew.nky = nky;
    ew.nkz = nkz;
    ew.nlx = nkx / 2;
    ew.nly = nky / 2;
    ew.nlz = nkz / 2;
    if (cwrite) report_ewald(out, eopt, ew, remake);
    if (remake) {
      const size_t np = static_cast<size_t>(nkx) * nky * nkz;
      ew.qr.assign(np, 0.0);
      ew.x_pme_rec.assign(3 * static_cast<size_t>(std::max(st.ntot_part, st.nato)), 0.0);
      ew.x_pme_raw.clear();
      ew.fft.reset();  // new plans on the next reciprocal call
    }
    coef_grid_pme(eopt, st, ew);
  }

  // Self-energy of the atom charges.
  double q2 = 0.0;
  for (int32_t i = 1; i <= st.nato; ++i) q2 += st.qq(i) * st.qq(i);
  ew.eself0 = -constants::coulomb * ew.aper * rsqpi * q2;
}

}  // namespace quendar
