"""A stand-in for the Demucs separator's command line, used by the fast tests.

It answers as Demucs 4.1.0's "demucs.separate" does, in each point stemdesk
reads, and separates nothing: each stem is a differently filtered copy of
the track, made with the real ffmpeg.

- Its options are Demucs's (argparse's own exit 2 for an unknown one).
- Models: Demucs's own names (bags of the sizes Demucs publishes), loaded
  from a Hugging Face cache like the real one's (HF_HUB_CACHE, HF_HOME/hub,
  ~/.cache/huggingface/hub); a model that is not there yet is
  "downloaded" first: placeholder files are put in the cache, with the
  hub's download bars when TQDM_POSITION is -1 (the hub's client draws none
  on a pipe otherwise). hf://[namespace/]name loads from the hub the same
  way. --repo DIR takes the .th models and .yaml bags of a folder.
- "Selected model is a bag of N models." for a bag, then one tqdm bar per
  model and per shift for each track, over the track's pieces (the
  model's segment less the overlap, in seconds, as Demucs counts them),
  without colour; every redraw starts with a carriage return, and a bar
  ends with its 100 % twice.
- Its words and exit statuses: an unknown model ("... is neither a single
  pre-trained model or a bag of models.", 1), a models folder that is
  missing (1), no network for a download (PyTorch's traceback, 1), diffq
  missing for the quantized models (1), -d cuda where there is no NVIDIA
  driver (PyTorch's traceback, 1), a segment longer than the model's (1),
  a stem the model does not make (1), an unreadable track (LoadAudioError,
  1), a missing track (a line, and exit 0 with nothing written), no track
  (1).
- The stems are written once every bar has run: OUT/MODEL/<track>/<stem>.ext
  (or --filename), the model folder "namespace_name" for hf:// names; with
  --two-stems STEM, STEM and no_STEM (the sum of the others), or
  minus_STEM (the track less STEM) with --other-method minus, or STEM alone
  with none.

Environment:
  STEMDESK_STANDIN_DELAY    seconds per piece of a bar; ffmpeg then reads the
                            track at its real speed, so a run lasts at least
                            as long as the track.
  STEMDESK_STANDIN_PIDS     a file that receives this process's id and its
                            ffmpeg's id, one per line, once ffmpeg runs.
  STEMDESK_STANDIN_CUDA     "1": this machine has CUDA ("-d cuda" works).
  STEMDESK_STANDIN_ARGS     a file that receives the arguments, one per line.
  STEMDESK_STANDIN_OFFLINE  "1": a model not in the cache cannot be downloaded.
  STEMDESK_STANDIN_NO_DIFFQ "1": diffq is not installed.
  STEMDESK_STANDIN_RUNS     a file that gets a line for every run: the number
                            of tracks it was given.
  STEMDESK_STANDIN_UNREADABLE a track whose name holds this text cannot be read
                            (Demucs's LoadAudioError, ending the run).
  STEMDESK_STANDIN_BROKEN   "empty": the stems are written empty; "one": only
                            the first is written; the run still ends with 0.
  STEMDESK_STANDIN_FILENAME a --filename template that stemdesk did not give
                            ("{stem}/{track}.{ext}": the stems spread over
                            folders).
"""

import argparse
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

FOUR_STEMS = ["drums", "bass", "other", "vocals"]
SIX_STEMS = FOUR_STEMS + ["guitar", "piano"]
# Demucs's own models: their sources, the signatures of their bag's models
# (its remote/*.yaml), their segment in seconds and whether they are
# quantized.
MODELS = {
    "htdemucs": (FOUR_STEMS, ["955717e8"], 7.8, False),
    "htdemucs_ft": (FOUR_STEMS, ["f7e0c4bc", "d12395a8", "92cfc3b6", "04573f0d"], 7.8, False),
    "htdemucs_6s": (SIX_STEMS, ["5c90dfd2"], 7.8, False),
    "hdemucs_mmi": (FOUR_STEMS, ["75fc33f5"], 44.0, False),
    "mdx": (FOUR_STEMS, ["0d19c1c6", "7ecf8ec1", "c511e2ab", "7d865c68"], 44.0, False),
    "mdx_extra": (FOUR_STEMS, ["e51eebcc", "a1d90b5c", "5d2d6c55", "cfa93e08"], 44.0, False),
    "mdx_q": (FOUR_STEMS, ["6b9c2ca1", "b72baf4e", "42e558d4", "305bc58f"], 44.0, True),
    "mdx_extra_q": (FOUR_STEMS, ["83fc094f", "464b36d7", "14fc6a69", "7fd6ef75"], 44.0, True),
}
# The models of a --repo folder: a bag of the stand-in holds four sources.
REPO_SEGMENT = 7.8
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
SITE = "/usr/local/lib/python3.11/site-packages"


