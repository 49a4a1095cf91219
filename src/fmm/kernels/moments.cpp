// Vector sum of coefficient vectors and the two diagnostics of the multipole kernels.
#include "fmm/kernels/moments.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "fmm/kernels/mom7.hpp"

namespace quendar {

// The extent check comes before the loop, so a failed call leaves b untouched. The loop runs to
// b's extent: surplus elements of a are ignored, and an empty b changes nothing.
void mom_add(StridedConst a, Strided b) {
  if (a.extent < b.extent) throw std::out_of_range("mom_add: fewer elements in a than in b");
  for (int64_t i = 0; i < b.extent; ++i) b.data[i * b.stride] += a.data[i * a.stride];
}

namespace {

std::string pad_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// One record: a blank opens it, and every number is set off from what precedes it by
// one blank.
struct Record {
  std::string text;
  Record& real(double v) {
    text += " " + free_real(v);
    return *this;
  }
  Record& integer(int32_t v) {
    text += " " + free_int(v);
    return *this;
  }
  // Supplies the opening blank only when the record is still empty, so text added after a number
  // follows it directly. A number added after the text brings its own blank.
  Record& chars(const char* s) {
    if (text.empty()) text = " ";
    text += s;
    return *this;
  }
  std::string done() const { return text + "\n"; }
};

}  // namespace

// The special values go first because the exponent search below needs an 'e', which the printed
// form of an infinity lacks. Fixed forms are right-aligned in 20 characters and followed by 5
// blanks, so they line up with the mantissas of exponent forms.
std::string free_real(double v) {
  constexpr int width = 25;
  constexpr int exp_field = 5;  // blanks in place of "E+ddd" in the fixed form
  char buf[64];
  if (std::isnan(v)) return pad_left("NaN", width);
  if (std::isinf(v)) return pad_left(v < 0 ? "-Infinity" : "Infinity", width);
  if (v == 0.0) {
    std::snprintf(buf, sizeof buf, "%.16f", v);
    return pad_left(buf, width - exp_field) + std::string(exp_field, ' ');
  }
  // Decimal exponent after rounding to 17 significant digits.
  std::snprintf(buf, sizeof buf, "%.16e", v);
  const char* e = std::strchr(buf, 'e');
  const int expo = std::atoi(e + 1);
  // The exponent comes from the rounded text, so the choice of form matches the digits printed.
  // 0.5 has expo -1 and gets 17 decimals; at expo 16 no decimals remain and printf omits the
  // point, which is then appended.
  if (expo >= -1 && expo < 17) {
    const int decimals = 16 - expo;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (decimals == 0) s += ".";
    return pad_left(s, width - exp_field) + std::string(exp_field, ' ');
  }
  const std::string mantissa(buf, size_t(e - buf));
  // The exponent is rebuilt with a sign and at least three digits: 1e20 becomes
  // 1.0000000000000000E+020, 23 characters behind two blanks.
  std::snprintf(buf, sizeof buf, "E%c%03d", expo < 0 ? '-' : '+', std::abs(expo));
  return pad_left(mantissa + buf, width);
}

std::string free_int(int32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%11d", v);
  return buf;
}

ConsistencyChains fmm_es_consistency_chains(const std::function<double()>& uniform) {
  constexpr int32_t n = 100;
  const double w = 1.0;
  // The cube edge is the single-precision 0.1 taken as a double.
  const double edge = static_cast<double>(0.1f);
  ConsistencyChains c;
  const std::array<double, 3> de{0.0, 0.0, 0.0};
  c.ds = {0.17320508333784457, 0.17320508333784457, 0.17320508333784457};
  c.df = {0.04062019226162661, 0.04062019226162661, 0.04062019226162661};
  std::array<double, 64> m{}, m1{}, f1{};
  c.m2.fill(0.0);
  for (int32_t i = 1; i <= n; ++i) {
    double r[3];
    // Maps [0, 1) onto the cube centred at the origin: a draw of 0.75 gives 0.25 * 0.1 = 0.025.
    for (double& rk : r) rk = (uniform() - 0.5) * edge;
    // Offsets: expansion centre minus charge.
    const double to_de[3] = {-r[0], -r[1], -r[2]};
    // The kernel overwrites m, so each charge's vector must be added to its sum before m is reused
    // for the other chain.
    mom_es_new(w, to_de, m.data());
    mom_add({m.data(), 64, 1}, {m1.data(), 64, 1});
    const double to_origin[3] = {-(de[0] + r[0]), -(de[1] + r[1]), -(de[2] + r[2])};
    mom_es_new(w, to_origin, m.data());
    mom_add({m.data(), 64, 1}, {c.m2.data(), 64, 1});
    double d[3];
    // Each target coordinate is about 0.214 and a charge's at most 0.05 in size, so d cannot
    // vanish and the division below stays finite.
    for (int k = 0; k < 3; ++k) d[k] = (c.ds[k] + c.df[k]) - (de[k] + r[k]);
    const double s = ((0.0 + d[0] * d[0]) + d[1] * d[1]) + d[2] * d[2];
    c.pot += w / std::sqrt(s);
  }
  // From de to the origin: the offset is -de.
  const double back[3] = {-de[0], -de[1], -de[2]};
  mom_es_mshift(m1.data(), back, c.m1s.data());
  for (int k = 0; k < 3; ++k) c.target[size_t(k)] = c.ds[size_t(k)] + c.df[size_t(k)];

  // Conversion truncates at total order 7 about ds here but about the target in the second chain.
  // f1s and f2 therefore differ by truncation error, whereas m1s and m2 should differ only by
  // rounding.
  mom_es_interact(c.m1s.data(), c.ds.data(), f1.data());
  mom_es_fshift(f1.data(), c.df.data(), c.f1s.data());
  mom_es_eval(c.f1s.data(), de.data(), c.phi1.data());

  mom_es_interact(c.m2.data(), c.target.data(), c.f2.data());
  mom_es_eval(c.f2.data(), de.data(), c.phi2.data());
  return c;
}

std::string fmm_es_consistency_records(const ConsistencyChains& c) {
  std::string out = Record{}.chars("True potential: ").real(c.pot).done();
  for (const auto* v : {&c.ds, &c.df, &c.target})
    out += Record{}.real((*v)[0]).real((*v)[1]).real((*v)[2]).done();
  for (int32_t i = 0; i < 64; ++i) {
    const size_t k = size_t(i);
    Record rec;
    rec.integer(i).real(c.m1s[k]).real(c.m2[k]).real(c.m1s[k] - c.m2[k]);
    rec.real(c.f1s[k]).real(c.f2[k]).real(c.f1s[k] - c.f2[k]);
    // The potentials have ten elements against 64 coefficients, so rows 0 to 9 carry eleven
    // numbers and the rest seven.
    if (i < 10) {
      // No guard on the quotient: a zero phi2 prints an infinite or undefined ratio.
      const double diff = c.phi1[k] - c.phi2[k];
      rec.real(c.phi1[k]).real(c.phi2[k]).real(diff).real(diff / c.phi2[k]);
    }
    out += rec.done();
  }
  return out;
}

void fmm_es_consistency_test() {
  std::random_device device;
  std::mt19937_64 gen((uint64_t(device()) << 32) ^ device());
  // Keeps the top 53 bits, which a double holds exactly; scaling by 2^-53 gives at most 1 - 2^-53,
  // never 1.
  const auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  const std::string records = fmm_es_consistency_records(fmm_es_consistency_chains(uniform));
  std::fputs(records.c_str(), stdout);
  std::fflush(stdout);
  std::fputs("STOP Stop in fmm_es_consistency_test\n", stderr);
  throw run_stopped(0, "Stop in fmm_es_consistency_test");
}

void fmm_es_perf_test() {
  constexpr int32_t n = 200000;
  // A unit charge off the multipole centre, converted at a separation of 3 A.
  std::array<double, 64> m{}, c{};
  const double s[3] = {0.3, -0.2, 0.5};
  mom_es_new(1.0, s, m.data());
  const double x[3] = {1.0, 2.0, 2.0};
  const double t0 = walltime();
  // Each call overwrites c from the same operands, so nothing accumulates and the elapsed time
  // divides evenly by n.
  for (int32_t j = 1; j <= n; ++j) mom_es_interact(m.data(), x, c.data());
  const double t1 = walltime();
  const std::string rec = Record{}.chars("fmm perf test").real(t1 - t0).real((t1 - t0) / n).done();
  std::fputs(rec.c_str(), stdout);
  std::fflush(stdout);
  throw run_stopped(0);
}

}  // namespace quendar
