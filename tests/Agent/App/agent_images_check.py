# Checks the agent's images as a user sees them (each on white): every image
# differs from every other one of its size, the "HDPI_" twin is the same
# picture as its 96-dpi image (the same colours, twice the size), and the
# status and tray images carry their state's colour. One line per fault;
# exit status 1 when there is one.
#
# usage: agent_images_check.py FOLDER
import itertools
import os
import sys

from PIL import Image

READY = (0x1c, 0x83, 0x5a)
TRANSIENT = (0x8a, 0x82, 0x04)
ERRORS = (0xa6, 0x28, 0x28)
UPDATE = (0x7f, 0x7f, 0x7f)
STATE_COLOURS = {
    'ICON_STATUS_DEFAULT': READY, 'AGENT_ICON': READY, 'AGENT_ICON_MESSAGE': READY,
    'ICON_STATUS_CONNECTING': TRANSIENT, 'AGENT_ICON_CONNECTING': TRANSIENT,
    'AGENT_ICON_CONNECTING_MESSAGE': TRANSIENT,
    'ICON_STATUS_DISABLED': TRANSIENT, 'AGENT_ICON_DISABLED': TRANSIENT, 'AGENT_ICON_DISABLED_MESSAGE': TRANSIENT,
    'ICON_STATUS_ERROR': ERRORS, 'AGENT_ICON_ERROR': ERRORS,
    'ICON_STATUS_UPDATE': UPDATE, 'AGENT_ICON_UPDATE': UPDATE,
}


def on_white(path):
    with Image.open(path) as image:
        rgba = image.convert('RGBA')
    white = Image.new('RGBA', rgba.size, (255, 255, 255, 255))
    white.alpha_composite(rgba)
    return white.convert('RGB'), rgba


def share_differing(a, b):
    """The share of pixels where some channel differs by more than 32."""
    pairs = zip(a.getdata(), b.getdata())
    differing = sum(1 for p, q in pairs if max(abs(x - y) for x, y in zip(p, q)) > 32)
    return differing / (a.size[0] * a.size[1])


def mean_difference(a, b):
    total = sum(abs(x - y) for p, q in zip(a.getdata(), b.getdata()) for x, y in zip(p, q))
    return total / (a.size[0] * a.size[1] * 3)


def dominant_colour(rgba):
    """The most frequent opaque colour that is not near white."""
    counts = {}
    for r, g, b, a in rgba.getdata():
        if a >= 250 and min(r, g, b) < 230:
            counts[(r, g, b)] = counts.get((r, g, b), 0) + 1
    return max(counts, key=counts.get) if counts else None


def main():
    folder = sys.argv[1]
    faults = []
    images = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith('.png'):
            images[name[:-4]] = on_white(os.path.join(folder, name))
    for twin in (False, True):
        names = [n for n in images if n.startswith('HDPI_') == twin]
        for a, b in itertools.combinations(names, 2):
            first, second = images[a][0], images[b][0]
            if first.size == second.size and share_differing(first, second) < 0.02:
                faults.append('%s and %s look the same' % (a, b))
    for name, (picture, _) in images.items():
        if name.startswith('HDPI_'):
            continue
        twin = images.get('HDPI_' + name)
        if not twin:
            faults.append('%s has no twin' % name)
            continue
        shrunk = twin[0].resize(picture.size, Image.LANCZOS)
        difference = mean_difference(picture, shrunk)
        if difference > 24:
            faults.append('HDPI_%s is another picture than %s (mean difference %.1f)' % (name, name, difference))
    for name, colour in STATE_COLOURS.items():
        for prefix in ('', 'HDPI_'):
            found = dominant_colour(images[prefix + name][1]) if prefix + name in images else None
            if not found or max(abs(x - y) for x, y in zip(found, colour)) > 8:
                faults.append('%s%s is drawn in %s, not in its state colour %s' % (prefix, name, found, colour))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
