// The trajectory-analysis section up to the five-ring atoms: analysed window,
// flooding parameters, energy decomposition, entropy covariance, RMS deviations,
// potential map, clustering, geometric monitor, segment means, aggregate extraction
// and the five-ring atoms.
#include "input/solvent_analysis_options.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

// Energy decomposition, residue pairs and their averages, from "Yes" and a selector
// word after it.
void energy_decomposition(OptionSection& s, TrajectoryOptions& topt) {
  if (!s.next_yes()) {
    topt.canae = topt.cana_pair = topt.cana_pair_aveg = false;
    return;
  }
  const std::string_view w = word_after(s.line(), s.word_last());
  int32_t n = 0;
  if (!w.empty()) n = io::list_int(w).value_or(0);
  struct Sel {
    bool canae, pair, aveg;
  };
  constexpr Sel table[] = {{true, false, false}, {false, true, false}, {true, true, false},
                           {false, true, true},  {true, true, true},   {false, false, false}};
  if (n >= 0 && n <= 5) {
    topt.canae = table[n].canae;
    topt.cana_pair = table[n].pair;
    topt.cana_pair_aveg = table[n].aveg;
  } else {
    topt.canae = true;
  }
}

// The five lines of the covariance matrix of the dynamics for entropy estimates.
void entropy_switches(OptionSection& s, TrajectoryOptions& topt) {
  topt.centro = false;
  s.read();
  const std::string_view w22 = s.word();
  if (w22 == "Yes" || w22 == "noH") {
    topt.centro = true;
    topt.nentro = w22 == "Yes" ? 1 : 0;
  }
  for (int i = 1; i <= 4; ++i) topt.cwent(i) = false;
  s.read();
  const std::string_view w23 = s.word();
  if (w23 == "Yes" || w23 == "Res") {
    topt.cwent(1) = true;
    topt.cwent(4) = w23 == "Yes";
  }
  topt.cwent(2) = s.next_yes();
  topt.cwent(3) = s.next_yes();
  const int32_t n = s.next_int(0);
  if (n == 1) topt.cwent(5) = true;
  if (n == 2) topt.cwent(5) = false;
  if (!topt.centro)
    for (int i = 1; i <= 4; ++i) topt.cwent(i) = false;
}

// RMS deviation per sub-element ("- Deplacement moyen"); the count is the sixth
// word of the count line, the elements follow the three label words of the element
// line.
void element_rmsd(OptionSection& s, TrajectoryOptions& topt) {
  topt.celem_rmsd = false;
  topt.num_elem_rmsd = 0;
  if (!s.optional("      - Deplacement moyen", false)) return;
  topt.celem_rmsd = s.yes();
  const std::string count_line = s.read_unguarded();
  const std::string& element_line = s.read_unguarded();
  if (!topt.celem_rmsd) return;
  const Words counts(count_line, 6);
  if (counts.count < 6) s.stop(" Error foptan : no count of elements for rmsd analysis", 1);
  topt.num_elem_rmsd = free_int(counts(6));
  if (topt.num_elem_rmsd > 19) s.stop(" Error foptan : too much elements for rmsd analysis", 1);
  if (topt.num_elem_rmsd < 1) s.stop(" Error foptan : no element for rmsd analysis", 1);
  topt.ntab_elem_rmsd.deallocate();
  topt.ntab_elem_rmsd.allocate(Range(1, topt.num_elem_rmsd));
  const Words elements(element_line, topt.num_elem_rmsd + 3);
  if (elements.count < topt.num_elem_rmsd + 3)
    s.stop(" Error foptan : elements for rmsd analysis missing");
  for (int32_t i = 1; i <= topt.num_elem_rmsd; ++i) topt.ntab_elem_rmsd(i) = free_int(elements(i + 3));
}

// The potential type and, after it on the line, the conversion factor.
void potential_type(OptionSection& s, TrajectoryOptions& topt) {
  topt.ntpot = s.next_int(0);
  topt.conversion_pot = 1.0;
  const std::string_view w = word_after(s.line(), s.word_last());
  if (!w.empty()) topt.conversion_pot = io::list_real(w).value_or(topt.conversion_pot);
}

