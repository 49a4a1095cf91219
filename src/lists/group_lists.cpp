#include "lists/group_lists.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <omp.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "lists/cells.hpp"

namespace quendar {

namespace {

int32_t group_of(const GroupState& grp, int32_t is) {
  return grp.local_molh.allocated() ? grp.local_molh(is) : is;
}

// Force-field type of a group's heavy atom, on its side of an alchemical transformation.
int32_t group_type(const AlchemyOptions& aopt, const StructureState& st, const GroupState& grp,
                   int32_t g, int32_t atom) {
  const int32_t m = grp.molh_alc.allocated() ? grp.molh_alc(g) : 0;
  if (m == -1) return aopt.malch(3, st.neq_alc(atom));
  if (m == 1) return aopt.malch(2, st.neq_alc(atom));
  return st.ntype(atom);
}

bool in_slots(const GroupState& grp, int32_t g, int32_t atom) {
  for (int32_t k = 2; k <= 8; ++k)
    if (grp.molh(8 * g - 8 + k) == atom) return true;
  return false;
}

// The field pairs seen from their other end. The field list holds each pair once, so a
// group head's own row lists only the partners after it by the half rule; the others
// are the rows of other atoms that list the head with its side (the field at the head
// from their charge). For every head a, those rows' owners b that are heads too, as
// words of b and the image of b seen from a, sorted; made for one search and dropped.
// With them, the group each atom is the centre of, which the search asks for every
// partner it looks at.
struct FieldReverse {
  std::vector<int32_t> centre;   // by atom: the first group it is the centre of, or 0
  std::vector<int64_t> start;    // by atom: words start[a] .. start[a + 1] - 1
  // A word: the image index k - 1 of the pair seen from the head, above the owner's
  // particle number (reverse_word): ordered by row within an image, the images in the
  // order of the packed words' signed values (images 16..26, then 0..15), so that the
  // lists keep the order they had with one word per pair.
  std::unique_ptr<uint64_t[]> word;
};

uint64_t reverse_word(int32_t b, int32_t o) {
  return static_cast<uint64_t>(static_cast<uint32_t>(o / 3) ^ 16u) << 32 | static_cast<uint32_t>(b);
}
int32_t reverse_partner(uint64_t w) { return static_cast<int32_t>(w & 0xffffffffu); }
int32_t reverse_image(uint64_t w) { return 3 * static_cast<int32_t>(static_cast<uint32_t>(w >> 32) ^ 16u); }

// The first group that atom a is the centre of, or 0.
int32_t centre_group(const GroupState& grp, int32_t a) {
  for (int32_t k = 1; k <= grp.list_lh_gs(0, a); ++k) {
    const int32_t g = grp.list_lh_gs(k, a);
    if (grp.molh(8 * g - 7) == a) return g;
  }
  return 0;
}

// By atom 1..nato, the first group it is the centre of, or 0; 0 for every atom without
// charge-field rows, where no atom is looked up as a centre.
std::vector<int32_t> group_centres(const StructureState& st, const GroupState& grp, const ListState& ls) {
  const int32_t nato = st.nato;
  std::vector<int32_t> centre(static_cast<size_t>(std::max(nato, 0)) + 1, 0);
  if (nato <= 0 || !field_rows(ls).allocated() || !grp.list_lh_gs.allocated()) return centre;
  const int32_t nhead = static_cast<int32_t>(std::min<int64_t>(nato, grp.list_lh_gs.ubound(2)));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t a = 1; a <= nhead; ++a) centre[static_cast<size_t>(a)] = centre_group(grp, a);
  return centre;
}

// The count row of the charge-field rows that holds every partner a search through
// them can take: the innermost shell whose squared radius lies past the squared radii
// of the searched ranges by a margin over the rounding of the separations (1e-3
// relative, as the cell path's reach), when the rows were cut at the search's
// coordinates (field); else the whole rows (row maxdom). A metal group among the
// partners of the first range may be taken at any distance by its own cut-off: then
// the whole rows too.
int32_t field_scan_row(const StructureState& st, const GroupState& grp, const RowCuts& field,
                       const std::vector<int32_t>& centre, float first_r2, float second_r2) {
  const int32_t whole = st.maxdom;
  if (!field.on || whole < 4) return whole;
  float reach = 0.0f;
  if (grp.nfinlh >= 1) {
    if (*std::max_element(centre.begin(), centre.end()) > grp.nfinlh) return whole;
    reach = first_r2;
  }
  if (grp.nioxy > grp.nfinlh) reach = std::max(reach, second_r2);
  // Cut k sets the count rows 1..3 - k: the innermost first.
  for (int32_t k = 2; k >= 0; --k)
    if (field.cut[k] && 1.001f * reach < field.r[k]) return 3 - k;
  return whole;
}

// The reverse words of the pairs within count row `row` of the heads' field rows, the
// heads being the atoms with a group in centres (group_centres).
FieldReverse field_reverse(const StructureState& st, const ListState& ls, std::vector<int32_t> centres,
                           int32_t row) {
  const int32_t nato = st.nato;
  FieldReverse r;
  r.start.assign(static_cast<size_t>(std::max(nato, 0)) + 2, 0);
  r.centre = std::move(centres);
  if (nato <= 0 || !field_rows(ls).allocated()) return r;
  const int32_t* nb = field_rows(ls).base();
  const RowForm rows(ls);
  const int32_t* centre = r.centre.data();
  // A pair of head b's row counts for its partner a when a is a head and the pair
  // carries a's side.
  auto each = [&](int32_t b, auto&& f) {
    const int32_t* e = nb + ls.nlimite_index(b);
    const int32_t n = ls.nlimite(row, b);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t a = rows.partner(e, k), w = rows.flags(e, k);
      if (field_partner_side(w) && a <= nato && centre[a] != 0) f(a, w);
    }
  };
  // Each thread takes one run of rows (about equal lengths) and counts the pairs it
  // finds per head in a column of its own; the columns then give every (thread, head)
  // its place among the head's words, and each thread walks its rows again to write
  // its words there: every word is written once, without atomics (which cost more
  // than the rest of the pass together when the threads' rows share their heads), and
  // without a buffer of the pairs found, which would hold them all beside the words
  // while they are placed. The runs follow one another, so that each head's words
  // come in the order of their rows whatever the team.
  const int32_t nt = team();
  const size_t ld = static_cast<size_t>(nato) + 1;
  std::vector<int32_t> bounds;
  std::vector<int64_t> partial(static_cast<size_t>(nt) + 1, 0);
  const auto place = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(nt) * ld);
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    int32_t* mine = place.get() + static_cast<size_t>(me) * ld;
    std::fill(mine, mine + ld, 0);
