// The trajectory-analysis section after the five-ring atoms: solvent structure
// around reference atoms, angle distributions, diffusion series, local and axial
// solvent densities, the PMF coordinates and the closing lines.
#include "input/solvent_analysis_options.hpp"

#include <algorithm>
#include <cfloat>
#include <span>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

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

// Solvent distributions around reference atoms, angle distributions, diffusion
// series, local and axial densities.
void solvent_structure(OptionSection& s, SolventAnalysisOptions& sopt) {
  sopt.canoo = s.next_yes("distributions");
  fresh_pairs(sopt.nanad, 4);
  read_list_atom(s.read(), 4, entries(sopt.nanad));
  sopt.nanad_ref = sopt.nanad;
  sopt.dlength_cylindrical = 1.0;
  if (s.optional("        - cylindrique")) s.value(sopt.dlength_cylindrical, "cylindrique");
  // the population radius only around one atom given by its number
  s.read();
  sopt.rpop = 0.0;
  if (sopt.canoo && sopt.nanad(1) > 0 && sopt.nanad(2) == 0) s.value(sopt.rpop, "rayon population");
  sopt.canoh = sopt.canhh = false;

  sopt.calin = s.next_yes("distributions angulaires");
  fresh_pairs(sopt.ndistri_ang, 6);
  read_list_atom(s.read(), 6, entries(sopt.ndistri_ang));
  sopt.rangli = s.next_real(0.0, "rayon angles");
  sopt.canaw = sopt.canlh || sopt.canoo || sopt.calin;

  sopt.canwd = s.next_yes("diffusion");
  if (starts(s.read(), "     - reference ")) {
    s.give_back();
  } else {
    fresh_pairs(sopt.n_diffusion, 2);
    read_list_atom(s.line(), 2, entries(sopt.n_diffusion));
  }
  sopt.naveg_short = std::max(s.next_int(0, "reference moyenne"), 1);

  sopt.caden = s.next_yes("densite locale");
  sopt.rdensw = s.next_real(0.0, "rayon densite");
  sopt.axial_dens.assign(1, ' ');
  s.read();
  sopt.axial_dens = std::string(1, s.word()[0]);
  sopt.caxial_dens = sopt.axial_dens == "X" || sopt.axial_dens == "Y" || sopt.axial_dens == "Z";
  // without its label the line read in place of the atom type is passed over
  sopt.naxial_type = 0;
  if (starts(s.read(), "        - type atome")) {
    s.value(sopt.naxial_type, "type atome");
    s.read_unguarded();
  }
}

// The PMF coordinate lines: up to three lines holding a '-'. With the PMF distribution or the
// phi/psi map each one defines a coordinate: its restraint number, then the lower
// and upper bounds, the bin width and a fourth parameter; otherwise they are only
// counted.
void pmf_coordinates(OptionSection& s, SolventAnalysisOptions& sopt, const ConstraintOptions& copt,
                     const TrajectoryOptions& topt) {
  constexpr double huge = DBL_MAX;
  const bool define = sopt.cadis || topt.cmphi;
  for (int32_t k = 1; k <= 3; ++k) {
    const std::string& line = s.read_unguarded();
    const size_t dash = line.find('-');
    if (dash == std::string::npos) break;
    // Every stop names the parameter file and the coordinate's line.
    const std::string file = trim(io::name_of(s.unit()));
    const int64_t at = io::line_of(s.unit());
    if (define && k > sopt.mctorp.ubound())
      fatal("(/,' Erreur fichier DONNEE : plus de ',i1,' coordonnees PMF, must stop',/,' In ',a,', line ',i0,//)",
            sopt.mctorp.ubound(), file, at);
    sopt.mctorp(0) = k;
    if (!define) continue;
    sopt.mctorp(k) = 0;
    sopt.pmf_file = file;
    sopt.pmf_line(k) = at;
    for (int j = 1; j <= 4; ++j) sopt.vftor(k, j) = huge;
    const std::string rest = line.substr(dash + 1);
    const Words words(rest, 17);
    int32_t w = 1;
    for (; w <= words.count; ++w) {
      int64_t n = 0;
      if (io::try_int(words(w), n) && n != 0) {
        sopt.mctorp(k) = static_cast<int32_t>(n);
        break;
      }
    }
    if (sopt.mctorp(k) == 0 || sopt.mctorp(k) > copt.mctor_init)
      fatal("(/,' Erreur fichier DONNEE : PMF et numero de contrainte in compatible',i3,'-',i3,/,"
            "' In ',a,', line ',i0,//)",
            sopt.mctorp(k), copt.mctor_init, file, at);
    // The same restraint on two axes: its bias would be counted once per axis, and the
    // profile of its samples (all on the diagonal) unbiased twice.
    for (int32_t m = 1; m < k; ++m)
      if (sopt.mctorp(m) == sopt.mctorp(k))
        fatal("(/,' Erreur fichier DONNEE : PMF contrainte',i3,' deja donnee pour la coordonnee',i2,', must stop',/,"
              "' In ',a,', line ',i0,//)",
              sopt.mctorp(k), m, file, at);
    int j = 1;
    for (++w; w <= words.count && j <= 4; ++w) {
      double v = 0.0;
      if (!io::try_real(words(w), v)) {
        io::put(message_unit(), "(//,' Input conversion error in ',a,', line ',i0,' : the PMF coordinate line',"
                                "' needs numbers after its restraint number (',a,'), must stop',//)",
                file, at, std::string(words(w)));
        throw run_stopped(2, "input conversion error");
      }
      if (v < huge && v > -huge) sopt.vftor(k, j++) = v;
    }
    if (sopt.vftor(k, 3) == 0.0)
      fatal("(/,' Erreur fichier DONNEE : PMF largeur de classe nulle, coordonnee',i3,/,' In ',a,', line ',i0,//)", k,
            file, at);
    sopt.vftor(k, 3) = 1.0 / sopt.vftor(k, 3);
    sopt.vftor(k, 4) = sopt.vftor(k, 4) * sopt.vftor(k, 3);
  }
}

}  // namespace

void foptan_solvent(SolventAnalysisOptions& sopt, const ConstraintOptions& copt,
                    const TrajectoryOptions& topt, OptionSection& s) {
  sopt.canaw = false;
  sopt.canlh = s.next_yes("liaisons H");
  // a "centred on" line replaces the items up to the PMF switch
  if (!s.optional("      - centree sur ")) {
    solvent_structure(s, sopt);
    sopt.cadis = s.next_yes("PMF") && copt.cftor;
  }
  pmf_coordinates(s, sopt, copt, topt);

  sopt.canac = s.next_yes("canac");
  sopt.cacors = s.next_yes("cacors");
  sopt.rcors = s.next_real(0.0, "rcors");
  sopt.canav = s.next_yes("canav");
  sopt.candi = s.next_yes("candi");
  sopt.candt = s.next_yes("candt");
  // lags of the time correlation as a power of two; 2**31 does not fit 4 bytes
  const int32_t lag = s.next_int(0, "correlation (2**n)");
  if (lag == 31)
    fatal("(//,' Erreur lecture options analyse : 2**',i0,' lags too large, must stop ',//)", lag);
  sopt.nlcor = (lag >= 0 && lag <= 30) ? (int32_t{1} << lag) : 0;
  sopt.norig = s.next_int(0, "origines");
}

}  // namespace quendar
