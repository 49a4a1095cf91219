// Pair lists, distance shells, cell grids, box and image vectors.
//
// A pair list is a flat array of 4-byte words. The atom lists (nbvdw, nbvdwe,
// nbalpha) hold one word per pair: the partner's particle number in the low 25 bits,
// two side bits of the charge-field list, and the index k-1 of the partner's periodic
// image k in the high 5 bits (see pair_word); a structure of 2^25 particles or more
// has them hold two words per pair instead (WidePairs below: the partner, then the
// other bits in their places), read through the same readers. The lists of the
// pseudo-particles, metal sites and levels hold two words per pair: the partner and
// the image offset 3(k-1) (39 = central image). Each owner has one segment, found
// through its start table (a word offset); its count column holds the pairs inside
// shells 1, 2, 3 (nested prefixes) and row maxdom = all pairs.
//
// The charge-field list nbvdwe lists each pair of atoms once, like the van der Waals
// list: in the row of the atom that comes first by the half rule (the lower number in
// the same image, else the atom whose partner lies in an image before the box's own).
// Its side bits say which ends take a field from the pair: the owner's side (the field
// at the owner from the partner's charge: the owner polarizable, the partner a field
// charge not excluded by the owner) and the partner's side (the same with the roles
// exchanged). Any atom can own a row, polarizable or not.
//
// The atom builder keeps the dipole-dipole rows in nbvdw's array (pol_in_vdw): an
// atom whose dipole row holds the same pairs as its van der Waals row shares that
// row (pol_shared, both start tables point at it, its pairs ordered so that both
// lists' shells are prefixes), any other dipole row follows the atom's van der Waals
// row. Readers find the dipole words through dipole_rows().
//
// The atom builder keeps the charge-field rows in nbvdw's array as well
// (field_in_vdw): an atom whose field row lists the same partners in the same images,
// in the same order and cut at the same radii as its dipole row shares that row
// (field_shared: both start tables point at it, and at the van der Waals row too when
// the dipole row shares that one); the shared row's words carry the field row's side
// bits, which the van der Waals and dipole readers pass over (they read the partner
// and the image alone). Any other field row follows the atom's other rows.
// Readers find the field words through field_rows().
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace quendar {

// One word per pair of an atom list: partner j (1 <= j < pair_partner_limit) in the
// low 25 bits, the two side bits of a charge-field pair in bits 25 and 26 (zero in the
// other lists), image k-1 (0..26) in the high 5 bits. o is the image offset 3(k-1).
inline constexpr int32_t pair_partner_bits = 25;
inline constexpr int32_t pair_image_shift = 27;
inline constexpr int64_t pair_partner_limit = int64_t{1} << pair_partner_bits;
inline constexpr int32_t pair_word(int32_t j, int32_t o) {
  return static_cast<int32_t>(static_cast<uint32_t>(o / 3) << pair_image_shift | static_cast<uint32_t>(j));
}
inline constexpr int32_t pair_partner(int32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(w) & static_cast<uint32_t>(pair_partner_limit - 1));
}
// Image offset of the central image, whose shift is zero.
inline constexpr int32_t central_image = 39;
// Image k-1 of the pair (central_image / 3 for the central one).
inline constexpr int32_t pair_image_number(int32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(w) >> pair_image_shift);
}
// Image offset 3(k-1) of the pair's image (central_image for the central one).
inline constexpr int32_t pair_image(int32_t w) { return 3 * pair_image_number(w); }
// Asks for the cache lines of the n list words from w, a row to be read soon (or,
// with Write, written soon): a row starts a stream of its own, which would otherwise
// wait on memory at its start.
template <bool Write = false>
inline void prefetch_words(const int32_t* w, int32_t n) {
  for (int32_t q = 0; q < n; q += 16) __builtin_prefetch(w + q, Write ? 1 : 0);
}
// A charge-field pair: partner j in image offset o, with the field at the owner from
// j's charge (owner side) and the field at j from the owner's charge (partner side).
inline constexpr int32_t field_word(int32_t j, int32_t o, bool owner_side, bool partner_side) {
  return static_cast<int32_t>(static_cast<uint32_t>(pair_word(j, o)) |
                              static_cast<uint32_t>(owner_side) << pair_partner_bits |
                              static_cast<uint32_t>(partner_side) << (pair_partner_bits + 1));
}
// 1 when the pair adds to the owner's field, else 0.
inline constexpr int32_t field_owner_side(int32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(w) >> pair_partner_bits & 1u);
}
// 1 when the pair adds to the partner's field, else 0.
inline constexpr int32_t field_partner_side(int32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(w) >> (pair_partner_bits + 1) & 1u);
}
// Image offset of the owner seen from the partner: the opposite shift (o -> 78 - o).
inline constexpr int32_t mirror_image(int32_t o) { return 78 - o; }

