#!/usr/bin/python3
"""Signs update manifests with a test key, independently of the engine.

  sign_manifests.py cases KEY.pem OUTDIR
      The manifest cases of the engine's tests: OUTDIR/<case>.json envelopes,
      OUTDIR/cases.txt ("case expected role current floor skipExpiry" per
      line, expected "ok" or "refused"), OUTDIR/now.txt (the Unix time the
      cases were made for), OUTDIR/public_key.hex and OUTDIR/key_id.txt.
  sign_manifests.py release KEY.pem OUTDIR ROLE VERSION SEQUENCE FILE
      What the development server publishes: OUTDIR/manifest-ROLE.json and
      OUTDIR/files/<sha256>.exe (a copy of FILE).
  sign_manifests.py manifest KEY.pem OUTDIR ROLE VERSION SEQUENCE FILE
      Only OUTDIR/manifest-ROLE.json of such a release, for FILE.

Uses Debian's python3-cryptography (ECDSA P-256 over SHA-256, the signature
as r then s, 32 bytes each, in lower-case hex).
"""
import hashlib
import json
import os
import shutil
import sys
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

KEY_ID = "vln-devserver-test"


def load_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def public_blob_hex(key):
    numbers = key.public_key().public_numbers()
    return "45435331" + "20000000" + numbers.x.to_bytes(32, "big").hex() + numbers.y.to_bytes(32, "big").hex()


def sign(key, payload_bytes):
    r, s = decode_dss_signature(key.sign(payload_bytes, ec.ECDSA(hashes.SHA256())))
    return r.to_bytes(32, "big").hex() + s.to_bytes(32, "big").hex()


def payload_of(role, version, sequence, sha, size, issued, expires, **changes):
    body = {
        "schema": 1, "brand": "velnor", "role": role, "platform": "windows-x64", "channel": "stable",
        "issuedAt": issued, "expiresAt": expires, "version": version, "sequence": sequence,
        "file": {"sha256": sha, "bytes": size, "path": "/api/program-updates/v1/files/" + sha + ".exe"},
    }
    for k, v in changes.items():
        if k.startswith("file_"):
            body["file"][k[5:]] = v
        else:
            body[k] = v
    return json.dumps(body, separators=(",", ":"))


def envelope(key, payload, key_id=KEY_ID, signature=None, **extra):
    outer = {"keyId": key_id, "payload": payload, "signature": signature or sign(key, payload.encode())}
    outer.update(extra)
    return json.dumps(outer, separators=(",", ":"))


