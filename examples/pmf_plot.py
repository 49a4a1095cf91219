#!/usr/bin/env python3
"""Draws a potential-of-mean-force file of quendar (<structure>.pmf): the weighted
histogram profile and the umbrella-integration profiles against the coordinate.

    pmf_plot.py PMF_FILE PNG_FILE [--title TEXT]

The file holds a header line starting with '#', then one row per bin: the
coordinate (Å or degrees) and the profiles pmf_wham, pmf_ui_gau, pmf_ui_der and
pmf_force in kcal/mol, each with its minimum at 0. A bin that no window visited has
an infinite WHAM value; it is left out of the curve.
"""
import argparse
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = ["WHAM", "umbrella integration, Gaussian windows", "umbrella integration, histogram slopes",
          "mean restraint force"]


def read_profile(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            values = []
            for word in line.split():
                try:
                    values.append(float(word))
                except ValueError:  # a field of asterisks or an infinity printed as text
                    values.append(math.inf)
            rows.append(values)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pmf")
    ap.add_argument("png")
    ap.add_argument("--title", default="")
    a = ap.parse_args()
    rows = read_profile(a.pmf)
    if not rows:
        raise SystemExit(f"{a.pmf}: no profile rows")
    x = [r[0] for r in rows]
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for k, (label, style) in enumerate(zip(LABELS, ["-", "--", "-.", ":"])):
        pts = [(xi, r[k + 1]) for xi, r in zip(x, rows) if len(r) > k + 1 and math.isfinite(r[k + 1])]
        ax.plot([p[0] for p in pts], [p[1] for p in pts], style, label=label)
    ax.set_xlabel("coordinate")
    ax.set_ylabel("potential of mean force (kcal/mol)")
    if a.title:
        ax.set_title(a.title)
    ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(a.png, dpi=100)


if __name__ == "__main__":
    main()
