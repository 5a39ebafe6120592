#!/usr/bin/env python3
"""hollowmarch-cli preflight and play end to end against the demo server.

The demo server (a native program) serves the manifest, the client files and a
stand-in SKSE64 archive whose loader records how it was started. The CLI runs
natively, or, with --wine, as hollowmarch-cli.exe under Wine. Natively the
terminal cases also run through a pseudo-terminal: the typed game folder and
Ctrl-C.

  play_e2e.py --cli CLI [--wine WINE_RUN] --demo DEMO --skse ARCHIVE
              --game-exe SKYRIMSE_EXE --client DEMO_CLIENT_DIR
"""
import argparse
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402
import fake_steam  # noqa: E402

ARGS = None
PHASES = ["manifest", "game", "verify", "download", "skse", "account", "settings"]


def native(path):
    return e2e.native(path, ARGS.wine)


def same_path(a, b):
    return e2e.same_path(a, b, ARGS.wine)


def Demo(skse=True):
    return e2e.DemoServer(ARGS.demo, *(["--skse", ARGS.skse] if skse else []))


class PlayEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hm-play-e2e-")
        self.appdata = os.path.join(self.work, "appdata")
        self.downloads = os.path.join(self.work, "Downloads")
        os.makedirs(self.appdata)
        os.makedirs(self.downloads)
        # Spaces and letters beyond ASCII, as a game folder may well have.
        self.game = self.new_game("Skyrim Special Edition ✓")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def new_game(self, name):
        game = os.path.join(self.work, name)
        os.makedirs(game)
        shutil.copy(ARGS.game_exe, os.path.join(game, "SkyrimSE.exe"))
        return game

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("HOLLOWMARCH_GAME_DIR", None)
        env.pop("HOLLOWMARCH_GAME_VERSION", None)
        env["LOCALAPPDATA"] = native(self.appdata)
        env["XDG_DOWNLOAD_DIR"] = self.downloads
        env["TMPDIR"] = self.work  # where the SKSE installer keeps its download
        env.update(extra)
        return env

    def command(self, *args):
        return e2e.cli_command(ARGS.cli, ARGS.wine, self.work, self.appdata, args)

    def cli(self, *args, **env):
        return subprocess.run(self.command(*args), env=self.env(**env), capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=180)

    def play(self, *args):
        return self.cli("play", "--game", native(self.game), "--url", self.demo.url, *args)

    def read(self, rel):
        with open(os.path.join(self.game, rel), "rb") as f:
            return f.read()

    def config(self):
        with open(os.path.join(self.appdata, "Hollowmarch", "config.json")) as f:
            return json.load(f)

    def phases(self, stderr):
        seen = []
        for line in stderr.splitlines():
            if line.startswith("["):
                phase = line[1:line.index("]")]
                if not seen or seen[-1] != phase:
                    seen.append(phase)
        return seen

    def wait_for(self, path, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    return f.read()
            time.sleep(0.1)
        self.fail("%s never appeared" % path)

    def test_play_installs_then_starts_then_downloads_nothing(self):
        first = self.play("--no-launch", "--json")
        self.assertEqual(first.returncode, 0, first.stderr)
        result = json.loads(first.stdout)["result"]
        client_files = []
        for root, _, files in os.walk(ARGS.client):
            for name in files:
                client_files.append(os.path.relpath(os.path.join(root, name), ARGS.client))
        self.assertEqual(result["changed"], len(client_files))
        self.assertFalse(result["launched"])
        self.assertEqual(result["identity"]["mode"], "local")
        self.assertTrue(same_path(result["gameDir"], native(self.game)), result["gameDir"])
        for rel in client_files:
            with open(os.path.join(ARGS.client, rel), "rb") as f:
                self.assertEqual(self.read(rel), f.read(), rel)
        for rel in ["skse64_loader.exe", "skse64_1_6_1170.dll",
                    "Data/Platform/Plugins/skymp5-client-settings.txt"]:
            self.assertTrue(os.path.exists(os.path.join(self.game, rel)), rel)
        self.assertFalse(os.path.exists(os.path.join(self.game, "loader-ran.txt")))
        self.assertEqual(self.phases(first.stderr), PHASES + ["done"])
        self.assertIn("[done] Done (no-launch)", first.stderr)
        self.assertEqual(self.config()["profileId"], result["identity"]["profileId"])

        second = self.play()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("0 file(s) downloaded", second.stdout)
        self.assertIn("Skyrim is starting", second.stdout)
        self.assertEqual(self.phases(second.stderr), PHASES[:3] + ["skse", "account", "settings",
                                                                   "launch", "done"])
        record = self.wait_for(os.path.join(self.game, "loader-ran.txt"))
        fields = dict(line.split("=", 1) for line in record.splitlines() if "=" in line)
        self.assertTrue(same_path(fields["cwd"], native(self.game)), record)
        self.assertEqual(fields["args"], "0", record)
        # Off the tool's console, in a process group of its own.
        self.assertEqual((fields["detached"], fields["newGroup"]), ("1", "1"), record)

    def test_call_runs_the_launchers_operations(self):
        for setting in (("manifest-url", self.demo.url), ("game-path", native(self.game))):
            r = self.cli("config", "set", *setting)
            self.assertEqual(r.returncode, 0, r.stderr)
        state = self.cli("call", "GetState")
        self.assertEqual(state.returncode, 0, state.stdout + state.stderr)
        state = json.loads(state.stdout)
        self.assertTrue(state["ready"] and state["game"]["found"], state)
        # The demo server without accounts: the PC's player ID is the one character.
        chosen = self.cli("call", "SelectCharacter", "123456789")
        self.assertEqual(chosen.returncode, 0, chosen.stdout + chosen.stderr)
        self.assertEqual(json.loads(chosen.stdout)["selectedId"], 123456789)
        self.assertEqual(self.config()["profileId"], 123456789)
        login = self.cli("call", "Login", "a@b.c", "secret")
        self.assertEqual(login.returncode, 1)
        self.assertEqual(json.loads(login.stdout)["kind"], "accounts-disabled")

        r = self.cli("call", "Play", "--events")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[-1], "{}")
        events = [(name, json.loads(payload)) for name, payload in
                  (line.split(" ", 1) for line in lines[:-1])]
        # The start-up refresh reports too; the job begins with its busy state.
        first = next(i for i, (name, p) in enumerate(events)
                     if name == "launcher:state" and p["busy"])
        job = events[first:]
        phases = []
        for name, p in job:
            if name == "launcher:progress" and (not phases or phases[-1] != p["phase"]):
                phases.append(p["phase"])
        self.assertEqual(phases, PHASES + ["launch", "done"])
        launched = [p for name, p in job if name == "launcher:launched"]
        self.assertEqual(len(launched), 1)
        self.assertGreater(launched[0]["at"], 1.6e12)
        self.assertEqual([p for name, p in events if name == "launcher:error"], [])
        self.wait_for(os.path.join(self.game, "loader-ran.txt"))

    def test_preflight_lists_a_blocked_mod_and_play_refuses(self):
        plugins = os.path.join(self.game, "Data", "SKSE", "Plugins")
        os.makedirs(plugins)
        with open(os.path.join(plugins, "HollowmarchSpeedhack.dll"), "wb") as f:
            f.write(b"MZ")
        pre = self.cli("preflight", "--game", native(self.game), "--url", self.demo.url, "--json")
        self.assertEqual(pre.returncode, 0, pre.stderr)
        out = json.loads(pre.stdout)
        self.assertEqual(out["blocked"], [{"file": "Data/SKSE/Plugins/HollowmarchSpeedhack.dll",
                                           "reason": "changes movement speed", "blocks": True,
                                           "matchedBy": "name"}])
        self.assertFalse(out["plan"]["upToDate"])
        self.assertGreater(out["plan"]["updateFiles"], 0)
        self.assertNotIn("fault", out)
        self.assertFalse(os.path.exists(os.path.join(self.game, "skse64_loader.exe")))

        play = self.play("--no-launch")
        self.assertEqual(play.returncode, 1)
        self.assertIn("This server does not allow Data/SKSE/Plugins/HollowmarchSpeedhack.dll.\n"
                      "detail: this server does not allow: "
                      "Data/SKSE/Plugins/HollowmarchSpeedhack.dll\n"
                      "kind: blocked-mods\n", play.stderr)
        self.assertFalse(os.path.exists(
            os.path.join(self.game, "Data/Platform/Plugins/skymp5-client-settings.txt")))

    def test_failure_prints_sentence_detail_and_kind(self):
        r = self.cli("play", "--game", native(self.game), "--url",
                     "http://127.0.0.1:1/manifest.json", "--json")
        self.assertEqual(r.returncode, 1)
        fault = json.loads(r.stdout)["fault"]
        self.assertEqual(fault["kind"], "no-network")
        # The network's diagnosis: nothing listens there.
        self.assertEqual(fault["hint"], "127.0.0.1 refused the connection: the server may be "
                                        "down; try again later.")
        lines = r.stderr.splitlines()
        self.assertEqual(lines[-4:], [fault["error"], fault["hint"], "detail: " + fault["detail"],
                                      "kind: no-network"])
        usage = self.cli("play", "--bogus")
        self.assertEqual(usage.returncode, 2)

    # A pseudo-terminal: the CLI asks as the window would.
    def run_on_terminal(self, args, respond, env):
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(ARGS.cli, [ARGS.cli] + args, env)
        output = b""
        deadline = time.time() + 120
        status = None
        while time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                output += chunk
                respond(output, fd)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            self.fail("the CLI did not finish:\n" + output.decode(errors="replace"))
        # What the CLI wrote just before it ended may still wait in the terminal.
        while select.select([fd], [], [], 0.5)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        os.close(fd)
        return os.waitstatus_to_exitcode(status), output.decode(errors="replace")

    @unittest.skipIf(sys.platform != "linux" or "--wine" in sys.argv, "terminal cases run natively")
    def test_terminal_asks_for_the_folder_and_ctrl_c_stops(self):
        env = self.env(HOLLOWMARCH_GAME_DIR=os.path.join(self.work, "nowhere"))
        sent = []

        def type_folder(output, fd):
            if b"press Enter to cancel" in output and not sent:
                sent.append(True)
                os.write(fd, self.game.encode() + b"\n")

        code, out = self.run_on_terminal(["play", "--url", self.demo.url, "--no-launch"],
                                         type_folder, env)
        self.assertEqual(code, 0, out)
        self.assertIn("Done (no-launch)", out)
        self.assertEqual(self.config()["gamePath"], self.game)

        # A new data folder: the folder is asked again, and Ctrl-C stops the run.
        fresh = os.path.join(self.work, "appdata2")
        env["LOCALAPPDATA"] = fresh

        def interrupt(output, fd):
            if b"press Enter to cancel" in output and not sent[1:]:
                sent.append(True)
                os.write(fd, b"\x03")

        code, out = self.run_on_terminal(["play", "--url", self.demo.url], interrupt, env)
        self.assertEqual(code, 130, out)
        self.assertIn("cancelled", out)
        # Nothing half-written: no temporary files; a configuration, if any, reads back.
        data = os.path.join(fresh, "Hollowmarch")
        names = os.listdir(data) if os.path.isdir(data) else []
        self.assertEqual([n for n in names if n.endswith(".tmp")], [])
        if "config.json" in names:
            with open(os.path.join(data, "config.json")) as f:
                json.load(f)


    @unittest.skipIf(sys.platform != "linux" or "--wine" in sys.argv, "terminal cases run natively")
    def test_terminal_shows_the_skse_download_and_waits_for_it(self):
        manual = Demo(skse=False)
        self.addCleanup(manual.stop)
        env = self.env()
        dropped = []

        def download(output, fd):
            if b"waiting for skse64_2_02_06.7z" in output and not dropped:
                dropped.append(True)
                target = os.path.join(self.downloads, "skse64_2_02_06.7z")
                shutil.copy(ARGS.skse, target)
                old = time.time() - 60  # a finished download, not one being written
                os.utime(target, (old, old))

        code, out = self.run_on_terminal(
            ["play", "--game", self.game, "--url", manual.url, "--no-launch", "--skse-wait", "60"],
            download, env)
        self.assertEqual(code, 0, out)
        self.assertIn("SKSE64 has to be installed once. Download skse64_2_02_06.7z from "
                      "https://skse.silverlock.org/", out)
        self.assertIn("[skse] Installing SKSE64 2.2.6", out)
        self.assertTrue(os.path.exists(os.path.join(self.game, "skse64_1_6_1170.dll")))

    def steam_env(self, home):
        return {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "WINEPREFIX": os.path.join(home, ".wine"), "FAKE_PROTON_GAME_SECONDS": "0"}

    def test_play_finds_the_game_in_steam_and_starts_it_through_proton(self):
        if ARGS.wine:
            self.skipTest("Proton serves the Linux build")
        home = os.path.join(self.work, "home")
        game = fake_steam.make(home, ARGS.game_exe, prefix=False)
        env = self.steam_env(home)
        # Never started from Steam: no prefix, a blocker of its own.
        r = self.cli("play", "--url", self.demo.url, **env)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("Start Skyrim Special Edition once from Steam, then come back.", r.stderr)
        self.assertIn("kind: no-proton-prefix", r.stderr)
        self.assertIn(fake_steam.compat_data(home), r.stderr)

        fake_steam.make_prefix(home)
        r = self.cli("play", "--url", self.demo.url, "--json", **env)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = json.loads(r.stdout)["result"]
        self.assertEqual(result["gameDir"], game)  # found in the second library
        self.assertTrue(result["launched"])
        self.assertTrue(os.path.exists(os.path.join(game, "skse64_1_6_1170.dll")))
        loader = os.path.join(game, "skse64_loader.exe")
        self.assertIn("through Proton: %s waitforexitandrun skse64_loader.exe" % fake_steam.proton(home),
                      r.stderr)
        self.wait_for(os.path.join(game, "loader-ran.txt"))
        cwd, args, penv = fake_steam.proton_record(home)
        self.assertEqual(cwd, game)
        self.assertEqual(args, ["waitforexitandrun", loader])
        self.assertEqual(penv, {"STEAM_COMPAT_DATA_PATH": fake_steam.compat_data(home),
                                "STEAM_COMPAT_CLIENT_INSTALL_PATH": fake_steam.root(home),
                                "SteamAppId": "489830", "SteamGameId": "489830"})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--demo", required=True)
    parser.add_argument("--skse", required=True)
    parser.add_argument("--game-exe", required=True)
    parser.add_argument("--client", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