def make_cases(key, out):
    os.makedirs(out, exist_ok=True)
    now = int(time.time())
    sha = hashlib.sha256(b"test program").hexdigest()
    day = 86400
    base = dict(role="host", version="2.4.0", sequence=60, sha=sha, size=70000, issued=now - 60,
                expires=now + 30 * day)

    def p(**changes):
        args = dict(base)
        for k in list(changes):
            if k in args:
                args[k] = changes.pop(k)
        return payload_of(args["role"], args["version"], args["sequence"], args["sha"], args["size"],
                          args["issued"], args["expires"], **changes)

    valid = p()
    good_sig = sign(key, valid.encode())
    flipped = bytearray(bytes.fromhex(good_sig))
    flipped[17] ^= 0x01
    cases = [
        # name, expected, envelope text, current, floor, skipExpiry
        ("valid", "ok", envelope(key, valid), "2.3.9", 50, 0),
        ("same_version", "ok", envelope(key, valid), "2.4.0", 50, 0),
        ("wrong_key_id", "refused", envelope(key, valid, key_id="aci-dghmoy-1461-25"), "2.3.9", 50, 0),
        ("signature_bit_flipped", "refused", envelope(key, valid, signature=flipped.hex()), "2.3.9", 50, 0),
        ("signature_upper_case", "refused", envelope(key, valid, signature=good_sig.upper()), "2.3.9", 50, 0),
        ("signature_126_digits", "refused", envelope(key, valid, signature=good_sig[:126]), "2.3.9", 50, 0),
        ("payload_changed", "refused",
         json.dumps({"keyId": KEY_ID, "payload": valid.replace('"sequence":60', '"sequence":61'),
                     "signature": good_sig}, separators=(",", ":")), "2.3.9", 50, 0),
        ("fourth_envelope_key", "refused", envelope(key, valid, note="x"), "2.3.9", 50, 0),
        ("expired", "refused", envelope(key, p(issued=now - 2 * day, expires=now - 1)), "2.3.9", 50, 0),
        ("expired_skip_expiry", "ok", envelope(key, p(issued=now - 2 * day, expires=now - 1)), "2.3.9", 50, 1),
        ("issued_301_s_ahead", "refused", envelope(key, p(issued=now + 301, expires=now + day)), "2.3.9", 50, 0),
        ("issued_300_s_ahead", "ok", envelope(key, p(issued=now + 300, expires=now + day)), "2.3.9", 50, 0),
        ("valid_181_days", "refused", envelope(key, p(issued=now - 60, expires=now - 60 + 181 * day)), "2.3.9", 50, 0),
        ("file_bytes_65535", "refused", envelope(key, p(size=65535)), "2.3.9", 50, 0),
        ("file_bytes_65536", "ok", envelope(key, p(size=65536)), "2.3.9", 50, 0),
        ("file_bytes_67108865", "refused", envelope(key, p(size=67108865)), "2.3.9", 50, 0),
        ("file_path_upper_case", "refused", envelope(key, p(file_path="/api/program-updates/v1/files/" + sha + ".EXE")),
         "2.3.9", 50, 0),
        ("fourth_file_key", "refused", envelope(key, p(file_extra=1)), "2.3.9", 50, 0),
        ("platform_x86", "refused", envelope(key, p(platform="windows-x86")), "2.3.9", 50, 0),
        ("channel_beta", "refused", envelope(key, p(channel="beta")), "2.3.9", 50, 0),
        ("other_role", "refused", envelope(key, p(role="viewer")), "2.3.9", 50, 0),
        ("older_version", "refused", envelope(key, p(version="2.3.8")), "2.3.9", 50, 0),
        ("version_leading_zero", "refused", envelope(key, p(version="2.04.0")), "2.3.9", 50, 0),
        ("sequence_below_floor", "refused", envelope(key, p(sequence=49)), "2.3.9", 50, 0),
        ("sequence_2_pow_53", "refused", envelope(key, p(sequence=2 ** 53)), "2.3.9", 50, 0),
        ("schema_as_1_0", "refused", envelope(key, valid.replace('"schema":1', '"schema":1.0')), "2.3.9", 50, 0),
        ("payload_key_twice", "refused",
         envelope(key, valid.replace('"channel":"stable"', '"channel":"stable","channel":"stable"')), "2.3.9", 50, 0),
        ("payload_8191_bytes", "ok", envelope(key, valid + " " * (8191 - len(valid))), "2.3.9", 50, 0),
        ("payload_8192_bytes", "refused", envelope(key, valid + " " * (8192 - len(valid))), "2.3.9", 50, 0),
    ]
    with open(os.path.join(out, "cases.txt.new"), "w") as listing:
        for name, expected, text, current, floor, skip in cases:
            with open(os.path.join(out, name + ".json"), "w") as f:
                f.write(text)
            listing.write(f"{name} {expected} host {current} {floor} {skip}\n")
    with open(os.path.join(out, "now.txt"), "w") as f:
        f.write(f"{now}\n")
    with open(os.path.join(out, "public_key.hex"), "w") as f:
        f.write(public_blob_hex(key) + "\n")
    with open(os.path.join(out, "key_id.txt"), "w") as f:
        f.write(KEY_ID + "\n")
    os.replace(os.path.join(out, "cases.txt.new"), os.path.join(out, "cases.txt"))


def make_release(key, out, role, version, sequence, program, with_file=True):
    with open(program, "rb") as f:
        data = f.read()
    sha = hashlib.sha256(data).hexdigest()
    now = int(time.time())
    os.makedirs(out, exist_ok=True)
    if with_file:
        os.makedirs(os.path.join(out, "files"), exist_ok=True)
        shutil.copyfile(program, os.path.join(out, "files", sha + ".exe"))
    payload = payload_of(role, version, int(sequence), sha, len(data), now - 60, now + 7 * 86400)
    with open(os.path.join(out, "manifest-" + role + ".json"), "w") as f:
        f.write(envelope(key, payload))


def main(argv):
    if len(argv) == 4 and argv[1] == "cases":
        make_cases(load_key(argv[2]), argv[3])
    elif len(argv) == 8 and argv[1] == "release":
        make_release(load_key(argv[2]), argv[3], argv[4], argv[5], argv[6], argv[7])
    elif len(argv) == 8 and argv[1] == "manifest":
        make_release(load_key(argv[2]), argv[3], argv[4], argv[5], argv[6], argv[7], with_file=False)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
