#!/usr/bin/python3
# Writes the small synthetic fonts that the OpenType layout and colour glyph
# tests read, and seeds fuzz/corpus/opentype_tables from their tables.
#
# Needs Debian's python3-fonttools 4.38 (apt-get install python3-fonttools);
# only regenerating the fixtures needs it, the tests read the committed files.
# Run from anywhere:  /usr/bin/python3 welmo-text/tests/data/fonts/make_fonts.py
#
# The glyph orders below are what the tests name by number; keep them in step
# with welmo-text/tests/opentype.cpp and colour_glyphs.cpp.

import os
import struct
import zlib

from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables.DefaultTable import DefaultTable

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
SEEDS = os.path.join(ROOT, "fuzz", "corpus", "opentype_tables")
FACE_SEEDS = os.path.join(ROOT, "fuzz", "corpus", "font_face")
CHARSTRING_SEEDS = os.path.join(ROOT, "fuzz", "corpus", "charstring")


def box_glyph(width=500, height=700):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, height))
    pen.lineTo((width - 50, height))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def empty_glyph():
    return TTGlyphPen(None).glyph()


def new_font(glyph_order, cmap=None):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(glyph_order)
    fb.setupCharacterMap(cmap or {})
    glyphs = {name: (empty_glyph() if name == ".notdef" else box_glyph()) for name in glyph_order}
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (500, 50) for name in glyph_order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Vesk Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    return fb


def save(fb, name):
    # Fixed timestamps, so that regenerating an unchanged font gives the
    # same bytes.
    fb.font["head"].created = fb.font["head"].modified = 3660681600  # 2020-01-01, in seconds since 1904
    fb.font.recalcTimestamp = False
    path = os.path.join(HERE, name)
    fb.font.save(path)
    return TTFont(path)


def coverage(glyphs):
    c = ot.Coverage()
    c.glyphs = list(glyphs)
    return c


def subst_records(pairs):
    out = []
    for seq_index, lookup_index in pairs:
        r = ot.SubstLookupRecord()
        r.SequenceIndex = seq_index
        r.LookupListIndex = lookup_index
        out.append(r)
    return out


def context_format3(inputs, records):
    st = ot.ContextSubst()
    st.Format = 3
    st.GlyphCount = len(inputs)
    st.Coverage = [coverage(g) for g in inputs]
    st.SubstLookupRecord = subst_records(records)
    st.SubstCount = len(st.SubstLookupRecord)
    return st


def chain_context_format3(backtrack, inputs, lookahead, records):
    st = ot.ChainContextSubst()
    st.Format = 3
    st.BacktrackGlyphCount = len(backtrack)
    st.BacktrackCoverage = [coverage(g) for g in backtrack]
    st.InputGlyphCount = len(inputs)
    st.InputCoverage = [coverage(g) for g in inputs]
    st.LookAheadGlyphCount = len(lookahead)
    st.LookAheadCoverage = [coverage(g) for g in lookahead]
    st.SubstLookupRecord = subst_records(records)
    st.SubstCount = len(st.SubstLookupRecord)
    return st


def wrap_in_extension(table, index, is_gsub):
    # feaLib 4.38 leaves useExtension lookups unwrapped, so the extension
    # subtables are made here.
    lookup = table.table.LookupList.Lookup[index]
    wrapped = []
    for sub in lookup.SubTable:
        ext = ot.ExtensionSubst() if is_gsub else ot.ExtensionPos()
        ext.Format = 1
        ext.ExtensionLookupType = lookup.LookupType
        ext.ExtSubTable = sub
        wrapped.append(ext)
    lookup.LookupType = 7 if is_gsub else 9
    lookup.SubTable = wrapped


def lookup_shapes(font, tag):
    raw = font.reader[tag]
    u16 = lambda at: struct.unpack(">H", raw[at:at + 2])[0]
    u32 = lambda at: struct.unpack(">I", raw[at:at + 4])[0]
    lookup_list = u16(8)
    shapes = []
    for i in range(u16(lookup_list)):
        lookup = lookup_list + u16(lookup_list + 2 + 2 * i)
        kind = u16(lookup)
        sub = lookup + u16(lookup + 6)
        if kind == (7 if tag == "GSUB" else 9):
            target = sub + u32(sub + 4)
            shapes.append((kind, (u16(sub + 2), u16(target))))
        else:
            shapes.append((kind, u16(sub)))
    return shapes


def replace_lookup(gsub, index, lookup_type, subtable):
    lookup = gsub.table.LookupList.Lookup[index]
    lookup.LookupType = lookup_type
    lookup.SubTable = [subtable]
    lookup.SubTableCount = 1


# --- layout.ttf: GSUB, GPOS and GDEF -----------------------------------------

LAYOUT_GLYPHS = [
    ".notdef",                      # 0
    "a", "b", "c",                  # 1-3  shared single substitution (liga and calt)
    "d", "d.alt1", "d.alt2",        # 4-6  alternate
    "m",                            # 7    multiple, m -> m m m
    "f", "i", "f_i",                # 8-10 ligature that ignores marks
    "acute", "grave",               # 11-12 marks; only acute is in the top attachment class
    "p", "q", "q.ctx",              # 13-15 contextual, format 3
    "r", "s", "s.ctx",              # 16-18 chained contextual, format 3
    "t", "w", "t.ext",              # 19-21 extension around a format 2 single substitution
    "A", "V",                       # 22-23 pair kerning, format 1
    "T", "o", "u",                  # 24-26 pair kerning by class, format 2
    "X", "Y",                       # 27-28 pair kerning in an extension lookup
    "P", "Q1", "Q2",                # 29-31 single adjustment, formats 1 and 2
    "B",                            # 32   mark base
]

