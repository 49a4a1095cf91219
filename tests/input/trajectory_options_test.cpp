// The trajectory-analysis section with its solvent, density and PMF items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "input/section_readers.hpp"
#include "section_fixture.hpp"

namespace quendar::testing {
namespace {

std::string full_section() { return rest_text("analyse_full.txt"); }

// The full section with its first line that begins with `prefix` replaced by
// `lines` (each ending in a newline; empty to delete the line).
std::string edited(const std::string& prefix, const std::string& lines,
                   std::string text = full_section()) {
  size_t at = text.compare(0, prefix.size(), prefix) == 0 ? 0 : text.find("\n" + prefix);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line begins with '" << prefix << "'";
    return text;
  }
  if (at != 0) ++at;
  const size_t end = text.find('\n', at) + 1;
  return text.substr(0, at) + lines + text.substr(end);
}

// The line number (from 1) of the first line of text that begins with `prefix`.
long line_of(const std::string& text, const std::string& prefix) {
  const size_t at = text.rfind(prefix, 0) == 0 ? 0 : text.find("\n" + prefix);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line begins with '" << prefix << "'";
    return 0;
  }
  return 1 + long(std::count(text.begin(), text.begin() + long(at) + (at ? 1 : 0), '\n'));
}

// A framed stop of the section: its message (lines), then the section file and the line.
void expect_stop(const std::string& out, const std::string& message, long line, const std::string& end = "") {
  EXPECT_EQ(out.substr(0, message.size()), message) << out;
  EXPECT_NE(out.find("section.txt, line " + std::to_string(line) + end), std::string::npos) << out;
}

class Analyse : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    configure();
  }
  void configure() {
    st.cwork = "tra";
    st.cftor = true;  // harmonic restraints, of which three entries
    st.mctor_init = 3;
  }
  // The codes set by a test, typed as the parameter file types them.
  void read(const std::string& text) {
    set_work_types(st);
    ASSERT_EQ(run(on(foptan), text), -1);
  }
  int stops(const std::string& text) {
    set_work_types(st);
    last_text = text;
    return run(on(foptan), text);
  }
  // Whether `message` is the framed stop `text` naming the section's file and the
  // number of the line of the last text read that starts with `line`.
  bool framed_at(const std::string& message, const std::string& text, const std::string& line) const {
    std::istringstream in(last_text);
    int64_t n = 0, at = 0;
    for (std::string l; std::getline(in, l) && at == 0;)
      if (++n, l.find(line) != std::string::npos) at = n;
    return message == "\n\n" + text + " (" + (dir / "section.txt").string() + " line " + std::to_string(at) +
                          "), must stop\n\n\n";
  }
  std::string last_text;
};

