// The example parameter files: every field of the sections read, with all
// optional lines present, and with them absent.
#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

using Sections = InputTest;

// Reads donnee_full from disk into the records st and perf. The expected values repeat what that
// data file holds, so an edit there has to be matched here.
TEST_F(Sections, FullParameterFile) {
  inits(st, true, padded(data_file("donnee_full")));
  // An empty output shows that no reader printed a message.
  EXPECT_EQ(out.str(), "");
  const Partage& s = st;

  EXPECT_EQ(s.cwork, "dyT");
  EXPECT_EQ(s.cwork1, "NVT");
  EXPECT_EQ(s.cwork2, "opt");
  EXPECT_EQ(s.nomff, padded("ffdir"));
  EXPECT_EQ(s.nomrep, padded("work"));
  EXPECT_EQ(s.nfile, 3);
  EXPECT_EQ(s.cnom(3), padded("sub/mol3"));
  // Entries beyond nfile = 3 hold a zero length.
  EXPECT_EQ(s.num_cnom(3), 3);
  EXPECT_EQ(s.num_cnom(4), 0);
  EXPECT_EQ(s.ngroup, 2);
  EXPECT_EQ(s.nelem(1), 3);
  // The first index is the name within the group and the second the group; names are padded with
  // blanks to four characters.
  EXPECT_EQ(s.elemen(2, 1), "LIG ");
  EXPECT_EQ(s.nelem(2), 1);
  EXPECT_EQ(s.elemen(1, 2), "ION ");

  // Energy options.
  EXPECT_TRUE(s.clim1);
  EXPECT_FALSE(s.clim2);
  EXPECT_FALSE(s.cwork_dytrel);
  EXPECT_EQ(s.mordre, 2);
  EXPECT_EQ(s.mordre2, 1);
  EXPECT_EQ(s.rpol1, 6.5);
  EXPECT_EQ(s.rpol2, 9.0);
  EXPECT_EQ(s.rswap, 1.5);
  EXPECT_FALSE(s.cffm_classicm);
  EXPECT_EQ(s.cmod_pp, padded("PPWAT", 40));
  EXPECT_EQ(s.nlength_cmod_pp, 5);
  EXPECT_EQ(s.cmodlh, "tip3p");
  EXPECT_TRUE(s.cmodtp);
  EXPECT_TRUE(s.canh);
  EXPECT_FALSE(s.csttor);
  EXPECT_FALSE(s.cffm_classic);
  EXPECT_EQ(s.db_list_factor, 3);
  // The switch cfriction goes with the coefficient: 0.25 comes with true here, and 0.0 with false
  // in the minimal file.
  EXPECT_EQ(s.friction_pp, 0.25);
  EXPECT_TRUE(s.cfriction);
  EXPECT_TRUE(s.cpp_halp);
  EXPECT_TRUE(s.cmod_part);
  EXPECT_EQ(s.npart_level, 2);
  EXPECT_EQ(s.mlevel_mts, 3);
  EXPECT_EQ(s.mlevel_x, 2);
  EXPECT_EQ(s.mlevel_y, 2);
  EXPECT_EQ(s.mlevel_z, 1);
  EXPECT_EQ(s.cfact_level(1), 1.2);
  EXPECT_EQ(s.cfact_level(2), 1.5);
  // The file describes two levels, so the third entry of each level array is zero.
  EXPECT_EQ(s.cfact_level(3), 0.0);
  EXPECT_EQ(s.csize_part(1), 0.9);
  EXPECT_EQ(s.csize_part(2), 1.1);
  EXPECT_EQ(s.csize_part(3), 0.0);
  EXPECT_EQ(s.rlimg2, 12.0);
  EXPECT_TRUE(s.celectric);
  EXPECT_TRUE(s.celectric_pol);
  EXPECT_EQ(s.length_block, 5000);
  EXPECT_TRUE(s.cfmm);
  // QUENDAR_FMM_THETA, when it holds a number, replaces the angle of the file (see
  // FastMultipoleLinesAndTheEnvironment), so this check relies on the environment not giving
  // another angle.
  EXPECT_EQ(s.fmmthetatol, 0.4);
  EXPECT_EQ(s.fmmnbucket, 20);
  EXPECT_EQ(s.fmmlocalparworkcutoff, 300);
  EXPECT_EQ(s.angular_target, 310.0);
  EXPECT_FALSE(s.cfmm_new);
  // The file gives a precision as an exponent: 5 is stored as 1e-5. The comparison allows a few
  // units in the last place.
  EXPECT_DOUBLE_EQ(s.epsdir, 1e-5);
  EXPECT_EQ(s.cdielec, 1000.0);
  EXPECT_TRUE(s.cpme);
  EXPECT_EQ(s.nspline, 6);
  EXPECT_EQ(s.dspline, 6.0);
  EXPECT_EQ(s.rpme, 1.2);
  EXPECT_TRUE(s.creset_coor_cbox);
  // One factor per axis, 1.0 where the centre is reset: here x and z but not y.
  EXPECT_EQ(s.reset_coor_cbox(1), 1.0);
  EXPECT_EQ(s.reset_coor_cbox(2), 0.0);
  EXPECT_EQ(s.reset_coor_cbox(3), 1.0);
  EXPECT_TRUE(s.cvirial_long_range);
  // The performance switch lives in the separate record perf, which is why DefaultsAfterReset
  // clears two records.
  EXPECT_TRUE(perf.c_perfreport);
  EXPECT_EQ(s.dlims, 2.0);

  // Induced dipoles.
  EXPECT_EQ(s.nitermu, 30);
  EXPECT_EQ(s.nconmu, 5);
  EXPECT_EQ(s.nconmax, 3);
  EXPECT_EQ(s.cmcor, 0.5);
  EXPECT_TRUE(s.cpmem);
  EXPECT_TRUE(s.cpred);
  EXPECT_EQ(s.nmaxdev, 4);
  EXPECT_TRUE(s.cmcp);
  EXPECT_EQ(s.cmom, 10.0);
  // The dipole section multiplies this time by 1000, so 0.3 is stored as 300.0; rounding in the
  // product is why the comparison is not exact.
  EXPECT_DOUBLE_EQ(s.thaum, 300.0);

  // Macroscopic quantities.
  EXPECT_EQ(s.t, 300.0);
  EXPECT_EQ(s.p, 1.0);
  EXPECT_EQ(s.sigma, 2.0);
  EXPECT_EQ(s.cmass_hydrogen, 3.0);

  // Dynamics.
  EXPECT_EQ(s.nstepd, 5000);
  EXPECT_EQ(s.ntherm, 2);
  EXPECT_EQ(s.nstept, 300);
  EXPECT_TRUE(s.crest);
  EXPECT_TRUE(s.crest_alc);
  EXPECT_EQ(s.nresti, 2);
  EXPECT_EQ(s.dtint, 0.5);
  // After reading, dt holds the short step dtint, and the long step survives as the ratio niter =
  // 4, so 4 x 0.5 = 2.0.
  EXPECT_EQ(s.dt, 0.5);
  EXPECT_EQ(s.niter, 4);
  EXPECT_EQ(s.diter, 4.0);
  // -1/2 x 4.186e-4 x 0.5; the product of a power of two is exact.
  EXPECT_EQ(s.dtc, -1.0465e-4);
  EXPECT_EQ(s.cggmt, 1000.0);
  EXPECT_TRUE(s.cmtst);
  EXPECT_EQ(s.cggmt_lan, 5.0);
  EXPECT_EQ(s.cpress, 500.0);
  EXPECT_EQ(s.nhoover, 3);
  EXPECT_EQ(s.mnos, 2);
  EXPECT_EQ(s.nyos, 5);
  EXPECT_EQ(s.nout, 100);
  EXPECT_EQ(s.noutput, 2);
  EXPECT_FALSE(s.cwsol);
  EXPECT_TRUE(s.cwrall);
  EXPECT_TRUE(s.cstress_output);
  EXPECT_TRUE(s.cproj_inertia);
  EXPECT_TRUE(s.cstore_cftor);

  // Constraints and restraints.
  EXPECT_FALSE(s.cmur);
  EXPECT_TRUE(s.cmur_mpi);
  EXPECT_TRUE(s.cmur_not_all);
  EXPECT_EQ(s.rmurl, 30.0);
  EXPECT_EQ(s.const_mur, 2.0);
  EXPECT_FALSE(s.caxe_fix);
  EXPECT_TRUE(s.crattle);
  EXPECT_FALSE(s.cratful);
  EXPECT_DOUBLE_EQ(s.crit_rattle, 1e-8);
  EXPECT_TRUE(s.cftor);
  EXPECT_FALSE(s.cftor_on_atoms);
  EXPECT_EQ(s.mctor_init, 3);
  // A fatal check, because the lines below index the array, which is left unallocated when there
  // is no restraint list.
  ASSERT_TRUE(s.aftor.allocated());
  EXPECT_EQ(s.aftor.ubound(2), 3);
  // Fields 0 to 12 of the third restraint: four atoms, the kind letter A, two values, then blanks.
  // Each field is eight characters wide.
  const char* entry3[13] = {"6", "7", "8", "9", "A", "60.", "180.", "", "", "", "", "", ""};
  for (int f = 0; f <= 12; ++f) EXPECT_EQ(s.aftor(f, 3), padded(entry3[f], 8)) << f;
  EXPECT_EQ(s.aftor(2, 1), padded("F", 8));
  EXPECT_EQ(s.aftor(4, 2), padded("109.5", 8));
  // The one type read from the file is copied to all ten entries.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(s.tfix(i), "pos");
  EXPECT_TRUE(s.cfix);
  EXPECT_FALSE(s.csthr);
  EXPECT_EQ(s.ckfix0, 5.0);
  EXPECT_EQ(s.ckfix_init, 2.5);
  // Still zero with this file; the extended file of sections_rest_test.cpp leaves 10.0 in the same
  // field.
  EXPECT_EQ(s.ckfix(1), 0.0);
  EXPECT_EQ(s.dfixli, 2.0);
  EXPECT_TRUE(s.cancla);
  EXPECT_TRUE(s.cmet);
  EXPECT_EQ(s.rmetal, 3.5);
  EXPECT_EQ(s.rnonc, 4.0);
  EXPECT_EQ(s.atomf(1), padded("CA,CB;N/HG11"));
  EXPECT_EQ(s.atomf(2), padded("O"));
  // Comma, semicolon and slash all separate names, so the first list holds four.
  EXPECT_EQ(s.natomh(1), 4);
  EXPECT_EQ(s.natomh(2), 1);
  // A name of up to three characters starts in the second column, and a four-character name fills
  // the field.
  EXPECT_EQ(s.catomh(1, 1), " CA ");
  EXPECT_EQ(s.catomh(2, 1), " CB ");
  EXPECT_EQ(s.catomh(3, 1), " N  ");
  EXPECT_EQ(s.catomh(4, 1), "HG11");
  EXPECT_EQ(s.catomh(1, 2), " O  ");
  // Class 0 has no name lists, while classes 1 to 4 each take both lists of the file.
  EXPECT_EQ(s.mnatoh(0), 0);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(s.mnatoh(c), 2);
  EXPECT_TRUE(s.constrain_coordination);
  EXPECT_EQ(s.n_atom_coordination, 12);
  EXPECT_EQ(s.ntype_coordination, 3);
  EXPECT_EQ(s.r0_coordination, 2.5);
  // The width is stored as its reciprocal: CoordinationLine reads 0.25 and finds 4.0.
  EXPECT_EQ(s.sigma_coordination, 2.0);
  EXPECT_EQ(s.dn_coordination, 6.0);
  EXPECT_EQ(s.k_coordination, 10.0);
}

