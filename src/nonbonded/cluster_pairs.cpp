// Clusters of four atoms and the pairs of clusters of the list rows, and the pair
// kernel over them: each owner cluster's positions and parameters are laid out once
// in 16 lanes (atom a of the cluster in lanes 4a..4a+3) and reused against every
// partner cluster, whose four atoms fill the lanes b = 0..3 of each group; the rows'
// shells are masks of the lanes. The lanes run the same operations in the same order
// whatever the vector width (AVX-512, AVX2 or none), and their sums are formed lane
// by lane and added in a fixed order, so that every build gives the same bits.
#include "nonbonded/cluster_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/vector_math.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr int32_t lanes = cluster_size * cluster_size;
using pairs::Counts;

// The atoms binned into columns of the bounding box in x and y of about the edge that
// four atoms fill at the structure's mean density, each column sorted along z and cut
// into clusters of four (the last one of a column padded with empty slots).
void make_clusters(const StructureState& st, const double* x, ClusterPairs& cp,
                   std::vector<int32_t>& clus, std::vector<int32_t>& slot) {
  const int32_t nat = st.nato;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int32_t i = 1; i <= nat; ++i)
    for (int32_t c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], x[3 * i - 3 + c]);
      hi[c] = std::max(hi[c], x[3 * i - 3 + c]);
    }
  double ext[3], vol = 1.0;
  for (int32_t c = 0; c < 3; ++c) {
    ext[c] = std::max(hi[c] - lo[c], 1.0);
    vol *= ext[c];
  }
  const double edge = std::cbrt(cluster_size * vol / std::max(nat, 1));
  const int32_t ncx = std::max(1, std::min(4096, static_cast<int32_t>(ext[0] / edge)));
  const int32_t ncy = std::max(1, std::min(4096, static_cast<int32_t>(ext[1] / edge)));
  const int32_t ncol = ncx * ncy;
  std::vector<int32_t> col(static_cast<size_t>(nat) + 1), start(static_cast<size_t>(ncol) + 1, 0);
  for (int32_t i = 1; i <= nat; ++i) {
    const int32_t cx = std::min(ncx - 1, std::max(0, static_cast<int32_t>((x[3 * i - 3] - lo[0]) / ext[0] * ncx)));
    const int32_t cy = std::min(ncy - 1, std::max(0, static_cast<int32_t>((x[3 * i - 2] - lo[1]) / ext[1] * ncy)));
    col[static_cast<size_t>(i)] = cx * ncy + cy;
    ++start[static_cast<size_t>(col[static_cast<size_t>(i)]) + 1];
  }
  for (int32_t k = 0; k < ncol; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  std::vector<int32_t> by_col(static_cast<size_t>(nat)), fill(start.begin(), start.end() - 1);
  for (int32_t i = 1; i <= nat; ++i) by_col[static_cast<size_t>(fill[static_cast<size_t>(col[static_cast<size_t>(i)])]++)] = i;
  int32_t nclus = 0;
  for (int32_t k = 0; k < ncol; ++k) nclus += (start[static_cast<size_t>(k) + 1] - start[static_cast<size_t>(k)] + cluster_size - 1) / cluster_size;
  cp.nclus = nclus;
  cp.atom.assign(static_cast<size_t>(cluster_size) * nclus, 0);
  clus.assign(static_cast<size_t>(nat) + 1, -1);
  slot.assign(static_cast<size_t>(nat) + 1, 0);
  int32_t c = 0;
  for (int32_t k = 0; k < ncol; ++k) {
    auto b = by_col.begin() + start[static_cast<size_t>(k)], e = by_col.begin() + start[static_cast<size_t>(k) + 1];
    std::sort(b, e, [x](int32_t i, int32_t j) {
      return x[3 * i - 1] < x[3 * j - 1] || (x[3 * i - 1] == x[3 * j - 1] && i < j);
    });
    for (int32_t n = 0; b + n < e; ++n) {
      const int32_t i = *(b + n), cc = c + n / cluster_size, s = n % cluster_size;
      cp.atom[static_cast<size_t>(cluster_size) * cc + s] = i;
      clus[static_cast<size_t>(i)] = cc;
      slot[static_cast<size_t>(i)] = s;
    }
    c += static_cast<int32_t>((e - b + cluster_size - 1) / cluster_size);
  }
}

