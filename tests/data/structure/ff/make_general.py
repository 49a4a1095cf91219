# Writes GENERAL.FFM of the structure tests with the type lines in their columns:
# name 1-4, type number 13-15, maximum induced dipole (Debye) 64-69.
rows = [("", 1, "0.000", "CT   sp3 carbon"), ("", 2, "0.000", "HA   aliphatic hydrogen"),
        ("", 3, "1.500", "OH   hydroxyl oxygen"), ("", 6, "0.000", "HO   hydroxyl hydrogen"),
        ("", 10, "1.850", "OT   water oxygen"), ("", 21, "0.000", "HT   water hydrogen"),
        ("M", 30, "1.200", "NA   sodium cation"), ("C", 40, "2400", "ZN   chelated zinc, no decimal point"),
        ("D", 98, "0.000", "XD   dummy atom"), ("", 100, "1.920", "PP   pseudo-particle"),
        ("M", 250, "0.000", "XX   type number beyond the table")]
with open("GENERAL.FFM", "w") as f:
    f.write("# Atom types of the structure tests\n")
    f.write("# name (1-4), type (13-15), maximum induced dipole in Debye (64-69, f6.3)\n")
    for name, t, dip, text in rows:
        f.write(f"{name:<4}{'':8}{t:3d}{'':48}{dip:>6}  {text}\n")
    f.write("#\n")
