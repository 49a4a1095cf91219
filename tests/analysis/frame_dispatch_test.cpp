// The replay's dispatch of its analyses: for a set of switches, the rows that run at
// set-up, on every frame and after the last frame, in their order, and the files the
// replay opens for them (the per-frame log, the PDB models, the aggregate and
// potential files).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "analysis/frame_dispatch.hpp"
#include "analysis/listing_capture.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

using Names = std::vector<std::string>;

struct Case {
  const char* what;
  void (*set)(Partage&);
  bool alchemy;  // a free-energy section was met
  Names setup, frame, end;
  bool log, cinite, cordre;
};

// The rows a step runs for the record's switches, as names.
Names rows_of(Step s, ReplayRun& r) {
  Names n;
  dispatch(s, r, [&](const DispatchRow& row) { n.push_back(row.name); });
  return n;
}

const Case cases[] = {
    // Without switches: the constants, the frame totals and the dipole report of the
    // type-1 atoms, which runs on every replay.
    {"none", [](Partage&) {}, false, {"analyse"}, {"totals", "mean_local_dipole"}, {"summary", "mean_local_dipole"},
     false, false, false},
    // The geometric monitor alone opens no log: its table is summed, its lines are not
    // written.
    {"cangm", [](Partage& p) { p.cangm = true; }, false, {"avegm", "analyse"}, {"totals", "gmdyn", "mean_local_dipole"},
     {"summary", "avegm", "mean_local_dipole"}, false, false, false},
    // The N-body decomposition opens the log, so it runs on every frame, after the
    // lists of the frame are rebuilt.
    {"canae", [](Partage& p) { p.canae = true; }, false, {"localncorps", "analyse"},
     {"energy", "totals", "iteration", "ncorps", "mean_local_dipole"}, {"summary", "ncorps", "mean_local_dipole"}, true,
     false, true},
    // Residue pairs after the frame's lists; their report comes with the N-body tables
    // when both run, on its own otherwise.
    {"canae+cana_pair",
     [](Partage& p) {
       p.canae = true;
       p.cana_pair = true;
     },
     false, {"localncorps", "analyse"}, {"energy", "totals", "pair", "iteration", "ncorps", "mean_local_dipole"},
     {"summary", "ncorps", "mean_local_dipole"}, true, false, true},
    {"cana_pair", [](Partage& p) { p.cana_pair = true; }, false, {"analyse"},
     {"energy", "totals", "pair", "mean_local_dipole"}, {"summary", "pair", "mean_local_dipole"}, false, false, true},
    // Chelation writes to the log it opens; the Lindemann index needs no log.
    {"canch+canli",
     [](Partage& p) {
       p.canch = true;
       p.canli = true;
     },
     false, {"rm", "analyse"}, {"totals", "iteration", "dchelat", "lindet", "mean_local_dipole"},
     {"summary", "mean_local_dipole", "lindem"}, true, false, false},
    // The local density evaluates the energy of every frame, and the log follows the
    // mean values.
    {"caden+cmean_values_seg",
     [](Partage& p) {
       p.caden = true;
       p.cmean_values_seg = true;
     },
     false, {"def", "analyse"}, {"energy", "totals", "iteration", "mean_values", "mean_local_dipole", "dlocal"},
     {"mean_values", "summary", ".den", "mean_local_dipole"}, true, true, false},
    // Files of their own: the PDB models, the aggregates with the potential.
    {"cexpdb+canex+capot",
     [](Partage& p) {
       p.cexpdb = true;
       p.canex = true;
       p.capot = true;
     },
     false, {"_tra.pdb", "analyse", ".agr", ".pot"}, {"energy", "totals", "poten", "extract", "mean_local_dipole"},
     {"summary", "mean_local_dipole", ".his", "close .pot", "close _tra.pdb"}, false, false, true},
    // Solvent structure: its distributions, its report files and the dielectric line;
    // the angular distribution opens the log.
    {"canaw+calin+canlh",
     [](Partage& p) {
       p.canaw = true;
       p.calin = true;
       p.canlh = true;
     },
     false, {"analyse", "gdoo"}, {"energy", "totals", "iteration", "anawat", "mean_local_dipole"},
     {".gdi", ".gda", ".phb", "summary", "epsilon", "mean_local_dipole"}, true, false, true},
    // The free-energy replay runs first on the frames once its section was met, and
    // writes its lines to the log.
    {"alchemy", [](Partage& p) { p.n_alchem = 4; }, true, {"analyse"}, {"alchem", "totals", "iteration", "mean_local_dipole"},
     {"summary", "mean_local_dipole"}, true, false, false},
    // The potential of mean force: per frame, or once on the stored series.
    {"cadis",
     [](Partage& p) {
       p.cadis = true;
       p.mctorp(0) = 1;
     },
     false, {"prob", "analyse"}, {"totals", "wham", "mean_local_dipole"}, {"summary", "mean_local_dipole"}, false, false,
     false},
    {"cadis+cstore_cftor",
     [](Partage& p) {
       p.cadis = true;
       p.cstore_cftor = true;
     },
     false, {"analyse"}, {"totals", "mean_local_dipole"}, {"wham", "summary", "mean_local_dipole"}, false, false, false},
    // RMSD with displacements, clustering, phi/psi: the log, and the end calls in order.
    {"canrm+celem_rmsd+ccluster+cmphi",
     [](Partage& p) {
       p.canrm = true;
       p.celem_rmsd = true;
       p.ccluster = true;
       p.cmphi = true;
     },
     false, {"xmean_dev", "xave", "phipsi", "analyse", "analyse_clustering"},
     {"totals", "mphi", "iteration", "rmsdyn", "analyse_clustering", "mean_local_dipole"},
     {"summary", "xdeviation", "rmsdyn", "mean_local_dipole", "bassin_map", "analyse_clustering"}, true, false, false},
    {"cancla+cancio+caxial_dens",
     [](Partage& p) {
       p.cancla = true;
       p.cancio = true;
       p.caxial_dens = true;
     },
     false, {"analyse", "axial", "xa"}, {"totals", "catsol", "cancla", "mean_local_dipole", "axesol"},
     {".axe", ".cla", "summary", "mean_local_dipole"}, false, false, false},
};