// A row entry as its cluster pair takes it: partner cluster, image (k - 1), lane and
// shells, packed into one word for the pass that sorts the entries by owner cluster.
inline uint64_t entry_word(int32_t cj, int32_t image, int32_t lane, bool in1, bool in3) {
  return static_cast<uint64_t>(static_cast<uint32_t>(cj)) << 32 | static_cast<uint64_t>(image / 3) << 16 |
         static_cast<uint64_t>(lane) << 2 | static_cast<uint64_t>(in1) << 1 | static_cast<uint64_t>(in3);
}

}  // namespace

bool cluster_pairs(const StructureState& st, const ListState& ls, const double* x, int32_t inner_row,
                   int32_t outer_row, ClusterPairs& cp) {
  const int32_t nat = st.nato;
  if (cp.generation == ls.list_generation && cp.shells == ls.shell_generation && cp.inner_row == inner_row &&
      cp.outer_row == outer_row && cp.nat == nat)
    return false;
  std::vector<int32_t> clus, slot;
  make_clusters(st, x, cp, clus, slot);
  const int32_t nclus = cp.nclus;
  const Counts<int32_t> nl(ls.nlimitv);
  const int64_t* ni = ls.nlimitv_index.base();
  const int32_t* lb = ls.nbvdw.base();
  // Each entry under the cluster pair that holds it: the owner's cluster, or the
  // partner's with the opposite image where that one comes first (a lower cluster;
  // in the same cluster the lower image, then the lower slot).
  auto place = [&](int32_t i, int32_t m, int32_t n1, int32_t n3, auto&& put) {
    const int32_t w = lb[ni[i] + m];
    const int32_t j = pair_partner(w), o = pair_image(w);
    const int32_t ci = clus[static_cast<size_t>(i)], cj = clus[static_cast<size_t>(j)];
    const int32_t a = slot[static_cast<size_t>(i)], b = slot[static_cast<size_t>(j)];
    const bool own = ci < cj || (ci == cj && (o < central_image || (o == central_image && a < b)));
    if (own)
      put(ci, entry_word(cj, o, cluster_size * a + b, m < n1, m < n3));
    else
      put(cj, entry_word(ci, mirror_image(o), cluster_size * b + a, m < n1, m < n3));
  };
  auto row_counts = [&](int32_t i, int32_t& n1, int32_t& n3) {
    n1 = inner_row > 0 ? nl(inner_row, i) : 0;
    n3 = outer_row > 0 ? nl(outer_row, i) : 0;
    return std::max(n1, n3);
  };
  std::vector<int64_t> bucket(static_cast<size_t>(nclus) + 1, 0);
  for (int32_t i = 1; i <= nat; ++i) {
    int32_t n1, n3;
    const int32_t nn = row_counts(i, n1, n3);
    for (int32_t m = 0; m < nn; ++m) place(i, m, n1, n3, [&](int32_t c, uint64_t) { ++bucket[static_cast<size_t>(c) + 1]; });
  }
  for (int32_t c = 0; c < nclus; ++c) bucket[static_cast<size_t>(c) + 1] += bucket[static_cast<size_t>(c)];
  const int64_t nent = bucket[static_cast<size_t>(nclus)];
  std::vector<uint64_t> words(static_cast<size_t>(nent));
  {
    std::vector<int64_t> at(bucket.begin(), bucket.end() - 1);
    for (int32_t i = 1; i <= nat; ++i) {
      int32_t n1, n3;
      const int32_t nn = row_counts(i, n1, n3);
      for (int32_t m = 0; m < nn; ++m)
        place(i, m, n1, n3, [&](int32_t c, uint64_t wd) { words[static_cast<size_t>(at[static_cast<size_t>(c)]++)] = wd; });
    }
  }
  // Each owner cluster's entries merged into its cluster pairs (a table of the
  // partner cluster and image per thread finds the pair of an entry), sorted by
  // partner cluster and image. A lane set twice (an atom pair listed twice) leaves the
  // clusters unusable: the rows then stay with the pass pair by pair.
  cp.pair.resize(static_cast<size_t>(nent));
  std::vector<int64_t> count(static_cast<size_t>(nclus), 0);
  int32_t twice = 0;
  const int32_t nt = team();
#pragma omp parallel num_threads(nt) reduction(| : twice)
  {
    std::vector<int32_t> table(static_cast<size_t>(nclus) * 27, -1);
#pragma omp for schedule(dynamic, 16)
    for (int32_t c = 0; c < nclus; ++c) {
      const int64_t b0 = bucket[static_cast<size_t>(c)], b1 = bucket[static_cast<size_t>(c) + 1];
      ClusterPair* out = cp.pair.data() + b0;
      int32_t n = 0;
      for (int64_t k = b0; k < b1; ++k) {
        const uint64_t wd = words[static_cast<size_t>(k)];
        const int32_t cj = static_cast<int32_t>(wd >> 32), img = static_cast<int32_t>(wd >> 16 & 0xffff);
        const int32_t lane = static_cast<int32_t>(wd >> 2 & 0xf);
        int32_t& e = table[static_cast<size_t>(cj) * 27 + img];
        if (e < 0) {
          e = n++;
          out[e] = ClusterPair{cj, 3 * img, 0, 0, 0, 0};
        }
        const uint16_t bit = static_cast<uint16_t>(1u << lane);
        if ((out[e].inner | out[e].outer) & bit) twice = 1;
        if (wd & 2) out[e].inner |= bit;
        if (wd & 1) out[e].outer |= bit;
      }
      for (int32_t e = 0; e < n; ++e) table[static_cast<size_t>(out[e].cj) * 27 + out[e].image / 3] = -1;
      std::sort(out, out + n, [](const ClusterPair& p, const ClusterPair& q) {
        return p.cj < q.cj || (p.cj == q.cj && p.image < q.image);
      });
      count[static_cast<size_t>(c)] = n;
    }
  }
  // The pairs of consecutive clusters closed up.
  cp.first.assign(static_cast<size_t>(nclus) + 1, 0);
  for (int32_t c = 0; c < nclus; ++c) {
    const int64_t dst = cp.first[static_cast<size_t>(c)], src = bucket[static_cast<size_t>(c)];
    std::copy(cp.pair.begin() + src, cp.pair.begin() + src + count[static_cast<size_t>(c)], cp.pair.begin() + dst);
    cp.first[static_cast<size_t>(c) + 1] = dst + count[static_cast<size_t>(c)];
  }
  cp.pair.resize(static_cast<size_t>(cp.first[static_cast<size_t>(nclus)]));
  if (cp.site.size() < static_cast<size_t>(nclus)) cp.site.resize(static_cast<size_t>(nclus));
  cp.usable = twice == 0;
  cp.generation = ls.list_generation;
  cp.shells = ls.shell_generation;
  cp.inner_row = inner_row;
  cp.outer_row = outer_row;
  cp.nat = nat;
  return true;
}

