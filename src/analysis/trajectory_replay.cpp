// The trajectory replay: frames of <structure>.xvg (and .xvg.bin) in a window of
// iterations, each made the current state (coordinates in the inertia frame of the
// run, momenta, stored induced dipoles, box, the header's energies, the temperature
// from the momenta), summed, and summarised at the end; <structure>.dat logs the
// analysed frames, <structure>_tra.pdb holds them as models.
#include "analysis/trajectory_replay.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "analysis/axial_profiles.hpp"
#include "analysis/solvent_structure.hpp"
#include "analysis/xvg_frames.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/velocities.hpp"
#include "energy/eneri.hpp"
#include "geometry/inertia.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "lists/list_driver.hpp"
#include "output/lab_frame.hpp"
#include "output/structure_writers.hpp"
#include "output/text_fields.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

const std::string dashed80(80, '-');

// Mean and clamped spread of a sum and a sum of squares over n values.
struct Stat {
  double mean, spread;
};
Stat stat(double sum, double sum2, double n) {
  const double m = sum / n;
  const double d = sum2 / n - m * m;
  return {m, d > 0.0 ? std::sqrt(d) : 0.0};
}

// The analyses that run on the replayed frames, by their switches: each says once
// that this build does not have it yet.
void missing_analyses(const Partage& p) {
  const struct {
    bool on;
    const char* what;
  } rows[] = {
      {p.canae, "Energy decomposition of the frames"},
      {p.cana_pair, "Residue-pair energies of the frames"},
      {p.canch, "Ion-ligand pairs of the frames"},
      {p.canrm, "RMS deviation of the frames"},
      {p.celem_rmsd, "Mean displacement of the sub-elements"},
      {p.cangm, "Geometric monitor of the frames"},
      {p.canli, "Lindemann index"},
      {p.cmean_values_seg, "Mean geometrical data of the segments"},
      {p.cadis, "Potential of mean force of the frames"},
      {p.capot, "Electrostatic potential of the frames"},
      {p.canex, "Aggregate extraction"},
      {p.ccluster, "Clustering analysis"},
      {p.cmphi, "Phi/psi map of the frames"},
      {p.cancio, "Counter-ion placement on the frames"},
      {p.cancla, "Local frame of the constrained class"},
      {p.caden, "Local solvent density"},
      {p.n_alchem == 4, "Free-energy replay of the frames"},
  };
  for (const auto& r : rows)
    if (r.on) note(r.what);
  note("Mean induced dipole of the type-1 atoms");
}

// The files of the solvent analyses after the last frame: the radial distribution
// around the centres, the angle distribution and the axial or radial profiles. The
// hydrogen-bond distribution has nothing to show: no analysis fills it.
void solvent_files(const Partage& p, const std::string& nom3, const AnalyseBins& bins, const SolventStructure& water,
                   const AxialProfiles& axe, const ReplaySums& sums, bool cnb) {
  if (p.canaw) {
    const int32_t neau = p.natc > p.nato ? p.natc - p.nato + 1 : p.nwf - p.nwi + 1;
    const double rho = cnb ? 0.0 : neau / (sums.vmoy / sums.niter);
    write_gdi(nom3, bins, water, sums.niter, rho, p.nanad(2) == 3);
    if (p.calin) write_gda(nom3, bins, water, sums.niter);
  }
  if (p.canlh) note("The hydrogen-bond distribution file .phb");
  if (p.caxial_dens) write_axe(nom3, axe, sums.niter, !cnb);
}

}  // namespace

void replay_add(ReplaySums& s, const ReplayFrameValues& f) {
  if (s.niter == 0) {
    s.etot0 = f.etoti;
    s.rcin_min = std::numeric_limits<double>::max();
    s.rcin_max = 0.0;
  }
  ++s.niter;
  s.rcin_aveg += f.rcin, s.rcin_aveg_2 += f.rcin * f.rcin;
  s.rcin_min = std::min(s.rcin_min, f.rcin), s.rcin_max = std::max(s.rcin_max, f.rcin);
  s.tmoy += f.tcin, s.tmoy2 += f.tcin * f.tcin;
  s.emoy += f.epot, s.emoy2 += f.epot * f.epot;
  s.etotm += f.etoti, s.etotm2 += f.etoti * f.etoti;
  s.vmoy += f.voli, s.vmoy2 += f.voli * f.voli;
  s.prmoy += f.press, s.prmoy2 += f.press * f.press;
  if (f.has_diff) {
    ++s.niter_diff;
    s.dmoy += f.cdiff, s.dmoy2 += f.cdiff * f.cdiff;
  }
  // Relative drift of the total energy; without a reference energy there is none.
  if (s.etot0 != 0.0) s.deltae += std::abs((f.etoti - s.etot0) / s.etot0);
  s.dptot += f.vddyn, s.dptot2 += f.vddyn * f.vddyn;
}

