#include "driver/quendar_main.hpp"

#include <memory>

#include <pwd.h>
#include <unistd.h>

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <new>
#include <cmath>
#include <ctime>
#include <omp.h>

#include <string>

#include "analysis/aggregate.hpp"
#include "analysis/counter_ions.hpp"
#include "analysis/environment_potential.hpp"
#include "analysis/trajectory_replay.hpp"
#include "analysis/site_potential.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "driver/banner.hpp"
#include "driver/global_counts.hpp"
#include "dynamics/integrator_plan.hpp"
#include "dynamics/maindyna.hpp"
#include "dynamics/random_streams.hpp"
#include "energy/engine.hpp"
#include "geometry/inertia.hpp"
#include "energy/report.hpp"
#include "ewald/fft_mesh.hpp"
#include "forcefield/rffm.hpp"
#include "freeenergy/palchem.hpp"
#include "freeenergy/umbrella.hpp"
#include "input/alc_list.hpp"
#include "input/environment.hpp"
#include "input/parameter_file.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/structure_writers.hpp"
#include "restraints/restraint_table.hpp"
#include "single/optimise.hpp"
#include "single/covariance_file.hpp"
#include "single/quench_scan.hpp"
#include "single/relaxation.hpp"
#include "single/vibrations.hpp"
#include "single/ncorps.hpp"
#include "single/pair_energy.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "structure/centre_order.hpp"
#include "structure/structure_reader.hpp"
#include "structure/setup.hpp"

