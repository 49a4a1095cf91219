/*
 * Loads the pair repulsion data into the global record partage, through which the functions here
 * pass their results to each other. readrp resets the tables, has read_rep parse REP.FFM, adds the
 * solvent set if pseudo-particles exist, and checks the pairs in use. It then adjusts the tables
 * for the chosen model and finishes with the solvent flags and list margins. Each step relies on
 * fields written by an earlier one, so their order is part of the contract.
 */
#include "forcefield/repulsion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "input/option_lines.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Row i starts at 200*i, so (3,7) is 607 and (7,3) is 1403. With j from 1 to 200 no two pairs
// share an index.
inline int pair(int i, int j) { return 200 * i + j; }

// The value word of a "text : value" line.
std::string colon_word(const std::string& line) {
  int ni = 0, nf = 0;
  lecpar(6, "readrp", line, 1024, ni, nf);
  // Converts the 1-based, inclusive bounds from lecpar: 12 and 14 give offset 11 and length 3.
  return line.substr(static_cast<size_t>(ni - 1), static_cast<size_t>(nf - ni + 1));
}

// An option line matches when its label stands from column 3 and the columns after it
// up to `blank_to` are blank.
bool option_label(const std::string& line, std::string_view label, size_t blank_to) {
  // The blank columns after the label keep a longer text with the same beginning from matching.
  if (line.compare(2, label.size(), label) != 0) return false;
  for (size_t c = 2 + label.size(); c < blank_to; ++c)
    if (line[c] != ' ') return false;
  return true;
}

void read_rep(bool cextract, int red, const Table<bool, 0, 200>& utype) {
  auto& p = partage;
  ff::FfmFile f("REP.FFM");
  auto colon_real = [&](const std::string& l) { return ff::word_real(f, colon_word(l)); };
  std::string line;
  // Each line is copied to the extract as it is read, including the cut-off line that ends the
  // loop. back() then makes that line available again for rpol3, so it is not copied twice.
  do {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file before the cut-off lines");
    if (cextract) io::put(red, "(a120)", line);
  } while (ff::comment(line));
  f.back();

  if (f.read(line) != io::ReadResult::ok) f.error("cut-off line expected");
  p.rpol3 = colon_real(line);
  if (f.read(line) != io::ReadResult::ok) f.error("cut-off line expected");
  p.rdamp = colon_real(line);
  // The inner list margin is rdamp/10 and its reciprocal is kept.
  if (!(p.rdamp > 0.0)) f.error("the damping radius rdamp must be positive");
  if (cextract) io::put(red, "(a120)", line);

  p.cor_vdw_14 = 0.0;
  p.cor_elec_14 = 0.0;
  p.cfact6 = 1.0;
  p.cor_lj = 1.0;
  // An exponent of 12 applies unless the file gives another; the value 1 selects the squared form
  // in the pair loop below, so it must be known before the pairs are read.
  p.n_lj_exp = 12;
  for (;;) {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file before the heading '  i-  j'");
    if (cextract) io::put(red, "(a120)", line);
    if (ff::starts(line, "  i-  j")) break;
    if (ff::comment(line)) continue;
    if (option_label(line, "Correction 1-4 vdw (1/correction)", 36))
      p.cor_vdw_14 = colon_real(line);
    else if (option_label(line, "Correction 1-4 electrostatique", 33))
      p.cor_elec_14 = colon_real(line);
    else if (option_label(line, "Prefactor dispersion", 33))
      p.cfact6 = colon_real(line);
    else if (option_label(line, "Prefactor lennard johnes", 33))
      p.cor_lj = colon_real(line);
    else if (option_label(line, "Leading Lennard-Jones exponential", 36))
      p.n_lj_exp = ff::word_int(f, colon_word(line));
  }
  if (p.cor_vdw_14 != 0.0) p.cor_vdw_14 = -1.0 / p.cor_vdw_14;
  // A correction of 2 is stored as minus half the Coulomb constant; 0 means no correction and is
  // left alone.
  if (p.cor_elec_14 != 0.0) p.cor_elec_14 = -constants::coulomb / p.cor_elec_14;

  if (f.read(line) != io::ReadResult::ok) f.error("end of file before the separator line");
  if (cextract) io::put(red, "(a120)", line);
  // The line after the heading must have 80 blank columns, which catches a file whose layout is
  // shifted before any pair is read.
  if (line.substr(0, 80) != std::string(80, ' '))
    fatal("(/,' Expecting a blank line at line ',i2,' of REP.FFM, must stop ',/)", 10);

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
    // Relies on the -1 that readrp puts in rvw. The flag delays the stop until all lines are read,
    // so each repeated pair gets its warning.
    if (p.rvw(pair(i, j)) >= 0.0 || p.rvw(pair(j, i)) >= 0.0) {
      warning("(' Warning, repulsion parameters for types ',2(i3,1x),' already read')", i, j);
      cflag = true;
    }
    if (i == p.ntype_dummy || j == p.ntype_dummy) {
      if (p.cffm_classic) {
        // In the classic form the dummy type gets lengths of 1 with zero strength; otherwise its
        // repulsion is 0, which is still a defined value because unread pairs are negative.
        rvw1 = 1.0, cdet = 0.0, coeft = 0.0, rvw2 = 1.0;
      } else {
        rvw1 = 0.0, cdet = 0.0, rvw2 = 0.0;
      }
    }
    if (p.n_lj_exp == 1) {
      // Squaring also makes the value non-negative, so the pair still counts as read.
      rvw1 = rvw1 * rvw1;
      rexp = -constants::coulomb * rexp * rexp;
    }
    // The tables are symmetric by construction, so later code may look up either order.
    for (const int k : {pair(i, j), pair(j, i)}) {
      p.rvw(k) = rvw1;
      p.coxp(k) = rexp;
      p.ceps(k) = -cdet;
      p.adamp(k) = damp;
      p.crtor(1, k) = coeft != 0.0 ? coeft : 0.0;
      // rvw2 has a meaning only with a nonzero coefficient, so it is cleared along with it.
      p.crtor(2, k) = coeft != 0.0 ? rvw2 : 0.0;
    }
  }
  if (cflag) fatal("(/,' Error when reading REP.FFM, must stop ',/)");
  f.close();
}

