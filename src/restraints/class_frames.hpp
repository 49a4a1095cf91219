// Local frames of restrained classes: the right-handed triad (u, v, w) built from
// the class centre g and two frame atoms r1, r2 (u along r1 - g, v in the plane of
// r2 - g, w = u x v), with the derivatives of the triad with respect to the frame
// atoms at fixed centre; and the reference coordinates of classes in their frames.
#pragma once

#include <string_view>

#include <cstdint>

#include "state/partage.hpp"

namespace quendar {

// Largest frame slot: at most five classes carry a frame.
inline constexpr int32_t maxacl = 10;

struct Frame {
  double u[3], v[3], w[3];
  // du1[c][k] = du_k/dr1_c; dv1, dw1 with respect to the first frame atom, dv2, dw2
  // to the second (u does not depend on it).
  double du1[3][3], dv1[3][3], dw1[3][3], dv2[3][3], dw2[3][3];
};

// Frame of the class in slot nloc (frame atoms nalpha(nloc, 0), nalpha(nloc+1, 0))
// around the centre g, on x (three per centre, atom i at 3i-3..3i-1).
Frame reperec(const StructureArrays& arr, int32_t nloc, const double g[3], const double* x);

// References of classes ndebut..nfin from x: offsets from the class centre, in the
// class frame for the kinds "pos" and "dir", unrotated for "axe". With cflag the
// frame atoms are chosen anew (the first class atom, and the one whose offset is
// closest to perpendicular to it). ma is the running position in xa.
void xcont(const ConstraintOptions& copt, const Topology& top, StructureArrays& arr, bool cflag,
           int32_t& ma, int32_t ndebut, int32_t nfin, const double* x, std::string_view source = {});

}  // namespace quendar
