"""The phone's end of a screen mirror, written on aiortc independently of the
C++ viewer: it offers one synthetic video track (H.264 or VP8) and answers
nothing itself. Every frame carries the CLOCK_MONOTONIC time at which it was
made, as 64 black or white 16x16 blocks in the picture's top 32 rows (bits 0-31
on the first row of blocks, 32-63 on the second, least significant first), so
a receiver can measure glass-to-glass latency. Only loopback: aioice is told
that 127.0.0.1 is the one host address.

An aiortc answerer (`Receiver`) reads the same stamps; the latency bench uses
it as the reference.
"""

import asyncio
import threading
import time

import aioice.ice
import av
import numpy
from aiortc import (RTCPeerConnection, RTCRtpSender, RTCSessionDescription,
                    VideoStreamTrack)
from aiortc.sdp import candidate_from_sdp, candidate_to_sdp

# aioice leaves out loopback addresses; the tests run where only lo exists.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

BLOCK = 16


def stamp_blocks(luma, value):
    for bit in range(64):
        row, column = divmod(bit, 32)
        on = (value >> bit) & 1
        luma[row * BLOCK:(row + 1) * BLOCK, column * BLOCK:(column + 1) * BLOCK] = 235 if on else 16


def read_stamp_luma(luma):
    """The stamp of a decoded picture's luma plane."""
    value = 0
    for bit in range(64):
        row, column = divmod(bit, 32)
        if int(luma[row * BLOCK + BLOCK // 2, column * BLOCK + BLOCK // 2]) > 128:
            value |= 1 << bit
    return value


def yuv_of(rgb):
    """Studio-swing BT.709 Y, U, V of an RGB colour (what decoders assume for HD)."""
    r, g, b = (c / 255 for c in rgb)
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    return (round(16 + 219 * y), round(128 + 224 * (b - y) / 1.8556),
            round(128 + 224 * (r - y) / 1.5748))


class StampedTrack(VideoStreamTrack):
    """With `colour` (R, G, B) the picture below the stamp is that solid colour
    instead of grey with a moving bar."""

    def __init__(self, width, height, colour=None):
        super().__init__()
        self.width = width
        self.height = height
        self.frames = 0
        self.colour = colour
        self.yuv = numpy.full((height * 3 // 2, width), 128, dtype=numpy.uint8)
        if colour:
            y, u, v = yuv_of(colour)
            quarter = width * height // 4
            chroma = self.yuv[height:].reshape(-1)
            chroma[:quarter] = u
            chroma[quarter:] = v
            self.yuv[:height] = y

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        luma = self.yuv[:self.height]
        if not self.colour:
            # A bar that moves keeps the encoder honest about motion.
            luma[32:, :] = 60
            bar = (self.frames * 8) % max(1, self.height - 64)
            luma[32 + bar:32 + bar + 32, :] = 200
        stamp_blocks(luma, time.clock_gettime_ns(time.CLOCK_MONOTONIC))
        frame = av.VideoFrame.from_ndarray(self.yuv, format="yuv420p")
        frame.pts = pts
        frame.time_base = time_base
        self.frames += 1
        return frame


class Loop:
    """An asyncio loop on its own thread; run() waits for a coroutine."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coroutine, timeout=20):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)


def split_candidates(sdp):
    """The offer without its candidate lines, and those candidates with the
    index and mid of their media section."""
    lines = sdp.split("\r\n")
    mids, index = {}, -1
    for line in lines:
        if line.startswith("m="):
            index += 1
        elif line.startswith("a=mid:"):
            mids[index] = line[len("a=mid:"):]
    kept, candidates, index = [], [], -1
    for line in lines:
        if line.startswith("m="):
            index += 1
        if line.startswith("a=candidate:"):
            candidates.append({"candidate": line[2:], "sdpMLineIndex": index,
                               "sdpMid": mids.get(index)})
        elif line != "a=end-of-candidates":
            kept.append(line)
    return "\r\n".join(kept), candidates


class Phone:
    def __init__(self):
        self.loop = Loop()
        self.pc = None
        self.track = None

    def offer(self, width=720, height=1280, codec="H264", colour=None):
        async def make():
            self.pc = RTCPeerConnection()
            self.track = StampedTrack(width, height, colour)
            transceiver = self.pc.addTransceiver(self.track, direction="sendonly")
            wanted = [c for c in RTCRtpSender.getCapabilities("video").codecs
                      if c.mimeType.lower() == "video/" + codec.lower()]
            transceiver.setCodecPreferences(wanted)
            await self.pc.setLocalDescription(await self.pc.createOffer())
            return self.pc.localDescription.sdp
        return split_candidates(self.loop.run(make()))

    def answer(self, sdp):
        self.loop.run(self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="answer")))

    def add_ice(self, candidate, sdp_mid, index):
        async def add():
            line = candidate[len("candidate:"):] if candidate.startswith("candidate:") else candidate
            if not line:
                return
            c = candidate_from_sdp(line)
            c.sdpMid = sdp_mid
            c.sdpMLineIndex = index
            await self.pc.addIceCandidate(c)
        self.loop.run(add())

    def status(self):
        if not self.pc:
            return {"state": "none", "frames": 0}
        return {"state": self.pc.connectionState, "ice": self.pc.iceConnectionState,
                "frames": self.track.frames if self.track else 0}

    def close(self):
        if self.pc:
            self.loop.run(self.pc.close())
            self.pc = None


class Receiver:
    """An aiortc answerer that reads each frame's stamp: the bench's reference."""

    def __init__(self):
        self.loop = Loop()
        self.pc = None
        self.latencies = []
        self.first = None
        self.last = None

    def answer(self, offer_sdp, candidates=()):
        async def run():
            self.pc = RTCPeerConnection()

            @self.pc.on("track")
            def on_track(track):
                asyncio.ensure_future(self.read(track))

            await self.pc.setRemoteDescription(RTCSessionDescription(sdp=offer_sdp, type="offer"))
            for c in candidates:
                candidate = candidate_from_sdp(c["candidate"][len("candidate:"):])
                candidate.sdpMid = c.get("sdpMid")
                candidate.sdpMLineIndex = c.get("sdpMLineIndex")
                await self.pc.addIceCandidate(candidate)
            await self.pc.setLocalDescription(await self.pc.createAnswer())
            return self.pc.localDescription.sdp
        return self.loop.run(run())

    async def read(self, track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            plane = frame.planes[0]
            luma = numpy.frombuffer(plane, numpy.uint8).reshape(-1, plane.line_size)
            stamp = read_stamp_luma(luma)
            self.latencies.append((now - stamp) / 1e6)
            if self.first is None:
                self.first = now
            self.last = now

    def close(self):
        if self.pc:
            self.loop.run(self.pc.close())
            self.pc = None


def candidate_line(candidate):
    return "candidate:" + candidate_to_sdp(candidate)
