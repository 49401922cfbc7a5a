"""A stand-in for the Demucs separator's command line, used by the tests.

It takes the options of Demucs 4.0.1's "demucs.separate" and nothing else
(argparse's own exit 2 for an unknown or malformed one), checks what that
command checks (the model, a STEM among the model's sources, the segment of
a Transformer model, a CUDA device on a machine without CUDA), talks like
the separator on its two output streams (notes on standard output, a
progress bar redrawn with carriage returns and colour escapes on standard
error) and writes OUT/MODEL/<track name>/<stem>.<ext> (or what --filename
says) with the real ffmpeg: each stem a differently filtered copy of the
track, no_STEM the sum of the others, as 16-bit, 24-bit or 32-bit float
WAV, FLAC or MP3 at the bitrate asked for.

Environment:
  STEMDESK_STANDIN_DELAY  seconds between progress lines; ffmpeg then reads
                          the track at its real speed, so a run lasts about
                          as long as the track.
  STEMDESK_STANDIN_PIDS   a file that receives this process's id and its
                          ffmpeg's id, one per line, once ffmpeg runs.
  STEMDESK_STANDIN_CUDA   "1": this machine has CUDA ("-d cuda" works).
  STEMDESK_STANDIN_ARGS   a file that receives the arguments, one per line.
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
# The Transformer models were trained on pieces of this many seconds.
TRANSFORMER_SEGMENT = 7.8
# One band per stem, so that every stem differs from the others.
FILTERS = {
    "drums": "highpass=f=4000",
    "bass": "lowpass=f=250",
    "other": "bandpass=f=1000:width_type=o:w=1",
    "vocals": "bandpass=f=2500:width_type=o:w=1",
    "guitar": "bandpass=f=600:width_type=o:w=1",
    "piano": "bandpass=f=1500:width_type=o:w=1",
}
SAMPLE_RATE = 44100
GREEN = "\x1b[32m"
RESET = "\x1b[0m"


def parser():
    p = argparse.ArgumentParser("demucs.separate", description="Separate the sources for the given tracks")
    p.add_argument("tracks", nargs="*", default=[], help="Path to tracks")
    group = p.add_mutually_exclusive_group()
    group.add_argument("-s", "--sig", help="Locally trained XP signature.")
    group.add_argument("-n", "--name", default="htdemucs", help="Pretrained model name or signature.")
    p.add_argument("--repo", help="Folder containing all pre-trained models for use with -n.")
    p.add_argument("--list-models", action="store_true", help="List available models from current repo and exit")
    p.add_argument("-v", "--verbose", action="store_true")
    p.add_argument("-o", "--out", default="separated", help="Folder where to put extracted tracks.")
    p.add_argument("--filename", default="{track}/{stem}.{ext}", help="Set the name of output file.")
    p.add_argument("-d", "--device", default="cuda" if cuda_available() else "cpu", help="Device to use.")
    p.add_argument("--shifts", default=1, type=int, help="Number of random shifts for equivariant stabilization.")
    p.add_argument("--overlap", default=0.25, type=float, help="Overlap between the splits.")
    split_group = p.add_mutually_exclusive_group()
    split_group.add_argument("--no-split", action="store_false", dest="split", default=True,
                             help="Doesn't split audio in chunks.")
    split_group.add_argument("--segment", type=int, help="Set split size of each chunk.")
    p.add_argument("--two-stems", dest="stem", metavar="STEM", help="Only separate audio into {STEM} and no_{STEM}.")
    p.add_argument("--other-method", dest="other_method", choices=["none", "add", "minus"], default="add",
                   help="Decide how to get the no_{STEM}.")
    depth_group = p.add_mutually_exclusive_group()
    depth_group.add_argument("--int24", action="store_true", help="Save wav output as 24 bits wav.")
    depth_group.add_argument("--float32", action="store_true", help="Save wav output as float32 (2x bigger).")
    p.add_argument("--clip-mode", default="rescale", choices=["rescale", "clamp", "none"],
                   help="Strategy for avoiding clipping.")
    format_group = p.add_mutually_exclusive_group()
    format_group.add_argument("--flac", action="store_true", help="Convert the output wavs to flac.")
    format_group.add_argument("--mp3", action="store_true", help="Convert the output wavs to mp3.")
    p.add_argument("--mp3-bitrate", default=320, type=int, help="Bitrate of converted mp3.")
    p.add_argument("--mp3-preset", choices=range(2, 8), type=int, default=2, help="Encoder preset of MP3.")
    p.add_argument("-j", "--jobs", default=0, type=int, help="Number of jobs.")
    return p


def cuda_available():
    return os.environ.get("STEMDESK_STANDIN_CUDA") == "1"


def fatal(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def no_cuda_traceback():
    # What PyTorch built without CUDA says when a model is moved there.
    sys.stderr.write(
        "Traceback (most recent call last):\n"
        '  File "/usr/local/bin/demucs", line 8, in <module>\n'
        "    sys.exit(main())\n"
        '  File "/usr/local/lib/python3.11/site-packages/demucs/separate.py", line 173, in main\n'
        "    sources = apply_model(model, wav[None], device=args.device, shifts=args.shifts,\n"
        '  File "/usr/local/lib/python3.11/site-packages/demucs/apply.py", line 161, in apply_model\n'
        "    model.to(device)\n"
        '  File "/usr/local/lib/python3.11/site-packages/torch/cuda/__init__.py", line 239, in _lazy_init\n'
        '    raise AssertionError("Torch not compiled with CUDA enabled")\n'
        "AssertionError: Torch not compiled with CUDA enabled\n")
    sys.exit(1)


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


def encoding(args):
    """The extension and ffmpeg's encoder options of the stem files."""
    if args.mp3:
        return "mp3", ["-c:a", "libmp3lame", "-b:a", f"{args.mp3_bitrate}k",
                       "-compression_level", str(args.mp3_preset)]
    if args.flac:
        if args.int24:
            return "flac", ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"]
        return "flac", ["-c:a", "flac", "-sample_fmt", "s16"]
    if args.float32:
        return "wav", ["-c:a", "pcm_f32le"]
    if args.int24:
        return "wav", ["-c:a", "pcm_s24le"]
    return "wav", ["-c:a", "pcm_s16le"]


