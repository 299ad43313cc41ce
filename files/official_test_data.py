#!/usr/bin/python3
"""Release data of the official-origin check, signed independently of the programs.

  official_test_data.py local OUTDIR
      The development build's release data (keys made here, never committed):
      OUTDIR/own.pem and OUTDIR/sibling.pem (kept when present), the programs
      the built-in manifests name (OUTDIR/programs/*.exe), the manifests
      themselves (OUTDIR/builtin-own-N.json, OUTDIR/builtin-sibling-N.json),
      the public keys (OUTDIR/own_public_key.hex, OUTDIR/sibling_public_key.hex)
      and OUTDIR/official_release_local_deployment.cpp, which points the
      published-manifest fetch at the development server on loopback.
  official_test_data.py published SIBLING.pem OUTDIR FILE
      What the development server publishes for FILE: OUTDIR/manifest.json,
      signed now, valid for 30 days, and OUTDIR/wrong-signature.json (the same
      payload with a signature of another key).
  official_test_data.py stand-in
      Prints the shipped deployment's stand-in texts: the release data's form
      with the documented versions, sequences and times, signed by a key made
      in memory and dropped, naming files nobody has.

Uses Debian's python3-cryptography (ECDSA P-256 over SHA-256, r then s in
lower-case hex).
"""
import hashlib
import json
import os
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

# The update engine's signing helpers: the key blob and r then s (no bytecode
# left in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update"))
from sign_manifests import load_key, public_blob_hex, sign  # noqa: E402

OWN_KEY_ID = "aci-dghmoy-1461-25"
SIBLING_KEY_ID = "bfw-hsfpd-wzq-njqkkj-0578-93"
LIFETIME = 15552000  # 180 days
# The built-in manifests: (family, role, platform, version, sequence, issued, expires).
OWN_ISSUED, OWN_EXPIRES = 1795500445, 1810966045
BUILT_IN = [
    ("own", "host", "windows-x64", "2.3.3", 44, OWN_ISSUED, OWN_EXPIRES),
    ("own", "viewer", "windows-x64", "2.3.3", 44, OWN_ISSUED, OWN_EXPIRES),
    ("own", "host", "windows-x86", "2.3.3", 44, OWN_ISSUED, OWN_EXPIRES),
    ("own", "viewer", "windows-x86", "2.3.3", 44, OWN_ISSUED, OWN_EXPIRES),
    ("sibling", "orbit-aid", "windows-x64", "2.1.23", 124, 1810432143 - LIFETIME, 1810432143),
    ("sibling", "orbit-aid", "windows-x64", "2.1.24", 125, 1810444274 - LIFETIME, 1810444274),
]


def load_or_make_key(path):
    if not os.path.exists(path):
        key = ec.generate_private_key(ec.SECP256R1())
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(pem)
        os.replace(path + ".new", path)
    return load_key(path)


def payload_of(role, platform, version, sequence, issued, expires, sha, size):
    return json.dumps({
        "schema": 1, "brand": "velnor", "role": role, "platform": platform, "channel": "stable",
        "issuedAt": issued, "expiresAt": expires, "version": version, "sequence": sequence,
        "file": {"bytes": size, "sha256": sha, "path": "/api/program-updates/v1/files/" + sha + ".exe"},
    }, separators=(",", ":"))


def envelope(key, key_id, payload):
    return json.dumps({"keyId": key_id, "payload": payload, "signature": sign(key, payload.encode())}, separators=(",", ":"))


def program_bytes(index):
    # A program stand-in of its own size: deterministic bytes from a counter.
    size = 65536 + 4096 * index
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"vln official fixture %d %d" % (index, counter)).digest()
        counter += 1
    return bytes(out[:size])