// Row reads of the list layouts, for kernels shared by them: entry m of the row
// starting at e. The atom lists hold one packed word per pair (PackedPairs) while
// every particle number fits its 25 bits, else two words per pair (WidePairs): the
// partner, then the pair's packed word with a zero partner field (its image and side
// bits, read by pair_image and the field_*_side functions as from a packed word). The
// lists take one form per structure (PairLists::wide_pairs); a reader chooses its
// kernel once for the form (with_atom_rows), never per pair. The flags of an entry
// are its word with the image and side bits, partner bits included or not.
struct PackedPairs {
  static constexpr int32_t words = 1;
  static int32_t partner(const int32_t* e, int64_t m) { return pair_partner(e[m]); }
  static int32_t image(const int32_t* e, int64_t m) { return pair_image(e[m]); }
  static int32_t flags(const int32_t* e, int64_t m) { return e[m]; }
  // Entry m from partner j and flags f (a pair_word or field_word of any partner).
  static void put(int32_t* e, int64_t m, int32_t j, int32_t f) {
    e[m] = static_cast<int32_t>((static_cast<uint32_t>(f) & ~static_cast<uint32_t>(pair_partner_limit - 1)) |
                                static_cast<uint32_t>(j));
  }
};
struct WidePairs {
  static constexpr int32_t words = 2;
  static int32_t partner(const int32_t* e, int64_t m) { return e[2 * m]; }
  static int32_t image(const int32_t* e, int64_t m) { return pair_image(e[2 * m + 1]); }
  static int32_t flags(const int32_t* e, int64_t m) { return e[2 * m + 1]; }
  static void put(int32_t* e, int64_t m, int32_t j, int32_t f) {
    e[2 * m] = j;
    e[2 * m + 1] = static_cast<int32_t>(static_cast<uint32_t>(f) & ~static_cast<uint32_t>(pair_partner_limit - 1));
  }
};
struct WordPairs {
  static constexpr int32_t words = 2;
  static int32_t partner(const int32_t* e, int64_t m) { return e[2 * m]; }
  static int32_t image(const int32_t* e, int64_t m) { return e[2 * m + 1]; }
};

// Table of the 27 periodic images: image k at 3(k-1)+1..3(k-1)+3, unit shifts
// (a, b, c) with a outermost; image 14 is the central one.
struct ImageTable {
  Table<double, 1, 81> ssymp{}, dsymp{};
  Table<float, 1, 81> ssymp_sp{}, dsymp_sp{};
  Table<int32_t, 1, 81> nsymp{};
  int32_t nbsym = 40;
  double rbulle = 0.0;  // Å, bubble radius of an isolated system
  Array<double> cmass_rms;
  double tmp_dlx_min = 0.0, tmp_dlx_max = 0.0, tmp_dly_min = 0.0, tmp_dly_max = 0.0,
         tmp_dlz_min = 0.0, tmp_dlz_max = 0.0;
};

// Cell grids: the atom grid, one per pseudo-particle level, and the top-level grid.
struct CellGrids {
  int32_t numcel_x = 1, numcel_y = 1, numcel_z = 1;
  int32_t numtest_x = 0, numtest_y = 0, numtest_z = 0;
  int32_t numcel2 = 1, numcel3 = 1, numcel = 1;
  Table<float, 1, 3> dcell{}, dicel{};
  Array<int32_t, 2> numcel_part{Range(3), Range(0, 5)}, numtest_part{Range(3), Range(0, 5)};
  Table<int32_t, 0, 5> numcel2_part{}, numcel3_part{};
  Array<float, 2> dcell_part{Range(3), Range(0, 5)}, dicel_part{Range(3), Range(0, 5)};
  int32_t numcel_level_x = 0, numcel_level_y = 0, numcel_level_z = 0;
  int32_t numtest_level_x = 0, numtest_level_y = 0, numtest_level_z = 0;
  int32_t numcel2_level = 0, numcel3_level = 0, numcel_level = 0;
  Table<float, 1, 3> dcell_level{}, dicel_level{};
  // Binning tables of the atom builder and of the group lists.
  Array<int32_t> natoms_in_subcell, npart_in_subcell, nlist_cel;
  Array<int32_t, 2> natcel_ato;  // (1:ncmax, 0:numcel3)
  int32_t ncmax = 1, ncmax_part = 1, ncmax_part_ato = 1;
};

