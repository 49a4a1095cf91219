// The pseudo-particle solvent parameter set of SOLV.FFM.
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/pair_params.hpp"

namespace quendar {

namespace {

// Reads up to the header of the requested set; returns the number of lines read.
int search_set(const EnergyOptions& eopt, int numsolv) {
  int lines = 0;
  // Only the first nlength_cmod_pp characters form the name, and the whole word in the header must
  // equal them.
  const std::string want = eopt.cmod_pp.substr(0, static_cast<size_t>(eopt.nlength_cmod_pp));
  std::string line;
  for (;;) {
    if (io::read_line(numsolv, line, 120) != io::ReadResult::ok)
      fatal("(//,' Error in name_solv_ffm : end of file SOLV.FFM, must stop ',//)");
    ++lines;
    if (!ff::starts(line, "# Parameter set :")) continue;
    // The header text fills 17 characters, so the search for the name starts right behind the
    // colon; a header without a name is passed over.
    const size_t b = line.find_first_not_of(' ', 17);
    if (b == std::string::npos) continue;
    const size_t e = std::min(line.find(' ', b), line.size());
    // A set of another name is read over, whatever its length.
    if (line.compare(b, e - b, want) == 0) return lines;
  }
}

}  // namespace

void name_solv_ffm(const EnergyOptions& eopt, int numsolv) { search_set(eopt, numsolv); }

namespace ff {

namespace {

// Flat index of an ordered type pair, distinct for j from 0 to 199: (100, 100) gives 20100. Since
// (i, j) and (j, i) differ, symmetric values are stored twice.
inline int pair(int i, int j) { return 200 * i + j; }

// The next record that is not a comment.
std::string data_line(FfmFile& f) {
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok)
      fatal("(//,' ** Error in readrp : end of file SOLV.FFM, must stop',/)");
  } while (comment(line));
  return line;
}

}  // namespace