TEST(FrameDispatch, SwitchesSelectTheirRowsInOrder) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = std::make_unique<Partage>();
    c.set(*p);
    Array<double, 1> x, xd, pt, pm1, gr;
    Array<double, 2> prob, gmoy;
    ReplayRun r(*p, x, xd, pt, pm1, gr, 0, prob, gmoy);
    replay_switches(r);
    r.alchemy = c.alchemy;
    EXPECT_EQ(rows_of(Step::setup, r), c.setup);
    EXPECT_EQ(rows_of(Step::frame, r), c.frame);
    EXPECT_EQ(rows_of(Step::end, r), c.end);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.cinite, c.cinite);
    EXPECT_EQ(r.cordre, c.cordre);
  }
}

// Every row has a name that is unique within its step, so that a recorded sequence
// says which row ran.
TEST(FrameDispatch, RowNamesAreUniquePerStep) {
  for (Step s : {Step::setup, Step::frame, Step::end}) {
    Names seen;
    for (const DispatchRow& row : dispatch_rows()) {
      if (row.step != s) continue;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(row.name)), 0) << row.name;
      seen.push_back(row.name);
    }
  }
}

// The aggregate map over two restraint entries: 100 bins over each range; a range
// that is empty or reversed has no bin width and stops the run with its message.
TEST(FrameDispatch, AggregateMapRanges) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quendar_dispatch_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  io::reset_units();
  struct Case {
    double lo1, hi1, lo2, hi2;
    bool ok;
  };
  for (const Case& c : {Case{-180, 180, 0, 5, true}, Case{2, 2, 0, 5, false}, Case{0, 5, 3, 1, false}}) {
    SCOPED_TRACE(c.hi1);
    auto p = std::make_unique<Partage>();
    p->canex = true;
    p->nom3 = "map";
    p->mctorr = 4, p->mctora = 6;
    p->ocmeg(2, 5) = c.lo1, p->ocmeg(3, 5) = c.hi1, p->ocmeg(2, 6) = c.lo2, p->ocmeg(3, 6) = c.hi2;
    Array<double, 1> x, xd, pt, pm1, gr;
    Array<double, 2> prob, gmoy;
    ReplayRun r(*p, x, xd, pt, pm1, gr, 0, prob, gmoy);
    auto setup = [&] {
      dispatch(Step::setup, r, [&](const DispatchRow& row) {
        if (std::string(row.name) == ".agr") row.run(r);
      });
    };
    Listing l;
    if (c.ok) {
      setup();
      EXPECT_EQ(r.maxah1, 100);
      EXPECT_EQ(r.maxah2, 100);
      EXPECT_DOUBLE_EQ(r.d1_prec, 3.6);
      EXPECT_DOUBLE_EQ(r.d2_prec, 0.05);
      EXPECT_EQ(r.nahist.ubound(1), 100);
      EXPECT_TRUE(fs::exists("map.agr"));
      io::close(r.numex);
    } else {
      EXPECT_THROW(setup(), run_stopped);
      EXPECT_NE(l.text().find("Aggregate map: the range of restraint"), std::string::npos);
    }
  }
  io::reset_units();
  fs::current_path(cwd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quendar::test
