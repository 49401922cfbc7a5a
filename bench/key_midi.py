#!/usr/bin/env python3
"""Writes the key bench's songs as MIDI files, one per part, for FluidSynth.

The progressions of tests/support/harmony_songs (I-V-vi-IV, ii-V-I with
sevenths and the 12-bar blues in every major key, i-iv-v in every minor
key), played as it plays them: the bass's root on every beat (an octave
up on the third), the chords struck on beats 1 and 3, a melody of chord
tones and the scale's next note in eighths (strings), a guitar striking
the chord on beats 2 and 4 from E3 up, a voice singing the chord tones,
and drums on channel 10 with a floor tom a tritone off the tonic. Each
song is a folder KEY_PROGRESSION holding bass.mid, piano.mid, guitar.mid,
other.mid, vocals.mid and drums.mid. Standard library only.

Usage: key_midi.py FOLDER [--bpm BPM]
"""

import argparse
import os
import struct

PPQ = 480
NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]
MAJ, MIN = [0, 4, 7], [0, 3, 7]
MAJ7, MIN7, DOM7 = [0, 4, 7, 11], [0, 3, 7, 10], [0, 4, 7, 10]
MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11]
MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = {
    "pop": (False, [(0, MAJ), (7, MAJ), (9, MIN), (5, MAJ)]),
    "251": (False, [(2, MIN7), (7, DOM7), (0, MAJ7), (0, MAJ7)]),
    "blues": (False, [(0, DOM7)] * 4 + [(5, DOM7)] * 2 + [(0, DOM7)] * 2 + [(7, DOM7), (5, DOM7), (0, DOM7), (7, DOM7)]),
    "minor": (True, [(0, MIN), (5, MIN), (7, MIN), (0, MIN)]),
}
# General MIDI programs: fingered bass, grand piano, steel-string guitar,
# string ensemble, choir aahs.
PROGRAMS = {"bass": 33, "piano": 0, "guitar": 25, "other": 48, "vocals": 52}


def note_from(lowest, pc):
    return lowest + (pc - lowest) % 12


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, bpm, channel, program, notes):
    """notes: (start beat, length in beats, MIDI note, velocity)."""
    events = []
    for start, length, note, velocity in notes:
        events.append((round(start * PPQ), 1, note, velocity))
        events.append((round((start + length) * PPQ) - 1, 0, note, 0))
    events.sort()
    track = bytearray(b"\x00\xff\x51\x03" + struct.pack(">I", round(60e6 / bpm))[1:])
    if program is not None:
        track += b"\x00" + bytes([0xC0 | channel, program])
    now = 0
    for tick, on, note, velocity in events:
        track += var_len(tick - now) + bytes([(0x90 if on else 0x80) | channel, note, velocity])
        now = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def song(folder, tonic, name, bpm):
    minor, chords = PROGRESSIONS[name]
    scale = MINOR_SCALE if minor else MAJOR_SCALE
    bars = len(chords) * max(1, -(-8 // len(chords)))
    parts = {p: [] for p in ["bass", "piano", "guitar", "other", "vocals", "drums"]}
    for bar in range(bars):
        root_step, tones = chords[bar % len(chords)]
        root = tonic + root_step
        at = bar * 4
        for b in range(4):
            parts["bass"].append((at + b, 1, note_from(33, root) + (12 if b == 2 else 0), 100))
            parts["drums"].append((at + b, 0.5, 36 if b % 2 == 0 else 38, 110))
            parts["drums"].append((at + b, 0.5, note_from(41, tonic + 6), 110))
            parts["drums"].append((at + b + 0.5, 0.5, 42, 80))
        for b in (0, 2):
            for t in tones:
                parts["piano"].append((at + b, 2, note_from(55, root + t), 80))
        for b in (1, 3):
            for t in tones:
                parts["guitar"].append((at + b, 1, note_from(52, root + t), 75))
        if bar == bars - 1:
            parts["other"].append((at, 4, note_from(67, tonic), 90))
            parts["vocals"].append((at, 4, note_from(60, tonic), 90))
            continue
        for b, index in enumerate([0, 1, 2, 1]):
            tone = root + tones[index]
            step = (tone - tonic) % 12
            above = [s for s in scale if 0 < (s - step) % 12 <= 2]
            passing = tonic + above[0] if above else tone
            parts["other"].append((at + b, 0.5, note_from(67, tone), 90))
            parts["other"].append((at + b + 0.5, 0.5, note_from(67, passing), 75))
            parts["vocals"].append((at + b, 1, note_from(60, tone), 90))
    os.makedirs(folder, exist_ok=True)
    for part, notes in parts.items():
        drums = part == "drums"
        write_midi(os.path.join(folder, part + ".mid"), bpm, 9 if drums else 0, None if drums else PROGRAMS[part], notes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--bpm", type=float, default=100.0)
    args = parser.parse_args()
    for name, (minor, _) in PROGRESSIONS.items():
        for tonic in range(12):
            key = NAMES[tonic] + ("m" if minor else "")
            song(os.path.join(args.folder, f"{key}_{name}"), tonic, name, args.bpm)


if __name__ == "__main__":
    main()
