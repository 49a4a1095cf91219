/*
 * Fills the non-bonded pair tables from REP.FFM and derives the neighbour-list margins from them.
 * readrp drives the work: it marks all pairs as unread, lets read_rep fill them, adds the solvent
 * set when there are pseudo-particles, checks the pairs in use, and then applies the changes for
 * the classic or water model. solvent_flags and list_margins come last because they use values
 * from the earlier steps. The value -1 in rvw is the shared mark for a pair without parameters.
 */
#include "forcefield/pair_params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "input/option_lines.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Flat index of an ordered pair: (10,21) gives 2021 and (21,10) gives 4210. It is unique for j
// from 1 to 200, and both orders must be written because lookups do not sort the types.
inline int pair(int i, int j) { return 200 * i + j; }

// The value word of a "text : value" line.
std::string colon_word(const std::string& line) {
  int ni = 0, nf = 0;
  lecpar(6, "readrp", line, 1024, ni, nf);
  // ni and nf are 1-based and inclusive: 5 and 8 select four characters from offset 4.
  return line.substr(static_cast<size_t>(ni - 1), static_cast<size_t>(nf - ni + 1));
}

// An option line matches when its label stands from column 3 and the columns after it
// up to `blank_to` are blank.
bool option_label(const std::string& line, std::string_view label, size_t blank_to) {
  // "Prefactor dispersion" has 20 characters and fills columns 3 to 22; with blank_to 33, columns
  // 23 to 33 must then be blank.
  if (line.compare(2, label.size(), label) != 0) return false;
  for (size_t c = 2 + label.size(); c < blank_to; ++c)
    if (line[c] != ' ') return false;
  return true;
}

void read_rep(const FileOptions& fopt, const EnergyOptions& eopt, const StructureBox& box, PairTables& pt,
              bool cextract, int red, const Table<bool, 0, 200>& utype) {
  ff::FfmFile f(fopt.nomff, "REP.FFM");
  auto colon_real = [&](const std::string& l) { return ff::word_real(f, colon_word(l)); };
  std::string line;
  // The first line that is not a comment is copied to the extract here and then read again below,
  // which is why the rpol3 line is not written a second time.
  do {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file before the cut-off lines");
    if (cextract) io::put(red, "(a120)", line);
  } while (ff::comment(line));
  f.back();

  if (f.read(line) != io::ReadResult::ok) f.error("cut-off line expected");
  pt.rpol3 = colon_real(line);
  if (f.read(line) != io::ReadResult::ok) f.error("cut-off line expected");
  pt.rdamp = colon_real(line);
  // The inner list margin is rdamp/10 and its reciprocal is kept.
  if (!(pt.rdamp > 0.0)) f.error("the damping radius rdamp must be positive");
  if (cextract) io::put(red, "(a120)", line);

  // These defaults hold when the optional lines before the heading are absent, so they must be set
  // before the loop.
  pt.cor_vdw_14 = 0.0;
  pt.cor_elec_14 = 0.0;
  pt.cfact6 = 1.0;
  pt.cor_lj = 1.0;
  pt.n_lj_exp = 12;
  for (;;) {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file before the heading '  i-  j'");
    if (cextract) io::put(red, "(a120)", line);
    if (ff::starts(line, "  i-  j")) break;
    if (ff::comment(line)) continue;
    if (option_label(line, "Correction 1-4 vdw (1/correction)", 36))
      pt.cor_vdw_14 = colon_real(line);
    else if (option_label(line, "Correction 1-4 electrostatique", 33))
      pt.cor_elec_14 = colon_real(line);
    else if (option_label(line, "Prefactor dispersion", 33))
      pt.cfact6 = colon_real(line);
    else if (option_label(line, "Prefactor lennard johnes", 33))
      pt.cor_lj = colon_real(line);
    else if (option_label(line, "Leading Lennard-Jones exponential", 36))
      pt.n_lj_exp = ff::word_int(f, colon_word(line));
  }
  // Stored as negative reciprocals: a correction of 2 becomes -0.5. Zero stays zero and avoids the
  // division.
  if (pt.cor_vdw_14 != 0.0) pt.cor_vdw_14 = -1.0 / pt.cor_vdw_14;
  if (pt.cor_elec_14 != 0.0) pt.cor_elec_14 = -constants::coulomb / pt.cor_elec_14;

  if (f.read(line) != io::ReadResult::ok) f.error("end of file before the separator line");
  if (cextract) io::put(red, "(a120)", line);
  if (line.substr(0, 80) != std::string(80, ' '))
    fatal("(/,' Expecting a blank line at line ',i2,' of REP.FFM, must stop ',/)", 10);

  // Duplicates are gathered and the run stops after the loop, so one run reports them all.
  bool cflag = false;
  while (f.read(line) == io::ReadResult::ok) {
    if (ff::comment(line)) continue;
    const std::vector<std::string> w = ff::words(f, line, 8);
    const int i = ff::word_type(f, w[0]);
    const int j = ff::word_type(f, w[1]);
    double rexp = ff::word_real(f, w[2]);
    double rvw1 = ff::word_real(f, w[3]);
    const double damp = ff::word_real(f, w[4]);
    double cdet = ff::word_real(f, w[5]);
    double coeft = ff::word_real(f, w[6]);
    double rvw2 = ff::word_real(f, w[7]);
    if (cextract && utype(i) && utype(j)) io::put(red, "(a120)", line);
    if (pt.rvw(pair(i, j)) >= 0.0 || pt.rvw(pair(j, i)) >= 0.0) {
      warning("(' Warning, repulsion parameters for types ',2(i3,1x),' already read')", i, j);
      cflag = true;
    }
    if (i == box.ntype_dummy || j == box.ntype_dummy) {
      if (eopt.cffm_classic) {
        rvw1 = 1.0, cdet = 0.0, coeft = 0.0, rvw2 = 1.0;
      } else {
        // A repulsion of 0 still counts as defined, since check_pairs looks for negative values
        // and leaves the dummy type out of its limit of 100.
        rvw1 = 0.0, cdet = 0.0, rvw2 = 0.0;
      }
    }
    // This form needs the squares: an rvw1 of 3 becomes 9, and a rexp of 2 becomes -4 times the
    // Coulomb constant.
    if (pt.n_lj_exp == 1) {
      rvw1 = rvw1 * rvw1;
      rexp = -constants::coulomb * rexp * rexp;
    }
    for (const int k : {pair(i, j), pair(j, i)}) {
      pt.rvw(k) = rvw1;
      pt.coxp(k) = rexp;
      pt.ceps(k) = -cdet;
      pt.adamp(k) = damp;
      // Without a coefficient the second value is dropped as well, so both entries are 0.
      pt.crtor(1, k) = coeft != 0.0 ? coeft : 0.0;
      pt.crtor(2, k) = coeft != 0.0 ? rvw2 : 0.0;
    }
  }
  if (cflag) fatal("(/,' Error when reading REP.FFM, must stop ',/)");
  f.close();
}

