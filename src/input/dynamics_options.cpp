// Dynamics options section and the inner-step quantities derived from it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "input/option_lines.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The word that follows the value word on the current line (empty when none).
std::string_view next_word(OptionSection& s) {
  const std::string& line = s.line();
  const size_t a = line.find_first_not_of(' ', static_cast<size_t>(s.word_last()));
  if (a == std::string::npos) return {};
  const size_t b = line.find(' ', a);
  return std::string_view(line).substr(a, b == std::string::npos ? b : b - a);
}

}  // namespace

void foptdm(DynamicsOptions& dyopt, int32_t numdon) {
  OptionSection s(numdon, "dynamique", "(/,' Fichier input trop court : options dynamique ',/)",
                  "(/,' Erreur lecture fichier input : options dynamiques ',/)");

  dyopt.nstepd = s.next_int(0, "Pas de production (milliers)");
  dyopt.ntherm = s.next_int(0, "Etapes de thermalisation");
  if (dyopt.ntherm <= 0) dyopt.ntherm = 1;
  dyopt.nstept = s.next_int(0, "Pas par etape (centaines)");

  // Restart switch, and an optional second word of three letters for the
  // alchemical state of the restart.
  dyopt.crest = s.next_yes("Reprise");
  const std::string_view alc = next_word(s);
  if (alc.size() == 3) dyopt.crest_alc = alc == "alc";

  dyopt.nresti = s.next_int(0, "Bloc de reprise");
  dyopt.dtint = s.next_real(0.0, "Pas interne (fs)");
  const double dtmain = s.next_real(0.0, "Pas principal (fs)");
  s.read();

  // Thermostat coupling, then the word "mts" after it: the line is blanked up to
  // the coupling value, whose last character becomes the colon of a second value.
  dyopt.cggmt = s.next_real(0.0, "Couplage thermostat");
  {
    std::string& line = s.line();
    const size_t last = static_cast<size_t>(s.word_last() - 1);
    line.replace(0, last, last, ' ');
    line[last] = ':';
  }
  dyopt.cmtst = s.word() == "mts";

  dyopt.cggmt_lan = 0.0;
  if (s.optional("     - Constante de couplage Langevin")) s.value(dyopt.cggmt_lan, "Constante de couplage Langevin");
  if (s.optional("     - Langevin coupling constant (NVT)")) s.value(dyopt.cggmt_lan, "Langevin coupling constant (NVT)");
  // A negative friction pumps energy in without bound.
  if (!(dyopt.cggmt_lan >= 0.0))
    fatal("(/,' Options dynamique : Langevin coupling constant ',es12.4,' outside its range, 0 or above, must stop',/)",
          dyopt.cggmt_lan);

  dyopt.cpress = s.next_real(0.0, "Couplage barostat");
  dyopt.nhoover = s.next_int(0, "Thermostats en chaine");
  dyopt.mnos = s.next_int(0, "Boucle thermostat");
  dyopt.nyos = s.next_int(0, "Ordre Yoshida");
  s.read();
  dyopt.nout = s.next_int(0, "Intervalle de sortie");
  if (dyopt.nout < 1)
    fatal("(/,' Options dynamique : Intervalle de sortie ',i0,' outside its range, 1 step or more, must stop',/)",
          dyopt.nout);

  // Trajectory modes 3 and 4 are mode 2 without the pseudo-particles (and, for 4,
  // without the full periodic output).
  dyopt.noutput = s.next_int(0, "Mode trajectoire");
  dyopt.cwsol = true;
  dyopt.cwrall = true;
  if (dyopt.noutput == 3) {
    dyopt.noutput = 2;
    dyopt.cwsol = false;
  } else if (dyopt.noutput == 4) {
    dyopt.noutput = 2;
    dyopt.cwsol = false;
    dyopt.cwrall = false;
  }

  dyopt.cstress_output = false;
  if (s.optional("     - Stress tensor output")) dyopt.cstress_output = s.yes("Stress tensor output");
  dyopt.cproj_inertia = false;
  if (s.optional("     - Projection on inertia axes")) dyopt.cproj_inertia = s.yes("Projection on inertia axes");
  dyopt.cstore_cftor = false;
  if (s.optional("     - Constrained variable output")) dyopt.cstore_cftor = s.yes("Constrained variable output");

  dyopt.nstepd = step_count(dyopt.nstepd, 1000, "dynamique");
  dyopt.nstept = step_count(dyopt.nstept, 100, "dynamique");
  // Inner steps per main step, rounded half away from zero. Without a usable inner
  // step the count stays 1; the option checks refuse a zero step for dynamics.
  // A ratio beyond 4 bytes keeps the bound it passed, so that the run summary
  // refuses it instead of running with one inner step.
  dyopt.niter = 1;
  if (dyopt.dtint != 0.0) {
    const double q = std::round(dtmain / dyopt.dtint);
    if (std::isnan(q)) dyopt.niter = 0;
    else dyopt.niter = static_cast<int32_t>(std::clamp<double>(q, INT32_MIN, INT32_MAX));
  }
  dyopt.dtc = -0.5 * constants::kinetic * dyopt.dtint;
  dyopt.dt = dyopt.dtint;
  dyopt.diter = dyopt.niter;
}

}  // namespace quendar
