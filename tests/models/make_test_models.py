"""Writes a folder of small, untrained Demucs models for the tests, made of
Demucs's own classes and saved as Demucs saves a model (what its --repo
reads): the real `demucs` command separates with them offline, in seconds.
Their stems are noise-like, not music; what is tested is everything around
the separation.

    python3 make_test_models.py FOLDER

FOLDER receives:
  tiny4.th, tiny4b.th  HTDemucs models of four stems (drums, bass, other,
                       vocals), trained for 7.8-second pieces as htdemucs is
  tiny6.th             the same with six stems (guitar and piano too)
  tiny.yaml            a bag of one model (tiny4), as Demucs's named models are
  tiny_pair.yaml       a bag of two (tiny4, tiny4b): two bars per shift
A file "ready" is written last; a folder that has it is left as it is.

With --full-size, FOLDER receives instead htdemucs_size.th (and a bag
htdemucs_size.yaml of it): an untrained HTDemucs as large as htdemucs, for
timing the real command at its real speed.
"""
import pathlib
import sys
from fractions import Fraction

import torch
from demucs.htdemucs import HTDemucs

FOUR = ["drums", "bass", "other", "vocals"]
SIX = FOUR + ["guitar", "piano"]
TINY = dict(channels=8, depth=2, t_layers=1, t_heads=1, nfft=512, dconv_depth=1, dconv_comp=2,
            segment=Fraction(39, 5))


def save(folder, name, sources, seed, **kwargs):
    torch.manual_seed(seed)
    model = HTDemucs(sources=sources, **kwargs)
    package = {"klass": HTDemucs, "args": (), "kwargs": dict(sources=sources, **kwargs),
               "state": {k: v.detach().clone() for k, v in model.state_dict().items()}}
    part = folder / (name + ".th.part")
    torch.save(package, part)
    part.rename(folder / (name + ".th"))
    return sum(p.numel() for p in model.parameters())


def main(argv):
    full = "--full-size" in argv
    args = [a for a in argv if a != "--full-size"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = pathlib.Path(args[0])
    if (folder / "ready").is_file():
        return 0
    folder.mkdir(parents=True, exist_ok=True)
    if full:
        # htdemucs's own settings: the defaults, its 7.8-second pieces and a
        # 512-channel bottom.
        count = save(folder, "htdemucs_size", FOUR, 1, segment=Fraction(39, 5), bottom_channels=512)
        (folder / "htdemucs_size.yaml").write_text("models: ['htdemucs_size']\n")
        print(f"htdemucs_size: {count / 1e6:.1f} M parameters")
    else:
        save(folder, "tiny4", FOUR, 1, **TINY)
        save(folder, "tiny4b", FOUR, 2, **TINY)
        save(folder, "tiny6", SIX, 3, **TINY)
        (folder / "tiny.yaml").write_text("models: ['tiny4']\n")
        (folder / "tiny_pair.yaml").write_text("models: ['tiny4', 'tiny4b']\n")
    (folder / "ready").write_text("")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
