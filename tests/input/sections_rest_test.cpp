// The example parameter file extended with the optimisation, relaxation,
// accelerated-dynamics, replica-exchange, trajectory-analysis and alchemy sections:
// every field of those sections, read through the walk of the file.
#include "section_fixture.hpp"

namespace quendar::testing {
namespace {

using RestSections = InputTest;

std::string rest_file() { return rest_data("donnee_rest"); }

// Reads donnee_rest through the whole walk, so a section that consumes one line too many or too
// few also shows up in the sections after it.
TEST_F(RestSections, FullParameterFile) {
  inits(st, true, padded(rest_file()));
  EXPECT_EQ(out.str(), "");
  const Partage& s = st;
  // the sections of the file before them are read as before
  EXPECT_EQ(s.cwork, "dyT");
  // A few fields of the earlier sections are enough here, since FullParameterFile of
  // sections_full_test.cpp checks them one by one.
  EXPECT_EQ(s.cwork2, "opt");
  EXPECT_EQ(s.nfile, 3);
  EXPECT_TRUE(s.cftor);
  EXPECT_EQ(s.mctor_init, 3);
  EXPECT_TRUE(s.cancla);

  EXPECT_EQ(s.nopt, 2);
  EXPECT_EQ(s.ncong, 3);
  EXPECT_EQ(s.naffi, 10);
  EXPECT_EQ(s.nsteep, 50);
  EXPECT_EQ(s.nconj, 500);

  EXPECT_EQ(s.nmaxrel, 5000);
  EXPECT_EQ(s.nconca, 1000);
  EXPECT_TRUE(s.crnco);
  EXPECT_FALSE(s.crque);
  EXPECT_TRUE(s.cropt);
  EXPECT_TRUE(s.crvib);

  // The two accelerated-dynamics parts are independent: the potential part is off and its cutoff
  // and alpha are 0.0, while the torsion part keeps the values read.
  EXPECT_FALSE(s.camd_pot);
  EXPECT_FALSE(s.camd_pot_ns);
  EXPECT_EQ(s.ecut_amd_pot, 0.0);
  EXPECT_EQ(s.alpha_amd_pot, 0.0);
  EXPECT_TRUE(s.camd_tor);
  EXPECT_EQ(s.ecut_amd_tor, 80.25);
  EXPECT_EQ(s.alpha_amd_tor, 20.0);

  EXPECT_TRUE(s.c_rep_exc);
  EXPECT_EQ(s.n_rep_type, 1);
  EXPECT_EQ(s.vrep_int, 0.1);
  EXPECT_EQ(s.n_rep_exc, 8);
  EXPECT_EQ(s.niter_rep_exc, 100);
  EXPECT_TRUE(s.cbias_adaptative);
  EXPECT_EQ(s.vadapt_rate, 0.05);
  EXPECT_EQ(s.niter_adapt_bias, 1);
  EXPECT_TRUE(s.c_rep_qq_zero);
  EXPECT_FALSE(s.c_rep_bias_pp);
  EXPECT_TRUE(s.c_rep_bending);
  EXPECT_EQ(s.n_segname_hre, 3);

  // dynamics first: no solvent extraction, no counter-ions, no extraction list
  EXPECT_EQ(s.nitfin, 200);
  EXPECT_EQ(s.ckvit, 0.5);
  EXPECT_FALSE(s.cexsol);
  EXPECT_FALSE(s.cancio);
  EXPECT_EQ(s.naext, 0);
  // The extraction list is unallocated when naext is 0, so the count has to be looked at before
  // the array.
  EXPECT_FALSE(s.maext.allocated());
  EXPECT_TRUE(s.cana_pair_aveg);
  EXPECT_EQ(s.num_elem_rmsd, 2);
  EXPECT_EQ(s.rmstype(2), " CB ");
  EXPECT_EQ(s.nrefgm(4), 25);
  EXPECT_EQ(s.num_seg_mean(0), 3);
  EXPECT_EQ(s.n1pot, 2);
  EXPECT_EQ(s.ic5(5), 5);
  EXPECT_EQ(s.nanad(3), 3);
  EXPECT_EQ(s.naveg_short, 5);
  EXPECT_EQ(s.naxial_type, 7);
  EXPECT_TRUE(s.cadis);  // the constraint section holds harmonic restraints
  EXPECT_EQ(s.mctorp(0), 2);
  EXPECT_EQ(s.mctorp(1), 3);
  EXPECT_EQ(s.vftor(1, 3), 1.0 / 10.0);
  EXPECT_EQ(s.nlcor, 8);
  EXPECT_EQ(s.norig, 2);

  EXPECT_TRUE(s.calch);
  EXPECT_EQ(s.nconmax_alc, 20);
  EXPECT_TRUE(s.calch_output);
  EXPECT_EQ(s.n_alchem, 0);
  EXPECT_EQ(s.nmethal, 1);
  EXPECT_EQ(s.nitalch, 11);
  EXPECT_EQ(s.ndalch1, 10000);
  EXPECT_EQ(s.ndalch2, 20000);
  EXPECT_EQ(s.nsegname_alchemy, 3);
  EXPECT_EQ(s.nomcla_cible, padded("cible"));
  EXPECT_EQ(s.cla_type(1), padded("sel"));  // restraint classes asked for
  EXPECT_EQ(s.cla_type(2), padded("val"));
  EXPECT_EQ(s.cla_dist, 2.5);
  // With donnee_full this field is 0.0; the 10.0 therefore comes from the added sections.
  EXPECT_EQ(s.ckfix(1), 10.0);
  // Alchemy can be on with no site defined: calch is true and the site count is 0.
  EXPECT_EQ(s.nalch, 0);
}

// The trajectory section is reached through either of two headers. The text is read once as it
// stands and once with the header exchanged, and the two results are compared field by field.
TEST_F(RestSections, BinaryConversionHeaderReadsTheSameSection) {
  std::string text = rest_text("donnee_rest");
  const std::string h1 = "|  Options analyse de trajectoire  |";
  const std::string h2 = "|  Options convert binary  |";
  // If the fixture no longer held the first header, find would return npos and replace would
  // throw, so the test cannot pass without making the exchange.
  text.replace(text.find(h1), h1.size(), h2);
  inits(st, true, padded(rest_file()));
  // Kept as a separate object, not a reference, because st is reset on the next line.
  const Partage first = st;
  // Without the reset, a header that was not recognised would leave the values of the first
  // reading in place and the comparisons would still pass.
  st = Partage{};
  read_text(text);
  EXPECT_EQ(out.str(), "");
  const Partage& s = st;
  // The first reading serves as the reference, so a new value in the data file needs no edit here.
  // The fields are spread from the start to the end of the section, which shows that both readings
  // stay in step.
  EXPECT_EQ(s.nitini, first.nitini);
  EXPECT_EQ(s.thauf, first.thauf);
  EXPECT_EQ(s.cana_pair, first.cana_pair);
  EXPECT_EQ(s.centro, first.centro);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.cwent(i), first.cwent(i));
  EXPECT_EQ(s.ntab_elem_rmsd(2), first.ntab_elem_rmsd(2));
  EXPECT_EQ(s.conversion_pot, first.conversion_pot);
  EXPECT_EQ(s.natom_type_cluster_2, first.natom_type_cluster_2);
  EXPECT_EQ(s.crmsd_file, first.crmsd_file);
  EXPECT_EQ(s.nresf, first.nresf);
  EXPECT_EQ(s.maxgm, first.maxgm);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(s.num_seg_mean(i), first.num_seg_mean(i));
  EXPECT_EQ(s.fcphi, first.fcphi);
  EXPECT_EQ(s.ic5(3), first.ic5(3));
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(s.ndistri_ang(i), first.ndistri_ang(i));
  EXPECT_EQ(s.rpop, first.rpop);
  EXPECT_EQ(s.n_diffusion(2), first.n_diffusion(2));
  EXPECT_EQ(s.caxial_dens, first.caxial_dens);
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(s.vftor(k, j), first.vftor(k, j));
  EXPECT_EQ(s.nlcor, first.nlcor);
  EXPECT_EQ(s.nitalch, first.nitalch);  // the section after it is still found
}

// Looks at a freshly built record without reading a file; these are the values that remain when a
// section is absent.
TEST_F(RestSections, DefaultsOfTheRecords) {
  const Partage s;
  EXPECT_EQ(s.nopt, 1);
  EXPECT_EQ(s.nmaxrel, 0);
  EXPECT_FALSE(s.camd_pot);
  EXPECT_EQ(s.n_rep_exc, 2);
  EXPECT_EQ(s.n_rep_type, 0);
  EXPECT_EQ(s.conversion_pot, 1.0);
  EXPECT_EQ(s.fcphi, 1.0);
  EXPECT_EQ(s.naveg_short, 1);
  EXPECT_EQ(s.dlength_cylindrical, 1.0);
  EXPECT_EQ(s.axial_dens, " ");
  EXPECT_TRUE(s.capprox_alc);
  EXPECT_EQ(s.nmethal, 1);
  EXPECT_EQ(s.nalcm, 50);
  EXPECT_EQ(s.nalch, 0);
  // The site index runs from 0 to 100, so the array has 101 columns. A loop over the sites has to
  // start at 1, the first site used in the summary test.
  EXPECT_EQ(s.malch.lbound(2), 0);
  EXPECT_EQ(s.malch.ubound(2), 100);
  // Site names are four blanks up to the last column, so an unset name compares equal to blanks
  // and not to an empty string.
  EXPECT_EQ(s.chalch(2, 100), "    ");
  EXPECT_EQ(s.cpalch.extent(1), 20);
  EXPECT_EQ(s.nomcla_cible, padded(""));
}

}  // namespace
}  // namespace quendar::testing
