# The viewer that controls the screen. Its code and usage are in
# tests/Support/telvane_peers/tlp_input_viewer.py, where other peers import it
# from.
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))

from telvane_peers.tlp_input_viewer import main  # noqa: E402

if __name__ == '__main__':
    main()