#pragma omp single
    bounds = cost_bounds(1, nato, nt, [&](int32_t b) { return centre[b] != 0 ? ls.nlimite(row, b) : 0; });
    const int32_t b0 = bounds[static_cast<size_t>(me)], b1 = bounds[static_cast<size_t>(me) + 1];
    for (int32_t b = b0; b < b1; ++b)
      if (centre[b] != 0) each(b, [&](int32_t a, int32_t) { ++mine[a]; });
#pragma omp barrier
    // Heads in blocks, one per thread: in place of the counts, the place of each
    // thread's first word of the head among the head's words, and the running sum of
    // the heads' counts over the block; then the blocks' sums before it.
    const int32_t a0 = static_cast<int32_t>(ld * static_cast<size_t>(me) / static_cast<size_t>(nt));
    const int32_t a1 = static_cast<int32_t>(ld * static_cast<size_t>(me + 1) / static_cast<size_t>(nt));
    int64_t sum = 0;
    for (int32_t a = a0; a < a1; ++a) {
      int32_t within = 0;
      for (int32_t t = 0; t < nt; ++t) {
        int32_t& c = place[static_cast<size_t>(t) * ld + static_cast<size_t>(a)];
        const int32_t n = c;
        c = within;
        within += n;
      }
      sum += within;
      r.start[static_cast<size_t>(a) + 1] = sum;
    }
    partial[static_cast<size_t>(me) + 1] = sum;
#pragma omp barrier
    int64_t shift = 0;
    for (int32_t t = 0; t < me; ++t) shift += partial[static_cast<size_t>(t) + 1];
    for (int32_t a = a0; a < a1; ++a) r.start[static_cast<size_t>(a) + 1] += shift;
#pragma omp barrier
#pragma omp single
    {
      // Every word is written by the moves below (its first touch).
      r.word = std::make_unique_for_overwrite<uint64_t[]>(static_cast<size_t>(r.start.back()) + 1);
    }
    uint64_t* word = r.word.get();
    const int64_t* first = r.start.data();
    for (int32_t b = b0; b < b1; ++b)
      if (centre[b] != 0)
        each(b, [&](int32_t a, int32_t w) {
          word[first[a] + mine[a]++] = reverse_word(b, mirror_image(pair_image(w)));
        });
#pragma omp barrier
    // Each head's words in word order (image, then row). In row order they are that
    // already when all lie in one image, as in a cluster.
#pragma omp for schedule(dynamic, 256)
    for (int32_t a = 1; a <= nato; ++a) {
      uint64_t* w0 = word + r.start[static_cast<size_t>(a)];
      uint64_t* w1 = word + r.start[static_cast<size_t>(a) + 1];
      if (!std::is_sorted(w0, w1)) std::sort(w0, w1);
    }
  }
  return r;
}

// What a search found, group by group (item slot = is - ndebut): each group's words,
// its hydrogen-bond partners then its metal partners, two words each.
struct Found : ThreadWords {
  std::vector<int32_t> nhb, nmetal;
};

// The group centres of the cell path in cell order, in the order each cell lists
// them: coordinates, group and centre atom side by side, so that the search reads a
// cell's points in sequence; with each cell's bounding box (empty cells: an inverted
// one), so that a cell lying wholly beyond the radius is passed over.
struct CellPoints {
  std::vector<int32_t> start;  // by cell: points start[c] .. start[c + 1] - 1
  std::vector<float> x, y, z;
  std::vector<int32_t> group, centre;
  std::vector<int32_t> type;  // the group's type (group_type), which the search asks for every partner
  std::vector<float> lo, hi;  // by cell: lower and upper corners, 3 each
  // By axis a and cell coordinate c along it: the extent along a of the points of
  // every cell at coordinate c (slab_lo[a][c] .. slab_hi[a][c]), which holds each such
  // cell's box along a.
  std::vector<float> slab_lo[3], slab_hi[3];
  int32_t last_group = 0;  // the highest group number among the points
};

