#!/usr/bin/env python3
"""Regenerates src/tls/korene_data.inc (the built-in trust anchors) and src/tls/korene_manifest.txt.

The anchors are the certificates of Mozilla's built-in root token (libnssckbi.so, a PKCS #11
module) whose NSS trust object gives TLS server authentication CKT_NSS_TRUSTED_DELEGATOR, with
their server "distrust after" dates. The token comes from Debian's libnss3 binary package at a
pinned version and is checked against a pinned SHA-256 before it is loaded. apt runs with a
private configuration, state and cache in a temporary folder, so the system's apt setup is
neither used nor changed. Loading the token needs NSPR (libnspr4) on the machine.

  tools/korene-gen/generate.py               download the pinned package and generate
  tools/korene-gen/generate.py --so FILE     generate from a libnssckbi.so at hand (same pin)

Afterwards put the printed count and checksum into cmake/korene.cmake. To move to a newer
package, change BALIK_VERZIA, run once: the hash mismatch message names the new file's SHA-256;
check it, pin it in SUBOR_SHA256 and run again.
"""

import argparse
import calendar
import ctypes
import hashlib
import pathlib
import re
import subprocess
import sys
import tempfile

BALIK = "libnss3"
BALIK_VERZIA = "2:3.110-1+deb13u5"
ARCHITEKTURA = "amd64"
SUBOR = "usr/lib/x86_64-linux-gnu/libnssckbi.so"
SUBOR_SHA256 = "d351fa04465c7740857e99c2edd1bcaf9fa824ede2799470f3126e550dc5a37e"
ZDROJE = """\
deb http://deb.debian.org/debian trixie main
deb http://deb.debian.org/debian trixie-updates main
deb http://deb.debian.org/debian-security trixie-security main
"""

KOREN = pathlib.Path(__file__).resolve().parents[2]
VYSTUP = KOREN / "src" / "tls" / "korene_data.inc"
MANIFEST = KOREN / "src" / "tls" / "korene_manifest.txt"


# ---- the package ----

def apt_volby(tmp: pathlib.Path) -> list[str]:
    for d in ("lists/partial", "cache/archives/partial", "parts", "prefs"):
        (tmp / d).mkdir(parents=True, exist_ok=True)
    (tmp / "sources.list").write_text(ZDROJE)
    (tmp / "status").write_text("")
    return [
        "-o", f"Dir::Etc::SourceList={tmp / 'sources.list'}",
        "-o", f"Dir::Etc::SourceParts={tmp / 'parts'}",
        "-o", f"Dir::Etc::Preferences={tmp / 'preferences'}",
        "-o", f"Dir::Etc::PreferencesParts={tmp / 'prefs'}",
        "-o", f"Dir::State::Lists={tmp / 'lists'}",
        "-o", f"Dir::State::Status={tmp / 'status'}",
        "-o", f"Dir::Cache={tmp / 'cache'}",
        "-o", f"APT::Architecture={ARCHITEKTURA}",
        "-o", "Debug::NoLocking=1",
        "-o", "APT::Sandbox::User=root",
    ]


def stiahni_modul(tmp: pathlib.Path) -> pathlib.Path:
    apt = apt_volby(tmp / "apt")
    subprocess.run(["apt-get", *apt, "update"], check=True)
    kandidat = subprocess.run(["apt-cache", *apt, "policy", BALIK], check=True,
                              capture_output=True, text=True).stdout
    m = re.search(r"Candidate:\s*(\S+)", kandidat)
    if m and m.group(1) != BALIK_VERZIA:
        print(f"note: the archive serves {BALIK} {m.group(1)}; pinned is {BALIK_VERZIA}",
              file=sys.stderr)
    stiahnute = tmp / "deb"
    stiahnute.mkdir()
    subprocess.run(["apt-get", *apt, "download", f"{BALIK}={BALIK_VERZIA}"], check=True,
                   cwd=stiahnute)
    deb = sorted(stiahnute.glob("*.deb"))
    if len(deb) != 1:
        sys.exit(f"expected one package, got {deb}")
    rozbalene = tmp / "x"
    subprocess.run(["dpkg-deb", "-x", str(deb[0]), str(rozbalene)], check=True)
    return rozbalene / SUBOR


def over_modul(subor: pathlib.Path) -> None:
    if not subor.is_file():
        sys.exit(f"{subor}: not a regular file")
    suma = hashlib.sha256(subor.read_bytes()).hexdigest()
    if suma != SUBOR_SHA256:
        sys.exit(f"{subor}: SHA-256 {suma}, pinned {SUBOR_SHA256}")


# ---- PKCS #11 ----

CK_ULONG = ctypes.c_ulong
CK_RV = CK_ULONG

CKA_CLASS = 0x0
CKA_LABEL = 0x3
CKA_VALUE = 0x11
CKO_CERTIFICATE = 0x1
CKF_SERIAL_SESSION = 0x4
CK_UNAVAILABLE_INFORMATION = CK_ULONG(-1).value

