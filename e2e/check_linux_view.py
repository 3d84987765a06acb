#!/usr/bin/env python3
"""The Linux step's verdict (e2e/linux_step.sh): reads the console of the boot in which Debian's
kernel ran after the drivers, and checks what the OS's own tools saw:
  - efibootmgr -v: one option per QEMU boot device, no device path twice, BootOrder naming them;
  - dmidecode: the six records of the SMBIOS driver with the values the test application gave it;
  - the efivarfs tree (as hex on the console) written back into files, given to the simulator
    with --import-efivarfs on machines/qemu-e2e.json: its boot manager view after the drivers'
    boot equals efibootmgr's listing (numbers, active marks, descriptions, path text and the
    optional data), once the path-text convention differences listed below are applied.

usage: check_linux_view.py --console CONSOLE --tree DIR --boot-sim BOOT_SIM --machine MACHINE.json
"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_smbios_dump  # noqa: E402

# The QEMU devices of e2e/run.sh that are boot targets in this boot, by their path in
# efibootmgr's text. The NIC (PciRoot(0x0)/Pci(0x4,0x0)) has none: network boot is off here
# (its candidates come only with network boot on, in the steady-state series).
BOOT_DEVICES = {
    "the test drive (virtio-blk)": "PciRoot(0x0)/Pci(0x1,0x0)",
    "the NVMe disk": "PciRoot(0x0)/Pci(0x2,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)",
    "the USB stick": "PciRoot(0x0)/Pci(0x3,0x0)/USB(0,0)",
    "the AHCI disk": "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)",
}
NIC_PATH = "PciRoot(0x0)/Pci(0x4,0x0)"


def _decimal(match):
    return "(" + ",".join(str(int(n, 16)) for n in match.group(1).split(",0x")) + ")"


# How the simulator's device path text (the UEFI text convention) differs from efibootmgr's
# (efivar's); applied in this order to the simulator's text. Nothing else is changed.
PATH_CONVENTIONS = [
    ("a firmware volume is Fv(GUID) in ours, FvVol(guid) in efibootmgr's",
     lambda t: re.sub(r"\bFv\(", "FvVol(", t)),
    ("GUIDs are upper case in ours, lower case in efibootmgr's",
     lambda t: re.sub(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", lambda m: m.group(0).lower(), t)),
    ("Sata(port,multiplier,lun) numbers are hexadecimal in ours, decimal in efibootmgr's",
     lambda t: re.sub(r"(?<=Sata)\(0x([0-9A-F]+(?:,0x[0-9A-F]+)*)\)", _decimal, t)),
    ("USB(port,interface) numbers are hexadecimal in ours, decimal in efibootmgr's",
     lambda t: re.sub(r"(?<=USB)\(0x([0-9A-F]+(?:,0x[0-9A-F]+)*)\)", _decimal, t)),
    ("other hexadecimal numbers have upper-case digits in ours, lower-case in efibootmgr's",
     lambda t: re.sub(r"0x[0-9A-F]+", lambda m: "0x" + m.group(0)[2:].lower(), t)),
    ("the NVMe EUI-64 has upper-case digits in ours, lower-case in efibootmgr's",
     lambda t: re.sub(r"(?<=NVMe\()(0x[0-9a-f]+),([0-9A-F-]+)\)", lambda m: m.group(1) + "," + m.group(2).lower() + ")", t)),
]
DATA_CONVENTION = ("optional data: ours shows it as hex (\"data 4EAC...\"); efibootmgr -v prints its bytes "
                   "right after the path, printable ASCII as itself and every other byte as '.'")


def efibootmgr_text(path):
    for _, rule in PATH_CONVENTIONS:
        path = rule(path)
    return path


def data_as_efibootmgr_prints(hex_text):
    data = bytes.fromhex(hex_text)
    return "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data)


def section(lines, name):
    try:
        begin = lines.index(f"e2e-linux: begin {name}")
    except ValueError:
        return None, None
    for i in range(begin + 1, len(lines)):
        m = re.match(rf"^e2e-linux: end {name} (\d+)$", lines[i])
        if m:
            return lines[begin + 1:i], int(m.group(1))
    return lines[begin + 1:], None


def parse_efibootmgr(lines):
    listing = {"order": None, "next": None, "options": {}, "unparsed": []}
    for line in lines:
        if line.startswith("BootOrder: "):
            listing["order"] = line[len("BootOrder: "):].split(",")
        elif line.startswith("BootNext: "):
            listing["next"] = line[len("BootNext: "):]
        elif re.match(r"^Boot[0-9A-F]{4}", line):
            m = re.match(r"^Boot([0-9A-F]{4})(\*?) (.*?)\t(.*)$", line)
            if not m:
                listing["unparsed"].append(line)
                continue
            listing["options"][m.group(1)] = {"active": m.group(2) == "*", "description": m.group(3), "rest": m.group(4)}
        elif not line.startswith(("BootCurrent: ", "Timeout: ")):
            listing["unparsed"].append(line)
    return listing


class Verdict:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what, detail=""):
        if ok:
            print(f"linux view: ok {what}")
        else:
            self.failures += 1
            print(f"linux view: FAILED {what}{': ' + detail if detail else ''}")


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--boot-sim", required=True)
    ap.add_argument("--machine", required=True)
    args = ap.parse_args(argv[1:])
    with open(args.console, errors="replace") as f:
        lines = [l.rstrip("\r\n") for l in f]
    v = Verdict()

    boot_lines, status = section(lines, "efibootmgr")
    v.check(boot_lines is not None and status == 0, "efibootmgr -v ran", f"status {status}")
    listing = parse_efibootmgr(boot_lines or [])
    for line in listing["unparsed"]:
        v.check(False, "efibootmgr line understood", line)
    options = listing["options"]
    print("linux view: efibootmgr -v:")
    for line in boot_lines or []:
        print(f"    {line}")

    # One option per boot device; no device path twice.
    paths = {}
    for number, o in options.items():
        path = efibootmgr_path_of(o["rest"])
        if path in list(BOOT_DEVICES.values()) + [NIC_PATH]:
            paths.setdefault(path, []).append(number)
    for name, device_path in BOOT_DEVICES.items():
        found = paths.get(device_path, [])
        v.check(len(found) == 1, f"one option for {name} ({device_path})",
                f"options {','.join(found) or 'none'}")
    v.check(NIC_PATH not in paths, "no option for the NIC (network boot is off in this boot)",
            ",".join(paths.get(NIC_PATH, [])))
    all_paths = [efibootmgr_path_of(o["rest"]) for o in options.values()]
    twice = sorted({p for p in all_paths if all_paths.count(p) > 1})
    v.check(not twice, "no device path twice", "; ".join(twice))
    order = listing["order"] or []
    v.check(listing["order"] is not None and len(set(order)) == len(order), "BootOrder present, no number twice",
            ",".join(order))
    for name, device_path in BOOT_DEVICES.items():
        for number in paths.get(device_path, []):
            v.check(number in order, f"BootOrder names Boot{number} ({name})", ",".join(order))
    missing = [n for n in order if n not in options]
    v.check(not missing, "every BootOrder number has its option", ",".join(missing))

    # dmidecode on the live table: the six records with the test application's values.
    dmi_lines, status = section(lines, "dmidecode")
    v.check(dmi_lines is not None and status == 0, "dmidecode ran", f"status {status}")
    failures = check_smbios_dump.check_decoded("\n".join(dmi_lines or []), "linux view: dmidecode")
    v.check(not failures, "dmidecode decodes the six records as the test set them")

    # The efivarfs tree, back into files.
    os.makedirs(args.tree, exist_ok=True)
    for name in os.listdir(args.tree):
        os.unlink(os.path.join(args.tree, name))
    files = 0
    for line in lines:
        m = re.match(r"^e2e-linux: efivar (\S+) ([0-9a-f]*)$", line)
        if m:
            with open(os.path.join(args.tree, m.group(1)), "wb") as f:
                f.write(bytes.fromhex(m.group(2)))
            files += 1
    v.check(files > 0, f"the efivarfs tree copied ({files} files in {args.tree})")

    # The simulator on the same variables and a description of the same machine.
    run = subprocess.run([args.boot_sim, args.machine, "--import-efivarfs", args.tree, "--json"],
                         capture_output=True, text=True)
    v.check(run.returncode == 0, "the simulator booted the imported tree", f"status {run.returncode}: {run.stderr.strip()}")
    if run.returncode == 0:
        doc = json.loads(run.stdout)
        print(f"linux view: simulator: {len(doc['import']['loaded'])} variables loaded, "
              f"{len(doc['import']['skipped'])} skipped (volatile or authenticated)")
        boot = doc["boots"][0]
        sim_order = [f"{n:04X}" for n in boot["boot_order"] or []]
        v.check(sim_order == order, "the simulator's BootOrder is efibootmgr's", f"{','.join(sim_order)} vs {','.join(order)}")
        sim_next = None if boot["boot_next"] is None else f"{boot['boot_next']:04X}"
        v.check(sim_next == listing["next"], "the simulator's BootNext is efibootmgr's", f"{sim_next} vs {listing['next']}")
        print("linux view: path-text conventions (ours -> efibootmgr's), applied before comparing:")
        for what, _ in PATH_CONVENTIONS:
            print(f"    {what}")
        print(f"    {DATA_CONVENTION}")
        sim_options = {f"{o['number']:04X}": o for o in boot["boot_options"]}
        v.check(sorted(sim_options) == sorted(options), "the simulator lists the same option numbers",
                f"{','.join(sorted(sim_options))} vs {','.join(sorted(options))}")
        for number in sorted(set(sim_options) & set(options)):
            s, e = sim_options[number], options[number]
            mine = efibootmgr_text(s["path"]) + data_as_efibootmgr_prints(s["optional_data"])
            same = s["valid"] and s["active"] == e["active"] and s["description"] == e["description"] and mine == e["rest"]
            v.check(same, f"Boot{number} in the simulator is efibootmgr's",
                    f"ours {'*' if s['active'] else ' '} {s['description']!r} {mine!r}, "
                    f"efibootmgr's {'*' if e['active'] else ' '} {e['description']!r} {e['rest']!r}")
        v.check(not boot["changes"], "the drivers change nothing more in the simulator's boot",
                ", ".join(c["name"] for c in boot["changes"]))

    print(f"linux view: {'all checks passed' if v.failures == 0 else f'{v.failures} check(s) FAILED'}")
    return 0 if v.failures == 0 else 1


def efibootmgr_path_of(rest):
    """The device path part of efibootmgr's text: up to the optional data, which starts where
    the last node's closing parenthesis is followed by something that is not a node separator."""
    depth = 0
    for i, c in enumerate(rest):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0 and (i + 1 == len(rest) or rest[i + 1] != "/"):
                return rest[:i + 1]
    return rest


if __name__ == "__main__":
    sys.exit(main(sys.argv))