TEST_F(Analyse, FullSection) {
  read(full_section());
  const auto& p = st;
  EXPECT_EQ(p.nitini, 10);
  EXPECT_EQ(p.nitfin, 200);
  EXPECT_EQ(p.ndqm, 5);
  EXPECT_DOUBLE_EQ(p.ckvit, 0.5);
  EXPECT_DOUBLE_EQ(p.vfl, 0.25);
  EXPECT_EQ(p.nvec, 6);
  EXPECT_EQ(p.niterf, 100);
  EXPECT_DOUBLE_EQ(p.thauf, 300.0);
  EXPECT_DOUBLE_EQ(p.drmsd, 0.1);
  EXPECT_DOUBLE_EQ(p.plimf, 2.0);
  EXPECT_FALSE(p.canae);  // "Yes 3"
  EXPECT_TRUE(p.cana_pair);
  EXPECT_TRUE(p.cana_pair_aveg);
  EXPECT_TRUE(p.cexpdb);
  EXPECT_TRUE(p.cexsol);
  EXPECT_DOUBLE_EQ(p.facsol, 1.5);
  EXPECT_TRUE(p.cancio);
  EXPECT_TRUE(p.centro);
  EXPECT_EQ(p.nentro, 0);
  EXPECT_TRUE(p.cwent(1));
  EXPECT_TRUE(p.cwent(2));
  EXPECT_FALSE(p.cwent(3));
  EXPECT_FALSE(p.cwent(4));
  EXPECT_TRUE(p.cwent(5));
  EXPECT_TRUE(p.celem_rmsd);
  ASSERT_EQ(p.num_elem_rmsd, 2);
  EXPECT_EQ(p.ntab_elem_rmsd(1), 1);
  EXPECT_EQ(p.ntab_elem_rmsd(2), 3);
  EXPECT_TRUE(p.capot);
  EXPECT_EQ(p.ntpot, 2);
  EXPECT_DOUBLE_EQ(p.conversion_pot, 0.5);
  EXPECT_FALSE(p.caele);
  EXPECT_TRUE(p.canch);
  EXPECT_DOUBLE_EQ(p.rchelat, 2.8);
  EXPECT_TRUE(p.ccluster);
  EXPECT_EQ(p.n_cluster_analyse, 2);
  EXPECT_DOUBLE_EQ(p.rcluster, 3.5);
  EXPECT_EQ(p.natom_type_cluster_1, 11);
  EXPECT_EQ(p.natom_type_cluster_2, 12);
  EXPECT_FALSE(p.canpv);
  EXPECT_TRUE(p.canli);
  EXPECT_TRUE(p.canrm);
  EXPECT_TRUE(p.crmsd_file);
  EXPECT_EQ(p.rmstype(1), " CA ");
  EXPECT_EQ(p.rmstype(2), " CB ");
  EXPECT_EQ(p.rmstype(3), " N  ");
  EXPECT_EQ(p.rmstype(4), "    ");
  EXPECT_EQ(p.nresi, 12);
  EXPECT_EQ(p.nresf, 40);
  EXPECT_TRUE(p.cangm);
  ASSERT_EQ(p.maxgm, 2);
  EXPECT_EQ(p.nrefgm(1), 1);
  EXPECT_EQ(p.nrefgm(2), 10);
  EXPECT_EQ(p.nrefgm(3), 11);
  EXPECT_EQ(p.nrefgm(4), 25);
  EXPECT_TRUE(p.cmphi);
  EXPECT_TRUE(p.cmean_values_seg);
  ASSERT_EQ(p.num_seg_mean(0), 3);  // segments 4 and 1, then sub-element 3
  EXPECT_EQ(p.num_seg_mean(1), 4);
  EXPECT_EQ(p.num_seg_mean(2), 1);
  EXPECT_EQ(p.num_seg_mean(3), 3);
  EXPECT_TRUE(p.canex);
  EXPECT_DOUBLE_EQ(p.rexagr, 6.0);
  EXPECT_EQ(p.n1pot, 2);
  EXPECT_DOUBLE_EQ(p.fcphi, 2.5);
  EXPECT_TRUE(p.cexty);
  ASSERT_EQ(p.naext, 3);
  EXPECT_EQ(p.maext(1), 3);
  EXPECT_EQ(p.maext(2), 7);
  EXPECT_EQ(p.maext(3), 9);
  EXPECT_FALSE(p.canexq);
  EXPECT_TRUE(p.canpop);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(p.ic5(i), i);

  EXPECT_FALSE(p.canlh);
  EXPECT_TRUE(p.canoo);
  EXPECT_EQ(p.nanad(1), 12);
  EXPECT_EQ(p.nanad(2), 0);  // atom
  EXPECT_EQ(p.nanad(3), 3);
  EXPECT_EQ(p.nanad(4), 1);  // type
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(p.nanad_ref(i), p.nanad(i));
  EXPECT_DOUBLE_EQ(p.dlength_cylindrical, 2.5);
  EXPECT_DOUBLE_EQ(p.rpop, 4.5);
  EXPECT_FALSE(p.canoh);
  EXPECT_FALSE(p.canhh);
  EXPECT_TRUE(p.calin);
  const int ang[] = {1, 0, 2, 1, 3, 2};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(p.ndistri_ang(i), ang[i - 1]);
  EXPECT_DOUBLE_EQ(p.rangli, 3.0);
  EXPECT_TRUE(p.canaw);
  EXPECT_TRUE(p.canwd);
  EXPECT_EQ(p.n_diffusion(1), 4);
  EXPECT_EQ(p.n_diffusion(2), 1);
  EXPECT_EQ(p.naveg_short, 5);
  EXPECT_TRUE(p.caden);
  EXPECT_DOUBLE_EQ(p.rdensw, 5.0);
  EXPECT_EQ(p.axial_dens, "Z");
  EXPECT_TRUE(p.caxial_dens);
  EXPECT_EQ(p.naxial_type, 7);
  EXPECT_TRUE(p.cadis);
  EXPECT_EQ(p.mctorp(0), 2);
  EXPECT_EQ(p.mctorp(1), 3);
  EXPECT_EQ(p.mctorp(2), 1);
  // bounds as read; the bin width is stored inverted and the fourth value divided
  // by the width: 1/10 and 2/10, 1/0.5 and 1/0.5 (exact in binary but 0.1, 0.2)
  EXPECT_DOUBLE_EQ(p.vftor(1, 1), -180.0);
  EXPECT_DOUBLE_EQ(p.vftor(1, 2), 180.0);
  EXPECT_DOUBLE_EQ(p.vftor(1, 3), 0.1);
  EXPECT_DOUBLE_EQ(p.vftor(1, 4), 0.2);
  EXPECT_DOUBLE_EQ(p.vftor(2, 1), 0.0);
  EXPECT_DOUBLE_EQ(p.vftor(2, 2), 3.0);
  EXPECT_DOUBLE_EQ(p.vftor(2, 3), 2.0);
  EXPECT_DOUBLE_EQ(p.vftor(2, 4), 2.0);
  EXPECT_FALSE(p.canac);
  EXPECT_TRUE(p.cacors);
  EXPECT_DOUBLE_EQ(p.rcors, 1.2);
  EXPECT_FALSE(p.canav);
  EXPECT_TRUE(p.candi);
  EXPECT_FALSE(p.candt);
  EXPECT_EQ(p.nlcor, 8);
  EXPECT_EQ(p.norig, 2);
  EXPECT_EQ(next_line(), "END");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Analyse, EnergyDecompositionSelector) {
  struct Case {
    const char* value;
    bool canae, pair, aveg;
  };
  // cana_pair and cana_pair_aveg start true, so that "unchanged" shows
  const Case cases[] = {{"Yes", true, false, false},  {"Yes 0", true, false, false},
                        {"Yes 1", false, true, false}, {"Yes 2", true, true, false},
                        {"Yes 3", false, true, true},  {"Yes 4", true, true, true},
                        {"Yes 5", false, false, false}, {"Yes 7", true, true, true},
                        {"No 3", false, false, false},  {"yes 3", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    st.canae = false;
    st.cana_pair = st.cana_pair_aveg = true;
    read(edited("   - Decomposition energie", std::string("   - Decomposition : ") + c.value + "\n"));
    EXPECT_EQ(st.canae, c.canae);
    EXPECT_EQ(st.cana_pair, c.pair);
    EXPECT_EQ(st.cana_pair_aveg, c.aveg);
    io::close(unit);
  }
}

TEST_F(Analyse, NoSolventExtractionNorCounterIonsInDynamics) {
  for (const char* code : {"dyT", "dyE", "rel"}) {
    st.cwork = code;
    read(full_section());
    EXPECT_FALSE(st.cexsol) << code;
    EXPECT_FALSE(st.cancio) << code;
    EXPECT_EQ(st.naext, 0) << code;  // the extraction list is read only for "tra"
    io::close(unit);
  }
  st.cwork = "opt";
  st.cwork2 = "tra";
  read(full_section());
  EXPECT_TRUE(st.cexsol);
  EXPECT_EQ(st.naext, 3);
}

TEST_F(Analyse, ExtractionListNotReadOutsideTrajectoryAnalysis) {
  st.cwork = "opt";
  read(full_section());
  EXPECT_EQ(st.naext, 0);
  EXPECT_FALSE(st.maext.allocated());
  EXPECT_EQ(next_line(), "END");
}

TEST_F(Analyse, EntropySwitches) {
  st.nentro = 7;
  st.cwent(5) = false;
  // The words of the line in any letter case: NOH is noH, the atoms other than
  // hydrogens, as in the full section.
  read(edited("   - Matrice de covariance", "   - covariance : NOH\n"));
  EXPECT_TRUE(st.centro);
  EXPECT_EQ(st.nentro, 0);
  EXPECT_TRUE(st.cwent(5));  // still follows its own line
  io::close(unit);
  read(edited("   - matrice 5", "   - matrice 5 : 2\n",
              edited("   - stockage", "   - stockage : Yes\n")));
  EXPECT_TRUE(st.cwent(1));
  EXPECT_TRUE(st.cwent(4));
  EXPECT_FALSE(st.cwent(5));
}

std::string elements(int n) {
  std::string count = "   - nombre d elements : " + std::to_string(n) + "\n";
  std::string list = "   - elements :";
  for (int i = 1; i <= n; ++i) list += " " + std::to_string(i);
  return count + list + "\n";
}

TEST_F(Analyse, SubElementsOfTheRmsDeviation) {
  std::string text = edited("   - nombre d elements", "", edited("   - elements", ""));
  read(edited("      - Deplacement moyen", "      - Deplacement moyen : Yes\n" + elements(19), text));
  EXPECT_EQ(st.num_elem_rmsd, 19);
  EXPECT_EQ(st.ntab_elem_rmsd(19), 19);
  io::close(unit);
  out.str("");
  EXPECT_EQ(stops(edited("      - Deplacement moyen", "      - Deplacement moyen : Yes\n" + elements(20),
                         text)),
            1);
  EXPECT_TRUE(framed_at(out.str(), " Error foptan : too much elements for rmsd analysis", "nombre d elements"))
      << out.str();
}

TEST_F(Analyse, SubElementLinesWithoutTheirWordsAreRefused) {
  EXPECT_EQ(stops(edited("   - elements", "   - elements : 1\n")), 1);
  EXPECT_TRUE(framed_at(out.str(), " Error foptan : elements for rmsd analysis missing", "   - elements : 1"))
      << out.str();
}

TEST_F(Analyse, OptionalGroupsAbsent) {
  std::string text = full_section();
  for (const char* line : {"      - Deplacement moyen", "   - nombre d elements", "   - elements",
                           "      - Clustering analysis", "        - single_to_nearest",
                           "   - rayon  ", "   - type 1", "   - type 2",
                           "      - Extracting a pdb"})
    text = edited(line, "", text);
  st.celem_rmsd = true;
  st.cexpdb = true;
  st.n_cluster_analyse = 9;
  st.rcluster = 9.5;
  st.natom_type_cluster_1 = 9;
  read(text);
  EXPECT_FALSE(st.cexpdb);
  EXPECT_FALSE(st.celem_rmsd);
  EXPECT_EQ(st.num_elem_rmsd, 0);
  EXPECT_FALSE(st.ccluster);
  EXPECT_EQ(st.n_cluster_analyse, 9);
  EXPECT_DOUBLE_EQ(st.rcluster, 9.5);
  EXPECT_EQ(st.natom_type_cluster_1, 9);
  EXPECT_EQ(st.num_seg_mean(0), 2);  // no sub-elements to add
  EXPECT_EQ(st.nlcor, 8);
  EXPECT_EQ(next_line(), "END");
}

TEST_F(Analyse, ClusteringWithoutSingleToNearest) {
  st.n_cluster_analyse = 9;
  read(edited("        - single_to_nearest", ""));
  EXPECT_TRUE(st.ccluster);
  EXPECT_EQ(st.n_cluster_analyse, 0);
  EXPECT_DOUBLE_EQ(st.rcluster, 3.5);
  EXPECT_EQ(st.natom_type_cluster_2, 12);
}

TEST_F(Analyse, RmsSelection) {
  read(edited("   - RMS  ", "   - RMS : Yes\n"));
  EXPECT_FALSE(st.crmsd_file);
  EXPECT_EQ(st.rmstype(1), " CA ");
  io::close(unit);
  st.rmstype(1) = "XX  ";
  st.nresi = 77;
  read(edited("   - RMS  ", "   - RMS : No 1\n"));
  EXPECT_FALSE(st.canrm);
  EXPECT_EQ(st.rmstype(1), "XX  ");  // the two selection lines are passed over
  EXPECT_EQ(st.nresi, 77);
  EXPECT_EQ(st.nlcor, 8);
}

TEST_F(Analyse, GeometricMonitor) {
  std::string groups;
  for (int g = 1; g <= 20; ++g)
    groups += "        - groupe      : " + std::to_string(g) + " - " + std::to_string(g + 100) + "\n";
  std::string text = edited("        - groupe", "", full_section());
  text = edited("        - groupe", groups, text);
  read(text);
  EXPECT_EQ(st.maxgm, 20);
  EXPECT_EQ(st.nrefgm(39), 20);
  EXPECT_EQ(st.nrefgm(40), 120);
  EXPECT_TRUE(st.cmphi);  // the line after the 20th group is the phi/psi line
  io::close(unit);
  // without the monitor the lines up to the phi/psi line (a '-' in column 7) are
  // passed over
  st = Partage{};
  configure();
  read(edited("   - moniteur geometrique", "   - moniteur : No\n", text));
  EXPECT_FALSE(st.cangm);
  EXPECT_EQ(st.maxgm, 0);
  EXPECT_TRUE(st.cmphi);
  EXPECT_EQ(st.nlcor, 8);
}

TEST_F(Analyse, SegmentMeans) {
  std::string segs;
  for (int i = 1; i <= 12; ++i) segs += "         - " + std::to_string(i + 20) + "\n";
  std::string text = edited("         - 4", "", full_section());
  text = edited("         - 1", segs, text);
  st.cwork = "opt";
  read(edited("      - Deplacement moyen", "      - Deplacement moyen : No\n", text));
  EXPECT_EQ(st.num_seg_mean(0), 10);  // twelve read, ten counted
  EXPECT_EQ(st.num_seg_mean(12), 32);
  EXPECT_TRUE(st.cmean_values_seg);
  io::close(unit);
  // ten segments and nineteen new sub-elements do not fit the twenty entries
  out.str("");
  text = edited("   - nombre d elements", "", edited("   - elements", "", text));
  std::string el = "   - nombre d elements : 19\n   - elements :";
  for (int i = 1; i <= 19; ++i) el += " " + std::to_string(i);
  EXPECT_EQ(stops(edited("      - Deplacement moyen", "      - Deplacement moyen : Yes\n" + el + "\n",
                         text)),
            1);
  EXPECT_EQ(out.str(),
            "\n\n Error foptan : more than 20 segments for mean geometrical data, must stop \n\n\n");
}

// Without the phi/psi map and the segment means, whose lines are absent.
std::string without_segments() {
  std::string text = edited("      - Carte phi psi", "      - Carte phi psi : No\n");
  for (const char* line : {"      - Mean geometrical", "         - 4", "         - 1"})
    text = edited(line, "", text);
  return text;
}

TEST_F(Analyse, AggregateExtractionLabelRequired) {
  read(without_segments());
  EXPECT_FALSE(st.cmean_values_seg);
  EXPECT_TRUE(st.canex);
  io::close(unit);
  EXPECT_EQ(stops(edited("      - Extraction d agregats", "   - Extraction : Yes\n", without_segments())), 1);
  EXPECT_TRUE(framed_at(out.str(),
                        " Error input file Extraction agregats : the line '      - Extraction d agregats' belongs here",
                        "   - Extraction : Yes"))
      << out.str();
}

TEST_F(Analyse, PotentialAtTheSites) {
  struct Case {
    const char* sites;
    const char* factor;
    const char* type;
    int n1pot;
    double fcphi;
  };
  const Case cases[] = {{"No", "1.0", "2", 0, 0.0}, {"No", "2.5", "2", 2, 2.5},
                        {"Yes", "2.5", "2", 1, 0.0}, {"No", "2.5", "0", 3, 2.5},
                        {"Yes", "1.", "0", 3, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sites) + c.factor + c.type);
    std::string text = edited("   - potentiel aux sites", std::string("   - sites : ") + c.sites + "\n");
    text = edited("   - facteur phi", std::string("   - facteur : ") + c.factor + "\n", text);
    read(edited("   - type de potentiel", std::string("   - type : ") + c.type + "\n", text));
    EXPECT_EQ(st.n1pot, c.n1pot);
    EXPECT_DOUBLE_EQ(st.fcphi, c.fcphi);
    EXPECT_DOUBLE_EQ(st.conversion_pot, 1.0);  // no factor after the type
    io::close(unit);
  }
}

