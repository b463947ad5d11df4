#!/usr/bin/python3
"""Turns an OpenType/CFF font into a TrueType (glyf) font with quadratic outlines.

Used once to make resources/Inter-Bold.ttf from Debian's fonts-inter:

    /usr/bin/python3 tools/artwork/otf_to_ttf.py \
        /usr/share/fonts/opentype/inter/Inter-Bold.otf resources/Inter-Bold.ttf

Needs Debian's python3-fonttools. The output is deterministic: the font's own timestamps are kept.
"""

import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

# Largest distance, in font units, between a cubic curve and its quadratic replacement.
MAX_ERROR = 1.0


def quadratic_glyphs(glyph_set):
    glyphs = {}
    for name in glyph_set.keys():
        tt_pen = TTGlyphPen(glyph_set)
        # CFF contours run counter-clockwise, TrueType ones clockwise.
        glyph_set[name].draw(Cu2QuPen(tt_pen, MAX_ERROR, reverse_direction=True))
        glyphs[name] = tt_pen.glyph()
    return glyphs


def convert(source, destination):
    font = TTFont(source, recalcTimestamp=False)
    if font.sfntVersion != "OTTO" or "CFF " not in font:
        sys.exit(f"{source} is not an OpenType/CFF font")

    glyph_order = font.getGlyphOrder()
    font["loca"] = newTable("loca")
    font["glyf"] = glyf = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = quadratic_glyphs(font.getGlyphSet())
    del font["CFF "]
    for table in ("VORG",):
        if table in font:
            del font[table]
    glyf.compile(font)

    # TrueType keeps each glyph's left side bearing equal to its xMin.
    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        advance, _ = hmtx.metrics[name]
        hmtx.metrics[name] = (advance, getattr(glyph, "xMin", 0))

    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = 0
    maxp.maxComponentDepth = 0

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\000\001\000\000"
    font.save(destination)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: otf_to_ttf.py SOURCE.otf DESTINATION.ttf")
    convert(sys.argv[1], sys.argv[2])
