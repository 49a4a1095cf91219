// The run summary: what the computation of this structure will do, printed with the
// values the option checks left.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "input/coherence.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

bool dy(const std::string& w) { return w.compare(0, 2, "dy") == 0; }

[[noreturn]] void stop_step(const char* fmt) {
  io::put(6, fmt);
  io::flush(6);
  shutdown0("coherence", 0);
}

}  // namespace

void run_summary() {
  auto& s = partage;
  const double dpir = 180.0 / constants::pi;

  // 1. Sizes.
  if (s.nato > 0) io::put(6, "('  - Total number of atoms                    : ',i9)", s.nato);
  if (s.natc - s.nato > 0)
    io::put(6, "('  - Total number of pseudo-particles         : ',i9)", s.natc - s.nato);
  for (int32_t l = 1; l <= s.npart_level; ++l)
    io::put(6, "('  - Levels of pseudo-particles     ',i2,'    : ',i6)", l,
            s.npart_tot(l) - s.npart_tot(l - 1));
  if (s.molecule_tot_num > 0)
    io::put(6, "('  - Total number of molecules                : ',i9)", s.molecule_tot_num);
  if (s.nwf - s.nwi >= 0)
    io::put(6, "('  - Total number of water molecules          : ',i9)", s.nwf - s.nwi + 1);
  if (s.modlong == 1)
    io::put(6, "('  - Decompositon block size, standard O(N2)  : ',i9)", s.length_block);

  // 2. Time steps.
  if (dy(s.cwork) || s.cwork == "rel") {
    io::put(6, "('  - Molecular dynamics, using a time step of:')");
    io::put(6, "('    - ',a3,' = ',f5.2,' fs')", "dt0", s.dt);
    if (s.dt == 0.0)
      stop_step("(/,' Stretching/bending time step set to zero, not allowed. Must stop. ',//)");
    io::put(6, "('    - ',a3,' = ',f5.2,' fs')", "dt1", s.dt * s.diter);
    if (s.dt * s.diter == 0.0)
      stop_step("(/,' Main MD time step set to zero, not allowed. Must stop. ',//)");
    if (s.mordre > 1) io::put(6, "('    - ',a3,' = ',f5.2,' fs')", "dt2", s.mordre * s.dt * s.diter);
  }

  // 3. Electrostatics and short-range terms.
  if (s.clim1) {
    io::put(6, "('  - Using multiple time step : ')");
    io::put(6, "('   - Coulombic cutoff distance               : ',f6.2)", s.rpol1);
    io::put(6, "('   - Dipole cutoff distance                  : ',f6.2)", s.rpol2);
    io::put(6, "('   - Switching length to zero                : ',f6.2)", s.rswap);
  } else {
    io::put(6, "('  - O(N2) all atom interactions ')");
  }
  if (s.nioxy > s.nfinlh)
    io::put(6, "('  - Charge transfer cutoff distance          : ',f6.2,2x,f6.2)", s.rltc, s.rltcm);
  io::put(6, "('  - Hydrogen bonding cutoff distance         : ',f6.2)", s.rpolh);
  if (s.call_molh_pol) io::put(6, "('  - Using the efficient molecular group atom search algorithm ')");

  // 4. Induced dipoles.
  io::put(6, "('  - Induced dipole moments : ')");
  io::put(6, "('    - Mean comvergence criterium (Debye)     :   1e-',i0)", s.nconmu);
  io::put(6, "('    - Largest individual deviation           :  ',i0)", s.nconmax);
  if (s.cmcp) {
    io::put(6, "('    - Langrangian Car-Parinello approach :')");
    io::put(6, "('      - Dipole virtual mass                  : ',f6.2)", s.cmom);
  } else {
    io::put(6, "('    - Iterative procedure              ')");
    io::put(6, "('      - Predictor expansion                  :  ',i0)", s.nmaxdev);
    io::put(6, "('      - SCF pseudo-gradient correction       : ',f6.3)", s.cmcor);
    if (s.cpmem) io::put(6, "('      - Data matrix stored ')");
  }

  // 5. Water model and force field.
  {
    const char* wfmt = "('  - All atom water model                     : ',1x,a5,1x,a12)";
    if (s.cmodlh == "hovik") {
      if (s.modele_lh == 1) io::put(6, wfmt, s.cmodlh, "gaussien");
      else if (s.modele_lh == 2) io::put(6, wfmt, s.cmodlh, "exponentiel");
      else if (s.modele_lh == 0) io::put(6, wfmt, s.cmodlh);
    } else {
      io::put(6, wfmt, s.cmodlh);
    }
  }
  io::put(6, "('  - Water dipole correction                  : ', f6.3)", s.cdip_wat);
  if (s.cffm_classic && s.cdpd) io::put(6, "('  - Champ de force type large coarse grains')");
  if (s.cffm_classic && !s.cdpd) io::put(6, "('  - Using a standard pairwise force field ')");

  // 6. Pseudo-particle solvent.
  if (s.natc > s.nato) {
    s.mlevel_mts = 5;
    io::put(6, "('  - Polarizable pseudo-particle model   : ')");
    io::put(6, "('    - Solvation model                        : ',a40)", s.cmod_pp);
    io::put(6, "('    - Type of solvent                        : ',a20)", s.ctsolv);
    io::put(6, "('    - Target temperature                     : ',f6.2)", s.t);
    io::put(6, "('    - Effective charge scaling factor        : ',f6.3)", s.factlp);
    if (s.cfriction) io::put(6, "('    - Applying friction to pseudo-particles  : ',f6.3)", s.friction_pp);
    io::put(6, "('    - Atom/particle cutoff distance          : ',f6.2)", s.rlsolv);
    io::put(6, "('    - Inter particle cutoff distance         : ',f6.2)", s.rlsat);
    for (int32_t l = 1; l <= s.npart_level; ++l) {
      io::put(6, "('    - Levels of higher order particles       :  ',i2)", l);
      io::put(6, "('     - Box scaling factor                    : ',f6.2)", s.cfact_level(l));
      io::put(6, "('     - Particle scaling factor               : ',f6.2)", s.csize_part(l));
      const double half =
          0.5 * std::min({s.dbox_level(3 * l - 2), s.dbox_level(3 * l - 1), s.dbox_level(3 * l)});
      io::put(6, "('     - Upper cutoff distance                 : ',f6.2,' (',f8.2,') ')", s.rpart(1, l), half);
    }
    if (s.mlevel_mts == 5 && s.npart_level <= 5) io::put(6, "('    - All levels accounted for in mts    ')");
    if (s.npart_level > 5) io::put(6, "('    - Number of levels accounted in mts        : ',i3)", s.mlevel_mts);
  }

  // 7. Stretch-torsion coupling.
  if (s.nsttor == 0) {
    s.csttor = false;
  } else {
    io::put(6, "('  - Stretch-torsion accounted for            : ',i6)", s.nsttor);
    for (int32_t i = 1; i <= s.nsttor; ++i) {
      const int32_t t = s.msttor(1, i);
      io::put(6, "('    - Torsion coupled : ',4(a4,1x))", s.chtype(s.mtor(1, t)), s.chtype(s.mtor(2, t)),
              s.chtype(s.mtor(3, t)), s.chtype(s.mtor(4, t)));
      for (int32_t j = 2; j <= s.msttor(6, i); ++j) {
        const int32_t b = s.msttor(j, i);
        io::put(6, "('    - Bond  coupled   : ',2(a4,1x))", s.chtype(s.mbond(1, b)), s.chtype(s.mbond(2, b)));
      }
    }
  }

  // 8. Constraints and wall.
  if (s.crattle) {
    const int32_t ex = -static_cast<int32_t>(std::round(std::log(s.crit_rattle) / 2.302585092994046));
    io::put(6,
            "('  - RATTLE constrain bond X-H to reference stretch      '          ,/,'    - Convergence criterium                   :  1e-',i0)",
            ex);
    if (s.cratful) io::put(6, "('    - RATTLE angle HXH constrains = reference bending ')");
  } else {
    io::put(6, "('  - No RATTLE constrain             ')");
  }
  if (s.cmur || s.cmur_mpi) {
    io::put(6, "('  - Cavity wall')");
    io::put(6, "('    - cavity radius                          : ',f8.2,' Angs')", s.rbulle);
  }
  if (s.cmur) io::put(6, "('    - Elastic collision ')");
  if (s.cmur_mpi && !s.cmur) io::put(6, "('    - smooth repulsif wall ')");

  // 9. Restraints.
  if (s.cftor) {
    const char* dfmt = "('    - Reference constraint value ',i4,' : ',f6.2,' Angs')";
    const char* afmt = "('    - Reference constraint value ',i4,' : ',f6.2,'°, ',4(a4,1x),' resid ',i5)";
    if (s.mctorf > 0) {
      io::put(6, "('  - Number of constrains 'a11,'        : ',i6)", "harmonic", s.mctorf);
      if (!s.cftor_on_atoms)
        io::put(6, "('    - Groups of atoms restrained           : ',a4,' and ',a4)",
                s.segn(s.nlist_seg_ftor(1, 1)), s.segn(s.nlist_seg_ftor(1, 2)));
    }
    for (int32_t k = 1; k <= s.mctorf; ++k) {
      const int32_t kind = s.nctor(0, k);
      if (kind == 1 || kind == 2) {
        io::put(6, dfmt, k, s.ocmeg(1, k));
      } else if (kind == 3 || (kind == 4 && !s.cbackbone)) {
        io::put(6, afmt, k, s.ocmeg(1, k) * dpir);
      } else if (kind == 4) {
        io::put(6, afmt, k, s.ocmeg(1, k) * dpir, s.apdb(s.nctor(1, k)), s.apdb(s.nctor(2, k)),
                s.apdb(s.nctor(3, k)), s.apdb(s.nctor(4, k)), s.resid(s.nctor(1, k)));
      }
    }
    if (s.mctorr > s.mctorf)
      io::put(6, "('  - Number of constrains 'a11,'        : ',i6)", " rattle ", s.mctorr - s.mctorf);
    for (int32_t k = s.mctorf + 1; k <= s.mctorr; ++k) {
      const int32_t kind = s.nctor(0, k);
      if (kind == 2) io::put(6, dfmt, k, s.ocmeg(1, k));
      else if (kind == 3 || kind == 4) io::put(6, afmt, k, s.ocmeg(1, k) * dpir);
    }
    if (s.mctora > s.mctorr)
      io::put(6, "('  - Number of analyzed parameters            : ',i6)", s.mctora - s.mctorr);
    for (int32_t k = s.mctorr + 1; k <= s.mctora; ++k) {
      const int32_t kind = s.nctor(0, k);
      if (kind == 2)
        io::put(6, "('    - Reference parameter values      ',i4,' : ',f6.2, ' angs')", k, s.ocmeg(1, k));
      else if (kind == 3 || kind == 4)
        io::put(6, "('    - Reference parameter values      ',i4,' : ',f6.2, ' degree')", k, s.ocmeg(1, k) * dpir);
    }
  }

  // 10. Morphological restraints.
  if (s.cfix) {
    if (s.tfix(2).compare(0, 3, "dir") == 0) io::put(6, "('  - Morphologic constrains (dir)          : ')");
    if (s.tfix(2).compare(0, 3, "pos") == 0) io::put(6, "('  - Morphologic constrains (pos)          :')");
    if (s.cancla) {
      io::put(6, "('    - all the non-hydrogen atoms ')");
    } else {
      for (int32_t i = 1; i <= std::min(s.mnatoh(4), 10); ++i) io::put(6, "('    - ',a120)", s.atomf(i));
    }
  }

  // 11. Dynamics set-up.
  if (dy(s.cwork)) {
    io::put(6, "('  - Molecular dynamics setups :')");
    const std::string kind = s.cwork1 == "lan" || s.cwork1 == "yos" ? std::string("NVT") : s.cwork1;
    io::put(6, "('    - Type of simulation                     : ',1x,a3)", kind);
    io::put(6, "('    - Number of thermostats                  : ',i4)", s.nhoover);
    io::put(6, "('    - Length of the thermostat loop          : ',i4)", s.mnos);
    io::put(6, "('    - Yoshida expansion order                : ',i4)", s.nyos);
    if (s.centro && s.cwent(1)) io::put(6, "('  - Computing and storing the covariance matrix ')");
    if (s.centro && !s.cwent(1)) io::put(6, "('  - Covariance matrix                  ')");
  }

  // 12. Accelerated dynamics; the kind word is written whole.
  auto amd = [](const std::string& word) {
    const std::string f = "('  - Accelerated molecular dynamics on',a" +
                          std::to_string(std::max<size_t>(20, word.size())) + ")";
    io::put(6, f, word);
  };
  if (s.camd_pot) {
    amd(" total potential energy");
    io::put(6, "('    -',a23,f10.4)", " Cutoff energy value : ", s.ecut_amd_pot);
    io::put(6, "('    -',a23,f10.4)", " Parameter alpha     : ", s.alpha_amd_pot);
  }
  if (s.camd_tor) {
    amd(" torsional energy ");
    io::put(6, "('    -',a23,f10.4)", " Cutoff energy value : ", s.ecut_amd_tor);
    io::put(6, "('    -',a23,f10.4)", " Parameter alpha     : ", s.alpha_amd_tor);
  }

  // 13. Grid solvent.
  if (s.cexsol) {
    s.rlsat = 4.0;
    io::put(6, "('  - Grid scaling factor                      : ',f6.3)", s.facsol);
  }

  // 14. Alchemy.
  if (s.calch) {
    static const char* method[3] = {"FEP", "TI", "JAR"};
    if (s.nmethal >= 0 && s.nmethal <= 2)
      io::put(6, "('  - Thermodynamic integration method        ',a20)", method[s.nmethal]);
    io::put(6, "('    - Number of steps                : ',i4)", s.nitalch);
    io::put(6, "('    - Iteration ',a12,' (x1000) : ',i6)", "relaxation  ", s.ndalch1 / 1000);
    io::put(6, "('    - Iteration ',a12,' (x1000) : ',i6)", "accumulation", s.ndalch2 / 1000);
    if (s.nsegname_alchemy > 0)
      io::put(6, "('    - Only accounting for segname n° :',i4)", s.nsegname_alchemy);
    if (s.n_alchem == 1) io::put(6, "('    - Solute/psuedo-particle decoupling ')");
    if (s.n_alchem == 4)
      io::put(6, "('    - Test area method, step for the derivates : ',f11.8)", s.dsurface_ta);
    if (s.n_alchem == 0) {
      std::string vmd = " index ";
      for (int32_t k = 1; k <= s.nalch; ++k) {
        const int32_t a = s.malch(1, k);
        io::put(6, "('    - Transforming atom ',i6,' chtype ',a4,' ntype ',i3,' pdb ',a4,' in :')",
                s.neq2(a), s.chtype(a), s.ntype(a), s.apdb(a));
        io::put(6,
                "('      type ',i3,1x,a4,' mass ',f10.5,' charge ',f5.2, ' elec ',f5.2,' atot ',f5.2)",
                s.malch(3, k), s.chalch(2, k), s.cpalch(5, k), s.cpalch(6, k), s.cpalch(7, k),
                s.cpalch(8, k));
      }
      io::put(6, "('    - List of altered atoms, VMD indexing :')");
      // Free-format line: the label, then each index followed by a blank item.
      for (int32_t k = 1; k <= s.nalch; ++k)
      {
        std::string n = io::fmt("(i0)", s.neq2(s.malch(1, k)) - 1);
        n.pop_back();  // the record's end of line
        vmd += n + " ";
      }
      io::put(6, "(a)", " " + vmd);
    }
  }

  // 15. Five-membered ring analysis.
  if (s.canpop) {
    io::put(6, "('  - 5-membered cycle for Pople analysis :')");
    io::put(6, "('    - Atoms  : ',5i4)", s.neq2(s.ic5(1)), s.neq2(s.ic5(2)), s.neq2(s.ic5(3)),
            s.neq2(s.ic5(4)), s.neq2(s.ic5(5)));
    io::put(6, "('    - types  : ',2x,5a4)", s.chtype(s.ic5(1)), s.chtype(s.ic5(2)), s.chtype(s.ic5(3)),
            s.chtype(s.ic5(4)), s.chtype(s.ic5(5)));
  }

  // 16. Tree method (expansions of the fixed order 7).
  if (s.cfmm) {
    io::put(6, "('  - FMM Parameters')");
    io::put(6, "('    - Expansion order              : ', i0)", 7);
    io::put(6, "('    - Opening angle                : ', f4.2)", s.fmmthetatol);
    io::put(6, "('    - Bucket size                  : ', i0, ' particles')", s.fmmnbucket);
    io::put(6, "('    - Direct-sum local/remote      : ', i0, '  ', i0, ' particles')", s.fmmndirectlocal,
            s.fmmndirectremote);
    io::put(6, "('    - Parallelize local work until : ', i0, ' particles')", s.fmmlocalparworkcutoff);
    io::put(6, "('    - Rescale ang. momentum temp   : ', f4.2, ' K')", s.angular_target);
  }

  // 17. Group multipoles.
  if (s.cfmm_new) io::put(6, "('  - Using new FMM approach ')");
}

}  // namespace quendar
