// The candidates of a home cell's stencil as runs, one per stencil cell, each with the
// bounding box of its translated coordinates, so that the atom search skips the runs
// that lie wholly beyond its radius and tests the others in one pass.
#pragma once

#include <cstdint>
#include <vector>

namespace quendar {

// Runs of consecutive candidates lo..hi-1 with the bounds of their coordinates (a
// coordinate that is not a number is left out of the bounds: its candidate fails every
// radius test), the least and largest image code and the largest partner. The bounds
// are held by axis, padded with empty boxes to a multiple of eight, so that eight runs
// are tested at once.
// The bounds of a set of coordinates and its largest partner.
struct CellBox {
  float x0, x1, y0, y1, z0, z1;
  int32_t jmax;
};
// The box of n points (x, y, z) with partners nb, as CandidateRuns::add forms it.
CellBox cell_box(const float* x, const float* y, const float* z, const int32_t* nb, int32_t n);

struct CandidateRuns {
  std::vector<int32_t> lo, hi, smin, smax, jmax;
  std::vector<float> x0, x1, y0, y1, z0, z1;
  int32_t n = 0;

  void clear() { n = 0; }
  // Candidates a..b-1 (a < b) whose translated coordinates are x[0..b-a), y, z, their
  // partners nb[0..b-a) and image codes sim[0..b-a).
  void add(int32_t a, int32_t b, const float* x, const float* y, const float* z, const int32_t* nb,
           const int32_t* sim);
  // Candidates a..b-1 of one image code sim within the box b.
  void add_box(int32_t a, int32_t b, const CellBox& box, int32_t sim);
  // Empty boxes from run n to the next multiple of eight (no candidate is near one).
  void pad();
};

// The ranges of candidates that atom half may list within the squared radius lim of
// (xi, yi, zi): the runs whose box is nearer than lim and that hold a partner of the
// half rule (with half > 0: an image code below nbsym, or nbsym with a partner after
// half), consecutive ones merged, as pairs (first, end) in range[0..2 m). A
// candidate's squared separation, formed in single precision as (dx dx + dy dy) + dz
// dz, is never below its box's formed the same way (each operation rounds
// monotonically), so a run left out holds no candidate inside lim. range needs room
// for 2 n entries; returns m.
int32_t near_ranges(const CandidateRuns& runs, float xi, float yi, float zi, float lim, int32_t half, int32_t nbsym,
                    int32_t* range);

// The candidates of the ranges found inside a radius, in their order: partner nb[k],
// image code sim[k], squared separation d = (dx dx + dy dy) + dz dz with dx = xi -
// cx[k] (single precision), and with rvi the van der Waals test d < rvi[typ[k]] (1 or
// 0). A candidate is kept when d < rl2 or it passes that test, and it is one that atom
// half lists (a partner after it in the box's own image nbsym, or an image before it).
// The candidate arrays are read up to seven entries past each range's end (they need
// that room, initialised); the outputs need 16 entries of room past the kept ones.
// Returns the number kept.
struct CandidateArrays {
  const float *cx, *cy, *cz;
  const int32_t *nb, *sim, *typ;
};
int32_t pack_ranges(const int32_t* range, int32_t nrange, const CandidateArrays& c, const float* rvi, float xi,
                    float yi, float zi, float rl2, int32_t half, int32_t nbsym, int32_t* hj, int32_t* hs, float* hd,
                    int32_t* hv);

}  // namespace quendar
