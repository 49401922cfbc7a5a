#!/usr/bin/env python3
"""Writes four deterministic stems for timing the kick-ducking repair.

drums.wav, vocals.wav, bass.wav and melody.wav: 16-bit stereo WAV at
44.1 kHz, 4 minutes each by default (a DJ set of two hours is
--minutes 120: 1.3 GB per stem). The drums hold a kick every half
second (120 BPM) and a short hi-hat between kicks; the other stems hold
tones that dip after every kick, as a ducked mix leaves them. A few
seconds are synthesised and repeated, so the files are identical on every
run and quick to make. Standard library only.

Usage: make_stems.py FOLDER [--minutes M | --seconds N]
"""

import argparse
import array
import math
import os
import sys
import wave

RATE = 44100
BLOCK_S = 4  # the pattern that repeats; a whole number of beats
BEAT_S = 0.5


def since_beat(i):
    return (i % int(BEAT_S * RATE)) / RATE


def duck(i):
    """Level of a ducked stem: down 30 % at each kick, back within ~0.2 s."""
    return 1.0 - 0.3 * math.exp(-since_beat(i) / 0.08)


def drums_frame(i, state):
    t = since_beat(i)
    state["phase"] += 2 * math.pi * (50.0 + 100.0 * math.exp(-t / 0.03)) / RATE
    kick = 0.8 * math.exp(-t / 0.08) * math.sin(state["phase"])
    hat = 0.0
    if 0.25 <= t < 0.28:  # off-beat hat: a decaying burst of pseudo-noise
        state["seed"] = (1103515245 * state["seed"] + 12345) & 0x7FFFFFFF
        hat = 0.15 * math.exp(-(t - 0.25) / 0.01) * (state["seed"] / 0x3FFFFFFF - 1.0)
    return kick + hat, kick - hat


def tone_frame(notes, gain):
    def frame(i, state):
        hz = notes[(i // RATE) % len(notes)]
        v = gain * duck(i) * sum(math.sin(2 * math.pi * f * i / RATE) for f in hz)
        return v, 0.9 * v
    return frame


STEMS = {
    "drums": drums_frame,
    "vocals": tone_frame([(220,), (247,), (262,), (294,)], 0.35),
    "bass": tone_frame([(55,), (55,), (73,), (82,)], 0.5),
    "melody": tone_frame([(330, 440, 554), (349, 440, 523), (294, 392, 494), (330, 415, 494)], 0.15),
}


def block_pcm(frame):
    state = {"phase": 0.0, "seed": 12345}
    pcm = array.array("h")
    for i in range(BLOCK_S * RATE):
        for v in frame(i, state):
            pcm.append(max(-32767, min(32767, int(round(v * 32767)))))
    if sys.byteorder != "little":
        pcm.byteswap()
    return pcm.tobytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--seconds", type=int)
    length.add_argument("--minutes", type=int)
    args = parser.parse_args()
    if args.seconds is None:
        args.seconds = 60 * (4 if args.minutes is None else args.minutes)
    if args.seconds <= 0 or args.seconds % BLOCK_S:
        parser.error(f"the length must be a positive multiple of {BLOCK_S} seconds")
    os.makedirs(args.folder, exist_ok=True)
    for name, frame in STEMS.items():
        block = block_pcm(frame)
        with wave.open(os.path.join(args.folder, name + ".wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            for _ in range(args.seconds // BLOCK_S):
                w.writeframesraw(block)
    print(f"wrote 4 stems of {args.seconds} s into {args.folder}")


if __name__ == "__main__":
    main()
