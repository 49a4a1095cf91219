/*
 * Turns the text of LIAH.FFM into hydrogen-bond sets ready for use. readlh reads the header, the
 * water constants and then one line per pair of types; numpar maps a pair to a set number, with 0
 * for no set, and parlh holds the values of each set. polylh supplies four of those values from
 * two that are stored just before it is called. Reading is strictly sequential, so the steps
 * cannot be reordered. The last steps scale the water charges in the structure state.
 */
#include "forcefield/hbond_params.hpp"

#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"
#include "io/input.hpp"
#include "state/constants.hpp"

namespace quendar {

// The unknowns are scaled by d = th0 - π/2: a = dlh3 d^3, b = dlh4 d^4, c = dlh5 d^5. Matching at
// th0 then reads a+b+c = dd, 3a+4b+5c = g1 d and 6a+12b+20c = g2 d^2, solved in closed form for c,
// then b, then a. At th0 = π/2 d is zero and the divisions fail, so the caller must reject that
// angle first.
void polylh(double gtlh, double th0, double& dlh0, double& dlh3, double& dlh4, double& dlh5) {
  const double half = constants::pi / 2.0;
  const double e = std::exp(4.0 * gtlh * th0 * th0);
  const double g0 = 1.0 + e;
  const double gh = std::exp(gtlh * (half - th0) * (half - th0)) +
                    std::exp(gtlh * (half + th0) * (half + th0));
  // The value at π/2 goes linearly from the Gaussians' own value gh, for th0 = 0, to g0, for th0 =
  // π/2; th0 = π/4 gives the mean of the two.
  dlh0 = g0 - (1.0 - th0 / half) * (g0 - gh);
  const double g1 = 4.0 * gtlh * th0 * e;
  const double g2 = 2.0 * gtlh * (2.0 * gtlh * (2.0 * th0) * (2.0 * th0) * e + g0);
  const double d = th0 - half;
  const double dd = g0 - dlh0;
  const double c = 0.5 * g2 * d * d - 3.0 * g1 * d + 6.0 * dd;
  const double b = g1 * d - 3.0 * dd - 2.0 * c;
  const double a = dd - b - c;
  dlh3 = a / (d * d * d);
  dlh4 = b / (d * d * d * d);
  dlh5 = c / (d * d * d * d * d);
}

namespace {

[[noreturn]] void read_error() { fatal("(//,' Erreur readlh : lecture fichier LIAH.FFM ',//)"); }

std::string record(ff::FfmFile& f) {
  std::string line;
  if (f.read(line) != io::ReadResult::ok) read_error();
  return line;
}

// A value in columns 26-39 (four implied decimals).
double value_line(ff::FfmFile& f) { return io::read_formatted("(25x,f14.4)", record(f))[0].r; }

// A zero in the file gives a coefficient of 0 instead of a division by zero; 5 gives -0.2, with
// the negative sign polylh needs.
inline double inv(double x) { return x != 0.0 ? -1.0 / x : 0.0; }

}  // namespace

void readlh(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const GroupState& grp, StructureState& st, HbondParameters& hp, bool cextract) {
  ff::FfmFile f(fopt.nomff, "LIAH.FFM", 200);
  hp.max_molh_dist = 1.5;

  std::string line;
  int ncomment = 0;
  // This pass reads one line past the comments. With 3 comments the pass after the rewind reads 3
  // lines, so `line` holds the last comment and the first value line comes next.
  do {
    line = record(f);
    if (ff::comment(line)) ++ncomment;
  } while (ff::comment(line));
  // The last header comment (or the first line of a file that opens with data).
  f.rewind();
  for (int k = 0; k < std::max(ncomment, 1); ++k) line = record(f);
  hp.modele_lh = line.compare(14, 8, "exponent") == 0 ? 2 : 1;

  hp.rte = value_line(f);
  hp.thetae = value_line(f);
  hp.st2 = value_line(f);
  hp.st3 = value_line(f);
  hp.st5 = value_line(f);
  hp.st8 = value_line(f);
  hp.sb = value_line(f);
  {
    const std::vector<io::Item> v = io::read_formatted("(25x,f14.4,f12.4)", record(f));
    hp.sb1 = v[0].r;
    hp.sb2 = v[1].r;
  }
  const double defaults[3] = {6.25, 0.975, 8.0};
  double given[3];
  // Each of the three places uses up one line; a comment line there keeps the default.
  for (int k = 0; k < 3; ++k) {
    line = record(f);
    given[k] = defaults[k];
    if (!ff::comment(line)) given[k] = io::read_formatted("(25x,f14.4)", line)[0].r;
  }
  hp.rpolh = given[0];
  hp.cdip_wat = given[1];
  const double prec_vec = given[2];

  hp.thetae *= constants::pi / 180.0;
  hp.numpar.fill(0);
  hp.parlh.fill(0.0);
  // Replaces values just read from the file, so it must stay after them.
  if ((fopt.work == WorkType::opt || fopt.work == WorkType::rel) && copt.crattle) {
    hp.st2 = 2000.0;
    hp.sb = 500.0;
  }
  do line = record(f);
  while (ff::comment(line));
  f.back();

  // The extract keeps everything before the parameter section and the parameter
  // lines of pairs of types present among the atoms.
  int red = 0;
  Table<bool, 0, 200> utype{};
  if (cextract) {
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) >= 0 && st.ntype(i) <= 200) utype(st.ntype(i)) = true;
    nficout(1, red);
    open_output(red, "LIAH_red.FFM");
    const int head = f.line_number();
    // Copying exactly `head` lines after the rewind brings the file back to the first parameter
    // line, where the loop below starts.
    f.rewind();
    for (int k = 0; k < head; ++k) io::put(red, "(a200)", record(f));
  }

  const double small = static_cast<double>(1.0e-4f);
  int n = 0;
  // lp also counts comment lines, so set numbers follow line positions and can have gaps. Two
  // parameter lines and then the end of the file give sets 1 and 2 and n = 3.
  for (int lp = 1;; ++lp) {
    if (lp > 199) fatal("(//,' Erreur readlh : depassement MAXTYP ',//)");
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::eof) {
      n = lp;
      break;
    }
    if (r == io::ReadResult::error) read_error();
    if (ff::comment(line)) {
      if (line.compare(1, 11, "end of file") == 0) {
        n = lp;
        break;
      }
      continue;
    }
    const std::vector<std::string> w = ff::words(f, line, 17);
    const int m1 = ff::word_type(f, w[0]), m2 = ff::word_type(f, w[1]);
    if (cextract && utype(m1) && utype(m2)) io::put(red, "(a200)", line);
    double v[18];
    for (int k = 3; k <= 17; ++k) v[k] = ff::word_real(f, w[static_cast<size_t>(k - 1)]);
    const double rref = v[3], de = v[4], g0 = v[5], t1 = v[6], gtlh = v[7], gp = v[8], gk = v[9];
    const double alpha = v[10], beta = v[11], ret = v[12], vrep = v[14];
    const double damp_qq = v[15], gmetal = v[16], sat_lh = v[17];
    const double grt = v[13] == 0.0 ? g0 : v[13];

    const int set = std::abs(de) + std::abs(alpha) + std::abs(beta) < small ? 0 : lp;
    // A pair with second type 11 may already hold the copy made below from type 10, and its own
    // line may then replace it.
    if (hp.numpar(m1, m2) != 0 && m2 != 11)
      fatal("(//,' Error, parameter LIAH.FFM for types ',i3,'-',i3,' already defined, must stop',//)",
            m1, m2);
    hp.numpar(m1, m2) = set;
    if (m1 == 13) hp.numpar(66, m2) = set;
    if (m2 == 10)
      hp.numpar(m1, 11) = set;
    else if (m2 == 17)
      hp.numpar(m1, 18) = set;

    if (set == lp) {
      hp.parlh(1, set) = -de;
      hp.parlh(2, set) = rref;
      hp.parlh(3, set) = inv(g0);
      hp.parlh(4, set) = t1 * constants::pi / 180.0;
      hp.parlh(5, set) = inv(gtlh);
      hp.parlh(6, set) = inv(gp);
      hp.parlh(7, set) = inv(gk);
      hp.parlh(8, set) = alpha;
      hp.parlh(9, set) = beta;
      hp.parlh(10, set) = inv(grt);
      hp.parlh(11, set) = sat_lh;
      hp.parlh(12, set) = damp_qq;
      hp.parlh(13, set) = -std::abs(vrep);
      // The joining polynomial has no solution when the reference angle is 90 degrees.
      if (std::abs(hp.parlh(4, set) - constants::pi / 2.0) < 1e-12)
        f.error("reference angle t1 of 90 degrees");
      // Rows 4 and 5 must be filled before this call; the results go to rows 14 to 17.
      polylh(hp.parlh(5, set), hp.parlh(4, set), hp.parlh(14, set), hp.parlh(15, set),
             hp.parlh(16, set), hp.parlh(17, set));
      hp.parlh(21, set) = ret;
    }
    // Distance at which the repulsive Gaussian has fallen to 10^-prec_vec.
    if (vrep > 0.0) {
      // With prec_vec 8, vrep 2 and rref 1.9 this gives sqrt(9.21) + 1.9 = 4.93, below an rpolh of
      // 6.25 and so kept. The negated test below also sends a NaN to the cap.
      double rc = std::sqrt(prec_vec * 2.302585092994046 / vrep) + rref;
      if (!(rc <= hp.rpolh)) rc = hp.rpolh;
      hp.parlh(18, set) = rc;
      hp.parlh(19, set) = rc - 0.5;
    } else {
      hp.parlh(18, set) = 0.0;
      hp.parlh(19, set) = 0.0;
    }
    if (gmetal > 0.0) hp.parlh(20, set) = -1.0 / gmetal;
  }
  f.close();

  // Like-type pairs of a type that only has a set against water take its repulsion.
  for (int k = 1; k <= 200; ++k) {
    if (hp.numpar(k, k) != 0 || hp.numpar(k, 10) == 0) continue;
    // n is already past the last set read, so the new column is still zero apart from row 13.
    ++n;
    if (n > 200) fatal("(//,' Erreur readlh : depassement MAXTYP ',//)");
    hp.numpar(k, k) = n;
    hp.parlh(13, n) = hp.parlh(13, hp.numpar(k, 10));
  }

  if (eopt.cmodtp && grp.nwf > grp.nwi) {
    // The pair ranges in row 18 were capped with the file's rpolh and are not recomputed. The
    // factor 1 makes the scaling loop below change nothing.
    hp.rpolh = eopt.rpol1;
    hp.cdip_wat = 1.0;
  }
  hp.rpolhm = hp.rpolh - 0.5;
  hp.rpolh2 = hp.rpolh * hp.rpolh;
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
    for (int s = 0; s < 3; ++s) {
      // Entries 8g-7 to 8g-5 are used, so 9 to 11 for g = 2. A factor of 0.975 multiplies qq by
      // 0.975 and qe by 1.025, in place: a second call on the same state would scale again.
      const int32_t a = grp.molh(8 * g - 7 + s);
      st.qq(a) *= hp.cdip_wat;
      st.qe(a) *= 2.0 - hp.cdip_wat;
    }
    st.agroup(grp.molh(8 * g - 7)) *= 2.0 - hp.cdip_wat;
  }
  if (eopt.cmodtp) hp.max_molh_dist = 0.0;
  if (cextract) {
    io::put(red, "(a)", "#end of file#");
    io::close(red);
  }
}

}  // namespace quendar
