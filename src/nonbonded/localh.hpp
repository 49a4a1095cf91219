// Thread-private work record of the many-body hydrogen-bond and charge-transfer terms.
//
// A term fills it for the group its thread is working on and its kernels (frame
// builders, cooperativity counts, contact-pair corrections) read it by name; no
// value in it is carried from one group to the next. Vectors hold x, y, z.
#pragma once

#include <cstdint>

namespace quendar {

// The local frame of a group: its atoms, their positions, the unit axes with their
// derivatives, and the gradient accumulated for each atom while the group is worked.
struct Frame {
  // The central atom O, the frame atoms H1 and H2 and the atom C bonded to O
  // (carbonyl-type frame); 0 for an atom the frame does not have.
  int32_t o = 0, h1 = 0, h2 = 0, c = 0;
  double xo[3]{}, xh1[3]{}, xh2[3]{}, xc[3]{};
  // H1 - O and H2 - O (the carbonyl-type frame keeps H1 - O in oh2).
  double oh1[3]{}, oh2[3]{};
  double au[3]{}, av[3]{}, aw[3]{};
  double run1 = 0.0, rvn1 = 0.0, rwn1 = 0.0;  // reciprocal lengths of the unnormalised axes
  // Frame derivatives, [j][k] = d(axis component j)/d(coordinate k of the atom):
  // aw by H1 and H2, au by O, av by H2, aw by C.
  double dwh1[3][3]{}, dwh2[3][3]{}, duo[3][3]{}, dvh2[3][3]{}, dwc[3][3]{};
  // Gradient of O, H1, H2 and C accumulated during the group.
  double go[3]{}, gh1[3]{}, gh2[3]{}, gc[3]{};

  // A group centred on atom o at xo_: no other frame atom, zero accumulators.
  void start(int32_t o_, const double* xo_) {
    o = o_;
    h1 = h2 = c = 0;
    for (int k = 0; k < 3; ++k) {
      xo[k] = xo_[k];
      go[k] = gh1[k] = gh2[k] = gc[k] = 0.0;
    }
  }
  // Adds the accumulated gradient of the frame atoms to a gradient column.
  void scatter(double* col) const {
    const int32_t atom[4] = {o, h1, h2, c};
    const double* g[4] = {go, gh1, gh2, gc};
    for (int a = 0; a < 4; ++a) {
      if (atom[a] <= 0) continue;
      double* ga = col + 3 * (atom[a] - 1);
      for (int k = 0; k < 3; ++k) ga[k] += g[a][k];
    }
  }
};

struct LocalH : Frame {
  int32_t mi_slh = 0;   // site atom of a strong hydrogen-bond group
  int32_t nilh = 0;     // first slot of the group in molh
  int32_t nah = 0;      // the group's own hydrogens
  int64_t ninitlh = 0;  // pair m at nblh(ninitlh + 2m), nblh(ninitlh + 2m + 1)
  int32_t nlastlh = 0;  // hydrogen-bond partners of the group

  // Coupling values of the group.
  double re = 0, gtl = 0, grr = 0, coefde = 0, coefre = 0, dalch_ni = 1, rvwi_tc = 0;
};

inline thread_local LocalH localh;

}  // namespace quendar
