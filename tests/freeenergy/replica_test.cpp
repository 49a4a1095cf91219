// Hamiltonian replica exchange building blocks: the scaling file, the replica force
// field on the sodium cation among six polarizable waters, the exchange buffer, the
// energy at other coordinates, the distribution of windows and replicas over
// tasks, and the refusal of a replica run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "dynamics/md_fixture.hpp"
#include "freeenergy/dispatch.hpp"
#include "freeenergy/replica.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

const fs::path na_data = fs::path(QUENDAR_TEST_DATA) / "freeenergy" / "na";

// Status and listing of a call that may stop the run.
template <class F>
int stopped(F&& f, std::string& listing) {
  std::ostringstream out;
  io::set_listing(&out);
  int status = 0;
  try {
    f();
  } catch (const run_stopped& e) {
    status = e.status;
  }
  io::set_listing(nullptr);
  listing = out.str();
  return status;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

template <int R>
std::vector<double> values(const Array<double, R>& a) { return std::vector<double>(a.begin(), a.end()); }

// ---------------------------------------------------------------------------
// The scaling file.

class ReplicaFile : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    io::reset_units();
    parallel = Parallel{};
    dir = fs::temp_directory_path() / ("quendar_lam_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(dir);
  }
  std::string write(const std::string& text) {
    const fs::path f = dir / "s.lam";
    std::ofstream(f) << text;
    return f.string();
  }
};

TEST_F(ReplicaFile, ValuesAsWritten) {
  struct Case {
    const char* text;
    int n;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"1.0\n0.8\n0.65\n0.5\n", 4, {1.0, 0.8, 0.65, 0.5}},
      // Blank lines skipped, the first number of a line counts, a comma ends it,
      // whatever follows the last value needed is not read.
      {"\n   \n0.5 0.9\n5e-1, 7\n1.d0\nnot read\n2.0\n", 3, {0.5, 0.5, 1.0}},
      // Both ends of the range.
      {"0\n1\n", 2, {0.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_lam(write(c.text), c.n), c.want);
  }
}

// Every faulty file stops with a message naming the file and the line; a value that
// is not a number is a conversion error (status 2).
TEST_F(ReplicaFile, FaultsNameTheFileAndLine) {
  struct Case {
    const char* text;
    int n, status;
    const char* message;
  };
  const Case cases[] = {
      {"1.0\n1.0000001\n", 2, 1, "not allowed, i.e. < 0 or > 1, must stop"},
      // A replica that would never take part is checked as well.
      {"1.0\n0.5\n-0.0001\n", 3, 1, "not allowed, i.e. < 0 or > 1, must stop"},
      {"1.0\n0.5\n\n", 3, 1, "the file ends after 2 scaling values, 3 replicas need one each"},
      {"1.0\nabc 0.5\n", 2, 2, "the scaling value abc is not a number"},
  };
  const int lines[] = {2, 3, 4, 2};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.text);
    const std::string path = write(c.text);
    std::string listing;
    EXPECT_EQ(stopped([&] { read_lam(path, c.n); }, listing), c.status);
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
    EXPECT_NE(listing.find(path), std::string::npos) << listing;
    EXPECT_NE(listing.find("line " + std::to_string(lines[k])), std::string::npos) << listing;
    EXPECT_FALSE(io::is_open(1));
  }
  std::string listing;
  EXPECT_EQ(stopped([&] { read_lam((dir / "absent.lam").string(), 2); }, listing), 1);
  EXPECT_NE(listing.find("fichier inexistant"), std::string::npos) << listing;
}

