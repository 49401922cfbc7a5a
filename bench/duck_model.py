#!/usr/bin/python3
"""The kick-ducking repair written with numpy and scipy, step for step, as
the yardstick for stemdesk-cli's repair (bench/run_repair_model_bench.sh).

It does what `stemdesk-cli repair` does to a folder of stems, all of it in
memory: reads drums.wav, vocals.wav, bass.wav and melody.wav (16-, 24- or
32-bit PCM or float WAV), brings them to 48 kHz (resample_poly, Kaiser
window, beta 5), cuts them to the shortest, builds the kick control from
the drums (20 Hz high-pass and 200 Hz low-pass, each zero-phase, a 15 ms
moving RMS, normalised), smooths it (attack 10 ms, release 120 ms), and
scales each stem's band (vocals 250-1200 Hz by up to 1.5 dB, bass 60-180 Hz
by 2 dB, melody 200-800 Hz by 1 dB), writing 24-bit WAV files into
OUT/repaired/. These are the steps and the parameters of the golden vectors
in tests/data/golden/duck/, which came from code like this.

Each step is done the fastest way numpy and scipy offer that keeps its
values: the moving average by a running sum, not a direct convolution;
only the attack/release follower, a recursion whose coefficient depends on
its own output, is a Python loop, computed once for all three stems.

Prints the time of each stage on standard error.

Usage: duck_model.py STEMS_FOLDER OUT_FOLDER
       duck_model.py --golden GOLDEN_FOLDER   checks the steps against the
           golden vectors (tests/data/golden/duck): the largest difference
           of each case and its tolerance
       duck_model.py --compare FOLDER_A FOLDER_B   the largest difference
           between the repaired files of two runs (their repaired/ folders)
"""

import json

import os
import sys
import time
import wave

import numpy as np
from scipy import signal
from scipy.io import wavfile

SR = 48000
BANDS = {"vocals": (250.0, 1200.0), "bass": (60.0, 180.0), "melody": (200.0, 800.0)}
BOOST_DB = {"vocals": 1.5, "bass": 2.0, "melody": 1.0}
ATTACK_S, RELEASE_S, GAMMA, LIMIT_DB, ENV_MS = 0.01, 0.12, 1.0, 3.0, 15.0


def bandpass(lo, hi, sr):
    lo_b, hi_b = max(1.0, lo), min(0.45 * sr, hi)
    if not lo_b < hi_b:
        lo_b, hi_b = 50.0, 5000.0
    return signal.butter(4, [lo_b, hi_b], btype="bandpass", fs=sr, output="sos")


def lowpass(fc, sr):
    return signal.butter(4, min(0.45 * sr, fc), btype="lowpass", fs=sr, output="sos")


def highpass(fc, sr):
    return signal.butter(4, max(1.0, fc), btype="highpass", fs=sr, output="sos")