def parser():
    p = argparse.ArgumentParser("demucs.separate", description="Separate the sources for the given tracks")
    p.add_argument("tracks", nargs="*", type=pathlib.Path, default=[], help="Path to tracks")
    group = p.add_mutually_exclusive_group(required=False)
    group.add_argument("-s", "--sig", help="Locally trained XP signature.")
    group.add_argument("-n", "--name", default="htdemucs", help="Pretrained model name or signature.")
    p.add_argument("--repo", type=pathlib.Path, help="Folder containing all pre-trained models for use with -n.")
    p.add_argument("--list-models", action="store_true", help="List available models from current repo and exit")
    p.add_argument("-v", "--verbose", action="store_true")
    p.add_argument("-o", "--out", type=pathlib.Path, default=pathlib.Path("separated"),
                   help="Folder where to put extracted tracks.")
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
    print(message, file=sys.stderr)
    sys.exit(1)


def traceback(frames, last):
    """A Python traceback as the real run prints it, ending with `last`."""
    lines = ["Traceback (most recent call last):",
             '  File "/usr/local/bin/demucs", line 8, in <module>',
             "    sys.exit(main())",
             "             ^^^^^^"]
    for where, code in frames:
        lines.append(f'  File "{where}"')
        lines.append(f"    {code}")
    lines.append(last)
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()
    sys.exit(1)


# --- models -------------------------------------------------------------


def hf_cache():
    for name in ("HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE"):
        if os.environ.get(name):
            return pathlib.Path(os.environ[name])
    if os.environ.get("HF_HOME"):
        return pathlib.Path(os.environ["HF_HOME"]) / "hub"
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "huggingface" / "hub"


def hf_repo_name(name):
    if name == "htdemucs":
        return "HTDemucs"
    if name.startswith("htdemucs_"):
        return "HTDemucs-" + name[len("htdemucs_"):]
    return "Demucs-" + name


def human_bytes(n):
    for unit in ("", "k", "M", "G"):
        if n < 999.5:
            return f"{n:.1f}{unit}" if unit else f"{n:.2f}"
        n /= 1000
    return f"{n:.1f}T"


def hub_bar(desc, size):
    """The hub client's bars for one file, when it draws them."""
    if os.environ.get("TQDM_POSITION") != "-1":
        return
    for fraction in (0.0, 0.5, 1.0):
        filled = int(fraction * 10)
        sys.stderr.write(f"\r{desc}: {int(fraction * 100):3d}%|{'█' * filled}{' ' * (10 - filled)}| "
                         f"{human_bytes(size * fraction)}/{human_bytes(size)} [00:00<00:00, 42.0MB/s]")
        sys.stderr.flush()
    sys.stderr.write("\n")


def load_from_hub(namespace, name, sigs):
    """Demucs 4.1's get_hf_model: the bag and its models out of the cache,
    downloaded first when they are not there."""
    repo = f"{namespace}/{hf_repo_name(name)}"
    snapshot = hf_cache() / ("models--" + repo.replace("/", "--")) / "snapshots" / "standin0"
    files = [(f"{name}.yaml", 40)] + [(f"{sig}.safetensors", 84_100_000) for sig in sigs]
    missing = [(f, size) for f, size in files if not (snapshot / f).is_file()]
    if missing and os.environ.get("STEMDESK_STANDIN_OFFLINE") == "1":
        return False
    for f, size in missing:
        hub_bar(f, size)
        snapshot.mkdir(parents=True, exist_ok=True)
        content = ("models: [" + ", ".join(f"'{s}'" for s in sigs) + "]\n") if f.endswith(".yaml") else "stand-in"
        (snapshot / f).write_text(content)
    return True


