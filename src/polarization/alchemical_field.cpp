#include "polarization/alchemical_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/parallel.hpp"

namespace quendar {

namespace {

// Quintic switch 1 + t^3 (15 t - 10 - 6 t^2): 1 at t = 0, 0 at t = 1.
double quintic(double t) { return 1.0 + t * t * t * (15.0 * t - 10.0 - 6.0 * t * t); }

constexpr double tiny_s2 = 2.220446049250313e-16;
constexpr double tiny_s3 = 3.308722450212111e-24;
constexpr double tiny_s = 1.4901161193847656e-08;

}  // namespace

void champe(const AlchemyOptions& aopt, const EnergyOptions& eopt, const StructureState& st, const Topology& top,
            const CheckedSettings& chk, const ForceFieldState& ff, const GroupState& grp, const ListState& ls, RunState& run,
            AlchemyState& al, bool cflag, double cvalue, const double* x, double* eelec) {
  const int32_t nalch = aopt.nalch;
  if (run.cfirst_champe) {
    al.malch1.clear();
    if (nalch < 1) {
      run.cnopol_alc = false;
    } else {
      bool polar = false;
      for (int32_t k = 1; k <= nalch; ++k) {
        const int32_t i = aopt.malch(1, k);
        if (st.npere(i)) al.malch1.push_back(k);
        polar = polar || (st.npera.allocated() && st.npera(i));
      }
      run.cnopol_alc = !al.malch1.empty() || polar;
    }
  }
  auto pos = [&](int32_t i, int c) { return x[3 * (i - 1) + c]; };
  const double rdamp2 = ff.rdamp * ff.rdamp;

  // Polarizable atoms: the damped field of the charged sites, central image, no cut-off;
  // a site excluded from the atom's charge-field interactions adds nothing.
  const int32_t nal1 = static_cast<int32_t>(al.malch1.size());
  if (nal1 > 0) {
    const int32_t npol = ff.nagroua;
#pragma omp parallel num_threads(team())
    {
      std::vector<double> mask(static_cast<size_t>(st.natc) + 1, 1.0);
#pragma omp for schedule(guided, 1)
      for (int32_t k = 1; k <= npol; ++k) {
        const int32_t i = k;
        const int32_t nex = top.nmexce.allocated() ? top.nmexce(i) : 0;
        for (int32_t q = 1; q <= nex; ++q) mask[static_cast<size_t>(st.natet(top.naexce(q, i)))] = 0.0;
        double e[3] = {0.0, 0.0, 0.0};
        for (int32_t m = 0; m < nal1; ++m) {
          const int32_t j = aopt.malch(1, al.malch1[static_cast<size_t>(m)]);
          const double d[3] = {pos(i, 0) - pos(j, 0), pos(i, 1) - pos(j, 1), pos(i, 2) - pos(j, 2)};
          double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc1(i) + st.rvwalc1(j);
          double s, s3;
          if (s2 < tiny_s2 || std::isnan(s2)) {
            s2 = tiny_s2;
            s3 = tiny_s3;
            s = tiny_s;
          } else {
            s = std::sqrt(s2);
            s3 = s2 * s;
          }
          double f = st.qe(j) * mask[static_cast<size_t>(j)];
          if (s2 < rdamp2) {
            double damp = std::exp(-ff.adamp(200 * st.ntype(i) + st.ntype(j)) * s3);
            if (s > chk.rmind) damp *= quintic((s - chk.rmind) * eopt.dlims);
            f *= 1.0 - damp;
          }
          for (int c = 0; c < 3; ++c) e[c] += f * d[c] / s3;
        }
        for (int c = 0; c < 3; ++c) eelec[3 * (k - 1) + c] += cvalue * e[c];
        for (int32_t q = 1; q <= nex; ++q) mask[static_cast<size_t>(st.natet(top.naexce(q, i)))] = 1.0;
      }
    }
  }

  // Images of the site atoms that the pseudo-particles can reach across the box faces.
  const bool pseudo = st.natc > st.nato;
  if (cflag && pseudo) {
    const int32_t nimag = 27;
    al.nper_alc.deallocate();
    al.nper_alc.allocate(Range(0, 3 * nimag), Range(1, std::max(1, nalch)));
    const double half[3] = {st.dlx / 2.0, st.dly / 2.0, st.dlz / 2.0};
    for (int32_t k = 1; k <= nalch; ++k) {
      const int32_t j = aopt.malch(1, k);
      int32_t n = 0;
      for (int32_t m = 1; m <= nimag; ++m) {
        const int32_t o = 3 * (m - 1);
        bool keep = o == ls.nbsym - 1;
        for (int c = 0; c < 3; ++c) {
          const double sigma = std::signbit(ls.dsymp(o + 1 + c)) ? -1.0 : 1.0;
          keep = keep || std::abs(pos(j, c) + sigma * ff.rlsolv) >= half[c];
        }
        if (keep) al.nper_alc(++n, k) = o;
      }
      al.nper_alc(0, k) = n;
    }
  }

  // Base-level pseudo-particles: the solvent-model charges of every site, switched off
  // towards the solute-solvent cut-off and damped at short range.
  if (ls.nagrou2 > ff.nagroua && al.nper_alc.allocated()) {
    const double rl2 = ff.rlsolv * ff.rlsolv, ron = ff.rlsolv - ff.rswas;
    const int32_t ts = st.ntype(st.natc);
#pragma omp parallel for num_threads(team()) schedule(guided, 1)
    for (int32_t k = ff.nagroua + 1; k <= ls.nagrou2; ++k) {
      const int32_t n = st.natpol(k);
      double e[3] = {0.0, 0.0, 0.0};
      for (int32_t q = 1; q <= nalch; ++q) {
        const int32_t j = aopt.malch(1, q);
        for (int32_t l = 1; l <= al.nper_alc(0, q); ++l) {
          const int32_t o = al.nper_alc(l, q);
          double d[3];
          for (int c = 0; c < 3; ++c) d[c] = pos(n, c) - pos(j, c) - ls.dsymp(o + 1 + c);
          const double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc2(j);
          if (!(s2 < rl2)) continue;
          const double s = std::sqrt(s2), s3 = s2 * s;
          double f;
          if (s >= ff.rdamp) {
            f = st.qs(j) / s3;
            if (s > ron) f *= quintic((s - ron) / ff.rswas);
          } else {
            double g = -std::exp(-ff.adamp(200 * ts + st.ntype(j)) * s3) * st.q_met_damp(j);
            if (s > chk.rmind) g *= quintic((s - chk.rmind) * eopt.dlims);
            f = (g + st.qs(j)) / s3;
          }
          for (int c = 0; c < 3; ++c) e[c] += f * d[c];
        }
      }
      for (int c = 0; c < 3; ++c) eelec[3 * (k - 1) + c] += cvalue * e[c];
    }
  }

  // Base-level pseudo-particles: the field of the ion sites, from the image of the
  // particle nearest the solute or, when its charge-field partners lie across the box
  // faces, from every image of it that comes within the reach, each switched off by its
  // own distance to the solute. The distance to a partner is the soft-core distance plus
  // the partner's own width.
  const int32_t nion = grp.ncharge_tot;
  if (nion > 0) {
    const double reach = st.cnopol_part && eopt.cmod_part ? ff.rlsolv : 0.0;
    const double ron = ff.rlsolv - ff.rswas;
    const bool listed = ls.nagrou2 > ff.nagroua && ls.nlimite_pp.allocated() && ls.nlimite_pp_index.allocated() &&
                        ls.nbvdwe_pp.allocated();
    if (listed && reach > 0.0) {
      const int32_t nmark = std::max(3 * st.nimag + 1, 82);  // every offset 0..78 of the image table
#pragma omp parallel num_threads(team())
      {
        std::vector<double> rho;
        std::vector<int32_t> images;
        std::vector<double> nearest;
        std::vector<uint8_t> marked(static_cast<size_t>(nmark), 1);
#pragma omp for schedule(guided, 1)
        for (int32_t k = ff.nagroua + 1; k <= ls.nagrou2; ++k) {
          const int32_t n = st.natpol(k);
          const int32_t np = ls.nlimite_pp(3, n);
          if (np <= 0) continue;
          const int64_t s0 = ls.nlimite_pp_index(n);
          rho.resize(static_cast<size_t>(np));
          double* const r = rho.data();
          bool shifted = false;
          int32_t loc = -1;
          for (int32_t m = 0; m < np; ++m) {
            const int32_t j = ls.nbvdwe_pp(s0 + 2 * m), o = ls.nbvdwe_pp(s0 + 2 * m + 1);
            double d2 = st.rvwalc2(j);
            for (int c = 0; c < 3; ++c) {
              const double d = pos(n, c) - (pos(j, c) + ls.dsymp(o + 1 + c));
              d2 += d * d;
            }
            r[m] = std::sqrt(d2) + st.rvwalcs(j);
            const int32_t shift = std::abs(ls.nsymp(o + 1)) + std::abs(ls.nsymp(o + 2)) + std::abs(ls.nsymp(o + 3));
            shifted = shifted || shift != 0;
            // Nearest partner, the first of equal ones; a distance that is not a
            // number never wins.
            if (!std::isnan(r[m]) && (loc < 0 || r[m] < r[loc])) loc = m;
          }
          if (loc < 0 || !(r[loc] < reach)) continue;
          images.clear();
          nearest.clear();
          if (!shifted) {
            images.push_back(ls.nbvdwe_pp(s0 + 2 * loc + 1));
            nearest.push_back(r[loc]);
          } else {
            for (int32_t m = 0; m < np; ++m) {
              const int32_t o = ls.nbvdwe_pp(s0 + 2 * m + 1);
              if (marked[static_cast<size_t>(o)] && r[m] < reach) {
                marked[static_cast<size_t>(o)] = 0;
                images.push_back(o);
              }
            }
            for (const int32_t o : images) {
              marked[static_cast<size_t>(o)] = 1;
              double best = std::numeric_limits<double>::max();
              for (int32_t m = 0; m < np; ++m)
                if (ls.nbvdwe_pp(s0 + 2 * m + 1) == o && r[m] < best) best = r[m];
              nearest.push_back(best);
            }
          }
          double e[3] = {0.0, 0.0, 0.0};
          for (size_t q = 0; q < images.size(); ++q) {
            const int32_t o = images[q];
            const double u = (nearest[q] - ron) / ff.rswas;
            const double w = u < 0.0 ? 1.0 : (u <= 1.0 ? quintic(u) : 0.0);  // 0 also when u is not a number
            if (w == 0.0) continue;
            const double y[3] = {pos(n, 0) - ls.dsymp(o + 1), pos(n, 1) - ls.dsymp(o + 2), pos(n, 2) - ls.dsymp(o + 3)};
            double f[3] = {0.0, 0.0, 0.0};
            for (int32_t c = 1; c <= nion; ++c) {
              const int32_t a = st.nmet(c);
              const double d[3] = {y[0] - pos(a, 0), y[1] - pos(a, 1), y[2] - pos(a, 2)};
              const double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc2(a);
              // A site on the particle itself, without a soft core, has no direction
              // to pull: it adds nothing rather than 0/0.
              if (s2 == 0.0) continue;
              const double g = st.qelec(a) / (s2 * std::sqrt(s2));
              for (int v = 0; v < 3; ++v) f[v] += g * d[v];
            }
            for (int v = 0; v < 3; ++v) e[v] += cvalue * w * f[v];
          }
          for (int v = 0; v < 3; ++v) eelec[3 * (k - 1) + v] += e[v];
        }
      }
    }
    // The set-up is kept from here on: the structure's ion sites are known.
    run.cfirst_champe = false;
  }
}

}  // namespace quendar
