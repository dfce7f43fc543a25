# A viewer for the memory figures of the session agent: it is routed to the
# first session and opens "VIDEO" as e2e_viewer.py does (the service starts
# that session's agent for the channel), prints "open <channel> <result>",
# and waits for a line on its standard input; then it starts the video and
# watches as e2e_viewer.py does ("frame <n> markers ...") until it is ended.
#
# usage: e2e_memory_viewer.py PORT ACCESS_CODE DIR
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import e2e_viewer  # noqa: E402
from telvane_peers import tlp_video_picture_viewer as picture  # noqa: E402


def open_and_wait(port, access_code):
    video = e2e_viewer.open_routed_video(port, access_code)
    sys.stdin.readline()
    return video


def main():
    picture.open_video = open_and_wait
    picture.LIMIT_SECONDS = 300
    try:
        picture.watch(sys.argv[1], sys.argv[2].encode(), sys.argv[3])
    except (EOFError, ConnectionResetError, OSError):
        pass
    print('closed')


if __name__ == '__main__':
    main()
