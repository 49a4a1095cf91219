#include "io/input.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/message_unit.hpp"
#include "base/stop.hpp"
#include "io/format.hpp"
#include "io/format_parse.hpp"
#include "io/units.hpp"

namespace quendar::io {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// An optional sign and decimal digits.
bool parse_int(std::string_view s, int64_t& out) {
  size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  if (p == s.size()) return false;
  uint64_t mag = 0;
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; p < s.size(); ++p) {
    if (!is_digit(s[p])) return false;
    const uint64_t dgt = uint64_t(s[p] - '0');
    if (mag > (limit - dgt) / 10) return false;
    mag = mag * 10 + dgt;
  }
  out = neg ? int64_t(0 - mag) : int64_t(mag);
  return true;
}

// A Fortran real: sign, digits with an optional point (at least one digit), then an
// optional exponent: a letter E, D or Q with an optional sign, or a sign alone,
// followed by digits; the value must be finite. Without a point the value takes `implied` decimals. The
// decimal text is converted with correct rounding (from_chars, strtod for values out of range).
bool parse_real(std::string_view s, double& out, int implied = 0) {
  size_t p = 0;
  std::string t;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) t += s[p++];
  size_t ndig = 0;
  bool point = false;
  for (; p < s.size(); ++p) {
    if (is_digit(s[p])) {
      t += s[p];
      ++ndig;
    } else if (s[p] == '.' && !point) {
      t += '.';
      point = true;
    } else {
      break;
    }
  }
  if (ndig == 0) return false;
  int64_t ex = 0;
  if (p < s.size()) {
    const char c = lower(s[p]);
    if (c == 'e' || c == 'd' || c == 'q') ++p;
    else if (c != '+' && c != '-') return false;
    if (!parse_int(s.substr(p), ex)) return false;
  }
  if (!point) ex -= implied;
  if (ex > 100000) ex = 100000;
  if (ex < -100000) ex = -100000;
  t += 'e' + std::to_string(ex);
  // from_chars rounds as correctly as strtod and is several times faster; a value
  // past the range of a double (overflow, or underflow to zero or a subnormal) is
  // left to strtod, whose result the rest of the program is used to.
  const size_t sign = t[0] == '+' ? 1 : 0;
  const auto [end, ec] = std::from_chars(t.data() + sign, t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) out = std::strtod(t.c_str(), nullptr);
  // No input field of the program holds an infinity: a value past the range of a
  // double is refused, as are the words inf and nan (they are not numbers above).
  return std::isfinite(out);
}

// A logical: an optional point, then T or F; what follows is not looked at.
bool parse_logical(std::string_view s, bool& out) {
  size_t p = 0;
  if (p < s.size() && s[p] == '.') ++p;
  if (p == s.size()) return false;
  const char c = lower(s[p]);
  if (c != 't' && c != 'f') return false;
  out = c == 't';
  return true;
}

// The value of one free-form word: leading blanks skipped, r*value taken as the
// value, the value ended by a blank, a comma or a slash. Empty when the word gives
// no value (blank, begins with a comma or a slash, or r* alone).
std::optional<std::string_view> word_value(std::string_view w) {
  size_t p = 0;
  while (p < w.size() && (w[p] == ' ' || w[p] == '\t')) ++p;
  size_t e = p;
  while (e < w.size() && !is_sep(w[e])) ++e;
  std::string_view v = w.substr(p, e - p);
  if (const size_t star = v.find('*'); star != std::string_view::npos && star > 0) {
    int64_t r;
    if (parse_int(v.substr(0, star), r) && r > 0) v = v.substr(star + 1);
  }
  if (v.empty()) return std::nullopt;
  return v;
}

Item convert(Item::Kind kind, std::string_view v) {
  Item it;
  it.kind = kind;
  switch (kind) {
    case Item::Int:
      if (!parse_int(v, it.i)) conversion_error("bad integer", v);
      break;
    case Item::Real:
      if (!parse_real(v, it.r)) conversion_error("bad real number", v);
      break;
    case Item::Logical:
      if (!parse_logical(v, it.l)) conversion_error("bad logical value", v);
      break;
    case Item::Text: it.s = std::string(v); break;
  }
  return it;
}

std::string_view strip_blanks(std::string_view s, std::string& buf) {
  buf.clear();
  for (char c : s)
    if (c != ' ' && c != '\t') buf += c;
  return buf;
}

}  // namespace

void conversion_error(std::string_view what, std::string_view text) {
  const int32_t unit = message_unit();
  // Framed as every error stop: two blank lines, the message, the closing blank lines.
  std::string message = "\n\n Input conversion error: " + std::string(what) + " '" + std::string(text) +
                        "', must stop\n\n\n";
  show_nul(message);
  write_unit(unit, message);
  flush(unit);
  throw run_stopped(2, "input conversion error");
}

bool try_int(std::string_view word, int64_t& value) {
  const auto v = word_value(word);
  return v && parse_int(*v, value);
}

bool try_real(std::string_view word, double& value) {
  const auto v = word_value(word);
  return v && parse_real(*v, value);
}