def outputs(sources, stem, other_method):
    """(name, filter graph label chain) of each file to write: every source,
    or STEM and no_STEM (the sum of the others, or the track minus STEM)."""
    if stem is None:
        return [(name, [name]) for name in sources]
    rest = [name for name in sources if name != stem]
    files = [(stem, [stem])]
    if other_method == "add":
        files.append(("no_" + stem, rest))
    elif other_method == "minus":
        files.append(("no_" + stem, ["-" + stem]))
    return files


def ffmpeg_command(track, paths, files, codec, real_time):
    # One branch of the track per filtered stem each file needs; no_STEM
    # mixes its branches without scaling them down.
    branches = [part for _, parts in files for part in parts]
    graph = [f"[0:a]asplit={len(branches)}" + "".join(f"[s{i}]" for i in range(len(branches)))]
    labels = []
    for i, part in enumerate(branches):
        if part.startswith("-"):
            graph.append(f"[s{i}]{FILTERS[part[1:]]},volume=-1[b{i}]")
        else:
            graph.append(f"[s{i}]{FILTERS[part]}[b{i}]")
        labels.append(f"[b{i}]")
    at = 0
    outs = []
    for n, (_, parts) in enumerate(files):
        mine = labels[at:at + len(parts)]
        if parts[0].startswith("-"):
            # The track minus the stem: the track itself comes from a second input.
            graph.append(f"[1:a]{mine[0]}amix=inputs=2:normalize=0[o{n}]")
        elif len(mine) == 1:
            graph.append(f"{mine[0]}anull[o{n}]")
        else:
            graph.append(f"{''.join(mine)}amix=inputs={len(mine)}:normalize=0[o{n}]")
        at += len(parts)
        outs.append(f"[o{n}]")
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    if real_time:
        command.append("-re")
    command += ["-i", track]
    if any(parts[0].startswith("-") for _, parts in files):
        command += ["-i", track]
    command += ["-filter_complex", ";".join(graph)]
    for n, path in enumerate(paths):
        command += ["-map", outs[n], "-ac", "2", "-ar", str(SAMPLE_RATE)] + codec + [path]
    return command


def separate(track, args, sources, delay):
    if not os.path.isfile(track):
        print(f"File {track} does not exist. If the path contains spaces, "
              "please try again after surrounding the entire path with quotes \"\".")
        return
    print(f"Separating track {track}")
    if args.device not in ("cpu", "cuda"):
        fatal(f"RuntimeError: Expected one of cpu, cuda device type at start of device string: {args.device}")
    if args.device == "cuda" and not cuda_available():
        no_cuda_traceback()
    ext, codec = encoding(args)
    base = os.path.basename(track)
    name, _, track_ext = base.rpartition(".") if "." in base else (base, "", "")
    files = outputs(sources, args.stem, args.other_method)
    paths = []
    for stem, _ in files:
        path = os.path.join(args.out, args.name, args.filename.format(track=name, trackext=track_ext, stem=stem,
                                                                     ext=ext))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        paths.append(path)
    ffmpeg = subprocess.Popen(ffmpeg_command(track, paths, files, codec, delay > 0))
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
    args_file = os.environ.get("STEMDESK_STANDIN_ARGS")
    if args_file:
        with open(args_file, "w", encoding="utf-8") as f:
            f.write("".join(arg + "\n" for arg in argv))
    args = parser().parse_args(argv)
    if args.list_models:
        print("Bag of models:\n    " + "\n    ".join(sorted(MODELS)))
        return 0
    name = args.sig or args.name
    if args.repo is not None or args.sig is not None or name not in MODELS:
        sys.stderr.write(f"FATAL: could not load model '{name}': no such pretrained model.\n")
        return 1
    args.name = name
    sources = MODELS[name]
    if args.segment is not None and name.startswith("htdemucs") and args.segment > TRANSFORMER_SEGMENT:
        fatal("Cannot use a Transformer model with a longer segment than it was trained for. "
              f"Maximum segment is: {TRANSFORMER_SEGMENT}")
    if args.stem is not None and args.stem not in sources:
        fatal(f'error: stem "{args.stem}" is not in selected model. STEM must be one of {", ".join(sources)}.')
    delay = float(os.environ.get("STEMDESK_STANDIN_DELAY", "0") or 0)
    print(f"Separated tracks will be stored in {os.path.abspath(os.path.join(args.out, name))}")
    for track in args.tracks:
        separate(track, args, sources, delay)
    return 0
