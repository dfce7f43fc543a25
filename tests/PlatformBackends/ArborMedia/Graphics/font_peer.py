"""Reads a font file's own tables with fontTools for the font tests.

Usage: font_peer.py FILE CODEPOINT...
Prints "unitsPerEm winAscent winDescent", then for each code point
"advance xMin xMax" from hmtx and the glyph's glyf bounds (0 0 for an
empty glyph).
"""
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
os2 = font["OS/2"]
print(font["head"].unitsPerEm, os2.usWinAscent, os2.usWinDescent)
cmap = font.getBestCmap()
glyf = font["glyf"]
for arg in sys.argv[2:]:
    name = cmap[int(arg)]
    advance, _ = font["hmtx"][name]
    glyph = glyf[name]
    glyph.recalcBounds(glyf)
    bounds = (glyph.xMin, glyph.xMax) if glyph.numberOfContours != 0 else (0, 0)
    print(advance, bounds[0], bounds[1])