TEST_F(Analyse, TooManyExtractionOrRingAtoms) {
  EXPECT_EQ(stops(edited("     3 - 7 9", "     1 2 3 4 5 6 7 8 9 10 11\n")), 1);
  EXPECT_EQ(out.str(), "\n\n Erreur ananum2 : trop de donnees \n\n\n");
  io::close(unit);
  out.str("");
  read(edited("     3 - 7 9", "     1 2 3 4 5 6 7 8 9 10\n"));
  EXPECT_EQ(st.naext, 10);
  io::close(unit);
  EXPECT_EQ(stops(edited("     1 2 3 4 5", "     1 2 3 4 5 6\n")), 1);
  EXPECT_EQ(out.str(), "\n\n Erreur ananum2 : trop de donnees \n\n\n");
}

TEST_F(Analyse, RingAtomsAfterTheLastGivenKeepTheirValues) {
  st.ic5(4) = 44;
  st.ic5(5) = 55;
  read(edited("     1 2 3 4 5", "     8 9 10\n"));
  EXPECT_EQ(st.ic5(1), 8);
  EXPECT_EQ(st.ic5(3), 10);
  EXPECT_EQ(st.ic5(4), 44);
  EXPECT_EQ(st.ic5(5), 55);
}

TEST_F(Analyse, CentredOnReplacesTheSolventItems) {
  const std::string full = full_section();
  const size_t a = full.find("   - distributions  ");
  const size_t b = full.find("     - 3 -180.");
  std::string text = full.substr(0, a) + "      - centree sur : 1 atom\n" + full.substr(b);
  text = edited("   - liaisons H", "   - liaisons H : Yes\n", text);
  st.canoo = true;
  st.naveg_short = 9;
  st.cadis = true;
  read(text);
  EXPECT_TRUE(st.canlh);
  EXPECT_FALSE(st.canaw);
  EXPECT_TRUE(st.canoo);  // the solvent items up to the PMF switch keep their values
  EXPECT_FALSE(st.nanad.allocated());
  EXPECT_EQ(st.naveg_short, 1);  // set at the start of every reading
  EXPECT_EQ(st.mctorp(0), 2);
  EXPECT_EQ(st.mctorp(1), 3);
  EXPECT_EQ(next_line(), "END");
}

