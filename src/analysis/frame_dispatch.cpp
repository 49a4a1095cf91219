// The rows of the replay's analyses: set-up before the first frame, the per-frame
// sequence, and the end sequence after the last frame (summaries, the end-of-run calls
// of the analyses, the report files, the closing of their files).
#include "analysis/frame_dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/aggregate.hpp"
#include "analysis/alchemy_replay.hpp"
#include "analysis/chelation.hpp"
#include "analysis/counter_ions.hpp"
#include "analysis/environment_potential.hpp"
#include "analysis/site_potential.hpp"
#include "geometry/rmsd_reference.hpp"
#include "base/errors.hpp"
#include "energy/engine.hpp"
#include "freeenergy/umbrella.hpp"
#include "geometry/inertia.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "lists/list_driver.hpp"
#include "output/geom_monitor.hpp"
#include "output/text_fields.hpp"
#include "single/ncorps.hpp"
#include "single/pair_energy.hpp"
#include "state/constants.hpp"

namespace quendar {

void ReplayRun::missing(const std::string& what) {
  if (noted.insert(what).second) note(what);
}

namespace {

const std::string dashed80(80, '-');

// Names of the analyses this build does not have yet; each row of one analysis says the
// same name, so that it is printed once.
constexpr const char* n_phb = "The hydrogen-bond distribution file .phb";

// Largest box length of a periodic system, 0 for an isolated one.
double largest_box(const Partage& p) {
  if (!p.cbox && !p.cboxs) return 0.0;
  return std::max({p.dlx, p.dly, p.dlz});
}

void set_bins(ReplayRun& r) {
  AnalyseBins& b = r.bins;
  b = AnalyseBins{};
  b.dpreca = double(b.maxdia) / constants::pi;
  const double half = 0.5 * largest_box(r.p);
  b.rdistri = std::max(50.0, half);
  b.maxdis = half <= 50.0 ? 5000 : int32_t(std::lround(100.0 * half));
}

// Profiles along an axis: half the box along it (periodic), else the bubble radius
// when it is at least 10 Å; 100 bins per Å.
void setup_axial(ReplayRun& r) {
  const Themes t(r.p);
  axial_setup(t.sopt, t.box, r.p.rbulle, r.axe);
}

// The two-dimensional map of the aggregate analysis over restraint entries m and m+1
// (100 bins each), when two entries are there; a range that is empty or reversed has
// no bins to give and is refused.
void setup_aggregates(ReplayRun& r) {
  const Partage& p = r.p;
  r.numex = open_named(p.nom3, ".agr", io::Status::unknown, io::Form::formatted);
  r.maxah1 = r.maxah2 = 1;
  r.d1_prec = r.d2_prec = 1.0;
  if (p.mctora - p.mctorr >= 2) {
    const int32_t m = p.mctorr + 1;
    for (int32_t k : {m, m + 1})
      if (!(p.ocmeg(3, k) > p.ocmeg(2, k)))
        fatal("(/,' Aggregate map: the range of restraint ',i0,' is empty, from ',f12.4,' to ',f12.4,/)", k,
              p.ocmeg(2, k), p.ocmeg(3, k));
    r.d1_prec = (p.ocmeg(3, m) - p.ocmeg(2, m)) / 100.0;
    r.d2_prec = (p.ocmeg(3, m + 1) - p.ocmeg(2, m + 1)) / 100.0;
    r.maxah1 = int32_t(std::lround((p.ocmeg(3, m) - p.ocmeg(2, m)) / r.d1_prec));
    r.maxah2 = int32_t(std::lround((p.ocmeg(3, m + 1) - p.ocmeg(2, m + 1)) / r.d2_prec));
  }
  r.nahist = Array<int32_t, 2>(Range(0, r.maxah1), Range(0, r.maxah2));
}

void setup_solvent(ReplayRun& r) {
  Partage& p = r.p;
  solvent_setup(r.bins, r.solvent);
  const int32_t maxmol = std::max(p.maxmol, 1);
  for (Array<int32_t, 1>* a : {&r.ntau, &r.neven, &r.ncn}) *a = Array<int32_t, 1>(Range(maxmol));
  GeometryState& geo = p;
  geo.pmoy_x = geo.pmoy_y = geo.pmoy_z = 0.0;
}

void setup_potential(ReplayRun& r) {
  r.vpot = Array<double, 1>(Range(r.p.ntot_part));
  r.eelec = Array<double, 1>(Range(r.p.ntot_partc));
  r.numpot = open_named(r.p.nom3, ".pot", io::Status::unknown, io::Form::formatted);
}

// The energy step: a full evaluation, whose induced dipoles (by site) replace the
// stored ones of the frame, scattered to their particles; or a rebuild of the lists.
void energy_step(ReplayRun& r) {
  Partage& p = r.p;
  if (r.cinite) {
    EnergyEngine engine{p};
    evaluate(engine, EnergyFrame{r.xd}, EnergyRequest{}, r.energy, r.gr);
    r.pm1.fill(0.0);
    for (int32_t j = 1; j <= p.ntot_part; ++j) {
      const int32_t k = p.natpol_inv(j);
      if (k != 0)
        for (int c = 0; c < 3; ++c) r.pm1(3 * j - 2 + c) = p.p1(3 * k - 2 + c);
    }
  } else {
    p.cstnew = true;
    rordre(p, true, r.xd);
  }
}

// The frame's total dipole (the system dipole takes the induced dipoles by site) and
// its values into the run sums.
void frame_totals(ReplayRun& r) {
  Partage& p = r.p;
  Array<double, 1> pm_site{Range(p.ntot_partc)};
  for (int32_t j = 1; j <= p.ntot_part; ++j) {
    const int32_t k = p.natpol_inv(j);
    if (k != 0)
      for (int c = 0; c < 3; ++c) pm_site(3 * k - 2 + c) = r.pm1(3 * j - 2 + c);
  }
  const Themes t(p);
  system_dipole(t.cnt, t.arr, t.geo, true, r.xd, pm_site);
  r.values.vddyn = p.vddyn;
  replay_add(r.sums, r.values);
}

void frame_header(ReplayRun& r) {
  io::put(r.p.numdata, "(a80)", dashed80);
  io::put(r.p.numdata, "(/,'> Iteration ',i8,/)", r.nni);
}

void frame_ncorps(ReplayRun& r) {
  double etot = 0.0;
  ncorps(r.p, r.xd, r.gr, etot, r.p.numdata);
}

void local_dipoles(ReplayRun& r, bool report) {
  const Themes t(r.p);
  mean_local_dipole(report, t.fopt, t.st, t.sc, r.xd, r.pm1, r.ldip, r.p.stdout_mult_file);
}

// The potential and field at every particle of the frame, with its own dipoles; the
// .pot frame of every centre when no aggregate is cut out (the extraction writes its
// aggregate's otherwise).
void frame_potential(ReplayRun& r) {
  Themes t(r.p);
  const PotentialInputs in{t.fopt, t.eopt, t.topt, t.chk, t.pt, t.st, t.top, t.ls, t.ew};
  poten(r.p.stdout_mult_file, in, t.damp, r.xd, r.pm1, r.vpot, r.eelec);
  if (!r.p.canex && !r.p.canexq) site_potential_frame(r.numpot, t.topt, t.st, r.vpot, r.eelec);
}

// The aggregate of the frame, its map over the first two analysed coordinates at
// maxah bins across each range.
void frame_extract(ReplayRun& r) {
  Partage& p = r.p;
  double d1 = 0.0, d2 = 0.0;
  if (p.mctora - p.mctorr >= 2) {
    const int32_t m = p.mctorr + 1;
    d1 = r.maxah1 / (p.ocmeg(3, m) - p.ocmeg(2, m));
    d2 = r.maxah2 / (p.ocmeg(3, m + 1) - p.ocmeg(2, m + 1));
  }
  const Themes t(p);
  extract(t.fopt, t.topt, t.copt, t.st, t.top, t.rt, t.ls, r.maxah1, r.maxah2, r.xd, r.pm1, r.vpot, r.eelec, r.nahist,
          d1, d2, r.numex, r.numpot);
}

void close_unit(int32_t& u) {
  if (u > 0) io::close(u);
  u = 0;
}

// The local frame of the first constrained class needs its two frame atoms.
void setup_local_frame(ReplayRun& r) {
  if (!class_frame_ready(r.p))
    fatal("(/,' Local coordinates of the first constrained class: the class has no local frame',"
          "' (it needs two frame atoms), must stop',/)");
  r.cla = LocalFrameSums{};
}

// The monitor's distances and angles of the frame; the angles are summed (the monitor
// switches itself off when it has nothing to follow).
void frame_monitor(ReplayRun& r) {
  Partage& p = r.p;
  gmdyn(r.xd, p.maxgm, p.nrefgm, p, p.cangm, p.out_gm);
  if (p.cangm) avegm_add(r.avegm, p.maxgm, p.out_gm.vgm, r.log ? p.numdata : 0);
}

void end_ncorps(ReplayRun& r) {
  Partage& p = r.p;
  const int32_t out = p.stdout_mult_file;
  ncorps_means(p, p.ngroup, r.sums.niter);
  ncorps_tables(out, p, p, mesoscopic_pair(p, p.natc > p.nato));
  if (p.cana_pair)
    pair(p, true, r.xd, r.pm1, r.gr);
  else
    io::put(out, "(a)", "");
}

// The solvent structure of the frame: around the centres, with the periodic images in
// a periodic box.
void frame_solvent(ReplayRun& r) {
  const Partage& p = r.p;
  const Themes t(r.p);
  const SolventView v{t.sopt, t.fopt, t.st, t.top, t.grp, t.ls};
  anawat(v, r.bins, p.cbox, p.cfirst_ana, r.xd, r.pm1, r.solvent, p.stdout_mult_file);
  if (p.rpop > 0.0 && r.log) io::put(p.numdata, "(/,' Nombre de proches voisins eau : ',i6,/)", r.solvent.nclose);
}

// The radial distribution, with the density of the solvent (waters, or the particles
// after the atoms) over the mean volume of the frames for a periodic system.
void end_gdi(ReplayRun& r) {
  const Partage& p = r.p;
  const int32_t neau = p.natc > p.nato ? p.natc - p.nato + 1 : p.nwf - p.nwi + 1;
  const double rho = r.cnb ? 0.0 : neau / (r.sums.vmoy / r.sums.niter);
  write_gdi(p.nom3, r.bins, r.solvent, r.sums.niter, rho, p.nanad(2) == 3);
}

void end_water_dipoles(ReplayRun& r) {
  const Partage& p = r.p;
  const GeometryState& geo = p;
  water_dipole_report(p.stdout_mult_file, r.sums, geo.pmoy_x, geo.pmoy_y, geo.pmoy_z, r.solvent.water, !r.cnb,
                      p.natc == p.nato, p.nwf - p.nwi + 1);
}

// The populated bins of the aggregate map, when the map was set up over two restraint
// entries; then the aggregate file is closed.
void end_aggregates(ReplayRun& r) {
  const Partage& p = r.p;
  if (p.mctora - p.mctorr >= 2) {
    const int32_t m = p.mctorr + 1;
    his_file(p.nom3, r.nahist, p.ocmeg(2, m), r.d1_prec, p.ocmeg(2, m + 1), r.d2_prec);
  }
  close_unit(r.numex);
}

// The RMSD of the frame to the reference (moving the frame into the reference frame
// for the displacements), its log line and sums, then the centres of the elements.
void frame_rmsd(ReplayRun& r) {
  Partage& p = r.p;
  const Themes t(p);
  r.rmsd = rmsdyn(t.cnt, t.arr, t.ls, t.geo, true, p.celem_rmsd, r.xd, p.xave);
  if (p.canrm) {
    if (r.log) io::put(p.numdata, "(' RMSD : ',f8.4,/)", r.rmsd);
    r.rmsmoy += r.rmsd;
    r.rmsmoy2 += r.rmsd * r.rmsd;
  }
  if (p.celem_rmsd) xdeviation(t.topt, t.top, t.arr, true, p.numdata, p.stdout_mult_file, r.xd, r.xmean_dev, r.xmean_dev2);
}

// The mean position and the spread of every element centre over the frames.
void end_displacements(ReplayRun& r) {
  const double n = std::max(r.sums.niter, 1);
  for (int64_t k = 1; k <= r.xmean_dev.size(); ++k) {
    const double mean = r.xmean_dev(k) / n;
    const double var = r.xmean_dev2(k) / n - mean * mean;
    r.xmean_dev(k) = mean;
    r.xmean_dev2(k) = var > 0.0 ? std::sqrt(var) : 0.0;
  }
  const Themes t(r.p);
  xdeviation(t.topt, t.top, t.arr, false, r.p.numdata, r.p.stdout_mult_file, r.xd, r.xmean_dev, r.xmean_dev2);
}

// The mean RMSD over the frames, and the RMSD of the mean structure (the mean of the
// superposed coordinates of the selected atoms).
void end_rmsd(ReplayRun& r) {
  Partage& p = r.p;
  const double n = std::max(r.sums.niter, 1);
  const double mean = r.rmsmoy / n;
  const double var = r.rmsmoy2 / n - mean * mean;
  Array<double, 1> xmean(Range(3 * std::max(p.natc, p.nato)));
  for (int32_t j = 1; j <= 3 * p.nato; ++j) xmean(j) = p.xave(2 * j - 1) / n;
  const Themes t(p);
  const double aver = rmsdyn(t.cnt, t.arr, t.ls, t.geo, false, false, xmean, p.xave);
  const int32_t out = p.stdout_mult_file;
  io::put(out, "(/,7x,a15,f10.3,a5,f8.3)", " <RMSD_traj> : ", mean, " +/- ", var > 0.0 ? std::sqrt(var) : 0.0);
  io::put(out, "(/,7x,a15,f10.3)", " <RMSD_aver> : ", aver);
}

ClusterView cluster_view(Partage& p) {
  const Themes t(p);
  return {t.topt, t.fopt, t.st, t.top, t.ls};
}

using R = const ReplayRun&;

const DispatchRow rows[] = {
    // Set-up, before the first frame.
    {Step::setup, "xmean_dev", [](R r) { return r.p.celem_rmsd; },
     [](ReplayRun& r) {
       const Range n(3 * std::max(r.p.num_elem_rmsd, 1));
       r.xmean_dev = Array<double, 1>(n), r.xmean_dev2 = Array<double, 1>(n);
     }},
    {Step::setup, "def", [](R r) { return r.p.caden; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       r.den = density_setup(r.p.stdout_mult_file, t.st, t.top, r.p.nom3);
     }},
    {Step::setup, "avegm", [](R r) { return r.p.cangm; },
     [](ReplayRun& r) { r.avegm.assign(size_t(2 * r.p.maxgm * r.p.maxgm), 0.0); }},
    {Step::setup, "rm", [](R r) { return r.p.canli; }, [](ReplayRun& r) { r.lind = lindemann_setup(r.p); }},
    {Step::setup, "prob", [](R r) { return r.p.cadis && r.p.mctorp(0) >= 1; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       wham_window(t.sopt, t.copt, t.rt, r.p.cstore_cftor, r.p.inom, r.prob);
     }},
    {Step::setup, "xave", [](R r) { return r.p.canrm || r.p.celem_rmsd; },
     [](ReplayRun& r) { r.p.xave.allocate(Range(6 * std::max(r.p.nato, 1))); }},
    {Step::setup, "phipsi", [](R r) { return r.p.cmphi; }, [](ReplayRun& r) { phipsi_grids(r.p, r.phi); }},
    {Step::setup, "localncorps", [](R r) { return r.p.canae; },
     [](ReplayRun& r) { static_cast<NcorpsSums&>(r.p) = NcorpsSums{}; }},
    {Step::setup, "_tra.pdb", [](R r) { return r.p.cexpdb; },
     [](ReplayRun& r) { r.nupdb = open_named(r.p.nom3, "_tra.pdb", io::Status::unknown, io::Form::formatted); }},
    {Step::setup, "analyse", [](R) { return true; }, set_bins},
    {Step::setup, "axial", [](R r) { return r.p.caxial_dens; }, setup_axial},
    {Step::setup, ".agr", [](R r) { return r.p.canex; }, setup_aggregates},
    {Step::setup, "analyse_clustering", [](R r) { return r.p.ccluster; },
     [](ReplayRun& r) {
       r.clu = ClusterAnalysis{};
       analyse_clustering(cluster_view(r.p), r.clu, 0, 0.0, r.xd, r.p.numdata, r.p.stdout_mult_file);
     }},
    {Step::setup, "gdoo", [](R r) { return r.p.canaw; }, setup_solvent},
    {Step::setup, "xa", [](R r) { return r.p.cancla; }, setup_local_frame},
    {Step::setup, ".pot", [](R r) { return r.p.capot; }, setup_potential},

    // Every analysed frame. The energy step comes first, so that the residue pairs and
    // every later analysis see the lists and dipoles of this frame.
    {Step::frame, "alchem", [](R r) { return r.alchemy; }, alchemy_replay},
    {Step::frame, "energy", [](R r) { return r.cinite || r.cordre; }, energy_step},
    {Step::frame, "totals", [](R) { return true; }, frame_totals},
    {Step::frame, "pair", [](R r) { return r.p.cana_pair; },
     [](ReplayRun& r) { pair(r.p, false, r.xd, r.pm1, r.gr); }},
    {Step::frame, "mphi", [](R r) { return r.p.cmphi; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       mphi(t.fopt, t.copt, t.sopt, t.rt, t.geo, t.dec, r.phi, r.xd, r.p.numdata);
     }},
    {Step::frame, "catsol", [](R r) { return r.p.cancio; }, [](ReplayRun& r) { catsol(r.p, true, r.xd, r.pm1); }},
    {Step::frame, "cancla", [](R r) { return r.p.cancla; },
     [](ReplayRun& r) { local_frame_add(r.p, r.p, r.xd, r.cla); }},
    {Step::frame, "iteration", [](R r) { return r.log; }, frame_header},
    {Step::frame, "ncorps", [](R r) { return r.log && r.p.canae; }, frame_ncorps},
    {Step::frame, "dchelat", [](R r) { return r.log && r.p.canch; }, [](ReplayRun& r) { dchelat(r.p.numdata, r.p); }},
    {Step::frame, "rmsdyn", [](R r) { return r.p.canrm || r.p.celem_rmsd; }, frame_rmsd},
    {Step::frame, "gmdyn", [](R r) { return r.p.cangm; }, frame_monitor},
    {Step::frame, "lindet", [](R r) { return r.p.canli; }, [](ReplayRun& r) { lindet(r.xd, r.lind); }},
    {Step::frame, "mean_values", [](R r) { return r.p.cmean_values_seg; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       mean_values(t.fopt, t.top, t.arr, r.seg, true, r.xd, r.pt, r.pm1, r.p.numdata);
     }},
    {Step::frame, "wham", [](R r) { return r.p.cadis && !r.p.cstore_cftor; },
     [](ReplayRun& r) { wham(true, wham_inputs(Themes(r.p)), r.xd.data(), r.ndimprob, r.prob, r.gmoy_pmf); }},
    {Step::frame, "poten", [](R r) { return r.p.capot; }, frame_potential},
    {Step::frame, "extract", [](R r) { return r.p.canex; }, frame_extract},
    {Step::frame, "analyse_clustering", [](R r) { return r.p.ccluster; },
     [](ReplayRun& r) {
       analyse_clustering(cluster_view(r.p), r.clu, 1, r.timei - r.timei_old, r.xd, r.p.numdata,
                          r.p.stdout_mult_file);
     }},
    {Step::frame, "anawat", [](R r) { return r.p.canaw; }, frame_solvent},
    {Step::frame, "mean_local_dipole", [](R) { return true; }, [](ReplayRun& r) { local_dipoles(r, false); }},
    {Step::frame, "dlocal", [](R r) { return r.p.caden; },
     [](ReplayRun& r) {
       LocalDensity& d = r.den;
       const Themes t(r.p);
       dlocal(t.mopt, t.en, t.st, t.sopt, t.sv, d.frame, d.maxlres, d.mdims, d.num_chi, r.xd, r.pm1, d.ndensw,
              d.chi_resid, d.densp);
     }},
    {Step::frame, "axesol", [](R r) { return r.p.caxial_dens; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       axesol(t.sopt, t.st, t.top, t.grp, r.xd, r.pm1, r.axe);
     }},

    // After the last frame.
    {Step::end, "wham", [](R r) { return r.p.cadis && r.p.cstore_cftor; },
     [](ReplayRun& r) { wham(true, wham_inputs(Themes(r.p)), r.xd.data(), r.ndimprob, r.prob, r.gmoy_pmf); }},
    {Step::end, ".gdi", [](R r) { return r.p.canaw; }, end_gdi},
    {Step::end, ".gda", [](R r) { return r.p.canaw && r.p.calin; },
     [](ReplayRun& r) { write_gda(r.p.nom3, r.bins, r.solvent, r.sums.niter); }},
    {Step::end, ".axe", [](R r) { return r.p.caxial_dens; },
     [](ReplayRun& r) { write_axe(r.p.nom3, r.axe, r.sums.niter, !r.cnb); }},
    // No analysis fills the hydrogen-bond distribution: its file is not written.
    {Step::end, ".phb", [](R r) { return r.p.canlh; }, [](ReplayRun& r) { r.missing(n_phb); }},
    {Step::end, ".cla", [](R r) { return r.p.cancla; },
     [](ReplayRun& r) { cla_files(r.p.nom3, r.p, r.cla, r.sums.niter, r.p.out_frames); }},
    {Step::end, "mean_values", [](R r) { return r.p.cmean_values_seg; },
     [](ReplayRun& r) {
       const Themes t(r.p);
       mean_values(t.fopt, t.top, t.arr, r.seg, false, r.xd, r.pt, r.pm1, r.p.stdout_mult_file);
     }},
    {Step::end, "summary", [](R) { return true; },
     [](ReplayRun& r) { replay_summary(r.p.stdout_mult_file, r.sums, r.cnb, r.p.natc > r.p.nato, r.p); }},
    {Step::end, "ncorps", [](R r) { return r.p.canae; }, end_ncorps},
    {Step::end, "pair", [](R r) { return r.p.cana_pair && !r.p.canae; },
     [](ReplayRun& r) {
       element_list(r.p.stdout_mult_file, r.p);
       pair(r.p, true, r.xd, r.pm1, r.gr);
     }},
    {Step::end, "xdeviation", [](R r) { return r.p.celem_rmsd; }, end_displacements},
    {Step::end, "rmsdyn", [](R r) { return r.p.canrm; }, end_rmsd},
    {Step::end, "avegm", [](R r) { return r.p.cangm; },
     [](ReplayRun& r) { avegm_table(r.p.stdout_mult_file, r.avegm, r.p.maxgm, r.sums.niter); }},
    {Step::end, "epsilon", [](R r) { return r.p.canaw; }, end_water_dipoles},
    {Step::end, ".den", [](R r) { return r.p.caden; },
     [](ReplayRun& r) { density_report(r.p, r.p, r.den, r.xd, r.p.xave, r.p.xirms, r.sums.niter, r.p.nom3); }},
    {Step::end, "mean_local_dipole", [](R) { return true; }, [](ReplayRun& r) { local_dipoles(r, true); }},
    {Step::end, "lindem", [](R r) { return r.p.canli; },
     [](ReplayRun& r) { lindem(r.p.stdout_mult_file, r.sums.niter, r.lind); }},
    {Step::end, ".his", [](R r) { return r.p.canex; }, end_aggregates},
    {Step::end, "close .pot", [](R r) { return r.p.capot; }, [](ReplayRun& r) { close_unit(r.numpot); }},
    {Step::end, "bassin_map", [](R r) { return r.p.cmphi; }, [](ReplayRun& r) { bassin_map(r.p, r.phi, r.p.nom3); }},
    {Step::end, "analyse_clustering", [](R r) { return r.p.ccluster; },
     [](ReplayRun& r) {
       analyse_clustering(cluster_view(r.p), r.clu, 2, 0.0, r.x, r.p.numdata, r.p.stdout_mult_file);
     }},
    {Step::end, "close _tra.pdb", [](R r) { return r.p.cexpdb; }, [](ReplayRun& r) { close_unit(r.nupdb); }},
};

}  // namespace

std::span<const DispatchRow> dispatch_rows() { return rows; }

void replay_switches(ReplayRun& r) {
  const Partage& p = r.p;
  r.cnb = !p.cbox && !p.cboxs;
  r.log = p.canae || p.canch || p.canrm || p.cmphi || p.ccluster || p.cmean_values_seg || p.rpop > 0.0 ||
          (p.canaw && p.calin) || p.n_alchem == 4;
  r.cinite = p.caden || p.cmean_values_seg;
  r.cordre = !r.cinite && (p.canae || p.capot || p.cana_pair || p.canlh);
}

void dispatch(Step step, ReplayRun& r, const std::function<void(const DispatchRow&)>& call) {
  for (const DispatchRow& row : rows) {
    if (row.step != step || !row.on(r)) continue;
    if (call)
      call(row);
    else
      row.run(r);
  }
}

}  // namespace quendar
