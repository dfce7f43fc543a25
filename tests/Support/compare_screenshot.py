# Compares a screenshot with its reviewed reference: both are read with
# Pillow and cut to their common size (a window manager may give a window a
# few pixels more or less at its bottom or right edge: up to SLACK pixels,
# more fails), then ImageMagick's compare counts the pixels that differ by
# more than the fuzz; at most the tolerated share of the pixels may. Prints "match N of M" or "differ N of M" (or the reason)
# and exits 0 only on a match. With --update the screenshot becomes the
# reference (for review before it is committed).
#
# usage: compare_screenshot.py SHOT REFERENCE [TOLERANCE] [--update]
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

SLACK = 8


def main():
    arguments = [a for a in sys.argv[1:] if a != '--update']
    shot, reference = arguments[0], arguments[1]
    tolerance = float(arguments[2]) if len(arguments) > 2 else 0.01
    if '--update' in sys.argv:
        shutil.copyfile(shot, reference)
    folder = tempfile.mkdtemp()
    with Image.open(shot) as a, Image.open(reference) as b:
        if abs(a.size[0] - b.size[0]) > SLACK or abs(a.size[1] - b.size[1]) > SLACK:
            print('size', a.size, 'reference', b.size)
            return 1
        common = (0, 0, min(a.size[0], b.size[0]), min(a.size[1], b.size[1]))
        total = common[2] * common[3]
        cut_shot, cut_reference = os.path.join(folder, 'shot.png'), os.path.join(folder, 'reference.png')
        a.convert('RGB').crop(common).save(cut_shot)
        b.convert('RGB').crop(common).save(cut_reference)
    done = subprocess.run(['/usr/bin/compare', '-metric', 'AE', '-fuzz', '10%', cut_shot, cut_reference, 'null:'],
                          capture_output=True, text=True)
    shutil.rmtree(folder, ignore_errors=True)
    if done.returncode not in (0, 1):
        print('compare failed:', done.stderr.strip())
        return 1
    differing = int(float(done.stderr.split()[0]))
    verdict = 'match' if differing <= tolerance * total else 'differ'
    print(verdict, differing, 'of', total)
    return 0 if verdict == 'match' else 1


if __name__ == '__main__':
    sys.exit(main())