namespace quendar {

namespace {

// Values of the main program that live for the whole run.
struct MainRun {
  std::string ficarg = std::string(1024, ' ');
  std::string ficdon = std::string(1024, ' ');
  std::string namehost = std::string(1024, ' ');
  std::string username = std::string(1024, ' ');
  int32_t mpid = 0;
  bool cmpi = false;
  bool cdatold = false;
  std::string cwork2_old = "   ";
  bool csttor_old = false;
  // Options the set-up checks of a structure adjust to that structure (the real-space
  // cut-off and dielectric of an isolated system, the cut-offs fitted into a box, the
  // method of a periodic one): every structure starts from them as read.
  struct ReadOptions {
    double rlimg2 = 0.0, rpol1 = 0.0, cdielec = 0.0;
    bool cfmm = false, cfmm_new = false, cfull_alc = false;
  } read;
  double etot = 0.0, grad = 0.0;
  int32_t nfic = 0;
  int32_t ndimprob = 1;
  Array<double, 2> prob, gmoy_pmf;
};

// The thread group size for memory placement asked for by QUENDAR_NUM_NUMATHREADS,
// or 0 when it is not set (or not a number).
int32_t numa_threads_override() {
  int32_t n = 0;
  bool flag = false;
  int_env("QUENDAR_NUM_NUMATHREADS", n, flag);
  return flag ? n : 0;
}

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

void fill_date(Table<int32_t, 1, 12>& date) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  date(1) = tm.tm_year + 1900;
  date(2) = tm.tm_mon + 1;
  date(3) = tm.tm_mday;
  date(4) = static_cast<int32_t>(tm.tm_gmtoff / 60);
  date(5) = tm.tm_hour;
  date(6) = tm.tm_min;
  date(7) = tm.tm_sec;
  date(8) = static_cast<int32_t>(ms.count());
}

std::string login_name() {
  char buf[256];
  if (getlogin_r(buf, sizeof buf) == 0) return buf;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  if (const char* u = std::getenv("USER")) return u;
  return "";
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Whether one of the three work codes names `w`.
bool any_slot(const FileOptions& fopt, WorkType w) {
  return fopt.work == w || fopt.work1 == w || fopt.work2 == w;
}

void start_up(Partage& p, MainRun& r) {
  p.n_vec_length = 4;
  p.stdout_mult_file = 6;
  // Until a structure's listing is open, a message has no listing to go to: it goes to
  // standard error alone.
  set_message_unit(io::stderr_unit);
  parallel.nrampi = 0;
  p.cenergy_alc = false;
  p.dashed80 = std::string(80, '-');
  p.blanck_line_80 = std::string(80, ' ');
  p.atomf.fill(std::string(8, ' '));
  std::fesetround(FE_TONEAREST);
  p.pi = constants::pi;
  p.pi2 = constants::pi2;
  p.dpir = constants::dpir;
  p.pir = constants::pir;
  r.namehost = padded(host_name(), 1024);
  r.mpid = static_cast<int32_t>(getpid());
  r.username = padded(login_name(), 1024);
  p.cnom.fill(std::string(1024, ' '));
  p.donnee = padded("donnee", 1024);
  p.nalch = 0;
  p.nitalch_mpi = 1;
  p.ndim_val_1 = 1;
  p.n_rep_type = 0;
  p.cdat = p.c_rep_exc = p.calch = p.camd_pot = p.camd_tor = p.camd_pot_ns = false;
}

void pmf_arrays(const FileOptions& fopt, const SolventAnalysisOptions& sopt, MainRun& r) {
  const int32_t nfile = std::max(fopt.nfile, 1);
  if (!sopt.cadis) {
    r.prob.allocate(nfile, 1);
    r.gmoy_pmf.allocate(nfile, 1);
    return;
  }
  // One window per structure: bins 0..ndimprob (over two coordinates the grid of bin
  // pairs), each coordinate's reference value and force constant in rows -2m .. -1.
  r.ndimprob = pmf_last_bin(sopt);
  r.prob.allocate(Range(-2 * sopt.mctorp(0), r.ndimprob), nfile);
  r.gmoy_pmf.allocate(Range(0, r.ndimprob), nfile);
}

// Every structure starts with the first-call switches at their initial values, no
// restraint entries and no metal solvent.
void reset_structure_switches(Partage& p) {
  p.reset<FirstCallSwitches>();
  p.mctorr = p.mctorf = p.mctora = p.mctor = 0;
  p.cmetsol = false;
}

// Every component the report prints must be a number: a NaN or an infinity in
// any of them stops the run rather than being printed as a result.
void check_finite(const EnergyState& en, double etot, double grad) {
  const struct {
    double v;
    const char* label;
  } comp[] = {{en.ebond, "stretching"},  {en.eang, "bending"},        {en.etor, "torsion"},
              {en.etimp, "improper"},    {en.est, "stretch-torsion"}, {en.ewint, "intra water"},
              {en.erep, "repulsion"},    {en.eqq, "Coulomb"},         {en.epol, "polarization"},
              {en.edir, "direct"},       {en.ereac, "reciprocal"},    {en.eself, "self"},
              {en.elh, "hydrogen bond"}, {en.ereplh, "hydrogen-bond repulsion"},
              {en.eslh, "strong hydrogen bond"}, {en.etcm, "charge transfer"}, {en.e3tc, "three-body charge transfer"},
              {en.ephob, "dispersion"},  {en.elrc_vdw, "dispersion long-range correction"},
              {en.esol, "intra solvent"}, {en.ecoup, "solute-solvent"}, {en.efix, "constraint"},
              {etot, "total"},           {grad, "gradient"}};
  for (const auto& c : comp)
    if (!std::isfinite(c.v)) fatal("(//,' Error : ',a,' energy is not a finite number, must stop',//)", c.label);
}

// Energy of the current coordinates and its report; with_inertia after a work that
// moved the structure turns it into its inertia frame. A periodic structure stays in
// its cell's frame: turned, its coordinates would no longer fit the axis-aligned box.
void evaluate(Partage& p, MainRun& r, bool with_inertia) {
  Themes t(p);
  EnergyEngine engine{p};
  EnergyResult res;
  evaluate(engine, EnergyFrame{p.g_x}, EnergyRequest{}, res, p.gr);
  r.etot = res.etot;
  graval(t.st, t.dyn, p.gr, r.grad, "main");
  check_finite(t.en, r.etot, r.grad);
  system_dipole(t.st, t.st, t.geo, false, p.g_x, p.p1);
  if (with_inertia && !(p.cbox || p.cboxs))
    inertie(t.mopt, t.en, t.st, t.geo, false, 1, p.natc, 3 * p.natc, p.cmatom, p.g_x);
  presen(p.stdout_mult_file, t.eopt, t.dopt, t.copt, t.run, t.st, t.ff, t.grp, t.en, t.geo, t.pol, r.cmpi, r.etot,
         r.grad);
}

// The potential map of the structure: the potential and field at every particle,
// written to <structure>.pot, as the environment of the extracted aggregate with
// its .agr frame when the extraction is on, else at every centre.
void potential_block(Partage& p) {
  Themes t(p);
  int32_t numpot = 0, numex = 0;
  nficout(4, numpot);
  const int64_t n = std::max(p.ntot_part, 1);
  Array<double, 1> vpot(n), eelec(3 * n);
  // The sums read each particle's own dipole; the solver keeps them by site.
  Array<double, 1> pm = particle_dipoles(t.st, p.p1);
  std::string nompot, nomex;
  namefic(1024, p.nom3, ".pot", nompot);
  open_output(numpot, trim(nompot));
  const PotentialInputs in{t.fopt, t.eopt, t.topt, t.chk, t.pt, t.st, t.top, t.ls, t.ew};
  poten(p.stdout_mult_file, in, t.damp, p.g_x, pm, vpot, eelec);
  if (p.canex) {
    nficout(5, numex);
    namefic(1024, p.nom3, ".agr", nomex);
    open_output(numex, trim(nomex));
    Array<int32_t, 2> nd(Range(0, 1), Range(0, 1));
    extract(t.fopt, t.topt, t.copt, t.st, t.top, t.rt, t.ls, 2, 2, p.g_x, pm, vpot, eelec, nd, 0.0, 0.0, numex, numpot);
    io::close(numex);
  } else if (!p.canexq) {
    site_potential_frame(numpot, t.topt, t.st, vpot, eelec);
  }
  io::close(numpot);
}

void seed_streams() {
  const int64_t width = std::max(parallel.nlproc, parallel.nmaxthreads);
  bool failed = false;
  run_stopped first(0);
#pragma omp parallel num_threads(team())
  {
    const double seed = 2.0 * static_cast<double>(width * parallel.nrampi + omp_get_thread_num()) + 1.0;
    try {
      wellinit(seed);
    } catch (const run_stopped& e) {
#pragma omp critical(quendar_seed)
      if (!failed) {
        failed = true;
        first = e;
      }
    }
  }
  if (failed) throw first;
}

// The computations of the work codes, in their fixed order, once the start
// structure is set up.
void computations(Partage& p, MainRun& r) {
  ScopedTimer compute(Timer::compute_time);
  p.cmem_output = true;
  // A flooding run has nothing to flood with (as its ensemble slot in dynamics): no
  // work type runs it, and it is refused rather than ended after the start energy.
  if (p.work == WorkType::flo) refuse_unbuilt("conformational flooding (flo)");

  if (p.work1 != WorkType::out) evaluate(p, r, false);

  if (p.work == WorkType::ent) {
    const Themes t(p);
    entrop(t.run, t.topt, t.st);
  }
  if (p.work == WorkType::nco) ncorps(p, p.g_x, p.gr, r.etot, p.stdout_mult_file);
  if (p.work == WorkType::opt || p.work2 == WorkType::opt) {
    congra(p, p.g_x, p.gr, r.etot);
    evaluate(p, r, true);
    r.cwork2_old = p.cwork2;
    p.cwork2 = "   ";
    set_work_types(p);
  }
  if (p.work == WorkType::vib || p.work1 == WorkType::vib) mathes(p, p.ntot_partc, p.g_x, p.gr, r.etot);
  if (p.work == WorkType::rel) mainrel(p, p.g_x, r.etot);
  if (p.work == WorkType::dyE || p.work == WorkType::dyT) {
    maindyna(p, r.ficdon, p.g_x);
    evaluate(p, r, true);
  }
  if (any_slot(p, WorkType::QUD)) mainqud(p, p.g_x);
  if (any_slot(p, WorkType::tra)) {
    maintra(p, p.g_x, r.ndimprob, r.prob, r.gmoy_pmf);
  } else {
    if (p.cana_pair) {
      pair(p, false, p.g_x, p.p1, p.gr);
      if (p.cana_pair) pair(p, true, p.g_x, p.p1, p.gr);
    }
    if (p.capot) potential_block(p);
  }
}

void one_structure(Partage& p, MainRun& r) {
  Themes t(p);
  const bool report = perf.c_perfreport;
  const double tstart = walltime();
  fill_date(p.date);
  const Table<int32_t, 1, 12> began = p.date;

  reset_structure_switches(p);
  p.cwork2 = r.cwork2_old;
  set_work_types(p);
  // The set-up switches the stretch-torsion coupling off for a structure that has
  // none; every structure starts again from the option as read.
  p.csttor = r.csttor_old;
  p.rlimg2 = r.read.rlimg2;
  p.rpol1 = r.read.rpol1;
  p.cdielec = r.read.cdielec;
  p.cfmm = r.read.cfmm;
  p.cfmm_new = r.read.cfmm_new;
  p.cfull_alc = r.read.cfull_alc;
  bool nosol = false;
  bool_env("QUENDAR_NO_SOLVENT", nosol);
  p.cnosol = nosol;
  p.nitdyn = 0;
  // Every structure reports the convergence of its own dipole solves.
  p.reset<DipoleStatistics>();
  // A run that skips the energy of the start structure hands 0 to what follows.
  r.etot = 0.0;
  r.grad = 0.0;

  p.nom3 = p.cnom(p.inom);
  nomfic(1024, p.nomrep, p.nom3);
  if (p.cffm_classicm) {
    rffm(p.stdout_mult_file, p, p.nom3);
    p.nom3 = p.cnom(p.inom);
    nomfic(1024, p.nomrep, p.nom3);
  }
  set_message_unit(io::stderr_unit);
  if ((p.crest_alc || p.calch) && p.n_alchem == 0) alc_list(t.aopt, t.run);

  par_initialize(numa_threads_override());

  // The listing of the structure: the standard output, or <name>.out in the work
  // directory when the parameter file was named on the command line.
  const int32_t out = p.stdout_mult_file;
  if (r.cmpi) {
    if (p.cdat) {
      std::string base;
      splitpath(1024, p.nom3, p.dir, base);
      nomfic(1024, p.nomrep, base);
      namefic(1024, base, ".out", base);
      const int rc = io::open_listing(out, trim(base));
      refuse_over_input(rc, base);
      if (rc != 0) {
        // The listing is created, not read: say what stands in its way.
        const std::string dir = trim(p.nomrep).empty() ? std::string(".") : trim(p.nomrep);
        const char* why = ::access(dir.c_str(), F_OK) != 0   ? "the work directory does not exist"
                          : ::access(dir.c_str(), W_OK) != 0 ? "the work directory is not writable"
                                                            : "the file cannot be created there";
        fatal("(//,' Erreur : fichier inexistant ',a120,/,' The listing cannot be created in ',a,': ',a,//)", base,
              dir, why);
      }
    }
    set_message_unit(out);
    write_startup_banner(out);
    report_data_types(out);
    write_run_header(out, t.run, t.fopt, r.username, r.mpid, r.namehost, r.ficdon);
    if (parallel.nlproc > 1 && parallel.nthreads == 1) {
      io::put(out, "(/,'Quendar error: FMM option requires at least 2 threads when used with 2 or more MPI tasks.',/)");
      shutdown0("quendar_main", __LINE__);
    }
  }
  par_initialize_io();

  malloc_zero();
  // The run timer spans the structure; the start-up timer ends where the
  // computations begin (or with the structure when it is only converted).
  if (report) {
    timers_resume(Timer::quendar_time);
    timers_resume(Timer::startup_time);
  }
  {
    ScopedTimer read(Timer::read_time);
    rxyzf(reader_view(t), false, false);
  }
  gbl_init_scalars(t.dom, t.ff, t.run, t.st);
  // A small structure keeps fewer threads busy than the host allows: its set-up and
  // its computations run on as many as its particles need.
  if (par_fit_to_work(p.ntot_part) && r.cmpi) write_work_fit(out, parallel.fit);
  // The streams of the threads the structure runs on, once their number is known (the
  // reading draws no numbers).
  seed_streams();

  const bool conversion =
      p.work == WorkType::pdb || p.work == WorkType::mol || p.work == WorkType::bin;
  if (conversion) p.cftor = false;

  if (!conversion) {
    {
      ScopedTimer setup(Timer::defpar_time);
      defpar(p, r.cmpi, r.nfic, p.g_x, alchemy_setup);
    }
    if (p.cancio) {
      // Only the charges place the ions: the dipoles are zero at this point.
      p.p1.fill(0.0);
      Array<double, 1> pm(3 * static_cast<int64_t>(std::max(p.natc, 1)));
      pm.fill(0.0);
      catsol(t.st, true, p.g_x, pm);
      // The ions at their new places, against every atom.
      const int32_t nion = counter_ions_for(p.qtot);
      check_contacts(t.con, t.st, p.g_x, p.nato - nion + 1, p.nato);
      // The pseudo-particles too: one of them now stands at an ion's start.
      if (!p.calch) check_solvent_contacts(t.run, t.st, p.g_x);
    }
    gbl_init_scalars(t.dom, t.ff, t.run, t.st);
    gbl_init_arrays();
    if (report) timers_suspend(Timer::startup_time);
    computations(p, r);
  }

  // A conversion writes its structure file only with a trajectory mode: say so when
  // it writes nothing.
  if (conversion && p.noutput == 0 && parallel.pmaster_file(parallel.nrampi))
    io::put(out, "(/,' Conversion ',a3,' : nothing written, the output mode (Mode trajectoire) is 0;',"
                 "' give a mode other than 0 to write the converted structure',/)",
            p.cwork);
  if (p.noutput != 0 && p.work != WorkType::rel) {
    if (p.work == WorkType::pdb || p.work == WorkType::bin || p.corig == "pdb")
      wpdb(true, 4, p.nom3, p.g_x, 0, p, pdb_records(p, p.cwsol, p.npart_level), p.work == WorkType::bin);
    if ((p.corig == "xyz" || p.corig == "XYZ") && p.work1 != WorkType::flo) {
      std::string nom2;
      wmol(true, 4, nom2, p.g_x, r.etot, p, p.cproj_inertia, p.nom3);
    }
  }
  if (p.cftor && p.work != WorkType::tra) vphipsi(torsion_map_records(Themes(p)), true, true, p.g_x, r.etot);

  // The run timers stop with the structure, so that the next one resumes them.
  if (report) {
    if (timers_mod.timer(static_cast<int32_t>(Timer::startup_time), 0).locked)
      timers_suspend(Timer::startup_time);
    timers_suspend(Timer::quendar_time);
  }
  const double tfinal = walltime();
  temps(out, t.run, tstart, tfinal);
  if (r.cmpi) {
    write_began_line(out, began);
    fill_date(p.date);
    write_ended_line(out, p.date);
  }

  par_finalize();
  if (p.cpme) fft_cleanup(t.en);
  if (p.cdat) {
    // The listing is closed: a failure to store it is said on standard error alone.
    set_message_unit(io::stderr_unit);
    io::close(out);
  }
  p.cdat = r.cdatold;
}

int run(Partage& p, int argc, char** argv) {
  Themes t(p);
  MainRun r;
  start_up(p, r);

  if (argc > 1) r.ficarg = padded(argv[1], 1024);
  if (trim(r.ficarg) == "--help") {
    help();
    return 0;
  }
  r.ficdon = r.ficarg;
  p.cdat = !trim(r.ficarg).empty();
  if (!p.cdat) {
    subst_env("QUENDAR_DONNEE", r.ficdon);
    if (trim(r.ficdon).empty()) r.ficdon = p.donnee;
  }

  inits(p, true, r.ficdon);
  // Every file name of the run is formed from the two directories: a blank one
  // would put the listings at the file-system root.
  if (trim(p.nomff).empty())
    fatal("(//,' Error : no force-field directory in ',a,' (section repertoire champ de force), must stop',//)",
          trim(r.ficdon));
  if (trim(p.nomrep).empty())
    fatal("(//,' Error : no work directory in ',a,' (section Repertoire de travail), must stop',//)",
          trim(r.ficdon));
  // A run that would treat no structure computes nothing: that is no success.
  if (p.nfile < 1)
    fatal("(//,' Error : no structure to treat in ',a,' (section Fichiers a analyser), must stop',//)",
          trim(r.ficdon));
  p.mem_avail = mem_budget;
  init_timers();
  r.cdatold = p.cdat;
  r.cwork2_old = p.cwork2;
  r.csttor_old = p.csttor;
  r.read = {p.rlimg2, p.rpol1, p.cdielec, p.cfmm, p.cfmm_new, p.cfull_alc};

  p.mfile.allocate(2, Range(0, parallel.nsimpi));
  defmpi();
  // One process treats the whole structure list.
  p.mfile(1, 0) = 1;
  p.mfile(2, 0) = p.nfile;
  if (!p.calch && !p.c_rep_exc)
    for (int i = 0; i <= 1023; ++i) parallel.pmaster_file(i) = parallel.pmaster(i);
  r.cmpi = parallel.pmaster_file(parallel.nrampi);
  p.nfilei = p.mfile(1, parallel.nrampi);
  pmf_arrays(t.fopt, t.sopt, r);

  for (p.inom = p.mfile(1, parallel.nrampi); p.inom <= p.mfile(2, parallel.nrampi); ++p.inom)
    one_structure(p, r);

  // The last listing is closed: what follows goes to the standard output.
  set_message_unit(io::listing_unit);
  if (p.cftor && p.work != WorkType::tra) vphipsi(torsion_map_records(Themes(p)), false, false, p.g_x, r.etot);
  if (p.cadis) wham(false, wham_inputs(t), p.g_x.data(), r.ndimprob, r.prob, r.gmoy_pmf);
  return 0;
}

// Text on standard error as it stands (a NUL byte in it does not end it).
void to_stderr(const std::string& text) { io::write_unit(io::stderr_unit, text); }

// The closing framed message of the listing (the text after the last blank line),
// framed again, or "" when there is none.
std::string last_message(int32_t unit) {
  const std::string t = io::recent_text(unit, 8192);
  const size_t end = t.find_last_not_of("\n ");
  if (end == std::string::npos) return {};
  const size_t blank = t.rfind("\n\n", end);
  const size_t start = blank == std::string::npos ? 0 : blank + 2;
  return "\n\n" + t.substr(start, end + 1 - start) + "\n\n\n";
}

}  // namespace

int quendar_run(Partage& p, int argc, char** argv) {
  int status = 0;
  try {
    try {
      status = run(p, argc, argv);
    } catch (const std::bad_alloc&) {
      // The platform refused memory: a framed stop, not an abort.
      io::put(message_unit(), "(//,' Error : not enough memory for this structure, must stop',//)");
      throw run_stopped(1, "out of memory");
    } catch (const run_stopped&) {
      throw;
    } catch (const std::exception& e) {
      // Any other failure of the library (a length past its limits) ends the run
      // the same way.
      io::put(message_unit(), "(//,' Error : ',a,', must stop',//)", std::string(e.what()));
      throw run_stopped(1, "error stop");
    }
  } catch (const run_stopped& e) {
    status = e.status;
    // A user who sees the status sees why: the framed message of every stop is on
    // standard error, and on the listing when one is open. A stop that could not
    // print its message (a failed write) carries it; the others printed it on the
    // message unit, which is standard error itself until a listing is open.
    if (!e.message.empty()) {
      if (message_unit() == io::listing_unit) io::put_on_listing(e.message);
      to_stderr(e.message);
    } else if (message_unit() == io::listing_unit) {
      to_stderr(last_message(io::listing_unit));
    }
  }
  if (!io::close_all() && status == 0) {
    status = 1;
    to_stderr(io::write_error());
  }
  return status;
}

int quendar_main(int argc, char** argv) {
  // The simulation record of the run, owned here and passed down: every term, builder
  // and reader takes the parts of it that it reads and writes. It is large, so it
  // lives on the heap.
  const auto sim = std::make_unique<Partage>();
  return quendar_run(*sim, argc, argv);
}

}  // namespace quendar
