// The trajectory-analysis section, items 1 to 50: analysed window, flooding
// parameters, energy decomposition, entropy covariance, RMS deviations, potential
// map, clustering, geometric monitor, segment means, aggregate extraction and the
// five-ring atoms.
#include "input/trajectory_options.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "base/errors.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// The messages of this section written on every process as free-form lines.
[[noreturn]] void stop_line(std::string_view text) {
  io::put(6, "(a)", text);
  shutdown0("foptan", __LINE__);
}

// Item 17: energy decomposition, residue pairs and their averages, from "Yes" and
// a selector word after it.
void energy_decomposition(OptionSection& s) {
  auto& p = partage;
  if (!s.next_yes()) {
    p.canae = p.cana_pair = p.cana_pair_aveg = false;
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
    p.canae = table[n].canae;
    p.cana_pair = table[n].pair;
    p.cana_pair_aveg = table[n].aveg;
  } else {
    p.canae = true;
  }
}

// Items 22 to 26: covariance matrix of the dynamics for entropy estimates.
void entropy_switches(OptionSection& s) {
  auto& p = partage;
  p.centro = false;
  s.read();
  const std::string_view w22 = s.word();
  if (w22 == "Yes" || w22 == "noH") {
    p.centro = true;
    p.nentro = w22 == "Yes" ? 1 : 0;
  }
  for (int i = 1; i <= 4; ++i) p.cwent(i) = false;
  s.read();
  const std::string_view w23 = s.word();
  if (w23 == "Yes" || w23 == "Res") {
    p.cwent(1) = true;
    p.cwent(4) = w23 == "Yes";
  }
  p.cwent(2) = s.next_yes();
  p.cwent(3) = s.next_yes();
  const int32_t n = s.next_int(0);
  if (n == 1) p.cwent(5) = true;
  if (n == 2) p.cwent(5) = false;
  if (!p.centro)
    for (int i = 1; i <= 4; ++i) p.cwent(i) = false;
}

// Item 27: RMS deviation per sub-element; the count is the sixth word of the count
// line, the elements follow the three label words of the element line.
void element_rmsd(OptionSection& s) {
  auto& p = partage;
  p.celem_rmsd = false;
  p.num_elem_rmsd = 0;
  if (!s.optional("      - Deplacement moyen", false)) return;
  p.celem_rmsd = s.yes();
  const std::string count_line = s.read_unguarded();
  const std::string& element_line = s.read_unguarded();
  if (!p.celem_rmsd) return;
  const Words counts(count_line, 6);
  if (counts.count < 6)
    stop_line(" Error foptan : no count of elements for rmsd analysis, must stop");
  p.num_elem_rmsd = free_int(counts(6));
  if (p.num_elem_rmsd > 19) stop_line(" Error foptan : too much elements for rmsd analysis, must stop");
  p.ntab_elem_rmsd.deallocate();
  p.ntab_elem_rmsd.allocate(Range(1, p.num_elem_rmsd));
  const Words elements(element_line, p.num_elem_rmsd + 3);
  if (elements.count < p.num_elem_rmsd + 3)
    stop_line(" Error foptan : elements for rmsd analysis missing, must stop");
  for (int32_t i = 1; i <= p.num_elem_rmsd; ++i) p.ntab_elem_rmsd(i) = free_int(elements(i + 3));
}

// Item 29: the potential type and, after it on the line, the conversion factor.
void potential_type(OptionSection& s) {
  auto& p = partage;
  p.ntpot = s.next_int(0);
  p.conversion_pot = 1.0;
  const std::string_view w = word_after(s.line(), s.word_last());
  if (!w.empty()) p.conversion_pot = io::list_real(w).value_or(p.conversion_pot);
}

// Item 33: clustering analysis, with its optional single-to-nearest line.
void clustering(OptionSection& s) {
  auto& p = partage;
  p.ccluster = false;
  if (!s.optional("      - Clustering analysis  ")) return;
  p.ccluster = s.yes();
  s.read();
  p.n_cluster_analyse = 0;
  if (starts(s.line(), "        - single_to_nearest")) {
    s.value(p.n_cluster_analyse);
    s.read();
  }
  p.rcluster = 0.0;
  s.value(p.rcluster);
  p.natom_type_cluster_1 = s.next_int(0);
  p.natom_type_cluster_2 = s.next_int(0);
}

// Item 36: RMS deviation on a selection of atom names and a residue range, both
// lines taken from their column 25.
void rms_selection(OptionSection& s) {
  auto& p = partage;
  p.canrm = s.next_yes();
  if (p.canrm) {
    const std::string_view w = word_after(s.line(), s.word_last());
    p.crmsd_file = (w.empty() ? 0 : free_int(w)) == 1;
  }
  const std::string names = skip_columns(s.read_unguarded(), 24);
  const std::string range = skip_columns(s.read_unguarded(), 24);
  if (p.canrm) atorms(line_buffer, names, range);
}