// For every atom i, the atoms j whose field exclusions name i, in increasing j:
// atom[start[i]] .. atom[start[i + 1] - 1]. The field-list builders make it at every
// build (the partner's side of a pair needs the partner's exclusions), into storage
// kept from one build to the next.
struct ReverseExclusions {
  std::vector<int64_t> start, next;
  std::vector<int32_t> atom;
  const int32_t* begin(int32_t i) const { return atom.data() + start[static_cast<size_t>(i)]; }
  const int32_t* end(int32_t i) const { return atom.data() + start[static_cast<size_t>(i) + 1]; }
};

// Words a parallel search found, kept by the thread that found them: per thread, its
// words, one item after the other; per item k, the thread that kept its words and the
// first of them. Each thread writes only its own buffer, and the items are placed
// after the search, in their own order whichever thread found them.
struct ThreadWords {
  std::vector<std::vector<int32_t>> words;
  std::vector<int32_t> thread;
  std::vector<int64_t> first;
  const int32_t* of(size_t k) const { return words[static_cast<size_t>(thread[k])].data() + first[k]; }
};

// Rows of the atom lists found by a counting pass, kept for the filling pass that
// follows it: by atom, its van der Waals row, dipole row unless shared, field row and
// metal rows (thread -1: not kept). The rows are cut into their shells when cut is
// set. The threads keep at most budget_words in all (16 MB: the rows of a cluster of
// some thousands of atoms, and a bound on what the first build of a large system takes
// beyond its lists); the filling pass searches the atoms left out again.
//
// The filling pass gives each thread's words back block by block as it places them:
// per block of block_words words of a thread's buffer, the words of the rows not yet
// placed (left), so that the rows kept and the lists being filled are not resident
// together in full.
struct KeptRows : ThreadWords {
  static constexpr size_t block_words = size_t{1} << 16;
  bool on = false, cut = false;
  size_t budget_words = size_t{1} << 22;
  std::vector<int32_t> length;            // per atom, the words of its kept rows
  std::vector<std::vector<int64_t>> left;  // per thread, per block
  // Counts item k's words (n of them from word `at` of thread t's buffer) in the
  // blocks they lie in, as the counting pass keeps them.
  void count(size_t k, int32_t t, size_t at, size_t n) {
    length[k] = static_cast<int32_t>(n);
    std::vector<int64_t>& l = left[static_cast<size_t>(t)];
    for (size_t b = at / block_words, e = at + n; b * block_words < e; ++b) {
      if (l.size() <= b) l.resize(b + 1, 0);
      l[b] += static_cast<int64_t>(std::min(e, (b + 1) * block_words) - std::max(at, b * block_words));
    }
  }
  // Item k was placed: its words leave their blocks, and the whole pages of a block
  // none of whose words is left go back to the system (any thread may place any item).
  void placed(size_t k) {
    const int32_t t = thread[k];
    const size_t at = static_cast<size_t>(first[k]), e = at + static_cast<size_t>(length[k]);
    std::vector<int32_t>& w = words[static_cast<size_t>(t)];
    int64_t* l = left[static_cast<size_t>(t)].data();
    for (size_t b = at / block_words; b * block_words < e; ++b) {
      const int64_t n = static_cast<int64_t>(std::min(e, (b + 1) * block_words) - std::max(at, b * block_words));
      int64_t now;
#pragma omp atomic capture
      now = l[b] -= n;
      if (now == 0) {
        const size_t lo = b * block_words, hi = std::min(w.size(), (b + 1) * block_words);
        release_pages(w.data() + lo, (hi - lo) * sizeof(int32_t));
      }
    }
  }
  // Gives the memory back once the filling pass has placed the rows.
  void release() {
    std::vector<std::vector<int32_t>>().swap(words);
    std::vector<int32_t>().swap(thread);
    std::vector<int64_t>().swap(first);
    std::vector<int32_t>().swap(length);
    std::vector<std::vector<int64_t>>().swap(left);
    on = false;
  }
};

