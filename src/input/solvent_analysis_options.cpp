// The trajectory-analysis section after item 50: solvent structure around reference
// atoms, angle distributions, diffusion series, local and axial solvent densities,
// the PMF coordinates and the closing lines.
#include <algorithm>
#include <cfloat>
#include <span>
#include <string>

#include "base/errors.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "input/trajectory_options.hpp"
#include "io/input.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// A keyword-pair table 0..ndim with the pairs not given marked -1.
void fresh_pairs(Array<int32_t, 1>& t, int32_t ndim) {
  t.deallocate();
  t.allocate(Range(0, ndim));
  for (int32_t i = 1; i <= ndim; ++i) t(i) = -1;
}

std::span<int32_t> entries(Array<int32_t, 1>& t) {
  return std::span(t.data(), static_cast<size_t>(t.size()));
}

// Items 53 to 66.
void solvent_structure(OptionSection& s) {
  auto& p = partage;
  p.canoo = s.next_yes();
  fresh_pairs(p.nanad, 4);
  read_list_atom(s.read(), 4, entries(p.nanad));
  p.nanad_ref = p.nanad;
  p.dlength_cylindrical = 1.0;
  if (s.optional("        - cylindrique")) s.value(p.dlength_cylindrical);
  // the population radius only around one atom given by its number
  s.read();
  p.rpop = 0.0;
  if (p.canoo && p.nanad(1) > 0 && p.nanad(2) == 0) s.value(p.rpop);
  p.canoh = p.canhh = false;

  p.calin = s.next_yes();
  fresh_pairs(p.ndistri_ang, 6);
  read_list_atom(s.read(), 6, entries(p.ndistri_ang));
  p.rangli = s.next_real(0.0);
  p.canaw = p.canlh || p.canoo || p.calin;

  p.canwd = s.next_yes();
  if (starts(s.read(), "     - reference ")) {
    s.give_back();
  } else {
    fresh_pairs(p.n_diffusion, 2);
    read_list_atom(s.line(), 2, entries(p.n_diffusion));
  }
  p.naveg_short = std::max(s.next_int(0), 1);

  p.caden = s.next_yes();
  p.rdensw = s.next_real(0.0);
  p.axial_dens.assign(1, ' ');
  s.read();
  p.axial_dens = std::string(1, s.word()[0]);
  p.caxial_dens = p.axial_dens == "X" || p.axial_dens == "Y" || p.axial_dens == "Z";
  // without its label the line read in place of the atom type is passed over
  p.naxial_type = 0;
  if (starts(s.read(), "        - type atome")) {
    s.value(p.naxial_type);
    s.read_unguarded();
  }
}

// Item 68: up to three lines holding a '-'. With the PMF distribution or the
// phi/psi map each one defines a coordinate: its restraint number, then the lower
// and upper bounds, the bin width and a fourth parameter; otherwise they are only
// counted.
void pmf_coordinates(OptionSection& s) {
  auto& p = partage;
  constexpr double huge = DBL_MAX;
  const bool define = p.cadis || p.cmphi;
  for (int32_t k = 1; k <= 3; ++k) {
    const std::string& line = s.read_unguarded();
    const size_t dash = line.find('-');
    if (dash == std::string::npos) break;
    if (define && k > p.mctorp.ubound())
      fatal("(/,' Erreur fichier DONNEE : plus de ',i1,' coordonnees PMF, must stop',//)",
            p.mctorp.ubound());
    p.mctorp(0) = k;
    if (!define) continue;
    p.mctorp(k) = 0;
    for (int j = 1; j <= 4; ++j) p.vftor(k, j) = huge;
    const std::string rest = line.substr(dash + 1);
    const Words words(rest, 17);
    int32_t w = 1;
    for (; w <= words.count; ++w) {
      int64_t n = 0;
      if (io::try_int(words(w), n) && n != 0) {
        p.mctorp(k) = static_cast<int32_t>(n);
        break;
      }
    }
    if (p.mctorp(k) == 0 || p.mctorp(k) > p.mctor_init)
      fatal("(/,' Erreur fichier DONNEE : PMF et numero de contrainte in compatible',i3,'-',i3,//)",
            p.mctorp(k), p.mctor_init);
    int j = 1;
    for (++w; w <= words.count && j <= 4; ++w) {
      const double v = free_real(words(w));
      if (v < huge && v > -huge) p.vftor(k, j++) = v;
    }
    if (p.vftor(k, 3) == 0.0)
      fatal("(/,' Erreur fichier DONNEE : PMF largeur de classe nulle, coordonnee',i3,//)", k);
    p.vftor(k, 3) = 1.0 / p.vftor(k, 3);
    p.vftor(k, 4) = p.vftor(k, 4) * p.vftor(k, 3);
  }
}

}  // namespace

void foptan_solvent(OptionSection& s) {
  auto& p = partage;
  p.canaw = false;
  p.canlh = s.next_yes();
  // a "centred on" line replaces the items up to the PMF switch
  if (!s.optional("      - centree sur ")) {
    solvent_structure(s);
    p.cadis = s.next_yes() && p.cftor;
  }
  pmf_coordinates(s);

  p.canac = s.next_yes();
  p.cacors = s.next_yes();
  p.rcors = s.next_real(0.0);
  p.canav = s.next_yes();
  p.candi = s.next_yes();
  p.candt = s.next_yes();
  // lags of the time correlation as a power of two; 2**31 does not fit 4 bytes
  const int32_t lag = s.next_int(0);
  if (lag == 31)
    fatal("(//,' Erreur lecture options analyse : 2**',i0,' lags too large, must stop ',//)", lag);
  p.nlcor = (lag >= 0 && lag <= 30) ? (int32_t{1} << lag) : 0;
  p.norig = s.next_int(0);
}

}  // namespace quendar