LAYOUT_FEA = """
languagesystem DFLT dflt;
languagesystem latn dflt;

@BASES = [a b c d d.alt1 d.alt2 m f i p q q.ctx r s s.ctx t w t.ext A V T o u X Y P Q1 Q2 B];
@LIGATURES = [f_i];
@MARKS = [acute grave];
@TOPMARKS = [acute];

table GDEF {
  GlyphClassDef @BASES, @LIGATURES, @MARKS, ;
} GDEF;

# GSUB lookups, in lookup list order.
lookup SHARED { sub a by b; sub b by c; } SHARED;                  # 0
lookup ALTERNATE { sub d from [d.alt1 d.alt2]; } ALTERNATE;        # 1
lookup MULTIPLE { sub m by m m m; } MULTIPLE;                      # 2
lookup LIGATURE { lookupflag IgnoreMarks; sub f i by f_i; } LIGATURE;  # 3
lookup QSUB { sub q by q.ctx; } QSUB;                              # 4
lookup CONTEXT { sub p q' lookup QSUB; } CONTEXT;                  # 5, rewritten below
lookup SSUB { sub s by s.ctx; } SSUB;                              # 6
lookup CHAIN { sub r s' lookup SSUB r; } CHAIN;                    # 7, rewritten below
lookup EXTENSION { sub t by t.ext; sub w by t.ext; } EXTENSION;  # 8

feature ccmp { lookup MULTIPLE; lookup EXTENSION; } ccmp;
feature locl { lookup ALTERNATE; } locl;
feature liga { lookup SHARED; lookup LIGATURE; } liga;
feature clig { lookup CONTEXT; } clig;
feature calt { lookup CHAIN; lookup SHARED; } calt;

# GPOS lookups, in lookup list order.
markClass acute <anchor 100 0> @MTOP;
markClass grave <anchor 100 0> @MTOP;

lookup PAIR { pos A V -80; } PAIR;                                 # 0
@CT = [T];
@COU = [o u];
lookup CLASSPAIR { pos @CT @COU -120; } CLASSPAIR;                 # 1
lookup ZEROPAIR { pos X Y <0 5 0 0>; } ZEROPAIR;                   # 2
lookup EXTPAIR { pos X Y -30; } EXTPAIR;              # 3
lookup SINGLE1 { pos P <10 20 30 40>; } SINGLE1;                   # 4
lookup SINGLE2 { pos Q1 <1 2 3 4>; pos Q2 <5 6 7 8>; } SINGLE2;    # 5
lookup MARKBASE { pos base B <anchor 300 700> mark @MTOP; } MARKBASE;  # 6
lookup MARKLIG {                                                   # 7
  pos ligature f_i <anchor 150 700> mark @MTOP ligComponent <anchor 450 700> mark @MTOP;
} MARKLIG;
lookup MARKMARK {                                                  # 8
  lookupflag MarkAttachmentType @TOPMARKS;
  pos mark [acute grave] <anchor 100 500> mark @MTOP;
} MARKMARK;

feature kern { lookup PAIR; lookup CLASSPAIR; lookup ZEROPAIR; lookup EXTPAIR;
               lookup SINGLE1; lookup SINGLE2; } kern;
feature mark { lookup MARKBASE; lookup MARKLIG; } mark;
feature mkmk { lookup MARKMARK; } mkmk;
"""


def make_layout():
    fb = new_font(LAYOUT_GLYPHS, {ord("a"): "a", ord("f"): "f", ord("i"): "i"})
    addOpenTypeFeaturesFromString(fb.font, LAYOUT_FEA)
    gsub = fb.font["GSUB"]
    names = [lk.SubTable[0].__class__.__name__ for lk in gsub.table.LookupList.Lookup]
    assert len(names) == 9, names
    replace_lookup(gsub, 5, 5, context_format3([["p"], ["q"]], [(1, 4)]))
    replace_lookup(gsub, 7, 6, chain_context_format3([["r"]], [["s"]], [["r"]], [(0, 6)]))
    wrap_in_extension(gsub, 8, True)
    wrap_in_extension(fb.font["GPOS"], 3, False)
    font = save(fb, "layout.ttf")
    # The lookups the tests rely on, read back from the bytes: (type, format
    # of the first subtable), extension subtables as (7 or 9, (type, format)).
    assert lookup_shapes(font, "GSUB") == [
        (1, 1), (3, 1), (2, 1), (4, 1), (1, 1), (5, 3), (1, 1), (6, 3), (7, (1, 2))]
    assert lookup_shapes(font, "GPOS") == [
        (2, 1), (2, 2), (2, 1), (9, (2, 1)), (1, 1), (1, 2), (4, 1), (5, 1), (6, 1)]
    return font


# --- gsub_cycle.ttf: two contextual lookups that call each other ---------------

def make_cycle():
    fb = new_font([".notdef", "a", "b"])
    addOpenTypeFeaturesFromString(fb.font, """
lookup LOWER { sub a by b; } LOWER;
lookup UPPER { sub a' lookup LOWER; } UPPER;
feature calt { lookup UPPER; } calt;
""")
    gsub = fb.font["GSUB"]
    # Lookup 0 (contextual) calls lookup 1 (chained contextual), which calls
    # lookup 0 again; only lookup 1 is in a feature.
    replace_lookup(gsub, 0, 5, context_format3([["a"]], [(0, 1)]))
    replace_lookup(gsub, 1, 6, chain_context_format3([], [["a"]], [], [(0, 0)]))
    return save(fb, "gsub_cycle.ttf")


# --- gsub_fanout.ttf: a contextual lookup that calls itself eight times -----

def make_fanout():
    fb = new_font([".notdef", "a", "b"])
    addOpenTypeFeaturesFromString(fb.font, """
lookup LOWER { sub a by b; } LOWER;
lookup SELF { sub a' lookup LOWER; } SELF;
feature calt { lookup SELF; } calt;
""")
    # Lookup 1 applies lookup 1 at the same glyph, eight times over: 8^8
    # nested lookups within the depth bound.
    replace_lookup(fb.font["GSUB"], 1, 5, context_format3([["a"]], [(0, 1)] * 8))
    return save(fb, "gsub_fanout.ttf")


# --- gsub_growth.ttf: twelve lookups that each triple every m ------------------

def make_growth():
    fb = new_font([".notdef", "m"])
    lookups = "".join(f"lookup TRIPLE{n} {{ sub m by m m m; }} TRIPLE{n};\n" for n in range(12))
    feature = " ".join(f"lookup TRIPLE{n};" for n in range(12))
    addOpenTypeFeaturesFromString(fb.font, lookups + f"feature ccmp {{ {feature} }} ccmp;\n")
    return save(fb, "gsub_growth.ttf")


# --- colour_layers.ttf: COLR versions 0 and 1 with CPAL ------------------------

COLOUR_GLYPHS = [
    ".notdef",     # 0
    "square",      # 1
    "circle",      # 2
    "composite",   # 3 gradient-filled circle composited over a solid-filled square
    "transformed", # 4 solid square under a transform and a translation
    "self",        # 5 a colour glyph paint of itself
    "v0only",      # 6 only in the version 0 records
    "fan",         # 7 255 layers per level, all but one of them itself again
]


def solid(palette_index, alpha=1.0):
    return {"Format": ot.PaintFormat.PaintSolid, "PaletteIndex": palette_index, "Alpha": alpha}


def glyph_paint(glyph, paint):
    return {"Format": ot.PaintFormat.PaintGlyph, "Paint": paint, "Glyph": glyph}


