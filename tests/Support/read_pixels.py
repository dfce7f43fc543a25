# Reads pixels of a screenshot with Pillow. Each argument after the file is
# a point "X,Y" or a box "X,Y,W,H"; for each one line: the point's
# "R,G,B", or the box's pixels row by row as "R,G,B" separated by spaces.
# A pixel outside the image reads "outside".
#
# usage: read_pixels.py SHOT X,Y|X,Y,W,H ...
import sys

from PIL import Image


def main():
    with Image.open(sys.argv[1]) as image:
        rgb = image.convert('RGB')
        width, height = rgb.size

        def at(x, y):
            if 0 <= x < width and 0 <= y < height:
                return '%d,%d,%d' % rgb.getpixel((x, y))
            return 'outside'

        for argument in sys.argv[2:]:
            numbers = [int(n) for n in argument.split(',')]
            if len(numbers) == 2:
                print(at(numbers[0], numbers[1]))
            else:
                x, y, w, h = numbers
                print(' '.join(at(x + i, y + j) for j in range(h) for i in range(w)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
