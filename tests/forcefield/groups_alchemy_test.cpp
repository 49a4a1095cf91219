// Alchemical passes of the group perception: which groups belong to the initial
// state, which final-state groups are appended, and the refusals.
#include <functional>

#include "base/errors.hpp"
#include "forcefield/groups_hbond.hpp"
#include "groups_fixture.hpp"
#include "input/parameter_file.hpp"

using namespace groups_test;

namespace {

using HbondAlchemy = GroupsTest;

void alchemy_on(Partage& st) {
  st.calch = true;
  st.n_alchem = 0;
  st.cwork = "dyE";
  set_work_types(st);
}

Mol methanol() {
  Mol m;  // C1 O2 H3
  m.add(Calc), m.add(Ohol), m.add(Hhol);
  m.bond(1, 2), m.bond(2, 3);
  return m;
}

}  // namespace

TEST_F(HbondAlchemy, AlteredAlcoholKeepsBothStates) {
  methanol().build(st, coords);
  alchemy_on(st);
  site(st, 1, 2, Ohol);
  deflh();
  auto& p = st;
  EXPECT_EQ(p.nalci, 1);
  EXPECT_EQ(p.nalcf, 2);
  EXPECT_EQ(row(st, 1), (R8{2, 3, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(st, 2), (R8{2, 3, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.molh_alc(1), 1);
  EXPECT_EQ(p.molh_alc(2), -1);
  EXPECT_EQ(p.nfinlh, 2);
}

TEST_F(HbondAlchemy, NoPassOutsideAlchemicalWork) {
  for (const char* w : {"nco", "opt", "rel", "sgp", "tra"}) {
    SCOPED_TRACE(w);
    methanol().build(st, coords);
    alchemy_on(st);
    st.cwork = w;
    set_work_types(st);
    site(st, 1, 2, Ohol);
    st.molh_alc(5) = 7;  // stale mark from an earlier structure
    deflh();
    EXPECT_EQ(st.nalcf, 1);
    for (int32_t g = 1; g <= st.maxmol; ++g) EXPECT_EQ(st.molh_alc(g), 0);
  }
  methanol().build(st, coords);
  alchemy_on(st);
  st.n_alchem = 2;
  site(st, 1, 2, Ohol);
  deflh();
  EXPECT_EQ(st.nalcf, 1);
  EXPECT_EQ(st.molh_alc(1), 0);
}

TEST_F(HbondAlchemy, FinalStateWaterTakesTheNearestHydrogens) {
  // O1 turns into a water oxygen; H sites at distances 1.0, 0.9, 0.9 and 2.0: the
  // nearer of the tied pair listed first goes to slot 2, the other to slot 3.
  Mol m;
  m.add(Ohol, "", {0, 0, 0});
  m.add(Hh, "", {1.0, 0, 0});
  m.add(Hh, "", {0, 0.9, 0});
  m.add(Hh, "", {0, 0, -0.9});
  m.add(Hh, "", {2.0, 0, 0});
  m.build(st, coords);
  alchemy_on(st);
  site(st, 1, 1, Owat);
  site(st, 2, 2, Hwat);
  site(st, 3, 5, Hwat);
  site(st, 4, 4, Hwat);
  site(st, 5, 3, Hwat);
  deflh();
  auto& p = st;
  EXPECT_EQ(p.nwf, 1);
  EXPECT_EQ(row(st, 1), (R8{1, 4, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.molh_alc(1), -1);
  // O1 is an alcohol oxygen in the initial state: its group follows the waters.
  EXPECT_EQ(p.nalci, 2);
  EXPECT_EQ(row(st, 2), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.molh_alc(2), 1);
}

TEST_F(HbondAlchemy, FinalStateGroupsOfTheOtherKinds) {
  auto& p = st;
  {
    SCOPED_TRACE("thiol: only a neighbour turning into a thiol hydrogen counts");
    Mol m;  // C1 - S2 - H3, both S2 and H3 altered
    m.add(Calc), m.add(Scsc), m.add(Hh);
    m.bond(1, 2), m.bond(2, 3);
    m.build(st, coords);
    alchemy_on(st);
    site(st, 1, 2, Scsh);
    site(st, 2, 3, Hthiol);
    deflh();
    // The thioether group of S2 is marked; its thiol group is appended.
    EXPECT_EQ(row(st, p.nri), (R8{2, 3, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.molh_alc(p.nri), -1);
    EXPECT_EQ(row(st, p.nesi), (R8{2, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.molh_alc(p.nesi), 1);
  }
  {
    SCOPED_TRACE("type-16 and hydrazine final-state groups stay unmarked");
    Mol m;  // C1 bonded O2 (8) and C3; N4 bonded H5, H6
    m.add(Cc), m.add(66), m.add(Cc), m.add(Cc), m.add(Hhydr), m.add(Hhydr);
    m.bond(1, 2), m.bond(1, 3), m.bond(4, 5), m.bond(4, 6);
    m.build(st, coords);
    alchemy_on(st);
    site(st, 1, 1, 16);
    site(st, 2, 4, Nhydr);
    deflh();
    EXPECT_EQ(row(st, p.neei), (R8{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.molh_alc(p.neei), 0);
    EXPECT_EQ(row(st, p.n2i), (R8{4, 5, 6, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.molh_alc(p.n2i), 0);
  }
  {
    SCOPED_TRACE("carbonyl oxygen: an unaltered neighbour reads type 0, the nitro partner type");
    Mol m;  // O1 bonded C2 and C3
    m.add(Ohol), m.add(Cc), m.add(Cc), m.add(Hh);
    m.bond(1, 2), m.bond(1, 3), m.bond(2, 4);
    m.build(st, coords);
    alchemy_on(st);
    site(st, 1, 1, Onyl);
    deflh();
    // Partner: the last bonded atom (C3); C3 has no other neighbour.
    EXPECT_EQ(row(st, p.noi), (R8{1, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.molh_alc(p.noi), -1);
  }
}

TEST_F(HbondAlchemy, RefusalsStopTheRun) {
  struct Refusal {
    const char* what;
    std::function<void()> setup;
  };
  const std::vector<Refusal> cases = {
      {"eau",
       [&] {
         Mol m;  // one hydrogen candidate only
         m.add(Ohol), m.add(Hh);
         m.build(st, coords);
         alchemy_on(st);
         site(st, 1, 1, Owat);
         site(st, 2, 2, Hwat);
       }},
      {"alcool",
       [&] {
         Mol m;  // the hydrogen is altered too: its current type is no hydroxyl hydrogen
         m.add(Calc), m.add(Ohol), m.add(Hh);
         m.bond(1, 2), m.bond(2, 3);
         m.build(st, coords);
         alchemy_on(st);
         site(st, 1, 2, Ohol);
         site(st, 2, 3, Hhol);
       }},
      {"thiol",
       [&] {
         Mol m;  // the thiol hydrogen is not altered: it reads target type 0
         m.add(Calc), m.add(Scsh), m.add(Hthiol);
         m.bond(1, 2), m.bond(2, 3);
         m.build(st, coords);
         alchemy_on(st);
         site(st, 1, 2, Scsh);
       }},
      {"etherthiol",
       [&] {
         Mol m;  // single-bonded oxygen: no angle centred on it
         m.add(Calc), m.add(Ohol);
         m.bond(1, 2);
         m.build(st, coords);
         alchemy_on(st);
         site(st, 1, 2, Oether);
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    Listing out;
    EXPECT_EQ(stop_status([&] { deflh(); }), 1);
    std::string cls(c.what);
    cls.insert(0, 10 - cls.size(), ' ');
    EXPECT_EQ(out.text(), "\n\n Transformation alchimique impossible : " + cls + "\n\n\n");
  }
}