namespace {

// The lanes of one cluster pair: the same operations as the rows' pair loops, lane by
// lane, Second: 0 none, 1 the short split, 2 the screened sum.
template <int Second, bool Energy>
struct Kernel {
  const ClusterTerms& t;
  // Owner lanes, laid out once per owner cluster.
  alignas(64) double xi[lanes], yi[lanes], zi[lanes], qi[lanes], rvi[lanes], eci[lanes];
  alignas(64) int32_t tyo[lanes];
  // Sums per lane: over the owner cluster (its forces), over the thread (energies, virials).
  alignas(64) double fxi[lanes], fyi[lanes], fzi[lanes];
  alignas(64) double se[lanes], sv[lanes], seq[lanes], sed[lanes], svc[lanes];
  // Scratch of one cluster pair.
  alignas(64) double dx[lanes], dy[lanes], dz[lanes], r2[lanes], aa[lanes], mb[lanes], qj[lanes], cj[lanes];
  alignas(64) double rr[lanes], ex[lanes], yy[lanes], ec[lanes], eg[lanes];

  explicit Kernel(const ClusterTerms& terms) : t(terms) {
    for (int32_t l = 0; l < lanes; ++l) se[l] = sv[l] = seq[l] = sed[l] = svc[l] = 0.0;
  }