// Every pair of atom types present must have a repulsion above the generic wall, and
// every type of the base pseudo-particle level its solvent parameters.
void check_pairs() {
  auto& p = partage;
  Table<int32_t, 1, 200> present{};
  // Indexed by type, so many atoms of one type leave a single mark and the double loop below works
  // on types, not atoms.
  for (int32_t k = 1; k <= p.nato; ++k) present(p.ntype(k)) = p.ntype(k);
  bool cflag = false;
  for (int a = 1; a <= 200; ++a) {
    if (present(a) == 0) continue;
    for (int b = a; b <= 200; ++b) {
      if (present(b) == 0) continue;
      const double r = p.rvw(pair(a, b));
      if (r < 0.0) {
        warning("(' Error, repulsion and solvation parameter undefined : ',i3,1x,i3,', must stop')",
                a, b);
        cflag = true;
      }
      // The limit includes 100 itself: a pair with 100.0 is reported and one with 100.5 passes.
      // Pairs with the dummy type are left out because read_rep gives them small values.
      if (r <= 100.0 && a != p.ntype_dummy && b != p.ntype_dummy) {
        warning("(' Warning mur repulsif generique : ',i3,1x,i3,' : ',f8.4)", a, b, r);
        cflag = true;
      }
    }
  }
  if (p.natc > p.nato) {
    // The marks are cleared because from here the pseudo-particles nato+1 to natc are tested, each
    // type needing a range rmet of 0 or more.
    present.fill(0);
    for (int32_t k = p.nato + 1; k <= p.natc; ++k) present(p.ntype(k)) = p.ntype(k);
    for (int t = 1; t <= 200; ++t) {
      if (present(t) == 0 || p.rmet(t) >= 0.0) continue;
      warning("(' Error, repulsion and solvation parameter undefined : ',i3,1x,i3,', must stop')",
              t, t);
      cflag = true;
    }
  }
  // Stops after both passes, so the user sees all faulty pairs and types at once.
  if (cflag) shutdown0("check_pairs", __LINE__);
}

