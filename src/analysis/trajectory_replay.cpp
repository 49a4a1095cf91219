// The trajectory replay: frames of <structure>.xvg (and .xvg.bin) in a window of
// iterations, each made the current state (coordinates in the inertia frame of the
// run, momenta, stored induced dipoles, box, the header's energies, the temperature
// from the momenta), summed, and summarised at the end; <structure>.dat logs the
// analysed frames, <structure>_tra.pdb holds them as models.
#include "analysis/trajectory_replay.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "analysis/frame_dispatch.hpp"
#include "analysis/xvg_frames.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/velocities.hpp"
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

void maintra(Partage& p, Array<double, 1>& x, int32_t ndimprob, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf) {
  Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const std::string nom3 = p.nom3;
  p.clim1 = false;  // the frames are evaluated without the short/long split
  p.cdyn = false;
  const int64_t nc = p.ntot_partc;
  Array<double, 1> xd{Range(nc)}, pt{Range(nc)}, pm1{Range(nc)}, gr{Range(nc)};
  Array<double, 1> pdb_x{Range(nc)};
  for (int64_t k = 1; k <= nc; ++k) xd(k) = x(k);

  ReplayRun r(p, x, xd, pt, pm1, gr, ndimprob, prob, gmoy_pmf);
  replay_switches(r);
  dispatch(Step::setup, r);
  const int32_t pdb_nrec = pdb_records(p, p.cwsol, p.npart_level);

  XvgFrames frames(out, p, nom3);
  // The test-area runs store the sums of their samples in every frame (the replay
  // takes the kind of the alchemy section; the transformation itself does not run).
  if (p.n_alchem == 4) frames.read_free_energy(r.alc, r.alc_table, t.aopt);
  io::put(out, "(a80)", dashed80);
  io::put(out, "(26x,'Analyse de la trajectoire')");
  io::put(out, "(a80)", dashed80);
  io::put(out, "(a)", "");
  io::put(out, "(' Etat d avancement de l analyse : ',/)");
  if (r.log) p.numdata = open_named(nom3, ".dat", io::Status::unknown, io::Form::formatted);

  XvgHeader h;
  h.voli = p.vbox;
  int64_t n_sampling = int64_t(p.ndqm) - 1;
  int32_t moldper = -1;
  double time_read = 0.0;  // time of the previous analysed frame
  while (frames.next(h, xd, pt, pm1)) {
    if (h.nni < p.nitini) continue;
    // The free-energy replay follows the surface-tension runs only.
    if (h.free_energy && p.n_alchem == 4) r.alchemy = true;
    ++n_sampling;
    if (n_sampling % p.ndqm != 0) continue;
    if (h.nni > p.nitfin) break;
    r.nni = h.nni, r.timei = h.timei, r.timei_old = time_read;

    // The model shows the frame at its laboratory positions: the PDB writer places
    // stored coordinates with the structure's own frame.
    if (p.cexpdb) {
      const StructureBox& f = frames.frame();
      for (int32_t j = 1; j <= p.ntot_part; ++j) {
        const auto lab = lab_position(f, &xd(3 * j - 2));
        const auto s = stored_position(p, lab[0], lab[1], lab[2]);
        for (int c = 0; c < 3; ++c) pdb_x(3 * j - 2 + c) = s[size_t(c)];
      }
      wpdb(false, r.nupdb, nom3, pdb_x, h.nni, p, pdb_nrec);
    }

    ReplayFrameValues& v = r.values;
    v = ReplayFrameValues{};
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

    dispatch(Step::frame, r);

    if (p.nitfin != p.nitini) {
      const int64_t npercent = 100 * (int64_t(h.nni) - p.nitini) / (int64_t(p.nitfin) - p.nitini);
      const int32_t m = int32_t(npercent / 10);
      if (m != moldper && m != 0) {
        io::put(out, "(i4,' % de l analyse achevee ')", npercent);
        moldper = m;
      }
    }
    p.cfirst_ana = false;
    time_read = h.timei;
  }

  if (r.log) io::close(p.numdata);
  if (r.sums.niter == 0) {
    if (r.nupdb > 0) io::close(r.nupdb);
    if (r.numex > 0) io::close(r.numex);
    if (r.numpot > 0) io::close(r.numpot);
    fatal("(//,' Nothing read within the xvg file, check the trajectory sgment boundaries',//)");
  }
  dispatch(Step::end, r);
}

}  // namespace quendar
