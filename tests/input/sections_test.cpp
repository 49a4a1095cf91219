// Edge cases of the energy, induced-dipole, macroscopic, dynamics and constraint
// sections, and their messages.
#include <functional>
#include <vector>

#include "input/constraint_options.hpp"
#include "input/parameter_file.hpp"
#include "input/section_readers.hpp"
#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

using Lines = std::vector<std::string>;

// Ends every line with a newline, the last one included; an empty list gives an empty string.
std::string join(const Lines& l) {
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

const char* const energy_header = "|   Options energie   |";
const char* const dipole_header = "|   Options moments induits   |";
const char* const macro_header = "|   Grandeurs macroscopiques  |";
const char* const dynamics_header = "|   Options dynamiques   |";
const char* const constraint_header = "|   Options contraintes   |";

// Energy section without optional lines: rows 1-11, the ignored row, a level block
// ended by 0, the real-space cut-off, the ignored row and the Ewald rows.
Lines energy_base() {
  // Tests replace rows by their index, so the order must be kept: 0 split, 1 mordre, 2 rpol1, 6
  // parameter set, 7 water model, 12 first level line, 18 precision. The last row, 23, is the one
  // looked at for optional lines.
  return {" split : No",        " mordre : 1",     " rpol1 : 6.0",   " rpol2 : 8.0",
          " rswap : 1.0",       " ffm : No",       " pp : PP",       " water : tip3p",
          " anh : No",          " sttor : No",     " classic : No",  " ---- levels ----",
          "     - Niveau 1 : 0", " x",             " x",             " after levels",
          " rlimg2 : 10.0",     " ---- Ewald ----", " precision : 5", " dielec : 1.",
          " pme : No",          " splines : 4",    " grid : 1.0",    " end"};
}
constexpr size_t energy_levels = 12;  // index of the first level line in energy_base
constexpr size_t energy_ewald = 17;   // index of the ignored row before the Ewald rows

// Puts the extra lines before index at. The list is taken by value, so the caller's base stays as
// it was, and an empty extra list changes nothing.
Lines inserted(Lines l, size_t at, const Lines& extra) {
  l.insert(l.begin() + static_cast<long>(at), extra.begin(), extra.end());
  return l;
}

using EnergySection = InputTest;

// The work codes come from the line before the section, so these cases go through read_text, which
// walks the whole text. With dyT rel the split is switched on although the split row says No; with
// NVT it follows the row.
TEST_F(EnergySection, WorkCodeRule) {
  read_text("Type de calcul : dyT rel\n" + std::string(energy_header) + "\n\n\n" + join(energy_base()));
  EXPECT_TRUE(st.clim1);
  EXPECT_EQ(st.cwork1, "yos");
  EXPECT_TRUE(st.cwork_dytrel);
  // Clears the record between the two readings, so that the second result cannot be left over from
  // the first.
  st = Partage{};
  Lines l = energy_base();
  l[0] = " split : Yes";
  read_text("Type de calcul : dyT NVT\n" + std::string(energy_header) + "\n\n\n" + join(l));
  EXPECT_TRUE(st.clim1);
  EXPECT_EQ(st.cwork1, "NVT");
  EXPECT_FALSE(st.cwork_dytrel);
}

// The dynamics-with-relaxation rule changes the second code and its work type.
TEST_F(EnergySection, WorkCodeRuleMovesTheWorkType) {
  read_text("Type de calcul : dyT rel\n" + std::string(energy_header) + "\n\n\n" + join(energy_base()));
  EXPECT_EQ(st.work, WorkType::dyT);
  // The typed code has to move together with the string: yos in cwork1 and WorkType::yos in work1.
  EXPECT_EQ(st.work1, WorkType::yos);
  EXPECT_EQ(st.work2, WorkType::none);
}

// A model name is stored when it has five letters: tip3 leaves five blanks. The switch cmodtp is
// set for both tip words and cleared for hovik, so it does not depend on the name being stored.
TEST_F(EnergySection, WaterModelAndParameterSet) {
  struct Case {
    const char* word;
    const char* cmodlh;
    bool cmodtp;
  } cases[] = {{"tip3p", "tip3p", true}, {"tip3", "     ", true}, {"hovik", "hovik", false}};
  for (const Case& c : cases) {
    // A fresh record per case, so that the blanks expected for tip3 do not depend on the tip3p
    // read before it.
    st = Partage{};
    Lines l = energy_base();
    l[7] = std::string(" water : ") + c.word;
    read_section(energy_header, join(l));
    EXPECT_EQ(st.cmodlh, c.cmodlh);
    EXPECT_EQ(st.cmodtp, c.cmodtp);
  }
  // A later, shorter set name overwrites only its own characters.
  Lines l = energy_base();
  l[6] = " pp : LONGNAME";
  read_section(energy_header, join(l));
  l[6] = " pp : AB";
  read_section(energy_header, join(l));
  // AB replaces the first two letters of LONGNAME and the rest stays. The valid part is given by
  // nlength_cmod_pp = 2, so the name has to be cut to that length when it is used.
  EXPECT_EQ(st.cmod_pp, padded("ABNGNAME", 40));
  EXPECT_EQ(st.nlength_cmod_pp, 2);

  // The field holds 40 characters; 41 is the shortest name that stops the run.
  l[6] = " pp : " + std::string(41, 'P');
  EXPECT_EQ(stop_status([&] { read_section(energy_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), " PP parameter set name too long, miust stop \n");
}

TEST_F(EnergySection, ListBufferFactor) {
  for (auto [word, value] : {std::pair{"0", 1}, {"-3", 1}, {"6", 6}}) {
    // The optional row stands at index 11, between the classic row and the ignored row before the
    // levels. Factors below 1 are raised to 1, so 0 and -3 both give 1, and 6 is kept.
    read_section(energy_header,
                 join(inserted(energy_base(), 11, {std::string("     Verlet list buffer factor : ") + word})));
    EXPECT_EQ(st.db_list_factor, value) << word;
  }
  // The record still holds 6 from the loop; finding 4 shows that the reader itself restores the
  // default when the row is absent.
  read_section(energy_header, join(energy_base()));
  EXPECT_EQ(st.db_list_factor, 4);
}

TEST_F(EnergySection, LevelBlock) {
  // Two levels then 0: the two lines after the 0 line and one more are consumed.
  Lines l = energy_base();
  // Takes out the whole level block of the base, rows 12 to 15, so that the inserted lines stand
  // in its place.
  l.erase(l.begin() + energy_levels, l.begin() + energy_levels + 4);
  l = inserted(l, energy_levels,
               {"     - Niveau 1 : 1", " box : 1.1", " size : 0.8", "     - Level  2 : 1",
                " box : 1.3", " size : 0.7", "     - Niveau 3 : 0", " x", " x", " after"});
  read_section(energy_header, join(l));
  EXPECT_EQ(st.npart_level, 2);
  EXPECT_TRUE(st.cmod_part);
  EXPECT_EQ(st.cfact_level(2), 1.3);
  EXPECT_EQ(st.csize_part(2), 0.7);
  // The cut-off row directly follows the block, so 10.0 here proves that the right number of lines
  // was consumed.
  EXPECT_EQ(st.rlimg2, 10.0);
  EXPECT_EQ(st.mlevel_mts, 5);
  EXPECT_EQ(st.mlevel_x, 1);

  // Six groups: five are read, the sixth level line is the line after the block,
  // and its two lines are read as the real-space cut-off and the ignored row.
  st = Partage{};
  l = energy_base();
  // Six rows go, because the lines of the sixth group take the place of the row after the block,
  // the cut-off and the ignored row.
  l.erase(l.begin() + energy_levels, l.begin() + energy_levels + 6);
  Lines six;
  // Each group has its own box value, k + 0.5, which shows where a line ended up: 5.5 is the fifth
  // level and 6.5 the sixth group's line read as the cut-off.
  for (int k = 1; k <= 6; ++k)
    for (const std::string& x : {"     - Niveau " + std::to_string(k) + " : 1", " box : " +
                                  std::to_string(k) + ".5", std::string(" size : 1.0")})
      six.push_back(x);
  read_section(energy_header, join(inserted(l, energy_levels, six)));
  EXPECT_EQ(st.npart_level, 5);
  EXPECT_EQ(st.cfact_level(5), 5.5);
  EXPECT_EQ(st.rlimg2, 6.5);
  EXPECT_DOUBLE_EQ(st.epsdir, 1e-5);

  // First level line -1: no solvent; fixed fields after the value.
  st = Partage{};
  l = energy_base();
  // The four numbers after -1 go to mlevel_mts, mlevel_x, mlevel_y and mlevel_z in that order; the
  // two-level case above finds 5 for the first and 1 for mlevel_x.
  l[energy_levels] = "     - Niveau 1 : -1  3   2   2   1";
  read_section(energy_header, join(l));
  EXPECT_FALSE(st.cmod_part);
  EXPECT_EQ(st.npart_level, 0);
  EXPECT_EQ(st.mlevel_mts, 3);
  EXPECT_EQ(st.mlevel_x, 2);
  EXPECT_EQ(st.mlevel_y, 2);
  EXPECT_EQ(st.mlevel_z, 1);

  // No level line: the line is given back and read again as the line after the
  // block.
  st = Partage{};
  l = energy_base();
  // Removes the level line and its two rows but leaves the row after the block, which is the line
  // given back.
  l.erase(l.begin() + energy_levels, l.begin() + energy_levels + 3);
  read_section(energy_header, join(l));
  EXPECT_TRUE(st.cmod_part);
  EXPECT_EQ(st.npart_level, 0);
  EXPECT_EQ(st.rlimg2, 10.0);
}

TEST_F(EnergySection, FastMultipoleLinesAndTheEnvironment) {
  const Lines fmm = {"     Fast Multipole Method : Yes", " theta : 0.4", " bucket : 20",
                     " cutoff : 300"};
  // The multipole group is optional and goes before the ignored row of the Ewald part, at index
  // 17.
  const Lines with_fmm = inserted(energy_base(), energy_ewald, fmm);
  ::setenv("QUENDAR_FMM_THETA", "0.6", 1);
  read_section(energy_header, join(with_fmm));
  EXPECT_TRUE(st.cfmm);
  // The environment wins over the file: 0.6 replaces the 0.4 of the theta row, while the bucket
  // size still comes from the file.
  EXPECT_EQ(st.fmmthetatol, 0.6);
  EXPECT_EQ(st.fmmnbucket, 20);
  // The group ends at the cutoff row here, without a line for the target temperature, so that
  // value is 0.
  EXPECT_EQ(st.angular_target, 0.0);
  ::setenv("QUENDAR_FMM_THETA", "abc", 1);
  read_section(energy_header, join(with_fmm));
  // A value that is not a number is ignored and the 0.4 of the file is used.
  EXPECT_EQ(st.fmmthetatol, 0.4);
  // Without the FMM line the variables keep their values and the variable has no
  // effect.
  ::setenv("QUENDAR_FMM_THETA", "0.9", 1);
  read_section(energy_header, join(energy_base()));
  EXPECT_FALSE(st.cfmm);
  EXPECT_EQ(st.fmmthetatol, 0.4);
  EXPECT_EQ(st.fmmnbucket, 20);
}

// The short-range radius and the tree opening angle outside the ranges where they
// mean what they say are refused, from the file or from the environment; the
// bounds themselves and a value just inside them are read.
TEST_F(EnergySection, RadiusAndOpeningAngleOutsideTheirRanges) {
  ::unsetenv("QUENDAR_FMM_THETA");
  // Builds an energy section with the given radius and opening angle. A multipole group is always
  // put in, since the angle is read from it.
  auto with = [](const std::string& rpol1, const std::string& theta) {
    Lines l = energy_base();
    l[2] = " rpol1 : " + rpol1;
    return join(inserted(l, energy_ewald, {"     Fast Multipole Method : Yes", " theta : " + theta, " bucket : 20",
                                           " cutoff : 300"}));
  };
  // The accepted and refused values enclose the limits: the radius has to be above 0.5 and may
  // reach 10000, the angle may be 0 and has to stay below 1. In the last case 2.0 in the file is
  // accepted because the environment gives 0.5, so the check applies to the value finally used.
  const struct {
    const char* rpol1;
    const char* theta;
    const char* env;  // QUENDAR_FMM_THETA ("" : unset)
    bool refused;
  } cases[] = {
      {"6.0", "0.0", "", false},   {"6.0", "0.99", "", false}, {"0.51", "0.4", "", false},
      {"10000", "0.4", "", false}, {"0.5", "0.4", "", true},   {"0.0", "0.4", "", true},
      {"-6.0", "0.4", "", true},   {"1e5", "0.4", "", true},   {"6.0", "1.0", "", true},
      {"6.0", "2.0", "", true},    {"6.0", "-0.1", "", true},  {"6.0", "0.4", "-0.5", true},
      {"6.0", "0.4", "1.5", true}, {"6.0", "2.0", "0.5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rpol1) + " " + c.theta + " " + c.env);
    if (*c.env) ::setenv("QUENDAR_FMM_THETA", c.env, 1);
    else ::unsetenv("QUENDAR_FMM_THETA");
    // Empties the captured output so that the message searched for below belongs to the current
    // case.
    out.str("");
    if (c.refused) {
      EXPECT_THROW(read_section(energy_header, with(c.rpol1, c.theta)), run_stopped);
      EXPECT_NE(out.str().find("outside its range"), std::string::npos) << out.str();
    } else {
      EXPECT_NO_THROW(read_section(energy_header, with(c.rpol1, c.theta)));
    }
  }
  ::unsetenv("QUENDAR_FMM_THETA");
}

// The axes are found by the capital letters X, Y and Z: XZ sets the first and third, and xyZ the
// third alone. A word with none of them, such as No, turns the reset off.
TEST_F(EnergySection, BoxCentreAndPrecision) {
  struct Case {
    const char* word;
    double x, y, z;
    bool on;
  } cases[] = {{"XZ", 1, 0, 1, true}, {"No", 0, 0, 0, false}, {"xyZ", 0, 0, 1, true}};
  for (const Case& c : cases) {
    Lines l = energy_base();
    // The optional line takes the place of the last row, so another row is appended when the text
    // is joined; the reader needs a line after it to look at.
    l.back() = std::string("     - Resetting to the box centers : ") + c.word;
    l[18] = " precision : 0";
    read_section(energy_header, join(l) + " end\n");
    EXPECT_EQ(st.reset_coor_cbox(1), c.x) << c.word;
    EXPECT_EQ(st.reset_coor_cbox(2), c.y) << c.word;
    EXPECT_EQ(st.reset_coor_cbox(3), c.z) << c.word;
    EXPECT_EQ(st.creset_coor_cbox, c.on) << c.word;
    // The precision is an exponent: 0 gives 10^0 = 1.
    EXPECT_EQ(st.epsdir, 1.0);
  }
}

TEST_F(EnergySection, TruncatedAndMalformed) {
  const Lines base = energy_base();
  // A guarded row at the end of the file.
  EXPECT_EQ(stop_status([&] { read_section(energy_header, join(Lines(base.begin(), base.begin() + 3))); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options energie \n\n");
  // The unguarded ignored row and the level block meet the end of the file.
  for (size_t n : {12, 13, 14, 15}) {
    out.str("");
    // The first 12 to 15 rows leave out the level line, one of its two rows or the row after them.
    // The end of the file there gives status 2, while a guarded row gives status 1 and a message
    // of its own.
    EXPECT_EQ(stop_status([&] { read_section(energy_header, join(Lines(base.begin(), base.begin() + static_cast<long>(n)))); }), 2) << n;
  }
  // The trailing optional rows are guarded.
  out.str("");
  EXPECT_EQ(stop_status([&] { read_section(energy_header, join(Lines(base.begin(), base.end() - 1))); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options energie \n\n");
  // A level line without a value word.
  out.str("");
  Lines l = base;
  l[energy_levels] = "     - Niveau 1";
  EXPECT_EQ(stop_status([&] { read_section(energy_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), no_value("             energie", "donnee", 16, "     - Niveau 1"));
  l = base;
  // An integer row does not accept 2.5: the failed conversion ends with status 2, like an
  // unguarded end of the file.
  l[1] = " mordre : 2.5";
  EXPECT_EQ(stop_status([&] { read_section(energy_header, join(l)); }), 2);
}

// The labels are arbitrary, since the reader goes by the position of the row and takes what
// follows the colon.
const Lines dipole_base = {" a : 30", " b : 5", " c : 3", " d : 0.5",
                           " e : Yes", " f : No", " g : 4"};

TEST_F(InputTest, DipoleSection) {
  // Seven lines then the next header: row 8 gives it back to the walk.
  read_text(std::string(dipole_header) + "\n\n\n" + join(dipole_base) + macro_header +
            "\n\n\n T : 300.\n P : 1.\n x\n");
  // The temperature checked last belongs to the macroscopic section. It is found because row 8,
  // read in search of an optional line, is handed back when it turns out to be the next header.
  EXPECT_EQ(st.nitermu, 30);
  EXPECT_EQ(st.nconmu, 5);
  EXPECT_TRUE(st.cpmem);
  EXPECT_FALSE(st.cpred);
  EXPECT_FALSE(st.cmcp);
  EXPECT_EQ(st.t, 300.0);

  // Row 8 present with No: rows 9 and 10 are still read.
  Lines l = dipole_base;
  // Row 8 is recognised by its wording, so it has to be written out in full, unlike the rows
  // before it.
  for (const char* x : {"     Moments induits predits par Car-Parinello : No", " m : 10.0", " t : 0.3"})
    l.push_back(x);
  read_section(dipole_header, join(l));
  EXPECT_FALSE(st.cmcp);
  EXPECT_EQ(st.cmom, 10.0);
  // The time is multiplied by 1000 when it is read: 0.3 gives 300.
  EXPECT_DOUBLE_EQ(st.thaum, 300.0);

  // Seven lines that end the file.
  EXPECT_EQ(stop_status([&] { read_section(dipole_header, join(dipole_base)); }), 1);
  // Row 8 is optional but still has to be looked for, so a file that ends after seven rows is too
  // short.
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options moments induits \n\n");
}

TEST_F(InputTest, MacroSection) {
  // Only the hydrogen-mass row: given back at row 3, taken at row 4.
  read_section(macro_header, " T : 300.\n P : 1.\n     Hydrogen mass : 3.0\n end\n");
  // The symmetry row is the one looked for at row 3; as the line there is another, sigma is set to
  // 0 and the same line is tried again at row 4.
  EXPECT_EQ(st.sigma, 0.0);
  EXPECT_EQ(st.cmass_hydrogen, 3.0);
  // Opposite order: the symmetry line is left to the walk.
  read_section(macro_header,
               " T : 300.\n P : 1.\n     Hydrogen mass : 3.0\n     Nombre d axes de symetrie : 2\n");
  EXPECT_EQ(st.sigma, 0.0);
  EXPECT_EQ(st.cmass_hydrogen, 3.0);

  // Two rows are not enough, because a third line has to be there to test for the optional ones.
  EXPECT_EQ(stop_status([&] { read_section(macro_header, " T : 300.\n P : 1.\n"); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : grandeurs macroscopiques \n\n");
  out.str("");
  EXPECT_EQ(stop_status([&] { read_section(macro_header, " T  300.\n P : 1.\n x\n"); }), 1);
  EXPECT_EQ(out.str(), no_value("grandeurs macroscopi", "donnee", 4, " T  300."));
}

Lines dynamics_base() {
  // The rows replaced by index below are 0 to 2 for the step counts, 3 restart, 5 dtint, 6 dt, 8
  // thermostat and 15 trajectory mode; the last is the row looked at for optional lines.
  return {" nstepd : 5",   " ntherm : 2",  " nstept : 5", " restart : No", " block : 0",
          " dtint : 0.5",  " dt : 2.0",    " ----",       " tau : 1000 mts", " press : 0.",
          " chain : 3",    " loop : 1",    " yoshida : 3", " ----",        " nout : 10",
          " mode : 1",     " end"};
}

using DynamicsSection = InputTest;

// Positive counts are in units: 5 gives 5 x 1000 = 5000 production steps and 5 x 100 = 500 steps
// per stage. A negative count is the number of steps itself, so -5 gives 5, and 0 stays 0. The
// number of stages is raised to at least 1.
TEST_F(DynamicsSection, StepCounts) {
  struct Case {
    const char* nstepd;
    const char* ntherm;
    const char* nstept;
    int32_t steps, stages, per_stage;
  } cases[] = {{"5", "0", "5", 5000, 1, 500},
               {"-5", "-3", "-5", 5, 1, 5},
               {"0", "4", "0", 0, 4, 0}};
  for (const Case& c : cases) {
    Lines l = dynamics_base();
    l[0] = std::string(" n : ") + c.nstepd;
    l[1] = std::string(" n : ") + c.ntherm;
    l[2] = std::string(" n : ") + c.nstept;
    read_section(dynamics_header, join(l));
    EXPECT_EQ(st.nstepd, c.steps);
    EXPECT_EQ(st.ntherm, c.stages);
    EXPECT_EQ(st.nstept, c.per_stage);
  }
  Lines l = dynamics_base();
  // The smallest count whose product leaves the 32-bit range: 2147484 x 1000 = 2147484000 is above
  // 2147483647, whereas 2147483 would still fit. The run stops instead of wrapping around.
  l[0] = " n : 2147484";
  EXPECT_EQ(stop_status([&] { read_section(dynamics_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), "\n Options dynamique : step count 2147484 x 1000 too large, must stop \n\n");
}

// The cases build on each other, because the record is not cleared between them: a plain Yes
// leaves crest_alc as it was, true after No alc and false after Yes abc. Changing their order
// changes the expected values.
TEST_F(DynamicsSection, RestartWords) {
  struct Case {
    const char* words;
    bool crest, crest_alc;
  } cases[] = {{"Yes alc", true, true},  {"No alc", false, true}, {"Yes", true, true},
               {"Yes alchemy", true, true}, {"Yes abc", true, false}, {"Yes", true, false}};
  for (const Case& c : cases) {
    Lines l = dynamics_base();
    l[3] = std::string(" restart : ") + c.words;
    read_section(dynamics_header, join(l));
    EXPECT_EQ(st.crest, c.crest) << c.words;
    EXPECT_EQ(st.crest_alc, c.crest_alc) << c.words;
  }
}

TEST_F(DynamicsSection, TimeSteps) {
  struct Case {
    const char* dtint;
    const char* dt;
    int32_t niter;
  } cases[] = {{"0.5", "2.0", 4}, {"0.5", "1.25", 3}, {"0.5", "0.7", 1}, {"0.", "2.0", 1}};
  for (const Case& c : cases) {
    Lines l = dynamics_base();
    l[5] = std::string(" dtint : ") + c.dtint;
    l[6] = std::string(" dt : ") + c.dt;
    read_section(dynamics_header, join(l));
    EXPECT_EQ(st.niter, c.niter) << c.dt;
    EXPECT_EQ(st.diter, c.niter);
    // The long step of the file is not kept in dt, which is overwritten with the short one.
    EXPECT_EQ(st.dt, st.dtint);
  }
  // The factor dtc is proportional to the short step, so it is zero after the last case, where
  // dtint is 0.
  EXPECT_EQ(st.dtc, 0.0);
}

// The second word has to be exactly mts to set the switch; mtsx and other words are accepted but
// leave it off, and extra blanks between the words do not matter.
TEST_F(DynamicsSection, ThermostatLine) {
  for (auto [line, mts] : {std::pair{" tau : 1000 mts", true}, {" tau : 1000 mtsx", false},
                           {" tau : 1000   other", false}}) {
    Lines l = dynamics_base();
    l[8] = line;
    read_section(dynamics_header, join(l));
    EXPECT_EQ(st.cggmt, 1000.0) << line;
    EXPECT_EQ(st.cmtst, mts) << line;
  }
  Lines l = dynamics_base();
  l[8] = " tau : 1000";
  EXPECT_EQ(stop_status([&] { read_section(dynamics_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), no_value("           dynamique", "donnee", 12, "          :"));
}

// Two spellings of the optional line are looked for one after the other, before the pressure row.
// When both are present the later one wins, so 5 replaces 2.
TEST_F(DynamicsSection, LangevinLines) {
  struct Case {
    Lines lines;
    double value;
  } cases[] = {
      {{"     - Constante de couplage Langevin : 2", "     - Langevin coupling constant (NVT) : 5"}, 5.0},
      {{"     - Constante de couplage Langevin : 2"}, 2.0},
      {{"     - Langevin coupling constant (NVT) : 7"}, 7.0},
      {{}, 0.0},
  };
  for (const Case& c : cases) {
    // A value that no case expects, to show that the reader sets the coupling to 0 when both lines
    // are absent.
    st.cggmt_lan = 99.0;
    read_section(dynamics_header, join(inserted(dynamics_base(), 9, c.lines)));
    EXPECT_EQ(st.cggmt_lan, c.value);
    // Confirms that the pressure row is still read in its place: one row too far would put the 3
    // of the chain row here.
    EXPECT_EQ(st.cpress, 0.0);
  }
}

// Modes 3 and 4 both end as noutput 2 without cwsol, and cwrall tells them apart; mode 8 is stored
// as it is, with both switches on.
TEST_F(DynamicsSection, TrajectoryModeAndOutputSwitches) {
  struct Case {
    const char* mode;
    int32_t noutput;
    bool cwsol, cwrall;
  } cases[] = {{"3", 2, false, true}, {"4", 2, false, false}, {"8", 8, true, true}};
  for (const Case& c : cases) {
    Lines l = dynamics_base();
    l[15] = std::string(" mode : ") + c.mode;
    read_section(dynamics_header, join(l));
    EXPECT_EQ(st.noutput, c.noutput);
    EXPECT_EQ(st.cwsol, c.cwsol);
    EXPECT_EQ(st.cwrall, c.cwrall);
  }
  // Out of order: the stress line falls outside the section.
  Lines l = dynamics_base();
  // The optional lines are looked for in one fixed order. Once the constrained-variable line has
  // been taken, the search for the stress line is already over.
  l.back() = "     - Constrained variable output : Yes";
  l.push_back("     - Stress tensor output : Yes");
  l.push_back(" end");
  read_section(dynamics_header, join(l));
  EXPECT_TRUE(st.cstore_cftor);
  EXPECT_FALSE(st.cstress_output);
  // Four leading blanks instead of five: not recognised.
  l = dynamics_base();
  l.back() = "    - Stress tensor output : Yes";
  read_section(dynamics_header, join(l));
  EXPECT_FALSE(st.cstress_output);

  // The optional lines are guarded: a section ending at line 18 stops the run.
  l = dynamics_base();
  // Removes the closing row, so the search for the optional lines meets the end of the file.
  l.pop_back();
  EXPECT_EQ(stop_status([&] { read_section(dynamics_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options dynamique \n\n");
}

Lines constraint_base() {
  // Rows replaced by index below: 0 rattle, 3 type of positional restraint, 5 the two force
  // constants, 6 the free line before the name lists. Optional groups are inserted between them.
  return {" rattle : No", " angles : No", " crit : 6", " type : No", " seuil : No",
          " k : 1. 0.5",  " ---- lists ----", " end"};
}
constexpr size_t constraint_lists = 7;  // index of the line after the free line

using ConstraintSection = InputTest;

// The wall type decides between two switches: a type of 0 or a missing type row sets cmur, and 2
// sets cmur_mpi instead. The cases run on one record, so the second also shows that cmur_mpi is
// cleared when the wall group is present.
TEST_F(ConstraintSection, Wall) {
  struct Case {
    Lines lines;
    bool cmur, cmur_mpi;
    double type;
  } cases[] = {
      {{"     Mur repulsif exterieur en phase gazeuse : Yes", " r : 20",
        "     - Type de mur repulsif (elastique = 0) : 2"}, false, true, 2.0},
      {{"     Mur repulsif exterieur en phase gazeuse : Yes", " r : 20",
        "     - Type de mur repulsif (elastique = 0) : 0"}, true, false, 0.0},
      {{"     Mur repulsif exterieur en phase gazeuse : Yes", " r : 20"}, true, false, 0.0},
  };
  for (const Case& c : cases) {
    read_section(constraint_header, join(inserted(constraint_base(), 0, c.lines)));
    EXPECT_EQ(st.cmur, c.cmur);
    EXPECT_EQ(st.cmur_mpi, c.cmur_mpi);
    EXPECT_EQ(st.rmurl, 20.0);
    EXPECT_EQ(st.const_mur, c.type);
  }
  // Preset to show which fields the reader touches without a wall group: the radius and the type
  // are reset to 0, this switch is not.
  st.cmur_mpi = true;
  read_section(constraint_header, join(constraint_base()));
  EXPECT_FALSE(st.cmur);
  EXPECT_TRUE(st.cmur_mpi);  // kept without the wall group
  EXPECT_EQ(st.rmurl, 0.0);
  EXPECT_EQ(st.const_mur, 0.0);
}

TEST_F(ConstraintSection, RestraintList) {
  // Each line gives one to three atoms, a kind letter and its values, so the kind word stands at a
  // different place in each of them.
  const Lines list = {"       - 1 2 F 10.", "       - 3 4 5 R 1.", "       - 6 A 1. 2."};
  Lines l = inserted(constraint_base(), 3, {"     Contraintes harmoniques r,theta,omega : Yes"});
  // The switch row goes in at index 3, after the convergence row, and the list directly after it
  // at index 4.
  read_section(constraint_header, join(inserted(l, 4, list)));
  EXPECT_TRUE(st.cftor);
  EXPECT_TRUE(st.cftor_on_atoms);
  EXPECT_EQ(st.mctor_init, 3);
  // Words are stored in the order read: in the third line the letter A is the second word and
  // lands in field 1. Moving it to field 4 is the work of foptaf.
  EXPECT_EQ(st.aftor(1, 3), padded("A", 8));

  // Not "Yes": the lines are consumed, no list.
  l = inserted(constraint_base(), 3, {"     Contraintes harmoniques r,theta,omega : No"});
  read_section(constraint_header, join(inserted(l, 4, list)));
  EXPECT_FALSE(st.cftor);
  EXPECT_EQ(st.mctor_init, 0);
  EXPECT_FALSE(st.aftor.allocated());
  EXPECT_EQ(st.tfix(1), " No");

  // "Yes" without list lines.
  l = inserted(constraint_base(), 3, {"     Contraintes harmoniques r,theta,omega : Yes"});
  read_section(constraint_header, join(l));
  // The switch ends up following the list and not the word: with no entry there is nothing to
  // restrain and cftor is off.
  EXPECT_FALSE(st.cftor);

  // Thirteen words are accepted, fourteen stop the run.
  const std::string thirteen = "       - a b c d F 1 2 3 4 5 6 7 8";
  read_section(constraint_header, join(inserted(l, 4, {thirteen})));
  // Fields are numbered 0 to 12, so the thirteenth word is the last that fits.
  EXPECT_EQ(st.aftor(12, 1), padded("8", 8));
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(inserted(l, 4, {thirteen + " 9"}))); }), 1);
  EXPECT_EQ(out.str(), "\n Restrain options : too many options, must stop \n\n");
  out.str("");
  // The word 10.000001 has nine characters, one more than a field holds; the run stops so that no
  // number is cut short.
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(inserted(l, 4, {"       - 1 2 F 10.000001"}))); }), 1);
  EXPECT_EQ(out.str(), "\n Restrain options : word longer than 8 characters, must stop \n"
            " Line :        - 1 2 F 10.000001\n\n");
  // The end of the file inside the list is an unguarded end.
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(Lines(l.begin(), l.begin() + 4)) + join(list)); }), 2);
}

// The word is reduced to three characters, so direction is stored as dir and No as a blank
// followed by No. The switch cfix is on for the three restraint types, csthr for axe alone.
TEST_F(ConstraintSection, PositionalType) {
  struct Case {
    const char* word;
    const char* tfix;
    bool cfix, csthr;
  } cases[] = {{"No", " No", false, false}, {"pos", "pos", true, false},
               {"axe", "axe", true, true},  {"direction", "dir", true, false}};
  for (const Case& c : cases) {
    Lines l = constraint_base();
    l[3] = std::string(" type : ") + c.word;
    read_section(constraint_header, join(l));
    EXPECT_EQ(st.tfix(7), c.tfix);
    EXPECT_EQ(st.cfix, c.cfix);
    EXPECT_EQ(st.csthr, c.csthr);
  }
  // An unknown type stops after the free line of group F.
  Lines l = constraint_base();
  l[3] = " type : xyz";
  // Six rows end before the free line, and the too-short message appears instead of the type
  // error. With all rows present, the type error is reported.
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(Lines(l.begin(), l.begin() + 6))); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options contraintes\n\n");
  out.str("");
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(l)); }), 1);
  EXPECT_EQ(out.str(), "\n Options contraintes :  erreur definition type de contrainte\n\n");
  // The force-constant line needs its second number.
  l = constraint_base();
  l[5] = " k : 1.";
  // The row 'k' holds two numbers, and a missing second one ends with status 2, without the
  // section's own message.
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(l)); }), 2);
}

// The angles row says No, yet cratful becomes true when rattle is on and the second work code is
// NHP. With NHP as the first code the row keeps its effect.
TEST_F(ConstraintSection, EnsembleCouplesTheAngleConstraints) {
  Lines l = constraint_base();
  l[0] = " rattle : Yes";
  read_text("Type de calcul : NHP opt\n" + std::string(constraint_header) + "\n\n\n" + join(l));
  EXPECT_FALSE(st.cratful);  // the ensemble is the second code
  read_text("Type de calcul : dyT NHP\n" + std::string(constraint_header) + "\n\n\n" + join(l));
  EXPECT_TRUE(st.cratful);
}

TEST_F(ConstraintSection, AttenuationAndNameLists) {
  // Without the attenuation group, the next line is the free line and the name
  // lists follow it.
  Lines l = constraint_base();
  // The lists go after the free line, at index 7, and before the closing row, which ends the
  // series.
  l = inserted(l, constraint_lists, {"       - H1,HA;HB1/HG11", "       - OW"});
  l[3] = " type : pos";
  // A marker value: finding it again shows that the reader leaves the exponent alone when the
  // attenuation group is absent.
  st.dfixli = 7.0;
  read_section(constraint_header, join(l));
  EXPECT_EQ(st.dfixli, 7.0);
  // The three separators may be mixed in one list, and HG11 fills its field without the leading
  // blank that the shorter names get.
  EXPECT_EQ(st.natomh(1), 4);
  EXPECT_EQ(st.catomh(1, 1), " H1 ");
  EXPECT_EQ(st.catomh(2, 1), " HA ");
  EXPECT_EQ(st.catomh(3, 1), " HB1");
  EXPECT_EQ(st.catomh(4, 1), "HG11");
  EXPECT_EQ(st.catomh(1, 2), " OW ");
  // Both lists are counted for each of the four classes.
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(st.mnatoh(c), 2);

  // Without a positional restraint the classes are empty.
  l[3] = " type : No";
  read_section(constraint_header, join(l));
  EXPECT_EQ(st.natomh(1), 4);
  // The names are still read and counted in natomh; it is the number of lists per class that drops
  // to 0.
  EXPECT_EQ(st.mnatoh(1), 0);

  // A first list line with no name.
  l = inserted(constraint_base(), constraint_lists, {"       -  ", "       - OW"});
  l[3] = " type : pos";
  read_section(constraint_header, join(l));
  // An empty first list leaves the class without lists, even though the second one names an atom.
  EXPECT_EQ(st.mnatoh(1), 0);

  // With the attenuation group.
  l = inserted(constraint_base(), 6,
               {"     - exposant d attenuation de contriante : 3", " c : Yes", " m : No", " r : 2.5",
                " n : 3.0"});
  read_section(constraint_header, join(l));
  // The five rows of the group fill dfixli, cancla, cmet, rmetal and rnonc; here the group stands
  // before the free line, at index 6.
  EXPECT_EQ(st.dfixli, 3.0);
  EXPECT_TRUE(st.cancla);
  EXPECT_EQ(st.rmetal, 2.5);
  EXPECT_EQ(st.rnonc, 3.0);
}

// Each limit is tested one step beyond it: 11 lists for 10, 51 names for 50 and five characters
// for four.
TEST_F(ConstraintSection, NameListLimits) {
  Lines eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("       - CA");
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(inserted(constraint_base(), constraint_lists, eleven))); }), 1);
  EXPECT_EQ(out.str(), "\n Options contraintes : more than 10 atom lists, must stop\n Line :        - CA\n\n");
  // Dropping one line leaves ten lists, the largest number accepted, and the tenth is stored.
  eleven.pop_back();
  read_section(constraint_header, join(inserted(constraint_base(), constraint_lists, eleven)));
  EXPECT_EQ(st.natomh(10), 1);

  out.str("");
  std::string many = "       - A";
  // The first A is already in the string, so i = 2 to 51 brings the total to 51 names.
  for (int i = 2; i <= 51; ++i) many += ",A";
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(inserted(constraint_base(), constraint_lists, {many}))); }), 1);
  // This message quotes the list without its first nine characters, the seven blanks and the dash
  // with its blank; the message on the number of lists quotes the whole line.
  EXPECT_EQ(out.str(), "\n Options contraintes : more than 50 atom names in a list, must stop\n Line : " +
                           many.substr(9) + "\n\n");
  out.str("");
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(inserted(constraint_base(), constraint_lists, {"       - CA,HG111"}))); }), 1);
  EXPECT_EQ(out.str(), "\n Options contraintes : atom name longer than 4 characters, must stop\n Line : CA,HG111\n\n");
}

