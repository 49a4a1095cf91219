// The run summary: what the computation of this structure will do, printed with the
// values the option checks left, on the listing unit `out`.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "input/coherence.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The most inner steps one main step may hold: a ratio beyond it is a typing error
// of one of the two steps, and a run of it would never end.
constexpr double max_inner_steps = 1000.0;

// Flushes before shutdown0 so that the message is written out ahead of the shutdown. Being
// [[noreturn]], it lets the tests of section 2 carry on below it with no else branch: past a call,
// the tested condition is known to be false.
[[noreturn]] void stop_step(const char* fmt) {
  io::put(message_unit(), fmt);
  io::flush(message_unit());
  shutdown0("coherence", 0);
}

// Works as stop_step does, for a format that takes one real value. The format has to hold exactly
// one real descriptor, es12.4 at the callers here, which shows very small, very large and
// non-finite steps alike.
[[noreturn]] void stop_value(const char* fmt, double value) {
  io::put(message_unit(), fmt, value);
  io::flush(message_unit());
  shutdown0("coherence", 0);
}

}  // namespace

// Prints the sections in a fixed order, each behind the switch of its feature, so a feature that
// is off leaves no line. Its inputs are const and it returns nothing, but it is more than a
// printer: section 2 ends the run on an unusable time step or Langevin constant. Tables are
// indexed from 1, apart from the entries 0 used on purpose, such as npart_tot(0) and nctor(0,k).
void run_summary(int32_t out, const FileOptions& fopt, const EnergyOptions& eopt, const DipoleOptions& dopt,
                 const MacroOptions& mopt, const DynamicsOptions& dyopt, const ConstraintOptions& copt,
                 const TrajectoryOptions& topt, const AlchemyOptions& aopt, const AccelOptions& amdopt,
                 const RunState& run, const StructureState& st, const Topology& top,
                 const CheckedSettings& chk, const RestraintTables& rt, const ForceFieldState& ff,
                 const GroupState& grp, const ListState& ls) {
  // Degrees per radian. Angle restraints are held in radians and multiplied by this on printing:
  // 1.0472 becomes 60.00. Distances are printed unscaled.
  const double dpir = 180.0 / constants::pi;

  // 1. Sizes.
  if (st.nato > 0) io::put(out, "('  - Total number of atoms                    : ',i9)", st.nato);
  // natc counts atoms and pseudo-particles together, so the difference is the particles alone:
  // 3500 against 3000 atoms prints 500.
  if (st.natc - st.nato > 0)
    io::put(out, "('  - Total number of pseudo-particles         : ',i9)", st.natc - st.nato);
  // npart_tot is a running total over the levels, so each level is the difference of two
  // neighbours and entry 0 must exist. Totals 0, 400, 500 print 400 for level 1 and 100 for level
  // 2.
  for (int32_t l = 1; l <= eopt.npart_level; ++l)
    io::put(out, "('  - Levels of pseudo-particles     ',i2,'    : ',i6)", l,
            st.npart_tot(l) - st.npart_tot(l - 1));
  if (top.molecule_tot_num > 0)
    io::put(out, "('  - Total number of molecules                : ',i9)", top.molecule_tot_num);
  // nwi and nwf are the first and last water, both included, hence the + 1: 1 and 216 give 216.
  // Equal values mean one molecule and still print; nwf = nwi - 1 means none and prints nothing.
  if (grp.nwf - grp.nwi >= 0)
    io::put(out, "('  - Total number of water molecules          : ',i9)", grp.nwf - grp.nwi + 1);
  if (chk.modlong == LongRange::all_pairs)
    io::put(out, "('  - Decompositon block size, standard O(N2)  : ',i9)", eopt.length_block);

  // 2. Time steps.
  if (is_dynamics(fopt.work) || fopt.work == WorkType::rel) {
    // Each step is printed before it is tested, so the listing already shows the value when a test
    // below stops the run.
    io::put(out, "('  - Molecular dynamics, using a time step of:')");
    io::put(out, "('    - ',a3,' = ',f5.2,' fs')", "dt0", dyopt.dt);
    // Zero has its own message and must be tested before the range test, which would catch it too.
    // The test uses the unrounded value: a step of 0.001 fs prints as 0.00 and still passes.
    if (dyopt.dt == 0.0)
      stop_step("(/,' Stretching/bending time step set to zero, not allowed. Must stop. ',//)");
    // A negative step runs backwards in time; one that is not finite moves nothing.
    if (!(std::isfinite(dyopt.dt) && dyopt.dt > 0.0))
      stop_value("(/,' Options dynamiques : Pas interne (fs) ',es12.4,' outside its range, above 0 fs. Must stop. ',//)",
                 dyopt.dt);
    // diter is a ratio, the inner steps per main step, not a time: dt = 0.25 fs with diter = 4
    // prints a main step of 1.00 fs.
    io::put(out, "('    - ',a3,' = ',f5.2,' fs')", "dt1", dyopt.dt * dyopt.diter);
    // dt is known to be above zero here, so a zero product points to diter. This test also covers
    // relaxation, whereas the range test after it applies to dynamics only.
    if (dyopt.dt * dyopt.diter == 0.0)
      stop_step("(/,' Main MD time step set to zero, not allowed. Must stop. ',//)");
    // The main step holds a whole number of inner steps, 1 to max_inner_steps.
    if (is_dynamics(fopt.work) && !(dyopt.diter >= 1.0 && dyopt.diter <= max_inner_steps))
      stop_value("(/,' Options dynamiques : Pas principal (fs) / Pas interne (fs) = ',es12.4,"
                 "' outside its range, 1 .. 1000 inner steps per main step. Must stop. ',//)",
                 dyopt.diter);
    // Written as a negated comparison so that a NaN, for which every ordering test is false, stops
    // the run as well.
    if (fopt.work1 == WorkType::lan && !(dyopt.cggmt_lan > 0.0))
      stop_value("(/,' Options dynamiques : Constante de couplage Langevin ',es12.4,"
                 "' outside its range, above 0 for the Langevin ensemble. Must stop. ',//)",
                 dyopt.cggmt_lan);
    // The third, longest step exists only when mordre exceeds 1. With dt = 0.25, diter = 4 and
    // mordre = 5 it prints 5.00 fs.
    if (eopt.mordre > 1) io::put(out, "('    - ',a3,' = ',f5.2,' fs')", "dt2", eopt.mordre * dyopt.dt * dyopt.diter);
  }

  // 3. Electrostatics and short-range terms.
  if (eopt.clim1) {
    io::put(out, "('  - Using multiple time step : ')");
    io::put(out, "('   - Coulombic cutoff distance               : ',f6.2)", eopt.rpol1);
    io::put(out, "('   - Dipole cutoff distance                  : ',f6.2)", eopt.rpol2);
    io::put(out, "('   - Switching length to zero                : ',f6.2)", eopt.rswap);
  } else {
    // This choice follows eopt.clim1, while the block size in section 1 follows chk.modlong. The
    // two lines come from separate settings, so a change to one does not move the other.
    io::put(out, "('  - O(N2) all atom interactions ')");
  }
  if (grp.nioxy > grp.nfinlh)
    io::put(out, "('  - Charge transfer cutoff distance          : ',f6.2,2x,f6.2)", ff.rltc, ff.rltcm);
  io::put(out, "('  - Hydrogen bonding cutoff distance         : ',f6.2)", ff.rpolh);
  if (grp.call_molh_pol) io::put(out, "('  - Using the efficient molecular group atom search algorithm ')");

  // 4. Induced dipoles.
  io::put(out, "('  - Induced dipole moments : ')");
  // nconmu is the exponent with its sign dropped: 6 prints as 1e-6, so a larger number means a
  // tighter criterion.
  io::put(out, "('    - Mean comvergence criterium (Debye)     :   1e-',i0)", dopt.nconmu);
  io::put(out, "('    - Largest individual deviation           :  ',i0)", dopt.nconmax);
  // The two solution schemes exclude each other: the virtual mass is listed only for
  // Car-Parrinello, the predictor, gradient correction and stored matrix only for the iterative
  // one.
  if (dopt.cmcp) {
    io::put(out, "('    - Langrangian Car-Parinello approach :')");
    io::put(out, "('      - Dipole virtual mass                  : ',f6.2)", dopt.cmom);
  } else {
    io::put(out, "('    - Iterative procedure              ')");
    io::put(out, "('      - Predictor expansion                  :  ',i0)", dopt.nmaxdev);
    io::put(out, "('      - SCF pseudo-gradient correction       : ',f6.3)", dopt.cmcor);
    if (dopt.cpmem) io::put(out, "('      - Data matrix stored ')");
  }

  // 5. Water model and force field.
  {
    // One format serves every water model. The a12 field is filled only for "hovik" with modele_lh
    // 1 or 2; the other calls pass the name alone. A "hovik" model with modele_lh outside 0 to 2
    // prints no line.
    const char* wfmt = "('  - All atom water model                     : ',1x,a5,1x,a12)";
    if (eopt.cmodlh == "hovik") {
      if (ff.modele_lh == 1) io::put(out, wfmt, eopt.cmodlh, "gaussien");
      else if (ff.modele_lh == 2) io::put(out, wfmt, eopt.cmodlh, "exponentiel");
      else if (ff.modele_lh == 0) io::put(out, wfmt, eopt.cmodlh);
    } else {
      io::put(out, wfmt, eopt.cmodlh);
    }
  }
  io::put(out, "('  - Water dipole correction                  : ', f6.3)", ff.cdip_wat);
  if (eopt.cffm_classic && st.cdpd) io::put(out, "('  - Champ de force type large coarse grains')");
  if (eopt.cffm_classic && !st.cdpd) io::put(out, "('  - Using a standard pairwise force field ')");

  // 6. Pseudo-particle solvent.
  if (st.natc > st.nato) {
    io::put(out, "('  - Polarizable pseudo-particle model   : ')");
    io::put(out, "('    - Solvation model                        : ',a40)", eopt.cmod_pp);
    io::put(out, "('    - Type of solvent                        : ',a20)", ff.ctsolv);
    // f6.2 holds the temperatures below 1000 K; the accepted ones above in f9.2.
    if (mopt.t < 999.995)
      io::put(out, "('    - Target temperature                     : ',f6.2)", mopt.t);
    else
      io::put(out, "('    - Target temperature                     : ',f9.2)", mopt.t);
    io::put(out, "('    - Effective charge scaling factor        : ',f6.3)", ff.factlp);
    if (eopt.cfriction) io::put(out, "('    - Applying friction to pseudo-particles  : ',f6.3)", eopt.friction_pp);
    io::put(out, "('    - Atom/particle cutoff distance          : ',f6.2)", ff.rlsolv);
    io::put(out, "('    - Inter particle cutoff distance         : ',f6.2)", ff.rlsat);
    for (int32_t l = 1; l <= eopt.npart_level; ++l) {
      io::put(out, "('    - Levels of higher order particles       :  ',i2)", l);
      io::put(out, "('     - Box scaling factor                    : ',f6.2)", eopt.cfact_level(l));
      io::put(out, "('     - Particle scaling factor               : ',f6.2)", eopt.csize_part(l));
      // dbox_level stores three edges per level in one row, so level l owns entries 3l-2 to 3l:
      // level 2 owns 4, 5 and 6. Edges of 60, 50 and 40 give 20.00, shown in brackets beside the
      // cutoff for the reader to compare; nothing is tested here.
      const double half =
          0.5 * std::min({st.dbox_level(3 * l - 2), st.dbox_level(3 * l - 1), st.dbox_level(3 * l)});
      io::put(out, "('     - Upper cutoff distance                 : ',f6.2,' (',f8.2,') ')", ff.rpart(1, l), half);
    }
    // Up to five levels, a line appears only if mlevel_mts is 5; any other value is passed over in
    // silence. Beyond five levels the number is always printed.
    if (eopt.mlevel_mts == 5 && eopt.npart_level <= 5) io::put(out, "('    - All levels accounted for in mts    ')");
    if (eopt.npart_level > 5) io::put(out, "('    - Number of levels accounted in mts        : ',i3)", eopt.mlevel_mts);
  }

  // 7. Stretch-torsion coupling.
  if (ff.nsttor != 0) {
    io::put(out, "('  - Stretch-torsion accounted for            : ',i6)", ff.nsttor);
    for (int32_t i = 1; i <= ff.nsttor; ++i) {
      // Column i of msttor describes one coupling: row 1 is the torsion, the rows from 2 on are
      // its bonds. These are indices into mtor and mbond, whose entries are atom numbers that
      // chtype turns into names.
      const int32_t t = ff.msttor(1, i);
      io::put(out, "('    - Torsion coupled : ',4(a4,1x))", st.chtype(st.mtor(1, t)), st.chtype(st.mtor(2, t)),
              st.chtype(st.mtor(3, t)), st.chtype(st.mtor(4, t)));
      // Row 6 holds the last row in use, not the number of bonds: a value of 3 lists the bonds of
      // rows 2 and 3, and a value of 1 lists none.
      for (int32_t j = 2; j <= ff.msttor(6, i); ++j) {
        const int32_t b = ff.msttor(j, i);
        io::put(out, "('    - Bond  coupled   : ',2(a4,1x))", st.chtype(st.mbond(1, b)), st.chtype(st.mbond(2, b)));
      }
    }
  }

  // 8. Constraints and wall.
  if (copt.crattle) {
    // Dividing by ln 10 turns the natural logarithm into a decimal one: 1e-6 gives -6 and prints
    // 1e-6. Rounding comes before the cast because the quotient may fall just short, at
    // -5.9999999, which truncation would make 5. A criterion between powers shows the nearest one,
    // so 3e-6 also prints 1e-6. crit_rattle must be positive for the logarithm to be finite.
    const int32_t ex = -static_cast<int32_t>(std::round(std::log(copt.crit_rattle) / 2.302585092994046));
    io::put(out,
            "('  - RATTLE constrain bond X-H to reference stretch      '          ,/,'    - Convergence criterium                   :  1e-',i0)",
            ex);
    if (copt.cratful) io::put(out, "('    - RATTLE angle HXH constrains = reference bending ')");
  } else {
    io::put(out, "('  - No RATTLE constrain             ')");
  }
  if (copt.cmur || copt.cmur_mpi) {
    io::put(out, "('  - Cavity wall')");
    io::put(out, "('    - cavity radius                          : ',f8.2,' Angs')", ls.rbulle);
  }
  // cmur wins when both wall flags are set: the elastic line is printed and the smooth wall is
  // left out, while the radius above is common to both.
  if (copt.cmur) io::put(out, "('    - Elastic collision ')");
  if (copt.cmur_mpi && !copt.cmur) io::put(out, "('    - smooth repulsif wall ')");

  // 9. Restraints.
  if (copt.cftor) {
    const char* dfmt = "('    - Reference constraint value ',i4,' : ',f6.2,' Angs')";
    const char* afmt = "('    - Reference constraint value ',i4,' : ',f6.2,'°, ',4(a4,1x),' resid ',i5)";
    // The three restraint classes share one numbering in nctor and ocmeg, and the counters are
    // cumulative ends: harmonic up to mctorf, rattle up to mctorr, analyzed up to mctora. Ends of
    // 3, 5 and 9 mean 3, 2 and 4 entries.
    if (copt.mctorf > 0) {
      io::put(out, "('  - Number of constrains 'a11,'        : ',i6)", "harmonic", copt.mctorf);
      // One pair of segment names is printed however many restraints there are.
      if (!copt.cftor_on_atoms)
        io::put(out, "('    - Groups of atoms restrained           : ',a4,' and ',a4)",
                st.segn(top.nlist_seg_ftor(1, 1)), st.segn(top.nlist_seg_ftor(1, 2)));
    }
    for (int32_t k = 1; k <= copt.mctorf; ++k) {
      // Row 0 of nctor is the kind, which decides the unit: 1 and 2 are printed in Angs, 3 and 4
      // are converted to degrees. Other kinds print nothing.
      const int32_t kind = rt.nctor(0, k);
      if (kind == 1 || kind == 2) {
        io::put(out, dfmt, k, rt.ocmeg(1, k));
      } else if (kind == 3 || (kind == 4 && !run.cbackbone)) {
        io::put(out, afmt, k, rt.ocmeg(1, k) * dpir);
      } else if (kind == 4) {
        // Rows 1 to 4 are the atoms of the torsion, named only when run.cbackbone is set. The
        // residue number is that of the first atom, even if the four span two residues.
        io::put(out, afmt, k, rt.ocmeg(1, k) * dpir, st.apdb(rt.nctor(1, k)), st.apdb(rt.nctor(2, k)),
                st.apdb(rt.nctor(3, k)), st.apdb(rt.nctor(4, k)), st.resid(rt.nctor(1, k)));
      }
    }
    if (copt.mctorr > copt.mctorf)
      io::put(out, "('  - Number of constrains 'a11,'        : ',i6)", " rattle ", copt.mctorr - copt.mctorf);
    // k is not restarted, so the printed number is the table index: after 3 harmonic restraints
    // the first rattle one appears as 4.
    for (int32_t k = copt.mctorf + 1; k <= copt.mctorr; ++k) {
      const int32_t kind = rt.nctor(0, k);
      if (kind == 2) io::put(out, dfmt, k, rt.ocmeg(1, k));
      else if (kind == 3 || kind == 4) io::put(out, afmt, k, rt.ocmeg(1, k) * dpir);
    }
    if (copt.mctora > copt.mctorr)
      io::put(out, "('  - Number of analyzed parameters            : ',i6)", copt.mctora - copt.mctorr);
    for (int32_t k = copt.mctorr + 1; k <= copt.mctora; ++k) {
      const int32_t kind = rt.nctor(0, k);
      if (kind == 2)
        io::put(out, "('    - Reference parameter values      ',i4,' : ',f6.2, ' angs')", k, rt.ocmeg(1, k));
      else if (kind == 3 || kind == 4)
        io::put(out, "('    - Reference parameter values      ',i4,' : ',f6.2, ' degree')", k, rt.ocmeg(1, k) * dpir);
    }
  }

  // 10. Morphological restraints.
  if (copt.cfix) {
    // Comparing only the first three characters lets padded or longer words match. A word that
    // starts with neither "dir" nor "pos" gives no heading, but the atom selection below is still
    // printed.
    if (copt.tfix(2).compare(0, 3, "dir") == 0) io::put(out, "('  - Morphologic constrains (dir)          : ')");
    if (copt.tfix(2).compare(0, 3, "pos") == 0) io::put(out, "('  - Morphologic constrains (pos)          :')");
    if (copt.cancla) {
      io::put(out, "('    - all the non-hydrogen atoms ')");
    } else {
      // At most ten selection lines are shown; with mnatoh(4) = 14 the last four are left out.
      for (int32_t i = 1; i <= std::min(copt.mnatoh(4), 10); ++i) io::put(out, "('    - ',a120)", copt.atomf(i));
    }
  }

  // 11. Dynamics set-up.
  if (is_dynamics(fopt.work)) {
    io::put(out, "('  - Molecular dynamics setups :')");
    // The Langevin and Yoshida thermostats sample the NVT ensemble.
    const bool nvt_like = fopt.work1 == WorkType::lan || fopt.work1 == WorkType::yos;
    const std::string kind = nvt_like ? std::string("NVT") : fopt.cwork1;
    io::put(out, "('    - Type of simulation                     : ',1x,a3)", kind);
    // What the code stands for, its targets and the length of the run (the time
    // steps are above).
    const double tstep = dyopt.dt * dyopt.diter;  // main step, fs
    const std::string at = " at " + io::fixed(mopt.t, 2) + " K";
    const std::string coupling = ", coupling " + io::fixed(dyopt.cggmt, 1) + " main steps";
    std::string ensemble;
    // Constant energy is tested first, so dyE gets its text whatever work1 holds. The temperature,
    // pressure and coupling pieces are joined only where they apply. A work1 that matches no
    // branch leaves the text empty, and the line is then skipped.
    if (fopt.work == WorkType::dyE)
      ensemble = "constant energy (NVE)";
    else if (fopt.work1 == WorkType::lan)
      ensemble = "Langevin dynamics" + at + ", friction " + io::fixed(dyopt.cggmt_lan, 4) + " amu/fs";
    else if (fopt.work1 == WorkType::NVT)
      ensemble = "Nose-Hoover chains" + at + coupling;
    else if (fopt.work1 == WorkType::NHP)
      ensemble = "Nose-Hoover chains and barostat (NPT)" + at + " and " + io::fixed(mopt.p * constants::atm_per_internal, 2) + " atm, couplings " +
                 io::fixed(dyopt.cggmt, 1) + " and " + io::fixed(dyopt.cpress, 1) + " main steps";
    else if (fopt.work1 == WorkType::NSP)
      ensemble = "Nose thermostat and volume variable (NPT)" + at + " and " +
                 io::fixed(mopt.p * constants::atm_per_internal, 2) + " atm";
    else if (fopt.work1 == WorkType::yos)
      ensemble = "Gaussian moment thermostat (NVT)" + at + coupling;
    else if (fopt.work1 == WorkType::none)
      ensemble = "no thermostat (NVE)";
    if (!ensemble.empty()) io::put(out, "('    - Ensemble                               :  ',a)", ensemble);
    // Steps times fs per step times 1e-3 gives ps: 500000 steps of 1 fs print 500.000. Alchemy is
    // left out because section 14 prints its own step counts.
    if (!aopt.calch)
      io::put(out, "('    - Production steps                       : ',i10,' (',a,' ps)')", dyopt.nstepd,
              io::fixed(dyopt.nstepd * tstep * 1e-3, 3));
    // A restart reports zero steps even if ntherm and nstept are set. Otherwise the product is
    // taken in 64 bits: 100000 stages of 50000 steps make 5000000000, beyond a 32-bit integer yet
    // within i10.
    if (dyopt.crest)
      io::put(out, "('    - Thermalisation steps                   :          0 (a restart continues its run)')");
    else if (static_cast<int64_t>(dyopt.ntherm) * dyopt.nstept != 0)
      io::put(out, "('    - Thermalisation steps                   : ',i10,' (',i0,' stages of ',i0,')')",
              static_cast<int64_t>(dyopt.ntherm) * dyopt.nstept, dyopt.ntherm, dyopt.nstept);
    else
      io::put(out, "('    - Thermalisation steps                   :          0')");
    io::put(out, "('    - Number of thermostats                  : ',i4)", dyopt.nhoover);
    io::put(out, "('    - Length of the thermostat loop          : ',i4)", dyopt.mnos);
    io::put(out, "('    - Yoshida expansion order                : ',i4)", dyopt.nyos);
    if (topt.centro && topt.cwent(1)) io::put(out, "('  - Computing and storing the covariance matrix ')");
    if (topt.centro && !topt.cwent(1)) io::put(out, "('  - Covariance matrix                  ')");
  }

  // 12. Accelerated dynamics; the kind word is written whole.
  auto amd = [out](const std::string& word) {
    // The field is at least 20 wide and grows with the word, since a narrower field would cut it.
    // The 23 characters of " total potential energy" give a23, the 18 of " torsional energy " give
    // a20.
    const std::string f = "('  - Accelerated molecular dynamics on',a" +
                          std::to_string(std::max<size_t>(20, word.size())) + ")";
    io::put(out, f, word);
  };
  if (amdopt.camd_pot) {
    amd(" total potential energy");
    io::put(out, "('    -',a23,f10.4)", " Cutoff energy value : ", amdopt.ecut_amd_pot);
    io::put(out, "('    -',a23,f10.4)", " Parameter alpha     : ", amdopt.alpha_amd_pot);
  }
  // Independent of the block above: with both flags set, each boost prints its own cutoff and
  // alpha.
  if (amdopt.camd_tor) {
    amd(" torsional energy ");
    io::put(out, "('    -',a23,f10.4)", " Cutoff energy value : ", amdopt.ecut_amd_tor);
    io::put(out, "('    -',a23,f10.4)", " Parameter alpha     : ", amdopt.alpha_amd_tor);
  }

  // 13. Grid solvent.
  if (topt.cexsol) {
    // foptan clears cexsol for dynamics and relaxation, so the line belongs to the other kinds of
    // work.
    io::put(out, "('  - Grid scaling factor                      : ',f6.3)", topt.facsol);
  }

  // 14. Alchemy.
  if (aopt.calch) {
    static const char* method[3] = {"FEP", "TI", "JAR"};
    // The range test guards the index into method; a value outside 0 to 2 prints no method line.
    if (aopt.nmethal >= 0 && aopt.nmethal <= 2)
      io::put(out, "('  - Thermodynamic integration method        ',a20)", method[aopt.nmethal]);
    io::put(out, "('    - Number of steps                : ',i4)", aopt.nitalch);
    // Integer division drops the remainder: 2500 iterations print as 2, and fewer than 1000 as 0.
    io::put(out, "('    - Iteration ',a12,' (x1000) : ',i6)", "relaxation  ", aopt.ndalch1 / 1000);
    io::put(out, "('    - Iteration ',a12,' (x1000) : ',i6)", "accumulation", aopt.ndalch2 / 1000);
    if (aopt.nsegname_alchemy > 0)
      io::put(out, "('    - Only accounting for segname n° :',i4)", aopt.nsegname_alchemy);
    if (aopt.n_alchem == 1) io::put(out, "('    - Solute/psuedo-particle decoupling ')");
    if (aopt.n_alchem == 4)
      io::put(out, "('    - Test area method, step for the derivates : ',f11.8)", aopt.dsurface_ta);
    if (aopt.n_alchem == 0) {
      std::string vmd = " index ";
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        // The atom number from malch indexes the atom arrays, while neq2 supplies the number shown
        // to the user. The first line gives the atom as it is now, the second the type, mass,
        // charge and polarizability it changes into.
        const int32_t a = aopt.malch(1, k);
        io::put(out, "('    - Transforming atom ',i6,' chtype ',a4,' ntype ',i3,' pdb ',a4,' in :')",
                st.neq2(a), st.chtype(a), st.ntype(a), st.apdb(a));
        // End-2 values inside their ranges that the fixed fields cannot hold (a mass of
        // 10^4 amu, a charge of -10 e, a polarizability of 100 A^3) print in the
        // exponent form, not as asterisks.
        const double mass = aopt.cpalch(5, k), charge = aopt.cpalch(6, k), elec = aopt.cpalch(7, k),
                     atot = aopt.cpalch(8, k);
        // The bounds are where rounding needs one more column. In f5.2, 99.995 would become 100.00
        // and -9.995 would become -10.00, six characters each; in f10.5 the upper bound is
        // 9999.999995. A NaN fails both comparisons and takes the exponent form.
        auto fits = [](double v, double below) { return v > -9.995 && v < below; };
        if (fits(mass, 9999.999995) && fits(charge, 99.995) && fits(elec, 99.995) && fits(atot, 99.995))
          io::put(out, "('      type ',i3,1x,a4,' mass ',f10.5,' charge ',f5.2, ' elec ',f5.2,' atot ',f5.2)",
                  aopt.malch(3, k), aopt.chalch(2, k), mass, charge, elec, atot);
        else
          io::put(out, "('      type ',i3,1x,a4,' mass ',es12.5,' charge ',es10.3, ' elec ',es10.3,' atot ',es10.3)",
                  aopt.malch(3, k), aopt.chalch(2, k), mass, charge, elec, atot);
      }
      io::put(out, "('    - List of altered atoms, VMD indexing :')");
      // Free-format line: the label, then each index followed by a blank item.
      for (int32_t k = 1; k <= aopt.nalch; ++k)
      {
        // VMD counts atoms from 0, hence the - 1: atoms 12 and 15 are listed as 11 and 14.
        std::string n = io::fmt("(i0)", st.neq2(aopt.malch(1, k)) - 1);
        n.pop_back();  // the record's end of line
        vmd += n + " ";
      }
      io::put(out, "(a)", " " + vmd);
    }
  }

  // 15. Five-membered ring analysis.
  if (topt.canpop) {
    io::put(out, "('  - 5-membered cycle for Pople analysis :')");
    // ic5 holds the ring atoms in the order given in the input. Each entry indexes neq2 here and
    // chtype below, so all five must be valid atom numbers.
    io::put(out, "('    - Atoms  : ',5i4)", st.neq2(topt.ic5(1)), st.neq2(topt.ic5(2)), st.neq2(topt.ic5(3)),
            st.neq2(topt.ic5(4)), st.neq2(topt.ic5(5)));
    io::put(out, "('    - types  : ',2x,5a4)", st.chtype(topt.ic5(1)), st.chtype(topt.ic5(2)), st.chtype(topt.ic5(3)),
            st.chtype(topt.ic5(4)), st.chtype(topt.ic5(5)));
  }

  // 16. Tree method (expansions of the fixed order 7).
  if (eopt.cfmm) {
    io::put(out, "('  - FMM Parameters')");
    // The order is a literal, not an option, so it has to be changed by hand if the order of the
    // expansions changes.
    io::put(out, "('    - Expansion order              : ', i0)", 7);
    io::put(out, "('    - Opening angle                : ', f4.2)", eopt.fmmthetatol);
    io::put(out, "('    - Bucket size                  : ', i0, ' particles')", eopt.fmmnbucket);
    // These two sizes come from the checked settings, not from eopt like their neighbours, so the
    // line shows what the checks settled on.
    io::put(out, "('    - Direct-sum local/remote      : ', i0, '  ', i0, ' particles')", chk.fmmndirectlocal,
            chk.fmmndirectremote);
    io::put(out, "('    - Parallelize local work until : ', i0, ' particles')", eopt.fmmlocalparworkcutoff);
    // A target beyond the four columns (300 K) prints in the exponent form.
    if (eopt.angular_target > -0.995 && eopt.angular_target < 9.995)
      io::put(out, "('    - Rescale ang. momentum temp   : ', f4.2, ' K')", eopt.angular_target);
    else
      io::put(out, "('    - Rescale ang. momentum temp   : ', es10.3, ' K')", eopt.angular_target);
  }

  // 17. Group multipoles.
  if (eopt.cfmm_new) io::put(out, "('  - Using new FMM approach ')");
}

}  // namespace quendar