// Per-atom solvent-form flags and the largest ranges over the atoms.
void solvent_flags() {
  auto& p = partage;
  p.dqmet.allocate(Range(p.nato));
  // Reads the type of the last particle, which is a pseudo-particle only if natc > nato; readrp
  // tests this before the call.
  const int32_t tpp = p.ntype(p.natc);
  double rcoop = 0.0, rmetm = 0.0;
  const int32_t nato = p.nato;
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= nato; ++k)
      p.cqmet(k) = std::abs(p.coxp_sol(pair(tpp, p.ntype(k)))) > 100.0;
#pragma omp for schedule(static) reduction(max : rcoop, rmetm)
    // Runs after the barrier that ends the loop above, so cqmet is ready. Each thread keeps its
    // own maxima and the reduction joins them.
    for (int32_t k = 1; k <= nato; ++k) {
      p.dqmet(k) = p.cqmet(k) ? 1 : 0;
      rcoop = std::max(rcoop, p.rmet(p.ntype(k)));
      rmetm = std::max(rmetm, p.rmet(p.ntype(k)));
    }
  }
  p.rmax_coop_pp = rcoop;
  p.rmet_max = rmetm;
}

void list_margins() {
  auto& p = partage;
  p.rclh = p.rdamp / 10.0;
  if (p.cboxs) {
    p.rclh = 0.5;
    p.rdom = 5.0;
    const double dmin = std::min({p.dlx, p.dly, p.dlz});
    if (dmin - 5.0 < 7.0) p.rdom = 2.0;
    // With a shortest edge of 11 and a largest cut-off of 10, 11 - 5 = 6 is below 7, so rdom
    // becomes 2 and is then cut to 1 here. A cut-off of 11 or more leaves nothing and stops the
    // run below.
    p.rdom = std::min(p.rdom, dmin - std::max({p.rpol1, p.rlsolv, p.rlsat}));
  } else {
    // Without a box the margins follow the damping radius: rdamp 10 gives rclh 1 and rdom 5.
    p.rdom = 4.0 * p.rclh + 1.0;
  }
  if (p.cwork == "sgp" || p.cwork == "tra") {
    p.rdom = 1.0;
    p.rclh = 0.5;
  }
  // A box smaller than the cut-offs leaves the lists no margin.
  if (!(p.rdom > 0.0))
    fatal("(//,' Error in readrp : box smaller than the cut-off, list margin ',f10.4,', must stop ',//)",
          p.rdom);
}

}  // namespace

void readrp(bool cextract) {
  auto& p = partage;
  p.cmetsol = false;
  p.cmloc = false;
  p.ceps.fill(0.0);
  // The negative start value marks pairs as unread; without it read_rep would take old values for
  // duplicates and check_pairs would miss gaps.
  p.rvw.fill(-1.0);

  int red = 0;
  Table<bool, 0, 200> utype{};
  if (cextract) {
    nficout(1, red);
    io::open(red, "REP_red.FFM", io::Status::unknown);
    for (int32_t k = 1; k <= partage.gbl_natc; ++k)
      if (p.ntype(k) >= 1 && p.ntype(k) <= 200) utype(p.ntype(k)) = true;
  }
  read_rep(cextract, red, utype);
  if (p.natc > p.nato) ff::read_solvent_set();

  if (!p.calch && !p.cffm_classic) check_pairs();
  if (p.cffm_classic) {
    for (double& c : p.coxp) c *= p.cor_lj;
  } else if (p.cmodtp) {
    deft3p(false);
    // Comes after check_pairs, which would report these zero repulsions as too low.
    for (const int k : {pair(10, 10), pair(10, 21), pair(21, 10), pair(21, 21)}) p.rvw(k) = 0.0;
  }

  p.dqmet.deallocate();
  p.rmet_max = 0.0;
  p.rmax_coop_pp = 0.0;
  p.cmetsol = false;
  if (p.natc > p.nato) solvent_flags();
  list_margins();
  // Gives later code an allocated table with the single element 0 when no earlier step has made
  // one.
  if (!p.ncenter_atom_pp.allocated()) p.ncenter_atom_pp.allocate(Range(0, 0));
  // The mean list displacement starts from the inner margin, with its reciprocal stored beside it;
  // both must follow list_margins.
  partage.aveg_distance = p.rclh;
  partage.daveg_distance = 1.0 / p.rclh;
  if (cextract) io::close(red);
}

}  // namespace quendar