TEST_F(Analyse, SolventSwitchesAndPopulationRadius) {
  std::string text = edited("   - references", "   - references : 3 type\n");
  text = edited("   - distributions  ", "   - distributions : No\n", text);
  text = edited("   - distributions angulaires", "   - angles : No\n", text);
  text = edited("   - liaisons H", "   - liaisons H : Yes\n", text);
  text = edited("        - cylindrique", "", text);
  read(text);
  EXPECT_TRUE(st.canaw);  // from the hydrogen-bond switch alone
  EXPECT_EQ(st.nanad(1), 3);
  EXPECT_EQ(st.nanad(2), 1);
  EXPECT_EQ(st.nanad(3), -1);  // second pair not given
  EXPECT_DOUBLE_EQ(st.rpop, 0.0);
  EXPECT_DOUBLE_EQ(st.dlength_cylindrical, 1.0);
}

TEST_F(Analyse, DiffusionSelectionAbsent) {
  for (const char* n : {"0", "-5"}) {
    st.n_diffusion.allocate(Range(0, 2));
    st.n_diffusion(1) = 42;
    read(edited("   - selection", "", edited("     - reference moyenne",
                                                 std::string("     - reference : ") + n + "\n")));
    EXPECT_EQ(st.n_diffusion(1), 42) << n;
    EXPECT_EQ(st.naveg_short, 1) << n;
    io::close(unit);
  }
}

