#include "io/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "io/format_parse.hpp"

namespace quendar::io {

namespace {

// ---------------------------------------------------------------------------
// Parsing

struct Parser {
  std::string_view f;
  size_t p = 0;

  [[noreturn]] void fail(const char* why) const {
    throw std::invalid_argument("format " + std::string(f) + ": " + why + " at column " +
                                std::to_string(p + 1));
  }
  void blanks() {
    while (p < f.size() && (f[p] == ' ' || f[p] == '\t')) ++p;
  }
  bool digit() const { return p < f.size() && f[p] >= '0' && f[p] <= '9'; }
  int number() {
    int n = 0;
    if (!digit()) fail("number expected");
    while (digit()) {
      n = n * 10 + (f[p] - '0');
      if (n > 100000000) fail("number too large");
      ++p;
      blanks();
    }
    return n;
  }
  char lower() const {
    if (p >= f.size()) return '\0';
    char c = f[p];
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }

  // Reads the items of a group up to its closing parenthesis (consumed).
  std::vector<FmtNode> group() {
    std::vector<FmtNode> nodes;
    for (;;) {
      blanks();
      if (p >= f.size()) fail("missing ')'");
      char c = lower();
      if (c == ',') {
        ++p;
        continue;
      }
      if (c == ')') {
        ++p;
        return nodes;
      }
      int rep = -1;
      if (digit()) {
        rep = number();
        c = lower();
      }
      FmtNode n;
      if (c == '\'' || c == '"') {
        if (rep >= 0) fail("repeat count before a text");
        n.op = FmtNode::Text;
        const char q = f[p++];
        for (;;) {
          if (p >= f.size()) fail("unterminated text");
          if (f[p] == q) {
            if (p + 1 < f.size() && f[p + 1] == q) {
              n.text += q;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          n.text += f[p++];
        }
      } else if (c == '(') {
        ++p;
        n.op = FmtNode::Group;
        n.rep = rep >= 0 ? rep : 1;
        n.kids = group();
      } else if (c == '/') {
        ++p;
        n.op = FmtNode::Slash;
        n.rep = rep >= 0 ? rep : 1;
      } else if (c == ':') {
        ++p;
        n.op = FmtNode::Colon;
      } else if (c == 'x') {
        ++p;
        n.op = FmtNode::Skip;
        n.w = rep >= 0 ? rep : 1;
      } else if (c == 't') {
        ++p;
        blanks();
        n.op = FmtNode::Tab;
        if (lower() == 'l') {
          n.op = FmtNode::TabL;
          ++p;
        } else if (lower() == 'r') {
          n.op = FmtNode::Skip;
          ++p;
        }
        blanks();
        n.w = number();
      } else {
        n.rep = rep >= 0 ? rep : 1;
        data(n, c);
      }
      nodes.push_back(std::move(n));
    }
  }

  void data(FmtNode& n, char c) {
    ++p;
    bool exp_field = false;
    switch (c) {
      case 'a': n.op = FmtNode::A; break;
      case 'i': n.op = FmtNode::I; break;
      case 'f': n.op = FmtNode::F; break;
      case 'd': n.op = FmtNode::D; exp_field = true; break;
      case 'g': n.op = FmtNode::G; exp_field = true; break;
      case 'l': n.op = FmtNode::L; break;
      case 'e':
        n.op = FmtNode::E;
        exp_field = true;
        if (lower() == 's') {
          n.op = FmtNode::ES;
          ++p;
        } else if (lower() == 'n') {
          n.op = FmtNode::EN;
          ++p;
        }
        break;
      default: fail("unknown edit descriptor");
    }
    blanks();
    if (!digit()) {
      if (n.op == FmtNode::A) return;  // a: the width of the value
      if (n.op == FmtNode::L) {
        n.w = 1;
        return;
      }
      fail("field width expected");
    }
    n.w = number();
    if (p < f.size() && f[p] == '.') {
      ++p;
      blanks();
      n.d = number();
    } else if (n.op == FmtNode::F || n.op == FmtNode::E || n.op == FmtNode::ES ||
               n.op == FmtNode::EN || n.op == FmtNode::D || n.op == FmtNode::G) {
      if (!(n.op == FmtNode::G && n.w == 0)) fail("'.d' expected");
    }
    if (exp_field && lower() == 'e' && p + 1 < f.size() && f[p + 1] >= '0' && f[p + 1] <= '9') {
      ++p;
      n.e = number();
    }
  }
};

bool has_data(std::span<const FmtNode> nodes) {
  for (const auto& n : nodes) {
    if (n.op == FmtNode::Group ? has_data(n.kids) : n.op >= FmtNode::A) return true;
  }
  return false;
}

std::shared_ptr<const ParsedFormat> parse(std::string_view f) {
  Parser ps{f};
  ps.blanks();
  if (ps.p >= f.size() || f[ps.p] != '(') ps.fail("'(' expected");
  ++ps.p;
  auto pf = std::make_shared<ParsedFormat>();
  pf->top = ps.group();
  ps.blanks();
  if (ps.p != f.size()) ps.fail("text after the closing ')'");
  // Reversion restarts at the last group of the outer level, with its repeat count.
  for (size_t i = 0; i < pf->top.size(); ++i)
    if (pf->top[i].op == FmtNode::Group) pf->revert = i;
  pf->revert_takes_values =
      has_data(std::span<const FmtNode>(pf->top).subspan(pf->revert));
  return pf;
}

struct SvHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::shared_mutex cache_mutex;
std::unordered_map<std::string, std::shared_ptr<const ParsedFormat>, SvHash, std::equal_to<>>
    cache;

// ---------------------------------------------------------------------------
// Fields

std::string stars(int w) { return std::string(w > 0 ? size_t(w) : 1, '*'); }

// Right-justifies s in w columns; asterisks when it does not fit; w = 0 is minimal.
std::string fit(std::string s, int w) {
  if (w <= 0) return s;
  if (s.size() > size_t(w)) return stars(w);
  s.insert(0, size_t(w) - s.size(), ' ');
  return s;
}

template <class... A>
std::string cfmt(const char* f, A... a) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, f, a...);
  if (n < int(sizeof buf)) return std::string(buf, size_t(n));
  std::string s(size_t(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), f, a...);
  s.resize(size_t(n));
  return s;
}

std::string text_field(const std::string& s, int w) {
  if (w < 0) return s;
  if (s.size() >= size_t(w)) return s.substr(0, size_t(w));  // leftmost w characters
  return std::string(size_t(w) - s.size(), ' ') + s;
}

std::string int_field(int64_t v, int w, int m) {
  const bool neg = v < 0;
  const uint64_t mag = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string digits = (m == 0 && mag == 0) ? std::string() : std::to_string(mag);
  if (m > 0 && digits.size() < size_t(m)) digits.insert(0, size_t(m) - digits.size(), '0');
  if (neg) digits.insert(0, 1, '-');
  return fit(std::move(digits), w);
}

std::string logical_field(bool b, int w) { return fit(b ? "T" : "F", w <= 0 ? 1 : w); }

// Infinity and NaN in a real field.
std::string special_field(double x, int w) {
  std::string s;
  if (std::isnan(x)) {
    s = "NaN";
  } else {
    const bool neg = std::signbit(x);
    if (w == 0 || w >= (neg ? 9 : 8))
      s = neg ? "-Infinity" : "Infinity";
    else
      s = neg ? "-Inf" : "Inf";
  }
  return fit(s, w);
}

// Fw.d: the exact decimal expansion rounded to d decimals (the C library rounds the
// exact binary value, ties to even); the sign of a negative value that rounds to
// zero is kept; the leading zero goes when the field is too narrow for it.
std::string f_field(double x, int w, int d) {
  if (!std::isfinite(x)) return special_field(x, w);
  const bool neg = std::signbit(x);
  std::string s = cfmt("%#.*f", d, std::fabs(x));
  const size_t need = s.size() + (neg ? 1 : 0);
  if (d > 0 && s[0] == '0' && (w == 0 || need > size_t(w))) s.erase(0, 1);
  if (neg) s.insert(0, 1, '-');
  return fit(std::move(s), w);
}

// Exponent part: the letter and two digits up to 99, the sign and three digits
// (no letter) up to 999; with an exponent width, the letter and that many digits.
bool exponent_part(int ex, int e, char letter, std::string& out) {
  const int a = std::abs(ex);
  const char sign = ex < 0 ? '-' : '+';
  if (e > 0) {
    std::string digits = std::to_string(a);
    if (digits.size() > size_t(e)) return false;
    out = std::string(1, letter) + sign + std::string(size_t(e) - digits.size(), '0') + digits;
    return true;
  }
  if (a <= 99)
    out = cfmt("%c%c%02d", letter, sign, a);
  else if (a <= 999)
    out = cfmt("%c%03d", sign, a);
  else
    return false;
  return true;
}

// Ew.d / Dw.d: 0.ddddE+xx; ESw.d: d.ddddE+xx; ENw.d: engineering (exponent a
// multiple of 3).
std::string e_field(double x, int w, int d, int e, FmtNode::Op op) {
  if (!std::isfinite(x)) return special_field(x, w);
  const bool neg = std::signbit(x);
  const double ax = std::fabs(x);
  const char letter = op == FmtNode::D ? 'D' : 'E';
  std::string body;
  int ex = 0;
  if (op == FmtNode::ES) {
    std::string s = cfmt("%#.*e", d, ax);
    const size_t epos = s.find('e');
    ex = std::atoi(s.c_str() + epos + 1);
    body = s.substr(0, epos);
  } else if (op == FmtNode::EN) {
    // One to three digits before the point, the exponent a multiple of 3. The
    // exponent of the unrounded value sets the digits kept; when rounding carries
    // into the next power of ten the mantissa is exactly a power of ten.
    const std::string exact = cfmt("%.30e", ax);
    const int ex0 = ax == 0.0 ? 0 : std::atoi(exact.c_str() + exact.find('e') + 1);
    const int shift = ((ex0 % 3) + 3) % 3;
    std::string s = cfmt("%#.*e", d + shift, ax);
    const size_t epos = s.find('e');
    const int ex1 = std::atoi(s.c_str() + epos + 1);
    if (ex1 > ex0) {
      const int sh = ((ex1 % 3) + 3) % 3;
      body = "1" + std::string(size_t(sh), '0') + "." + std::string(size_t(std::max(d, 0)), '0');
      ex = ex1 - sh;
    } else {
      const std::string digits = s.substr(0, 1) + s.substr(2, epos - 2);
      body = digits.substr(0, size_t(shift) + 1) + "." + digits.substr(size_t(shift) + 1);
      ex = ex0 - shift;
    }
  } else {
    if (d <= 0) return stars(w);
    std::string s = cfmt("%.*e", d - 1, ax);
    const size_t epos = s.find('e');
    std::string digits = s.substr(0, 1) + (epos > 1 ? s.substr(2, epos - 2) : "");
    ex = ax == 0.0 ? 0 : std::atoi(s.c_str() + epos + 1) + 1;
    body = "0." + digits;
  }
  std::string xp;
  if (!exponent_part(ex, e, letter, xp)) return stars(w);
  if (op != FmtNode::ES && op != FmtNode::EN && w > 0 &&
      body.size() + xp.size() + (neg ? 1 : 0) > size_t(w))
    body.erase(0, 1);
  std::string s = (neg ? "-" : "") + body + xp;
  return fit(std::move(s), w);
}

double pow10(int k);

// Gw.d of a real: F editing with the decimals left after the integer digits and
// four trailing blanks (e+2 with an exponent width) when the value rounded to d
// significant digits lies in [0.1, 10**d); E editing otherwise.
std::string g_field(double x, int w, int d, int e) {
  if (!std::isfinite(x)) return special_field(x, w);
  if (w == 0) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
  }
  int n = e > 0 ? e + 2 : 4;
  if (n >= w) n = w - 1;
  const double m = std::fabs(x);
  int k;  // digits before the decimal point after rounding
  if (m == 0.0) {
    k = 1;
  } else {
    // The magnitude ranges are decided in double arithmetic against the rounding
    // boundaries 10**(k-1)*(1 - 0.5/10**d), as the Fortran run-time library does:
    // a value on a computed boundary goes up.
    if (d <= 0) return e_field(x, w, d, e, FmtNode::E);
    const double r_sc = 1.0 - 0.5 / pow10(d);
    if (m < 0.1 * r_sc || r_sc * pow10(d) <= m) return e_field(x, w, d, e, FmtNode::E);
    int low = 0, high = d + 1, lbound = 0, ubound = 0, mid = 0;
    while (low <= high) {
      mid = (low + high) / 2;
      const double temp = pow10(mid - 1) * r_sc;
      if (m < temp) {
        ubound = mid;
        if (ubound == lbound + 1) break;
        high = mid - 1;
      } else if (m > temp) {
        lbound = mid;
        if (ubound == lbound + 1) {
          ++mid;
          break;
        }
        low = mid + 1;
      } else {
        ++mid;
        break;
      }
    }
    k = mid - 1;
  }
  if (k < 0 || k > d || w - n <= 0) return e_field(x, w, d, e, FmtNode::E);
  std::string f = f_field(x, w - n, d - k);
  if (f[0] == '*') return stars(w);
  return f + std::string(size_t(n), ' ');
}

// 10**k by repeated products, as the boundaries above are computed.
double pow10(int k) {
  double r = 1.0;
  for (int i = 0; i < k; ++i) r *= 10.0;
  for (int i = 0; i > k; --i) r /= 10.0;
  return r;
}

std::string real_text(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string item_text(const Item& it) {
  switch (it.kind) {
    case Item::Int: return std::to_string(it.i);
    case Item::Real: return real_text(it.r);
    case Item::Logical: return it.l ? "T" : "F";
    case Item::Text: return it.s;
  }
  return {};
}

double item_real(const Item& it) { return it.kind == Item::Int ? double(it.i) : it.r; }

// One value through one data edit descriptor. A value of another type than the
// descriptor's prints its value in the same field instead of failing.
std::string field(const FmtNode& n, const Item& it) {
  if (it.kind == Item::Text) return text_field(it.s, n.op == FmtNode::A ? n.w : std::max(n.w, 0));
  if (it.kind == Item::Logical && n.op != FmtNode::A) return logical_field(it.l, n.w);
  switch (n.op) {
    case FmtNode::A: return text_field(item_text(it), n.w);
    case FmtNode::L: return logical_field(it.kind == Item::Int ? it.i != 0 : it.r != 0.0, n.w);
    case FmtNode::I:
      if (it.kind == Item::Real) {
        if (!std::isfinite(it.r) || std::fabs(it.r) >= 9.2e18) return stars(n.w);
        return int_field(std::llround(it.r), n.w, n.d);
      }
      return int_field(it.i, n.w, n.d);
    case FmtNode::G:
      if (it.kind == Item::Int) return int_field(it.i, n.w, -1);
      return g_field(it.r, n.w, n.d, n.e);
    case FmtNode::F: return f_field(item_real(it), n.w, n.d);
    default: return e_field(item_real(it), n.w, n.d, n.e, n.op);
  }
}

// ---------------------------------------------------------------------------
// Execution

struct Run {
  const std::vector<Item>& v;
  size_t next = 0;
  std::string out;
  std::string rec;
  size_t pos = 0;

  void write(const std::string& s) {
    if (pos > rec.size()) rec.resize(pos, ' ');
    if (pos + s.size() > rec.size()) rec.resize(pos + s.size());
    rec.replace(pos, s.size(), s);
    pos += s.size();
  }
  void end_record() {
    out += rec;
    out += '\n';
    rec.clear();
    pos = 0;
  }

  // False once a value descriptor finds no value left: the output ends there.
  bool exec(const std::vector<FmtNode>& nodes, size_t from) {
    for (size_t i = from; i < nodes.size(); ++i) {
      const FmtNode& n = nodes[i];
      switch (n.op) {
        case FmtNode::Group:
          for (int k = 0; k < n.rep; ++k)
            if (!exec(n.kids, 0)) return false;
          break;
        case FmtNode::Text: write(n.text); break;
        case FmtNode::Skip: pos += size_t(n.w); break;
        case FmtNode::Tab: pos = n.w > 0 ? size_t(n.w - 1) : 0; break;
        case FmtNode::TabL: pos = pos > size_t(n.w) ? pos - size_t(n.w) : 0; break;
        case FmtNode::Slash:
          for (int k = 0; k < n.rep; ++k) end_record();
          break;
        case FmtNode::Colon:
          if (next >= v.size()) return false;
          break;
        default:
          for (int k = 0; k < n.rep; ++k) {
            if (next >= v.size()) return false;
            write(field(n, v[next++]));
          }
      }
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<const ParsedFormat> parsed_format(std::string_view f) {
  {
    std::shared_lock lock(cache_mutex);
    auto it = cache.find(f);
    if (it != cache.end()) return it->second;
  }
  auto pf = parse(f);
  std::unique_lock lock(cache_mutex);
  return cache.try_emplace(std::string(f), std::move(pf)).first->second;
}

std::string format(std::string_view f, const std::vector<Item>& values) {
  const auto pf = parsed_format(f);
  Run run{values, 0, {}, {}, 0};
  bool more = run.exec(pf->top, 0);
  // Reversion: a new record, then from the last outer group to the end, while
  // values remain.
  // A format whose repeated part takes no value prints once.
  while (more && run.next < values.size() && pf->revert_takes_values) {
    run.end_record();
    more = run.exec(pf->top, pf->revert);
  }
  run.end_record();
  show_nul(run.out);
  return std::move(run.out);
}

void show_nul(std::string& text) {
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) text.replace(at, 1, "^@");
}

}  // namespace quendar::io
