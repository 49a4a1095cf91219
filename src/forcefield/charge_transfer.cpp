// Cation-ligand charge-transfer parameter sets of MET.FFM.
#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/hbond_params.hpp"

namespace quendar {

namespace {

// The extract of MET.FFM: every record read, each once.
struct MetExtract {
  int unit = 0;
  int upto = 0;  // last line copied
  void copy(const ff::FfmFile& f, const std::string& l) {
    // Unit 0 means no extract was asked for. A line read again after back() carries the same
    // number, so it is not above upto and is not written twice.
    if (unit <= 0 || f.line_number() <= upto) return;
    upto = f.line_number();
    io::put(unit, "(a300)", l);
  }
};

// The next record that is not a comment, copied to the extract; false at the end of
// the file.
bool next_record(const std::string& nomff, MetExtract& red, ff::FfmFile& f, std::string& ctest) {
  for (;;) {
    const io::ReadResult r = f.read(ctest);
    // The copy comes before the comment test, so comment lines reach the extract as well.
    if (r == io::ReadResult::ok) red.copy(f, ctest);
    if (r == io::ReadResult::eof) return false;
    if (r == io::ReadResult::error) {
      std::string nom = nomff.substr(0, nomff.find(' ')) + "/MET.FFM";
      nom.resize(200, ' ');
      fatal("(//,' Erreur next_line as reading ',a,//)", nom);
    }
    if (!ff::comment(ctest)) return true;
  }
}

// Word k (from 1) of a line, "" when the line has fewer words.
std::string word(const std::vector<std::string>& w, size_t k) {
  return w.size() >= k ? w[k - 1] : std::string();
}

// -1/|x|, with the largest finite stand-in for -infinity when x vanishes.
double neg_inv(double x) {
  // The threshold is 2^-52 and the substitute -2^52, so the result does not jump there; 0.5 and
  // -0.5 both give -2.
  return std::abs(x) < 2.220446049250313e-16 ? -4503599627370496.0 : -1.0 / std::abs(x);
}

}  // namespace

// Each accepted cation-ligand pair takes one column of partc, and numpar maps the pair to that
// column. numpar is not cleared here, so a pair that is already non-zero on entry stops the run as
// a duplicate.
void readtc(const FileOptions& fopt, const GroupState& grp, HbondParameters& hp, bool cextract) {
  hp.partc.fill(0.0);
  hp.rltc = hp.rltcm = hp.rltc2 = 0.0;
  // In this case the file is not opened and the zeroed parameters stand.
  if (grp.nlh_sf == grp.nioxy) return;

  ff::FfmFile f(fopt.nomff, "MET.FFM", 300);
  MetExtract red;
  auto next_line = [&](std::string& ctest) { return next_record(fopt.nomff, red, f, ctest); };
  if (cextract) {
    nficout(1, red.unit);
    open_output(red.unit, "MET_red.FFM");
  }
  const std::string dashes(33, '-');
  warning("(a,' enertc parameters',a)", dashes, dashes);

  // Every value is echoed in the parameter table (f10.4) and the cut-offs in the run
  // summary: values are bounded.
  // The value word k of the next line / of the very next record.
  auto next_value = [&](size_t k) {
    // Comment lines before the value are skipped here, unlike in following. The word count is
    // checked first, so w[k - 1] exists.
    std::string l;
    if (!next_line(l)) f.error("end of file inside a parameter block");
    const std::vector<std::string> w = ff::words(f, l, static_cast<int>(k));
    return ff::word_bounded(f, w[k - 1]);
  };
  auto following = [&](size_t k1, size_t k2 = 0) {
    std::string l;
    // Comments are not skipped, so values after the first of a block must stand on consecutive
    // lines. Without k2 the second member of the pair is 0.
    if (f.read(l) != io::ReadResult::ok) f.error("end of file inside a parameter block");
    red.copy(f, l);
    const size_t n = std::max(k1, k2);
    const std::vector<std::string> w = ff::words(f, l, static_cast<int>(n));
    return std::pair(ff::word_bounded(f, w[k1 - 1]), k2 ? ff::word_bounded(f, w[k2 - 1]) : 0.0);
  };

  // Number of columns filled so far; it moves on only once an entry is complete and its pair is
  // registered.
  int s = 0;
  std::string line;
  std::vector<std::string> w;
  int cation = 0, ligand = 0;
  // Ligand line: word 1 "Type", word 9 "cation", ligand type in word 11.
  auto is_ligand_line = [&](const std::vector<std::string>& v) {
    return word(v, 1) == "Type" && word(v, 9) == "cation";
  };
  auto ligand_ok = [&](const std::vector<std::string>& v) {
    // The empty test must come first, because word_int raises an error on a word without a value.
    // A type below 1 gives only the warning, while one above 200 is an error in word_type.
    if (!is_ligand_line(v) || word(v, 11).empty() || ff::word_int(f, word(v, 11)) < 1) {
      warning("(/,' No ligand atom type found for cation type in MET.FFM ',i4,/)", cation);
      return false;
    }
    ligand = ff::word_type(f, word(v, 11));
    return true;
  };

  // The file ends inside an entry: the entry would be lost without a word.
  auto cut_short = [&]() {
    f.error("end of file inside the entry of cation type " + std::to_string(cation));
  };
  for (;;) {
    // End of file is a normal finish here, between entries; inside an entry it goes to cut_short.
    if (!next_line(line)) break;
    w = ff::words(line, 11);
    if (word(w, 1) == "End" && word(w, 3) == "file") break;
    if (!(word(w, 1) == "Cation" && word(w, 2) == "type")) {
      warning("(//,' No cation type found in MET.FFM ',//)");
      continue;
    }
    if (word(w, 4).empty()) f.error("no cation type in word 4");
    cation = ff::word_type(f, word(w, 4));
    if (!next_line(line)) cut_short();
    if (!ligand_ok(ff::words(line, 11))) continue;

    for (;;) {  // the ligand entries of this cation
      if (!next_line(line)) cut_short();
      const int pp = s + 1;
      if (pp > 200) fatal("(//,' Error in readtc : maximum size of partc exceeded ',//)");
      // These defaults serve the echoed row when a block is absent. The partc rows of that block
      // then stay 0, so beta = 1 is printed but not stored.
      double rc1 = 0, rc2 = 0, alpha = 0, beta = 1, coop = 0, coop2 = 0, coop3 = 0, coop4 = 0;
      double dcoop2 = 0, rcoop2 = 0, gcoop2 = 0, rsmooth = 0;
      w = ff::words(line, 11);
      // The blocks below are optional but must keep this order: each one ends by loading the
      // following line into w for the next test.
      if (word(w, 1) == "Global" && word(w, 2) == "cutoff") {
        rc1 = next_value(3);
        rc2 = following(3).first;
        // Tested before this entry writes to partc, so column pp stays free for the next one. The
        // outer loop then passes over the lines that follow until the next cation header.
        if (rc1 == 0.0) {
          warning("(/,' Cut off distance in MET.FFM for cation type ',i4,', set to zero, not accounted ',/)",
                  cation);
          break;
        }
        hp.partc(3, pp) = rc1;
        hp.partc(8, pp) = rc2;
        if (!next_line(line)) cut_short();
        w = ff::words(line, 11);
      }
      if (word(w, 1) == "Parameters" && word(w, 4) == "exponential") {
        alpha = next_value(3);
        beta = following(3).first;
        // The signs in the file do not matter: alpha 3 or -3 is stored as -3, and beta 0.5 as -2.
        hp.partc(1, pp) = -std::abs(alpha);
        hp.partc(2, pp) = neg_inv(beta);
        if (!next_line(line)) cut_short();
        w = ff::words(line, 11);
      }
      if (word(w, 1) == "Cooperativity") {
        coop = next_value(4);
        coop2 = following(5).first;
        coop3 = following(5).first;
        coop4 = following(5).first;
        // One line supplies both radii, in words 4 and 5.
        const auto [rmin, rmax] = following(4, 5);
        hp.partc(4, pp) = coop;
        hp.partc(9, pp) = coop2;
        hp.partc(13, pp) = coop3;
        hp.partc(14, pp) = coop4;
        // With a zero first coefficient the radii of the file are ignored and their order is not
        // checked.
        if (coop == 0.0) {
          hp.partc(5, pp) = 2.0;
          hp.partc(6, pp) = 3.0;
        } else {
          // Magnitudes are compared, as they are what is stored: -2 and 3 pass as 2 and 3, and
          // equal radii pass too.
          if (std::abs(rmax) < std::abs(rmin))
            fatal("(//,' Error in readtc : rmin > rmax , must stop, type : ',i3,1x,i3,//)", cation,
                  ligand);
          hp.partc(5, pp) = std::abs(rmin);
          hp.partc(6, pp) = std::abs(rmax);
        }
        if (!next_line(line)) cut_short();
        w = ff::words(line, 11);
      }
      if (word(w, 1) == "Correction" && word(w, 5) == "pairwise") {
        dcoop2 = next_value(3);
        rcoop2 = following(3).first;
        gcoop2 = following(3).first;
        rsmooth = following(3).first;
        hp.partc(7, pp) = std::abs(rsmooth);
        hp.partc(10, pp) = rcoop2;
        // Stored as minus the magnitude, so 1.5 becomes -1.5; a gcoop2 of 2 becomes -0.5 in row
        // 12.
        hp.partc(11, pp) = -std::abs(dcoop2);
        hp.partc(12, pp) = neg_inv(gcoop2);
        if (!next_line(line)) cut_short();
        w = ff::words(line, 11);
      }
      // The row shows the values as read, before the sign changes and inversions made for partc.
      warning("(3x,i3,1x,i3,3x,14(1x,f10.4))", cation, ligand, rc1, rc2, alpha, beta, coop, coop2,
              coop3, coop4, dcoop2, rcoop2, gcoop2, rsmooth);
      if (hp.numpar(cation, ligand) != 0)
        fatal("(//,' Error in readtc : parameters already assigned for types : ',2(i4,2x),//)",
              cation, ligand);
      hp.numpar(cation, ligand) = pp;
      s = pp;
      // w now holds the first line after the entry. A ligand line continues with the same cation,
      // and ligand_ok sets the ligand for the next pass.
      if (is_ligand_line(w)) {
        if (!ligand_ok(w)) break;
        continue;
      }
      // The line belongs to the outer loop, which must see it again to recognise a new cation or
      // the end marker.
      f.back();
      break;
    }
  }

  // Nothing past the last entry is kept.
  for (int c = s + 1; c <= 400; ++c)
    for (int k = 1; k <= 50; ++k) hp.partc(k, c) = 0.0;
  // Both maxima start from 0, so unused columns have no effect: cut-offs of 4 and 6 in row 3 give
  // rltc = 6.
  for (int c = 1; c <= 400; ++c) {
    hp.rltc = std::max(hp.rltc, hp.partc(3, c));
    hp.rltcm = std::max(hp.rltcm, hp.partc(8, c));
  }
  if (red.unit > 0) io::close(red.unit);
  f.close();
  warning("(a9)", std::string(9, ' '));
}

}  // namespace quendar
