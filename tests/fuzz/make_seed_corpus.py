#!/usr/bin/env python3
"""Writes the seed corpus of saved states into tests/fuzz/corpus/ (run it from anywhere).

A saved state is JUCE's binary XML wrapper: the magic number 0x21324356 and the length of the text
(both 32-bit little-endian), then the XML on one line and a terminating zero, exactly as
copyXmlToBinary writes it. The seeds are real states with various values, states with odd values
and shapes, foreign roots, truncated blobs and the header with garbage behind it. Files found by
the fuzzer (named after what they caught) are added to the same folder by hand and not written here.
"""

import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
MAGIC = 0x21324356
HEADER = '<?xml version="1.0" encoding="UTF-8"?>'


def wrap(text, declared_length=None):
    return wrap_bytes(text.encode("utf-8"), declared_length)


def wrap_bytes(text, declared_length=None):
    length = len(text) if declared_length is None else declared_length
    return struct.pack("<II", MAGIC, length & 0xFFFFFFFF) + text + b"\0"


def state(release="62.0", bypass="0.0"):
    """A state with the given value texts, laid out as the processor saves it."""
    return wrap(HEADER + ' <PARAMETERS><PARAM id="bypass" value="%s"/><PARAM id="release" value="%s"/></PARAMETERS>'
                % (bypass, release))


def real_state(release_ms, bypassed):
    """What the processor saves for these values: floats written as the shortest double text."""
    as_float = struct.unpack("<f", struct.pack("<f", release_ms))[0]
    return state(repr(as_float), "1.0" if bypassed else "0.0")


def params(inner, root="PARAMETERS", attributes=""):
    return wrap(HEADER + " <%s%s>%s</%s>" % (root, attributes, inner, root))


def seeds():
    default = real_state(62.0, False)
    yield "valid-default", default
    yield "valid-release10-bypassed", real_state(10.0, True)
    yield "valid-release300", real_state(300.0, False)
    yield "valid-release123.4-bypassed", real_state(123.4, True)
    yield "valid-release47.2", real_state(47.2, False)
    yield "valid-editor-size-150", params('<PARAM id="bypass" value="0.0"/><PARAM id="release" value="62.0"/>',
                                          attributes=' editorSize="150"')
    yield "odd-editor-size-unknown", params('<PARAM id="release" value="80.0"/>', attributes=' editorSize="175"')
    yield "odd-editor-size-text", params('<PARAM id="release" value="80.0"/>', attributes=' editorSize="huge&amp;"')
    yield "valid-no-declaration", wrap('<PARAMETERS><PARAM id="release" value="250.0"/><PARAM id="bypass" value="1.0"/></PARAMETERS>')

    yield "odd-release-off-grid", state("55.55", "0.0")
    yield "odd-release-above-range", state("1000", "0.0")
    yield "odd-release-negative", state("-5", "0.0")
    yield "odd-release-nan", state("nan", "0.0")
    yield "odd-release-inf", state("inf", "1.0")
    yield "odd-release-minus-inf", state("-inf", "0.0")
    yield "odd-release-huge-exponent", state("1e400", "0.0")
    yield "odd-release-text", state("fast", "0.0")
    yield "odd-release-empty", state("", "0.0")
    yield "odd-bypass-half", state("62.0", "0.5")
    yield "odd-bypass-two", state("62.0", "2")
    yield "odd-bypass-minus-one", state("62.0", "-1")
    yield "odd-bypass-nan", state("62.0", "NaN")
    yield "odd-only-release", params('<PARAM id="release" value="80.0"/>')
    yield "odd-only-bypass", params('<PARAM id="bypass" value="1.0"/>')
    yield "odd-no-params", params("")
    yield "odd-param-without-value", params('<PARAM id="release"/><PARAM id="bypass"/>')
    yield "odd-duplicate-ids", params('<PARAM id="release" value="20.0"/><PARAM id="release" value="200.0"/>')
    yield "odd-unknown-id", params('<PARAM id="threshold" value="-20"/><PARAM id="release" value="90.0"/>')
    yield "odd-extra-children", params('<PARAM id="release" value="70.0"/><EDITOR width="500"><X/></EDITOR>')
    yield "odd-nested-param", params('<PARAM id="release" value="70.0"><PARAM id="bypass" value="1.0"/></PARAM>')
    yield "odd-text-content", params('hello<PARAM id="release" value="70.0"/>&amp;&#x41;')
    yield "odd-deep-nesting", params("<A>" * 2000 + "</A>" * 2000)
    yield "odd-lower-case-root", params('<PARAM id="release" value="70.0"/>', root="parameters")

    yield "foreign-root", wrap(HEADER + ' <OtherPluginState gain="0.5"><PARAM id="release" value="20.0"/></OtherPluginState>')
    yield "foreign-raw-xml-without-header", (HEADER + ' <PARAMETERS><PARAM id="release" value="20.0"/></PARAMETERS>').encode()
    yield "foreign-vst2-chunk", b"CcnK" + bytes(range(60))
    yield "empty", b""

    yield "truncated-in-header", default[:6]
    yield "truncated-after-header", default[:8]
    yield "truncated-in-xml", default[:60]
    yield "truncated-before-root-end", default[:-16]
    yield "truncated-length-too-long", wrap(HEADER + ' <PARAMETERS><PARAM id="release" value="30.0"/></PARAMETERS>',
                                            declared_length=100000)
    yield "truncated-length-zero", wrap(HEADER + " <PARAMETERS/>", declared_length=0)
    yield "truncated-length-negative", wrap(HEADER + " <PARAMETERS/>", declared_length=0xFFFFFFF0)

    rng = random.Random(2024)
    yield "garbage-after-header", struct.pack("<II", MAGIC, 200) + bytes(rng.randrange(256) for _ in range(200))
    yield "garbage-invalid-utf8-value", wrap_bytes(
        HEADER.encode() + b' <PARAMETERS><PARAM id="release" value="\xff\xfe62"/></PARAMETERS>')
    yield "garbage-no-magic", bytes(rng.randrange(256) for _ in range(64))


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(CORPUS, name + ".state"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
