#!/usr/bin/env python3
"""Regenerates src/tls/korene_data.inc, the built-in trust anchors.

The anchors are the roots of Mozilla's certdata.txt whose TLS server-authentication trust is
CKT_NSS_TRUSTED_DELEGATOR, with their "distrust after" dates, taken from Debian's
ca-certificates source package at a pinned version. apt runs with a private configuration,
state and cache in a temporary folder, so the system's apt setup is neither used nor changed.

  tools/korene-gen/generate.py                     download the pinned source and generate
  tools/korene-gen/generate.py --certdata FILE     generate from a certdata.txt at hand

Afterwards put the printed count and checksum into cmake/korene.cmake.
"""

import argparse
import calendar
import hashlib
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile

# ca-certificates 20250419~deb12u2 is listed in bookworm-security, but the mirror serves no files
# for it; 20230311+deb12u1 (bookworm) is the newest version that can be downloaded.
VERZIA = "20230311+deb12u1"
ZDROJE = """\
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
"""

KOREN = pathlib.Path(__file__).resolve().parents[2]
VYSTUP = KOREN / "src" / "tls" / "korene_data.inc"


def stiahni_certdata(tmp: pathlib.Path) -> tuple[bytes, str]:
    (tmp / "lists" / "partial").mkdir(parents=True)
    (tmp / "cache" / "archives" / "partial").mkdir(parents=True)
    (tmp / "parts").mkdir()
    (tmp / "prefs").mkdir()
    (tmp / "src").mkdir()
    zoznam = tmp / "sources.list"
    zoznam.write_text(ZDROJE)
    apt = [
        "-o", f"Dir::Etc::SourceList={zoznam}",
        "-o", f"Dir::Etc::SourceParts={tmp / 'parts'}",
        "-o", f"Dir::Etc::Preferences={tmp / 'preferences'}",
        "-o", f"Dir::Etc::PreferencesParts={tmp / 'prefs'}",
        "-o", f"Dir::State::Lists={tmp / 'lists'}",
        "-o", f"Dir::State::Status={tmp / 'status'}",
        "-o", f"Dir::Cache={tmp / 'cache'}",
        "-o", "Debug::NoLocking=1",
        "-o", "APT::Sandbox::User=root",
    ]
    (tmp / "status").write_text("")
    subprocess.run(["apt-get", *apt, "update"], check=True)
    subprocess.run(["apt-get", *apt, "source", "--download-only", f"ca-certificates={VERZIA}"],
                   check=True, cwd=tmp / "src")
    archivy = sorted((tmp / "src").glob("ca-certificates_*.tar.*"))
    if not archivy:
        sys.exit("no source archive downloaded")
    with tarfile.open(archivy[0]) as t:
        for clen in t.getmembers():
            if clen.name.endswith("mozilla/certdata.txt"):
                return t.extractfile(clen).read(), f"ca-certificates {VERZIA}"
    sys.exit("mozilla/certdata.txt not in the source archive")


def oktaly(riadky: list[str]) -> bytes:
    return bytes(int(o, 8) for r in riadky for o in r.split("\\")[1:])


def label(text: str) -> str:
    m = re.fullmatch(r'"(.*)"', text)
    if not m:
        raise ValueError(f"bad label {text!r}")
    # Older entries escape non-ASCII bytes as \xNN.
    surove = re.sub(rb"\\x([0-9a-fA-F]{2})", lambda x: bytes([int(x.group(1), 16)]),
                    m.group(1).encode("utf-8"))
    return surove.decode("utf-8")


def objekty(text: str) -> list[dict]:
    """The objects of certdata.txt: each a dict of attribute name to (type, value)."""
    vysledok, aktualny = [], None
    riadky = text.splitlines()
    i = 0
    while i < len(riadky):
        r = riadky[i].strip()
        i += 1
        if not r or r.startswith("#"):
            continue
        if r.startswith("BEGINDATA"):
            continue
        casti = r.split(None, 2)
        if casti[0] == "CKA_CLASS":
            aktualny = {}
            vysledok.append(aktualny)
        if aktualny is None or len(casti) < 2:
            continue
        if casti[1] == "MULTILINE_OCTAL":
            data = []
            while riadky[i].strip() != "END":
                data.append(riadky[i].strip())
                i += 1
            i += 1
            aktualny[casti[0]] = ("MULTILINE_OCTAL", oktaly(data))
        else:
            aktualny[casti[0]] = (casti[1], casti[2] if len(casti) > 2 else "")
    return vysledok