  void owner(const ClusterSites& ci) {
    for (int32_t l = 0; l < lanes; ++l) {
      const int32_t a = l / cluster_size;
      xi[l] = ci.x[a];
      yi[l] = ci.y[a];
      zi[l] = ci.z[a];
      qi[l] = constants::coulomb * ci.q[a];
      rvi[l] = ci.rv[a];
      eci[l] = ci.ec[a];
      tyo[l] = ci.ty[a] * t.ntc;
      fxi[l] = fyi[l] = fzi[l] = 0.0;
    }
  }

  // Pair p with the partner cluster cj: the lanes' forces, negated for the partner,
  // left in dx, dy, dz. Rep: the pair has lanes in the inner shell (the repulsion's),
  // where the others leave its terms out.
  template <bool Rep>
  void pair(const ClusterPair& p, const ClusterSites& cj_) {
    const double* sh = t.ds + p.image;
    const double sx = sh[0], sy = sh[1], sz = sh[2];
    const uint32_t in1 = Rep ? p.inner : 0u, in3 = p.outer;
    const double* par = t.par;
    // Two rows of eight lanes: owner atoms 2h and 2h + 1 against the partners.
    for (int32_t h = 0; h < 2; ++h) {
      const int32_t o = cluster_row * h;
      double* __restrict ddx = dx + o;
      double* __restrict ddy = dy + o;
      double* __restrict ddz = dz + o;
      double* __restrict dr2 = r2 + o;
      double* __restrict daa = aa + o;
      double* __restrict dmb = mb + o;
      double* __restrict dqj = qj + o;
      double* __restrict dcj = cj + o;
      const double* oxi = xi + o;
      const double* oyi = yi + o;
      const double* ozi = zi + o;
      const double* orv = rvi + o;
      const double* oec = eci + o;
      const int32_t* oty = tyo + o;
#pragma omp simd
      for (int32_t k = 0; k < cluster_row; ++k) {
        const bool o1 = (in1 >> (o + k) & 1u) != 0, o3 = (in3 >> (o + k) & 1u) != 0, any = o1 || o3;
        const double* pp = par + 4 * (oty[k] + cj_.ty[k]);
        const double ex_ = oxi[k] - (cj_.x[k] + sx), ey_ = oyi[k] - (cj_.y[k] + sy), ez_ = ozi[k] - (cj_.z[k] + sz);
        ddx[k] = any ? ex_ : 0.0;
        ddy[k] = any ? ey_ : 0.0;
        ddz[k] = any ? ez_ : 0.0;
        const double s = any ? orv[k] + cj_.rv[k] : 1.0;
        dr2[k] = ddx[k] * ddx[k] + ddy[k] * ddy[k] + ddz[k] * ddz[k] + s;
        if constexpr (Rep) {
          daa[k] = o1 ? pp[0] * oec[k] * cj_.ec[k] : 0.0;
          dmb[k] = any ? pp[1] : -1.0;
        }
        dqj[k] = o3 ? cj_.q[k] : 0.0;
        dcj[k] = o3 ? pp[2] * oec[k] * cj_.ec[k] : 0.0;
      }
    }
    if constexpr (Rep) {
#pragma omp simd
      for (int32_t l = 0; l < lanes; ++l) {
        rr[l] = std::sqrt(r2[l]);
        ex[l] = inline_exp(mb[l] * rr[l]);
      }
    }
    if constexpr (Second == 2) {
      const double alpha = t.alpha, malpha2 = -t.alpha2;
      int32_t beyond = 0;
#pragma omp simd reduction(| : beyond)
      for (int32_t l = 0; l < lanes; ++l) {
        const double y = frsqrt(r2[l]), ar = alpha * (r2[l] * y);
        yy[l] = y;
        eg[l] = inline_exp(malpha2 * r2[l]);
        ec[l] = eg[l] * erfc_scaled(ar);
        beyond |= static_cast<int32_t>(ar > erfc_scaled_top);
      }
      if (beyond) erfc_beyond(lanes, r2, alpha, ec);
    }
#pragma omp simd
    for (int32_t l = 0; l < lanes; ++l) {
      pairs::Repulsion rp{0.0, 0.0, 0.0};
      if constexpr (Rep) rp = pairs::repulsion_from(r2[l], rr[l], ex[l], aa[l], mb[l], t.rmin3, t.dlims);
      pairs::CoulombDispersion c{0.0, 0.0, 0.0, 0.0};
      if constexpr (Second == 2)
        c = pairs::screened_coulomb_dispersion(r2[l], yy[l], ec[l], eg[l], qi[l], qj[l], cj[l], t.g1, t.rs, t.wsw);
      else if constexpr (Second == 1)
        c = pairs::coulomb_dispersion(r2[l], qi[l], qj[l], cj[l], t.drsw, t.drsw2);
      if constexpr (Energy) {
        if constexpr (Rep) se[l] += rp.e;
        seq[l] += c.eq;
        sed[l] += c.ed;
      }
      if constexpr (Rep) sv[l] += rp.vir;
      svc[l] += c.vir;
      const double f = rp.gg + c.f;
      const double fx = dx[l] * f, fy = dy[l] * f, fz = dz[l] * f;
      fxi[l] += fx;
      fyi[l] += fy;
      fzi[l] += fz;
      dx[l] = fx;
      dy[l] = fy;
      dz[l] = fz;
    }
  }
};

// The partners' share of a cluster pair, its four owner atoms' lanes added in order.
inline double partner_sum(const double* f, int32_t b) {
  return ((f[b] + f[cluster_size + b]) + f[2 * cluster_size + b]) + f[3 * cluster_size + b];
}

template <int Second, bool Energy>
void run_clusters(const ClusterTerms& t, const ClusterPairs& cp, int64_t c0, int64_t c1, double* g,
                  ClusterSums& s) {
  Kernel<Second, Energy> k(t);
  const ClusterSites* site = cp.site.data();
  const int32_t* atom = cp.atom.data();
  double ew = 0.0, vw = 0.0;
  for (int64_t c = c0; c < c1; ++c) {
    const ClusterSites& ci = site[c];
    k.owner(ci);
    const int64_t p0 = cp.first[static_cast<size_t>(c)], p1 = cp.first[static_cast<size_t>(c) + 1];
    for (int64_t q = p0; q < p1; ++q) {
      const ClusterPair& p = cp.pair[static_cast<size_t>(q)];
      if (q + 1 < p1) __builtin_prefetch(&site[cp.pair[static_cast<size_t>(q) + 1].cj]);
      if (p.inner != 0 && t.inner)
        k.template pair<true>(p, site[p.cj]);
      else
        k.template pair<false>(p, site[p.cj]);
      const int32_t* aj = atom + cluster_size * static_cast<int64_t>(p.cj);
      for (int32_t b = 0; b < cluster_size; ++b) {
        const int32_t j = aj[b];
        if (j == 0) break;
        double* gj = g + 3 * static_cast<int64_t>(j) - 3;
        gj[0] -= partner_sum(k.dx, b);
        gj[1] -= partner_sum(k.dy, b);
        gj[2] -= partner_sum(k.dz, b);
      }
    }
    // The owners' forces, then the harmonic wall inside each box face.
    const int32_t* ai = atom + cluster_size * c;
    for (int32_t a = 0; a < cluster_size; ++a) {
      const int32_t i = ai[a];
      if (i == 0) break;
      const double* fx = k.fxi + cluster_size * a;
      const double* fy = k.fyi + cluster_size * a;
      const double* fz = k.fzi + cluster_size * a;
      const double xa[3] = {ci.x[a], ci.y[a], ci.z[a]};
      double fw[3];
      if (pairs::box_wall(xa, t.wall, t.kw, ci.ec[a], fw, ew, vw)) s.wall = true;
      s.gx += fw[0];
      s.gy += fw[1];
      s.gz += fw[2];
      double* gi = g + 3 * static_cast<int64_t>(i) - 3;
      gi[0] += (((fx[0] + fx[1]) + fx[2]) + fx[3]) + fw[0];
      gi[1] += (((fy[0] + fy[1]) + fy[2]) + fy[3]) + fw[1];
      gi[2] += (((fz[0] + fz[1]) + fz[2]) + fz[3]) + fw[2];
    }
  }
  double e = 0.0, v = 0.0, eq = 0.0, ed = 0.0, vc = 0.0;
  for (int32_t l = 0; l < lanes; ++l) {
    e += k.se[l];
    v += k.sv[l];
    eq += k.seq[l];
    ed += k.sed[l];
    vc += k.svc[l];
  }
  s.e += e + ew;
  s.vir += v + vw;
  s.eq += eq;
  s.ed += ed;
  s.vcd += vc;
}

}  // namespace

