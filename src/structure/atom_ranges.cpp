/*
 * Tests one value against the bounds of its kind and, when it lies outside, words the fault with
 * the value in trimmed scientific notation.
 */
#include "structure/atom_ranges.hpp"

#include <cmath>

#include "io/format.hpp"

namespace quendar {

namespace {

std::string number(double v) {
  std::string t = io::fmt("(es12.4)", v);
  t.erase(0, t.find_first_not_of(' '));
  // Without a newline find gives npos, so the whole text is kept.
  return t.substr(0, t.find('\n'));
}

}  // namespace

std::string atom_value_fault(AtomValue kind, double v, bool zero_mass) {
  switch (kind) {
    case AtomValue::mass:
      // Each case tests for being inside the range, so a NaN, which fails every comparison, is
      // reported as a fault.
      if ((zero_mass ? v >= 0.0 : v > 0.0) && v <= max_atom_mass) return {};
      return "mass " + number(v) + (zero_mass ? " outside 0.." : " outside 0 (excluded)..") + number(max_atom_mass) +
             " amu";
    case AtomValue::charge:
      if (std::fabs(v) <= max_atom_charge) return {};
      return "charge " + number(v) + " outside -100..100 e";
    case AtomValue::polarizability:
      if (v >= 0.0 && v <= max_atom_polarizability) return {};
      return "polarizability " + number(v) + " outside 0..1000 A^3";
  }
  return {};
}

}  // namespace quendar