// Garbled files (bytes replaced, inserted, cut, from a fixed seed) end either with
// n values in [0, 1] or with a framed stop of status 1 or 2, never otherwise.
TEST_F(ReplicaFile, GarbledFilesStopCleanly) {
  const std::string seed = "1.0\n0.8, 3\n\n  0.65 x\n5e-1\n";
  std::string alphabet = "0123456789.-+eEdD ,/\n\t\rx";
  alphabet += '\0';
  alphabet += '\xff';
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  for (int k = 0; k < 400; ++k) {
    std::string text = seed;
    for (int m = 0, edits = 1 + static_cast<int>(next() % 4); m < edits; ++m) {
      const size_t at = next() % (text.size() + 1);
      const char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: if (at < text.size()) text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.resize(at); break;
      }
    }
    const std::string path = write(text);
    std::vector<double> lambda;
    std::string listing;
    const int status = stopped([&] { lambda = read_lam(path, 4); }, listing);
    if (status == 0) {
      ASSERT_EQ(lambda.size(), 4u) << text;
      for (double v : lambda) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << text;
    } else {
      EXPECT_TRUE(status == 1 || status == 2) << text;
      // Ours end in "must stop"; the file opening says "fichier vide" for one line.
      EXPECT_TRUE(listing.find("must stop") != std::string::npos ||
                  listing.find("Erreur : fichier vide") != std::string::npos)
          << text << listing;
    }
    EXPECT_FALSE(io::is_open(1)) << text;
  }
}

// ---------------------------------------------------------------------------
// The exchange buffer.

struct ReplicaState {
  Array<double> x{Range(12)}, pt{Range(12)};
  ThermostatState th;
  StructureBox box;
  explicit ReplicaState(double seed) {
    auto v = [&](int i) { return std::sin(seed + 0.731 * i) * 1.0e3 + 1.0 / (i + seed); };
    for (int i = 1; i <= 12; ++i) x(i) = v(i), pt(i) = v(100 + i);
    for (int l = 1; l <= max_links; ++l) {
      th.xt(l) = v(200 + l), th.vt(l) = v(220 + l), th.xtp(l) = v(240 + l), th.vtp(l) = v(260 + l);
      th.qt(l) = v(280 + l);
    }
    th.vv = v(300), th.s1 = v(301), th.s2 = v(302), th.ps1 = v(303), th.ps2 = v(304);
    box.dlx = v(305), box.dly = v(306), box.dlz = v(307);
  }
  std::vector<double> all() const {
    std::vector<double> r(x.begin(), x.end());
    r.insert(r.end(), pt.begin(), pt.end());
    for (int l = 1; l <= max_links; ++l) r.insert(r.end(), {th.xt(l), th.vt(l), th.xtp(l), th.vtp(l), th.qt(l)});
    r.insert(r.end(), {th.vv, th.s1, th.s2, th.ps1, th.ps2, box.dlx, box.dly, box.dlz});
    return r;
  }
};

TEST(ReplicaExchangeBuffer, LayoutOfTheThermostatBlock) {
  ReplicaState s(0.3);
  const int n = 12;
  auto pack = [&](WorkType ens, int h, int nlast) {
    std::vector<double> b(static_cast<size_t>(nlast + exchange_block(ens, h) + 2 * n), -7.0);
    data_exchange_rep(true, b, nlast, ens, h, n, s.x, s.pt, s.th, s.box);
    return b;
  };
  // Coordinates then momenta in every ensemble.
  for (WorkType ens : {WorkType::NHP, WorkType::NVT, WorkType::NSP, WorkType::lan, WorkType::yos}) {
    const std::vector<double> b = pack(ens, 2, 2 * n);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(b[i - 1], s.x(i));
      EXPECT_EQ(b[n + i - 1], s.pt(i));
    }
  }
  // "NHP" without chain links: barostat velocity and box lengths just after nlast.
  std::vector<double> b = pack(WorkType::NHP, 0, 30);
  EXPECT_EQ(exchange_block(WorkType::NHP, 0), 4);
  EXPECT_EQ(std::vector<double>(b.begin() + 30, b.begin() + 34),
            (std::vector<double>{s.th.vv, s.box.dlx, s.box.dly, s.box.dlz}));
  // "NHP" with 3 links: xt, vt, xtp, vtp, then the four values.
  b = pack(WorkType::NHP, 3, 2 * n);
  EXPECT_EQ(exchange_block(WorkType::NHP, 3), 16);
  for (int l = 1; l <= 3; ++l) {
    EXPECT_EQ(b[2 * n + l - 1], s.th.xt(l));
    EXPECT_EQ(b[2 * n + 3 + l - 1], s.th.vt(l));
    EXPECT_EQ(b[2 * n + 6 + l - 1], s.th.xtp(l));
    EXPECT_EQ(b[2 * n + 9 + l - 1], s.th.vtp(l));
  }
  EXPECT_EQ(b[2 * n + 15], s.box.dlz);
  // "NVT" with 3 links fills nlast+1 .. nlast+6, nothing after.
  b = pack(WorkType::NVT, 3, 2 * n + 5);
  EXPECT_EQ(exchange_block(WorkType::NVT, 3), 6);
  EXPECT_EQ(b[2 * n + 5], s.th.xt(1));
  EXPECT_EQ(b[2 * n + 10], s.th.vt(3));
  EXPECT_EQ(b.size(), static_cast<size_t>(2 * n + 5 + 6 + 2 * n));
  EXPECT_EQ(b[2 * n + 11], -7.0);
  // The gap between the momenta and nlast is left alone.
  EXPECT_EQ(b[2 * n], -7.0);
  // The two-moment thermostat: s1, s2, ps1, ps2.
  b = pack(WorkType::yos, 3, 2 * n);
  EXPECT_EQ(std::vector<double>(b.begin() + 2 * n, b.begin() + 2 * n + 4),
            (std::vector<double>{s.th.s1, s.th.s2, s.th.ps1, s.th.ps2}));
  // No block for the other ensembles.
  EXPECT_EQ(exchange_block(WorkType::NSP, 3), 0);
  EXPECT_EQ(exchange_block(WorkType::lan, 3), 0);
}