def unix_cas(utc: bytes) -> int:
    t = utc.decode("ascii")
    if not re.fullmatch(r"\d{12}Z", t):
        raise ValueError(f"bad distrust-after time {t!r}")
    rok = int(t[:2])
    rok += 2000 if rok < 50 else 1900
    return calendar.timegm((rok, int(t[2:4]), int(t[4:6]), int(t[6:8]), int(t[8:10]), int(t[10:12])))


def korene(certdata: str) -> list[tuple[str, bytes, int]]:
    obj = objekty(certdata)
    dovera = {}
    for o in obj:
        if o.get("CKA_CLASS", ("", ""))[1] == "CKO_NSS_TRUST" and "CKA_CERT_SHA1_HASH" in o:
            dovera[o["CKA_CERT_SHA1_HASH"][1]] = o.get("CKA_TRUST_SERVER_AUTH", ("", ""))[1]
    vysledok = []
    for o in obj:
        if o.get("CKA_CLASS", ("", ""))[1] != "CKO_CERTIFICATE":
            continue
        der = o["CKA_VALUE"][1]
        if dovera.get(hashlib.sha1(der).digest()) != "CKT_NSS_TRUSTED_DELEGATOR":
            continue
        po = 0
        d = o.get("CKA_NSS_SERVER_DISTRUST_AFTER")
        if d and d[0] == "MULTILINE_OCTAL":
            po = unix_cas(d[1])
        vysledok.append((label(o["CKA_LABEL"][1]), der, po))
    return vysledok


def c_text(s: str) -> str:
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def zapis(zoznam: list[tuple[str, bytes, int]], zdroj: str) -> tuple[int, str]:
    suma = hashlib.sha256(b"".join(der for _, der, _ in zoznam)).hexdigest()
    r = [
        f"// Generated by tools/korene-gen/generate.py from {zdroj} (mozilla/certdata.txt); do not edit.",
        "// The roots trusted for TLS server authentication, in certdata order:",
        "// label, DER, distrust-after (Unix seconds, 0 when none).",
        f"// count: {len(zoznam)}",
        f"// sha256 of the DER bytes in order: {suma}",
        "",
    ]
    for i, (_, der, _) in enumerate(zoznam):
        r.append(f"static constexpr unsigned char kKorenDer{i}[] = {{")
        for k in range(0, len(der), 16):
            r.append("    " + ", ".join(f"0x{b:02x}" for b in der[k:k + 16]) + ",")
        r.append("};")
    r.append("")
    r.append("static constexpr KorenData kKoreneData[] = {")
    for i, (nazov, _, po) in enumerate(zoznam):
        r.append(f"    {{{c_text(nazov)}, kKorenDer{i}, sizeof(kKorenDer{i}), {po}}},")
    r.append("};")
    VYSTUP.write_text("\n".join(r) + "\n")
    return len(zoznam), suma


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--certdata", type=pathlib.Path, help="use this certdata.txt instead of downloading")
    a = ap.parse_args()
    if a.certdata:
        text, zdroj = a.certdata.read_bytes(), str(a.certdata.name)
    else:
        with tempfile.TemporaryDirectory(prefix="korene-gen-") as tmp:
            text, zdroj = stiahni_certdata(pathlib.Path(tmp))
    pocet, suma = zapis(korene(text.decode("utf-8")), zdroj)
    print(f"{VYSTUP}: {pocet} anchors")
    print(f'set(VELMOR_KORENE_POCET {pocet})')
    print(f'set(VELMOR_KORENE_SHA256 "{suma}")')


if __name__ == "__main__":
    main()