def write(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                os.remove(path + ".new")
                return
    os.replace(path + ".new", path)


def cpp_texts(texts):
    return ",\n".join("    R\"json(" + t + ")json\"" for t in texts)


def deployment_cpp(header, own_texts, own_key, sibling_texts, sibling_key, origin, host, port):
    return f"""{header}
#include "files/official_release.h"

namespace qor::direct::files::official229 {{

extern const std::array<std::string_view, 4> built_in_own_program_manifests = {{
{cpp_texts(own_texts)}}};
extern const std::string_view own_programs_public_key =
    "{own_key}";
extern const std::wstring_view own_programs_download_origin = L"{origin[0]}";

extern const std::array<std::string_view, 2> built_in_sibling_manifests = {{
{cpp_texts(sibling_texts)}}};
extern const std::string_view sibling_public_key =
    "{sibling_key}";
extern const std::wstring_view sibling_download_origin = L"{origin[1]}";

extern const std::wstring_view published_manifest_host = L"{host}";
extern const std::uint16_t published_manifest_port = {port};

}}  // namespace qor::direct::files::official229
"""


def make_local(out):
    os.makedirs(os.path.join(out, "programs"), exist_ok=True)
    keys = {"own": load_or_make_key(os.path.join(out, "own.pem")),
            "sibling": load_or_make_key(os.path.join(out, "sibling.pem"))}
    texts = {"own": [], "sibling": []}
    for index, (family, role, platform, version, sequence, issued, expires) in enumerate(BUILT_IN):
        data = program_bytes(index)
        name = f"{family}-{role}-{platform}-{version}.exe"
        program = os.path.join(out, "programs", name)
        if not os.path.exists(program):
            with open(program, "wb") as f:
                f.write(data)
        sha = hashlib.sha256(data).hexdigest()
        payload = payload_of(role, platform, version, sequence, issued, expires, sha, len(data))
        path = os.path.join(out, f"builtin-{family}-{len(texts[family])}.json")
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()  # a signature differs at every run: keep the one made
        else:
            text = envelope(keys[family], OWN_KEY_ID if family == "own" else SIBLING_KEY_ID, payload)
            write(path, text)
        texts[family].append(text)
    # A program the development server publishes, named by no built-in text.
    published = os.path.join(out, "programs", "sibling-published.exe")
    if not os.path.exists(published):
        with open(published, "wb") as f:
            f.write(program_bytes(len(BUILT_IN)))
    for family in keys:
        write(os.path.join(out, f"{family}_public_key.hex"), public_blob_hex(keys[family]) + "\n")
    header = ("// Generated by files/official_test_data.py: the development build's release data\n"
              "// of the official-origin check, signed with test keys made in the build tree, and\n"
              "// the development server on loopback as the publisher of the sibling's manifest.")
    write(os.path.join(out, "official_release_local_deployment.cpp"),
          deployment_cpp(header, texts["own"], public_blob_hex(keys["own"]), texts["sibling"],
                         public_blob_hex(keys["sibling"]), ("https://localhost:38443", "https://localhost:38443"),
                         "localhost", 38443))


def make_published(key_path, out, program):
    key = load_key(key_path)
    with open(program, "rb") as f:
        data = f.read()
    now = int(time.time())
    payload = payload_of("orbit-aid", "windows-x64", "2.1.30", 130, now - 60, now + 30 * 86400,
                         hashlib.sha256(data).hexdigest(), len(data))
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "manifest.json"), envelope(key, SIBLING_KEY_ID, payload))
    other = ec.generate_private_key(ec.SECP256R1())
    write(os.path.join(out, "wrong-signature.json"), envelope(other, SIBLING_KEY_ID, payload))


def print_stand_in():
    keys = {"own": ec.generate_private_key(ec.SECP256R1()), "sibling": ec.generate_private_key(ec.SECP256R1())}
    texts = {"own": [], "sibling": []}
    for family, role, platform, version, sequence, issued, expires in BUILT_IN:
        sha = hashlib.sha256(f"stand-in {role} {platform} {version}".encode()).hexdigest()
        payload = payload_of(role, platform, version, sequence, issued, expires, sha, 65536)
        texts[family].append(envelope(keys[family], OWN_KEY_ID if family == "own" else SIBLING_KEY_ID, payload))
    print(deployment_cpp("", texts["own"], public_blob_hex(keys["own"]), texts["sibling"],
                         public_blob_hex(keys["sibling"]),
                         ("https://update.vln-support.co.kr", "https://update.orbit-aid.velnor.co.kr"),
                         "update.orbit-aid.velnor.co.kr", 443))


def main(argv):
    if len(argv) == 3 and argv[1] == "local":
        make_local(argv[2])
    elif len(argv) == 5 and argv[1] == "published":
        make_published(argv[2], argv[3], argv[4])
    elif len(argv) == 2 and argv[1] == "stand-in":
        print_stand_in()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