// Packing one replica and unpacking into another gives back the packed state bit
// for bit, in every ensemble; what the block does not carry stays as it was.
TEST(ReplicaExchangeBuffer, PackThenUnpackRestoresTheStateBitForBit) {
  for (WorkType ens : {WorkType::NHP, WorkType::NVT, WorkType::yos, WorkType::NSP}) {
    for (int h : {0, 1, 3, 10}) {
      SCOPED_TRACE(static_cast<int>(ens) * 100 + h);
      ReplicaState a(0.3), b(2.9);
      const std::vector<double> a0 = a.all(), b0 = b.all();
      std::vector<double> buf(static_cast<size_t>(24 + exchange_block(ens, h)));
      data_exchange_rep(true, buf, 24, ens, h, 12, a.x, a.pt, a.th, a.box);
      EXPECT_TRUE(same_bits(a.all(), a0));  // packing reads only
      data_exchange_rep(false, buf, 24, ens, h, 12, b.x, b.pt, b.th, b.box);
      data_exchange_rep(true, buf, 24, ens, h, 12, a.x, a.pt, a.th, a.box);
      std::vector<double> again(buf.size());
      data_exchange_rep(true, again, 24, ens, h, 12, b.x, b.pt, b.th, b.box);
      EXPECT_TRUE(same_bits(again, buf));
      EXPECT_TRUE(same_bits(std::vector<double>(b.x.begin(), b.x.end()), values(a.x)));
      EXPECT_TRUE(same_bits(std::vector<double>(b.pt.begin(), b.pt.end()), values(a.pt)));
      // The link masses never travel.
      for (int l = 1; l <= max_links; ++l) EXPECT_EQ(b.th.qt(l), ReplicaState(2.9).th.qt(l));
      EXPECT_EQ(b.box.dlx, ens == WorkType::NHP ? a.box.dlx : ReplicaState(2.9).box.dlx);
    }
  }
}

TEST(ReplicaExchangeBuffer, ShortBufferStops) {
  ReplicaState a(0.3);
  std::vector<double> buf(24 + 5);
  std::string listing;
  EXPECT_EQ(stopped([&] { data_exchange_rep(true, buf, 24, WorkType::NVT, 3, 12, a.x, a.pt, a.th, a.box); },
                    listing),
            1);
  EXPECT_NE(listing.find("the replica exchange buffer holds 29 values, the state needs 30"), std::string::npos)
      << listing;
}

// ---------------------------------------------------------------------------
// Distribution of windows and replicas over tasks.

TaskLayout layout(int nsimpi, int nfile) {
  TaskLayout tl;
  tl.nsimpi = nsimpi;
  tl.nfile = nfile;
  for (int f = 1; f <= nfile; ++f) {
    tl.cnom(f) = "s" + std::to_string(f);
    tl.num_cnom(f) = f;
  }
  return tl;
}