CellPoints cell_points(const AlchemyOptions& aopt, const StructureState& st, const GroupState& grp,
                       const ListState& ls, const Array<int32_t>& ncel1, const Array<float>& x) {
  CellPoints cp;
  const size_t ncell = static_cast<size_t>(ls.numcel3) + 1;
  cp.start.assign(ncell + 1, 0);
  for (size_t c = 0; c < ncell; ++c) cp.start[c + 1] = cp.start[c] + ncel1(static_cast<int32_t>(c));
  const size_t n = static_cast<size_t>(cp.start[ncell]);
  cp.x.resize(n), cp.y.resize(n), cp.z.resize(n), cp.group.resize(n), cp.centre.resize(n), cp.type.resize(n);
  const float inf = std::numeric_limits<float>::infinity();
  cp.lo.assign(3 * ncell, inf);
  cp.hi.assign(3 * ncell, -inf);
  const float* px = x.base();
  int32_t last_group = 0;
  // Each cell's points and box are its own: the cells are shared among the team where
  // there are some hundreds of points a thread.
  const int64_t nc = static_cast<int64_t>(ncell);
#pragma omp parallel for schedule(static) num_threads(team_for(static_cast<int64_t>(n), 256)) reduction(max : last_group)
  for (int64_t c = 0; c < nc; ++c) {
    const int32_t cell = static_cast<int32_t>(c);
    float* lo = cp.lo.data() + 3 * c;
    float* hi = cp.hi.data() + 3 * c;
    for (int32_t j = 1; j <= ncel1(cell); ++j) {
      const size_t m = static_cast<size_t>(cp.start[c] + j - 1);
      const int32_t nj = ls.natcel_ato(j, cell), mj = grp.molh(8 * nj - 7);
      const float p[3] = {px[3 * mj - 2], px[3 * mj - 1], px[3 * mj]};
      cp.x[m] = p[0], cp.y[m] = p[1], cp.z[m] = p[2];
      cp.group[m] = nj;
      cp.centre[m] = mj;
      cp.type[m] = group_type(aopt, st, grp, nj, mj);
      last_group = std::max(last_group, nj);
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
  }
  cp.last_group = last_group;
  const int32_t n3[3] = {ls.numcel_x, ls.numcel_y, ls.numcel_z};
  for (int a = 0; a < 3; ++a) {
    cp.slab_lo[a].assign(static_cast<size_t>(std::max(n3[a], 0)), inf);
    cp.slab_hi[a].assign(static_cast<size_t>(std::max(n3[a], 0)), -inf);
  }
  for (int32_t cx = 0; cx < n3[0]; ++cx)
    for (int32_t cy = 0; cy < n3[1]; ++cy)
      for (int32_t cz = 0; cz < n3[2]; ++cz) {
        const size_t cell = static_cast<size_t>(cx * ls.numcel2 + cy * ls.numcel + cz);
        const int32_t m[3] = {cx, cy, cz};
        for (int a = 0; a < 3; ++a) {
          float& l = cp.slab_lo[a][static_cast<size_t>(m[a])];
          float& h = cp.slab_hi[a][static_cast<size_t>(m[a])];
          l = std::min(l, cp.lo[3 * cell + static_cast<size_t>(a)]);
          h = std::max(h, cp.hi[3 * cell + static_cast<size_t>(a)]);
        }
      }
  return cp;
}

// The cell path's searching groups by the cell their centre lies in (their home), in
// group order within each home, with the bounding box of the home's centres: every
// group of a home reads the same cells, and a cell lying wholly beyond the radius of
// the whole box holds no partner for any of them.
struct Homes {
  std::vector<int32_t> m;      // by home: its cell coordinates, 3 each
  std::vector<int32_t> start;  // by home: groups start[h] .. start[h + 1] - 1 of `group`
  std::vector<int32_t> group;  // group numbers (is)
  std::vector<float> lo, hi;   // by home: corners of its centres' box, 3 each
};

Homes homes_of(const StructureState& st, const GroupState& grp, const ListState& ls, const Array<float>& x,
               int32_t ndebut, int32_t nfin) {
  Homes hm;
  hm.start.push_back(0);
  const int32_t n[3] = {ls.numcel_x, ls.numcel_y, ls.numcel_z};
  if (nfin < ndebut) return hm;
  const size_t ncell = static_cast<size_t>(n[0]) * static_cast<size_t>(n[1]) * static_cast<size_t>(n[2]);
  std::vector<int32_t> key(static_cast<size_t>(nfin - ndebut + 1)), count(ncell + 1, 0);
  for (int32_t is = ndebut; is <= nfin; ++is) {
    const int32_t ni = grp.molh(8 * group_of(grp, is) - 7);
    size_t k = 0;
    for (int a = 0; a < 3; ++a) {
      // The cell coordinates of the grid's own placement (defcel), clamped into it.
      const int32_t c = st.mcel(3 * ni - 2 + a);
      if (c < 0 || c >= n[a])
        fatal("(//,' Error nmlh : group ',i0,' centred outside the cell grid, must stop',//)", is);
      k = k * static_cast<size_t>(n[a]) + static_cast<size_t>(c);
    }
    key[static_cast<size_t>(is - ndebut)] = static_cast<int32_t>(k);
    ++count[k + 1];
  }
  // Homes in cell order, the groups of each in group order.
  std::vector<int32_t> home(ncell, -1);
  for (size_t k = 0; k < ncell; ++k) {
    if (count[k + 1] == 0) continue;
    home[k] = static_cast<int32_t>(hm.start.size()) - 1;
    hm.start.push_back(hm.start.back() + count[k + 1]);
    const int32_t c[3] = {static_cast<int32_t>(k / (static_cast<size_t>(n[1]) * n[2])),
                          static_cast<int32_t>(k / n[2] % n[1]), static_cast<int32_t>(k % n[2])};
    hm.m.insert(hm.m.end(), c, c + 3);
  }
  const size_t nhome = hm.start.size() - 1;
  const float inf = std::numeric_limits<float>::infinity();
  hm.lo.assign(3 * nhome, inf);
  hm.hi.assign(3 * nhome, -inf);
  hm.group.resize(key.size());
  std::vector<int32_t> fill(hm.start.begin(), hm.start.end() - 1);
  const float* px = x.base();
  for (int32_t is = ndebut; is <= nfin; ++is) {
    const size_t h = static_cast<size_t>(home[static_cast<size_t>(key[static_cast<size_t>(is - ndebut)])]);
    hm.group[static_cast<size_t>(fill[h]++)] = is;
    const int32_t ni = grp.molh(8 * group_of(grp, is) - 7);
    for (int a = 0; a < 3; ++a) {
      const float p = px[3 * ni - 2 + a];
      hm.lo[3 * h + a] = std::min(hm.lo[3 * h + a], p);
      hm.hi[3 * h + a] = std::max(hm.hi[3 * h + a], p);
    }
  }
  return hm;
}

// The centres of the cells a home reads, cell after cell in the order of the
// neighbour offsets and in each cell's own order (the order a group's search takes
// them in), shifted into the image the offset reaches: the shifted coordinates are
// those the search forms, (x + tx), to the bit.
struct HomePoints {
  size_t n = 0;  // points 0 .. n - 1 of the arrays
  std::vector<float> x, y, z, d2;
  std::vector<int32_t> group, centre, image, type;
  // Room for m points more.
  void reserve_more(size_t m) {
    if (n + m <= x.size()) return;
    const size_t size = 2 * (n + m);
    for (auto* v : {&x, &y, &z, &d2}) v->resize(size);
    for (auto* v : {&group, &centre, &image, &type}) v->resize(size);
  }
};

struct Pass {
  bool cflag;
  bool cell_path;
  int32_t ndebut, nfin;
  float rlim2;      // squared hydrogen-bond radius
  Found* found;
  const Array<float>* x;
  // Cell path: neighbour-cell offsets and the centres by cell.
  int32_t ns1;
  const std::vector<int32_t>* nvec;
  const CellPoints* points;
  // Field-list path: the pairs of the heads from their other end, and the count row
  // of the field rows read (field_scan_row).
  const FieldReverse* reverse = nullptr;
  int32_t field_row = 0;
};

void search(const EnergyOptions& eopt, const AlchemyOptions& aopt, const StructureState& st,
            const Topology& top, const ForceFieldState& ff, const GroupState& grp, ListState& ls, const Pass& c) {
  const bool R = st.cboxs || !st.cbox;
  const float* px = c.x->base();
  const float* ts = &ls.dsymp_sp(1) - 1;
  const int32_t gnfinlh = grp.nfinlh;
  const float rclh = static_cast<float>(ff.rclh);
  const int32_t nt = team();
  Found& f = *c.found;
  const size_t nslot = static_cast<size_t>(c.nfin - c.ndebut + 1);
  f.words.resize(static_cast<size_t>(nt));
  f.thread.assign(nslot, 0);
  f.first.assign(nslot, 0);
  f.nhb.assign(nslot, 0);
  f.nmetal.assign(nslot, 0);
  const Homes hm = c.cell_path ? homes_of(st, grp, ls, *c.x, c.ndebut, c.nfin) : Homes{};
  // Whether any group lies on one side of an alchemical transformation.
  bool sides = false;
  if (grp.molh_alc.allocated())
    for (int64_t g = grp.molh_alc.lbound(); g <= grp.molh_alc.ubound(); ++g) sides = sides || grp.molh_alc(g) != 0;
  // A cell whose box lies beyond the radius holds no partner: with a margin of 1e-3
  // relative over the rounding of the distances. Only where every partner must lie
  // within the radius: not where a metal group may find partners among the other
  // groups by their own cut-offs.
  const float reach2 = c.cell_path && c.cflag && c.points->last_group > gnfinlh
                           ? std::numeric_limits<float>::infinity()
                           : 1.001f * c.rlim2;
  // Each thread's room for its words, taken once: its share of the words these groups
  // had at the last build and a margin (a buffer grown by doubling holds its last two
  // sizes at once while it moves). Where a thread finds more, its buffer grows.
  size_t room = 0;
  if (ls.nbfinmet.allocated()) {
    size_t last = 0;
    for (int32_t is = c.ndebut; is <= c.nfin; ++is) {
      const int32_t i = group_of(grp, is);
      if (i >= ls.nbfinmet.lbound() && i <= ls.nbfinmet.ubound())
        last += 2 * static_cast<size_t>(std::max(ls.nbfinmet(i), 0));
    }
    room = last / static_cast<size_t>(nt) + last / 16 + 1024;
  }
#pragma omp parallel num_threads(nt)
  {
    thread_num = omp_get_thread_num();
    // The thread's words grow in a vector of its own, moved into place at the end: the
    // threads' vectors side by side would share the cache lines of their ends.
    std::vector<int32_t> out, nbmetal;
    out.reserve(room);
    // Group is; hp: the points of its home on the cell path, null on the field path.
    auto one = [&](int32_t is, HomePoints* hp) {
      const int32_t i = group_of(grp, is);
      const int32_t ni = grp.molh(8 * i - 7);
      const int32_t nmi = grp.molh_alc.allocated() ? grp.molh_alc(i) : 0;
      const int32_t nti = group_type(aopt, st, grp, i, ni);
      const int32_t h = grp.molh(8 * i - 6);
      const size_t slot = static_cast<size_t>(is - c.ndebut);
      const int64_t first = static_cast<int64_t>(out.size());
      const float xi = px[3 * ni - 2], yi = px[3 * ni - 1], zi = px[3 * ni];
      int32_t ntoti = 0, nmetal = 0;
      nbmetal.clear();
      auto dist2 = [&](int32_t mj, int32_t o) {
        const float dx = xi - (px[3 * mj - 2] + ts[o + 1]), dy = yi - (px[3 * mj - 1] + ts[o + 2]),
                    dz = zi - (px[3 * mj] + ts[o + 3]);
        return dx * dx + dy * dy + dz * dz;
      };
      // Only a metal partner can count beyond the hydrogen-bond radius. Most partners
      // looked at lie beyond it, and every other test can only drop a pair, so those
      // are dropped first.
      auto beyond = [&](int32_t nj, float d2) { return !(c.cflag && nj > gnfinlh) && !(d2 < c.rlim2); };
      // Group nj of type ntj, centred on atom mj at squared distance d2 in image o, not
      // beyond.
      auto take = [&](int32_t nj, int32_t mj, int32_t o, float d2, int32_t ntj) {
        if (c.cell_path) {
          const int32_t nmj = grp.molh_alc.allocated() ? grp.molh_alc(nj) : 0;
          if (nmi * nmj < 0) return;
        }
        if (nj > gnfinlh) {
          const int32_t a = ff.numpar(nti, ntj), b = ff.numpar(ntj, nti);
          if (a == 0 && b == 0) return;
          if (c.cflag) {
            if (o == central_image && nti != 10 && in_slots(grp, i, mj)) return;
            // A pair set in one direction only takes its cut-off from that direction.
            const int32_t set = b != 0 ? b : a;
            const float cut = c.cell_path ? static_cast<float>(ff.partc(7, set))
                                          : static_cast<float>(ff.partc(7, set) + rclh);
            if (d2 < cut * cut) {
              ++nmetal;
              nbmetal.push_back(nj);
              nbmetal.push_back(o);
            }
            return;
          }
        }
        if (eopt.cmodtp && nti == 10 && ntj == 10) {
          if (o == central_image && !(ni < mj)) return;
          if (o > central_image) return;
        } else if (o == central_image) {
          if (nj == i) return;
          if (nti != 10 && in_slots(grp, i, mj)) return;
        }
        if (d2 < c.rlim2) {
          ++ntoti;
          out.push_back(nj);
          out.push_back(o);
        }
      };
      auto accept = [&](int32_t nj, int32_t o) {
        const int32_t mj = grp.molh(8 * nj - 7);
        const float d2 = dist2(mj, o);
        if (!beyond(nj, d2)) take(nj, mj, o, d2, group_type(aopt, st, grp, nj, mj));
      };
      if (hp) {
        // The points of the home's cells. A cell whose box lies beyond the radius from
        // this centre (though not from the whole home) holds only points beyond it,
        // which the test drops as well.
        const size_t np = hp->n;
        const float *hx = hp->x.data(), *hy = hp->y.data(), *hz = hp->z.data();
        float* d = hp->d2.data();
        const int32_t* hg = hp->group.data();
        size_t q = 0;
#if defined(__AVX2__)
        // Eight points at a time: the separations formed as below, and the points
        // not beyond (inside the radius, or a metal group's partner) taken in order.
        const __m256 vx = _mm256_set1_ps(xi), vy = _mm256_set1_ps(yi), vz = _mm256_set1_ps(zi);
        const __m256 r2 = _mm256_set1_ps(c.rlim2);
        const __m256i last = _mm256_set1_epi32(c.cflag ? gnfinlh : std::numeric_limits<int32_t>::max());
        // Two model waters make their pair once: in the central image from the lower
        // centre, else only in the images before it. The points of model waters that
        // the rule drops (all but a metal group's partners) are dropped here, before
        // the other tests, as the rule drops them.
        const bool once = eopt.cmodtp && nti == 10;
        const __m256i model = _mm256_set1_epi32(10), centre_i = _mm256_set1_epi32(ni),
                      central = _mm256_set1_epi32(central_image);
        // Without alchemical sides, a model water's partner that is a model water too
        // and no metal group, kept by the rule, passes every other test of `take` (the
        // radius is tested here): it is listed here, in its place among the others.
        const bool plain = once && !sides;
        const __m256i hb_last = _mm256_set1_epi32(gnfinlh);
        const int32_t *hc = hp->centre.data(), *ho = hp->image.data(), *ht = hp->type.data();
        for (; q + 8 <= np; q += 8) {
          const __m256 dx = _mm256_sub_ps(vx, _mm256_loadu_ps(hx + q));
          const __m256 dy = _mm256_sub_ps(vy, _mm256_loadu_ps(hy + q));
          const __m256 dz = _mm256_sub_ps(vz, _mm256_loadu_ps(hz + q));
          const __m256 d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)),
                                          _mm256_mul_ps(dz, dz));
          _mm256_storeu_ps(d + q, d2);
          const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hg + q));
          const __m256i far_group = _mm256_cmpgt_epi32(g, last);
          uint32_t keep = static_cast<uint32_t>(
              _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(d2, r2, _CMP_LT_OQ), _mm256_castsi256_ps(far_group))));
          uint32_t listed = 0;
          if (once && keep != 0) {
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ho + q));
            const __m256i mj = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hc + q));
            const __m256i both = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ht + q)), model);
            // After the central image, or in it from the higher centre (mj <= ni).
            const __m256i later = _mm256_or_si256(
                _mm256_cmpgt_epi32(o, central),
                _mm256_andnot_si256(_mm256_cmpgt_epi32(mj, centre_i), _mm256_cmpeq_epi32(o, central)));
            const __m256i dropped = _mm256_andnot_si256(far_group, _mm256_and_si256(both, later));
            keep &= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(dropped)));
            if (plain)
              listed = keep & static_cast<uint32_t>(_mm256_movemask_ps(
                                  _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpgt_epi32(g, hb_last), both))));
          }
          if (listed == keep) {
            for (; keep != 0; keep &= keep - 1) {
              const size_t p = q + static_cast<size_t>(__builtin_ctz(keep));
              out.push_back(hg[p]);
              out.push_back(ho[p]);
              ++ntoti;
            }
          }
          for (; keep != 0; keep &= keep - 1) {
            const uint32_t lane = static_cast<uint32_t>(__builtin_ctz(keep));
            const size_t p = q + lane;
            if (listed >> lane & 1u) {
              out.push_back(hg[p]);
              out.push_back(ho[p]);
              ++ntoti;
            } else {
              take(hg[p], hp->centre[p], hp->image[p], d[p], hp->type[p]);
            }
          }
        }