TEST_F(Analyse, AxialDensity) {
  std::string text = edited("   - axe", "   - axe : z\n");
  read(edited("        - type atome", "", text));
  EXPECT_EQ(st.axial_dens, "z");
  EXPECT_FALSE(st.caxial_dens);
  EXPECT_EQ(st.naxial_type, 0);
  // the line in place of the type line was passed over; the PMF switch follows
  EXPECT_TRUE(st.cadis);
  EXPECT_EQ(st.nlcor, 8);
}

TEST_F(Analyse, PmfWithoutHarmonicRestraintsOnlyCounts) {
  st.cftor = false;
  st.mctorp(1) = 77;
  read(without_segments());
  EXPECT_FALSE(st.cadis);
  EXPECT_EQ(st.mctorp(0), 2);
  EXPECT_EQ(st.mctorp(1), 77);
  EXPECT_DOUBLE_EQ(st.vftor(1, 1), 0.0);
  EXPECT_EQ(next_line(), "END");
}

TEST_F(Analyse, PmfCoordinates) {
  // the restraint number is the first nonzero integer; values not given stay huge
  read(edited("     - 1 0. 3. 0.5 1.", "     - 0 2 -1. 1.\n"));
  EXPECT_EQ(st.mctorp(2), 2);
  EXPECT_DOUBLE_EQ(st.vftor(2, 1), -1.0);
  EXPECT_DOUBLE_EQ(st.vftor(2, 2), 1.0);
  EXPECT_DOUBLE_EQ(st.vftor(2, 3), 1.0 / DBL_MAX);
  EXPECT_DOUBLE_EQ(st.vftor(2, 4), DBL_MAX * (1.0 / DBL_MAX));
  io::close(unit);
  // three coordinate lines go beyond the two coordinates the tables hold
  const std::string three = edited("   fin des coordonnees", "     - 2 0. 1. 0.1 1.\n");
  EXPECT_EQ(stops(three), 1);
  expect_stop(out.str(), "\n Erreur fichier DONNEE : plus de 2 coordonnees PMF, must stop\n In ",
              line_of(three, "     - 2 0. 1. 0.1 1."), "\n\n\n");
  io::close(unit);
  st.cftor = false;  // counted only: three lines are fine
  read(edited("   fin des coordonnees", "     - 2 0. 1. 0.1 1.\n", without_segments()));
  EXPECT_EQ(st.mctorp(0), 3);
  EXPECT_EQ(st.nlcor, 8);
}

