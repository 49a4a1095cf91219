#!/usr/bin/env python3
"""Writes the straight-line bodies of the order-7 Cartesian multipole kernels.

Output, beside this script:
  mom7_body.inc  templates on the lane type V (double for one lane, a two-wide
                 vector of doubles for two lanes), included by mom7.cpp only;
  mom7_ops.hpp   the operation counts of the bodies (for the benchmark).

Run it from anywhere: python3 src/fmm/kernels/gen_mom7.py

Coefficient vector: orders 0..7 of symmetric traceless tensors, order l at
l^2 .. l^2+2l, the components with at most one z index, without factorials.
A component is named by its index string (a x's, b y's, c z's), "0" for order 0.
All rational coefficients are written as correctly rounded doubles.
"""

from fractions import Fraction as Fr
from math import comb, factorial
import os

LMAX = 7
# Partial sums kept in registers while the conversion sums the terms of one order.
ACCUMULATORS = 12


# ----------------------------------------------------------------------------
# Layout


def stored(l):
    """Stored components of order l in storage order."""
    out = [(l, 0, 0)]
    for a in range(l - 1, -1, -1):
        out.append((a, l - a, 0))
        out.append((a, l - a - 1, 1))
    return out


def all_stored():
    return [s for l in range(LMAX + 1) for s in stored(l)]


def full(l):
    """All distinct components of order l, fewer z first (completion order)."""
    return [(a, l - a - c, c) for c in range(l + 1) for a in range(l - c, -1, -1)]


def all_full(lmax=LMAX):
    return [s for l in range(lmax + 1) for s in full(l)]


def index(a, b, c):
    l = a + b + c
    return l * l if a == l else l * l + 2 * (l - a) - 1 + c


def label(a, b, c):
    return "x" * a + "y" * b + "z" * c or "0"


def add3(p, q):
    return (p[0] + q[0], p[1] + q[1], p[2] + q[2])


def dfact(n):
    r = 1
    while n > 1:
        r *= n
        n -= 2
    return r


def npairs(n, p):
    """Ways of choosing p disjoint pairs among n like indices."""
    if 2 * p > n:
        return 0
    return factorial(n) // (2 ** p * factorial(p) * factorial(n - 2 * p))


def cproj(l, k):
    """Coefficient of k Kronecker deltas in the traceless projection of order l."""
    return Fr((-1) ** k * dfact(2 * l - 2 * k - 1), dfact(2 * l - 1))


def lit(q):
    """A correctly rounded double literal."""
    s = repr(float(q))
    if "e" not in s and "." not in s:
        s += ".0"
    return s


# ----------------------------------------------------------------------------
# Code emission


class Body:
    """Straight-line code of one kernel: named values, defined once, on demand."""

    def __init__(self):
        self.lines = []
        self.defined = set()
        self.mul = 0
        self.add = 0
        self.div = 0
        self.sqrt = 0

    def let(self, name, expr, mul=0, add=0):
        if name not in self.defined:
            self.lines.append(f"  const V {name} = {expr};")
            self.defined.add(name)
            self.mul += mul
            self.add += add
        return name

    def raw(self, line):
        self.lines.append(line)

    def product(self, coef, factors):
        """Term coef * f1 * f2 ...: (sign, text); factors never include 1."""
        sign = 1 if coef > 0 else -1
        mag = abs(coef)
        parts = list(factors)
        if mag != 1 or not parts:
            parts = [lit(mag)] + parts
        self.mul += len(parts) - 1
        return sign, " * ".join(parts)

    def total(self, terms):
        """Balanced pairwise sum of signed terms; returns an expression."""
        s, e, compound = self.signed_total(terms)
        if s > 0:
            return e
        return f"-({e})" if compound or " " in e else f"-{e}"

    def signed_total(self, terms):
        """The same sum as (sign, unsigned expression, whether it is a compound)."""
        assert terms
        self.add += len(terms) - 1

        def tree(ts):
            if len(ts) == 1:
                s, e = ts[0]
                return s, e, False
            h = (len(ts) + 1) // 2
            s1, e1, _ = tree(ts[:h])
            s2, e2, _ = tree(ts[h:])
            if s1 == s2:
                return s1, f"({e1} + {e2})", True
            if s1 > 0:
                return 1, f"({e1} - {e2})", True
            return 1, f"({e2} - {e1})", True

        s, e, compound = tree(terms)
        return s, (e[1:-1] if compound else e), compound


