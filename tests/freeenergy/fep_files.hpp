// Reading the results of an alchemical run as a test sees them: the total-energy
// rows of the summary <s>.fep, the TI samples of the listing, and the standard error
// of correlated samples by blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace quendar::test {

// The total-energy block of a summary: per window lambda, the window's value and its
// spread, and the path free energy.
struct Summary {
  std::vector<double> lambda, value, spread;
  double dg = 0.0;
};

inline Summary summary(const std::string& text) {
  Summary s;
  std::istringstream in(text);
  std::string line;
  bool rows = false;
  while (std::getline(in, line)) {
    if (line.find("# Energy type :  Etot") != std::string::npos) rows = true;
    if (line.find("# Extrapolated values at order") != std::string::npos) rows = false;
    if (line.find("EXtrapolated DG values :") != std::string::npos) {
      s.dg = std::stod(line.substr(line.find(':') + 1));
      break;
    }
    if (!rows || line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int w = 0;
    double lam = 0, second = 0, cum = 0, value = 0, spread = 0;
    if (f >> w >> lam >> second >> cum >> value >> spread) {
      s.lambda.push_back(lam), s.value.push_back(value), s.spread.push_back(spread);
    }
  }
  return s;
}

// The TI samples of the listing, window by window: the derivative of every "--TI--"
// table (its third column over 2h, h the neighbouring step); a result line ends a
// window.
inline std::vector<std::vector<double>> ti_samples(const std::string& listing, double h) {
  std::vector<std::vector<double>> w(1);
  std::istringstream in(listing);
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (line.rfind("--TI--", 0) == 0) {
      table = true;
    } else if (table && line.rfind(" Etot ", 0) == 0) {
      std::istringstream f(line.substr(6));
      double em = 0, ep = 0, d = 0;
      f >> em >> ep >> d;
      w.back().push_back(d / (2.0 * h));
      table = false;
    } else if (line.find(" Iteration : ") == 0 && line.find("dF/d(1-lambda)") != std::string::npos) {
      w.emplace_back();
    }
  }
  w.pop_back();
  return w;
}

// Standard error of a mean from correlated samples: the spread of the means of nb
// consecutive blocks, long enough to be taken as independent.
inline double block_error(const std::vector<double>& v, size_t nb) {
  const size_t len = v.size() / nb;
  double m = 0.0, m2 = 0.0;
  for (size_t b = 0; b < nb; ++b) {
    double s = 0.0;
    for (size_t i = b * len; i < (b + 1) * len; ++i) s += v[i];
    s /= double(len);
    m += s, m2 += s * s;
  }
  m /= nb;
  return std::sqrt(std::max(m2 / nb - m * m, 0.0) / (nb - 1));
}

inline double naive_error(const std::vector<double>& v) {
  double m = 0.0, m2 = 0.0;
  for (double x : v) m += x, m2 += x * x;
  m /= double(v.size());
  return std::sqrt(std::max(m2 / double(v.size()) - m * m, 0.0) / double(v.size()));
}

// Trapezoid weights of the windows over [0, 1] (lambda decreasing from window 1):
// the end windows carry the end segments to lambda = 1 and 0 too, whose extrapolated
// end values follow them.
inline double weight(const Summary& s, size_t w) {
  const size_t nw = s.lambda.size();
  const double up = w == 0 ? 1.0 : s.lambda[w - 1], down = w + 1 == nw ? 0.0 : s.lambda[w + 1];
  const double ends = (w == 0 ? 1.0 - s.lambda[0] : 0.0) + (w + 1 == nw ? s.lambda[nw - 1] : 0.0);
  return 0.5 * (up - down) + 0.5 * ends;
}

// Every number of a text, in order.
inline std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

}  // namespace quendar::test