#endif
        for (; q < np; ++q) {
          const float dx = xi - hx[q], dy = yi - hy[q], dz = zi - hz[q];
          d[q] = dx * dx + dy * dy + dz * dz;
          if (!beyond(hg[q], d[q])) take(hg[q], hp->centre[q], hp->image[q], d[q], hp->type[q]);
        }
      } else {
        const FieldReverse& rv = *c.reverse;
        const RowForm field_form(ls);
        auto from_atom = [&](int32_t a, int32_t o, bool excluded) {
          const int32_t nj = static_cast<size_t>(a) < rv.centre.size() ? rv.centre[static_cast<size_t>(a)]
                                                                       : centre_group(grp, a);
          if (nj == 0) return;
          if (beyond(nj, dist2(a, o))) return;  // a is the centre of nj
          if (top.list_bending.allocated()) {
            for (int32_t k = 1; k <= top.list_bending(0, a); ++k) {
              const int32_t b = top.list_bending(k, a);
              if (excluded) {
                const int32_t ta = st.ntype(top.mangle(2, b));
                if (ta == 1 || ta == 4) continue;
              }
              if ((top.mangle(1, b) == h && top.mangle(3, b) == a) || (top.mangle(1, b) == a && top.mangle(3, b) == h))
                return;
            }
          }
          if (!excluded && R && o != central_image) return;
          accept(nj, o);
        };
        for (int32_t k = 1; k <= top.nmexce(ni); ++k) from_atom(top.naexce_abs(k, ni), central_image, true);
        // The charge partners of ni in the field list: its own row's pairs with its side,
        // then the pairs that other heads' rows list with ni's side, seen from ni (the
        // opposite image).
        const int32_t* e = field_rows(ls).base() + ls.nlimite_index(ni);
        for (int32_t k = 0; k < ls.nlimite(c.field_row, ni); ++k)
          if (field_owner_side(field_form.flags(e, k))) from_atom(field_form.partner(e, k), field_form.image(e, k), false);
        for (int64_t m = rv.start[static_cast<size_t>(ni)]; m < rv.start[static_cast<size_t>(ni) + 1]; ++m) {
          const uint64_t w = rv.word[static_cast<size_t>(m)];
          from_atom(reverse_partner(w), reverse_image(w), false);
        }
      }
      out.insert(out.end(), nbmetal.begin(), nbmetal.end());
      f.thread[slot] = thread_num;
      f.first[slot] = first;
      f.nhb[slot] = ntoti;
      f.nmetal[slot] = nmetal;
    };
    if (c.cell_path) {
      HomePoints hp;
      const CellPoints& cp = *c.points;
      const std::vector<int32_t>& nv = *c.nvec;
      const int32_t nhome = static_cast<int32_t>(hm.start.size()) - 1;
      const int32_t numcel[3] = {ls.numcel_x, ls.numcel_y, ls.numcel_z};
      const int32_t numtest[3] = {ls.numtest_x, ls.numtest_y, ls.numtest_z};
      int32_t reach_cells[3] = {0, 0, 0};
      for (int32_t k = 0; k < c.ns1; ++k)
        for (int a = 0; a < 3; ++a) reach_cells[a] = std::max(reach_cells[a], std::abs(nv[3 * k + a]));
      const int32_t max_span = 2 * std::max({reach_cells[0], reach_cells[1], reach_cells[2]}) + 1;
      std::vector<int32_t> fold(3 * static_cast<size_t>(max_span)), step(3 * static_cast<size_t>(max_span));
      std::vector<float> gap2(3 * static_cast<size_t>(max_span));
      const bool separable = axis_shifts(ts);
#pragma omp for schedule(dynamic, 1)
      for (int32_t h = 0; h < nhome; ++h) {
        // The cells whose box comes within reach of the home's box of centres (the
        // search of one centre of it reads a subset of them), as the search finds
        // them: offset after offset.
        hp.n = 0;
        const float* hl = hm.lo.data() + 3 * h;
        const float* hh = hm.hi.data() + 3 * h;
        const int32_t* m = hm.m.data() + 3 * h;
        // Along each axis and for each offset along it: the folded cell coordinate, the
        // image step, and the squared gap between the home's box and the slab of cells
        // there. A slab holds the box of each of its cells along the axis, and the
        // rounded sums and differences keep that order, so a sum of the three gaps past
        // the reach passes over only cells the test of each cell's own box (below) passes
        // over too; the cells searched are the same, at a test each for most of the
        // offsets that fall beyond.
        for (int a = 0; a < 3; ++a) {
          for (int32_t d = -reach_cells[a]; d <= reach_cells[a]; ++d) {
            const size_t at = static_cast<size_t>(a * max_span + d + reach_cells[a]);
            int32_t cc = m[a] + d, f;
            celvec(numcel[a], numtest[a], cc, f);
            fold[at] = cc;
            step[at] = f;
            float g = 0.0f;
            if (separable) {
              const float t = ts[axis_image(a, f) + 1 + a];
              const float lo = cp.slab_lo[a][static_cast<size_t>(cc)], hi = cp.slab_hi[a][static_cast<size_t>(cc)];
              g = std::max({(lo + t) - hh[a], hl[a] - (hi + t), 0.0f});
              g = g * g;
            }
            gap2[at] = g;
          }
        }
        for (int32_t k = 0; k < c.ns1; ++k) {
          const size_t ax = static_cast<size_t>(nv[3 * k] + reach_cells[0]);
          const size_t ay = static_cast<size_t>(max_span + nv[3 * k + 1] + reach_cells[1]);
          const size_t az = static_cast<size_t>(2 * max_span + nv[3 * k + 2] + reach_cells[2]);
          if (gap2[ax] + gap2[ay] + gap2[az] > reach2) continue;
          const int32_t cx = fold[ax], cy = fold[ay], cz = fold[az];
          const int32_t o = 27 * step[ax] + 9 * step[ay] + 3 * step[az];
          if (R && o != central_image) continue;
          const size_t cell = static_cast<size_t>(cx * ls.numcel2 + cy * ls.numcel + cz);
          const float tx = ts[o + 1], ty = ts[o + 2], tz = ts[o + 3];
          const float* lo = cp.lo.data() + 3 * cell;
          const float* hi = cp.hi.data() + 3 * cell;
          const float gx = std::max({(lo[0] + tx) - hh[0], hl[0] - (hi[0] + tx), 0.0f});
          const float gy = std::max({(lo[1] + ty) - hh[1], hl[1] - (hi[1] + ty), 0.0f});
          const float gz = std::max({(lo[2] + tz) - hh[2], hl[2] - (hi[2] + tz), 0.0f});
          if (gx * gx + gy * gy + gz * gz > reach2) continue;
          const size_t q0 = static_cast<size_t>(cp.start[cell]), nq = static_cast<size_t>(cp.start[cell + 1]) - q0;
          hp.reserve_more(nq);
          const size_t at = hp.n;
          float *x = hp.x.data() + at, *y = hp.y.data() + at, *z = hp.z.data() + at;
          const float *px0 = cp.x.data() + q0, *py0 = cp.y.data() + q0, *pz0 = cp.z.data() + q0;
          // The arrays do not overlap: one vector loop for the shifted coordinates.
#pragma omp simd
          for (size_t q = 0; q < nq; ++q) {
            x[q] = px0[q] + tx;
            y[q] = py0[q] + ty;
            z[q] = pz0[q] + tz;
          }
          std::copy_n(cp.group.data() + q0, nq, hp.group.data() + at);
          std::copy_n(cp.centre.data() + q0, nq, hp.centre.data() + at);
          std::copy_n(cp.type.data() + q0, nq, hp.type.data() + at);
          std::fill_n(hp.image.data() + at, nq, o);
          hp.n += nq;
        }
        for (int32_t g = hm.start[static_cast<size_t>(h)]; g < hm.start[static_cast<size_t>(h) + 1]; ++g)
          one(hm.group[static_cast<size_t>(g)], &hp);
      }
    } else {
#pragma omp for schedule(dynamic, 16)
      for (int32_t is = c.ndebut; is <= c.nfin; ++is) one(is, nullptr);
    }
    f.words[static_cast<size_t>(thread_num)] = std::move(out);
  }
}