def completion(body, get, prefix, a, b, c):
    """Component (a, b, c), c >= 2, of a traceless tensor from two with fewer z."""
    p = get(a + 2, b, c - 2)
    q = get(a, b + 2, c - 2)
    return body.let(f"{prefix}_{label(a, b, c)}", f"-({p} + {q})", add=1)


def load_stored(body, prefix, array):
    """Names of the stored components of an input vector, completed on demand."""
    cache = {}

    def get(a, b, c):
        key = (a, b, c)
        if key not in cache:
            if c <= 1:
                cache[key] = body.let(f"{prefix}_{label(a, b, c)}", f"{array}[{index(a, b, c)}]")
            else:
                cache[key] = completion(body, get, prefix, a, b, c)
        return cache[key]

    return get


def powers(body, v):
    """v^p for p = 1..7, named x, x2, ..., x7."""
    names = {1: v}
    for p in range(2, LMAX + 1):
        names[p] = body.let(f"{v}{p}", f"{names[p - 1]} * {v}", mul=1)
    return names


def taylor_powers(body, v):
    """v^p/p! for p = 1..7, named xw2 ... (xw1 is x itself)."""
    pw = powers(body, v)
    names = {0: None, 1: v}
    for p in range(2, LMAX + 1):
        names[p] = body.let(f"{v}w{p}", f"{lit(Fr(1, factorial(p)))} * {pw[p]}", mul=1)
    return names


def store(body, out, i, expr):
    body.raw(f"  put<Add>({out}[{i}], {expr});")


# ----------------------------------------------------------------------------
# Point multipole: m(a,b,c) = w <r^l>(a,b,c)


