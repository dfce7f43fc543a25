# The key-symbol to virtual-key translation, written from the grouped table
# of the keyboard layout rather than from the program's arrays. Prints
# "keysym virtualkey" (hex) for every 16-bit key symbol that translates.
keypad = {
    0xFFB7: 103, 0xFFB8: 104, 0xFFB9: 105, 0xFFB4: 100, 0xFFB6: 102,
    0xFFB1: 97, 0xFFB2: 98, 0xFFB3: 99, 0xFFB0: 96, 0xFFAE: 110,
    0xFF95: 36, 0xFF97: 38, 0xFF9A: 33, 0xFF96: 37, 0xFF98: 39,
    0xFF9C: 35, 0xFF99: 40, 0xFF9B: 34, 0xFF9E: 45, 0xFF9F: 46,
}
general = {}
def put(symbols, vk):
    for s in symbols:
        assert s not in general, hex(s)
        general[s] = vk
for i in range(26):
    put([0x61 + i, 0x41 + i], 0x41 + i)
for i in range(10):
    put([0x30 + i], 0x30 + i)
for ch, vk in zip('!@#$%^&*()', [0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30]):
    put([ord(ch)], vk)
for chars, vk in [(';:', 0xBA), ('/?', 0xBF), ('`', 0xC0), ('[{', 0xDB), ('\\|', 0xDC),
                  (']}', 0xDD), ('\'"', 0xDE), ('\xa4~', 0xE2), ('-_', 0xBD), ('=+', 0xBB),
                  (',<', 0xBC), ('.>', 0xBE), (' ', 0x20)]:
    put([ord(c) for c in chars], vk)
put([0xFF1B], 27)
put([0xFF08], 8); put([0xFF09], 9)
put([0xFF0D, 0xFF8D], 13)
put([0xFFE5], 20)
put([0xFFE1], 160); put([0xFFE2], 161); put([0xFFE3], 162); put([0xFFE4], 163)
put([0xFFE9], 164); put([0xFFEA], 165); put([0xFFEB], 91); put([0xFFEC], 92)
for i in range(12):
    put([0xFFBE + i], 112 + i)
for i in range(9):
    put([0xFFCD + i], 127 + i)
put([0xFFCA, 0xFF61], 44); put([0xFFCB, 0xFF14], 145); put([0xFFCC, 0xFF13], 19)
put([0xFF0B, 0xFF7F], 144)
put([0xFF50, 0xFF58], 36); put([0xFF57], 35); put([0xFF55], 33); put([0xFF56], 34)
put([0xFF51], 37); put([0xFF52], 38); put([0xFF53], 39); put([0xFF54], 40)
put([0xFFFF], 46)
put([0xFF63, 0xFF6A, 0xFF9E], 45)
put([0xFF67], 93)
put([0xFFAF], 111); put([0xFFAA], 106); put([0xFFAD], 109); put([0xFFAB], 107)
for i in range(10):
    put([0xFFB0 + i], 96 + i)
put([0xFFAE], 110)
assert len(general) == 168, len(general)
for s in range(0x10000):
    vk = keypad.get(s, general.get(s))
    if vk is not None:
        print('%x %x' % (s, vk))