// Clustering analysis, with its optional single-to-nearest line.
void clustering(OptionSection& s, TrajectoryOptions& topt) {
  topt.ccluster = false;
  if (!s.optional("      - Clustering analysis  ")) return;
  topt.ccluster = s.yes();
  s.read();
  topt.n_cluster_analyse = 0;
  if (starts(s.line(), "        - single_to_nearest")) {
    s.value(topt.n_cluster_analyse);
    s.read();
  }
  topt.rcluster = 0.0;
  s.value(topt.rcluster);
  topt.natom_type_cluster_1 = s.next_int(0);
  topt.natom_type_cluster_2 = s.next_int(0);
}

// RMS deviation on a selection of atom names and a residue range, both lines taken
// from their column 25.
void rms_selection(OptionSection& s, TrajectoryOptions& topt, SelectionOptions& sel) {
  topt.canrm = s.next_yes();
  if (topt.canrm) {
    const std::string_view w = word_after(s.line(), s.word_last());
    topt.crmsd_file = (w.empty() ? 0 : free_int(w)) == 1;
  }
  const std::string names = skip_columns(s.read_unguarded(), 24);
  const std::string range = skip_columns(s.read_unguarded(), 24);
  if (topt.canrm) atorms(sel, line_buffer, names, range);
}

// Geometric monitor; group lines carry '-' in column 9 and their range from column
// 25. Without the monitor, lines are passed over up to the phi/psi map line, which
// carries '-' in column 7.
void geometric_monitor(OptionSection& s, TrajectoryOptions& topt) {
  topt.cangm = s.next_yes();
  if (!topt.cangm) {
    for (int i = 0; i < 20; ++i) {
      if (s.read_unguarded()[6] == '-') {
        s.give_back();
        break;
      }
    }
    return;
  }
  topt.maxgm = 0;
  for (int i = 0; i < 20; ++i) {
    if (s.read_unguarded()[8] != '-') {
      s.give_back();
      break;
    }
    int32_t a = 0, b = 0;
    ananum(line_buffer, skip_columns(s.line(), 24), a, b);
    ++topt.maxgm;
    topt.nrefgm(2 * topt.maxgm - 1) = a;
    topt.nrefgm(2 * topt.maxgm) = b;
  }
}

// Mean geometrical data per segment, the count capped at 10, completed by the
// sub-elements of the RMS deviation.
void segment_means(OptionSection& s, TrajectoryOptions& topt) {
  topt.cmean_values_seg = false;
  topt.num_seg_mean.deallocate();
  topt.num_seg_mean.allocate(Range(0, 20));
  if (!s.optional("      - Mean geometrical data for segments")) return;
  topt.cmean_values_seg = s.yes() || topt.celem_rmsd;
  const int32_t last = s.word_last();  // segment numbers end at this line's value column
  int32_t nread = 0;
  for (int32_t i = 1; i <= 20; ++i) {
    const std::string& line = s.read();
    if (starts(line, "      - Extraction d agregats")) {
      s.give_back();
      break;
    }
    const int32_t dash = static_cast<int32_t>(line.find('-')) + 1;
    if (dash == 0) io::conversion_error("segment line without '-'", columns(line, 1, line_width));
    topt.num_seg_mean(i) = free_int(columns(line, dash + 1, last));
    nread = i;
  }
  int32_t count = std::min(nread, 10);
  if (topt.celem_rmsd) {
    for (int32_t e = 1; e <= topt.num_elem_rmsd; ++e) {
      const int32_t el = topt.ntab_elem_rmsd(e);
      bool known = false;
      for (int32_t k = 1; k <= count; ++k) known = known || topt.num_seg_mean(k) == el;
      if (known) continue;
      if (count == 20)
        fatal("(//,' Error foptan : more than 20 segments for mean geometrical data, must stop ',//)");
      topt.num_seg_mean(++count) = el;
    }
  }
  topt.num_seg_mean(0) = count;
}

