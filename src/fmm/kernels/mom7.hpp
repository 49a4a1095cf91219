// Order-7 Cartesian multipole kernels of the tree fast multipole method.
//
// A coefficient vector holds the symmetric traceless tensors of orders 0..7 in 64
// doubles: order l at indices l^2 .. l^2+2l, the components with at most one z index
// in lexicographic order of their index strings (x..x, then x^(l-1)y, x^(l-1)z, ...,
// y..y, y..yz), one tensor component per value, without permutation counts or
// factorials. Components with two or more z follow from tracelessness,
// T(a,b,c) = -T(a+2,b,c-2) - T(a,b+2,c-2).
//
// A multipole vector about x0 holds M^(l) = sum_i w_i <(x0 - x_i)^l>, <.> the traceless
// projection of the outer power; a local vector about x0 holds the derivative tensors
// of a potential there, phi(x0 + u) = sum_l F^(l) . u^l / l!.
//
// Every offset is the later point minus the earlier one along the chain particle,
// multipole centre, parent multipole centre, local centre, child local centre,
// evaluation point; with that orientation phi(0) is the potential at the point and
// phi(1:3) its gradient with respect to the point (the field is -phi(1:3)). Lengths
// in A.
//
// The kernels are pure, straight-line and allocate nothing: any number of calls may
// run at once on distinct outputs. The output of a one-lane kernel must not share
// storage with its inputs. An _add kernel adds its result into the output as the
// last operation on each element, so on a zero vector it gives the overwriting
// kernel's bits. A two-lane kernel (suffix 2) performs the one-lane arithmetic on
// two independent problems in the halves of 128-bit registers; each lane's result
// is identical in every bit to the one-lane kernel's.
#pragma once

#include <cstdint>

namespace quendar {

inline constexpr int mom7_size = 64;  // coefficients of a vector of orders 0..7

// Multipole vector of a point charge w; r = expansion centre minus the charge. All 64
// entries of m are written.
void mom_es_new(double w, const double* r, double* m);

// Local expansion f at the offset r (point minus centre): phi(0) potential,
// phi(1:3) gradient, phi(4:9) second derivatives xx, xy, xz, yy, yz, zz, with
// zz = -(xx + yy) as stored.
void mom_es_eval(const double* f, const double* r, double* phi);

// Multipole vector m about A to the local vector f about B, r = B - A (non-zero),
// truncated at total order 7.
void mom_es_interact(const double* m, const double* r, double* f);
void mom_es_interact_add(const double* m, const double* r, double* f);

// Multipole vector m moved to a new centre, r = new centre minus old centre (exact).
void mom_es_mshift(const double* m, const double* r, double* ms);
void mom_es_mshift_add(const double* m, const double* r, double* ms);

// Local vector f re-expanded about a new centre, r = new centre minus old centre
// (exact: phi_fs(u) = phi_f(u + r)).
void mom_es_fshift(const double* f, const double* r, double* fs);
void mom_es_fshift_add(const double* f, const double* r, double* fs);

// Two-lane forms: the one-lane arguments written twice, lane 1 first. Inputs are
// copied in before anything is written; mom_es_interact2 allows an output to be one
// of the inputs.
void mom_es_interact2(const double* m1, const double* r1, double* f1, const double* m2,
                      const double* r2, double* f2);
void mom_es_fshift_add2(const double* f1, const double* r1, double* f1s, const double* f2,
                        const double* r2, double* f2s);
void mom_es_eval2(const double* f1, const double* r1, double* phi1, const double* f2,
                  const double* r2, double* phi2);

// Lane packing: the pair array a(2, l) holds a1(1), a2(1), a1(2), a2(2), ...; nothing
// moves when l <= 0.
void pack2(int32_t l, const double* a1, const double* a2, double* a);
void unpack2(int32_t l, double* a1, double* a2, const double* a);
void unpack2_add(int32_t l, double* a1, double* a2, const double* a);

}  // namespace quendar