NSSCK_VENDOR_NSS = 0x4E534350
CKO_NSS = 0x80000000 | NSSCK_VENDOR_NSS
CKO_NSS_TRUST = CKO_NSS + 3
CKA_NSS = 0x80000000 | NSSCK_VENDOR_NSS
CKA_NSS_SERVER_DISTRUST_AFTER = CKA_NSS + 35
CKA_TRUST = CKA_NSS + 0x2000
CKA_TRUST_SERVER_AUTH = CKA_TRUST + 8
CKA_CERT_SHA1_HASH = CKA_TRUST + 100
CKT_NSS = 0x80000000 | NSSCK_VENDOR_NSS
CKT_NSS_TRUSTED_DELEGATOR = CKT_NSS + 2


class CkVersion(ctypes.Structure):
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte)]


class CkAttribute(ctypes.Structure):
    _fields_ = [("type", CK_ULONG), ("pValue", ctypes.c_void_p), ("ulValueLen", CK_ULONG)]


# The entry points of CK_FUNCTION_LIST (PKCS #11 v2), in their fixed order; only a few are called.
FUNKCIE = """
C_Initialize C_Finalize C_GetInfo C_GetFunctionList C_GetSlotList C_GetSlotInfo C_GetTokenInfo
C_GetMechanismList C_GetMechanismInfo C_InitToken C_InitPIN C_SetPIN C_OpenSession
C_CloseSession C_CloseAllSessions C_GetSessionInfo C_GetOperationState C_SetOperationState
C_Login C_Logout C_CreateObject C_CopyObject C_DestroyObject C_GetObjectSize C_GetAttributeValue
C_SetAttributeValue C_FindObjectsInit C_FindObjects C_FindObjectsFinal
""".split()


class CkFunctionList(ctypes.Structure):
    _fields_ = [("version", CkVersion)] + [(f, ctypes.c_void_p) for f in FUNKCIE]


PTR = ctypes.POINTER
TYPY = {
    "C_Initialize": [ctypes.c_void_p],
    "C_Finalize": [ctypes.c_void_p],
    "C_GetSlotList": [ctypes.c_ubyte, PTR(CK_ULONG), PTR(CK_ULONG)],
    "C_OpenSession": [CK_ULONG, CK_ULONG, ctypes.c_void_p, ctypes.c_void_p, PTR(CK_ULONG)],
    "C_CloseSession": [CK_ULONG],
    "C_GetAttributeValue": [CK_ULONG, CK_ULONG, PTR(CkAttribute), CK_ULONG],
    "C_FindObjectsInit": [CK_ULONG, PTR(CkAttribute), CK_ULONG],
    "C_FindObjects": [CK_ULONG, PTR(CK_ULONG), CK_ULONG, PTR(CK_ULONG)],
    "C_FindObjectsFinal": [CK_ULONG],
}


class Token:
    """A session on the one slot of a PKCS #11 module."""

    def __init__(self, cesta: pathlib.Path):
        self.lib = ctypes.CDLL(str(cesta))
        zoznam = PTR(CkFunctionList)()
        get = self.lib.C_GetFunctionList
        get.restype, get.argtypes = CK_RV, [PTR(PTR(CkFunctionList))]
        self.ok(get(ctypes.byref(zoznam)), "C_GetFunctionList")
        self.f = {m: ctypes.CFUNCTYPE(CK_RV, *a)(getattr(zoznam.contents, m)) for m, a in TYPY.items()}
        self.ok(self.f["C_Initialize"](None), "C_Initialize")
        pocet = CK_ULONG(0)
        self.ok(self.f["C_GetSlotList"](1, None, ctypes.byref(pocet)), "C_GetSlotList")
        if pocet.value != 1:
            sys.exit(f"expected one slot with a token, found {pocet.value}")
        slot = CK_ULONG(0)
        self.ok(self.f["C_GetSlotList"](1, ctypes.byref(slot), ctypes.byref(pocet)), "C_GetSlotList")
        self.session = CK_ULONG(0)
        self.ok(self.f["C_OpenSession"](slot, CKF_SERIAL_SESSION, None, None,
                                        ctypes.byref(self.session)), "C_OpenSession")

    def close(self) -> None:
        self.f["C_CloseSession"](self.session)
        self.f["C_Finalize"](None)

    @staticmethod
    def ok(rv: int, co: str) -> None:
        if rv != 0:
            sys.exit(f"{co} failed: CKR 0x{rv:x}")

    def najdi(self, trieda: int) -> list[int]:
        hodnota = CK_ULONG(trieda)
        sablona = CkAttribute(CKA_CLASS, ctypes.cast(ctypes.byref(hodnota), ctypes.c_void_p),
                              ctypes.sizeof(hodnota))
        self.ok(self.f["C_FindObjectsInit"](self.session, ctypes.byref(sablona), 1),
                "C_FindObjectsInit")
        vysledok = []
        davka = (CK_ULONG * 64)()
        n = CK_ULONG(0)
        while True:
            self.ok(self.f["C_FindObjects"](self.session, davka, 64, ctypes.byref(n)),
                    "C_FindObjects")
            if n.value == 0:
                break
            vysledok.extend(davka[:n.value])
        self.ok(self.f["C_FindObjectsFinal"](self.session), "C_FindObjectsFinal")
        return vysledok

    def atribut(self, objekt: int, typ: int) -> bytes | None:
        """The attribute's value, or None when the object does not have it."""
        a = CkAttribute(typ, None, 0)
        rv = self.f["C_GetAttributeValue"](self.session, objekt, ctypes.byref(a), 1)
        if a.ulValueLen == CK_UNAVAILABLE_INFORMATION:
            return None
        self.ok(rv, "C_GetAttributeValue")
        buf = ctypes.create_string_buffer(a.ulValueLen)
        a.pValue = ctypes.cast(buf, ctypes.c_void_p)
        self.ok(self.f["C_GetAttributeValue"](self.session, objekt, ctypes.byref(a), 1),
                "C_GetAttributeValue")
        return buf.raw[:a.ulValueLen]