def make_colour_layers():
    fb = new_font(COLOUR_GLYPHS)
    gradient = {
        "Format": ot.PaintFormat.PaintLinearGradient,
        "ColorLine": {"Extend": "pad", "ColorStop": [
            {"StopOffset": 0.0, "PaletteIndex": 2, "Alpha": 1.0},
            {"StopOffset": 1.0, "PaletteIndex": 0, "Alpha": 1.0},
        ]},
        "x0": 0, "y0": 0, "x1": 500, "y1": 0, "x2": 0, "y2": 500,
    }
    colour_glyphs = {
        "composite": {
            "Format": ot.PaintFormat.PaintComposite,
            "SourcePaint": glyph_paint("circle", gradient),
            "CompositeMode": "src_over",
            "BackdropPaint": glyph_paint("square", solid(1, 0.5)),
        },
        "transformed": {
            "Format": ot.PaintFormat.PaintTransform,
            "Transform": {"xx": 0.5, "yx": 0.0, "xy": 0.0, "yy": 0.5, "dx": 10, "dy": 20},
            "Paint": {
                "Format": ot.PaintFormat.PaintTranslate, "dx": 100, "dy": 0,
                "Paint": glyph_paint("square", solid(0)),
            },
        },
        "self": {"Format": ot.PaintFormat.PaintColrGlyph, "Glyph": "self"},
        "v0only": [("square", 0), ("circle", 2)],
        "fan": {"Format": ot.PaintFormat.PaintColrLayers, "Layers":
                [glyph_paint("square", solid(0))] +
                [{"Format": ot.PaintFormat.PaintColrGlyph, "Glyph": "fan"}] * 254},
    }
    glyph_map = {name: i for i, name in enumerate(COLOUR_GLYPHS)}
    fb.font["COLR"] = buildCOLR(colour_glyphs, glyphMap=glyph_map, allowLayerReuse=False)
    # Palette 0: red, green, blue at half alpha.
    fb.font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 1.0, 0.0, 1.0), (0.0, 0.0, 1.0, 128 / 255)]])
    font = save(fb, "colour_layers.ttf")
    assert font["COLR"].version == 1
    return font


# --- colour_bitmaps.ttf and colour_bitmap_one_strike.ttf: CBLC and CBDT --------