// The leading values are read strictly by position, so the order of these calls must follow the
// records of the set. The table of type pairs comes next, and the sizes and centre list at the end
// are derived from it.
void read_solvent_set(const FileOptions& fopt, const EnergyOptions& eopt, const TrajectoryOptions& topt,
                      StructureState& st, PairTables& pt) {
  pt.cmloc = true;
  FfmFile f(fopt.nomff, "SOLV.FFM");
  // The search reads on the unit itself, so the number of lines it used is passed on to f.
  f.count(search_set(eopt, f.unit()));

  // Values stand in words 3, 6 and 9 of a data line.
  auto values = [&](int nwords) {
    const std::vector<std::string> w = words(f, data_line(f), nwords);
    std::vector<double> v;
    for (int k = 3; k <= nwords; k += 3) v.push_back(word_real(f, w[static_cast<size_t>(k - 1)]));
    return v;
  };
  {
    const std::vector<std::string> w = words(f, data_line(f), 9);
    pt.ctsolv = w[2].substr(0, 20);
    pt.ctsolv.resize(20, ' ');
    word_real(f, w[5]);
    pt.solv_ppp_dens = word_real(f, w[8]);
  }
  std::vector<double> v = values(6);
  pt.factlp = v[0];
  st.dmumax(100) = v[1] / 4.8;
  v = values(9);
  pt.cmes(1) = v[0], pt.cmes(2) = v[1], pt.cmes(3) = v[2];
  v = values(9);
  pt.cmes(4) = v[0], pt.cmes(5) = v[1], pt.cmes(6) = v[2];
  pt.rlsat = pt.cmes(5);
  pt.r1sol = pt.cmes(2);
  pt.cmes(17) = values(3)[0];
  v = values(6);
  pt.cmes(16) = v[0];
  pt.rswas = v[1];
  // A system without atoms gets 0 here, while cmes(16) keeps the value read.
  pt.rlsolv = st.nato > 0 ? pt.cmes(16) : 0.0;
  for (int first : {7, 10, 13}) {
    v = values(9);
    for (int k = 0; k < 3; ++k) pt.cmes(first + k) = v[static_cast<size_t>(k)];
  }
  pt.rmax_3body_pp = values(3)[0];
  pt.rmin_3body_pp = values(3)[0];
  pt.rmin_3body_ap = values(3)[0];
  pt.const_3body_rep = values(3)[0];
  pt.dist_3body_rep = values(3)[0];

  // Reading one data line and stepping back makes a file that ends before the first entry fatal;
  // in the loop below, end of file is a normal finish.
  std::string line = data_line(f);
  f.back();
  // A negative rmet marks a type not yet read. Entries store an absolute value, so a later row
  // with the same first type is recognised.
  pt.rmet.fill(-1.0);
  bool cflag = false;
  for (;;) {
    const io::ReadResult r = f.read(line);
    // The end marker is tested before comment lines are skipped, so it cannot be passed over as a
    // comment.
    if (r == io::ReadResult::eof || starts(line, "# End for parameter set :")) break;
    if (r == io::ReadResult::error)
      fatal("(//,' ** Error in readrp : end of file SOLV.FFM, must stop',/)");
    if (comment(line)) continue;
    const std::vector<std::string> w = words(f, line, 10);
    const int i = word_type(f, w[0]);
    const int j = word_type(f, w[1]);
    double rexp = word_real(f, w[2]);
    double rvw1 = word_real(f, w[3]);
    const double edens = word_real(f, w[4]);
    double damp = word_real(f, w[5]);
    double erep1 = word_real(f, w[6]);
    const double erep2 = word_real(f, w[7]);
    double rcut = word_real(f, w[8]);
    word_real(f, w[9]);
    if (pt.rmet(i) >= 0.0) {
      warning("(' Warning, solvation parameters for types ',2(i3,1x),' already read')", i, j);
      // The stop waits until the table has been read, so that every repeated type is reported.
      cflag = true;
    }
    if (topt.cancio && (i == 41 || i == 46)) rexp = 0.0;
    // The dummy type loses its radius and first repulsion value, which also keeps its atoms out of
    // the centre list below.
    if (i == st.ntype_dummy) rexp = 0.0, rvw1 = 0.0, erep1 = 0.0, rcut = 0.0, damp = 0.5;
    if (std::abs(erep1) + std::abs(erep2) == 0.0) {
      pt.erepmet(1, i) = 0.0;
      pt.erepmet(2, i) = 0.0;
    } else {
      pt.erepmet(1, i) = erep1;
      pt.erepmet(2, i) = erep2;
      if (rcut <= 1.0)
        warning("(' Warning, SOLV.FFM 3-body term not accounted for atoms of type : ',i3)", i);
    }
    pt.rmet(i) = std::abs(rcut);
    for (const int k : {pair(i, j), pair(j, i)}) {
      // The size of rexp chooses the table: 150 goes to coxp_sol with coxp 0, while 100 goes to
      // coxp with coxp_sol 0 and rvw_sol 10. The unused side is written too, so no earlier value
      // stays behind.
      if (rexp > 100.0) {
        pt.coxp(k) = 0.0;
        pt.rvw(k) = 0.0;
        pt.coxp_sol(k) = rexp;
        pt.rvw_sol(k) = rvw1;
        pt.edens_atom2(i) = edens;
      } else {
        pt.coxp(k) = rexp;
        pt.rvw(k) = rvw1;
        pt.coxp_sol(k) = 0.0;
        pt.rvw_sol(k) = 10.0;
        pt.edens_atom2(i) = 0.0;
      }
      pt.adamp(k) = damp;
    }
  }
  if (cflag) fatal("(/,' Error when reading SOLV.FFM, must stop ',/)");
  f.close();

  // cmes(17) may not exceed rlsat; the separate test is needed because a comparison with NaN is
  // false.
  if (pt.cmes(17) > pt.rlsat || std::isnan(pt.cmes(17))) pt.cmes(17) = pt.rlsat;
  if (eopt.npart_level > 5)
    fatal("(//,' Error in readrp : ',i0,' pseudo-particle levels, at most 5, must stop ',//)",
          eopt.npart_level);
  // Needs the (100, 100) entry of the table just read. Each further level multiplies the one
  // before: with rvw 1.5 and factors 1, 2, 2 the sizes are 3, 6 and 12.
  if (eopt.npart_level >= 1) pt.rpart(2, 1) = 2.0 * eopt.csize_part(1) * pt.rvw(pair(100, 100));
  for (int l = 2; l <= eopt.npart_level; ++l) pt.rpart(2, l) = eopt.csize_part(l) * pt.rpart(2, l - 1);

  std::vector<int32_t> centres;
  for (int32_t k = 1; k <= st.nato; ++k)
    if (std::abs(pt.erepmet(1, st.ntype(k))) > 0.0) centres.push_back(k);
  pt.ncenter_atom_pp.deallocate();
  // Entry 0 holds the number of centres and the atoms follow from 1, so the array has one element
  // even when there are none.
  pt.ncenter_atom_pp.allocate(Range(0, static_cast<int64_t>(centres.size())));
  pt.ncenter_atom_pp(0) = static_cast<int32_t>(centres.size());
  for (size_t k = 0; k < centres.size(); ++k)
    pt.ncenter_atom_pp(static_cast<int64_t>(k) + 1) = centres[k];
}

}  // namespace ff
}  // namespace quendar
