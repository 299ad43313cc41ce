#!/usr/bin/python3
"""Writes reboot records built independently of the C++ structs, with Python's
struct module from the published layout, and a list of the cases:
    <file> <record kind> <run id> <expected validity 0|1>
The valid ones are also compared byte for byte with the records the C++ code
builds from the same field values."""
import os
import struct
import sys

RUN_ID = "0123456789abcdef0123456789abcdef"
SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
REBOOT_ID = "fedcba9876543210fedcba9876543210"
DIGESTS = ["%064x" % (0x1111 * (i + 1)) for i in range(8)]


def wide(text, chars):
    data = text.encode("utf-16-le")
    assert len(data) <= chars * 2
    return data + b"\0" * (chars * 2 - len(data))


def narrow(text, width):
    data = text if isinstance(text, bytes) else text.encode("utf-8")
    assert len(data) <= width
    return data + b"\0" * (width - len(data))


def origin(run_id=RUN_ID, sid=SID, session=3, pid=4242, created=0x01DB0000AAAABBBB, logon=0x3E7F1, raw_sid=None):
    sid_bytes = raw_sid if raw_sid is not None else wide(sid, 184)
    data = struct.pack("<8sII", b"VORIGIN1", 1, 480) + wide(run_id, 33) + sid_bytes
    data += struct.pack("<HIIIQQ", 0, session, pid, 0, created, logon)
    assert len(data) == 480
    return data


def hold(state=0, reserved=0, run_id=RUN_ID, sid=SID, reboot_id=REBOOT_ID, digest=DIGESTS[0],
         not_before=1767000000, window=600, host=(0, 0, 0), raw_reboot_id=None):
    data = struct.pack("<8sIIII", b"VLNHOLD1", 1, 592, state, reserved) + wide(run_id, 33) + wide(sid, 184)
    data += raw_reboot_id if raw_reboot_id is not None else narrow(reboot_id, 33)
    data += narrow(digest, 65)
    data += struct.pack("<IQQQII", 0, not_before, not_before + window, host[0], host[1], host[2])
    assert len(data) == 592
    return data


def lease(state=2, origin_bytes=None, hold_bytes=None, boot=(7000, 0x01DB5555AAAA0000),
          resume=(7010, 0x01DB5555BBBB0000, 0x3E800), session_id="session-41f0", operator_id="op-7",
          support_id="123-456", operator_name="김상담".encode("utf-8"), token="ab" * 32, device_id="cd" * 32,
          secret="ef" * 32, digests=DIGESTS, raw_support=None):
    if origin_bytes is None:
        origin_bytes = origin()
    if hold_bytes is None:
        hold_bytes = hold(state=state, host=(0x01DB5555CCCC0000, 5150, 3) if state == 2 else (0, 0, 0))
    data = struct.pack("<8sII", b"VGLEASE1", 2, 2880) + origin_bytes + hold_bytes
    data += struct.pack("<QQQQQ", boot[0], boot[1], resume[0], resume[1], resume[2])
    data += narrow(session_id, 129) + narrow(operator_id, 129)
    data += raw_support if raw_support is not None else narrow(support_id, 8)
    data += narrow(operator_name, 769) + narrow(token, 65) + narrow(device_id, 65) + narrow(secret, 65)
    data += b"".join(narrow(d, 65) for d in digests)
    data += struct.pack("<H", 0)
    assert len(data) == 2880
    return data


def cases():
    host = (0x01DB5555CCCC0000, 5150, 3)
    yield "origin", "origin", origin(), 1
    yield "origin_upper_run_id", "origin", origin(run_id=RUN_ID.upper()), 0
    yield "origin_local_system", "origin", origin(sid="S-1-5-18"), 0
    yield "origin_sid_without_nul", "origin", origin(raw_sid=("S-1-5-21-" + "1" * 175).encode("utf-16-le")), 0
    yield "origin_zero_logon", "origin", origin(logon=0), 0
    yield "hold_prepared", "hold", hold(), 1
    yield "hold_started", "hold", hold(state=2, host=host), 1
    yield "hold_window_900", "hold", hold(window=900), 1
    yield "hold_window_901", "hold", hold(window=901), 0
    yield "hold_window_0", "hold", hold(window=0), 0
    yield "hold_state_3", "hold", hold(state=3), 0
    yield "hold_reserved_word", "hold", hold(reserved=1), 0
    yield "hold_armed_with_host", "hold", hold(state=1, host=(0, 5150, 0)), 0
    yield "hold_started_without_session", "hold", hold(state=2, host=(host[0], host[1], 0)), 0
    yield "hold_reboot_id_without_nul", "hold", hold(raw_reboot_id=b"a" * 33), 0
    yield "lease_started", "lease", lease(), 1
    yield "lease_prepared", "lease", lease(state=0, resume=(0, 0, 0)), 1
    yield "lease_prepared_with_resume", "lease", lease(state=0), 0
    yield "lease_same_boot", "lease", lease(resume=(7000, 0x01DB5555BBBB0000, 0x3E800)), 0
    yield "lease_name_768", "lease", lease(operator_name=b"x" * 768), 1
    yield "lease_name_without_nul", "lease", lease(operator_name=b"x" * 769), 0
    yield "lease_name_empty", "lease", lease(operator_name=b""), 1
    yield "lease_name_tab", "lease", lease(operator_name=b"a\tb"), 0
    yield "lease_name_del", "lease", lease(operator_name=b"a\x7fb"), 0
    yield "lease_name_bad_utf8", "lease", lease(operator_name=b"\xed\xa0\x80"), 0
    yield "lease_support_digits_only", "lease", lease(support_id="1234567"), 0
    yield "lease_support_letter", "lease", lease(support_id="12a-456"), 0
    yield "lease_support_without_nul", "lease", lease(raw_support=b"123-4567"), 0
    yield "lease_first_digest_differs", "lease", lease(digests=[DIGESTS[1]] + DIGESTS[1:]), 0
    yield "lease_upper_token", "lease", lease(token="AB" * 32), 0
    yield "lease_other_sid_in_hold", "lease", lease(
        hold_bytes=hold(state=2, host=host, sid="S-1-5-21-1004336348-1177238915-682003330-1002")), 0


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, kind, data, ok in cases():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        lines.append("%s %s %s %d\n" % (name, kind, RUN_ID, ok))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.writelines(lines)


main()