// The counterpart of FullParameterFile with the optional lines left out: the fields then take the
// values that the readers or the record give them.
TEST_F(Sections, MinimalParameterFile) {
  inits(st, true, padded(data_file("donnee_minimal")));
  EXPECT_EQ(out.str(), "");
  const Partage& s = st;

  // dyT with rel runs as dyT with yos and the split on.
  EXPECT_EQ(s.cwork, "dyT");
  EXPECT_EQ(s.cwork1, "yos");
  EXPECT_EQ(s.cwork2, "   ");
  EXPECT_TRUE(s.clim1);
  EXPECT_TRUE(s.cwork_dytrel);
  EXPECT_EQ(s.nfile, 0);

  EXPECT_EQ(s.cmod_pp, padded("PP", 40));
  EXPECT_EQ(s.nlength_cmod_pp, 2);
  EXPECT_EQ(s.cmodlh, "     ");  // a four-letter model name is not taken
  EXPECT_TRUE(s.cmodtp);
  EXPECT_EQ(s.db_list_factor, 4);
  EXPECT_EQ(s.friction_pp, 0.0);
  EXPECT_FALSE(s.cfriction);
  EXPECT_FALSE(s.cpp_halp);
  EXPECT_FALSE(s.cmod_part);
  EXPECT_EQ(s.npart_level, 0);
  EXPECT_EQ(s.mlevel_mts, 5);
  EXPECT_EQ(s.mlevel_x, 1);
  EXPECT_EQ(s.mlevel_y, 1);
  EXPECT_EQ(s.mlevel_z, 1);
  EXPECT_EQ(s.rlimg2, 10.0);
  EXPECT_FALSE(s.celectric);
  EXPECT_FALSE(s.celectric_pol);
  EXPECT_EQ(s.length_block, 100000);
  EXPECT_FALSE(s.cfmm);
  EXPECT_EQ(s.fmmthetatol, 0.0);
  EXPECT_EQ(s.angular_target, 0.0);
  EXPECT_FALSE(s.cfmm_new);
  // A precision exponent of 0 gives 1.0.
  EXPECT_EQ(s.epsdir, 1.0);
  EXPECT_FALSE(s.cpme);
  EXPECT_EQ(s.nspline, 4);
  EXPECT_TRUE(s.creset_coor_cbox);
  for (int a = 1; a <= 3; ++a) EXPECT_EQ(s.reset_coor_cbox(a), 1.0);
  EXPECT_FALSE(s.cvirial_long_range);
  EXPECT_FALSE(perf.c_perfreport);

  EXPECT_EQ(s.nitermu, 10);
  EXPECT_EQ(s.nconmu, 4);
  EXPECT_EQ(s.nmaxdev, 2);
  EXPECT_FALSE(s.cmcp);
  EXPECT_EQ(s.cmom, 0.0);
  EXPECT_EQ(s.thaum, 0.0);

  EXPECT_EQ(s.t, 298.15);
  EXPECT_EQ(s.sigma, 0.0);
  EXPECT_EQ(s.cmass_hydrogen, 0.0);

  // A negative count in the file is a plain number of steps: -5 gives 5, whereas 5 would give 5000
  // here and 500 for nstept (see StepCounts).
  EXPECT_EQ(s.nstepd, 5);
  EXPECT_EQ(s.ntherm, 1);
  EXPECT_EQ(s.nstept, 5);
  EXPECT_FALSE(s.crest);
  EXPECT_FALSE(s.crest_alc);
  EXPECT_EQ(s.niter, 3);  // 1.25 / 0.5 = 2.5, half rounded away from zero
  EXPECT_EQ(s.diter, 3.0);
  EXPECT_EQ(s.cggmt, 100.0);
  EXPECT_FALSE(s.cmtst);
  EXPECT_EQ(s.cggmt_lan, 0.0);
  EXPECT_EQ(s.noutput, 8);
  EXPECT_TRUE(s.cwsol);
  EXPECT_TRUE(s.cwrall);
  EXPECT_FALSE(s.cstress_output);
  EXPECT_FALSE(s.cproj_inertia);
  EXPECT_FALSE(s.cstore_cftor);

  EXPECT_FALSE(s.cmur);
  EXPECT_FALSE(s.cmur_mpi);
  EXPECT_EQ(s.rmurl, 0.0);
  EXPECT_EQ(s.const_mur, 0.0);
  EXPECT_DOUBLE_EQ(s.crit_rattle, 1e-6);
  EXPECT_FALSE(s.cftor);
  EXPECT_TRUE(s.cftor_on_atoms);
  // Without a restraint list the array stays unallocated and mctor_init is 0, so code that uses it
  // has to test one of them first.
  EXPECT_FALSE(s.aftor.allocated());
  EXPECT_EQ(s.mctor_init, 0);
  // The type is a three-character field, and the word No sits at its right end.
  EXPECT_EQ(s.tfix(1), " No");
  EXPECT_EQ(s.tfix(10), " No");
  EXPECT_FALSE(s.cfix);
  EXPECT_EQ(s.dfixli, 0.0);
  EXPECT_FALSE(s.cmet);
  for (int c = 0; c <= 4; ++c) EXPECT_EQ(s.mnatoh(c), 0);
  EXPECT_FALSE(s.constrain_coordination);
}