// Every pair of atom types present must have a repulsion above the generic wall, and
// every type of the base pseudo-particle level its solvent parameters.
void check_pairs(const StructureState& st, const PairTables& pt) {
  // What the user can change for an undefined pair: a type without a line in
  // GENERAL.FFM, or the pair's line missing from REP.FFM.
  auto why = [&](int a, int b) {
    // Stops at the first type without a line in GENERAL.FFM, because that explains the undefined
    // pair better than a gap in REP.FFM.
    for (const int t : {a, b})
      if (st.general_read && !st.general_type(t)) {
        warning("('   type ',i0,' has no line in GENERAL.FFM')", t);
        return;
      }
    warning("('   no line for the types ',i0,' and ',i0,' in REP.FFM')", a, b);
  };
  Table<int32_t, 1, 200> present{};
  for (int32_t k = 1; k <= st.nato; ++k) present(st.ntype(k)) = st.ntype(k);
  bool cflag = false;
  for (int a = 1; a <= 200; ++a) {
    if (present(a) == 0) continue;
    // Starting at b = a visits each unordered pair once, like pairs included; read_rep stores both
    // orders, so one lookup is enough.
    for (int b = a; b <= 200; ++b) {
      if (present(b) == 0) continue;
      const double r = pt.rvw(pair(a, b));
      if (r < 0.0) {
        warning("(' Error, repulsion and solvation parameter undefined : ',i3,1x,i3,', must stop')",
                a, b);
        why(a, b);
        cflag = true;
      }
      // An unread pair, with r = -1, also meets this test and gives both messages unless a dummy
      // type is involved.
      if (r <= 100.0 && a != st.ntype_dummy && b != st.ntype_dummy) {
        warning("(' Warning mur repulsif generique : ',i3,1x,i3,' : ',f8.4)", a, b, r);
        cflag = true;
      }
    }
  }
  if (st.natc > st.nato) {
    present.fill(0);
    for (int32_t k = st.nato + 1; k <= st.natc; ++k) present(st.ntype(k)) = st.ntype(k);
    for (int t = 1; t <= 200; ++t) {
      if (present(t) == 0 || pt.rmet(t) >= 0.0) continue;
      warning("(' Error, repulsion and solvation parameter undefined : ',i3,1x,i3,', must stop')",
              t, t);
      cflag = true;
    }
  }
  if (cflag) shutdown0("check_pairs", __LINE__);
}

