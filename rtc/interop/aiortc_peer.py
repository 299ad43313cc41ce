#!/usr/bin/python3
"""One aiortc peer driven by JSON lines on standard input; reports on standard output.
With "channels" it behaves as peer_host.mjs describes (the operator's side of the direct path)."""
import asyncio
import hashlib
import json
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


PLAN = [("screen", False, 1), ("control", True, None), ("file", True, None)]
PROTOCOL = "vln-direct-v2"


class Channels:
    def __init__(self):
        self.open = {}
        self.waiting = []

    def watch(self, channel):
        if channel.readyState == "open":
            self.opened(channel)
        else:
            channel.on("open", lambda: self.opened(channel))
        channel.on("message", lambda data: self.message(channel, data))
        channel.on("close", lambda: self.closed(channel))

    def opened(self, channel):
        self.open[channel.label] = channel
        say({"op": "channel", "label": channel.label, "protocol": channel.protocol, "ordered": channel.ordered,
             "maxRetransmits": channel.maxRetransmits, "maxPacketLifeTime": channel.maxPacketLifeTime})
        channel.send("hello")
        channel.send(bytes([1, 2, 3]))
        if channel.label == "control":
            for text in self.waiting:
                channel.send(text)
            self.waiting = []

    def message(self, channel, data):
        if data == "echo":
            channel.send("echo")
        kind = "text" if isinstance(data, str) else "binary"
        raw = data.encode() if isinstance(data, str) else bytes(data)
        text = "%s %s %d %s" % (channel.label, kind, len(raw), hashlib.sha256(raw).hexdigest())
        control = self.open.get("control")
        if control is not None and control.readyState == "open":
            control.send(text)
        else:
            self.waiting.append(text)

    def closed(self, channel):
        self.open.pop(channel.label, None)
        say({"op": "channel_closed", "label": channel.label})


async def main(role, with_channels):
    pc = RTCPeerConnection()
    channels = Channels() if with_channels else None
    reported = {"state": ""}

    @pc.on("connectionstatechange")
    def on_state():
        state = pc.connectionState
        if state in ("connected", "failed", "closed") and state != reported["state"]:
            reported["state"] = state
            say({"op": "state", "state": state})

    @pc.on("datachannel")
    def on_channel(channel):
        if channels:
            channels.watch(channel)

    if role == "offer":
        if channels:
            for label, ordered, retransmits in PLAN:
                channels.watch(pc.createDataChannel(label, ordered=ordered, maxRetransmits=retransmits,
                                                    protocol=PROTOCOL))
        else:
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


asyncio.run(main(sys.argv[1], "channels" in sys.argv[2:]))