// The full file is read first so that the reset has something to undo: niter goes from 4 back to 1
// and length_block from 5000 to 100000.
TEST_F(Sections, DefaultsAfterReset) {
  inits(st, true, padded(data_file("donnee_full")));
  // The record is assigned in place, so the reference s taken below sees the defaults.
  st = Partage{};
  perf = Perf{};
  const Partage& s = st;
  EXPECT_EQ(s.cwork, "   ");
  EXPECT_EQ(s.nomff, padded(""));
  EXPECT_EQ(s.nfile, 0);
  EXPECT_EQ(s.mordre, 1);
  EXPECT_EQ(s.db_list_factor, 4);
  // The default of a fresh record differs from the result of the minimal file, where reading turns
  // this switch off.
  EXPECT_TRUE(s.cmod_part);
  EXPECT_EQ(s.mlevel_mts, 5);
  EXPECT_EQ(s.length_block, 100000);
  EXPECT_EQ(s.dlims, 2.0);
  EXPECT_TRUE(s.creset_coor_cbox);
  EXPECT_EQ(s.reset_coor_cbox(2), 1.0);
  EXPECT_EQ(s.nitermu, 1);
  EXPECT_EQ(s.nmaxdev, 1);
  EXPECT_EQ(s.t, 0.0);
  EXPECT_EQ(s.ntherm, 1);
  EXPECT_EQ(s.niter, 1);
  EXPECT_FALSE(s.crest_alc);
  EXPECT_EQ(s.tfix(5), " No");
  EXPECT_FALSE(s.aftor.allocated());
  EXPECT_FALSE(perf.c_perfreport);
  EXPECT_EQ(s.rmstype(1), "    ");
}

}  // namespace
}  // namespace quendar::testing