// Per-atom solvent-form flags and the largest ranges over the atoms.
void solvent_flags(StructureState& st, PairTables& pt) {
  pt.dqmet.allocate(Range(st.nato));
  // The solvent type is taken from the last particle, so this function needs natc > nato.
  const int32_t tpp = st.ntype(st.natc);
  double rcoop = 0.0, rmetm = 0.0;
  const int32_t nato = st.nato;
#pragma omp parallel num_threads(team())
  {
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= nato; ++k)
      st.cqmet(k) = std::abs(pt.coxp_sol(pair(tpp, st.ntype(k)))) > 100.0;
#pragma omp for schedule(static) reduction(max : rcoop, rmetm)
    // The first loop ends with an implicit barrier, so cqmet is complete for all atoms before any
    // thread reads it here. The maxima start from 0, so negative ranges have no effect.
    for (int32_t k = 1; k <= nato; ++k) {
      pt.dqmet(k) = st.cqmet(k) ? 1 : 0;
      rcoop = std::max(rcoop, pt.rmet(st.ntype(k)));
      rmetm = std::max(rmetm, pt.rmet(st.ntype(k)));
    }
  }
  pt.rmax_coop_pp = rcoop;
  pt.rmet_max = rmetm;
}

void list_margins(const FileOptions& fopt, const EnergyOptions& eopt, const StructureBox& box, PairTables& pt) {
  pt.rclh = pt.rdamp / 10.0;
  if (box.cboxs) {
    pt.rclh = 0.5;
    pt.rdom = 5.0;
    const double dmin = std::min({box.dlx, box.dly, box.dlz});
    if (dmin - 5.0 < 7.0) pt.rdom = 2.0;
    // The margin must fit between the cut-off and the shortest edge. With an edge of 30 and a
    // largest cut-off of 12, 30 - 5 is not below 7, so rdom stays 5, since 18 is larger.
    pt.rdom = std::min(pt.rdom, dmin - std::max({eopt.rpol1, pt.rlsolv, pt.rlsat}));
  } else {
    pt.rdom = 4.0 * pt.rclh + 1.0;
  }
  // These two kinds of work use fixed margins and override both branches above.
  if (fopt.work == WorkType::sgp || fopt.work == WorkType::tra) {
    pt.rdom = 1.0;
    pt.rclh = 0.5;
  }
  // A box smaller than the cut-offs leaves the lists no margin.
  if (!(pt.rdom > 0.0))
    fatal("(//,' Error in readrp : box smaller than the cut-off, list margin ',f10.4,', must stop ',//)",
          pt.rdom);
}

}  // namespace

// The order matters: tables are reset before reading, solvent data come before the checks and
// flags that use them, and the margins need rdamp from REP.FFM.
void readrp(const FileOptions& fopt, const EnergyOptions& eopt, const TrajectoryOptions& topt,
            const AlchemyOptions& aopt, StructureState& st, const GroupState& grp, PairTables& pt, DynaOutput& dyn,
            bool cextract) {
  pt.cmetsol = false;
  pt.cmloc = false;
  pt.ceps.fill(0.0);
  pt.rvw.fill(-1.0);

  int red = 0;
  Table<bool, 0, 200> utype{};
  if (cextract) {
    nficout(1, red);
    open_output(red, "REP_red.FFM");
    for (int32_t k = 1; k <= st.natc; ++k)
      if (st.ntype(k) >= 1 && st.ntype(k) <= 200) utype(st.ntype(k)) = true;
  }
  read_rep(fopt, eopt, st, pt, cextract, red, utype);
  if (st.natc > st.nato) ff::read_solvent_set(fopt, eopt, topt, st, pt);

  // Must run before the water pairs are set to 0 below, since a zero repulsion would fail its
  // limit of 100.
  if (!aopt.calch && !eopt.cffm_classic) check_pairs(st, pt);
  if (eopt.cffm_classic) {
    for (double& c : pt.coxp) c *= pt.cor_lj;
  } else if (eopt.cmodtp) {
    water_pair_damping(eopt, grp, pt);
    for (const int k : {pair(10, 10), pair(10, 21), pair(21, 10), pair(21, 21)}) pt.rvw(k) = 0.0;
  }

  // Released first so that solvent_flags can allocate it for the current atoms; without
  // pseudo-particles it stays unallocated.
  pt.dqmet.deallocate();
  pt.rmet_max = 0.0;
  pt.rmax_coop_pp = 0.0;
  pt.cmetsol = false;
  if (st.natc > st.nato) solvent_flags(st, pt);
  list_margins(fopt, eopt, st, pt);
  if (!pt.ncenter_atom_pp.allocated()) pt.ncenter_atom_pp.allocate(Range(0, 0));
  dyn.aveg_distance = pt.rclh;
  // rclh is above zero here: it is 0.5 or a tenth of rdamp, which read_rep requires to be
  // positive.
  dyn.daveg_distance = 1.0 / pt.rclh;
  if (cextract) io::close(red);
}

}  // namespace quendar
