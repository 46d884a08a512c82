#!/usr/bin/env python3
"""Runs the program on a sample game, without the real game and without internet.

Makes a temporary folder with a game root (a Retail and a Classic Era client with a handful of
addons, one of them a development copy), a data folder whose settings point at that game, and a
small stand-in for the WoWInterface site on 127.0.0.1 that knows the sample addons (two of them have
newer versions there, with downloadable archives). The program reaches the stand-in through its
development variables. Everything is removed when the program ends.

Usage: demo.py PROGRAM [program arguments...]
"""
import hashlib
import io
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlparse

HOSTS = ["api.mmoui.com", "cdn.wowinterface.com", "www.wowinterface.com"]
# The other sites' hosts: the demo sends them to a closed port, so it never goes out.
OTHER_HOSTS = ["api.curseforge.com", "www.curseforge.com", "edge.forgecdn.net", "mediafilez.forgecdn.net",
               "addons.wago.io", "api.tukui.org", "api.github.com", "github.com", "raw.githubusercontent.com",
               "codeload.github.com", "objects.githubusercontent.com"]
NOW_MS = int(time.time() * 1000)
DAY_MS = 86_400_000

# Addons of the sample game: folder -> .toc fields. Names are made up for the demo.
RETAIL = {
    "HotkeyHalo": {"Title": "Hotkey Halo", "Version": "v2.8.1", "Author": "Brindlewick",
                   "Notes": "Highlights the key you just pressed", "X-WoWI-ID": "24871"},
    "HotkeyHalo_Config": {"Title": "Hotkey Halo Config", "Version": "v2.8.1", "Dependencies": "HotkeyHalo"},
    "QLP_Core": {"Title": "Quest Log Plus", "Version": "r112", "Author": "Orrin",
                 "Notes": "A roomier quest log with zone groups", "X-WoWI-ID": "9034"},
    "BagSortPlus": {"Title": "Bag Sort Plus", "Version": "1.4.0", "Author": "Maelis",
                    "Notes": "Sorts bags and the bank in one click", "X-WoWI-ID": "31002"},
    "RaidPing": {"Title": "Raid Ping", "Version": "3.1", "Author": "Tallow",
                 "Notes": "Pings the raid when a boss timer fires", "X-WoWI-ID": "28840"},
    "MapNotes": {"Title": "Map Notes", "Version": "1.0", "Author": "Cartographer",
                 "Notes": "Pins your own notes to the world map"},
}
CLASSIC = {
    "QuickLoot": {"Title": "Quick Loot", "Version": "1.15.2", "Author": "Fenwick",
                  "Notes": "Loots everything with one click", "X-WoWI-ID": "17003"},
    "ThreatBar": {"Title": "Threat Bar", "Version": "0.9.4", "Author": "Oakheart", "X-WoWI-ID": "17004"},
}

# What the stand-in site knows: id -> (name, author, latest version, folders, days since upload).
SITE = {
    "24871": ("Hotkey Halo &amp; Friends", "Brindlewick", "v2.8.3", ["HotkeyHalo", "HotkeyHalo_Config"], 3),
    "9034": ("Quest Log Plus", "Orrin", "r112", ["QLP_Core"], 40),
    "31002": ("Bag Sort Plus", "Maelis", "1.4.0", ["BagSortPlus"], 12),
    "28840": ("Raid Ping", "Tallow", "3.2", ["RaidPing"], 1),
    "17003": ("Quick Loot", "Fenwick", "1.15.2", ["QuickLoot"], 90),
    "17004": ("Threat Bar", "Oakheart", "0.9.5", ["ThreatBar"], 6),
}
INTERFACE = {"_retail_": "110005", "_classic_era_": "11504"}


def toc_text(fields, interface):
    lines = [f"## Interface: {interface}"] + [f"## {k}: {v}" for k, v in fields.items()]
    return "\n".join(lines) + "\n"


def make_game(root):
    build = ("Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|"
             "CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|"
             "Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0\n"
             "eu|1|0|0|0||tpr/wow||||||11.0.5.57689||wow\n"
             "eu|1|0|0|0||tpr/wow||||||1.15.4.56573||wow_classic_era\n")
    root.mkdir(parents=True)
    (root / ".build.info").write_text(build)
    for client, exe, addons in (("_retail_", "Wow.exe", RETAIL), ("_classic_era_", "WowClassic.exe", CLASSIC)):
        (root / client).mkdir()
        (root / client / exe).write_bytes(b"MZ")
        for folder, fields in addons.items():
            d = root / client / "Interface" / "AddOns" / folder
            d.mkdir(parents=True)
            (d / f"{folder}.toc").write_text(toc_text(fields, INTERFACE[client]))
            (d / f"{folder}.lua").write_text(f"-- {fields['Title']}\n")
    # A development copy: a git working copy, which the program never touches.
    dev = root / "_retail_" / "Interface" / "AddOns" / "MyDevTools"
    (dev / ".git").mkdir(parents=True)
    (dev / "MyDevTools.toc").write_text(toc_text({"Title": "My Dev Tools", "Version": "0.0.1-dev", "Author": "you"},
                                                  INTERFACE["_retail_"]))


