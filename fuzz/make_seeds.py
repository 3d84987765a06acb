#!/usr/bin/env python3
# Writes fuzz/seeds/<harness>/: small inputs in the forms the tests build (stored options,
# records, paths, a BBS entry, manufacturing data), each harness's input layout.
import os, struct

ROOT = os.path.dirname(os.path.abspath(__file__))

def node(t, s, body=b""): return struct.pack("<BBH", t, s, 4 + len(body)) + body
END = node(0x7F, 0xFF)
PCIROOT = node(2, 1, struct.pack("<II", 0x0A0341D0, 0))
def pci(d, f): return node(1, 1, bytes([f, d]))
SATA = node(3, 18, struct.pack("<HHH", 0, 0xFFFF, 0))
USB = node(3, 5, bytes([1, 0]))
def hd(part, sig_type=2): return node(4, 1, struct.pack("<IQQ", part, 2048, 4096) + bytes(range(16)) + bytes([2, sig_type]))
def filepath(name): return node(4, 4, (name + "\0").encode("utf-16-le"))
MAC = node(3, 11, bytes([0x52, 0x54, 0, 0x12, 0x34, 0x56]) + bytes(26) + bytes([1]))
DISK = PCIROOT + pci(0x1F, 2) + SATA + hd(1) + END
SHORT = hd(1) + filepath("\\EFI\\BOOT\\BOOTX64.EFI") + END
def ucs2(s): return (s + "\0").encode("utf-16-le")
def option(desc, path, optional=b"", trailer=True, attrs=1):
  b = struct.pack("<IH", attrs, len(path)) + ucs2(desc) + path + optional
  return b + (struct.pack("<I", 0x00010203) + b"ISXQ" if trailer else b"")
def piece(b): return struct.pack("<H", len(b)) + b
def record(items, flag=0):
  r = bytearray(104); struct.pack_into("<H", r, 0, len(items))
  for i, n in enumerate(items):
    r[2 + i] = i + 1; struct.pack_into("<H", r, 27 + 2 * i, n); r[79 + i] = 1
  r[77] = flag
  return bytes(r)

seeds = {
  "load_option": [option("UEFI OS", SHORT, trailer=False), option("SATA: Disk Q", DISK),
                  option("Network", PCIROOT + pci(0x19, 0) + MAC + END, b"\x01\x02"), option("Bad", DISK[:-4])],
  "order_records": [piece(record([1, 2, 3])) + b"\x01" + b"\x05\x00" + piece(record([0x80, 0x81], 1)) + b"\x00\x00\x00" +
                    piece(struct.pack("<3H", 1, 2, 3)) + piece(struct.pack("<H", 2))],
  "device_path": [DISK, SHORT, PCIROOT + pci(0x14, 0) + USB + END,
                  PCIROOT + pci(0x1F, 2) + node(0x7F, 0x01) + PCIROOT + pci(0x19, 0) + MAC + END],
  "hddp": [piece(SHORT) + DISK, piece(hd(2, 1) + END) + DISK[:-4] + node(0x7F, 1) + DISK],
  "bbs": [struct.pack("<HIIIBBHHHHHHHHIIIIBIIII", 0, 0, 0x1F, 2, 1, 6, 0, 0xE000, t, 0, 0, 0, 0x10, 0xE000,
                      0, 0, 0, 0, 0x80, 0, 0, 0, 0) + b"\x03" + b"Maker\0".ljust(16, b"\0") + b"Disk Q\0"
          for t in (2, 0x80)],
  "smbios_sources": [piece(("SN123".ljust(33, "\0") + "SKU1".ljust(49, "\0") + "Family".ljust(49, "\0") +
                            "BB1".ljust(15, "\0") + "Product Q".ljust(41, "\0")).encode("utf-16-le") + b"\xff" * 16) +
                     piece(ucs2("Asset 7")) + piece("0x12".encode("utf-16-le")) + piece("B42".encode("utf-16-le")) +
                     b"en-US\0"],
}
def ata_identify(model):
  d = bytearray(512); m = model.ljust(40).encode()
  for i in range(0, 40, 2): d[54 + i], d[55 + i] = m[i + 1], m[i]
  return bytes(d)
def inquiry(vendor, product):
  d = bytearray(96); d[8:16] = vendor.ljust(8).encode(); d[16:32] = product.ljust(16).encode(); return bytes(d)
seeds["identification"] = [b"\x00" + piece(ata_identify("Generic SSD 512GB")) + piece(inquiry("VENDOR", "DISK Q")) +
                           piece("Acme".encode("utf-16-le")) + piece("Stick 2".encode("utf-16-le")) +
                           piece("SN-42".encode("utf-16-le")) + "Fast NVMe 2TB   -SN0042".encode("utf-16-le")]
# whole_boot: the first byte picks the variable (BootOrder, BootNext, Boot0000-3, the two records, HDDP ...).
seeds["whole_boot"] = ([b"\x00" + struct.pack("<3H", 1, 0, 2), b"\x01" + struct.pack("<H", 1), b"\x00"] +
                       [bytes([2 + i]) + o for i, o in enumerate(seeds["load_option"])] +
                       [b"\x06" + record([0, 1]), b"\x06" + record([1, 0], 1), b"\x07" + record([]), b"\x08" + DISK + SHORT])
# hii_forms: form id, start and end label numbers, a switch byte (1: with the end label), the
# forms package (its length is set by the harness). The boot form set with the boot form.
def guid(a, b, c, *d): return struct.pack("<IHH", a, b, c) + bytes(d)
SETUP = guid(0x61F90F18, 0x922D, 0x4F5A, 0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5)
KLASS = guid(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)
def label(n): return bytes([0x5F, 21]) + guid(0x0F0B1735, 0x87A0, 0x4193, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE) + b"\0" + struct.pack("<H", n)
def form(i): return bytes([0x01, 0x86]) + struct.pack("<HH", i, 4)
def text(a): return bytes([0x03, 8]) + struct.pack("<3H", a, a, a)
END_OP = bytes([0x29, 2])
FORMS = (bytes([0x0E, 0x80 | 39]) + SETUP + struct.pack("<HH", 2, 3) + b"\x01" + KLASS + form(0x0FFF) + label(0x1111) +
         END_OP + form(0x1000) + text(9) + label(0x1111) + text(7) + label(0x2222) + text(8) + END_OP + END_OP)
seeds["hii_forms"] = [struct.pack("<3HB", 0x1000, 0x1111, 0x2222, m) + b"\0\0\0\x02" + FORMS for m in (0, 1)]
for harness, inputs in seeds.items():
  d = os.path.join(ROOT, "seeds", harness)
  os.makedirs(d, exist_ok=True)
  for i, data in enumerate(inputs):
    with open(os.path.join(d, "seed-%d" % i), "wb") as f: f.write(data)
