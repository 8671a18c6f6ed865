"""What the soak has the simulator send: valid indications, garbage lines whose
fate is known in advance (read and ignored), and garbage lines that end a
round because they may drop the link. Every choice comes from one seeded
random.Random, so a seed replays the same soak."""

# Headers the application's parser knows; a line starting with any other two
# ASCII bytes is read as an unknown message and ignored.
KNOWN_HEADERS = {"OK", "PL", "AD", "AM", "LA", "ST", "BM", "BN", "FN", "ER", "AC", "LF", "VR", "FT"}

# Connected-state indications that change nothing on the link: no ST=04/06
# (those start a device-list refresh) and no FN entry (the list would grow).
INDICATIONS = (["AC=03", "AC=01", "AC=06,C4,01A4", "AC=0A,B0,0320", "ST=01", "ST=02", "ST=05", "OK", "ER=02"]
               + [f"LA={v:02X}" for v in range(7)] + [f"FT={v:02X}" for v in range(8)])

# Burst lines: codec and LE Audio indications only.
BURST_LINES = ["AC=03", "LA=01", "AC=06,C4,01A4", "LA=00", "AC=0A,B0,0320", "LA=02"]

# Lines fit to be cut in parts and left unfinished by an unplug.
SPLIT_LINES = ["AC=06,C4,01A4", "AC=0A,B0,0320", "LA=03", "ST=05", "FT=07"]


_ASCII = [b for b in range(0x80) if b not in (0x0D, 0x0A)]
_BYTES = [b for b in range(0x100) if b not in (0x0D, 0x0A)]


def raw_command(data):
    """The simulator command that sends `data` and CR LF as one line."""
    return "raw " + " ".join(f"{b:02X}" for b in data + b"\r\n")


def ignored_garbage(rng):
    """Random bytes below 0x80, no CR or LF, 2 to 60 of them, that do not begin
    with a known header: the parser makes an unknown message of them."""
    while True:
        data = bytes(rng.choice(_ASCII) for _ in range(rng.randint(2, 60)))
        if data[:2].decode("ascii") not in KNOWN_HEADERS:
            return data


def _binary_garbage(rng):
    head = rng.randint(0x80, 0xFF)
    rest = bytes(rng.choice(_BYTES) for _ in range(rng.randint(0, 40)))
    return bytes([head]) + rest


# Garbage that ends a round: (name, commands). Each may drop the link (a parse
# error resets at once; a line the parser makes nothing of ends the read loop
# and reconnects two passes later), or be read and ignored (the simulator's
# random bytes may begin with two ASCII bytes).
_FINAL_GARBAGE = [
    ("ffline", lambda rng: ["ffline"]),
    ("crlf", lambda rng: ["crlf"]),
    ("badutf8", lambda rng: [rng.choice(["badutf8", "badutf8 BN"])]),
    ("sim garbage", lambda rng: [f"garbage {rng.randint(1, 80)}", "crlf"]),
    ("binary", lambda rng: [raw_command(_binary_garbage(rng))]),
    ("one byte", lambda rng: [raw_command(bytes([rng.randint(0x21, 0x7E)]))]),
    ("cut short", lambda rng: ["send " + rng.choice(["AC", "AC=", "ST=0", "FT=G1", "LA=0", "FN=00,1122", "ER=x1"])]),
]


def final_garbage(rng):
    """(name, simulator commands) of one garbage line that may drop the link."""
    name, make = rng.choice(_FINAL_GARBAGE)
    return name, make(rng)


def link_dropping_garbage(rng):
    """(name, simulator commands) of one garbage line that certainly drops the link."""
    return rng.choice([("ffline", ["ffline"]), ("crlf", ["crlf"]), ("badutf8", ["badutf8"])])


class Round:
    """Lines sent in one go while connected: valid indications and ignorable
    garbage, mixed, each certainly read and handled, then maybe one final
    garbage line."""

    def __init__(self, commands, handled, garbage, valid, final=None):
        self.commands = commands
        self.handled = handled  # lines certainly read and handled, in order
        self.garbage = garbage  # garbage lines, the final one included
        self.valid = valid
        self.final = final  # name of the final garbage line, or None


def plan_round(rng, garbage_budget, final_chance=0.25):
    """One round of at most `garbage_budget` (>= 1) garbage lines."""
    count = rng.randint(1, min(15, garbage_budget))
    final = rng.random() < final_chance
    ignorable = count - 1 if final else count
    items = [("garbage", raw_command(ignored_garbage(rng))) for _ in range(ignorable)]
    items += [("valid", "send " + rng.choice(INDICATIONS)) for _ in range(rng.randint(0, 8))]
    rng.shuffle(items)
    commands = [command for _, command in items]
    name = None
    if final:
        name, final_commands = final_garbage(rng)
        commands += final_commands
    valid = sum(1 for kind, _ in items if kind == "valid")
    return Round(commands, len(items), count, valid, name)
