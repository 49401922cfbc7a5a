"""demucs.separate's entry point, as the real package's console script calls it."""
import sys

from .standin import main as _main


def main(opts=None):
    sys.exit(_main(sys.argv[1:] if opts is None else opts))