def no_network(name, sigs):
    root = "hybrid_transformer/" if name.startswith("htdemucs") else "mdx_final/"
    url = f"https://dl.fbaipublicfiles.com/demucs/{root}{sigs[0]}-00000000.th"
    cache = os.path.join(os.path.expanduser("~"), ".cache", "torch", "hub", "checkpoints")
    sys.stderr.write(f'Downloading: "{url}" to {cache}/{sigs[0]}-00000000.th\n')
    traceback([(f"{SITE}/demucs/separate.py\", line 123, in main", "separator = Separator(model=args.name,"),
               (f"{SITE}/demucs/repo.py\", line 68, in get_model", "pkg = torch.hub.load_state_dict_from_url("),
               (f"{SITE}/torch/hub.py\", line 749, in download_url_to_file", "with urlopen(req) as u:")],
              "urllib.error.URLError: <urlopen error [Errno -2] Name or service not known>")


def repo_models(repo):
    """The .th models and .yaml bags of a --repo folder: name -> bag size,
    as Demucs's LocalRepo and BagOnlyRepo read it."""
    models = {}
    for f in sorted(repo.iterdir()):
        if f.suffix == ".th":
            models[f.stem.rsplit("-", 1)[0] if "-" in f.stem else f.stem] = 0
        elif f.suffix == ".yaml" and f.stem not in models:
            text = f.read_text()
            start = text.find("[")
            listed = text[start + 1:text.find("]", start)] if start >= 0 else ""
            models[f.stem] = max(1, len([s for s in listed.replace("'", " ").replace('"', " ").split(",")
                                         if s.strip()]))
    return models


def load_model(args):
    """(sources, bag size or 0 for a single model, segment) of the model
    asked for, or the run ends as Demucs's does."""
    name = args.name
    if name.startswith("hf://"):
        rest = name[len("hf://"):]
        namespace, _, bare = rest.rpartition("/")
        known = MODELS.get(bare)
        if known is None:
            traceback([(f"{SITE}/demucs/hf.py\", line 100, in get_hf_model",
                        "with open(hf_hub_download(repo_id, f\"{name}.yaml\")) as file:")],
                      "huggingface_hub.errors.RepositoryNotFoundError: 404 Client Error. Repository Not Found for "
                      f"url: https://huggingface.co/{namespace or 'adefossez'}/{hf_repo_name(bare)}/resolve/main/"
                      f"{bare}.yaml")
        if not load_from_hub(namespace or "adefossez", bare, known[1]):
            traceback([(f"{SITE}/demucs/hf.py\", line 100, in get_hf_model", "hf_hub_download(repo_id, ...)")],
                      "huggingface_hub.errors.LocalEntryNotFoundError: An error happened while trying to locate "
                      "the file on the Hub and we cannot find the requested files in the local cache.")
        return known[0], len(known[1]), known[2], known[3]
    if args.repo is not None:
        if not args.repo.is_dir():
            fatal(f"{args.repo} must exist and be a directory.")
        models = repo_models(args.repo)
        if name not in models:
            fatal(f"{name} is neither a single pre-trained model or a bag of models.")
        return FOUR_STEMS, models[name], REPO_SEGMENT, False
    known = MODELS.get(name)
    if known is None:
        fatal(f"{name} is neither a single pre-trained model or a bag of models.")
    if not load_from_hub("adefossez", name, known[1]):
        no_network(name, known[1])
    return known[0], len(known[1]), known[2], known[3]


# --- separating ---------------------------------------------------------


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 60:02d}:{seconds % 60:02d}"


def draw_bar(done, count, scale, started):
    """One redraw of tqdm's bar over `count` pieces of `scale` seconds."""
    fraction = done / count
    filled = int(fraction * 20)
    bar = "█" * filled + " " * (20 - filled)
    elapsed = time.monotonic() - started
    if done == 0:
        times = f"[{clock(elapsed)}<?, ?seconds/s]"
    else:
        rate = done * scale / max(elapsed, 1e-3)
        times = f"[{clock(elapsed)}<{clock(elapsed / fraction - elapsed)}, {rate:.2f}seconds/s]"
    sys.stderr.write(f"\r{int(fraction * 100):3d}%|{bar}| {done * scale}/{count * scale} {times}")
    sys.stderr.flush()


