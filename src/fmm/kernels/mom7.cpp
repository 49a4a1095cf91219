// Order-7 Cartesian multipole kernels: one-lane and two-lane entry points over the
// generated straight-line bodies of mom7_body.inc.
//
// Each body is a template on the lane type: double for one lane, a pair of doubles
// in one 128-bit vector for two. The pair instance performs, lane by lane, exactly
// the operations of the double instance in the same order (the build never contracts
// a multiplication and an addition), which is what makes the two forms agree bit for
// bit.
#include "fmm/kernels/mom7.hpp"

#include <cmath>
#include <stdexcept>

namespace quendar {

namespace {

// Two doubles, lane 1 in the low half. may_alias: pair arrays are filled through
// double pointers by the packing procedures.
typedef double pair __attribute__((vector_size(16), __may_alias__));

inline double lane_sqrt(double v) { return std::sqrt(v); }
inline pair lane_sqrt(pair v) { return pair{std::sqrt(v[0]), std::sqrt(v[1])}; }

// Stores a finished element, or adds it to the old value in one final addition.
template <bool Add, class V>
inline void put(V& out, V v) {
  if constexpr (Add) {
    out = out + v;
  } else {
    out = v;
  }
}

#include "fmm/kernels/mom7_body.inc"

// A conversion at zero separation is the caller's error (no finite coefficient
// exists); checked in the builds that check array bounds, absent otherwise.
inline void check_separation([[maybe_unused]] const double* r) {
#ifdef QUENDAR_CHECK_BOUNDS
  if ((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2] == 0.0)
    throw std::domain_error("mom_es_interact: zero separation");
#endif
}

// Pair working arrays of a two-lane call.
struct pairs64 {
  pair v[mom7_size];
  double* d() { return reinterpret_cast<double*>(v); }
};
struct pairs3 {
  pair v[3];
  double* d() { return reinterpret_cast<double*>(v); }
};

// The inputs of a two-lane call, packed: every input element is read here, before
// anything is written.
struct PairInputs {
  pairs64 a;
  pairs3 r;
  PairInputs(const double* a1, const double* r1, const double* a2, const double* r2) {
    pack2(mom7_size, a1, a2, a.d());
    pack2(3, r1, r2, r.d());
  }
};

}  // namespace

void mom_es_new(double w, const double* r, double* m) { new_body<double>(w, r, m); }

void mom_es_eval(const double* f, const double* r, double* phi) {
  eval_body<double>(f, r, phi);
}

void mom_es_interact(const double* m, const double* r, double* f) {
  check_separation(r);
  interact_body<double, false>(m, r, f);
}

void mom_es_interact_add(const double* m, const double* r, double* f) {
  check_separation(r);
  interact_body<double, true>(m, r, f);
}

void mom_es_mshift(const double* m, const double* r, double* ms) {
  mshift_body<double, false>(m, r, ms);
}

void mom_es_mshift_add(const double* m, const double* r, double* ms) {
  mshift_body<double, true>(m, r, ms);
}

void mom_es_fshift(const double* f, const double* r, double* fs) {
  fshift_body<double, false>(f, r, fs);
}

void mom_es_fshift_add(const double* f, const double* r, double* fs) {
  fshift_body<double, true>(f, r, fs);
}

void mom_es_interact2(const double* m1, const double* r1, double* f1, const double* m2,
                      const double* r2, double* f2) {
  check_separation(r1);
  check_separation(r2);
  const PairInputs in(m1, r1, m2, r2);
  pairs64 f;
  interact_body<pair, false>(in.a.v, in.r.v, f.v);
  unpack2(mom7_size, f1, f2, f.d());
}

void mom_es_fshift_add2(const double* f1, const double* r1, double* f1s, const double* f2,
                        const double* r2, double* f2s) {
  const PairInputs in(f1, r1, f2, r2);
  pairs64 fs;
  fshift_body<pair, false>(in.a.v, in.r.v, fs.v);
  unpack2_add(mom7_size, f1s, f2s, fs.d());
}

void mom_es_eval2(const double* f1, const double* r1, double* phi1, const double* f2,
                  const double* r2, double* phi2) {
  const PairInputs in(f1, r1, f2, r2);
  pair phi[10];
  eval_body<pair>(in.a.v, in.r.v, phi);
  unpack2(10, phi1, phi2, reinterpret_cast<const double*>(phi));
}

void pack2(int32_t l, const double* a1, const double* a2, double* a) {
  for (int32_t i = 0; i < l; ++i) {
    a[2 * i] = a1[i];
    a[2 * i + 1] = a2[i];
  }
}

void unpack2(int32_t l, double* a1, double* a2, const double* a) {
  for (int32_t i = 0; i < l; ++i) {
    a1[i] = a[2 * i];
    a2[i] = a[2 * i + 1];
  }
}

void unpack2_add(int32_t l, double* a1, double* a2, const double* a) {
  for (int32_t i = 0; i < l; ++i) {
    a1[i] = a1[i] + a[2 * i];
    a2[i] = a2[i] + a[2 * i + 1];
  }
}

}  // namespace quendar