TEST(TaskDistribution, OneProcessKeepsEveryWindowOnTaskZero) {
  for (int nfile : {1, 2, 3, 7}) {
    SCOPED_TRACE(nfile);
    TaskLayout tl = layout(1, nfile);
    bool calch = true;
    dispatch_alchemy(tl, WorkType::dyT, 5, calch);
    EXPECT_TRUE(calch);
    EXPECT_EQ(tl.nfile, nfile);
    EXPECT_FALSE(tl.c_alc_mult);
    EXPECT_EQ(tl.nitalch_mpi, 1);
    EXPECT_EQ(tl.cnom(nfile), "s" + std::to_string(nfile));
    EXPECT_TRUE(tl.pmaster_file(0));
  }
  // As many simulations as structures: nothing to share.
  TaskLayout tl = layout(2, 2);
  bool calch = true;
  dispatch_alchemy(tl, WorkType::dyT, 3, calch);
  EXPECT_EQ(tl.nfile, 2);
  EXPECT_FALSE(tl.c_alc_mult);
}

TEST(TaskDistribution, WindowsSharedOut) {
  // 2 structures, 8 tasks, 4 windows: one window per task.
  TaskLayout tl = layout(8, 2);
  bool calch = true;
  dispatch_alchemy(tl, WorkType::dyT, 3, calch);
  EXPECT_EQ(tl.nitalch_mpi, 4);
  EXPECT_TRUE(tl.c_alc_mult);
  ASSERT_EQ(tl.nfile, 8);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(tl.cnom(i), i <= 4 ? "s1" : "s2");
    EXPECT_EQ(tl.num_cnom(i), i <= 4 ? 1 : 2);
  }
  for (int task = 0; task < 8; ++task) EXPECT_EQ(tl.pmaster_file(task), task == 0 || task == 4) << task;
  // 1 structure, 2 tasks, 6 windows: three consecutive windows per task.
  tl = layout(2, 1);
  dispatch_alchemy(tl, WorkType::dyE, 5, calch);
  EXPECT_EQ(tl.nitalch_mpi, 2);
  EXPECT_EQ(tl.nfile, 2);
}

