// Raw views of the shared state read by the many-body terms, and the small helpers
// they share (group types and alchemical weights, the quintic switch).
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar::mb {

// q(t) = 10t^3 - 15t^4 + 6t^5 (0 at 0, 1 at 1) and dq/dt = 30t^2(t - 1)^2.
inline double q5(double t) { return ((6.0 * t - 15.0) * t + 10.0) * t * t * t; }
inline double dq5(double t) { return 30.0 * t * t * (t - 1.0) * (t - 1.0); }

// Contiguous pointers into the shared state, taken once per call so that no index
// arithmetic with lower bounds or bounds checks runs per pair.
struct View {
  const double* x = nullptr;  // x[3(i-1)+k]
  const int32_t* molh = nullptr;
  const int32_t* nblh = nullptr;
  const int64_t* nbfinlt = nullptr;
  const int32_t* nbfinlh = nullptr;
  const int32_t* nbfinmet = nullptr;
  const int32_t* local_molh = nullptr;
  const int32_t* molh_alc = nullptr;
  const int32_t* ntype = nullptr;
  const int32_t* matom = nullptr;
  const int32_t* neq_alc = nullptr;
  const double* ecor = nullptr;
  const double* rvwalc1 = nullptr;
  const double* dsymp = nullptr;  // dsymp[o+1..o+3]
  const int32_t* numpar_ = nullptr;
  const double* parlh_ = nullptr;
  const double* partc_ = nullptr;
  const double* rvw_ = nullptr;
  const double* coxp_ = nullptr;
  const int32_t* malch_ = nullptr;  // malch(r, k) at [(r-1) + 5k]
  const int32_t* numh = nullptr;
  double diter1 = 1.0, diter2 = 1.0;

  explicit View(const double* xc) : x(xc) {
    auto& p = partage;
    molh = p.molh.base();
    nblh = p.nblh.base();
    nbfinlt = p.nbfinlt.base();
    nbfinlh = p.nbfinlh.base();
    nbfinmet = p.nbfinmet.base();
    local_molh = p.local_molh.base();
    molh_alc = p.molh_alc.base();
    ntype = p.ntype.base();
    matom = p.matom.base();
    neq_alc = p.neq_alc.base();
    ecor = p.ecor.base();
    rvwalc1 = p.rvwalc1.base();
    dsymp = &p.dsymp(1) - 1;
    numpar_ = p.numpar.data();
    parlh_ = p.parlh.data();
    partc_ = p.partc.data();
    rvw_ = p.rvw.base();
    coxp_ = p.coxp.base();
    malch_ = p.malch.data();
    numh = &p.numh(0);
    diter1 = p.diter1_alc;
    diter2 = p.diter2_alc;
  }
  int32_t group(int32_t i) const { return local_molh ? local_molh[i] : i; }
  int32_t numpar(int32_t a, int32_t b) const {
    if (a < 1 || b < 1 || a > max_types || b > max_types) return 0;
    return numpar_[(a - 1) + max_types * (b - 1)];
  }
  double parlh(int k, int32_t n) const { return parlh_[(k - 1) + 50 * n]; }
  double partc(int k, int32_t n) const { return partc_[(k - 1) + 50 * n]; }
  double rvw(int32_t a, int32_t b) const { return rvw_[200 * a + b]; }
  double coxp(int32_t a, int32_t b) const { return coxp_[200 * a + b]; }
  double rv(int32_t i) const { return rvwalc1 ? rvwalc1[i] : 0.0; }
  const double* pos(int32_t i) const { return x + 3 * (i - 1); }
  const double* shift(int32_t o) const { return dsymp + o + 1; }
  // Force-field type and alchemical weight of atom a heading group g.
  void type_weight(int32_t g, int32_t a, int32_t& t, double& w) const {
    const int32_t f = molh_alc ? molh_alc[g] : 0;
    if (f == 1 || f == -1) {
      const int32_t k = neq_alc[a];
      const int32_t t2 = malch_[1 + 5 * k], t3 = malch_[2 + 5 * k];
      t = f == 1 ? t2 : t3;
      w = t2 == t3 ? 1.0 : (f == 1 ? diter1 : diter2);
      return;
    }
    t = ntype[a];
    w = 1.0;
  }
};


// Gradient accumulation of one group with the virial sum over (position - reference)
// times gradient, each contribution counted once.
struct Accum {
  double* col;      // the thread's gradient column (element 1 at col[0])
  double ref[3];    // reference position (the group's central atom)
  double vir = 0.0;
  void add(int32_t atom, const double* at, double gx, double gy, double gz) {
    double* g = col + 3 * (atom - 1);
    g[0] += gx;
    g[1] += gy;
    g[2] += gz;
    vir += (at[0] - ref[0]) * gx + (at[1] - ref[1]) * gy + (at[2] - ref[2]) * gz;
  }
};

}  // namespace quendar::mb

namespace quendar::mb {

// The short pass of a two-level evaluation only removes the level-1 share from the
// level-2 gradient: its energies are not kept (the full pass holds them).
inline bool subtraction_pass() { return partage.cshort && partage.ccorre1; }

}  // namespace quendar::mb