// Flat lists, capacities (words), needs (words) and per-particle maxima.
struct PairLists {
  Array<int32_t> nbvdw, nbvdwe, nbalpha, nbpho, nblh;
  // The atom lists hold two words per pair (WidePairs), chosen at the first build of a
  // structure: when its particles do not fit the packed word's partner field, or when
  // asked (wide_pairs_asked, which the tests set to run small systems in that form).
  bool wide_pairs = false, wide_pairs_asked = false;
  ReverseExclusions field_rexc;
  KeptRows kept_rows;
  bool pol_in_vdw = false;     // the dipole-dipole rows live in nbvdw
  Array<uint8_t> pol_shared;   // (1..nato): atom's dipole row is its van der Waals row
  bool field_in_vdw = false;   // the charge-field rows live in nbvdw
  Array<uint8_t> field_shared; // (1..nato): atom's field row is its dipole row
  // Per-thread list sizes of the builders and their needs per thread.
  int64_t maxnb_thread_vdw = 0;
  int64_t maxnb_thread = 0, maxnb_thread_pol = 0, maxnb_thread_qe = 0;
  Array<int64_t, 2> tordre_thread, tordre_thread_pp;
  bool c_reacquire_eneri = true;
  int64_t maxnb_qq_aa = 1, maxnb_qe_aa = 1, maxnb_pol_aa = 1;
  int64_t maxnb_qq_pp = 1, maxnb_qe_pp = 1, maxnb_pol_pp = 1;
  int64_t maxnb_qq = 1, maxnb_qe = 1, maxnb_pol = 1;
  int64_t maxnb_met = 1, maxnb_meta = 1, maxnb_vdw = 1, maxnb_level = 1, maxmb = 1;
  int64_t mtmax_qq_aa = 0, mtmax_qe_aa = 0, mtmax_pol_aa = 0;
  int64_t mtmax_qq_pp = 0, mtmax_qe_pp = 0, mtmax_pol_pp = 0;
  int64_t mtmax_qq = 0, mtmax_qe = 0, mtmax_pol = 0;
  int64_t mtmax_met = 0, mtmax_meta = 0, mtmax_vdw = 0;
  Array<int64_t> mtmax_level, ntmax_level;
  int64_t ntmax_qq = 0, ntmax_qe = 0, ntmax_pol = 0, ntmax_met = 0, ntmax_meta = 0;
  int64_t ntmax_vdw = 0, ntmax_lh = 0;
  int32_t ntmax_size = 0;
  bool ctordre = false;     // a builder ran out of room in a filling pass
  bool c_nbvmeta = false;   // build the second metal list
  bool cboxs_reorder = false;
  int32_t nlast = 3;        // innermost charge-field shell reaching the metal range
  int32_t maxlhf = 0;
  int32_t nagrou1 = 0, nagrou2 = 0;
  // Kept by the driver between calls.
  float density = 0.1f, rmax_qq = 0.0f, pi_short = 0.0f;
  int64_t nmet_ref = 0;
  // Unit tables of the atom filling pass: positions ntab(1:2, u), region starts mtab(1:4, u).
  Array<int64_t, 2> ntab, mtab;
  int64_t ntv = 0, nte = 0, nta = 0;
  // Neighbour-cell offsets of the group lists, kept between calls.
  Array<int32_t> nveclh;
  int32_t ns1_lh = 0, nvx_old = 0, nvy_old = 0, nvz_old = 0;
};

// Calls f with the reader of the atom lists' form, PackedPairs{} or WidePairs{}: the
// one choice a pass over the atom rows makes.
template <class F>
decltype(auto) with_atom_rows(const PairLists& l, F&& f) {
  if (l.wide_pairs) return f(WidePairs{});
  return f(PackedPairs{});
}

// The same reads with the form as values, for the passes outside the kernels made for
// each form: an entry's first word at words * m, its partner in that word's partner
// bits (all of a wide entry's first word), its flags in the entry's last word. The
// same numbers as the form's own reader, without a branch on it.
struct RowForm {
  int32_t words = PackedPairs::words;
  uint32_t mask = static_cast<uint32_t>(pair_partner_limit - 1);
  RowForm() = default;  // the packed form
  explicit RowForm(const PairLists& l)
      : words(l.wide_pairs ? WidePairs::words : PackedPairs::words),
        mask(l.wide_pairs ? ~0u : static_cast<uint32_t>(pair_partner_limit - 1)) {}
  int32_t partner(const int32_t* e, int64_t m) const {
    return static_cast<int32_t>(static_cast<uint32_t>(e[words * m]) & mask);
  }
  int32_t flags(const int32_t* e, int64_t m) const { return e[words * m + words - 1]; }
  int32_t image(const int32_t* e, int64_t m) const { return pair_image(flags(e, m)); }
};

