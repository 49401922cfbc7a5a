"""Stand-in for the Demucs package: only its command line (python -m demucs)."""
