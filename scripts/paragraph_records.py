#!/usr/bin/env python3
"""Rich-text records of paragraphs for the benchmarks and tests of whole
documents: a paragraph definition, then paragraphs of about 300 bytes of the
given words until about SIZE bytes of text are written, every seventh word
bold and every eleventh italic.

    paragraph_records.py OUT SIZE --corpus DIR   the words of the corpus's items
    paragraph_records.py OUT SIZE --words FILE   the words of FILE (bytes, split at blanks)
"""
import base64
import glob
import os
import struct
import sys


def corpus_words(corpus):
    """The words of the text records of the corpus's items, in the characters
    that need no escaping."""
    keep = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:?!()'-/")
    words = []
    for path in sorted(glob.glob(os.path.join(corpus, 'cd', '*', 'b64', '*.b64'))):
        data, at = base64.b64decode(open(path, 'rb').read()), 0
        while at + 4 <= len(data):
            word = data[at + 1] == 0xFF
            signature = 0xFF00 | data[at] if word else data[at]
            length = struct.unpack_from('<H', data, at + 2)[0] if word else \
                struct.unpack_from('<I', data, at + 2)[0] if data[at + 1] == 0 else data[at + 1]
            if length < 2 or at + length > len(data):
                break
            if signature == 0xFF85 and length > 8:
                words += bytes(c if c in keep else 32 for c in data[at + 8:at + length]).split()
            at += length + (length & 1)
    return words


def text(run, kind):
    body = bytes([1, kind, 0, 10]) + run
    return struct.pack('<HH', 0xFF85, 4 + len(body)) + body + b'\0' * (len(body) & 1)


def records(words, size):
    definition = bytearray(70)
    struct.pack_into('<HHH', definition, 0, 0xFF82, 70, 1)
    struct.pack_into('<H', definition, 14, 1440)
    struct.pack_into('<H', definition, 18, 1440)
    out, total, n = bytearray(definition), 0, 0
    while total < size:
        out += b'\x81\x02\x83\x04\x01\x00'
        plain, length = [], 0
        while length < 300:
            w = words[n % len(words)]
            n += 1
            kind = 1 if n % 7 == 0 else 2 if n % 11 == 0 else 0
            if kind:
                if plain:
                    out += text(b' '.join(plain) + b' ', 0)
                out += text(w + b' ', kind)
                plain = []
            else:
                plain.append(w)
            length += len(w) + 1
        if plain:
            out += text(b' '.join(plain) + b' ', 0)
        total += length
    return out


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ('--corpus', '--words'):
        sys.exit(__doc__)
    out, size, source = sys.argv[1], int(sys.argv[2]), sys.argv[4]
    words = corpus_words(source) if sys.argv[3] == '--corpus' else open(source, 'rb').read().split(b' ')
    open(out, 'wb').write(records(words, size))


if __name__ == '__main__':
    main()
