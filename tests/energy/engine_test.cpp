// The engine call: what a request asks (levels, energies, virial, a dynamics step),
// what its result holds, and the second workspace that leaves the record's as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "energy/engine.hpp"
#include "energy/molecules.hpp"
#include "support/energy.hpp"
#include "support/record.hpp"

namespace quendar::test {
namespace {

using Engine = MoleculeTest;

template <int R>
std::vector<double> head(const Array<double, R>& a, int64_t n) { return std::vector<double>(a.data(), a.data() + n); }

bool same_terms(const EnergyTerms& a, const EnergyTerms& b) { return std::memcmp(&a, &b, sizeof(EnergyTerms)) == 0; }

// The result r against the energy e, components and levels the record p holds, bit for
// bit, over the atoms' components.
void expect_record_result(const EnergyResult& r, double e, const Partage& p, const ::testing::Message& tag) {
  const int64_t n = 3 * p.nato;
  EXPECT_EQ(r.etot, e) << tag;
  EXPECT_TRUE(same_terms(r.terms, p)) << tag;
  EXPECT_EQ(head(r.gr, n), head(p.gr, n)) << tag;
  EXPECT_EQ(head(r.gr0, n), head(p.gr0, n)) << tag;
  EXPECT_EQ(head(r.gr1, n), head(p.gr1, n)) << tag;
  EXPECT_EQ(head(r.gr2, n), head(p.gr2, n)) << tag;
}

// The structures of the table: butane on one level, and N-methylacetamide with
// induced dipoles on one level and under the short/long split.
enum class Case { butane, polar_one, polar_split };

void load_case(Partage& p, Case c) {
  load(p, c == Case::butane ? butane() : nma());
  if (c != Case::butane) polarize(p, c == Case::polar_split);
}

TEST_F(Engine, AResultsOwnArraysHoldWhatTheRecordsWouldHold) {
  // The request of every level from a fresh start into a result of its own (its
  // arrays made from the record's, exchanged in for the call) against the same
  // request into the record's own levels, bit for bit: energy, components, the three
  // levels, their sum and the virial.
  const auto owner = std::make_unique<Partage>();
  Partage& twin = *owner;
  for (Case c : {Case::butane, Case::polar_one, Case::polar_split})
    for (int nt : {1, 4}) {
      set_threads(nt);
      load_case(st, c);
      const double e = energy();
      load_case(twin, c);
      EnergyEngine engine{twin};
      const EnergyResult r = evaluate(engine, EnergyFrame{twin.g_x}, EnergyRequest{});
      const auto tag = ::testing::Message() << static_cast<int>(c) << " " << nt;
      expect_record_result(r, e, st, tag);
      EXPECT_EQ(head(r.pstres, 9), head(st.pstres, 9)) << tag;
      EXPECT_EQ(head(r.pstres_full, 9), head(st.pstres_full, 9)) << tag;
      EXPECT_FALSE(twin.cfirst);
    }
}

TEST_F(Engine, LevelsOfARequest) {
  set_threads(1);
  load_case(st, Case::polar_split);
  EnergyEngine engine{st};
  EnergyResult r;
  evaluate(engine, EnergyFrame{st.g_x}, EnergyRequest{}, r);
  const int64_t n = 3 * st.nato;
  for (int64_t i = 1; i <= n; ++i) EXPECT_EQ(r.gr(i), (r.gr1(i) + r.gr2(i)) + r.gr0(i)) << i;
  ASSERT_NE(r.terms.epol2, 0.0);  // the slow level holds part of the polarization
  const std::vector<double> g0 = head(r.gr0, n);

  // Fast and medium, the short range alone under the split: the slow level stays as
  // the result holds it, and the fast one alone leaves level 1 too.
  r.gr2.fill(7.0);
  EnergyRequest medium;
  medium.fresh = false;
  medium.levels = Levels::medium;
  evaluate(engine, EnergyFrame{st.g_x}, medium, r);
  EXPECT_EQ(r.terms.epol2, 0.0);
  EXPECT_NE(r.terms.epol1, 0.0);
  for (double v : r.gr2) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(head(r.gr0, n), g0);
  r.gr1.fill(3.0);
  EnergyRequest fast = medium;
  fast.levels = Levels::fast;
  evaluate(engine, EnergyFrame{st.g_x}, fast, r);
  EXPECT_EQ(r.terms.epol1, 0.0);
  EXPECT_EQ(r.etot, r.terms.eitot);
  for (double v : r.gr1) EXPECT_EQ(v, 3.0);
  EXPECT_EQ(head(r.gr0, n), g0);
  // The sum takes the levels the result holds.
  for (int64_t i = 1; i <= n; ++i) EXPECT_EQ(r.gr(i), (3.0 + 7.0) + r.gr0(i)) << i;
}

TEST_F(Engine, AResultKeptFromCallToCallContinuesAsTheRecordsLevels) {
  // A sequence of continuing requests (every level, medium, fast, every level again)
  // at moving coordinates, into one result kept from call to call against the same
  // sequence into the record's own levels on a twin: energy, components, levels and
  // dipoles bit for bit at every call, the levels a request leaves out included.
  const auto owner = std::make_unique<Partage>();
  Partage& twin = *owner;
  for (Case c : {Case::polar_one, Case::polar_split}) {
    load_case(st, c);
    energy();
    load_case(twin, c);
    EnergyEngine engine{twin};
    EnergyResult r;
    evaluate(engine, EnergyFrame{twin.g_x}, EnergyRequest{}, r);
    for (Levels levels : {Levels::all, Levels::medium, Levels::fast, Levels::all}) {
      // The coordinates move a little between the calls, as in a dynamics.
      for (auto* p : {&st, &twin}) p->g_x(4) += 0.01;
      const double e = warm_energy(st, st.g_x, st.gr, levels);
      EnergyRequest rq;
      rq.fresh = false;
      rq.levels = levels;
      evaluate(engine, EnergyFrame{twin.g_x}, rq, r);
      const auto tag = ::testing::Message() << static_cast<int>(c) << " " << static_cast<int>(levels);
      expect_record_result(r, e, st, tag);
      EXPECT_EQ(head(twin.p1, 3 * st.nato), head(st.p1, 3 * st.nato)) << tag;
    }
  }
}

TEST_F(Engine, GradientOnlyVirialAndDynamicsStep) {
  // Two twin records from the same fresh start: a request without energies, without
  // the virial or of a dynamics step gives the same levels as the plain one.
  const auto owner = std::make_unique<Partage>();
  Partage& twin = *owner;
  for (int nt : {1, 4}) {
    set_threads(nt);
    load_case(st, Case::polar_split);
    load_case(twin, Case::polar_split);
    EnergyEngine a{st}, b{twin};
    EnergyResult ra, rb;
    evaluate(a, EnergyFrame{st.g_x}, EnergyRequest{}, ra);
    evaluate(b, EnergyFrame{twin.g_x}, EnergyRequest{}, rb);
    EnergyRequest plain;
    plain.fresh = false;
    EnergyRequest lean = plain;
    lean.energies = false;
    lean.virial = false;
    lean.dynamics_step = true;
    rb.pstres.fill(9.0);
    rb.gr.fill(5.0);
    evaluate(a, EnergyFrame{st.g_x}, plain, ra);
    evaluate(b, EnergyFrame{twin.g_x}, lean, rb);
    const int64_t n = 3 * st.nato;
    EXPECT_EQ(head(rb.gr0, n), head(ra.gr0, n)) << nt;
    EXPECT_EQ(head(rb.gr1, n), head(ra.gr1, n)) << nt;
    EXPECT_EQ(head(rb.gr2, n), head(ra.gr2, n)) << nt;
    // No virial taken, no sum formed in a dynamics step.
    for (double v : rb.pstres) EXPECT_EQ(v, 9.0);
    for (double v : rb.gr) EXPECT_EQ(v, 5.0);
    EXPECT_EQ(head(ra.pstres, 9), head(st.pstres, 9));
  }
}

TEST_F(Engine, AResultKeepsItsArraysFromCallToCall) {
  // The engine writes into the result's own arrays: no copy of a gradient per call.
  load_case(st, Case::polar_split);
  EnergyEngine engine{st};
  EnergyResult r;
  evaluate(engine, EnergyFrame{st.g_x}, EnergyRequest{}, r);
  const double* held[4] = {r.gr.data(), r.gr0.data(), r.gr1.data(), r.gr2.data()};
  const double* record[4] = {st.gr.data(), st.gr0.data(), st.gr1.data(), st.gr2.data()};
  EnergyRequest rq;
  rq.fresh = false;
  for (int k = 0; k < 3; ++k) evaluate(engine, EnergyFrame{st.g_x}, rq, r);
  const double* now[4] = {r.gr.data(), r.gr0.data(), r.gr1.data(), r.gr2.data()};
  const double* record_now[4] = {st.gr.data(), st.gr0.data(), st.gr1.data(), st.gr2.data()};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(now[k], held[k]) << k;
    EXPECT_EQ(record_now[k], record[k]) << k;
    EXPECT_NE(now[k], record[k]) << k;
  }
}

TEST_F(Engine, ASecondWorkspaceLeavesTheRecordsAsItWas) {
  // Evaluations in a second workspace between two of the record's, at other
  // coordinates: the record's next evaluation is bit for bit that of a twin that made
  // none, its dipoles (the start of the next solve) included.
  const auto owner = std::make_unique<Partage>();
  Partage& twin = *owner;
  for (Case c : {Case::polar_one, Case::polar_split}) {
    load_case(st, c);
    load_case(twin, c);
    EnergyEngine live{st}, other{twin};
    EnergyResult r, rt;
    evaluate(live, EnergyFrame{st.g_x}, EnergyRequest{}, r);
    evaluate(other, EnergyFrame{twin.g_x}, EnergyRequest{}, rt);

    EnergyWorkspace side = copy_workspace(live);
    EnergyEngine beside{st, &side};
    Array<double> moved = st.g_x;
    EnergyRequest warm;
    warm.fresh = false;
    EnergyResult rs;
    for (double d : {0.05, -0.03}) {
      moved(2) += d;
      evaluate(beside, EnergyFrame{moved}, warm, rs);
    }
    EXPECT_NE(rs.etot, r.etot);

    for (auto* p : {&st, &twin}) p->g_x(4) += 0.01;
    evaluate(live, EnergyFrame{st.g_x}, warm, r);
    evaluate(other, EnergyFrame{twin.g_x}, warm, rt);
    const int64_t n = 3 * st.nato;
    EXPECT_EQ(r.etot, rt.etot) << static_cast<int>(c);
    EXPECT_TRUE(same_terms(r.terms, rt.terms)) << static_cast<int>(c);
    EXPECT_EQ(head(r.gr, n), head(rt.gr, n)) << static_cast<int>(c);
    EXPECT_EQ(head(st.p1, n), head(twin.p1, n)) << static_cast<int>(c);
    EXPECT_EQ(head(st.p2, n), head(twin.p2, n)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace quendar::test
