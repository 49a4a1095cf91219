// Harmonic-oscillator, rigid-rotor, ideal-gas functions of one mole. For a mode of
// energy eps = h c nu and x = eps/RT: E_vib = RT x/(e^x - 1), S = R (x/(e^x - 1) -
// ln(1 - e^-x)), ln Z = -ln(2 sinh(x/2)), Cv = R ((x/2)/sinh(x/2))^2; Schlitter's
// quasi-harmonic entropy R/2 ln((e/x)^2 + 1). Translation: Z = (M T)^1.5 313.2987 V_m.
#include "single/thermo.hpp"

#include <string>

#include <cmath>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// kcal/mol per cm^-1 (R times the second radiation constant 1.4387689525803893 cm K).
constexpr double kcal_per_wavenumber = 0.002857778016123401;
// Gas constant in J/(mol K), for the molar volume.
constexpr double r_joule = 8.314294829806613;
// Translational partition factor per mole for masses in amu, T in K, V in m^3.
constexpr double translation_factor = 313.2987;
constexpr double euler_e = 2.718281828459045;

}  // namespace

ThermoResult thermo(const std::vector<double>& wavenumbers, double etot, const ThermoInput& in) {
  if (!(in.t > 0.0) || !(in.p_pa > 0.0) || !(in.mass > 0.0))
    fatal("(/,' Error : the thermochemistry needs a positive temperature, pressure and mass',"
          "/,' (T = ',es12.4,' K, P = ',es12.4,' Pa, M = ',es12.4,' amu)',/)",
          in.t, in.p_pa, in.mass);
  if (!(in.zrot > 0.0))
    fatal("(/,' Error : the rotational partition factor is ',es12.4,"
          "'; give a positive symmetry number (Nombre d axes de symetrie)',/)",
          in.zrot);
  const double rgas = constants::boltzmann;
  ThermoResult r;
  r.rt = in.t * rgas;
  r.e_rt = in.nrigid <= 3 ? 1.5 * r.rt : (in.nrigid == 5 ? 2.5 * r.rt : 3.0 * r.rt);
  double sum_eps = 0.0, cv = 0.0;
  for (double nu : wavenumbers) {
    if (!(nu > 0.0)) continue;
    const double eps = nu * kcal_per_wavenumber;
    sum_eps += eps;
    // Written so that a stiff mode at low temperature (x in the thousands, e^x past
    // the double range) adds its limits rather than inf or NaN: the logarithm as
    // ln(2 sinh(x/2)) = x/2 + ln(1 - e^-x), and (x/2)/sinh(x/2) = x e^(-x/2)/(1 - e^-x).
    const double x = eps / r.rt;
    const double emx = std::exp(-x);
    const double ln_one_minus = std::log1p(-emx);
    const double occupation = x / std::expm1(x);
    r.e_vib += r.rt * occupation;
    r.s_vib += rgas * (occupation - ln_one_minus);
    r.s_sch += 0.5 * rgas * std::log((euler_e / x) * (euler_e / x) + 1.0);
    r.ln_zvib -= 0.5 * x + ln_one_minus;
    const double q = x * std::exp(-0.5 * x) / -std::expm1(-x);
    cv += q * q;
  }
  r.zpe = 0.5 * sum_eps;
  r.cv = rgas * cv;
  r.du = r.e_vib + r.zpe + r.e_rt;
  r.vm = in.t * r_joule / in.p_pa;
  const double ztr = std::pow(in.mass * in.t, 1.5) * translation_factor * r.vm;
  r.ln_ztr = std::log(ztr);
  r.ln_zrot = std::log(in.zrot);
  r.f = -(r.ln_zvib + std::log(in.zrot * ztr) + 1.0) * r.rt;
  r.e0 = r.zpe + etot;
  r.u = r.zpe + etot + r.e_vib + r.e_rt;
  r.s = 1000.0 * (r.du - r.f) / in.t;
  return r;
}

void thermo_report(int32_t out, const std::string& dashed80, const ThermoInput& in, const ThermoResult& r,
                   double etot) {
  const std::string unite = "kcal mol-1";
  io::put(out, "(a80)", dashed80);
  io::put(out, "(16x,'Fonctions de partition (gaz parfait)')");
  io::put(out, "(a80)", dashed80);
  io::put(out, "(' Grandeurs macroscopiques :'/)");
  // Volume, pressure and molar mass in f12.6, f12.2 and f6.3 where they fit; a value
  // beyond its field (a large molecule from 100 g/mol, a pressure from 1e9 Pa, a
  // volume from 1e5 m3) is printed in a field that holds it.
  const char* v_field = r.vm < 99999.9999995 ? "f12.6" : "es12.5";
  const char* p_field = in.p_pa < 999999999.995 ? "f12.2" : "es12.5";
  const char* m_field = in.mass < 99.9995 ? "f6.3" : "f10.3";
  io::put(out,
          std::string("(2x,'V = ',") + v_field + ",' m3 , P = '," + p_field + ",' Pa ',' M = '," + m_field +
              ",1x, 'g/mol',/)",
          r.vm, in.p_pa, in.mass);
  io::put(out, "(' ln(Z_translation) : ',f8.3)", r.ln_ztr);
  io::put(out, "(' ln(Z_vibration)   : ',f8.3)", r.ln_zvib);
  io::put(out, "(' ln(Z_rotation)    : ',f8.3,/)", r.ln_zrot);
  io::put(out, "(a80)", dashed80);
  io::put(out, "(16x,'Grandeurs thermodynamiques en kcal mol-1')");
  io::put(out, "(a80)", dashed80);
  io::put(out, "(/,' Energie totale              : ',f10.2,1x,a10)", etot, unite);
  io::put(out, "(/,' Fonctions thermodynamiques a ',f7.2,' K, en 'a10,/)", in.t, unite);
  io::put(out, "(' Energie de point zero (ZPE) : ',f10.2)", r.zpe);
  io::put(out, "(' Energie vibration a T K     : ',f10.2)", r.e_vib);
  io::put(out, "(' Energie de rot - trans      : ',f10.2)", r.e_rt);
  io::put(out, "(' Thermodynamics correction U : ',f10.2)", r.du);
  io::put(out, "(' Thermodynamics correction F : ',f10.2)", r.f);
  io::put(out, "(' Energie interne a 0 K (EO)  : ',f10.2)", r.e0);
  io::put(out, "(' Energie interne a T K (U)   : ',f10.2)", r.u);
  io::put(out, "(/,' Entropie en cal mol-1 K-1   : ',f10.2)", r.s);
  io::put(out, "(' Entropie SHO (Schitter)     : ',2(f10.2,2x))", 1000.0 * r.s_vib, 1000.0 * r.s_sch);
  io::put(out, "(' Cv en cal mol-1             : ',f10.2)", 1000.0 * r.cv);
}

}  // namespace quendar