def png(width, height, rgba_at):
    # RGBA, 8 bits, every row unfiltered.
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(rgba_at(x, y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def solid_png(width, height, rgba):
    return png(width, height, lambda x, y: rgba)


def small_metrics(width, height, bearing_x, bearing_y):
    return struct.pack(">BBbbB", height, width, bearing_x, bearing_y, width)


def big_metrics(width, height, bearing_x, bearing_y):
    return struct.pack(">BBbbBbbB", height, width, bearing_x, bearing_y, width, 0, 0, height)


def image_17(width, height, bearing_x, bearing_y, data):
    return small_metrics(width, height, bearing_x, bearing_y) + struct.pack(">I", len(data)) + data


def image_18(width, height, bearing_x, bearing_y, data):
    return big_metrics(width, height, bearing_x, bearing_y) + struct.pack(">I", len(data)) + data


def image_19(data):
    return struct.pack(">I", len(data)) + data


class Strike:
    """One bitmap size: its ppem and index subtables, each (index format,
    image format, glyph ids, images, extra) where the images are CBDT glyph
    data records and extra carries the metrics formats 2 and 5 keep."""

    def __init__(self, ppem):
        self.ppem = ppem
        self.subtables = []


def build_bitmap_tables(strikes):
    # CBDT holds the images one after another; each strike's index subtable
    # array lists its subtables, each with the offset of its first image.
    cbdt = bytearray(struct.pack(">HH", 3, 0))
    arrays = []
    for strike in strikes:
        entries = []
        bodies = []
        for index_format, image_format, glyphs, images, metrics in strike.subtables:
            data_offset = len(cbdt)
            offsets = [0]
            for image in images:
                cbdt.extend(image)
                offsets.append(offsets[-1] + len(image))
            head = struct.pack(">HHI", index_format, image_format, data_offset)
            if index_format == 1:
                body = head + b"".join(struct.pack(">I", o) for o in offsets)
            elif index_format == 2:
                size = len(images[0])
                assert all(len(im) == size for im in images)
                body = head + struct.pack(">I", size) + metrics
            elif index_format == 3:
                body = head + b"".join(struct.pack(">H", o) for o in offsets)
                if len(body) % 4:
                    body += b"\0\0"
            elif index_format == 4:
                body = head + struct.pack(">I", len(glyphs))
                body += b"".join(struct.pack(">HH", g, o) for g, o in zip(glyphs + [0], offsets))
            elif index_format == 5:
                size = len(images[0])
                assert all(len(im) == size for im in images)
                body = head + struct.pack(">I", size) + metrics + struct.pack(">I", len(glyphs))
                body += b"".join(struct.pack(">H", g) for g in glyphs)
                if len(body) % 4:
                    body += b"\0\0"
            entries.append((min(glyphs), max(glyphs)))
            bodies.append(body)
        array = bytearray()
        at = 8 * len(entries)
        for (first, last), body in zip(entries, bodies):
            array += struct.pack(">HHI", first, last, at)
            at += len(body)
        for body in bodies:
            array += body
        arrays.append((strike, len(entries), bytes(array)))
    header_size = 8 + 48 * len(strikes)
    cblc = bytearray(struct.pack(">HHI", 3, 0, len(strikes)))
    at = header_size
    for strike, count, array in arrays:
        first = min(min(st[2]) for st in strike.subtables)
        last = max(max(st[2]) for st in strike.subtables)
        line = struct.pack(">bbBbbbbbbbbb", min(strike.ppem, 127), -(strike.ppem // 4), strike.ppem, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        cblc += struct.pack(">IIII", at, len(array), count, 0) + line + line
        cblc += struct.pack(">HHBBBb", first, last, strike.ppem, strike.ppem, 32, 1)
        at += len(array)
    for _, _, array in arrays:
        cblc += array
    return bytes(cblc), bytes(cbdt)


def raw_table(tag, data):
    t = DefaultTable(tag)
    t.data = data
    return t


BITMAP_GLYPHS = [".notdef", "em", "g1", "g2", "g3", "g4", "g5", "g6"]  # ids 0-7


def make_colour_bitmaps():
    em, g1, g2, g3, g4, g5, g6 = range(1, 8)
    pngs = {
        (20, em): solid_png(20, 16, (255, 0, 0, 255)),
        (64, em): solid_png(64, 48, (0, 255, 0, 255)),
        (64, g1): solid_png(4, 4, (10, 20, 30, 255)),
        (64, g2): solid_png(4, 4, (40, 50, 60, 255)),
        (64, g3): solid_png(3, 2, (70, 80, 90, 255)),
        (64, g4): solid_png(2, 5, (100, 110, 120, 255)),
        (64, g5): solid_png(5, 2, (130, 140, 150, 255)),
        (64, g6): solid_png(1, 3, (160, 170, 180, 255)),
        (136, em): solid_png(180, 136, (0, 0, 255, 255)),
    }
    s20 = Strike(20)
    s20.subtables.append((1, 17, [em], [image_17(20, 16, 1, 15, pngs[20, em])], None))
    s64 = Strike(64)
    s64.subtables.append((1, 18, [em], [image_18(64, 48, 2, 40, pngs[64, em])], None))
    s64.subtables.append((2, 19, [g1, g2], [image_19(pngs[64, g1]), image_19(pngs[64, g2])],
                          big_metrics(4, 4, 0, 4)))
    s64.subtables.append((3, 17, [g3], [image_17(3, 2, -1, 2, pngs[64, g3])], None))
    # Format 5 comes first: the range of the format 4 subtable after it
    # (g4 to g6) spans g5 without listing it.
    s64.subtables.append((5, 19, [g5], [image_19(pngs[64, g5])], big_metrics(5, 2, 0, 2)))
    s64.subtables.append((4, 18, [g4, g6], [image_18(2, 5, 1, 5, pngs[64, g4]), image_18(1, 3, 0, 3, pngs[64, g6])],
                          None))
    s136 = Strike(136)
    s136.subtables.append((5, 19, [em], [image_19(pngs[136, em])], big_metrics(180, 136, 0, 116)))
    cblc, cbdt = build_bitmap_tables([s20, s64, s136])
    fb = new_font(BITMAP_GLYPHS)
    fb.font["CBLC"] = raw_table("CBLC", cblc)
    fb.font["CBDT"] = raw_table("CBDT", cbdt)
    font = save(fb, "colour_bitmaps.ttf")
    # Read the tables back with fontTools: every strike finds its glyphs'
    # PNG data where the index subtables say.
    strikes = font["CBLC"].strikes
    assert [s.bitmapSizeTable.ppemY for s in strikes] == [20, 64, 136]
    formats = [[(t.indexFormat, t.imageFormat) for t in s.indexSubTables] for s in strikes]
    assert formats == [[(1, 17)], [(1, 18), (2, 19), (3, 17), (5, 19), (4, 18)], [(5, 19)]], formats
    data = font["CBDT"].strikeData
    for (ppem, glyph), want in pngs.items():
        image = data[[20, 64, 136].index(ppem)][BITMAP_GLYPHS[glyph]]
        image.ensureDecompiled()
        assert image.imageData == want, (ppem, glyph)
    return font


def make_one_strike():
    s60 = Strike(60)
    s60.subtables.append((1, 17, [1], [image_17(1, 1, 0, 1, solid_png(1, 1, (9, 8, 7, 255)))], None))
    cblc, cbdt = build_bitmap_tables([s60])
    fb = new_font([".notdef", "dot"])
    fb.font["CBLC"] = raw_table("CBLC", cblc)
    fb.font["CBDT"] = raw_table("CBDT", cbdt)
    font = save(fb, "colour_bitmap_one_strike.ttf")
    assert [s.bitmapSizeTable.ppemY for s in font["CBLC"].strikes] == [60]
    return font


# --- face parsing fixtures ------------------------------------------------------
#
# Small fonts for the face parser's acceptance rules and the character map
# formats. Tables the rules are about are written as raw bytes, so that the
# case is exactly what the test names.

FACE_GLYPHS = [".notdef", "A", "V", "B", "C", "D", "E", "F", "G"]  # ids 0-8


def cmap_table(subtables):
    """subtables: (platform, encoding, bytes), in record order."""
    head = struct.pack(">HH", 0, len(subtables))
    at = 4 + 8 * len(subtables)
    records, bodies = b"", b""
    for platform, encoding, body in subtables:
        records += struct.pack(">HHI", platform, encoding, at + len(bodies))
        bodies += body
    return head + records + bodies


def cmap_format0(mapping):
    glyphs = bytes(mapping.get(c, 0) for c in range(256))
    return struct.pack(">HHH", 0, 262, 0) + glyphs


def cmap_format4(segments):
    """segments: (start, end, delta, glyphs or None); the 0xFFFF segment is added."""
    segments = list(segments) + [(0xFFFF, 0xFFFF, 1, None)]
    n = len(segments)
    ends = b"".join(struct.pack(">H", e) for _, e, _, _ in segments)
    starts = b"".join(struct.pack(">H", s) for s, _, _, _ in segments)
    deltas = b"".join(struct.pack(">H", d & 0xFFFF) for _, _, d, _ in segments)
    glyph_array = b""
    range_offsets = b""
    for i, (s, e, _, glyphs) in enumerate(segments):
        if glyphs is None:
            range_offsets += struct.pack(">H", 0)
        else:
            # From this range offset's own position to its glyphs.
            range_offsets += struct.pack(">H", 2 * (n - i) + len(glyph_array))
            glyph_array += b"".join(struct.pack(">H", g) for g in glyphs)
    body = struct.pack(">HHHH", 2 * n, 0, 0, 0) + ends + b"\0\0" + starts + deltas + range_offsets + glyph_array
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format6(first, glyphs):
    return struct.pack(">HHHHH", 6, 10 + 2 * len(glyphs), 0, first, len(glyphs)) + \
        b"".join(struct.pack(">H", g) for g in glyphs)


def cmap_format10(start, glyphs):
    return struct.pack(">HHIIII", 10, 0, 20 + 2 * len(glyphs), 0, start, len(glyphs)) + \
        b"".join(struct.pack(">H", g) for g in glyphs)


def cmap_format12(groups):
    body = b"".join(struct.pack(">III", s, e, g) for s, e, g in groups)
    return struct.pack(">HHIII", 12, 0, 16 + len(body), 0, len(groups)) + body


def cmap_format14(records):
    """records: (selector, [(code point, glyph)] non-default mappings or None)."""
    head_size = 10 + 11 * len(records)
    tables = b""
    entries = b""
    for selector, mappings in records:
        if mappings is None:
            entries += selector.to_bytes(3, "big") + struct.pack(">II", 0, 0)
            continue
        entries += selector.to_bytes(3, "big") + struct.pack(">II", 0, head_size + len(tables))
        tables += struct.pack(">I", len(mappings)) + b"".join(
            cp.to_bytes(3, "big") + struct.pack(">H", g) for cp, g in mappings)
    return struct.pack(">HII", 14, head_size + len(tables), len(records)) + entries + tables


def kern_table(subtables):
    """subtables: (coverage, [(left, right, value)]), each written as format 0."""
    out = struct.pack(">HH", 0, len(subtables))
    for coverage, pairs in subtables:
        pairs = sorted(pairs)
        body = struct.pack(">HHHH", len(pairs), 0, 0, 0) + b"".join(struct.pack(">HHh", *p) for p in pairs)
        out += struct.pack(">HHH", 0, 6 + len(body), coverage) + body
    return out


def face_font(name, cmap=None, upem=1000, advances=None, edit=None, features=None):
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(FACE_GLYPHS)
    fb.setupCharacterMap({})
    fb.setupGlyf({n: (empty_glyph() if n == ".notdef" else box_glyph()) for n in FACE_GLYPHS})
    advances = advances or {n: (500 + 10 * i, 50) for i, n in enumerate(FACE_GLYPHS)}
    fb.setupHorizontalMetrics(advances)
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=90)
    fb.setupNameTable({"familyName": "Vesk Face", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=700, sTypoDescender=-300, sTypoLineGap=10, usWinAscent=800, usWinDescent=200,
                yStrikeoutSize=60, yStrikeoutPosition=320)
    fb.setupPost(underlinePosition=-120, underlineThickness=55)
    if features:
        addOpenTypeFeaturesFromString(fb.font, features)
    # By default A, V and B map to glyphs 1, 2 and 3.
    default = [(3, 1, cmap_format4([(0x41, 0x41, -0x40, None), (0x42, 0x42, -0x3F, None), (0x56, 0x56, -0x54, None)]))]
    fb.font["cmap"] = raw_table("cmap", cmap_table(cmap or default))
    if edit:
        edit(fb.font)
    return save(fb, name)


def os2_bytes(font, **fields):
    font["OS/2"].version = 4  # where fsSelection bit 7 is defined
    for k, v in fields.items():
        setattr(font["OS/2"], k, v)
    return font["OS/2"].compile(font)


def cff_index(items):
    if not items:
        return b"\0\0"
    offsets = [1]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    return struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(items)


def cff_int(v):
    return b"\x1d" + struct.pack(">i", v)  # always 5 bytes, so offsets can be laid out first


def cff_dict(entries):
    out = b""
    for op, operands in entries:
        for v in operands:
            out += v if isinstance(v, bytes) else cff_int(v)
        out += bytes(op) if isinstance(op, tuple) else bytes([op])
    return out


CFF_REAL_ONE = b"\x1e\x1f"  # the real number 1


def cff_table(glyph_count, real_private_size=False, cid=False, charstrings=None, local_subrs=None):
    """A CFF table whose glyphs are all `endchar` unless `charstrings` are
    given. Plain: a Private DICT with local subrs (two `return`s unless
    given). CID-keyed: two Font DICTs (the first with local subrs, the second
    without) and FDSelect format 3."""
    header = bytes([1, 0, 4, 4])
    names = cff_index([b"VeskFace"])
    strings = cff_index([b"Adobe", b"Identity"] if cid else [])  # the ROS strings
    global_subrs = cff_index([])
    char_strings = cff_index(charstrings or [b"\x0e"] * glyph_count)
    subrs = cff_index(local_subrs or [b"\x0b", b"\x0b"])

    # The parser reaches glyphs through the cmap only; the charset is there
    # for fontTools' check below (standard strings 1.., or CIDs 1..).
    charset = b"\0" + b"".join(struct.pack(">H", i) for i in range(1, glyph_count))

    def top_dict(char_at, private_size, private_at, fd_array_at=None, fd_select_at=None, charset_at=0):
        entries = []
        if cid:
            entries.append(((12, 30), [391, 392, 0]))  # ROS
        entries += [(15, [charset_at]), (17, [char_at])]
        if fd_array_at is not None:
            entries += [((12, 36), [fd_array_at]), ((12, 37), [fd_select_at])]
        else:
            size = CFF_REAL_ONE if real_private_size else private_size
            entries.append((18, [size, private_at]))
        return cff_dict(entries)

    # Lay the table out twice: the first pass only measures.
    fixed = len(cff_dict([(19, [0])]))
    private = cff_dict([(19, [fixed])]) + subrs  # Subrs are relative to the Private DICT
    private_no_subrs = cff_dict([(6, [0, 0])])  # BlueValues only
    fd_select = struct.pack(">BH", 3, 3) + struct.pack(">HB", 0, 0) + struct.pack(">HB", 2, 1) + \
        struct.pack(">HB", 5, 0) + struct.pack(">H", glyph_count)
    for _ in range(2):
        top = top_dict(0, 0, 0, 0 if cid else None, 0 if cid else None)
        start = len(header) + len(names) + len(cff_index([top])) + len(strings) + len(global_subrs)
        char_at = start
        private_at = char_at + len(char_strings)
        if cid:
            second_private_at = private_at + len(private)
            font_dicts = [cff_dict([(18, [fixed, private_at])]),
                          cff_dict([(18, [len(private_no_subrs), second_private_at])])]
            fd_array_at = second_private_at + len(private_no_subrs)
            fd_select_at = fd_array_at + len(cff_index(font_dicts))
            charset_at = fd_select_at + len(fd_select)
            top = top_dict(char_at, 0, 0, fd_array_at, fd_select_at, charset_at)
            tail = char_strings + private + private_no_subrs + cff_index(font_dicts) + fd_select + charset
        else:
            top = top_dict(char_at, fixed, private_at, charset_at=private_at + len(private))
            tail = char_strings + private + charset
    return header + names + cff_index([top]) + strings + global_subrs + tail


def cff_font(name, cff, cmap=None, glyphs=FACE_GLYPHS):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({0x41: glyphs[1], 0x56: glyphs[2]})
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    pen = T2CharStringPen(500, None)
    fb.setupCFF("VeskFace", {}, {n: pen.getCharString() for n in glyphs}, {})
    fb.setupHorizontalMetrics({n: (500, 0) for n in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Vesk Face", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font["CFF "] = raw_table("CFF ", cff)
    if cmap:
        fb.font["cmap"] = raw_table("cmap", cmap_table(cmap))
    fb.font.recalcBBoxes = False
    return save(fb, name)


def make_face_fixtures():
    fonts = {}
    # Character maps. The (3,1) format 4 maps A and B to 1 and 2; the
    # (3,10) format 12 maps them to 3 and 4 and has the group 0x10000-0x10010
    # from glyph 5; the format 14 record for U+FE00 maps A to glyph 6 and
    # there is no record for U+FE0F.
    fonts["cmap_f12.ttf"] = face_font("cmap_f12.ttf", cmap=[
        (0, 5, cmap_format14([(0xFE00, [(0x41, 6)]), (0xFE01, None)])),
        (3, 1, cmap_format4([(0x41, 0x42, -0x40, None)])),
        (3, 10, cmap_format12([(0x41, 0x42, 3), (0x10000, 0x10010, 5)])),
    ])
    # Only (1,0) format 0 and (3,0) format 4: format 4 wins. Its segments:
    # 0x41 with delta 65535 (range offset 0) and 0x50-0x52 through the glyph
    # array (with a 0 entry) and delta 1.
    fonts["cmap_f4.ttf"] = face_font("cmap_f4.ttf", cmap=[
        (1, 0, cmap_format0({0x41: 7})),
        (3, 0, cmap_format4([(0x41, 0x41, 0xFFFF, None), (0x50, 0x52, 1, [3, 0, 5])])),
    ])
    fonts["cmap_f0.ttf"] = face_font("cmap_f0.ttf", cmap=[(1, 0, cmap_format0({0x41: 7, 0xFF: 8}))])
    fonts["cmap_f6.ttf"] = face_font("cmap_f6.ttf", cmap=[(1, 0, cmap_format6(0x41, [1, 2, 0, 4]))])
    fonts["cmap_f10.ttf"] = face_font("cmap_f10.ttf", cmap=[(3, 10, cmap_format10(0x1F600, [1, 2, 3]))])
    # A format 12 subtable outside the platforms it is accepted for is skipped.
    fonts["cmap_unusable.ttf"] = face_font("cmap_unusable.ttf", cmap=[(1, 0, cmap_format12([(0x41, 0x42, 1)]))])

    # OS/2 of 72 bytes (too short to be used), with fsSelection bit 7 and
    # typographic values that would otherwise replace the hhea ones.
    def short_os2(font):
        font["OS/2"] = raw_table("OS/2", os2_bytes(font, fsSelection=0x80)[:72])
    fonts["os2_72.ttf"] = face_font("os2_72.ttf", edit=short_os2)

    def typo_ascender_zero(font):
        font["OS/2"] = raw_table("OS/2", os2_bytes(font, fsSelection=0xC0, sTypoAscender=0))
    fonts["typo_zero.ttf"] = face_font("typo_zero.ttf", edit=typo_ascender_zero)

    def use_typo(font):
        font["OS/2"] = raw_table("OS/2", os2_bytes(font, fsSelection=0xC0))
    fonts["typo_metrics.ttf"] = face_font("typo_metrics.ttf", edit=use_typo)

    def no_os2_no_post(font):
        del font["OS/2"]
        del font["post"]
    fonts["upem_1.ttf"] = face_font("upem_1.ttf", upem=1, edit=no_os2_no_post)

    # `kern` whose first subtable is vertical (coverage bit 0 clear); the
    # second, horizontal, kerns A V by -50; the kern pair for glyph 0 must
    # never apply.
    def vertical_first(font):
        font["kern"] = raw_table("kern", kern_table([(0x0000, [(1, 2, -100)]),
                                                     (0x0001, [(0, 2, -99), (1, 2, -50), (2, 1, 25)])]))
    fonts["kern_vertical_first.ttf"] = face_font("kern_vertical_first.ttf", edit=vertical_first)

    # GPOS kerns A V by -80, `kern` by -30 and V A by 40 (GPOS has no V A).
    def kern_table_too(font):
        font["kern"] = raw_table("kern", kern_table([(0x0001, [(1, 2, -30), (2, 1, 40)])]))
    fonts["kern_gpos.ttf"] = face_font("kern_gpos.ttf", edit=kern_table_too, features="""
languagesystem DFLT dflt;
feature kern { pos A V -80; } kern;
""")

    # One long horizontal metric: every advance is the first one; the left
    # side bearings of the rest come from the tail array.
    fonts["hmtx_one.ttf"] = face_font("hmtx_one.ttf",
                                      advances={n: (640, 10 * i) for i, n in enumerate(FACE_GLYPHS)})
    assert fonts["hmtx_one.ttf"]["hhea"].numberOfHMetrics == 1

    glyph_count = len(FACE_GLYPHS)
    fonts["cff_plain.otf"] = cff_font("cff_plain.otf", cff_table(glyph_count))
    fonts["cff_real_private.otf"] = cff_font("cff_real_private.otf", cff_table(glyph_count, real_private_size=True))
    fonts["cff_cid.otf"] = cff_font("cff_cid.otf", cff_table(glyph_count, cid=True))

    # glyf and loca with a CFF table beside them.
    cff = cff_table(glyph_count)
    def add_cff(font):
        font["CFF "] = raw_table("CFF ", cff)
        font.recalcBBoxes = False  # fontTools would read the bounds from the CFF table
    fonts["glyf_and_cff.ttf"] = face_font("glyf_and_cff.ttf", edit=add_cff)
    # fontTools reads the hand-made CFF tables as CFF too.
    for name in ("cff_plain.otf", "cff_cid.otf"):
        top = TTFont(os.path.join(HERE, name))["CFF "].cff.topDictIndex[0]
        assert len(top.CharStrings) == glyph_count, name
    return fonts


# --- glyph_outlines.ttf: TrueType outlines ---------------------------------------
#
# Glyph ids the outline and raster tests name; keep them in step with
# welmo-text/tests/glyph_outline.cpp and raster.cpp. At size 1000 one font
# unit is one pixel.

OUTLINE_GLYPHS = [
    ".notdef",      # 0
    "square",       # 1  (0,0)-(1000,1000), also mapped from "A"
    "offcurve",     # 2  four off-curve points only
    "marker",       # 3  a 100-unit square, its point 0 at (0,0)
    "matched",      # 4  square, then marker with its point 0 on the square's point 2
    "level0", "level1", "level2", "level3", "level4", "level5", "level6", "level7",  # 5-12
    "wide",         # 13 advance 1500
    "own_metrics",  # 14 square, then wide with USE_MY_METRICS
    "transformed",  # 15 square under a 2x2 matrix, a scale and an x-and-y scale
    "empty",        # 16 no contours
    "colour_blank", # 17 colour glyph whose only layer is `empty`
    "colour_two",   # 18 colour glyph: square in red, marker in blue at half alpha
    "offsets",      # 19 scaled and rounded component offsets
    "fanout",       # 20 sixteen components that are all this glyph again
    "colour_storm", # 21 colour glyph: fanout, then square; they share one budget
    "bearing",      # 22 xMin 100 but a left side bearing of 300 (head flags bit 1)
]


def square_glyph(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def component(name, x=0, y=0, flags=0, transform=None, points=None):
    from fontTools.ttLib.tables._g_l_y_f import GlyphComponent
    c = GlyphComponent()
    c.glyphName = name
    c.flags = flags
    if points is not None:
        c.firstPt, c.secondPt = points
    else:
        c.x, c.y = x, y
    if transform is not None:
        c.transform = transform
    return c


def composite(components):
    from fontTools.ttLib.tables._g_l_y_f import Glyph
    g = Glyph()
    g.numberOfContours = -1
    g.components = components
    return g


def make_glyph_outlines():
    USE_MY_METRICS, ROUND_XY_TO_GRID, SCALED_OFFSET = 0x0200, 0x0004, 0x0800
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(OUTLINE_GLYPHS)
    # The space maps to `wide`, a glyph with contours, to show that spaces
    # never draw.
    fb.setupCharacterMap({0x41: "square", 0x42: "offcurve", 0x43: "colour_blank", 0x44: "colour_two",
                          0x20: "wide", 0x3000: "wide"})
    pen = TTGlyphPen(None)
    pen.qCurveTo((0, 500), (500, 1000), (1000, 500), (500, 0), None)
    pen.closePath()
    glyphs = {
        ".notdef": empty_glyph(),
        "square": square_glyph(0, 0, 1000, 1000),
        "offcurve": pen.glyph(),
        "marker": square_glyph(0, 0, 100, 100),
        # Point 2 of the square is (1000, 1000).
        "matched": composite([component("square"), component("marker", points=(2, 0))]),
        "wide": square_glyph(0, 0, 1400, 200),
        "own_metrics": composite([component("square"), component("wide", y=1100, flags=USE_MY_METRICS)]),
        "transformed": composite([
            component("square", transform=[[0.5, 0.25], [0, 1]]),
            component("marker", x=2000, transform=[[1.5, 0], [0, 1.5]]),
            component("marker", x=3000, transform=[[1, 0], [0, 1.75]]),
        ]),
        "empty": empty_glyph(),
        "colour_blank": square_glyph(0, 0, 500, 500),
        "colour_two": square_glyph(0, 0, 500, 500),
        "colour_storm": square_glyph(0, 0, 500, 500),
        "bearing": square_glyph(100, 0, 600, 500),
        "offsets": composite([
            component("marker", x=1001, y=0, flags=SCALED_OFFSET, transform=[[0.5, 0], [0, 0.5]]),
            component("marker", x=2001, y=-3, flags=ROUND_XY_TO_GRID),
        ]),
    }
    # Level k draws a square 1100 k units right and nests level k + 1 below
    # it; level 7 is a plain square.
    for k in range(7):
        glyphs["level%d" % k] = composite([component("square", x=1100 * k), component("level%d" % (k + 1))])
    glyphs["level7"] = square_glyph(7700, 0, 8700, 1000)
    # Written as raw bytes: fontTools would follow the self-reference.
    from fontTools.ttLib.tables._g_l_y_f import Glyph
    fan = struct.pack(">hhhhh", -1, 0, 0, 1000, 1000)
    for i in range(16):
        fan += struct.pack(">HHbb", 0x0002 | (0x0020 if i < 15 else 0), OUTLINE_GLYPHS.index("fanout"), 0, 0)
    glyphs["fanout"] = empty_glyph()
    fb.setupGlyf(glyphs)
    fb.font["glyf"]["fanout"] = Glyph(fan)
    metrics = {n: (1000, 0) for n in OUTLINE_GLYPHS}
    metrics["wide"] = (1500, 0)
    metrics["level7"] = (1000, 7700)  # head flags bit 1: the side bearing is the glyph's xMin
    metrics["bearing"] = (1000, 300)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=1000, descent=0)
    fb.setupNameTable({"familyName": "Vesk Outlines", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=1000, usWinAscent=1000, usWinDescent=0)
    fb.setupPost()
    glyph_map = {name: i for i, name in enumerate(OUTLINE_GLYPHS)}
    fb.font["COLR"] = buildCOLR({"colour_blank": [("empty", 0)], "colour_two": [("square", 0), ("marker", 1)],
                                 "colour_storm": [("fanout", 0), ("square", 1)]},
                                glyphMap=glyph_map, version=0)
    fb.font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 128 / 255)]])
    fb.font.recalcBBoxes = False
    font = save(fb, "glyph_outlines.ttf")
    assert font["glyf"]["matched"].components[1].firstPt == 2
    return font


# --- cff_charstrings.otf: Type 2 charstrings -------------------------------------

CS_OPS = {
    "hstem": b"\x01", "vstem": b"\x03", "vmoveto": b"\x04", "rlineto": b"\x05", "hlineto": b"\x06",
    "vlineto": b"\x07", "rrcurveto": b"\x08", "callsubr": b"\x0a", "return": b"\x0b", "endchar": b"\x0e",
    "hstemhm": b"\x12", "hintmask": b"\x13", "rmoveto": b"\x15", "hmoveto": b"\x16", "vstemhm": b"\x17",
    "hvcurveto": b"\x1f", "vhcurveto": b"\x1e", "random": b"\x0c\x17", "mul": b"\x0c\x18",
    "flex": b"\x0c\x23", "hflex": b"\x0c\x22", "hflex1": b"\x0c\x24", "flex1": b"\x0c\x25",
}


def cs_number(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([(v >> 8) + 247, v & 0xFF])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([(v >> 8) + 251, v & 0xFF])
    return b"\x1c" + struct.pack(">h", v)


def charstring(*items):
    """Numbers, operator names and raw bytes (hint masks)."""
    out = b""
    for item in items:
        if isinstance(item, bytes):
            out += item
        elif isinstance(item, str):
            out += CS_OPS[item]
        else:
            out += cs_number(item)
    return out


CFF_OUTLINE_GLYPHS = [".notdef", "box", "depth10", "depth11", "hintmask8", "hintmask9", "random", "no_endchar",
                      "hmoveto_width", "subr_storm", "stack48", "stack49", "flex"]  # ids 0-12

BOX = ("rmoveto", 500, "hlineto", 500, "vlineto", -500, "hlineto")  # after "100 100"


def make_cff_charstrings():
    bias = 107
    box = (100, 100) + BOX
    # Local subrs 0-10: subr k calls k + 1, subr 10 draws the box; the glyph
    # that calls subr 1 reaches subr 10 at depth 10, the one that calls subr 0
    # at depth 11. Subrs 11-20: each calls the next five times, 20 returns, so
    # the glyph calling 11 makes about two million calls.
    subrs = [charstring(k + 1 - bias, "callsubr", "return") for k in range(10)]
    subrs.append(charstring(*box, "return"))
    subrs += [charstring(*([k + 1 - bias, "callsubr"] * 5), "return") for k in range(11, 20)]
    subrs.append(charstring("return"))
    stems8 = [v for i in range(8) for v in (10 * i, 5)]
    cs = [
        charstring("endchar"),
        charstring(*box, "endchar"),
        charstring(1 - bias, "callsubr", "endchar"),
        charstring(0 - bias, "callsubr", "endchar"),
        # The mask bytes would read as numbers if they were not skipped.
        charstring(*stems8, "hstem", "hintmask", b"\xf7", *box, "endchar"),
        charstring(*stems8, "hstemhm", 200, 20, "hintmask", b"\xf7\xf7", *box, "endchar"),
        charstring(200, "random", "mul", 100, *BOX, "endchar"),
        charstring(*box),
        charstring(777, 100, "hmoveto", 500, "vlineto", 500, "hlineto", -500, "vlineto", "endchar"),
        charstring(11 - bias, "callsubr", "endchar"),
        charstring(100, 100, "rmoveto", *([10, 0, 0, 10] * 11), 10, 0, 0, -10, "rlineto", "endchar"),
        charstring(100, 100, "rmoveto", *([10, 0, 0, 10] * 11), 10, 0, 0, -10, 0, "rlineto", "endchar"),
        charstring(100, 300, "rmoveto",
                   100, 100, 100, 100, 100, 0, 100, 0, 100, -100, 100, -100, 50, "flex",
                   100, 100, -100, 100, 100, 100, 100, "hflex",
                   100, 50, 100, 50, 100, 100, 100, -50, 100, "hflex1",
                   -100, -100, -100, -100, -100, 0, -100, 0, -100, 100, -200, "flex1",
                   -600, "vlineto", "endchar"),
    ]
    assert len(cs) == len(CFF_OUTLINE_GLYPHS)
    # The charstrings seed the interpreter's fuzz target, which runs them
    # without subroutines.
    os.makedirs(CHARSTRING_SEEDS, exist_ok=True)
    for name, data in zip(CFF_OUTLINE_GLYPHS[1:], cs[1:]):
        with open(os.path.join(CHARSTRING_SEEDS, name), "wb") as f:
            f.write(data)
    cff = cff_table(len(cs), charstrings=cs, local_subrs=subrs)
    font = cff_font("cff_charstrings.otf", cff, glyphs=CFF_OUTLINE_GLYPHS)

    # CID-keyed: every glyph calls local subr 0, which only Font DICT 0 has
    # (glyphs 0-1 and 5-8 by FDSelect); glyphs 2-4 use Font DICT 1, which
    # has none, and there are no private subrs to fall back on.
    count = len(FACE_GLYPHS)
    cid = cff_table(count, cid=True, charstrings=[charstring(0 - bias, "callsubr", "endchar")] * count,
                    local_subrs=[charstring(*box, "return")])
    cff_font("cff_cid_outlines.otf", cid)
    return font


# --- fuzz seeds: a mode byte, the first table's length, then both tables -------

def table_bytes(font, tag):
    return font.reader[tag]


def seed(name, mode, first, second):
    os.makedirs(SEEDS, exist_ok=True)
    with open(os.path.join(SEEDS, name), "wb") as f:
        f.write(bytes([mode]) + struct.pack(">I", len(first)) + first + second)


def seed_face_corpus():
    # The fuzz target reads a whole font file; the small synthetic fonts
    # seed it, with one small packaged font added by hand.
    os.makedirs(FACE_SEEDS, exist_ok=True)
    for name in sorted(os.listdir(HERE)):
        if name.endswith((".ttf", ".otf")):
            with open(os.path.join(HERE, name), "rb") as src, open(os.path.join(FACE_SEEDS, name), "wb") as dst:
                dst.write(src.read())


# One-character fonts, each its own family, for the system font fallback's
# face list: font NN maps U+F0000 + NN * 128 (one private-use block each);
# the pair fonts map two characters of one block.
FALLBACK_COUNT = 33


def one_char_font(path, family, code_point):
    fb = new_font([".notdef", "g"], {code_point: "g"})
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    save(fb, path)


def make_fallback_fonts():
    os.makedirs(os.path.join(HERE, "fallback"), exist_ok=True)
    for n in range(FALLBACK_COUNT):
        one_char_font(os.path.join("fallback", "fallback_%02d.ttf" % n), "Vesk Fallback %02d" % n, 0xF0000 + n * 128)
    one_char_font(os.path.join("fallback", "pair_a.ttf"), "Vesk Pair A", 0xF4000)
    one_char_font(os.path.join("fallback", "pair_b.ttf"), "Vesk Pair B", 0xF4001)


# COLR v0 with layers that overlap: U+E000 paints a white (0xFFFF) square
# then a red bar inside it, U+E001 the bar then the square, U+E002 has only
# layers without outlines, U+E003 names palette index 9 of a 2-entry palette.
def make_colour_v0():
    order = [".notdef", "square", "bar", "blank", "bar_on_top", "square_on_top", "empty_layers", "clamped"]
    fb = new_font(order, {0xE000: "bar_on_top", 0xE001: "square_on_top", 0xE002: "empty_layers",
                          0xE003: "clamped"})
    pen = TTGlyphPen(None)
    pen.moveTo((200, 0))
    pen.lineTo((200, 700))
    pen.lineTo((300, 700))
    pen.lineTo((300, 0))
    pen.closePath()
    glyf = fb.font["glyf"]
    glyf["bar"] = pen.glyph()
    glyf["blank"] = empty_glyph()
    layers = {
        "bar_on_top": [("square", 0xFFFF), ("bar", 0)],
        "square_on_top": [("bar", 0), ("square", 0xFFFF)],
        "empty_layers": [("blank", 0), ("blank", 1)],
        "clamped": [("square", 9)],
    }
    fb.font["COLR"] = buildCOLR(layers, version=0)
    fb.font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]])
    font = save(fb, "colour_v0.ttf")
    assert font["COLR"].version == 0
    # The same glyphs over a palette without entries.
    fb.font["CPAL"] = buildCPAL([[]])
    save(fb, "colour_v0_no_entries.ttf")
    return font


def main():
    layout = make_layout()
    cycle = make_cycle()
    growth = make_growth()
    fanout = make_fanout()
    colour = make_colour_layers()
    bitmaps = make_colour_bitmaps()
    one_strike = make_one_strike()
    make_face_fixtures()
    make_glyph_outlines()
    make_cff_charstrings()
    make_fallback_fonts()
    make_colour_v0()
    seed_face_corpus()
    seed("layout-gsub", 0, table_bytes(layout, "GSUB"), table_bytes(layout, "GDEF"))
    seed("layout-gpos", 1, table_bytes(layout, "GPOS"), table_bytes(layout, "GDEF"))
    seed("cycle-gsub", 0, table_bytes(cycle, "GSUB"), b"")
    seed("growth-gsub", 0, table_bytes(growth, "GSUB"), b"")
    seed("fanout-gsub", 0, table_bytes(fanout, "GSUB"), b"")
    seed("colour-layers", 2, table_bytes(colour, "COLR"), table_bytes(colour, "CPAL"))
    seed("colour-bitmaps", 3, table_bytes(bitmaps, "CBLC"), table_bytes(bitmaps, "CBDT"))
    seed("colour-bitmap-one-strike", 3, table_bytes(one_strike, "CBLC"), table_bytes(one_strike, "CBDT"))


if __name__ == "__main__":
    main()
