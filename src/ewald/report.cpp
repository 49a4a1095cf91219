// Listing lines of the Ewald set-up.
#include "ewald/report.hpp"

#include <algorithm>
#include <cmath>

#include "io/format.hpp"

namespace quendar {

// Writes the Ewald settings to out, the lines common to both methods first, then the vector count
// of the plain sum or the mesh size with its error estimate; ew must already hold alpha and these
// sizes.
void report_ewald(int32_t out, const EnergyOptions& eopt, const EwaldState& ew, bool cmesh) {
  io::put(out, "('  - Parametres somme d Ewald :')");
  if (eopt.cpme) io::put(out, "('   - Calcul par interpolation SPME ')");
  io::put(out, "('   - Precision terme dir/rec      : ',e10.3)", eopt.epsdir);
  io::put(out, "('   - Constante alpha              : ',f6.3)", ew.aper);
  // From 900 up the constant is listed as infinite, not as a number.
  if (eopt.cdielec >= 900.0)
    io::put(out, "('   - Constante eps de surface     : infinie ')");
  else
    io::put(out, "('   - Constante eps de surface     : ',f6.2)", eopt.cdielec);
  io::put(out, "('   - Cut-off terme direct         : ',f6.2)", eopt.rlimg2);
  // With the mesh method and cmesh false, neither branch prints.
  if (!eopt.cpme) {
    // A long box holds more vectors than i5 shows: the count then takes its width.
    if (ew.nveck < 100000)
      io::put(out, "('   - Nombre de vecteur reciproque : ',i5)", ew.nveck);
    else
      io::put(out, "('   - Nombre de vecteur reciproque : ',i0)", ew.nveck);
  } else if (cmesh) {
    io::put(out, "('   - Taille de la grille SPME     : ',i0,2(' x ',i0))", ew.nkx, ew.nky, ew.nkz);
    // The coarsest direction sets the estimate: lengths 32, 64, 64 with dspline 4 give (1/32)^4,
    // about 9.5e-7.
    const double d = eopt.dspline;
    const double err = std::max({std::pow(1.0 / ew.nlx, d), std::pow(1.0 / ew.nly, d),
                                 std::pow(1.0 / ew.nlz, d)});
    io::put(out, "('   - Erreur interpolation Bspline : ',e10.3)", err);
  }
}

}  // namespace quendar