TEST(TaskDistribution, RefusalsSayWhy) {
  struct Case {
    int nsimpi, nfile, nitalch;
    const char* message;
  };
  const Case cases[] = {
      {4, 1, 5, "Incompatible core and file*iteration numbers, must stop \n 4 simulations per structure for 6"},
      {12, 2, 3, "Incompatible core and file*iteration numbers"},  // 6 tasks against 4 windows
      // 5 simulations do not split evenly over 2 structures.
      {5, 2, 3, "Incompatible core and file numbers, must stop \n 5 simulations for 2 structures"},
      // 1200 tasks do not fit the structure list.
      {1200, 600, 1, "make 1200 tasks, at most 1000 fit the structure list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TaskLayout tl = layout(c.nsimpi, c.nfile);
    bool calch = true;
    std::string listing;
    EXPECT_EQ(stopped([&] { dispatch_alchemy(tl, WorkType::dyT, c.nitalch, calch); }, listing), 1);
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
  }
  // A run without alchemical dynamics clears the switch whatever the counts.
  for (const WorkType work : {WorkType::nco, WorkType::opt, WorkType::sgp}) {
    TaskLayout tl = layout(4, 1);
    bool calch = true;
    dispatch_alchemy(tl, work, 5, calch);
    EXPECT_FALSE(calch);
    EXPECT_EQ(tl.nfile, 1);
  }
}

TEST(TaskDistribution, ReplicasNeedOneSimulationEach) {
  // One process cannot run several replicas.
  TaskLayout tl = layout(1, 1);
  std::string listing;
  EXPECT_EQ(stopped([&] { dispatch_replica(tl, 4); }, listing), 1);
  EXPECT_NE(listing.find("Incompatible file and replica numbers and mpi process, must stop \n"
                         " 1 structures of 4 replicas need 4 simulations, this run has 1"),
            std::string::npos)
      << listing;
  tl = layout(6, 2);
  dispatch_replica(tl, 3);
  ASSERT_EQ(tl.nfile, 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(tl.cnom(i), i <= 3 ? "s1" : "s2");
  for (int task = 0; task < 6; ++task) EXPECT_EQ(tl.pmaster_file(task), task == 0 || task == 3) << task;
  EXPECT_EQ(tl.nitalch_mpi, 1);
}

// ---------------------------------------------------------------------------
// The replica force field on the sodium cation among six polarizable waters, set up
// by a short dynamics run.

class ReplicaHamiltonian : public MdTest {
 protected:
  ReplicaReference ref;
  Array<double> x;
  void SetUp() override {
    MdTest::SetUp();
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(na_data / (std::string("sodium_water") + ext), tmp / "w" / (std::string("sodium_water") + ext));
    for (const char* name : {"sodium_water", "hexamer", "droplet"})
      std::ofstream(tmp / "w" / (std::string(name) + ".lam")) << "1.0\n0.64\n0.25\n0.0\n";
  }
  // Two steps of dynamics of the structure leave the record set up, the first energy
  // done; then 4 replicas.
  void start(const std::string& structure = "sodium_water", const std::string& water = "tippp") {
    MdRun r;
    r.structure = structure;
    r.water = water;
    start(r);
  }
  void start(MdRun r) {
    r.nstepd = 2;
    r.ntherm = 0;
    ASSERT_EQ(run(r), 0) << listing;
    ASSERT_GT(p.nato, 0);
    p.nom3 = (tmp / "w" / r.structure).string();
    p.nom3.resize(1024, ' ');
    p.n_rep_exc = 4;
    x = p.g_x;
  }
  double energy() {
    EnergyEngine engine{p};
    return exchange_energy(engine, x);
  }
  // The charge-charge term of an evaluation that keeps its results.
  double direct_eqq() {
    return plain(x).eqq;
  }
  // An evaluation of every level that keeps its results (fields, dipoles, terms).
  struct Plain {
    double e, eqq;
  };
  Plain plain(Array<double>& xc) {
    EnergyEngine engine{p};
    EnergyRequest rq;
    rq.fresh = false;
    const EnergyResult r = evaluate(engine, EnergyFrame{xc}, rq);
    return {r.etot, r.terms.eqq};
  }
  // The scaled parameters, in one list.
  std::vector<double> parameters() {
    std::vector<double> v;
    for (const Array<double>* a : {&p.qq, &p.qe, &p.qe_full, &p.agroup, &p.ceps, &p.rvw, &p.coxp, &p.rvwalc1,
                                   &p.ecor})
      v.insert(v.end(), a->begin(), a->end());
    for (int32_t k = 200; k <= 40200; ++k) v.push_back(p.crtor(2, k));
    for (int32_t j = 0; j <= 200; ++j) v.push_back(p.parlh(1, j));
    for (int32_t j = 0; j <= 400; ++j) v.push_back(p.partc(1, j));
    v.insert(v.end(), p.vtor.begin(), p.vtor.end());
    return v;
  }
};

TEST_F(ReplicaHamiltonian, ScalingOneIsThePlainHamiltonianBitForBit) {
  start();
  const double plain = energy();
  const std::vector<double> ff = parameters();
  ASSERT_FALSE(p.cfirst);
  replica_setup(replica_records(Themes(p)), ref);
  EXPECT_EQ(ref.lambda, (std::vector<double>{1.0, 0.64, 0.25, 0.0}));
  EXPECT_TRUE(same_bits(parameters(), ff));  // the set-up scales nothing
  replica_scale(replica_records(Themes(p)), ref, 1);
  EXPECT_TRUE(same_bits(parameters(), ff));
  EXPECT_EQ(energy(), plain);
  // Scaling calls start from the references: replica 3 after 2 is replica 3.
  replica_scale(replica_records(Themes(p)), ref, 3);
  const std::vector<double> third = parameters();
  replica_scale(replica_records(Themes(p)), ref, 2);
  replica_scale(replica_records(Themes(p)), ref, 3);
  EXPECT_TRUE(same_bits(parameters(), third));
  replica_scale(replica_records(Themes(p)), ref, 1);
  EXPECT_TRUE(same_bits(parameters(), ff));
  EXPECT_EQ(energy(), plain);
  // Each value is written from its reference alone: the thread count changes nothing.
  const int32_t threads = parallel.nthreads;
  std::vector<double> by_threads[2];
  for (int k = 0; k < 2; ++k) {
    parallel.nthreads = k == 0 ? 1 : 4;
    replica_scale(replica_records(Themes(p)), ref, 3);
    by_threads[k] = parameters();
    replica_scale(replica_records(Themes(p)), ref, 1);
  }
  parallel.nthreads = threads;
  EXPECT_TRUE(same_bits(by_threads[0], by_threads[1]));
  EXPECT_TRUE(same_bits(by_threads[0], third));
}

TEST_F(ReplicaHamiltonian, AllAtomScaling) {
  start("hexamer", "spcfw");  // no polarizable site: the Coulomb energy is the charges' alone
  const double plain = energy();
  const double eqq1 = direct_eqq();
  ASSERT_NE(eqq1, 0.0);
  replica_setup(replica_records(Themes(p)), ref);
  // lambda = 0: no charge, polarizability or dispersion left, full soft-core width.
  replica_scale(replica_records(Themes(p)), ref, 4);
  for (int32_t i = 1; i <= p.nato; ++i) {
    EXPECT_EQ(p.qq(i), 0.0);
    EXPECT_EQ(p.agroup(i), 0.0);
    EXPECT_EQ(p.rvwalc1(i), 1.0);
  }
  for (int32_t k = 200; k <= 40200; ++k) EXPECT_EQ(p.ceps(k), 0.0);
  // lambda = 0.64: charges 0.8 q and a soft-core width of 0.36 Å² added to the
  // squared distances of the pairs. Without the width the charge-charge energy is
  // 0.64 of the plain one: the sums run over the same pairs in the same order, so
  // they differ by the rounding of sqrt(lambda)^2 and of the sums, 1e-13 relative.
  replica_scale(replica_records(Themes(p)), ref, 2);
  for (int32_t i = 1; i <= p.nato; ++i) {
    EXPECT_EQ(p.qq(i), std::sqrt(0.64) * ref.qq_ref(i));
    EXPECT_EQ(p.rvwalc1(i), 1.0 - 0.64);
  }
  EXPECT_NE(energy(), plain);
  p.rvwalc1.fill(0.0);
  EXPECT_NEAR(direct_eqq(), 0.64 * eqq1, 1e-13 * std::fabs(eqq1));
  // Every torsion entry of the structure follows lambda.
  for (size_t k = 0; k < ref.torsion_entries.size(); ++k)
    EXPECT_EQ(p.vtor(1, ref.torsion_entries[k]), 0.64 * ref.vtor_ref[k]);
}

// The energy at other coordinates leaves the state of the trajectory alone and does
// not depend on what was evaluated before it; the exchange energy of two replicas
// is made of the energies of the swapped configurations.
TEST_F(ReplicaHamiltonian, ExchangeEnergyOfTwoReplicas) {
  start();
  replica_setup(replica_records(Themes(p)), ref);
  Array<double> xb = x;
  for (int32_t i = 1; i <= 3 * p.nato; ++i) xb(i) += 0.03 * std::sin(1.7 * i);
  const std::vector<double> gr = values(p.gr), gr1 = values(p.gr1), p1 = values(p.p1);
  const double eqq = p.eqq, epol = p.epol;
  auto at = [&](int r, Array<double>& xc) {
    replica_scale(replica_records(Themes(p)), ref, r);
    EnergyEngine engine{p};
    return exchange_energy(engine, xc);
  };
  const double e22 = at(2, x), e33 = at(3, xb), e23 = at(2, xb), e32 = at(3, x);
  EXPECT_TRUE(same_bits(values(p.gr), gr));
  EXPECT_TRUE(same_bits(values(p.gr1), gr1));
  EXPECT_TRUE(same_bits(values(p.p1), p1));
  EXPECT_EQ(p.eqq, eqq);
  EXPECT_EQ(p.epol, epol);
  // The same four energies in another order, bit for bit.
  EXPECT_EQ(at(3, x), e32);
  EXPECT_EQ(at(2, xb), e23);
  EXPECT_EQ(at(3, xb), e33);
  EXPECT_EQ(at(2, x), e22);
  // Against plain evaluations that keep their state (the dipoles of one start from
  // those of the one before): the dipoles are converged to a mean of 1e-8 D, and
  // fields of ~10 kcal/mol/D on 19 sites bound the energy difference by 2e-6
  // kcal/mol per evaluation.
  auto direct = [&](int r, Array<double>& xc) {
    replica_scale(replica_records(Themes(p)), ref, r);
    return plain(xc).e;
  };
  const double d23 = direct(2, xb), d32 = direct(3, x), d22 = direct(2, x), d33 = direct(3, xb);
  EXPECT_NEAR(e23, d23, 2e-6);
  EXPECT_NEAR(e32, d32, 2e-6);
  EXPECT_NEAR(e23 + e32 - e22 - e33, d23 + d32 - d22 - d33, 8e-6);
  EXPECT_GT(std::fabs(e23 + e32 - e22 - e33), 1e-3);  // the swap changes the energy
}

// Segment mode on sub-element 1 = the sodium cation (segment "ION"): only its values
// change; listing the name twice changes nothing; a sub-element without names only
// prints the line.
TEST_F(ReplicaHamiltonian, SegmentMode) {
  start();
  const std::vector<double> ff = parameters(), ceps = values(p.ceps), vtor = values(p.vtor);
  p.n_segname_hre = 1;
  p.nelem(1) = 2;
  p.elemen(1, 1) = "ION ";
  p.elemen(2, 1) = "ION ";
  ASSERT_EQ(p.segn(1), "ION ");
  replica_setup(replica_records(Themes(p)), ref);
  std::ostringstream out;
  io::set_listing(&out);
  replica_scale(replica_records(Themes(p)), ref, 3);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), " Replica scaling : lambda =   0.25000000, sqrt(lambda) =   0.50000000\n");
  EXPECT_EQ(p.ecor(1), 0.5);
  EXPECT_EQ(p.qq(1), 0.5 * ref.qq_ref(1));
  EXPECT_EQ(p.agroup(1), 0.5 * ref.agroup_ref(1));
  EXPECT_EQ(p.rvwalc1(1), 0.75);
  for (int32_t i = 2; i <= p.nato; ++i) {
    EXPECT_EQ(p.qq(i), ref.qq_ref(i));
    EXPECT_EQ(p.ecor(i), 1.0);
    EXPECT_EQ(p.rvwalc1(i), 0.0);
  }
  // The pair and torsion tables are the force field's.
  EXPECT_TRUE(same_bits(values(p.ceps), ceps));
  EXPECT_TRUE(same_bits(values(p.vtor), vtor));
  io::set_listing(&out);
  replica_scale(replica_records(Themes(p)), ref, 1);
  io::set_listing(nullptr);
  EXPECT_TRUE(same_bits(parameters(), ff));
  p.nelem(1) = 0;
  replica_setup(replica_records(Themes(p)), ref);
  io::set_listing(&out);
  replica_scale(replica_records(Themes(p)), ref, 4);
  io::set_listing(nullptr);
  EXPECT_TRUE(same_bits(parameters(), ff));
  // A sub-element beyond the list stops.
  p.n_segname_hre = 21;
  std::string msg;
  EXPECT_EQ(stopped([&] { replica_setup(replica_records(Themes(p)), ref); }, msg), 1);
  EXPECT_NE(msg.find("names sub-element 21, the sub-element list has at most 20"), std::string::npos) << msg;
}

