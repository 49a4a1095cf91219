// The optimisation, relaxation, accelerated-dynamics and replica-exchange sections.
#include <gtest/gtest.h>

#include "input/section_readers.hpp"
#include "section_fixture.hpp"

namespace quendar::testing {
namespace {

using ShortSections = SectionTest;

// The third row holds a word where the others hold integers, and the sixth has text after its
// number. Both must get through the reader, and the text after 500 must not disturb the value.
const char* const optimisation =
    " Mode de recherche lineaire      : 2\n"
    " Convergence (10**-n)            : 3\n"
    " Methode                         : cgr\n"
    " Affichage tous les              : 10\n"
    " Pas de plus grande pente        : 50\n"
    " Pas de gradient conjugue        : 500   pas au plus\n"
    "END\n";

// Finding END as the next line shows that foptop consumes exactly its six rows and leaves the unit
// placed for whatever is read after it.
TEST_F(ShortSections, OptimisationLinesInOrder) {
  open_text(optimisation);
  foptop(st, unit);
  EXPECT_EQ(st.nopt, 2);
  EXPECT_EQ(st.ncong, 3);  // stop below a gradient norm of 0.001
  EXPECT_EQ(st.naffi, 10);
  EXPECT_EQ(st.nsteep, 50);
  EXPECT_EQ(st.nconj, 500);
  EXPECT_EQ(next_line(), "END");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ShortSections, OptimisationDefaults) {
  const OptimisationOptions d;
  EXPECT_EQ(d.nopt, 1);
  EXPECT_EQ(d.ncong, 0);
  EXPECT_EQ(d.naffi, 0);
  EXPECT_EQ(d.nsteep, 0);
  EXPECT_EQ(d.nconj, 0);
}

// Row three has no matching field to check, so 42 passes as well as cgr. A blank after the colon
// still stops the run with status 1, and the message quotes the row without its trailing blanks.
TEST_F(ShortSections, OptimisationThirdRowTakesAnyWordButNeedsOne) {
  open_text(" a : 1\n b : 2\n c : 42\n d : 1\n e : 1\n f : 1\n");
  foptop(st, unit);
  EXPECT_EQ(st.nconj, 1);

  io::close(unit);
  EXPECT_EQ(run(on(foptop), " a : 1\n b : 2\n c :   \n d : 1\n e : 1\n f : 1\n"), 1);
  EXPECT_EQ(out.str(), no_value("        optimisation", "section.txt", 3, " c :"));
}

// The word x is accepted in row three, so the stop comes from the missing fourth row.
TEST_F(ShortSections, OptimisationTruncated) {
  EXPECT_EQ(run(on(foptop), " a : 1\n b : 2\n c : x\n"), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options optimisation \n\n");
}

// Status 2 marks a value that is present but does not convert, as opposed to status 1 for a
// missing row or value.
TEST_F(ShortSections, OptimisationRealOnAnIntegerRowIsAConversionError) {
  EXPECT_EQ(run(on(foptop), " a : 1.5\n"), 2);
}

// The first two rows are multiplied by 100, so 50 becomes 5000 and 10 becomes 1000. The three
// unused rows still have to be consumed, otherwise the switches after them would be read from the
// wrong lines.
TEST_F(ShortSections, RelaxationInHundredsOfSteps) {
  open_text(
      " Nombre de pas (centaines)       : 50\n"
      " Premiere phase (centaines)      : 10\n"
      " inutilise                       : 3\n"
      " inutilise                       : 4\n"
      " inutilise                       : 0.5\n"
      " Decomposition N corps           : Yes\n"
      " Trempe                          : No\n"
      " Optimisation                    : Yes\n"
      " Vibrations                      : yes\n"
      "END\n");
  foptre(st, unit);
  EXPECT_EQ(st.nmaxrel, 5000);
  EXPECT_EQ(st.nconca, 1000);
  EXPECT_TRUE(st.crnco);
  EXPECT_FALSE(st.crque);
  EXPECT_TRUE(st.cropt);
  EXPECT_FALSE(st.crvib);  // only the word "Yes" is true
  EXPECT_EQ(next_line(), "END");
}

// The third row needs an integer, so 1.5 fails even though its value is unused. nmaxrel is still 3
// and not 300 at that point, because scaling waits until the later rows have been read.
TEST_F(ShortSections, RelaxationUnusedRowsStillConvert) {
  EXPECT_EQ(run(on(foptre), " a : 3\n b : 0\n c : 1.5\n"), 2);
  EXPECT_EQ(st.nmaxrel, 3);
}

// 30000000 x 100 is 3000000000, above the 2147483647 limit of a 32-bit signed integer. All nine
// rows are supplied so that the stop cannot come from a short text.
TEST_F(ShortSections, RelaxationStepCountThatOverflowsIsRefused) {
  EXPECT_EQ(run(on(foptre), " a : 30000000\n b : 0\n c : 1\n d : 1\n e : 1.\n f : No\n g : No\n h : No\n i : No\n"), 1);
  EXPECT_EQ(out.str(),
            "\n\n Erreur lecture options relaxation : valeur trop grande    30000000 x   100"
            ", must stop \n\n\n");
}

TEST_F(ShortSections, RelaxationMessages) {
  EXPECT_EQ(run(on(foptre), " a : 1\n"), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options relaxation\n\n");
}

// The last value uses the Fortran exponent letter d, so 1.d1 must read as 10. A negative cutoff
// energy is accepted as it stands.
TEST_F(ShortSections, AcceleratedDynamics) {
  open_text(
      " Boost energie potentielle       : Yes\n"
      " sans solvatation                : Yes\n"
      " Energie de coupure              : -1200.5\n"
      " alpha                           : 150.\n"
      " Boost torsions                  : Yes\n"
      " Energie de coupure              : 80.25\n"
      " alpha                           : 1.d1\n"
      "END\n");
  fopamd(st, unit);
  EXPECT_TRUE(st.camd_pot);
  EXPECT_TRUE(st.camd_pot_ns);
  EXPECT_DOUBLE_EQ(st.ecut_amd_pot, -1200.5);
  EXPECT_DOUBLE_EQ(st.alpha_amd_pot, 150.0);
  EXPECT_TRUE(st.camd_tor);  // both boosts on: no exclusion here
  EXPECT_DOUBLE_EQ(st.ecut_amd_tor, 80.25);
  EXPECT_DOUBLE_EQ(st.alpha_amd_tor, 10.0);
  EXPECT_EQ(next_line(), "END");
}

TEST_F(ShortSections, AcceleratedDynamicsMessages) {
  EXPECT_EQ(run(on(fopamd), " a : No\n b : Yes\n"), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options aMD\n\n");
  EXPECT_TRUE(st.camd_pot_ns);  // stored as read, whatever the first switch says
  // The unit is closed and the captured output emptied so that the second message is compared on
  // its own. That second row lacks a colon, and the word No alone does not count as a value.
  io::close(unit);
  out.str("");
  EXPECT_EQ(run(on(fopamd), " a   No\n"), 1);
  EXPECT_EQ(out.str(), no_value("                 aMD", "section.txt", 1, " a   No"));
}

// One replica section with the values of its lines 1 to 10.
std::string replica(const char* exc, int type, int nrep, const char* bias, double rate, int period,
                    const char* qq, const char* pp, const std::string& tail) {
  return std::string(" Replica exchange : ") + exc + "\n Type : " + std::to_string(type) +
         "\n Intervalle : 0.1\n Nombre de replicas : " + std::to_string(nrep) +
         "\n Periode : 100\n Biais adaptatif : " + bias + "\n Taux (%) : " + std::to_string(rate) +
         "\n Periode biais : " + std::to_string(period) + "\n qq zero : " + qq +
         "\n bias pp : " + pp + "\n" + tail;
}

// Both optional lines are present, smoothing first. The rate is given in percent, so 5 is stored
// as 0.05, and a bias period of 0 is raised to 1.
TEST_F(ShortSections, ReplicaExchangeLines) {
  open_text(replica("Yes", 1, 8, "Yes", 5, 0, "Yes", "Yes",
                    "       - Smoothing bending energy term : Yes\n"
                    "       - All atoms : 3\nEND\n"));
  foprep(st, unit);
  EXPECT_TRUE(st.c_rep_exc);
  EXPECT_EQ(st.n_rep_type, 1);
  EXPECT_DOUBLE_EQ(st.vrep_int, 0.1);
  EXPECT_EQ(st.n_rep_exc, 8);
  EXPECT_EQ(st.niter_rep_exc, 100);
  EXPECT_TRUE(st.cbias_adaptative);
  EXPECT_DOUBLE_EQ(st.vadapt_rate, 0.05);
  EXPECT_EQ(st.niter_adapt_bias, 1);
  EXPECT_TRUE(st.c_rep_qq_zero);
  EXPECT_TRUE(st.c_rep_bias_pp);
  EXPECT_TRUE(st.c_rep_bending);
  EXPECT_EQ(st.n_segname_hre, 3);
  EXPECT_EQ(next_line(), "END");
}

TEST_F(ShortSections, ReplicaExchangeConditions) {
  struct Case {
    const char* exc;
    int type, nrep;
    const char* tail;
    bool bias, qq, pp, bending;
    int nrep_out, nseg;
    const char* next;
  };
  // Each case asks for Yes on bias, qq and pp, and the flags show what survives. Type 0 drops the
  // adaptive bias, while exchange set to No drops qq and pp but keeps the bias. Replica counts of
  // 1 and 0 are raised to 2, and 3 is kept. In the first two cases END is still the next line, so
  // looking for an optional line must not lose one that does not match.
  const Case cases[] = {
      {"Yes", 0, 1, "END\nX\n", false, true, true, false, 2, 0, "END"},
      {"Yes", 1, 0, "       - All atoms : 3\nEND\n", true, true, true, false, 2, 3, "END"},
      // reverse order: the count is read, the smoothing line is not recognised
      {"No", 1, 3, "       - All atoms : 4\n       - Smoothing bending energy term : Yes\n",
       true, false, false, false, 3, 4, "       - Smoothing bending energy term : Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // A fresh state keeps flags and counts set by the previous case from hiding a field that
    // foprep fails to set.
    st = Partage{};
    // The bias period of -4 must come out as 1, the same lower bound that applies to 0.
    open_text(replica(c.exc, c.type, c.nrep, "Yes", 1, -4, "Yes", "Yes", c.tail));
    foprep(st, unit);
    EXPECT_EQ(st.cbias_adaptative, c.bias);
    EXPECT_EQ(st.c_rep_qq_zero, c.qq);
    EXPECT_EQ(st.c_rep_bias_pp, c.pp);
    EXPECT_EQ(st.c_rep_bending, c.bending);
    EXPECT_EQ(st.n_rep_exc, c.nrep_out);
    EXPECT_EQ(st.n_segname_hre, c.nseg);
    EXPECT_EQ(st.niter_adapt_bias, 1);
    EXPECT_EQ(next_line(), c.next);
    io::close(unit);
  }
}

// All ten lines are valid, yet the block is refused because nothing follows them. At least one
// more line is needed, and a plain END is enough, as the first case of the previous test shows.
TEST_F(ShortSections, ReplicaBlockEndingAtLineTen) {
  EXPECT_EQ(run(on(foprep), replica("Yes", 0, 2, "No", 0, 1, "No", "No", "")), 1);
  EXPECT_EQ(out.str(), "\n Error when reading input : replica exchange block too short \n\n\n");
}

}  // namespace
}  // namespace quendar::testing