TEST_F(Analyse, PmfRestraintNumberChecked) {
  for (const char* line : {"     - 5 0. 1. 1. 1.\n", "     - 0 0. 1. 1. 1.\n"}) {
    out.str("");
    const std::string text = edited("     - 3 -180.", line);
    EXPECT_EQ(stops(text), 1);
    const std::string n = line[7] == '5' ? "  5" : "  0";
    expect_stop(out.str(), "\n Erreur fichier DONNEE : PMF et numero de contrainte in compatible" + n + "-  3\n In ",
                line_of(text, std::string(line).substr(0, 8)), "\n\n\n");
    io::close(unit);
  }
  out.str("");
  const std::string zero = edited("     - 3 -180.", "     - 3 -180. 180. 0. 2.\n");
  EXPECT_EQ(stops(zero), 1);
  expect_stop(out.str(), "\n Erreur fichier DONNEE : PMF largeur de classe nulle, coordonnee  1\n In ",
              line_of(zero, "     - 3 -180. 180. 0. 2."), "\n\n\n");
  io::close(unit);
  // The second coordinate on the restraint of the first: a profile of one distance
  // against itself, its bias counted twice.
  out.str("");
  const std::string twice = edited("     - 1 0. 3. 0.5 1.", "     - 3 0. 3. 0.5 1.\n");
  EXPECT_EQ(stops(twice), 1);
  expect_stop(out.str(), "\n Erreur fichier DONNEE : PMF contrainte  3 deja donnee pour la coordonnee 1, must stop\n In ",
              line_of(twice, "     - 3 0. 3. 0.5 1."), "\n\n\n");
  io::close(unit);
  // A bound that is not a number: the conversion stop, with the file and the line.
  out.str("");
  const std::string word = edited("     - 3 -180.", "     - 3 -180. 18o. 1. 2.\n");
  EXPECT_EQ(stops(word), 2);
  expect_stop(out.str(),
              "\n\n Input conversion error in ", line_of(word, "     - 3 -180. 18o."),
              " : the PMF coordinate line needs numbers after its restraint number (18o.), must stop");
}