// Item 37: geometric monitor; group lines carry '-' in column 9 and their range
// from column 25. Without the monitor, lines are passed over up to item 38, which
// carries '-' in column 7.
void geometric_monitor(OptionSection& s) {
  auto& p = partage;
  p.cangm = s.next_yes();
  if (!p.cangm) {
    for (int i = 0; i < 20; ++i) {
      if (s.read_unguarded()[6] == '-') {
        s.give_back();
        break;
      }
    }
    return;
  }
  p.maxgm = 0;
  for (int i = 0; i < 20; ++i) {
    if (s.read_unguarded()[8] != '-') {
      s.give_back();
      break;
    }
    int32_t a = 0, b = 0;
    ananum(line_buffer, skip_columns(s.line(), 24), a, b);
    ++p.maxgm;
    p.nrefgm(2 * p.maxgm - 1) = a;
    p.nrefgm(2 * p.maxgm) = b;
  }
}

// Item 39: mean geometrical data per segment, the count capped at 10, completed by
// the sub-elements of the RMS deviation.
void segment_means(OptionSection& s) {
  auto& p = partage;
  p.cmean_values_seg = false;
  p.num_seg_mean.deallocate();
  p.num_seg_mean.allocate(Range(0, 20));
  if (!s.optional("      - Mean geometrical data for segments")) return;
  p.cmean_values_seg = s.yes() || p.celem_rmsd;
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
    p.num_seg_mean(i) = free_int(columns(line, dash + 1, last));
    nread = i;
  }
  int32_t count = std::min(nread, 10);
  if (p.celem_rmsd) {
    for (int32_t e = 1; e <= p.num_elem_rmsd; ++e) {
      const int32_t el = p.ntab_elem_rmsd(e);
      bool known = false;
      for (int32_t k = 1; k <= count; ++k) known = known || p.num_seg_mean(k) == el;
      if (known) continue;
      if (count == 20)
        fatal("(//,' Error foptan : more than 20 segments for mean geometrical data, must stop ',//)");
      p.num_seg_mean(++count) = el;
    }
  }
  p.num_seg_mean(0) = count;
}

// Items 40 to 43: aggregate extraction and the mode of the potential at the sites.
void extraction(OptionSection& s) {
  auto& p = partage;
  p.canex = false;
  if (!starts(s.read(), "      - Extraction d agregats"))
    stop_line(" Error input file Extraction agregats ");
  p.canex = s.yes();
  p.rexagr = s.next_real(0.0);
  const bool site_only = s.next_yes();
  p.fcphi = s.next_real(1.0);
  if (site_only) {
    p.n1pot = 1;
    p.fcphi = 0.0;
  } else if (p.fcphi == 1.0) {
    p.n1pot = 0;
    p.fcphi = 0.0;
  } else {
    p.n1pot = 2;
  }
  if (p.ntpot == 0) p.n1pot = 3;
}

}  // namespace

void foptan(int32_t numdon) {
  OptionSection s(numdon, "analyse", "(/,' Fichier input trop court : options analyse ',/)",
                  "(/,' Erreur lecture fichier input : options analyse ',/)");
  auto& p = partage;
  p.naext = 0;
  p.naveg_short = 1;
  const bool tra = p.cwork == "tra" || p.cwork2 == "tra";
  if (tra) {
    p.maext.deallocate();
    p.maext.allocate(Range(0, 10));
  }

  s.read();
  p.nitini = s.next_int(0);
  p.nitfin = s.next_int(0);
  p.ndqm = s.next_int(0);
  s.read_unguarded();
  p.ckvit = s.next_real(0.0) / 1000.0;
  s.read_unguarded();
  s.read_unguarded();
  p.vfl = s.next_real(0.0);
  p.nvec = s.next_int(0);
  p.niterf = s.next_int(0);
  p.thauf = s.next_real(0.0) * 1000.0;
  p.drmsd = s.next_real(0.0);
  p.plimf = s.next_real(0.0);
  s.read_unguarded();
  s.read_unguarded();

  energy_decomposition(s);
  p.cexpdb = false;
  if (s.optional("      - Extracting a pdb trajectory file", false)) p.cexpdb = s.yes();
  p.cexsol = s.next_yes();
  p.facsol = s.next_real(0.0);
  p.cancio = s.next_yes();
  // neither the solvent extraction nor the counter-ions in dynamics or relaxation
  if (p.cwork.compare(0, 2, "dy") == 0 || p.cwork == "rel") p.cexsol = p.cancio = false;

  entropy_switches(s);
  element_rmsd(s);
  p.capot = s.next_yes();
  potential_type(s);
  p.caele = s.next_yes();
  p.canch = s.next_yes();
  p.rchelat = s.next_real(0.0);
  clustering(s);
  p.canpv = s.next_yes();
  p.canli = s.next_yes();
  rms_selection(s);
  geometric_monitor(s);
  p.cmphi = s.next_yes();
  segment_means(s);
  extraction(s);

  p.cexty = s.next_yes();
  s.read_unguarded();
  if (tra) ananum2(line_buffer, s.line(), p.naext, 0, 10, std::span(p.maext.data(), 11));
  p.canexq = s.next_yes();
  p.canpop = s.next_yes();
  s.read_unguarded();
  int32_t nring = 0;
  ananum2(line_buffer, s.line(), nring, 1, 5, std::span(p.ic5.v));
  s.read_unguarded();
  s.read();

  foptan_solvent(s);
}

}  // namespace quendar
