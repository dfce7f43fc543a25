"""The test peers' shared modules: protocol clients, coders and helpers that
more than one peer uses.

A script that a test or benchmark runs stays beside that test and imports
from this package. It finds the package by the same prologue everywhere: the
first folder above the script that holds tests/Support/telvane_peers, with
tests/Support put first on sys.path. Scripts in tests/Support itself find it
as their own folder."""