void replay_summary(int32_t out, const ReplaySums& s, bool cnb, bool extra, const DynaStatistics& dyn) {
  const double n = s.niter;
  const Stat t = stat(s.tmoy, s.tmoy2, n), v = stat(s.vmoy, s.vmoy2, n), pr = stat(s.prmoy, s.prmoy2, n);
  const Stat e = stat(s.emoy, s.emoy2, n), et = stat(s.etotm, s.etotm2, n);
  const Stat d = stat(s.dmoy, s.dmoy2, std::max(s.niter_diff, 1));
  const Stat mu = stat(s.dptot, s.dptot2, n), rc = stat(s.rcin_aveg, s.rcin_aveg_2, n);
  const double drift = s.deltae / n;
  io::put(out, "(/,' Fin de l analyse, nombre de points analyses : ',i8,/)", s.niter);
  io::put(out, "(a80)", dashed80);
  io::put(out, "(/,'    Conservation Etot     : ',4x,f6.3,' unite log ',/)", drift > 0.0 ? std::log10(drift) : 0.0);
  if (cnb) {
    io::put(out, "('    <Moment cinetique>     : ',e16.2,' +/- ',e16.2,' Ang**2 fs-1 g/mol-1')", rc.mean, rc.spread);
    io::put(out, "('        Valeurs min et max : ',e16.2,2x,e16.2,/)", s.rcin_min, s.rcin_max);
  }
  const char* row = "(2x,a12,4(f14.2,a7))";
  const char* pm = "  +/-  ";
  io::put(out, row, " E(totale) :", et.mean, pm, et.spread);
  io::put(out, row, " Epot      :", e.mean, pm, e.spread);
  io::put(out, row, " Temp (K)  :", t.mean, pm, t.spread);
  io::put(out, row, " Vol (ang3):", v.mean, pm, v.spread);
  io::put(out, row, " Pression  :", pr.mean, pm, pr.spread);
  io::put(out, row, " Dipole    :", constants::debye * mu.mean, pm, constants::debye * mu.spread);
  io::put(out, "(2x,a12,e14.4,'   +/- ',e14.4)", " Diffusion :", d.mean, d.spread);
  if (extra)
    io::put(out, row, " Gsol-Gcou :", dyn.emsol, " , ", dyn.emcou, " , ", dyn.emcou_rep, " , ", dyn.emcou_3a);
  io::put(out, "(/,a80,/)", dashed80);
  io::put(out, "(/,a80,/)", dashed80);
}