std::optional<int64_t> list_int64(std::string_view word) {
  const auto v = word_value(word);
  if (!v) return std::nullopt;
  return convert(Item::Int, *v).i;
}

std::optional<int32_t> list_int(std::string_view word) {
  const auto v = word_value(word);
  if (!v) return std::nullopt;
  const int64_t i = convert(Item::Int, *v).i;
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
    conversion_error("integer out of range", *v);
  return int32_t(i);
}

std::optional<double> list_real(std::string_view word) {
  const auto v = word_value(word);
  if (!v) return std::nullopt;
  return convert(Item::Real, *v).r;
}

// Values are separated by blanks or by one comma with blanks around it; a comma
// right after a separator is a null value, which leaves the rest unset here (a
// value list cannot hold a hole); a slash ends the list.
std::vector<Item> list_read(std::string_view text, const std::vector<Item::Kind>& kinds) {
  std::vector<Item> out;
  size_t p = 0;
  auto blanks = [&] {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  };
  while (out.size() < kinds.size()) {
    blanks();
    if (p >= text.size() || text[p] == '/' || text[p] == ',') break;
    // r*value
    int64_t rep = 1;
    size_t q = p;
    while (q < text.size() && is_digit(text[q])) ++q;
    if (q > p && q < text.size() && text[q] == '*') {
      parse_int(text.substr(p, q - p), rep);
      p = q + 1;
      if (rep < 1) conversion_error("bad repeat count", text.substr(0, q));
    }
    std::string value;
    bool null = false;
    if (p < text.size() && (text[p] == '\'' || text[p] == '"') &&
        kinds[out.size()] == Item::Text) {
      const char quote = text[p++];
      while (p < text.size()) {
        if (text[p] == quote) {
          if (p + 1 < text.size() && text[p + 1] == quote) {
            value += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        value += text[p++];
      }
    } else {
      const size_t b = p;
      while (p < text.size() && !is_sep(text[p])) ++p;
      value = std::string(text.substr(b, p - b));
      null = value.empty();  // r* alone
    }
    if (null) break;
    for (int64_t k = 0; k < rep && out.size() < kinds.size(); ++k)
      out.push_back(convert(kinds[out.size()], value));
    blanks();
    if (p < text.size() && text[p] == ',') ++p;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Fixed-column input

namespace {

struct Reader {
  std::string_view line;
  size_t pos = 0;
  std::vector<Item> out;
  std::string buf;

  // The next w columns; columns past the end of the line read as blanks.
  std::string field(int w) {
    std::string f(size_t(std::max(w, 0)), ' ');
    if (pos < line.size()) {
      const size_t n = std::min(f.size(), line.size() - pos);
      f.replace(0, n, line.substr(pos, n));
    }
    pos += f.size();
    return f;
  }

  void value(const FmtNode& n) {
    Item it;
    if (n.op == FmtNode::A) {
      it.kind = Item::Text;
      it.s = field(n.w >= 0 ? n.w : int(line.size() > pos ? line.size() - pos : 0));
      out.push_back(std::move(it));
      return;
    }
    // Numeric and logical fields: blanks are not significant, a blank field is 0.
    const std::string f = field(n.w);
    const std::string_view s = strip_blanks(f, buf);
    if (n.op == FmtNode::I) {
      it.kind = Item::Int;
      if (!s.empty() && !parse_int(s, it.i)) conversion_error("bad integer", f);
    } else if (n.op == FmtNode::L) {
      it.kind = Item::Logical;
      if (!s.empty() && !parse_logical(s, it.l)) conversion_error("bad logical value", f);
    } else {  // f, e, es, en, d, g: a sign alone reads 0
      it.kind = Item::Real;
      if (!s.empty() && s != "+" && s != "-" && !parse_real(s, it.r, std::max(n.d, 0)))
        conversion_error("bad real number", f);
    }
    out.push_back(std::move(it));
  }

  void exec(const std::vector<FmtNode>& nodes) {
    for (const FmtNode& n : nodes) {
      switch (n.op) {
        case FmtNode::Group:
          for (int k = 0; k < n.rep; ++k) exec(n.kids);
          break;
        case FmtNode::Text: pos += n.text.size(); break;
        case FmtNode::Skip: pos += size_t(n.w); break;
        case FmtNode::Tab: pos = n.w > 0 ? size_t(n.w - 1) : 0; break;
        case FmtNode::TabL: pos = pos > size_t(n.w) ? pos - size_t(n.w) : 0; break;
        case FmtNode::Slash:  // the next record is not given: its fields read as blanks
          line = std::string_view();
          pos = 0;
          break;
        case FmtNode::Colon: break;
        default:
          for (int k = 0; k < n.rep; ++k) value(n);
      }
    }
  }
};

}  // namespace

std::vector<Item> read_formatted(std::string_view fmt, std::string_view line) {
  const auto pf = parsed_format(fmt);
  Reader rd{line, 0, {}, {}};
  rd.exec(pf->top);
  return std::move(rd.out);
}

}  // namespace quendar::io