void cluster_rows(const ClusterTerms& t, const StructureState& st, const double* x, const double* rv,
                  const int32_t* tmap, ClusterPairs& cp, double* g, ClusterSums& s) {
  const int32_t nclus = cp.nclus;
  const double* qq = st.qq.allocated() ? st.qq.base() : nullptr;
  const double* ecw = st.ecor.allocated() ? st.ecor.base() : nullptr;  // weights 1 without the table
  const int32_t* ty = st.ntype.base();
  ClusterSites* site = cp.site.data();
  const int32_t* atom = cp.atom.data();
#pragma omp for schedule(static)
  for (int32_t c = 0; c < nclus; ++c) {
    ClusterSites& cs = site[c];
    for (int32_t k = 0; k < cluster_row; ++k) {
      const int32_t i = atom[cluster_size * static_cast<int64_t>(c) + k % cluster_size];
      cs.x[k] = i ? x[3 * i - 3] : 0.0;
      cs.y[k] = i ? x[3 * i - 2] : 0.0;
      cs.z[k] = i ? x[3 * i - 1] : 0.0;
      cs.q[k] = i && qq ? qq[i] : 0.0;
      cs.rv[k] = i ? rv[i] : 0.0;
      cs.ec[k] = i ? (ecw ? ecw[i] : 1.0) : 0.0;
      cs.ty[k] = i ? tmap[ty[i]] : 0;
    }
  }
  // The team's cut of the owner clusters at even shares of their pairs.
  const int32_t me = omp_get_thread_num(), nth = omp_get_num_threads();
  const int64_t total = cp.first[static_cast<size_t>(nclus)];
  auto cut = [&](int32_t k) -> int64_t {
    const int64_t want = total * k / nth;
    return std::lower_bound(cp.first.begin(), cp.first.end() - 1, want) - cp.first.begin();
  };
  const int64_t c0 = me == 0 ? 0 : cut(me), c1 = me + 1 == nth ? nclus : cut(me + 1);
  if (t.second == 2)
    t.energy ? run_clusters<2, true>(t, cp, c0, c1, g, s) : run_clusters<2, false>(t, cp, c0, c1, g, s);
  else if (t.second == 1)
    t.energy ? run_clusters<1, true>(t, cp, c0, c1, g, s) : run_clusters<1, false>(t, cp, c0, c1, g, s);
  else
    t.energy ? run_clusters<0, true>(t, cp, c0, c1, g, s) : run_clusters<0, false>(t, cp, c0, c1, g, s);
}

}  // namespace quendar
