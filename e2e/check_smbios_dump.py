#!/usr/bin/env python3
"""Decodes the SMBIOS table that the in-firmware check smbios-oem/shielded-load wrote to the
test drive (\\e2e\\smbios.bin, entry point at 0, table at 0x20) with dmidecode --from-dump,
and checks that the six records of the SMBIOS driver's shielded load are there and decode
with the sources the test application gave it, and that the table holds one BIOS and one
system information structure, the driver's, in place of the firmware's own: the keywords
most tools read (dmidecode -s, which takes the first structure of a type) give its values.

usage: check_smbios_dump.py DRIVE_IMAGE   (a FAT image; mtools' mcopy extracts the file)
       check_smbios_dump.py --dump FILE   (the dump itself)
"""
import os
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = ["enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
             "noNO", "fiFI", "zhCN", "zhTW", "ruRU"]

# (type, fields that must all hold, list items that must all hold)
EXPECTED = [
    (0, {"Vendor": "QX", "Address": "0xF0000", "ROM Size": "16 MB"}, {}),
    (1, {"Manufacturer": "QX", "Product Name": "E2E-Product", "Version": "DBXEnabled",
         "Serial Number": "E2E-SN-1", "UUID": "44332211-6655-8877-99aa-bbccddeef00f",
         "Wake-up Type": "Power Switch", "SKU Number": "E2E-SKU", "Family": "E2E-Family"}, {}),
    (2, {"Manufacturer": "QX", "Product Name": "1A2B", "Serial Number": "E2E-BB", "Type": "Motherboard"}, {}),
    (3, {"Manufacturer": "QX", "Type": "Other", "Serial Number": "E2E-SN-1", "Asset Tag": "E2E-TAG",
         "Boot-up State": "Safe", "Security Status": "None"}, {}),
    (11, {"String 1": "FBYTE#E2E;", "String 2": "BUILDID#42;", "String 3": "EDK2_1", "String 4": "Buff=2"}, {}),
    (13, {"Language Description Format": "Abbreviated", "Installable Languages": "15",
          "Currently Installed Language": "frFR"}, {"Installable Languages": LANGUAGES}),
]


# Types the table may hold once; the driver's structure replaces the firmware's.
SOLE_TYPES = (0, 1)

# dmidecode -s keyword: the value the first structure of its type must give.
KEYWORDS = {
    "bios-vendor": "QX",
    "system-manufacturer": "QX",
    "system-serial-number": "E2E-SN-1",
    "system-uuid": "44332211-6655-8877-99aa-bbccddeef00f",
    "system-product-name": "E2E-Product",
}


def find_dmidecode():
    for candidate in (shutil.which("dmidecode"), "/usr/sbin/dmidecode", "/sbin/dmidecode"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def parse(text):
    """Structures in table order: dicts with type, title, raw lines, fields and lists."""
    structures = []
    current = None
    list_key = None
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("Handle ") and ", DMI type " in line:
            kind = int(line.split(", DMI type ")[1].split(",")[0])
            current = {"type": kind, "title": lines[i] if i < len(lines) else "", "fields": {}, "lists": {},
                       "lines": [line]}
            i += 1
            structures.append(current)
            continue
        if current is None or not line.startswith("\t"):
            continue
        current["lines"].append(line)
        if line.startswith("\t\t"):
            current["lists"].setdefault(list_key, []).append(line[2:])
            continue
        key, _, value = line[1:].partition(":")
        current["fields"][key] = value[1:] if value.startswith(" ") else value
        list_key = key
    return structures


def main(argv):
    if len(argv) == 3 and argv[1] == "--dump":
        dump, workdir = argv[2], None
    elif len(argv) == 2:
        workdir = tempfile.mkdtemp(prefix="smbios-dump-")
        dump = os.path.join(workdir, "smbios.bin")
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        copy = subprocess.run(["mcopy", "-n", "-i", argv[1], "::/e2e/smbios.bin", dump], env=env,
                              capture_output=True, text=True)
        if copy.returncode != 0:
            print(f"smbios dump: FAILED: no \\e2e\\smbios.bin on the drive: {copy.stderr.strip()}")
            return 1
    else:
        print(__doc__)
        return 2
    try:
        return check(dump)
    finally:
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)


def check(dump):
    tool = find_dmidecode()
    if not tool:
        print("smbios dump: FAILED: dmidecode is not installed")
        return 1
    run = subprocess.run([tool, "--from-dump", dump], capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        print(f"smbios dump: FAILED: dmidecode exited with {run.returncode}: {run.stderr.strip()}")
        return 1
    failures = check_decoded(run.stdout, "smbios dump")
    for keyword, value in KEYWORDS.items():
        read = subprocess.run([tool, "--from-dump", dump, "-s", keyword], capture_output=True, text=True,
                              errors="replace")
        got = read.stdout.strip()
        if read.returncode != 0 or got != value:
            failures.append(f"dmidecode -s {keyword}: {got!r} (exit {read.returncode}), expected {value!r}")
            print(f"smbios dump: FAILED: dmidecode -s {keyword}: {got!r} (exit {read.returncode}), expected {value!r}")
        else:
            print(f"smbios dump: dmidecode -s {keyword}: {got}")
    return 1 if failures else 0


def check_decoded(text, label):
    """Checks dmidecode's text for the six records; prints a line per record, returns the failures."""
    structures = parse(text)
    failures = []
    for kind, fields, lists in EXPECTED:
        candidates = [s for s in structures if s["type"] == kind]
        match = [s for s in candidates
                 if all(s["fields"].get(k) == v for k, v in fields.items())
                 and all(s["lists"].get(k) == v for k, v in lists.items())]
        # Several structures of the other types are allowed (the firmware's enclosure stays);
        # the shielded load's are the later ones.
        if kind in SOLE_TYPES and len(candidates) != 1:
            seen = "; ".join(" | ".join(s["lines"][1:4]) for s in candidates)
            failures.append(f"type {kind}: {len(candidates)} structures where the table may hold one ({seen})")
            continue
        if not match:
            seen = "; ".join(" | ".join(s["lines"][1:6]) for s in candidates) or "none"
            failures.append(f"type {kind}: no structure decodes as expected (of type {kind}: {seen})")
            continue
        bad = [l for l in match[-1]["lines"] if "<BAD INDEX>" in l or "<OUT OF SPEC>" in l]
        if bad:
            failures.append(f"type {kind}: {bad[0].strip()}")
            continue
        print(f"{label}: type {kind} ({match[-1]['title']}) decodes")
    for failure in failures:
        print(f"{label}: FAILED: {failure}")
    if not failures:
        print(f"{label}: the six records decode ({len(structures)} structures in the table)")
    return failures


if __name__ == "__main__":
    sys.exit(main(sys.argv))