// Searches the groups c.ndebut..c.nfin, lays their segments out one after the other
// in group order from word `start` on, grows nblh when they do not fit, and copies
// them there. The layout is exact and does not depend on how the threads shared the
// groups.
int64_t counted_search(const EnergyOptions& eopt, const AlchemyOptions& aopt, const StructureState& st,
                       const Topology& top, const ForceFieldState& ff, const GroupState& grp, ListState& ls,
                       Pass c, int64_t start) {
  if (c.nfin < c.ndebut) return start;
  Found f;
  c.found = &f;
  search(eopt, aopt, st, top, ff, grp, ls, c);
  std::vector<int64_t> offset(f.first.size());
  int64_t end = start;
  for (size_t k = 0; k < offset.size(); ++k) {
    offset[k] = end;
    end += 2 * static_cast<int64_t>(f.nhb[k] + f.nmetal[k]);
  }
  if (ls.nblh.size() < end) {
    // Keep the segments already filled by an earlier range; the room on small pages, as
    // the lists' sizing leaves it.
    Array<int32_t> grown((Range(end)));
    keep_small_pages(grown.data(), static_cast<size_t>(end) * sizeof(int32_t));
    for (int64_t w = 1; w <= start; ++w) grown(w) = ls.nblh(w);
    ls.nblh = std::move(grown);
  }
  const int32_t nslot = static_cast<int32_t>(offset.size());
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nslot; ++k) {
    const size_t q = static_cast<size_t>(k);
    const int32_t i = group_of(grp, c.ndebut + k);
    const int32_t n = 2 * (f.nhb[q] + f.nmetal[q]);
    const int32_t* from = f.of(q);
    if (n > 0) std::copy_n(from, n, &ls.nblh(offset[q] + 1));
    ls.nbfinlt(i) = offset[q];
    ls.nbfinlh(i) = f.nhb[q];
    ls.nbfinmet(i) = f.nhb[q] + f.nmetal[q];
  }
  return end;
}

}  // namespace