TEST_F(ConstraintSection, CoordinationLine) {
  Lines l = constraint_base();
  l.back() = "     Contraintes sphere de coordination : Yes";
  l.push_back(" c 4 2 2.0 0.25 6 12.");
  read_section(constraint_header, join(l));
  EXPECT_TRUE(st.constrain_coordination);
  EXPECT_EQ(st.n_atom_coordination, 4);
  EXPECT_EQ(st.sigma_coordination, 4.0);
  EXPECT_EQ(st.k_coordination, 12.0);
  // A zero width stays zero.
  l.back() = " c 4 2 2.0 0. 6 12.";
  read_section(constraint_header, join(l));
  EXPECT_EQ(st.sigma_coordination, 0.0);
  // The label counts as a word, so this line has six and stops the run.
  l.back() = " c 4 2 2.0 0.25 6";
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(l)); }), 1);
  EXPECT_EQ(out.str(),
            "\n Options contraintes : coordination line needs seven words, must stop\n"
            " Line :  c 4 2 2.0 0.25 6\n\n");
  // The type number indexes the type tables: checked when the restraint is on.
  out.str("");
  // The valid types run from 1 to 200, and 201 is the first one beyond them.
  l.back() = " c 4 201 2.0 0.25 6 12.";
  EXPECT_EQ(stop_status([&] { read_section(constraint_header, join(l)); }), 1);
  EXPECT_EQ(out.str(),
            "\n Options contraintes : coordination atom type outside 1-200, must stop\n"
            " Line :  c 4 201 2.0 0.25 6 12.\n\n");
  // The switch is the row before the coordination line. With No the line is still read and the
  // type 201 stored, but the range is not checked, so the number may be used as an index only
  // while constrain_coordination is true.
  l[l.size() - 2] = "     Contraintes sphere de coordination : No";
  read_section(constraint_header, join(l));
  EXPECT_FALSE(st.constrain_coordination);
  EXPECT_EQ(st.ntype_coordination, 201);
}