def entry(uid):
    name, author, version, folders, days = SITE[uid]
    return {
        "UID": uid, "UICATID": "19", "UIVersion": version, "UIDate": NOW_MS - days * DAY_MS,
        "UIName": name, "UIAuthorName": author,
        "UIFileInfoURL": f"https://www.wowinterface.com/downloads/info{uid}",
        "UIDownloadTotal": "48213", "UIDownloadMonthly": "311", "UIFavoriteTotal": "92",
        "UICompatibility": [{"version": "11.0.5", "name": "The War Within"}, {"version": "1.15.4", "name": "Classic"}],
        "UIDir": folders, "UIIMG_Thumbs": None, "UIIMGs": None, "UISiblings": None, "UIDonationLink": "",
    }


def archive(uid):
    _, _, version, folders, _ = SITE[uid]
    fields = {**RETAIL, **CLASSIC}
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for folder in folders:
            f = dict(fields.get(folder, {"Title": folder}))
            f["Version"] = version
            interface = "11504" if folder in CLASSIC else "110005"
            z.writestr(f"{folder}/{folder}.toc", toc_text(f, interface))
            z.writestr(f"{folder}/{folder}.lua", f"-- {f['Title']} {version}\n")
    return buf.getvalue()


def details(uid):
    e = entry(uid)
    data = archive(uid)
    e.update({
        "UIMD5": hashlib.md5(data).hexdigest(), "UIFileName": f"{SITE[uid][3][0]}-{SITE[uid][2]}.zip",
        "UIDownload": f"https://cdn.wowinterface.com/downloads/getfile.php?id={uid}", "UIPending": "0",
        "UIDescription": "A sample addon of the demo.", "UIChangeLog": f"{SITE[uid][2]}: fixes and polish",
    })
    return e


class Site(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, kind="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        u = urlparse(self.path)
        if u.path == "/v3/game/WOW/filelist.json":
            return self.send(200, [entry(uid) for uid in SITE])
        if u.path == "/v3/game/WOW/categorylist.json":
            return self.send(200, [{"UICATID": "19", "UICATTitle": "Action Bar Mods", "UICATICON": "",
                                    "UICATFileCount": "4", "UICATParentIDs": ["0"]}])
        if u.path.startswith("/v3/game/WOW/filedetails/") and u.path.endswith(".json"):
            ids = u.path[len("/v3/game/WOW/filedetails/"):-len(".json")].split(",")
            found = [details(i) for i in ids if i in SITE]
            return self.send(200, found if found else {"ERROR": "No AddOn found."})
        if u.path == "/downloads/getfile.php":
            uid = parse_qs(u.query).get("id", [""])[0]
            if uid in SITE:
                return self.send(200, archive(uid), "application/zip")
        return self.send(404, {"ERROR": "not found"})


def certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7", "-subj", "/CN=Quorvane demo authority",
        "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={HOSTS[0]}", "-keyout", "site.key", "-out", "site.csr")
    (folder / "site.ext").write_text("subjectAltName=" + ",".join(f"DNS:{h}" for h in HOSTS) +
                                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "7",
        "-extfile", "site.ext", "-out", "site.pem")


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, args = sys.argv[1], sys.argv[2:]
    top = Path(tempfile.mkdtemp(prefix="quorvane-demo-"))
    try:
        game = top / "World of Warcraft"
        make_game(game)
        data = top / "data"
        data.mkdir()
        (data / "settings.json").write_text(json.dumps({"wowRoot": str(game)}, indent=2) + "\n")
        certs = top / "certs"
        certs.mkdir()
        certificates(certs)

        server = ThreadingHTTPServer(("127.0.0.1", 0), Site)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(certs / "site.pem", certs / "site.key")
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]

        env = dict(os.environ)
        env["QUORVANE_CONNECT_TO"] = ",".join([f"{h}:443:127.0.0.1:{port}" for h in HOSTS] +
                                              [f"{h}:443:127.0.0.1:1" for h in OTHER_HOSTS])
        env["QUORVANE_CA_FILE"] = str(certs / "ca.pem")
        print(f"Demo game: {game}", file=sys.stderr)
        print(f"Demo data: {data} (removed when the program ends)", file=sys.stderr)
        child = subprocess.Popen([program, "--data-dir", str(data), "--mcp-port", "0", *args], env=env)
        signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
        signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
        code = child.wait()
        server.shutdown()
        return code
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
