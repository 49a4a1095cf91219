// Dynamics options section and the inner-step quantities derived from it.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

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

// A step count entered in units of `unit` steps when positive, as an exact count
// when negative. A count that does not fit 4 bytes is refused.
int32_t step_count(int32_t entry, int64_t unit) {
  const int64_t n = entry >= 0 ? static_cast<int64_t>(entry) * unit : -static_cast<int64_t>(entry);
  if (n > INT32_MAX)
    fatal("(/,' Options dynamique : step count ',i0,' x ',i0,' too large, must stop ',/)", entry,
          unit);
  return static_cast<int32_t>(n);
}

}  // namespace

void foptdm(int32_t numdon) {
  OptionSection s(numdon, "dynamique", "(/,' Fichier input trop court : options dynamique ',/)",
                  "(/,' Erreur lecture fichier input : options dynamiques ',/)");
  DynamicsOptions& o = partage;

  o.nstepd = s.next_int(0);
  o.ntherm = s.next_int(0);
  if (o.ntherm <= 0) o.ntherm = 1;
  o.nstept = s.next_int(0);

  // Restart switch, and an optional second word of three letters for the
  // alchemical state of the restart.
  o.crest = s.next_yes();
  const std::string_view alc = next_word(s);
  if (alc.size() == 3) o.crest_alc = alc == "alc";

  o.nresti = s.next_int(0);
  o.dtint = s.next_real(0.0);
  const double dtmain = s.next_real(0.0);
  s.read();

  // Thermostat coupling, then the word "mts" after it: the line is blanked up to
  // the coupling value, whose last character becomes the colon of a second value.
  o.cggmt = s.next_real(0.0);
  {
    std::string& line = s.line();
    const size_t last = static_cast<size_t>(s.word_last() - 1);
    line.replace(0, last, last, ' ');
    line[last] = ':';
  }
  o.cmtst = s.word() == "mts";

  o.cggmt_lan = 0.0;
  if (s.optional("     - Constante de couplage Langevin")) s.value(o.cggmt_lan);
  if (s.optional("     - Langevin coupling constant (NVT)")) s.value(o.cggmt_lan);

  o.cpress = s.next_real(0.0);
  o.nhoover = s.next_int(0);
  o.mnos = s.next_int(0);
  o.nyos = s.next_int(0);
  s.read();
  o.nout = s.next_int(0);

  // Trajectory modes 3 and 4 are mode 2 without the pseudo-particles (and, for 4,
  // without the full periodic output).
  o.noutput = s.next_int(0);
  o.cwsol = true;
  o.cwrall = true;
  if (o.noutput == 3) {
    o.noutput = 2;
    o.cwsol = false;
  } else if (o.noutput == 4) {
    o.noutput = 2;
    o.cwsol = false;
    o.cwrall = false;
  }

  o.cstress_output = false;
  if (s.optional("     - Stress tensor output")) o.cstress_output = s.yes();
  o.cproj_inertia = false;
  if (s.optional("     - Projection on inertia axes")) o.cproj_inertia = s.yes();
  o.cstore_cftor = false;
  if (s.optional("     - Constrained variable output")) o.cstore_cftor = s.yes();

  o.nstepd = step_count(o.nstepd, 1000);
  o.nstept = step_count(o.nstept, 100);
  // Inner steps per main step, rounded half away from zero. Without a usable inner
  // step the count stays 1; the option checks refuse a zero step for dynamics.
  o.niter = 1;
  if (o.dtint != 0.0) {
    const double q = std::round(dtmain / o.dtint);
    if (std::isfinite(q) && q >= INT32_MIN && q <= INT32_MAX) o.niter = static_cast<int32_t>(q);
  }
  o.dtc = -0.5 * constants::kinetic * o.dtint;
  o.dt = o.dtint;
  o.diter = o.niter;
}

}  // namespace quendar
