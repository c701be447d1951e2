#!/usr/bin/env python3
"""Writes the stream a player must send for a Standard MIDI File, decoded by
midicsv (Debian's midicsv package), not by Tembro.

    tests/data/golden/make_golden.py FILE.mid > tests/data/golden/FILE.txt
    tests/data/golden/make_golden.py --all CORPUS_DIR   # remakes every list here
    tests/data/golden/make_golden.py --check CORPUS_DIR # compares every list here
                                                        # with a fresh one (a test)

Output: comment lines beginning with "#", then one line per message,
"MICROSECONDS HEX HEX HEX", the time from the start of the piece rounded down
to a whole microsecond and the message's bytes without running status.

What counts as the stream:
- Channel messages only (note off/on, key pressure, controller, program,
  channel pressure, pitch bend); meta events and system exclusive are not
  sent. A Note On with velocity 0 stays a Note On.
- Time: every Set Tempo event of any track applies from its tick on, to all
  tracks (500000 us a quarter note before the first); metric divisions only.
- Order: by tick; at the same tick, the lower track first, and within one
  track the file's order. This is a stable merge of the tracks, which is
  the order the player keeps (the tests compare message by message).
"""
import os
import subprocess
import sys
from fractions import Fraction

STATUS = {"Note_off_c": 0x80, "Note_on_c": 0x90, "Poly_aftertouch_c": 0xA0,
          "Control_c": 0xB0, "Program_c": 0xC0, "Channel_aftertouch_c": 0xD0,
          "Pitch_bend_c": 0xE0}


def stream(path):
    csv = subprocess.run(["midicsv", path], check=True, capture_output=True,
                         text=True, encoding="latin-1").stdout
    division = None
    tempos = []   # (tick, microseconds a quarter note)
    events = []   # (tick, track, index, bytes)
    for index, line in enumerate(csv.splitlines()):
        fields = [f.strip() for f in line.split(",")]
        if len(fields) < 3:
            continue
        track, tick, kind = int(fields[0]), int(fields[1]), fields[2]
        args = fields[3:]
        if kind == "Header":
            division = int(args[2])
            if division >= 0x8000:
                sys.exit(f"{path}: time code divisions are not handled")
        elif kind == "Tempo":
            tempos.append((tick, int(args[0])))
        elif kind in STATUS:
            nums = [int(a) for a in args]
            status = STATUS[kind] | nums[0]
            if kind == "Pitch_bend_c":
                data = [nums[1] & 0x7F, nums[1] >> 7]
            else:
                data = nums[1:]
            events.append((tick, track, index, [status] + data))
    tempos.sort(key=lambda t: t[0])  # stable: a later one at the same tick wins
    events.sort(key=lambda e: (e[0], e[1], e[2]))

    def micros(tick):
        t, last_tick, tempo = Fraction(0), 0, 500000
        for at, value in tempos:
            if at >= tick:
                break
            t += Fraction((at - last_tick) * tempo, division)
            last_tick, tempo = at, value
        return t + Fraction((tick - last_tick) * tempo, division)

    return [(int(micros(e[0])), e[3]) for e in events]


def write(path, out):
    name = os.path.basename(path)
    out.write(f"# {name}: the player's stream, made by make_golden.py from midicsv\n")
    for us, msg in stream(path):
        out.write(f"{us} " + " ".join(f"{b:02X}" for b in msg) + "\n")


# The corpus files the end-to-end tests play.
FILES = [
    "abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid",
    "mma___usr_share_doc_mma_examples_solo_solo.mid",
    "mma___usr_share_doc_mma_examples_rndset_rndchords.mid",
    "freedoom__musics_d_e2m5.mid",
]

def check(corpus):
    """Exit status 0 when every committed list equals a fresh one, 1 when one
    differs, 77 (a skip) when midicsv or the corpus is missing, unless
    TEMBRO_REQUIRE_ALL=1 makes that a failure."""
    import io
    import shutil
    missing = None
    if shutil.which("midicsv") is None:
        missing = "midicsv is not installed (Debian's midicsv package)"
    elif not os.path.isdir(os.path.join(corpus, "real")):
        missing = f"no corpus at {corpus}"
    if missing:
        print(missing)
        return 1 if os.environ.get("TEMBRO_REQUIRE_ALL") == "1" else 77
    here = os.path.dirname(os.path.abspath(__file__))
    committed = sorted(f for f in os.listdir(here) if f.endswith(".txt"))
    expected = sorted(os.path.splitext(n)[0] + ".txt" for n in FILES)
    status = 0
    if committed != expected:
        print(f"the lists here are {committed}, FILES names {expected}")
        status = 1
    for name in FILES:
        txt = os.path.splitext(name)[0] + ".txt"
        fresh = io.StringIO()
        write(os.path.join(corpus, "real", name), fresh)
        try:
            with open(os.path.join(here, txt)) as f:
                old = f.read()
        except OSError as e:
            print(f"{txt}: {e}")
            status = 1
            continue
        if old != fresh.getvalue():
            old_lines, new_lines = old.splitlines(), fresh.getvalue().splitlines()
            first = next((i for i, (a, b) in enumerate(zip(old_lines, new_lines)) if a != b),
                         min(len(old_lines), len(new_lines)))
            print(f"{txt}: differs from midicsv's reading at line {first + 1} "
                  f"({len(old_lines)} lines here, {len(new_lines)} fresh)")
            status = 1
        else:
            print(f"{txt}: {len(old.splitlines())} lines, as midicsv reads the file")
    return status


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "--all":
        here = os.path.dirname(os.path.abspath(__file__))
        for name in FILES:
            with open(os.path.join(here, os.path.splitext(name)[0] + ".txt"), "w") as f:
                write(os.path.join(sys.argv[2], "real", name), f)
    elif len(sys.argv) == 2:
        write(sys.argv[1], sys.stdout)
    else:
        sys.exit(__doc__)