void nmlh(const EnergyOptions& eopt, const AlchemyOptions& aopt, StructureState& st, const Topology& top,
          const ForceFieldState& ff, const GroupState& grp, ListState& ls, const Array<float>& x,
          const RowCuts& field) {
  float rlimit1 = static_cast<float>(ff.rpolh + ff.rclh + ff.max_molh_dist);
  float rlimit2 = static_cast<float>(ff.rclh + ff.rltc);
  if (grp.nlh_sf != 0) rlimit2 = std::max(rlimit2, rlimit1);
  if (!ls.nblh.allocated()) {
    ls.nblh.allocate(Range(std::max<int64_t>(ls.maxmb, 8)));
    keep_small_pages(ls.nblh.data(), static_cast<size_t>(ls.nblh.size()) * sizeof(int32_t));
  }
  Pass p{true, !grp.call_molh_pol, 1, grp.nfinlh, rlimit1 * rlimit1, nullptr, &x, 0, nullptr, nullptr};
  // Metal groups first (with their metal partners), then the other groups.
  auto both_ranges = [&] {
    const int64_t metal_end = counted_search(eopt, aopt, st, top, ff, grp, ls, p, 0);
    p.cflag = false;
    p.ndebut = grp.nfinlh + 1;
    p.nfin = grp.nioxy;
    p.rlim2 = rlimit2 * rlimit2;
    counted_search(eopt, aopt, st, top, ff, grp, ls, p, metal_end);
  };
  if (grp.call_molh_pol) {
    std::vector<int32_t> centre = group_centres(st, grp, ls);
    p.field_row = field_scan_row(st, grp, field, centre, rlimit1 * rlimit1, rlimit2 * rlimit2);
    const FieldReverse reverse = field_reverse(st, ls, std::move(centre), p.field_row);
    p.reverse = &reverse;
    both_ranges();
  } else {
    celsize(st, grp, ls, 2, 0, x);
    ls.natcel_ato.allocate(Range(ls.ncmax), Range(0, ls.numcel3));
    Array<int32_t> ncel1(Range(0, ls.numcel3)), ncel2(Range(0, ls.numcel3));
    defcel(st, grp, ls, 2, 0, ls.numcel3, ncel1, ncel2, x);
    const float r = std::max(rlimit1, rlimit2);
    const int32_t nvx = std::min(static_cast<int32_t>(ls.dicel(1) * r) + 1, ls.numcel_x);
    const int32_t nvy = std::min(static_cast<int32_t>(ls.dicel(2) * r) + 1, ls.numcel_y);
    const int32_t nvz = std::min(static_cast<int32_t>(ls.dicel(3) * r) + 1, ls.numcel_z);
    if (std::abs(ls.nvx_old - nvx) + std::abs(ls.nvy_old - nvy) + std::abs(ls.nvz_old - nvz) != 0) {
      ls.nveclh.allocate(Range(3 * (2 * nvx + 1) * (2 * nvy + 1) * (2 * nvz + 1)));
      ls.ns1_lh = 0;
      for (int32_t ix = -nvx; ix <= nvx; ++ix)
        for (int32_t iy = -nvy; iy <= nvy; ++iy)
          for (int32_t iz = -nvz; iz <= nvz; ++iz) {
            ++ls.ns1_lh;
            ls.nveclh(3 * ls.ns1_lh - 2) = ix;
            ls.nveclh(3 * ls.ns1_lh - 1) = iy;
            ls.nveclh(3 * ls.ns1_lh) = iz;
          }
      ls.nvx_old = nvx;
      ls.nvy_old = nvy;
      ls.nvz_old = nvz;
    }
    std::vector<int32_t> nvec(ls.nveclh.data(), ls.nveclh.data() + 3 * ls.ns1_lh);
    const CellPoints points = cell_points(aopt, st, grp, ls, ncel1, x);
    p.ns1 = ls.ns1_lh;
    p.nvec = &nvec;
    p.points = &points;
    both_ranges();
    ls.natcel_ato.deallocate();
  }
  // A plain loop: one read per group costs less than waking the team.
  int32_t longest = 0;
  for (int32_t g = 1; g <= grp.nioxy; ++g) longest = std::max(longest, ls.nbfinlh(group_of(grp, g)));
  ls.maxlhf += longest;
}

}  // namespace quendar