def encoding(args):
    """The extension and ffmpeg's encoder options of the stem files."""
    if args.mp3:
        return "mp3", ["-c:a", "libmp3lame", "-b:a", f"{args.mp3_bitrate}k",
                       "-compression_level", str(args.mp3_preset)]
    if args.flac:
        if shutil.which("ffmpeg") is None:
            return "flac", None
        if args.int24:
            return "flac", ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"]
        return "flac", ["-c:a", "flac", "-sample_fmt", "s16"]
    if args.float32:
        return "wav", ["-c:a", "pcm_f32le"]
    if args.int24:
        return "wav", ["-c:a", "pcm_s24le"]
    return "wav", ["-c:a", "pcm_s16le"]


def outputs(sources, stem, other_method):
    """(name, filter parts) of each file to write: every source; or STEM and
    no_STEM (the sum of the others), minus_STEM (the track less STEM) or STEM
    alone."""
    if stem is None:
        return [(name, [name]) for name in sources]
    rest = [name for name in sources if name != stem]
    if other_method == "minus":
        return [("minus_" + stem, ["-" + stem]), (stem, [stem])]
    files = [(stem, [stem])]
    if other_method == "add":
        files.append(("no_" + stem, rest))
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
    command += ["-i", str(track)]
    if any(parts[0].startswith("-") for _, parts in files):
        command += ["-i", str(track)]
    command += ["-filter_complex", ";".join(graph)]
    for n, path in enumerate(paths):
        command += ["-map", outs[n], "-ac", "2", "-ar", str(SAMPLE_RATE)] + codec + [path]
    return command


def track_seconds(track):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "default=nw=1:nk=1", str(track)], capture_output=True, text=True)
    try:
        return max(0.0, float(probe.stdout.strip()))
    except ValueError:
        return None


def unreadable(track):
    traceback([(f"{SITE}/demucs/separate.py\", line 151, in main",
                "origin, res = separator.separate_audio_file(track)"),
               (f"{SITE}/demucs/api.py\", line 233, in _load_audio", "raise LoadAudioError(")],
              f"demucs.api.LoadAudioError: When trying to load using sphn, got the following error: \"{track}\": "
              "end of stream\nWhen trying to load using ffmpeg, got the following error: FFmpeg could not read the "
              "file.")


