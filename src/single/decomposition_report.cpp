// Printed reports of the energy decompositions.
#include "single/decomposition_report.hpp"

#include "io/format.hpp"

namespace quendar {

void ncorps_none(int32_t out) { io::put(out, "(/,' Decomposition de l energie : Aucun element trouve ',/)"); }

// Names are cut to four characters and shorter ones stay blank-padded: "AB" and "CDEF" give "AB
// +CDEF".
std::string element_names(const FileOptions& fopt, int32_t k) {
  std::string s(120, ' ');
  const int32_t n = fopt.nelem(k);
  // The column bound stops after 24 names, the last ending in column 119; further names are left
  // out.
  for (int32_t l = 1; l <= n && 5 * l - 1 <= 120; ++l) {
    const std::string& name = fopt.elemen(l, k);
    for (size_t c = 0; c < 4 && c < name.size(); ++c) s[static_cast<size_t>(5 * l - 5) + c] = name[c];
    if (l < n && 5 * l <= 120) s[static_cast<size_t>(5 * l - 1)] = '+';
  }
  return s;
}

void ncorps_header(int32_t out, const std::string& dashed80, const FileOptions& fopt) {
  io::put(out, "(/,a80)", dashed80);
  io::put(out, "(30x,'Energie a N-corps')");
  io::put(out, "(a80,/)", dashed80);
  io::put(out, "('  Liste des sous-elements ',/)");
  for (int32_t k = 1; k <= fopt.ngroup; ++k) io::put(out, "('   Element ',i2,' : ',a120)", k, element_names(fopt, k));
}

// ncorps prints this title when it works on a trajectory, and ncorps_header otherwise.
void ncorps_frame_title(int32_t out) { io::put(out, "(/,' Decomposition de l energie d interaction ',/)"); }

void ncorps_table_head(int32_t out) {
  io::put(out, "(/,'    Energies des sous elements : ',/)");
  io::put(out,
          "(6x,'Elements',7x,'Energie',6x,'Erep',8x,'Eqq',9x,'Epol',9x,'Elh',9x, 'Edisp',7x,'Etcm ',7x,'Ecoup',7x,'Esol',7x,'Eint',7x,'dipole'/)");
}

void ncorps_missing(int32_t out, int32_t k) { io::put(out, "(/,' Element non trouve : ',i2,/)", k); }

// The argument order must follow the column titles of ncorps_table_head: ten energies, then the
// dipole as the eleventh value.
void ncorps_row(int32_t out, int32_t k, const NcorpsParts& e, double dipole_debye) {
  io::put(out, "(10x,i2,4x,11f12.2)", k, e.e, e.rep, e.qq, e.pol, e.lh, e.disp, e.tcm, e.coup, e.sol, e.inte,
          dipole_debye);
}

void ncorps_pair_head(int32_t out) {
  io::put(out, "(/,'    Energie d interaction par paires de sous-elements  :',/)");
}

// The solvent energy is not printed, since ncorps does not form a pair difference for it; the
// internal energy follows the coupling directly.
void ncorps_pair_row(int32_t out, int32_t i, int32_t j, const NcorpsParts& d) {
  io::put(out, "(7x,i2,' - ',i2,2x,10f12.2)", i, j, d.e, d.rep, d.qq, d.pol, d.lh, d.disp, d.tcm, d.coup, d.inte);
}

// Prints the values as given; ncorps has already formed encorps as einter - seij, so -30 and -28
// leave -2.
void ncorps_summary(int32_t out, double einter, double seij, double encorps) {
  io::put(out, "(/,'    Decomposition en termes Ncorps et additifs ',/)");
  io::put(out, "(4x,'     E(interaction) : ',3(4x,f12.2))", einter, seij, encorps);
}

// ene_pair needs at least six rows and na * nb columns.
void pin_lines(int32_t num, const Array<double, 2>& ene_pair, int32_t na, int32_t nb) {
  for (int32_t i = 1; i <= na; ++i)
    for (int32_t j = 1; j <= nb; ++j) {
      // Column of pair (i, j), with i running fastest: for na = 3, pair (2, 2) is column 5. The
      // cast keeps the product in 64 bits.
      const int64_t c = i + static_cast<int64_t>(j - 1) * na;
      io::put(num, "(2(i4,1x),6(1x,f12.3))", i, j, ene_pair(1, c), ene_pair(2, c), ene_pair(3, c), ene_pair(4, c),
              ene_pair(5, c), ene_pair(6, c));
    }
}

// The sums must come in the order of the labels, where dispersion precedes hydrogen bonds, unlike
// in NcorpsParts.
void pin_totals(int32_t out, const std::array<double, 6>& sums, const std::string& dashed80) {
  static const char* const labels[6] = {" Etot : ", " Erep : ", " Eqq  : ", " Epol : ", " Edis : ", " Elh  : "};
  io::put(out, "(/,' sum of the pair decomposition energy a vs b, in kcal mol-1 ',/)");
  for (int k = 0; k < 6; ++k) io::put(out, "(4x,a8,2x,f12.3)", std::string(labels[k]), sums[static_cast<size_t>(k)]);
  io::put(out, "(/,a80)", dashed80);
}

}  // namespace quendar