// Words of the atoms' dipole-dipole rows (start table nlimita_index).
inline const Array<int32_t>& dipole_rows(const PairLists& l) { return l.pol_in_vdw ? l.nbvdw : l.nbalpha; }
inline Array<int32_t>& dipole_rows(PairLists& l) { return l.pol_in_vdw ? l.nbvdw : l.nbalpha; }
// Words of the atoms' charge-field rows (start table nlimite_index).
inline const Array<int32_t>& field_rows(const PairLists& l) { return l.field_in_vdw ? l.nbvdw : l.nbvdwe; }
inline Array<int32_t>& field_rows(PairLists& l) { return l.field_in_vdw ? l.nbvdw : l.nbvdwe; }

// Shell boundaries of the pair segments (D = mxdom rows, one column per owner) and
// the lists whose owners are pseudo-particles, metal sites, group centres or levels.
struct PairSegments {
  Array<int32_t, 2> nlimite, nlimitv, nlimitp, nlimita;  // (1..D, 1..N)
  Array<int64_t> nlimite_index, nlimitv_index, nlimita_index, nlimitp_index;
  Array<int32_t, 2> nlimite_pp, nlimitv_pp, nlimita_pp;  // (1..D, 1..maxat_size)
  Array<int64_t> nlimite_pp_index, nlimitv_pp_index, nlimita_pp_index;
  Array<int32_t> nbvdw_pp, nbvdwe_pp, nbalpha_pp;
  Array<int64_t, 2> nbmet, nbmeta;  // (1..D, 1..N)
  Array<int64_t> nbmet_index, nbmeta_index;
  Array<int32_t> nbvmet, nbvmeta, nb_level;
  Array<int32_t, 3> nlimit_level;   // (1..D, 1..N, 1..P)
  Array<int64_t, 2> nlimit_level_index;
  // Hydrogen-bond, metal and charge-transfer group lists: last entry per group.
  Array<int32_t> nbfinlh, nbfinmet;
  Array<int64_t> nbfinlt;
  Array<double> xirms;  // reference coordinates of the rms-distance check
};

// Offsets and totals of the stored dipole-solver data (64-bit words).
struct DipoleStore {
  Array<int64_t> nsize_stor1, nsize_stor2;
  int64_t nnsize1 = 3, nnsize2 = 3, ndsize1 = 3, ndsize2 = 3;
};

// Values kept by the list-update test and the periodic wrapping.
struct ListUpdate {
  double coef_euris = 0.25, drclh = 0.0, dist_tot = 0.0;
  double dist_search_level = 0.0;  // Å, largest pseudo-particle move since the last rebuild
  double distance_max = 0.0;       // Å, largest atom move since the last rebuild
  // Positions (Å, 3 per particle) and box edges at the last cut of the shells and at
  // the last full build: how far any pair may have closed in since is measured from them.
  Array<double> x_cut, x_build;
  double box_cut[3] = {0.0, 0.0, 0.0}, box_build[3] = {0.0, 0.0, 0.0};
  int32_t naveg = 1, nflag = 0, nflag_level = 0, navec = 0, neurap = 0, ntest = 0;
  bool ctest_mol = false, ctest_large = false, c_constrain = false;
  int32_t ninit_1 = 0, nfin_1 = 0, ninit_2 = 0, nfin_2 = 0, largest_mol = 0;
  // Raised by whoever rebuilds the lists or reorders the atoms: what is made from them
  // and kept between evaluations is made again when it changes.
  int64_t list_generation = 0;
  // Raised at every call of the list driver, a rebuild or a re-cut of the shells: what
  // is made from the shells' counts is made again when it changes.
  int64_t shell_generation = 0;
};

// Per-thread records and settings of the domain-decomposed list builders.
struct DecomposedLists {
  Array<int32_t, 2> atom_pp_list;             // (1.., 0:nthreads-1): positions dealt to a thread
  Array<int32_t> atom_list_end, pp_list_end;  // (0:nthreads-1)
  Array<uint8_t> cfind_pp;                    // per local position: not the particle's first
  double coef_ntmax = 1.0;                    // slack factor of the segment starts, >= 1
  int32_t ntmax_tot_1 = 0, ntmax_tot_2 = 0;   // largest workloads of the dealing tables
};

struct ListState : ImageTable, CellGrids, PairLists, PairSegments, DipoleStore, ListUpdate, DecomposedLists {};

}  // namespace quendar