// A unit that is not connected gives a read error on the first line: each reader
// prints its own read-error message.
TEST_F(InputTest, ReadErrorMessages) {
  // Two of the readers, fopte and foptco, take the record twice, once for each of their themes.
  // The messages are compared exactly, including their differing numbers of line ends.
  struct Case {
    std::function<void(int32_t)> reader;
    const char* message;
  } cases[] = {
      {[&](int32_t u) { fopte(st, st, u); }, "\n Erreur lecture fichier input : options energie \n\n"},
      {[&](int32_t u) { foptmu(st, u); }, "\n Erreur lecture fichier input : options moments induits\n\n"},
      {[&](int32_t u) { foptgm(st, u); }, "\n Erreur lecture fichier input : grandeurs macroscopiques\n"},
      {[&](int32_t u) { foptdm(st, u); }, "\n Erreur lecture fichier input : options dynamiques \n\n"},
      {[&](int32_t u) { foptco(st, st, u); }, "\n Erreur lecture fichier input : options contraintes\n\n"},
      {[&](int32_t u) { foptfi(st, u); }, "\n Error reading input file : structure list, must stop\n\n"},
      {[&](int32_t u) { foptel(st, u); }, "\n Erreur lecture fichier input : liste des sous-elements\n\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    EXPECT_EQ(stop_status([&] { c.reader(77); }), 1);
    EXPECT_EQ(out.str(), c.message);
  }
}

// Restraint entries from word lists, fields 0..12.
void set_entries(ConstraintOptions& st, const std::vector<Lines>& entries) {
  st.aftor.allocate(Range(0, 12), Range(static_cast<int64_t>(entries.size())));
  // Fields without a word have to hold eight blanks, because the expected values are compared as
  // blank-padded text.
  st.aftor.fill(std::string(8, ' '));
  for (size_t k = 0; k < entries.size(); ++k)
    for (size_t f = 0; f < entries[k].size(); ++f)
      st.aftor(static_cast<int64_t>(f), static_cast<int64_t>(k) + 1) = padded(entries[k][f], 8);
  // foptaf goes by this count, so it has to agree with the number of entries just stored.
  st.mctor = static_cast<int32_t>(entries.size());
}

TEST_F(InputTest, FoptafLayoutAndOrder) {
  // foptaf puts the kind word in field 4, with the atoms before it and the values after it, and
  // sorts the entries F, R, A. In 7 8 F 9. the letter moves from field 2 to 4 and the value from 3
  // to 5.
  set_entries(st, {{"1", "2", "3", "A", "5.", "6."}, {"7", "8", "F", "9."}, {"10", "R", "11."}});
  foptaf(st);
  // The counters are running ends, not sizes: F ends at entry 1, R at 2 and A at 3, so each kind
  // has one entry here.
  EXPECT_EQ(st.mctorf, 1);
  EXPECT_EQ(st.mctorr, 2);
  EXPECT_EQ(st.mctora, 3);
  // The expected order is by kind and not by input: the second, third and first entries given.
  const std::vector<Lines> want = {{"7", "8", "", "", "F", "9."},
                                   {"10", "", "", "", "R", "11."},
                                   {"1", "2", "3", "", "A", "5.", "6."}};
  for (size_t k = 0; k < want.size(); ++k)
    for (int f = 0; f <= 12; ++f) {
      const std::string w = static_cast<size_t>(f) < want[k].size() ? want[k][static_cast<size_t>(f)] : "";
      EXPECT_EQ(st.aftor(f, static_cast<int64_t>(k) + 1), padded(w, 8)) << k << " " << f;
    }
  // Applying it again changes nothing.
  const Array<std::string, 2> once = st.aftor;
  foptaf(st);
  for (int64_t k = 1; k <= 3; ++k)
    for (int f = 0; f <= 12; ++f) EXPECT_EQ(st.aftor(f, k), once(f, k));

  // Entries without a kind letter come last; the kind word at field 1 drops the
  // last three fields.
  set_entries(st, {{"backbone", "x", "y", "z"}, {"1", "F2", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}});
  foptaf(st);
  EXPECT_EQ(st.mctorf, 1);
  // Still 1 with two entries: the one without a kind letter lies beyond mctora, so a loop up to
  // mctora does not reach it.
  EXPECT_EQ(st.mctora, 1);
  EXPECT_EQ(st.aftor(4, 1), padded("F2", 8));
  EXPECT_EQ(st.aftor(12, 1), padded("h", 8));
  EXPECT_EQ(st.aftor(0, 2), padded("backbone", 8));

  // A zero count clears the three counters, although the array still holds the two entries from
  // before.
  st.mctor = 0;
  foptaf(st);
  EXPECT_EQ(st.mctorf + st.mctorr + st.mctora, 0);
}

}  // namespace
}  // namespace quendar::testing
