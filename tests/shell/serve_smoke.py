#!/usr/bin/env python3
"""Runs `<command> --serve`, checks its one URL line, calls Status with the
token, checks that calls without it or from a foreign host or origin get 403,
then closes the launcher through Close and expects exit status 0."""
import getpass
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

EXPECTED_KEYS = ["ready", "busy", "running", "phase", "game", "client", "account", "server",
                 "launcher", "settings", "news", "firstRun", "configReset"]


def call(base, op, headers):
    req = urllib.request.Request(base + "/bridge/" + op, data=b"[]", method="POST",
                                 headers={"Content-Type": "application/json", **headers})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def main():
    env = dict(os.environ)
    data = tempfile.mkdtemp(prefix="hm-serve-")
    env["LOCALAPPDATA"] = data
    env["XDG_CONFIG_HOME"] = data
    # Wine sets LOCALAPPDATA from its prefix whatever the caller gives: there
    # the prefix's own folder is the data folder.
    if "wine" in os.path.basename(sys.argv[1]):
        prefix = os.environ.get("WINEPREFIX") or os.path.join(
            os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))), "build", "windows",
            "wineprefix")
        data = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local")
    # No manifest is served there: the start-up refresh stays on loopback.
    os.makedirs(os.path.join(data, "Hollowmarch"), exist_ok=True)
    with open(os.path.join(data, "Hollowmarch", "config.json"), "w") as f:
        json.dump({"settings": {"manifestUrl": "http://127.0.0.1:1/client/manifest.json"}}, f)
    proc = subprocess.Popen(sys.argv[1:] + ["--serve"], stdout=subprocess.PIPE, env=env, text=True)
    try:
        line = proc.stdout.readline().rstrip("\r\n")
        m = re.fullmatch(r"HOLLOWMARCH_SERVE_URL=http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})", line)
        assert m, "bad URL line: %r" % line
        port, token = m.group(1), m.group(2)
        base = "http://127.0.0.1:" + port
        status, body = call(base, "Status", {"X-Hollowmarch-Token": token})
        assert status == 200, (status, body)
        state = json.loads(body)
        # The fault keys (with the network's hint) come first once the start-up
        # refresh has found no manifest.
        keys = [k for k in state if k not in ("error", "detail", "kind", "hint")]
        assert keys == EXPECTED_KEYS, list(state.keys())
        assert state["news"] is None
        assert state["server"]["state"] in ("checking", "unknown") and state["server"]["pingMs"] == -1
        assert state["server"]["players"] == -1
        assert state["account"]["mode"] == "none"
        assert state["launcher"]["version"] == "1.5.0"
        assert state["launcher"]["manifestUrl"] == "http://127.0.0.1:1/client/manifest.json", state["launcher"]
        for name, headers in [("no token", {}),
                              ("foreign origin", {"X-Hollowmarch-Token": token,
                                                  "Origin": "http://evil.example"}),
                              ("foreign host", {"X-Hollowmarch-Token": token,
                                                "Host": "evil.example:" + port})]:
            status, _ = call(base, "Close", headers)
            assert status == 403, (name, status)
        assert proc.poll() is None, "a refused Close ended the launcher"
        status, _ = call(base, "Close", {"X-Hollowmarch-Token": token})
        assert status == 200
        rest = proc.stdout.read()
        assert rest.strip() == "", "more than one line on standard output: %r" % rest
        assert proc.wait(timeout=60) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
    print("ok")


if __name__ == "__main__":
    main()
