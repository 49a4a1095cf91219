// Induced-dipole options section.
#include "base/errors.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foptmu(DipoleOptions& dopt, int32_t numdon) {
  OptionSection s(numdon, "moments induits",
                  "(/,' Fichier input trop court : options moments induits ',/)",
                  "(/,' Erreur lecture fichier input : options moments induits',/)");
  dopt.nitermu = s.next_int(1, "Iterations");
  dopt.nconmu = s.next_int(1, "Convergence moyenne");
  dopt.nconmax = s.next_int(1, "Ecart maximal");
  // The solver's tolerances are 10^-nconmu (per site) and nconmax times that: a zero
  // or an underflowing tolerance can never be met and makes the change ratios infinite.
  if (dopt.nconmu < -100 || dopt.nconmu > 100)
    fatal("(//,' Options moments induits : mean convergence ',i0,' outside -100..100, must stop',//)", dopt.nconmu);
  if (dopt.nconmax < 1)
    fatal("(//,' Options moments induits : largest individual deviation ',i0,' below 1, must stop',//)",
          dopt.nconmax);
  dopt.cmcor = s.next_real(0.0, "Correction");
  // A mixing weight of the previous dipoles: 1 or more never converges.
  if (!(dopt.cmcor >= 0.0 && dopt.cmcor < 1.0))
    fatal("(//,' Options moments induits : SCF pseudo-gradient correction ',es10.3,' outside 0..1, must stop',//)",
          dopt.cmcor);
  dopt.cpmem = s.next_yes("Memoire PME");
  dopt.cpred = s.next_yes("Prediction");
  dopt.nmaxdev = s.next_int(1, "Ordre predicteur");
  dopt.cmcp = false;
  if (!s.optional("     Moments induits predits par Car-Parinello")) return;
  dopt.cmcp = s.yes("Moments induits predits par Car-Parinello");
  dopt.cmom = s.next_real(0.0, "Masse virtuelle");
  // The dipole-momentum temperature is entered in thousands of K.
  dopt.thaum = 1000.0 * s.next_real(0.0, "Temperature dipoles (kK)");
  // The dipole momenta are scaled towards it: 0 up to below 100 kK.
  if (dopt.cmcp && !(dopt.thaum >= 0.0 && dopt.thaum < 1.0e5))
    fatal("(//,' Options moments induits : Temperature dipoles (kK) ',es12.4,' outside 0 .. 100 kK, must stop',//)",
          dopt.thaum / 1000.0);
}

}  // namespace quendar