// Segment mode over every segment gives the charges and polarizabilities of the
// all-atom mode.
TEST_F(ReplicaHamiltonian, SegmentsOfEveryAtomScaleAsAllAtoms) {
  start();
  replica_setup(replica_records(Themes(p)), ref);
  replica_scale(replica_records(Themes(p)), ref, 2);
  const std::vector<double> qq = values(p.qq), agroup = values(p.agroup);
  replica_scale(replica_records(Themes(p)), ref, 1);
  p.n_segname_hre = 1;
  p.nelem(1) = 2;
  p.elemen(1, 1) = "ION ";
  p.elemen(2, 1) = "WAT ";
  replica_setup(replica_records(Themes(p)), ref);
  std::ostringstream out;
  io::set_listing(&out);
  replica_scale(replica_records(Themes(p)), ref, 2);
  io::set_listing(nullptr);
  EXPECT_TRUE(same_bits(values(p.qq), qq));
  EXPECT_TRUE(same_bits(values(p.agroup), agroup));
}

// With pseudo-particles (a sodium ion and four waters in a two-level droplet): their
// charges follow sqrt(lambda), every repulsion prefactor of a pair with the
// pseudo-particle type keeps its force-field value, and only under the
// pseudo-particle bias do those pairs' exponents follow lambda, the self-pair's
// excepted.
TEST_F(ReplicaHamiltonian, PseudoParticles) {
  const fs::path ff = tmp / "ff";
  fs::create_directories(ff);
  for (const auto& e : fs::directory_iterator(fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff"))
    if (e.path().extension() == ".FFM") fs::copy_file(e.path(), ff / e.path().filename());
  fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "solvent" / "SOLV.FFM", ff / "SOLV.FFM",
                fs::copy_options::overwrite_existing);
  MdRun r;
  r.ff = ff.string();
  r.structure = "droplet";
  r.solvent = "water";
  r.levels = "     - Niveau 1 : 1\n box : 3.8\n size : 1.5\n     - Niveau 2 : 0\n x\n x\n";
  start(r);
  ASSERT_GT(p.natc, p.nato);
  // The search states of the pseudo-particles come back with the rest: a second
  // evaluation repeats the first.
  const double plain = energy();
  ASSERT_EQ(energy(), plain);
  const std::vector<double> ff0 = parameters();
  const int32_t ntis = p.ntype(p.natc), solute = p.ntype(1);
  ASSERT_NE(ntis, solute);
  for (bool bias : {false, true}) {
    SCOPED_TRACE(bias);
    p.c_rep_bias_pp = bias;
    replica_setup(replica_records(Themes(p)), ref);
    ASSERT_TRUE(ref.pseudo);
    replica_scale(replica_records(Themes(p)), ref, 3);  // lambda 1/4
    for (int32_t i = 1; i <= p.nato; ++i) EXPECT_EQ(p.qs(i), 0.5 * ref.qs_ref(i));
    for (int32_t t = 1; t <= max_types; ++t)
      for (const int32_t k : {200 * t + ntis, 200 * ntis + t}) {
        EXPECT_EQ(p.rvw(k), ref.rvw_ref(k));
        EXPECT_EQ(p.coxp(k), bias && t != ntis ? 0.25 * ref.coxp_ref(k) : ref.coxp_ref(k));
      }
    EXPECT_EQ(p.rvw(201 * solute), 0.25 * ref.rvw_ref(201 * solute));
    EXPECT_EQ(p.coxp(201 * solute), ref.coxp_ref(201 * solute));
    EXPECT_EQ(p.rvwalcs(1), bias ? 0.75 : 0.0);
    EXPECT_EQ(p.edens_atom2(solute), bias ? 0.25 * ref.edens_ref[static_cast<size_t>(solute - 1)]
                                          : ref.edens_ref[static_cast<size_t>(solute - 1)]);
    replica_scale(replica_records(Themes(p)), ref, 1);
    EXPECT_TRUE(same_bits(parameters(), ff0));
    EXPECT_EQ(energy(), plain);
  }
}

// A replica run is refused before the first step, not run as one plain trajectory.
TEST_F(MdTest, ReplicaRunIsRefused) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NVT";
  r.ntherm = 0;
  r.sections =
      "------------------------------------\n|     Options Replica Exchange     |\n"
      "------------------------------------\n\n"
      " Replica exchange : Yes\n Type : 0\n Intervalle : 0.1\n Nombre de replicas : 4\n Periode : 100\n"
      " Biais adaptatif : No\n Taux (%) : 0\n Periode biais : 1\n qq zero : No\n bias pp : No\n\n";
  EXPECT_EQ(run(r), 1) << listing;
  EXPECT_NE(listing.find("Hamiltonian replica exchange runs its 4 replicas as simultaneous simulations, one per "
                         "replica; this run has 1 simulation, must stop"),
            std::string::npos)
      << listing;
}

}  // namespace
}  // namespace quendar::test
