"""The variable-length numbers of BPS and UPS, for the seed-corpus scripts."""


def number(v):
    out = b""
    while True:
        x = v & 0x7F
        v >>= 7
        if v == 0:
            return out + bytes([0x80 | x])
        out += bytes([x])
        v -= 1
