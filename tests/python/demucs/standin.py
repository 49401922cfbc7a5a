"""A stand-in for the Demucs separator's command line, used by the tests.

It accepts what stemdesk passes ("-n MODEL -o OUT TRACK"), talks like the
separator on its two output streams (notes on standard output, a progress
bar redrawn with carriage returns and colour escapes on standard error) and
writes OUT/MODEL/<track name>/<stem>.wav, each stem a differently filtered
copy of the track made with the real ffmpeg.

Environment:
  STEMDESK_STANDIN_DELAY  seconds between progress lines; ffmpeg then reads
                          the track at its real speed, so a run lasts about
                          as long as the track.
  STEMDESK_STANDIN_PIDS   a file that receives this process's id and its
                          ffmpeg's id, one per line, once ffmpeg runs.
"""

import argparse
import os
import subprocess
import sys
import time

FOUR_STEMS = ["drums", "bass", "other", "vocals"]
SIX_STEMS = FOUR_STEMS + ["guitar", "piano"]
MODELS = {
    "htdemucs": FOUR_STEMS,
    "htdemucs_ft": FOUR_STEMS,
    "htdemucs_6s": SIX_STEMS,
    "hdemucs_mmi": FOUR_STEMS,
    "mdx": FOUR_STEMS,
    "mdx_q": FOUR_STEMS,
    "mdx_extra": FOUR_STEMS,
    "mdx_extra_q": FOUR_STEMS,
}
# One band per stem, so that every stem differs from the others.
FILTERS = {
    "drums": "highpass=f=4000",
    "bass": "lowpass=f=250",
    "other": "bandpass=f=1000:width_type=o:w=1",
    "vocals": "bandpass=f=2500:width_type=o:w=1",
    "guitar": "bandpass=f=600:width_type=o:w=1",
    "piano": "bandpass=f=1500:width_type=o:w=1",
}
GREEN = "\x1b[32m"
RESET = "\x1b[0m"


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 60:02d}:{seconds % 60:02d}"


def draw_bar(fraction, started):
    # The separator's tqdm bar: percentage, bar, done/total, elapsed<remaining.
    filled = int(fraction * 20)
    bar = "\u2588" * filled + " " * (20 - filled)
    elapsed = time.monotonic() - started
    remaining = elapsed / fraction - elapsed if fraction > 0 else 0
    sys.stderr.write(f"\r{GREEN}{int(fraction * 100):3d}%{RESET}|{bar}| {fraction * 10:.2f}/10.00 "
                     f"[{clock(elapsed)}<{clock(remaining)}, {fraction * 10 / max(elapsed, 0.01):.2f}seconds/s]")
    sys.stderr.flush()


def ffmpeg_command(track, folder, stems, real_time):
    split = f"[0:a]asplit={len(stems)}" + "".join(f"[s{i}]" for i in range(len(stems)))
    chains = [f"[s{i}]{FILTERS[stem]}[o{i}]" for i, stem in enumerate(stems)]
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    if real_time:
        command.append("-re")
    command += ["-i", track, "-filter_complex", ";".join([split] + chains)]
    for i, stem in enumerate(stems):
        command += ["-map", f"[o{i}]", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le",
                    os.path.join(folder, stem + ".wav")]
    return command


def separate(track, out_root, model, delay):
    if not os.path.isfile(track):
        print(f"File {track} does not exist. If the path contains spaces, "
              "please try again after surrounding the entire path with quotes \"\".")
        return
    name = os.path.splitext(os.path.basename(track))[0]
    folder = os.path.join(out_root, model, name)
    os.makedirs(folder, exist_ok=True)
    print(f"Separating track {track}")
    ffmpeg = subprocess.Popen(ffmpeg_command(track, folder, MODELS[model], delay > 0))
    pid_file = os.environ.get("STEMDESK_STANDIN_PIDS")
    if pid_file:
        with open(pid_file + ".part", "w", encoding="utf-8") as f:
            f.write(f"{os.getpid()}\n{ffmpeg.pid}\n")
        os.replace(pid_file + ".part", pid_file)
    step = 0
    started = time.monotonic()
    while ffmpeg.poll() is None:
        draw_bar(min(step, 19) / 20, started)
        step += 1
        time.sleep(delay if delay > 0 else 0.05)
    draw_bar(1.0, started)
    sys.stderr.write("\n")
    if ffmpeg.returncode != 0:
        sys.stderr.write(f"Could not read {track} (ffmpeg exited with code {ffmpeg.returncode}).\n")
        sys.exit(1)


def main(argv):
    parser = argparse.ArgumentParser(prog="demucs")
    parser.add_argument("-n", "--name", default="htdemucs")
    parser.add_argument("-o", "--out", default="separated")
    parser.add_argument("tracks", nargs="+")
    args = parser.parse_args(argv)
    if args.name not in MODELS:
        sys.stderr.write(f"FATAL: could not load model '{args.name}': no such pretrained model.\n")
        return 1
    delay = float(os.environ.get("STEMDESK_STANDIN_DELAY", "0") or 0)
    out_root = os.path.join(args.out, args.name)
    print(f"Separated tracks will be stored in {os.path.abspath(out_root)}")
    for track in args.tracks:
        separate(track, args.out, args.name, delay)
    return 0
