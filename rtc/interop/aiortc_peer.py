#!/usr/bin/python3
"""One aiortc peer driven by JSON lines on standard input; reports on standard output."""
import asyncio
import json
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def main(role):
    pc = RTCPeerConnection()
    reported = {"state": ""}

    @pc.on("connectionstatechange")
    def on_state():
        state = pc.connectionState
        if state in ("connected", "failed", "closed") and state != reported["state"]:
            reported["state"] = state
            say({"op": "state", "state": state})

    @pc.on("datachannel")
    def on_channel(channel):
        pass

    if role == "offer":
        pc.createDataChannel("probe")
        await pc.setLocalDescription(await pc.createOffer())
        say({"op": "local", "type": "offer", "sdp": pc.localDescription.sdp})

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            m = json.loads(line)
            if m["op"] == "remote":
                await pc.setRemoteDescription(RTCSessionDescription(sdp=m["sdp"], type=m["type"]))
                if m["type"] == "offer":
                    await pc.setLocalDescription(await pc.createAnswer())
                    say({"op": "local", "type": "answer", "sdp": pc.localDescription.sdp})
            elif m["op"] == "candidate":
                text = m["candidate"]
                if text.startswith("candidate:"):
                    text = text[len("candidate:"):]
                candidate = candidate_from_sdp(text)
                candidate.sdpMid = m.get("mid", "0")
                await pc.addIceCandidate(candidate)
            elif m["op"] == "close":
                break
        except Exception as error:  # reported to the test, which fails on it
            say({"op": "error", "message": repr(error)})
    await pc.close()


asyncio.run(main(sys.argv[1]))