def ck_ulong(b: bytes) -> int:
    if len(b) != ctypes.sizeof(CK_ULONG):
        raise ValueError(f"bad CK_ULONG of {len(b)} bytes")
    return CK_ULONG.from_buffer_copy(b).value


def unix_cas(utc: bytes) -> int:
    t = utc.decode("ascii")
    if not re.fullmatch(r"\d{12}Z", t):
        raise ValueError(f"bad distrust-after time {t!r}")
    rok = int(t[:2])
    rok += 2000 if rok < 50 else 1900
    return calendar.timegm((rok, int(t[2:4]), int(t[4:6]), int(t[6:8]), int(t[8:10]), int(t[10:12])))


def neverit_po(hodnota: bytes | None) -> int:
    # A root without a date carries CK_FALSE (one zero byte) or nothing.
    if hodnota is None or hodnota == b"\x00":
        return 0
    return unix_cas(hodnota)


def korene(modul: pathlib.Path) -> list[tuple[str, bytes, int]]:
    token = Token(modul)
    try:
        dovera = {}
        for o in token.najdi(CKO_NSS_TRUST):
            sha1 = token.atribut(o, CKA_CERT_SHA1_HASH)
            server = token.atribut(o, CKA_TRUST_SERVER_AUTH)
            if sha1 is not None and server is not None:
                dovera[sha1] = ck_ulong(server)
        if not dovera:
            sys.exit("the token holds no NSS trust objects")
        vysledok = []
        for o in token.najdi(CKO_CERTIFICATE):
            der = token.atribut(o, CKA_VALUE)
            if not der or dovera.get(hashlib.sha1(der).digest()) != CKT_NSS_TRUSTED_DELEGATOR:
                continue
            # The token's labels end with the C string's terminating zero.
            nazov = (token.atribut(o, CKA_LABEL) or b"").rstrip(b"\x00").decode("utf-8")
            if not nazov:
                sys.exit("an anchor without a label")
            vysledok.append((nazov, der, neverit_po(token.atribut(o, CKA_NSS_SERVER_DISTRUST_AFTER))))
        return vysledok
    finally:
        token.close()


# ---- output ----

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
        f"// Generated by tools/korene-gen/generate.py from {zdroj}; do not edit.",
        "// The roots trusted for TLS server authentication, in the token's order:",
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

    m = [
        f"# Written by tools/korene-gen/generate.py with korene_data.inc, from {zdroj}.",
        "# The tests hold the compiled anchors against these lines.",
        f"pocet {len(zoznam)}",
        f"prvy {zoznam[0][0]}",
        f"posledny {zoznam[-1][0]}",
    ]
    m += [f"neverit_po {po} {nazov}" for nazov, _, po in zoznam if po]
    MANIFEST.write_text("\n".join(m) + "\n")
    return len(zoznam), suma


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--so", type=pathlib.Path, help="use this libnssckbi.so instead of downloading")
    a = ap.parse_args()
    zdroj = f"{BALIK} {BALIK_VERZIA} {ARCHITEKTURA}, /{SUBOR} (sha256 {SUBOR_SHA256})"
    with tempfile.TemporaryDirectory(prefix="korene-gen-") as tmp:
        modul = a.so.resolve() if a.so else stiahni_modul(pathlib.Path(tmp))
        over_modul(modul)
        zoznam = korene(modul)
    if not zoznam:
        sys.exit("no anchors")
    pocet, suma = zapis(zoznam, zdroj)
    print(f"{VYSTUP}: {pocet} anchors, {sum(1 for z in zoznam if z[2])} with a distrust-after date")
    print(f'set(VELMOR_KORENE_POCET {pocet})')
    print(f'set(VELMOR_KORENE_SHA256 "{suma}")')


if __name__ == "__main__":
    main()