// The four lines of the aggregate extraction and the mode of the potential at the
// sites.
void extraction(OptionSection& s, TrajectoryOptions& topt) {
  topt.canex = false;
  if (!starts(s.read(), "      - Extraction d agregats"))
    s.stop(" Error input file Extraction agregats : the line '      - Extraction d agregats' belongs here");
  topt.canex = s.yes();
  topt.rexagr = s.next_real(0.0);
  const bool site_only = s.next_yes();
  topt.fcphi = s.next_real(1.0);
  if (site_only) {
    topt.n1pot = 1;
    topt.fcphi = 0.0;
  } else if (topt.fcphi == 1.0) {
    topt.n1pot = 0;
    topt.fcphi = 0.0;
  } else {
    topt.n1pot = 2;
  }
  if (topt.ntpot == 0) topt.n1pot = 3;
}

}  // namespace

void foptan(TrajectoryOptions& topt, SelectionOptions& sel, SolventAnalysisOptions& sopt,
            const FileOptions& fopt, const ConstraintOptions& copt, int32_t numdon) {
  OptionSection s(numdon, "analyse", "(/,' Fichier input trop court : options analyse ',/)",
                  "(/,' Erreur lecture fichier input : options analyse ',/)");
  topt.naext = 0;
  sopt.naveg_short = 1;
  const bool tra = fopt.work == WorkType::tra || fopt.work2 == WorkType::tra;
  if (tra) {
    topt.maext.deallocate();
    topt.maext.allocate(Range(0, 10));
  }

  s.read();
  topt.nitini = s.next_int(0);
  topt.nitfin = s.next_int(0);
  topt.ndqm = s.next_int(0);
  // The stride between analysed frames divides the frame count.
  const bool frames = tra || fopt.work == WorkType::QUD || fopt.work1 == WorkType::QUD || fopt.work2 == WorkType::QUD ||
                      fopt.work1 == WorkType::tra;
  if (frames && topt.ndqm < 1)
    fatal("(//,' Error foptan : the stride between analysed configurations must be at least 1 (read ',i0,'), must "
          "stop',//)",
          topt.ndqm);
  s.read_unguarded();
  topt.ckvit = s.next_real(0.0) / 1000.0;
  s.read_unguarded();
  s.read_unguarded();
  topt.vfl = s.next_real(0.0);
  topt.nvec = s.next_int(0);
  topt.niterf = s.next_int(0);
  topt.thauf = s.next_real(0.0) * 1000.0;
  topt.drmsd = s.next_real(0.0);
  topt.plimf = s.next_real(0.0);
  s.read_unguarded();
  s.read_unguarded();

  energy_decomposition(s, topt);
  topt.cexpdb = false;
  if (s.optional("      - Extracting a pdb trajectory file", false)) topt.cexpdb = s.yes();
  topt.cexsol = s.next_yes();
  topt.facsol = s.next_real(0.0);
  topt.cancio = s.next_yes();
  // neither the solvent extraction nor the counter-ions in dynamics or relaxation
  if (is_dynamics(fopt.work) || fopt.work == WorkType::rel) topt.cexsol = topt.cancio = false;

  entropy_switches(s, topt);
  element_rmsd(s, topt);
  topt.capot = s.next_yes();
  potential_type(s, topt);
  topt.caele = s.next_yes();
  topt.canch = s.next_yes();
  topt.rchelat = s.next_real(0.0);
  clustering(s, topt);
  topt.canpv = s.next_yes();
  topt.canli = s.next_yes();
  rms_selection(s, topt, sel);
  geometric_monitor(s, topt);
  topt.cmphi = s.next_yes();
  segment_means(s, topt);
  extraction(s, topt);

  topt.cexty = s.next_yes();
  s.read_unguarded();
  if (tra) ananum2(line_buffer, s.line(), topt.naext, 0, 10, std::span(topt.maext.data(), 11));
  topt.canexq = s.next_yes();
  topt.canpop = s.next_yes();
  s.read_unguarded();
  int32_t nring = 0;
  ananum2(line_buffer, s.line(), nring, 1, 5, std::span(topt.ic5.v));
  s.read_unguarded();
  s.read();

  foptan_solvent(sopt, copt, topt, s);
}

}  // namespace quendar