TEST_F(Analyse, CorrelationLags) {
  struct Case {
    const char* value;
    int nlcor;
  };
  for (const Case& c : {Case{"3", 8}, Case{"0", 1}, Case{"30", 1 << 30}, Case{"40", 0}, Case{"-1", 0}}) {
    read(edited("   - correlation", std::string("   - correlation : ") + c.value + "\n"));
    EXPECT_EQ(st.nlcor, c.nlcor) << c.value;
    io::close(unit);
  }
  EXPECT_EQ(stops(edited("   - correlation", "   - correlation : 31\n")), 1);
  EXPECT_EQ(out.str(), "\n\n Erreur lecture options analyse : 2**31 lags too large, must stop \n\n\n");
}

TEST_F(Analyse, TruncatedSection) {
  const std::string full = full_section();
  struct Case {
    const char* cut_before;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"   - iteration finale", 1, "\n Fichier input trop court : options analyse \n\n"},
      {" Dynamique trempee", 2, ""},  // an unguarded line
      {"   - rayon agregat", 1, "\n Fichier input trop court : options analyse \n\n"},
      {"     - 3 -180.", 2, ""},  // the PMF lines are unguarded
      {"   - origines", 1, "\n Fichier input trop court : options analyse \n\n"},
      {"END", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut_before);
    out.str("");
    EXPECT_EQ(stops(full.substr(0, full.find(c.cut_before))), c.status);
    if (c.status != 2) {  // the conversion stop has its own words
      EXPECT_EQ(out.str(), c.message);
    }
    io::close(unit);
  }
}

TEST_F(Analyse, ValueConversion) {
  EXPECT_EQ(stops(edited("   - iteration finale", "   - iteration finale : 1.5\n")), 2);
  io::close(unit);
  EXPECT_EQ(stops(edited("   - type de potentiel", "   - type : 2 abc\n")), 2);
  io::close(unit);
  out.str("");
  EXPECT_EQ(stops(edited("   - nombre de vecteurs", "   - nombre de vecteurs\n")), 1);
  EXPECT_EQ(out.str(), no_value("             analyse", "section.txt", 10, "   - nombre de vecteurs"));
}

}  // namespace
}  // namespace quendar::testing
