// Field of the induced dipoles at the polarizable sites: the short range over the
// polarization pair lists, all pairs in blocks, the damping correction over a list,
// and the driver that assembles them for the solver.
//
// Site vectors are passed as pointers to their element 1 (site k at [3k-3..3k-1]);
// per-thread field buffers are columns of nvarc_optimal values, column t for thread t.
// Pair stores: ntemp points to offset 1 (ntemp[i-1] = first position of site i, and
// ntemp[0] < 0 marks an empty store), dtemp to position 1.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// Number of innermost-shell pairs of site i of the atom polarization list that the
// damping walks: shell 1 when its radius reaches the end of the damping switch,
// else the next shell (clipped to the n visited pairs).
int32_t damp_count(const Array<int32_t, 2>& nlim, int32_t i, int32_t n, bool atom_list);

void mind1(int32_t ninit, int32_t nlast, int64_t maxnb, const Array<int32_t, 2>& nlim,
           const Array<int64_t>& nlim_index, const Array<int32_t>& nb, double rsw, double rpol,
           const double* x, int32_t ndopt, int64_t* ntemp, double* dtemp, const double* pm1, double* pm2);

void mind2(int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt, int64_t* ntemp, double* dtemp,
           const double* pm1, double* pm2);

void mudamp(int32_t ninit, int32_t nfin, const Array<int32_t, 2>& nlim, const Array<int32_t>& nb,
            const double* x, const double* pm1, double* pm2);

void muind(bool cflag, bool cfold, const double* x, int64_t* ntemp, double* dtemp, const double* pm1,
           double* pm2);

}  // namespace quendar
