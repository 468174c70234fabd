# The version shared with the program; scripts/set-version writes it from the repository's VERSION.
__version__ = "0.1.0"