def separate(track, args, model, out, delay):
    sources, bag, segment, _ = model
    if not track.exists():
        print(f"File {track} does not exist. If the path contains spaces, "
              'please try again after surrounding the entire path with quotes "".', file=sys.stderr)
        return
    print(f"Separating track {track}")
    sys.stdout.flush()
    if args.device not in ("cpu", "cuda") and not args.device.startswith("cuda:"):
        traceback([(f"{SITE}/demucs/apply.py\", line 177, in apply_model", "device = th.device(device)")],
                  "RuntimeError: Expected one of cpu, cuda, ipu, xpu, mkldnn, opengl, opencl, ideep, hip, ve, fpga, "
                  f"maia, xla, lazy, vulkan, mps, meta, hpu, mtia, privateuseone device type at start of device "
                  f"string: {args.device}")
    seconds = track_seconds(track)
    damaged = os.environ.get("STEMDESK_STANDIN_UNREADABLE")
    if seconds is None or (damaged and damaged in track.name):
        unreadable(track)
    if args.device.startswith("cuda") and not cuda_available():
        traceback([(f"{SITE}/demucs/apply.py\", line 215, in apply_model", "sub_model.to(device)"),
                   (f"{SITE}/torch/cuda/__init__.py\", line 620, in _lazy_init", "torch._C._cuda_init()")],
                  "RuntimeError: Found no NVIDIA driver on your system. Please check that you have an NVIDIA GPU "
                  "and installed a driver from http://www.nvidia.com/Download/index.aspx")
    ext, codec = encoding(args)
    base = track.name
    files = outputs(sources, args.stem, args.other_method)
    # Written once every bar has run, as Demucs does; ffmpeg makes them in
    # a folder of the run's own meanwhile.
    work = tempfile.mkdtemp(prefix="demucs-standin-")
    try:
        finals = []
        # As a separator that spreads its stems over folders would.
        template = os.environ.get("STEMDESK_STANDIN_FILENAME") or args.filename
        for stem, _ in files:
            finals.append(out / template.format(track=base.rsplit(".", 1)[0], trackext=base.rsplit(".", 1)[-1],
                                                     stem=stem, ext=ext))
        made = [os.path.join(work, f"{i}.{ext}") for i in range(len(files))]
        ffmpeg = subprocess.Popen(ffmpeg_command(track, made, files, codec or ["-c:a", "pcm_s16le"], delay > 0))
        pid_file = os.environ.get("STEMDESK_STANDIN_PIDS")
        if pid_file:
            with open(pid_file + ".part", "w", encoding="utf-8") as f:
                f.write(f"{os.getpid()}\n{ffmpeg.pid}\n")
            os.replace(pid_file + ".part", pid_file)
        # apply_model: one bar per model of the bag and per shift, over the
        # pieces the song is cut into.
        piece = segment if args.segment is None else args.segment
        stride = int((1 - args.overlap) * piece * SAMPLE_RATE)
        scale = float(format(stride / SAMPLE_RATE, ".2f"))
        count = max(1, math.ceil(seconds * SAMPLE_RATE / max(stride, 1)))
        for _ in range(max(1, bag) * max(1, args.shifts)):
            started = time.monotonic()
            for done in range(count):
                draw_bar(done, count, scale, started)
                time.sleep(delay if delay > 0 else 0.002)
            draw_bar(count, count, scale, started)
            draw_bar(count, count, scale, started)
            sys.stderr.write("\n")
        if ffmpeg.wait() != 0:
            unreadable(track)
        if codec is None:
            # Demucs 4.1 writes FLAC through ffmpeg, and finds out it has none
            # once the song is separated.
            traceback([(f"{SITE}/demucs/audio.py\", line 276, in encode_ffmpeg",
                        "raise RuntimeError(f\"Saving as {Path(path).suffix} requires ffmpeg to be installed.\")")],
                      "RuntimeError: Saving as .flac requires ffmpeg to be installed.")
        broken = os.environ.get("STEMDESK_STANDIN_BROKEN")
        for n, (temp, final) in enumerate(zip(made, finals)):
            final.parent.mkdir(parents=True, exist_ok=True)
            if broken == "one" and n > 0:
                continue
            if broken == "empty":
                final.write_bytes(b"")
                continue
            shutil.move(temp, final)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    args_file = os.environ.get("STEMDESK_STANDIN_ARGS")
    if args_file:
        with open(args_file, "w", encoding="utf-8") as f:
            f.write("".join(arg + "\n" for arg in argv))
    args = parser().parse_args(argv)
    runs_file = os.environ.get("STEMDESK_STANDIN_RUNS")
    if runs_file:
        with open(runs_file, "a", encoding="utf-8") as f:
            f.write(f"{len(args.tracks)}\n")
    if args.list_models:
        print("Bag of models:\n    " + "\n    ".join(sorted(MODELS)))
        print("Single models:\n    ")
        return 0
    if len(args.tracks) == 0:
        print("error: the following arguments are required: tracks", file=sys.stderr)
        return 1
    if args.sig is not None:
        fatal("Loading a model from a signature requires the training dependencies, install them with "
              "`pip install demucs[train]`. Error was: No module named 'dora'")
    model = load_model(args)
    sources, bag, segment, quantized = model
    if quantized and os.environ.get("STEMDESK_STANDIN_NO_DIFFQ") == "1":
        fatal("Trying to use DiffQ, but diffq is not installed.\nOn Windows run: python.exe -m pip install diffq \n"
              "On Linux/Mac, run: python3 -m pip install diffq")
    if args.segment is not None and args.segment > segment:
        fatal("Cannot use a Transformer model with a longer segment "
              f"than it was trained for. Maximum segment is: {segment}")
    if bag:
        print(f"Selected model is a bag of {bag} models. You will see that many progress bars per track.")
    if args.stem is not None and args.stem not in sources:
        fatal(f'error: stem "{args.stem}" is not in selected model. STEM must be one of {", ".join(sources)}.')
    out = args.out / args.name.replace("hf://", "").replace("/", "_")
    out.mkdir(parents=True, exist_ok=True)
    print(f"Separated tracks will be stored in {out.resolve()}")
    sys.stdout.flush()
    delay = float(os.environ.get("STEMDESK_STANDIN_DELAY", "0") or 0)
    for track in args.tracks:
        separate(track, args, model, out, delay)
    return 0