def gen_new():
    body = Body()
    body.raw("  const V x = r[0], y = r[1], z = r[2];")
    xx = body.let("xx", "x * x", mul=1)
    yy = body.let("yy", "y * y", mul=1)
    zz = body.let("zz", "z * z", mul=1)
    rsq = body.let("rsq", f"({xx} + {yy}) + {zz}", add=1)

    # Monomials rsq^k * xx^i * yy^j, formed once.
    mono = {}

    def mon(k, i, j):
        if (k, i, j) == (0, 0, 0):
            return None
        if (k, i, j) in mono:
            return mono[(k, i, j)]
        if k > 0:
            base, f = mon(k - 1, i, j), rsq
        elif i > 0:
            base, f = mon(0, i - 1, j), xx
        else:
            base, f = mon(0, 0, j - 1), yy
        name = f"e{k}{i}{j}"
        if base is None:
            mono[(k, i, j)] = f
        else:
            mono[(k, i, j)] = body.let(name, f"{base} * {f}", mul=1)
        return mono[(k, i, j)]

    # Prefactors w x^(a mod 2) y^(b mod 2) z^c.
    pref = {(0, 0, 0): "w"}
    pref[(1, 0, 0)] = body.let("wx", "w * x", mul=1)
    pref[(0, 1, 0)] = body.let("wy", "w * y", mul=1)
    pref[(0, 0, 1)] = body.let("wz", "w * z", mul=1)
    pref[(1, 1, 0)] = body.let("wxy", "wx * y", mul=1)
    pref[(1, 0, 1)] = body.let("wxz", "wx * z", mul=1)
    pref[(0, 1, 1)] = body.let("wyz", "wy * z", mul=1)
    pref[(1, 1, 1)] = body.let("wxyz", "wxy * z", mul=1)

    for (a, b, c) in all_stored():
        l = a + b + c
        terms = []
        for k in range(l // 2 + 1):
            for k1 in range(k + 1):
                k2 = k - k1
                coef = cproj(l, k) * npairs(a, k1) * npairs(b, k2)
                if coef == 0:
                    continue
                i = (a - 2 * k1) // 2
                j = (b - 2 * k2) // 2
                m = mon(k, i, j)
                terms.append(body.product(coef, [m] if m else []))
        p = pref[(a % 2, b % 2, c)]
        poly = body.total(terms)
        if poly == "1.0":
            expr = p
        else:
            body.mul += 1
            expr = f"{p} * ({poly})" if " " in poly else f"{p} * {poly}"
        body.raw(f"  m[{index(a, b, c)}] = {expr};")
    return body


# ----------------------------------------------------------------------------
# Local expansion at a displaced point: the Taylor polynomial
#   phi(u) = sum F(a,b,c) u_x^a u_y^b u_z^c / (a! b! c!)
# and its derivatives (i,j,k) at u = r, nested with z innermost:
#   U(a,b,g) = sum_t F(a,b,g+t) z^t/t!,  G(a,b,g) = sum_q U(a,b+q,g) y^q/q!,
#   d(i,j,k) = sum_p G(i+p,j,k) x^p/p!.


def gen_taylor(outputs, kind):
    body = Body()
    body.raw("  const V x = r[0], y = r[1], z = r[2];")
    get = load_stored(body, "f", "f")
    xw = taylor_powers(body, "x")
    yw = taylor_powers(body, "y")
    zw = taylor_powers(body, "z")

    def series(first, count, weights):
        # first(t) names the coefficient of weight t; weight 0 is 1.
        terms = []
        for t in range(count + 1):
            fac = [first(t)] + ([weights[t]] if t > 0 else [])
            terms.append(body.product(Fr(1), fac))
        return body.total(terms)

    def nested(prefix, a, b, g, term, weights):
        """Partial sum over the innermost remaining axis, named prefix_<index>."""
        name = f"{prefix}_{label(a, b, g)}"
        if name in body.defined:
            return name
        n = LMAX - a - b - g
        if n == 0:
            return term(0)
        return body.let(name, series(term, n, weights))

    def U(a, b, g):
        return nested("fz", a, b, g, lambda t: get(a, b, g + t), zw)

    def G(a, b, g):
        return nested("fyz", a, b, g, lambda q: U(a, b + q, g), yw)

    def D(a, b, g):
        n = LMAX - a - b - g
        if n == 0:
            return G(a, b, g)
        return series(lambda p: G(a + p, b, g), n, xw)

    if kind == "eval":
        for e, (a, b, g) in enumerate(outputs):
            body.let(f"phi_{e}", D(a, b, g))
        body.raw("  phi[0] = phi_0;")
        for e in range(1, 9):
            body.raw(f"  phi[{e}] = phi_{e};")
        body.raw("  phi[9] = -(phi_7 + phi_4);")
        body.add += 1
    else:
        for (a, b, g) in outputs:
            store(body, "fs", index(a, b, g), D(a, b, g))
    return body


# ----------------------------------------------------------------------------
# Multipole to local:
#   F(a,b,c) = sum over all (a',b',c'), order <= 7 - n, of
#              M(a',b',c') D(a+a', b+b', c+c') / (a'! b'! c'!)
# with D the derivative tensor of 1/|r|, each stored component a polynomial in x, y
# and rsq (Horner in rsq), times z when c = 1, times an odd power of rr = 1/|r|:
#   D(a,b,c) = (-1)^j rr^(2j+1) sum_p (-1)^p (2j-2p-1)!! rsq^p sum_{p'+p''=p}
#              P(a,p') P(b,p'') x^(a-2p') y^(b-2p'') z^c,
# evaluated as F(b) = sum over g with at most one z of Mt(g) D(b + g), Mt the reduced
# multipole formed below.


def gen_interact():
    body = Body()
    body.raw("  const V x = r[0], y = r[1], z = r[2];")

    # Monomials x^i y^k, named by their index strings.
    q = {}

    def mono(i, k):
        if (i, k) == (0, 0):
            return None
        if (i, k) in q:
            return q[(i, k)]
        if k == 0:
            e = "x" if i == 1 else f"{mono(i - 1, 0)} * x"
        elif i == 0:
            e = "y" if k == 1 else f"{mono(0, k - 1)} * y"
        else:
            e = f"{mono(i, 0)} * {mono(0, k)}"
        if " " in e:
            q[(i, k)] = body.let(f"q_{label(i, k, 0)}", e, mul=1)
        else:
            q[(i, k)] = e
        return q[(i, k)]

    rsq = body.let("rsq", f"({mono(2, 0)} + {mono(0, 2)}) + z * z", mul=1, add=2)
    body.raw("  const V rr = lane_sqrt(1.0 / rsq);")
    body.defined.add("rr")
    body.div += 1
    body.sqrt += 1
    rrp = {1: "rr", 2: body.let("rr2", "rr * rr", mul=1)}
    for p in range(3, 2 * LMAX + 2, 2):
        rrp[p] = body.let(f"rr{p}", f"{rrp[p - 2]} * rr2", mul=1)

    # Radial factors rr^(2j+1) and rr^(2j+1) z.
    rad = {}

    def radial(j, c):
        if (j, c) in rad:
            return rad[(j, c)]
        if c == 0:
            rad[(j, c)] = rrp[2 * j + 1]
        else:
            rad[(j, c)] = body.let(f"rz{2 * j + 1}", f"{rrp[2 * j + 1]} * z", mul=1)
        return rad[(j, c)]

    dcache = {}

    def dstored(a, b, c):
        j = a + b + c
        levels = {}
        for p1 in range(a // 2 + 1):
            for p2 in range(b // 2 + 1):
                p = p1 + p2
                coef = (-1) ** (j + p) * dfact(2 * j - 2 * p - 1) * npairs(a, p1) * npairs(b, p2)
                m = mono(a - 2 * p1, b - 2 * p2)
                levels.setdefault(p, []).append(body.product(Fr(coef), [m] if m else []))
        # Horner in rsq, from the highest power down.
        inner = None
        for p in range(max(levels), -1, -1):
            terms = list(levels[p])
            if inner is not None:
                sign, e, compound = inner
                if e == "1.0":
                    terms.append((sign, rsq))
                else:
                    body.mul += 1
                    terms.append((sign, f"{rsq} * ({e})" if compound else f"{rsq} * {e}"))
            inner = body.signed_total(terms)
        sign, e, compound = inner
        rf = radial(j, c)
        if e == "1.0":
            expr = rf
        else:
            body.mul += 1
            expr = f"{rf} * ({e})" if compound else f"{rf} * {e}"
        if sign < 0:
            expr = f"-({expr})"
        return body.let(f"d_{label(a, b, c)}", expr)

    def dget(a, b, c):
        key = (a, b, c)
        if key not in dcache:
            if c <= 1:
                dcache[key] = dstored(a, b, c)
            else:
                dcache[key] = completion(body, dget, "d", a, b, c)
        return dcache[key]

    # Reduced multipole. D is traceless in every pair of indices, those that contract
    # the multipole included, so a term whose multipole index has two z's is moved onto
    # the components with x x and y y in their place:
    #   D(b + a' + zz) = -D(b + a' + xx) - D(b + a' + yy).
    # Applied until the multipole index has at most one z, it gathers the weighted
    # multipole of each order onto 2k+1 components,
    #   Mt(g) = sum over all a' reducing to g of coefficient * M(a') / (a'! b'! c'!),
    # a fixed sparse linear map of the stored multipole that does not depend on the
    # output index, so F(b) = sum_g Mt(g) D(b + g).
    def reduce_d(alpha):
        a, b, c = alpha
        if c <= 1:
            return {alpha: Fr(1)}
        out = {}
        for src in ((a + 2, b, c - 2), (a, b + 2, c - 2)):
            for g, v in reduce_d(src).items():
                out[g] = out.get(g, 0) - v
        return out

    def unit_completion(s):
        def get(a, b, c):
            if c <= 1:
                return Fr(1) if (a, b, c) == s else Fr(0)
            return -get(a + 2, b, c - 2) - get(a, b + 2, c - 2)
        return {comp: get(*comp) for comp in full(sum(s)) if get(*comp) != 0}

    mt_map = {}
    for s in all_stored():
        for alpha, mv in unit_completion(s).items():
            w = Fr(1, factorial(alpha[0]) * factorial(alpha[1]) * factorial(alpha[2]))
            for g, v in reduce_d(alpha).items():
                mt_map.setdefault(g, {})
                mt_map[g][s] = mt_map[g].get(s, 0) + w * mv * v

    # The derivative components the sums reach (at most two z), then the reduced
    # multipole.
    for n in range(LMAX + 1):
        for out in stored(n):
            for k in range(LMAX - n + 1):
                for g in stored(k):
                    dget(*add3(out, g))
    mt = {}
    for g in all_stored():
        coefs = [(s, v) for s, v in mt_map[g].items() if v != 0]
        terms = [body.product(v, [f"m[{index(*s)}]"]) for s, v in coefs]
        mt[g] = body.let(f"mt_{label(*g)}", body.total(terms))

    # The outputs of one order share their multipole terms: each reduced multipole
    # component is taken once and multiplied into all of them, each output summing its
    # terms in a few interleaved partial sums (independent chains for the adders).
    for n in range(LMAX + 1):
        outs = stored(n)
        terms = [g for k in range(LMAX - n + 1) for g in stored(k)]
        chains = max(1, min(len(terms), ACCUMULATORS // len(outs)))
        acc = {}
        for t, s in enumerate(terms):
            c = t % chains
            for out in outs:
                name = f"a{index(*out)}_{c}"
                prod = f"{mt[s]} * {dget(*add3(out, s))}"
                body.mul += 1
                if (out, c) in acc:
                    body.raw(f"  {name} = {name} + {prod};")
                    body.add += 1
                else:
                    body.raw(f"  V {name} = {prod};")
                    acc[(out, c)] = name
        for out in outs:
            parts = [(1, acc[(out, c)]) for c in range(chains)]
            store(body, "f", index(*out), body.total(parts))
    return body


# ----------------------------------------------------------------------------
# Multipole shift: the plain binomial shift of the completed tensor,
#   T(a,b,c) = sum C(a,a') C(b,b') C(c,c') M(a',b',c') x^(a-a') y^(b-b') z^(c-c'),
# one axis at a time, then the traceless projection of each order l
#   M'(a,b,c) = sum_j c(l,j) sum_{j1+j2=j} P(a,j1) P(b,j2) T_(j)(a-2j1, b-2j2, c),
# with T_(j) the j-fold trace of T.  Terms of T that carry a Kronecker delta are
# removed by the projection, so the traceless M may be shifted in place of the
# plain moments.


def gen_mshift():
    body = Body()
    body.raw("  const V x = r[0], y = r[1], z = r[2];")
    mget = load_stored(body, "m", "m")
    for s in all_full():
        mget(*s)
    pw = {"x": powers(body, "x"), "y": powers(body, "y"), "z": powers(body, "z")}
    bc = {}

    def binom_power(v, n, p):
        """C(n, p') v^p with p = n - p' (named cx_<C>_<p>), or v^p when C is 1."""
        cf = comb(n, p)
        if cf == 1:
            return pw[v][p]
        key = (v, cf, p)
        if key not in bc:
            bc[key] = body.let(f"c{v}{cf}_{p}", f"{lit(cf)} * {pw[v][p]}", mul=1)
        return bc[key]

    stages = {}

    def shifted(axis, comp, prev):
        """Shift along one axis of the tensor named by prev."""
        name = {0: "sx", 1: "sxy", 2: "t"}[axis]
        key = (axis, comp)
        if key in stages:
            return stages[key]
        v = "xyz"[axis]
        n = comp[axis]
        terms = []
        for p in range(n + 1):
            src = list(comp)
            src[axis] = n - p
            src = tuple(src)
            fac = [prev(src)] + ([binom_power(v, n, p)] if p > 0 else [])
            terms.append(body.product(Fr(1), fac))
        if len(terms) == 1:
            stages[key] = prev(comp)
        else:
            stages[key] = body.let(f"{name}_{label(*comp)}", body.total(terms))
        return stages[key]

    def tx(comp):
        return shifted(0, comp, lambda s: mget(*s))

    def txy(comp):
        return shifted(1, comp, tx)

    def t(comp):
        return shifted(2, comp, txy)

    traces = {}

    def trace(j, comp):
        """j-fold trace of the shifted tensor at the remaining indices comp."""
        if j == 0:
            return t(comp)
        key = (j, comp)
        if key not in traces:
            a, b, c = comp
            p = trace(j - 1, (a + 2, b, c))
            q = trace(j - 1, (a, b + 2, c))
            r = trace(j - 1, (a, b, c + 2))
            traces[key] = body.let(f"tr{j}_{label(*comp)}", f"({p} + {q}) + {r}", add=2)
        return traces[key]

    for (a, b, c) in all_stored():
        l = a + b + c
        terms = [body.product(Fr(1), [t((a, b, c))])]
        for j in range(1, l // 2 + 1):
            for j1 in range(j + 1):
                j2 = j - j1
                coef = cproj(l, j) * npairs(a, j1) * npairs(b, j2)
                if coef == 0:
                    continue
                terms.append(body.product(coef, [trace(j, (a - 2 * j1, b - 2 * j2, c))]))
        store(body, "ms", index(a, b, c), body.total(terms))
    return body


# ----------------------------------------------------------------------------


HEAD = """// Generated by gen_mom7.py from the definitions of the order-7 Cartesian kernels;
// edit the generator, not this file.
"""


def emit(f, signature, body, what):
    f.write(f"// {what}: {body.mul} multiplications, {body.add} additions")
    if body.div:
        f.write(f", {body.div} division, {body.sqrt} square root")
    f.write(".\n")
    f.write(signature + " {\n")
    f.write("\n".join(body.lines) + "\n}\n\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    eval_out = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (2, 0, 0), (1, 1, 0),
                (1, 0, 1), (0, 2, 0), (0, 1, 1)]
    kernels = [
        ("new", "template <class V>\ninline void new_body(const V w, const V* r, V* m)",
         gen_new(), "Point multipole"),
        ("eval", "template <class V>\ninline void eval_body(const V* f, const V* r, V* phi)",
         gen_taylor(eval_out, "eval"), "Local expansion at a point"),
        ("fshift", "template <class V, bool Add>\ninline void fshift_body(const V* f, const V* r, V* fs)",
         gen_taylor(all_stored(), "fshift"), "Local expansion shift"),
        ("interact", "template <class V, bool Add>\ninline void interact_body(const V* m, const V* r, V* f)",
         gen_interact(), "Multipole to local"),
        ("mshift", "template <class V, bool Add>\ninline void mshift_body(const V* m, const V* r, V* ms)",
         gen_mshift(), "Multipole shift"),
    ]
    with open(os.path.join(here, "mom7_body.inc"), "w") as f:
        f.write(HEAD)
        f.write("// Needs, before inclusion: put<Add>(out, v) storing v or out + v, and\n")
        f.write("// lane_sqrt(v), the correctly rounded square root of each lane.\n\n")
        for _, sig, body, what in kernels:
            emit(f, sig, body, what)
    with open(os.path.join(here, "mom7_ops.hpp"), "w") as f:
        f.write(HEAD)
        f.write("// Arithmetic per call of the one-lane kernels (a two-lane call does each\n")
        f.write("// operation on two lanes); a division or a square root counts as one operation.\n")
        f.write("#pragma once\n\nnamespace quendar::mom7_ops {\n\n")
        for key, _, body, _ in kernels:
            ops = body.mul + body.add + body.div + body.sqrt
            f.write(f"inline constexpr int {key}_mul = {body.mul};\n")
            f.write(f"inline constexpr int {key}_add = {body.add};\n")
            f.write(f"inline constexpr int {key}_flops = {ops};\n\n")
        f.write("}  // namespace quendar::mom7_ops\n")


if __name__ == "__main__":
    main()
