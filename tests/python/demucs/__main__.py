import sys

from .standin import main

sys.exit(main(sys.argv[1:]))
