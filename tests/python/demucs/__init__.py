"""Stand-in for the Demucs package: its command line only (python -m demucs,
demucs.separate.main), as Demucs 4.1 answers on it."""