def load(path, sr):
    """frames x channels, float32, at sr."""
    rate, data = wavfile.read(path)
    if data.ndim == 1:
        data = data[:, None]
    if data.dtype == np.int16:
        x = data / 32768.0
    elif data.dtype == np.int32:
        x = data / 2147483648.0
    else:
        x = data.astype(np.float64)
    x = x.astype(np.float32)
    if rate != sr:
        g = np.gcd(rate, sr)
        x = signal.resample_poly(x, sr // g, rate // g, axis=0, window=("kaiser", 5.0)).astype(np.float32)
    return x


def rms_envelope(x, win_ms, sr):
    n = max(1, int(sr * win_ms / 1000.0))
    if n == 1:
        return np.abs(x)
    p = x * x
    # np.convolve(p, ones(n) / n, "same") as a running sum: max(N, n)
    # outputs, output k the sum of the full convolution's index t = k + s,
    # s = (m - 1) - m // 2 with m = min(N, n), over p[t - n + 1 ... t]
    # (zeros outside), divided by n.
    c = np.concatenate(([0.0], np.cumsum(p, dtype=np.float64)))
    m = min(len(p), n)
    t = np.arange(max(len(p), n)) + (m - 1) - m // 2
    hi = np.minimum(len(p), t + 1)
    lo = np.clip(t - n + 1, 0, len(p))
    a = ((c[hi] - c[lo]) * np.float32(1.0 / n)).astype(np.float32)
    return np.sqrt(a + np.float32(1e-12))


def normalize01(x, eps=1e-9):
    m = float(x.max()) if len(x) else 0.0
    if m < eps:
        return np.zeros(len(x), np.float32)
    return (x / np.float32(m)).astype(np.float32)


def build_kick_control(drums, sr):
    m = drums.mean(axis=1, dtype=np.float32)
    h = signal.sosfiltfilt(highpass(20.0, sr), m)
    low = signal.sosfiltfilt(lowpass(200.0, sr), h).astype(np.float32)
    return normalize01(rms_envelope(low, ENV_MS, sr))


def coefficient(t, sr):
    return float(np.exp(-1.0 / max(1, int(t * sr)))) if t > 0 else 0.0


def smooth_attack_release(ctrl, attack_s, release_s, sr):
    a, r = coefficient(attack_s, sr), coefficient(release_s, sr)
    a1, r1 = 1.0 - a, 1.0 - r
    out = []
    push = out.append
    y = 0.0
    for c in ctrl.tolist():
        y = a * y + a1 * c if c > y else r * y + r1 * c
        push(y)
    return np.array(out, dtype=np.float32)


def apply_band_gain(stem, sr, band, gain):
    sos = bandpass(band[0], band[1], sr)
    out = np.empty((len(stem), max(2, stem.shape[1])), np.float32)
    for c in range(out.shape[1]):
        x = stem[:, min(c, stem.shape[1] - 1)]
        b = signal.sosfiltfilt(sos, x).astype(np.float32)
        out[:, c] = (x - b) + b * gain
    return out


def save24(path, x, sr):
    q = np.round(np.clip(x, -1.0, 1.0).astype(np.float64) * 8388607.0).astype("<i4")
    packed = q.view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    tmp = path + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(3)
        w.setframerate(sr)
        w.writeframes(packed)
    os.replace(tmp, path)


def check_golden(folder):
    """Runs every case of the steps written here; False when one is out of tolerance."""
    manifest = json.load(open(os.path.join(folder, "manifest.json"), encoding="utf-8"))

    def array(spec):
        a = np.fromfile(os.path.join(folder, spec["file"]), dtype="<f4" if spec["dtype"] == "f32" else "<f8")
        return a.reshape(spec["shape"])

    def frames(a):
        return a if a.ndim == 2 else a[:, None]

    ok = True
    for case in manifest["cases"]:
        op, p, given, want = case["op"], case["params"], case["inputs"], case["outputs"]
        got = {}
        if op == "rms_envelope":
            got["y"] = rms_envelope(array(given["x"]).astype(np.float32), p["win_ms"], p["sr"])
        elif op == "smooth_attack_release":
            got["y"] = smooth_attack_release(array(given["ctrl"]), p["attack_s"], p["release_s"], p["sr"])
        elif op == "build_kick_control" and p["env_ms"] == ENV_MS:
            got["control"] = build_kick_control(frames(array(given["drums"])), p["sr"])
        elif op == "process_inverse_duck":
            sr = p.get("sr", SR)
            control = build_kick_control(frames(array(given["drums"])), sr)
            s = smooth_attack_release(np.clip(control, 0.0, 1.0).astype(np.float32), ATTACK_S, RELEASE_S, sr)
            for n in BANDS:
                if n in given:
                    level = 10.0 ** (min(max(BOOST_DB[n], 0.0), LIMIT_DB) / 20.0)
                    gain = np.float32(1.0) + np.float32(level - 1.0) * s
                    got[n] = apply_band_gain(frames(array(given[n])), sr, BANDS[n], gain)
        else:
            continue
        for key, value in got.items():
            diff = float(np.max(np.abs(value.reshape(array(want[key]).shape) - array(want[key])), initial=0.0))
            ok &= diff <= case["tol_abs"]
            print(f"{case['name']} {key}: {diff:.3g} (tolerance {case['tol_abs']:.3g})")
    return ok


def compare(a, b):
    for n in BANDS:
        name = os.path.join("repaired", n + "_repaired.wav")
        x = wavfile.read(os.path.join(a, name))[1] / 2147483648.0
        y = wavfile.read(os.path.join(b, name))[1] / 2147483648.0
        frames = min(len(x), len(y))
        print(f"{name}: {len(x)} and {len(y)} frames, largest difference {np.max(np.abs(x[:frames] - y[:frames])):.3g}")


def main():
    if sys.argv[1] == "--golden":
        sys.exit(0 if check_golden(sys.argv[2]) else 1)
    if sys.argv[1] == "--compare":
        compare(sys.argv[2], sys.argv[3])
        return
    stems_dir, out_dir = sys.argv[1], sys.argv[2]
    clock = time.perf_counter()
    stages = []

    def stage(name):
        nonlocal clock
        now = time.perf_counter()
        stages.append((name, now - clock))
        clock = now

    names = ["drums"] + list(BANDS)
    x = {n: load(os.path.join(stems_dir, n + ".wav"), SR) for n in names}
    frames = min(len(v) for v in x.values())
    x = {n: v[:frames] for n, v in x.items()}
    stage("read and resample")
    control = build_kick_control(x["drums"], SR)
    stage("kick control")
    q = np.clip(control, 0.0, 1.0).astype(np.float32) ** np.float32(max(0.5, GAMMA))
    s = smooth_attack_release(q, ATTACK_S, RELEASE_S, SR)
    stage("attack/release")
    out = {}
    for n in BANDS:
        level = 10.0 ** (min(max(BOOST_DB[n], 0.0), LIMIT_DB) / 20.0)
        gain = np.float32(1.0) + np.float32(level - 1.0) * s
        out[n] = apply_band_gain(x[n], SR, BANDS[n], gain)
    stage("band gains")
    folder = os.path.join(out_dir, "repaired")
    os.makedirs(folder, exist_ok=True)
    for n, y in out.items():
        save24(os.path.join(folder, n + "_repaired.wav"), y, SR)
    stage("write")
    for name, seconds in stages:
        print(f"model {name}: {seconds:.2f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