void maintra(Partage& p, Array<double, 1>& x, int32_t, Array<double, 2>&, Array<double, 2>&) {
  Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const std::string nom3 = p.nom3;
  p.clim1 = false;  // the frames are evaluated without the short/long split
  p.cdyn = false;
  const bool cnb = !p.cbox && !p.cboxs;
  const int64_t nc = p.ntot_partc;
  Array<double, 1> xd{Range(nc)}, pt{Range(nc)}, pm1{Range(nc)}, gr{Range(nc)};
  // Dipoles by polarizable site for the total dipole; the analyses take pm1, three per
  // particle.
  Array<double, 1> pm_site{Range(nc)}, pdb_x{Range(nc)};
  for (int64_t k = 1; k <= nc; ++k) xd(k) = x(k);

  missing_analyses(p);
  // The solvent analyses: their histograms, zeroed for the structure.
  const AnalyseBins bins = analyse_bins(p);
  const SolventView solvent{t.sopt, t.fopt, t.st, t.top, t.grp, t.ls};
  SolventStructure water;
  AxialProfiles axe;
  if (p.canaw) solvent_setup(bins, water);
  if (p.caxial_dens) axial_setup(t.sopt, p, p.rbulle, axe);
  int32_t nupdb = 0;
  if (p.cexpdb) nupdb = open_named(nom3, "_tra.pdb", io::Status::unknown, io::Form::formatted);
  const int32_t pdb_nrec = pdb_records(p, p.cwsol, p.npart_level);

  XvgFrames frames(out, p, nom3);
  io::put(out, "(a80)", dashed80);
  io::put(out, "(26x,'Analyse de la trajectoire')");
  io::put(out, "(a80)", dashed80);
  io::put(out, "(a)", "");
  io::put(out, "(' Etat d avancement de l analyse : ',/)");

  const bool log = p.canae || p.canch || p.canrm || p.cmphi || p.ccluster || p.cmean_values_seg || p.rpop > 0.0 ||
                   (p.canaw && p.calin);
  if (log) p.numdata = open_named(nom3, ".dat", io::Status::unknown, io::Form::formatted);
  const bool cinite = p.caden || p.cmean_values_seg;
  const bool cordre = !cinite && (p.canae || p.capot || p.cana_pair || p.canlh);

  ReplaySums sums;
  XvgHeader h;
  h.voli = p.vbox;
  int64_t n_sampling = int64_t(p.ndqm) - 1;
  int32_t moldper = -1;
  while (frames.next(h, xd, pt, pm1)) {
    if (h.nni < p.nitini) continue;
    ++n_sampling;
    if (n_sampling % p.ndqm != 0) continue;
    if (h.nni > p.nitfin) break;

    // The model shows the frame at its laboratory positions: the PDB writer places
    // stored coordinates with the structure's own frame.
    if (p.cexpdb) {
      const StructureBox& f = frames.frame();
      for (int32_t j = 1; j <= p.ntot_part; ++j) {
        const auto lab = lab_position(f, &xd(3 * j - 2));
        const auto s = stored_position(p, lab[0], lab[1], lab[2]);
        for (int c = 0; c < 3; ++c) pdb_x(3 * j - 2 + c) = s[size_t(c)];
      }
      wpdb(false, nupdb, nom3, pdb_x, h.nni, p, pdb_nrec);
    }

    ReplayFrameValues v;
    mcin(p, p, false, 1, p.ntot_part, xd.data(), pt.data(), gr.data(), v.rcin);
    double ecin = 0.0;
    tempc(p, p.ndfc, constants::kinetic, p.cmatom.data(), pt.data(), ecin, v.tcin);
    v.etoti = h.etoti, v.epot = h.epot, v.voli = h.voli, v.press = h.press;
    v.has_diff = h.has_diff, v.cdiff = h.cdiff;

    // The frame's box: image shifts and reciprocal tables follow it.
    if (p.cbox && h.has_box && (h.dlx != p.dlx || h.dly != p.dly || h.dlz != p.dlz)) {
      const double vold = p.vbox;
      p.dlx = h.dlx, p.dly = h.dly, p.dlz = h.dlz;
      p.vbox = p.dlx * p.dly * p.dlz;
      p.vbox2 = 2.0 / p.vbox;
      rescale_ewald(out, t.eopt, t.run, t.st, t.ls, t.en, vold / p.vbox);
    }

    // The energy step: a full evaluation replaces the stored dipoles by the frame's
    // own, scattered from the sites to their particles.
    if (cinite) {
      double eloc = 0.0;
      inite(p, true, xd, gr, eloc);
      pm1.fill(0.0);
      for (int32_t j = 1; j <= p.ntot_part; ++j) {
        const int32_t k = p.natpol_inv(j);
        if (k != 0)
          for (int c = 0; c < 3; ++c) pm1(3 * j - 2 + c) = p.p1(3 * k - 2 + c);
      }
    } else if (cordre) {
      p.cstnew = true;
      rordre(p, true, xd);
    }

    pm_site.fill(0.0);
    for (int32_t j = 1; j <= p.ntot_part; ++j) {
      const int32_t k = p.natpol_inv(j);
      if (k != 0)
        for (int c = 0; c < 3; ++c) pm_site(3 * k - 2 + c) = pm1(3 * j - 2 + c);
    }
    system_dipole(p, p, p, true, xd, pm_site);
    v.vddyn = p.vddyn;
    replay_add(sums, v);

    if (log) {
      io::put(p.numdata, "(a80)", dashed80);
      io::put(p.numdata, "(/,'> Iteration ',i8,/)", h.nni);
    }
    if (p.canaw) anawat(solvent, bins, p.cbox, p.cfirst_ana, xd, pm1, water, out);
    if (p.caxial_dens) axesol(t.sopt, p, p, p, xd, pm1, axe);

    if (p.nitfin != p.nitini) {
      const int64_t npercent = 100 * (int64_t(h.nni) - p.nitini) / (int64_t(p.nitfin) - p.nitini);
      const int32_t m = int32_t(npercent / 10);
      if (m != moldper && m != 0) {
        io::put(out, "(i4,' % de l analyse achevee ')", npercent);
        moldper = m;
      }
    }
    p.cfirst_ana = false;
  }

  if (log) io::close(p.numdata);
  if (sums.niter == 0) {
    if (nupdb > 0) io::close(nupdb);
    fatal("(//,' Nothing read within the xvg file, check the trajectory sgment boundaries',//)");
  }
  replay_summary(out, sums, cnb, p.natc > p.nato, p);
  solvent_files(p, nom3, bins, water, axe, sums, cnb);
  if (nupdb > 0) io::close(nupdb);
  p.cwork = "tra";
}

}  // namespace quendar
