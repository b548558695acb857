#!/usr/bin/env python3
"""Writes a synthetic cloud catalogue document (and optionally its zip archive).

The document has the shape kestrix reads: a doc element holding one game element per game,
each with info, prop, down and download children, Chinese names, game-disk paths, torrent
strings and the attributes kestrix ignores. The output depends only on its arguments, so tests
and benchmarks can compare runs.

--game places a chosen game after the generated ones (repeatable): comma-separated key=value
pairs gid, name, gpath, torrent, idcver and gsize (bytes); gid is required, the others default
to "game<gid>", "game<gid>", no torrent, 1 and 0. No generated game takes a placed game's id.

--recent N --now T dates the first N generated games as added within the 90 days before T (a
week apart, from a day before T, updated within the hour after), so that a "recently added"
view of a catalogue read at T has rows; the rest of the document is as without them.

usage: gen_catalogue.py OUT.xml [--games 5000] [--seed 1] [--zip OUT.zip] [--version 7] [--recent N --now T]
                        [--game gid=8006,name=game8006,gpath=game8006,torrent=T,idcver=1,gsize=N]...
"""
import argparse
import random
import zipfile
from xml.sax.saxutils import quoteattr

SYLLABLES = "天龙八部征途魔兽世界英雄联盟穿越火线地下城与勇士梦幻西游剑侠情缘问道传奇永恒之塔"
CLASSES = ["网络游戏", "单机游戏", "休闲游戏", "棋牌游戏", "对战平台", "辅助工具"]


def name(r, lo, hi):
    return "".join(r.choice(SYLLABLES) for _ in range(r.randint(lo, hi)))


def updated(stamp, added, offset):
    """The cloud's update time: after the game's creation; for a recently added game within the
    hour after it was added (never in the future of the catalogue's clock)."""
    return stamp + offset if added is None else added + offset % 3600


def game(r, gid, added=None):
    title = name(r, 2, 8)
    folder = "%s\\%s" % (r.choice(CLASSES), title)
    size = r.randint(50, 80000) * 1024 * 1024 + r.randint(0, 1023)
    stamp = r.randint(1500000000, 1750000000)
    torrent = "%s-%d-%032x" % ("F%05d" % gid, stamp * 10000000, r.getrandbits(128))
    attrs = lambda **kw: " ".join("%s=%s" % (k, quoteattr(str(v))) for k, v in kw.items())
    return (
        "  <game %s>\n"
        "    <info %s/>\n"
        "    <prop %s/>\n"
        "    <down %s/>\n"
        "    <download %s/>\n"
        "  </game>\n"
    ) % (
        attrs(I=gid, A=r.randint(0, 500), P=r.choice("abcdefghijklmnopq"),
              D=r.choice([0] * 18 + [1, 2]), S=torrent if r.random() < 0.3 else "", V=r.randint(1, 9)),
        attrs(N=title, A=name(r, 1, 4), E=r.choice(["game.exe", "launcher.exe", "bin\\start.exe"]),
              P=folder, S=size, C=r.randint(0, 100000), D=stamp if added is None else added, M=name(r, 40, 120),
              T=r.randint(0, 9), F=r.randint(0, 3), W="http://www.example.com/%d" % gid),
        attrs(D=r.choice([0, 0, 1]), F="%d%%" % r.randint(0, 100),
              S=";".join("k%d=%d" % (i, r.randint(0, 999)) for i in range(r.randint(4, 16))),
              H=r.randint(0, 1), L=r.randint(0, 1), P=r.randint(0, 1), R="", T=r.randint(0, 5)),
        attrs(T=torrent, U=updated(stamp, added, r.randint(0, 10**7)), V=r.randint(1, 900), D=0, F="", M=name(r, 0, 6)),
        attrs(T="%032x" % r.getrandbits(128), U="http://cdn.example.com/%d/%s" % (gid, "x" * r.randint(100, 300)),
              V=r.randint(1, 900)),
    )


def placed(spec):
    fields = dict(pair.split("=", 1) for pair in spec.split(",") if pair)
    unknown = set(fields) - {"gid", "name", "gpath", "torrent", "idcver", "gsize"}
    if unknown or "gid" not in fields:
        raise argparse.ArgumentTypeError("bad --game %r" % spec)
    gid = int(fields["gid"])
    return {"gid": gid, "name": fields.get("name", "game%d" % gid), "gpath": fields.get("gpath", "game%d" % gid),
            "torrent": fields.get("torrent", ""), "idcver": int(fields.get("idcver", 1)),
            "gsize": int(fields.get("gsize", 0))}


def placed_game(g):
    attrs = lambda **kw: " ".join("%s=%s" % (k, quoteattr(str(v))) for k, v in kw.items())
    return (
        "  <game %s>\n"
        "    <info %s/>\n"
        "    <prop %s/>\n"
        "    <down %s/>\n"
        "  </game>\n"
    ) % (
        attrs(I=g["gid"], A=0, P="a", D=0, S=g["torrent"], V=g["idcver"]),
        attrs(N=g["name"], A=g["name"], E="game.exe", P=g["gpath"], S=g["gsize"], C=0, D=1700000000, M=""),
        attrs(D=0, F="0%", S=""),
        attrs(T=g["torrent"], U=1700000000, V=g["idcver"], D=0, F="", M=""),
    )


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--games", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--version", type=int, default=7)
    ap.add_argument("--zip")
    ap.add_argument("--game", type=placed, action="append", default=[])
    ap.add_argument("--recent", type=int, default=0)
    ap.add_argument("--now", type=int)
    a = ap.parse_args()
    if a.recent and a.now is None:
        ap.error("--recent needs --now")
    if not 0 <= a.recent <= 12:
        ap.error("--recent takes 0 to 12 games (a week apart within 90 days)")
    r = random.Random(a.seed)
    taken = {g["gid"] for g in a.game}
    ids = [gid for gid in r.sample(range(1000, 1000 + a.games * 4), a.games) if gid not in taken]
    parts = ['<?xml version="1.0" encoding="utf-8"?>\n<doc V="%d" T="full">\n' % a.version]
    added = {gid: a.now - (1 + 7 * i) * 86400 for i, gid in enumerate(ids[:a.recent])}
    parts += [game(r, gid, added.get(gid)) for gid in ids]
    parts += [placed_game(g) for g in a.game]
    parts.append("</doc>\n")
    data = "".join(parts).encode("utf-8")
    with open(a.out, "wb") as f:
        f.write(data)
    if a.zip:
        with zipfile.ZipFile(a.zip, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("game_info_list.xml", data)


if __name__ == "__main__":
    main()
