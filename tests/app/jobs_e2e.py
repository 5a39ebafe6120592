#!/usr/bin/env python3
"""Jobs, prompts, the game watcher and the start-up refresh through the real
bridge: `hollowmarch --serve` against the demo server, driven over loopback
HTTP (calls) and its event stream, as the page drives it.

  jobs_e2e.py --gui GUI [--wine WINE_RUN] --demo DEMO --skse ARCHIVE
              --game-exe SKYRIMSE_EXE --plain-exe SKYRIMSE_WITHOUT_VERSION
"""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402
import fake_steam  # noqa: E402

ARGS = None
PLAY_PHASES = ["manifest", "game", "verify", "download", "skse", "account", "settings", "launch",
               "done"]
BUSY = {"error": "The launcher is already working on that.", "kind": "busy"}


def native(path):
    return e2e.native(path, ARGS.wine)


def same_path(a, b):
    return e2e.same_path(a, b, ARGS.wine)


def Demo(*extra):
    return e2e.DemoServer(ARGS.demo, "--status-port", "0", *extra)


class Launcher:
    """One `hollowmarch --serve`: calls by name, and every event it pushes."""

    def __init__(self, cmd, env):
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, env=env, text=True)
        line = self.proc.stdout.readline().rstrip("\r\n")
        m = re.fullmatch(r"HOLLOWMARCH_SERVE_URL=http://127\.0\.0\.1:(\d+)/#token=(\w+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("no URL line: %r" % line)
        self.port, self.token = int(m.group(1)), m.group(2)
        self.events = []
        self.cv = threading.Condition()
        self.stream = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        self.stream.request("GET", "/bridge/events", headers={"X-Hollowmarch-Token": self.token})
        self.reader = threading.Thread(target=self.read_events, daemon=True)
        self.reader.start()

    def read_events(self):
        resp = self.stream.getresponse()
        name = None
        try:
            for raw in resp:
                line = raw.decode().rstrip("\r\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: ") and name:
                    with self.cv:
                        self.events.append((name, json.loads(line[6:]), time.time()))
                        self.cv.notify_all()
                    name = None
        except (OSError, ValueError):
            pass

    def post(self, path, *args):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        conn.request("POST", path, body=json.dumps(list(args)),
                     headers={"X-Hollowmarch-Token": self.token,
                              "Content-Type": "application/json"})
        resp = conn.getresponse()
        body = resp.read().decode()
        conn.close()
        if resp.status != 200:
            raise AssertionError("%s: HTTP %d %s" % (path, resp.status, body))
        return json.loads(body)

    def call(self, op, *args):
        return self.post("/bridge/" + op, *args)

    def wait_event(self, name, pred=lambda p: True, timeout=60, after=0):
        """The first event named name (from index after on) that pred accepts."""
        deadline = time.time() + timeout
        with self.cv:
            while True:
                for i, (n, p, _) in enumerate(self.events[after:], after):
                    if n == name and pred(p):
                        return i, p
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("no %s within %ds; saw %s" % (
                        name, timeout, [n for n, _, _ in self.events]))
                self.cv.wait(left)

    def named(self, name):
        with self.cv:
            return [p for n, p, _ in self.events if n == name]

    def wait_state(self, pred, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.call("Status")
            if pred(s):
                return s
            time.sleep(0.1)
        raise AssertionError("state never matched: %s" % json.dumps(s))

    def close(self):
        if self.proc.poll() is None:
            self.call("Close")
            self.proc.wait(timeout=60)
        self.stream.close()
        return self.proc.returncode


class Jobs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo("--skse", ARGS.skse)

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hm-jobs-e2e-")
        self.appdata = os.path.join(self.work, "appdata")
        self.home = os.path.join(self.work, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        for d in (self.appdata, self.downloads):
            os.makedirs(d)
        self.launchers = []

    def tearDown(self):
        for l in self.launchers:
            if l.proc.poll() is None:
                # Under Wine, killing the process started here would leave the
                # launcher itself running: it is asked to close first.
                try:
                    l.call("Close")
                    l.proc.wait(timeout=30)
                except (OSError, AssertionError, subprocess.TimeoutExpired):
                    l.proc.kill()
                    l.proc.wait()
            l.proc.stdout.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def new_game(self, name="game", exe=None, game_seconds=0):
        game = os.path.join(self.work, name)
        os.makedirs(game)
        shutil.copy(exe or ARGS.game_exe, os.path.join(game, "SkyrimSE.exe"))
        if game_seconds:
            with open(os.path.join(game, "stand-in-game.txt"), "w") as f:
                f.write("%d\n" % game_seconds)
        return game

    def write_config(self, url, game=""):
        folder = os.path.join(self.appdata, "Hollowmarch")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump({"gamePath": native(game) if game else "",
                       "settings": {"manifestUrl": url}}, f)

    def config(self):
        with open(os.path.join(self.appdata, "Hollowmarch", "config.json")) as f:
            return json.load(f)

    def command(self):
        if not ARGS.wine:
            return [ARGS.gui, "--serve"]
        # Wine sets LOCALAPPDATA, TMP and USERPROFILE (the Downloads folder is
        # below it) from the prefix's registry whatever the Linux environment
        # says, so a batch file inside Wine sets the test's own folders.
        wrapper = os.path.join(self.work, "serve.cmd")
        with open(wrapper, "w", newline="\r\n") as f:
            f.write('@echo off\nset "LOCALAPPDATA=%s"\nset "TMP=%s"\nset "USERPROFILE=%s"\n'
                    '"%s" --serve\nexit /b %%ERRORLEVEL%%\n'
                    % (native(self.appdata), native(self.work), native(self.home),
                       native(ARGS.gui)))
        return [ARGS.wine, "cmd", "/c", native(wrapper)]

    def start(self, **extra):
        env = dict(os.environ)
        # Natively, a Wine prefix would be searched for the game too.
        for k in ("HOLLOWMARCH_GAME_DIR", "HOLLOWMARCH_GAME_VERSION") + (
                () if ARGS.wine else ("WINEPREFIX",)):
            env.pop(k, None)
        env.update({"LOCALAPPDATA": native(self.appdata), "XDG_CONFIG_HOME": self.appdata,
                    "HOME": self.home, "XDG_DOWNLOAD_DIR": self.downloads})
        env.update(extra)
        l = Launcher(self.command(), env)
        self.launchers.append(l)
        return l

    def ready(self, l):
        return l.wait_state(lambda s: s["ready"] and s["server"]["state"] != "checking")

    def phases(self, l, since=0):
        seen = []
        with l.cv:
            events = l.events[since:]
        for n, p, _ in events:
            if n == "launcher:progress" and (not seen or seen[-1] != p["phase"]):
                seen.append(p["phase"])
        return seen

    def test_startup_fills_the_state_and_keeps_the_player_id(self):
        game = self.new_game()
        self.write_config(self.demo.url, game)
        l = self.start()
        s = self.ready(l)
        self.assertTrue(s["game"]["found"])
        self.assertTrue(same_path(s["game"]["dir"], native(game)), s["game"])
        self.assertEqual(s["game"]["version"], "1.6.1170.0")
        self.assertTrue(s["game"]["supported"])
        self.assertEqual(s["client"]["version"], "0.1.0-demo")
        self.assertEqual(s["client"]["files"], 3)
        self.assertTrue(s["client"]["checked"])
        self.assertEqual(s["client"]["updateFiles"], 3)
        self.assertEqual([n["id"] for n in s["news"]], ["welcome"])
        self.assertEqual(s["phase"]["phase"], "idle")
        self.assertNotIn("error", s)
        server = l.wait_state(lambda s: s["server"]["state"] == "online")["server"]
        self.assertEqual((server["name"], server["players"], server["maxPlayers"]),
                         ("Hollowmarch Demo", 3, 64))
        self.assertGreaterEqual(server["pingMs"], 0)
        self.assertEqual(l.close(), 0)
        profile = self.config()["profileId"]
        self.assertTrue(100000000 <= profile <= 2147483647, profile)

        again = self.start()
        self.ready(again)
        self.assertEqual(again.close(), 0)
        self.assertEqual(self.config()["profileId"], profile)

    def test_without_a_manifest_the_server_is_unknown(self):
        self.write_config("http://127.0.0.1:1/client/manifest.json")
        l = self.start()
        s = self.ready(l)
        self.assertEqual(s["server"], {"state": "unknown", "pingMs": -1, "players": -1,
                                       "maxPlayers": 0})
        self.assertIsNone(s["news"])
        self.assertEqual(s["kind"], "no-network")
        self.assertEqual(l.close(), 0)

    def test_play_launches_once_and_the_watcher_sees_the_game_end(self):
        game = self.new_game(game_seconds=5)
        self.write_config(self.demo.url, game)
        l = self.start()
        self.ready(l)
        start = len(l.events)
        self.assertEqual(l.call("Play"), {})
        self.assertEqual(l.call("Play"), BUSY)
        at, launched = l.wait_event("launcher:launched", after=start)
        self.assertGreater(launched["at"], 1.6e12)
        self.assertTrue(l.call("Status")["running"])
        self.assertEqual(self.phases(l, start), PLAY_PHASES)
        l.wait_event("launcher:state", lambda s: s["running"], after=at)
        t0 = time.time()
        l.wait_event("launcher:state", lambda s: not s["running"], timeout=30, after=at)
        # The stand-in game lives 5 s; the watcher looks every 3 s.
        self.assertGreater(time.time() - t0, 2)
        self.assertEqual(len(l.named("launcher:launched")), 1)
        self.assertEqual(l.named("launcher:error"), [])
        self.assertTrue(os.path.exists(os.path.join(game, "loader-ran.txt")))
        s = l.call("Status")
        self.assertFalse(s["busy"] or s["running"])
        # The log says the game ended, and how long it ran (seen every 3 s).
        log = self.log()
        self.assertIn("game: Skyrim exited (exit code unknown: the SKSE loader started it)", log)
        ran = re.search(r"game: Skyrim ran for (\d+) s\n", log)
        self.assertTrue(ran, log)
        self.assertLessEqual(int(ran.group(1)), 30)
        self.assertTrue(s["client"]["upToDate"])
        self.assertEqual(l.close(), 0)

    def test_through_proton_check_again_then_the_watcher_sees_the_game_end(self):
        if ARGS.wine:
            self.skipTest("Proton serves the Linux build")
        game = fake_steam.make(self.home, ARGS.game_exe, prefix=False)
        self.write_config(self.demo.url)
        l = self.start(XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                       FAKE_PROTON_GAME_SECONDS="5")
        s = self.ready(l)
        self.assertEqual((s["game"]["dir"], s["kind"]), (game, "no-proton-prefix"), s)
        self.assertEqual(s["error"], "Start Skyrim Special Edition once from Steam, then come back.")
        # Checking again before that finds the same, and the state keeps it:
        # a read after the check must not look fixed.
        pre = l.call("Preflight")
        self.assertEqual((pre.get("kind"), pre["state"].get("kind")), ("no-proton-prefix",) * 2)
        self.assertEqual(l.call("Status").get("kind"), "no-proton-prefix")
        # The player starts the game once from Steam and checks again.
        fake_steam.make_prefix(self.home)
        l.call("Preflight")
        s = l.wait_state(lambda s: s["ready"] and not s["busy"] and not s.get("kind"))
        self.assertNotIn("error", s)
        start = len(l.events)
        self.assertEqual(l.call("Play"), {})
        at, _ = l.wait_event("launcher:launched", after=start)
        l.wait_event("launcher:state", lambda s: s["running"], after=at)
        t0 = time.time()
        l.wait_event("launcher:state", lambda s: not s["running"], timeout=30, after=at)
        # The game under Proton's Wine-style first argument lives 5 s.
        self.assertGreater(time.time() - t0, 2)
        cwd, args, env = fake_steam.proton_record(self.home)
        self.assertEqual((cwd, args), (game, ["waitforexitandrun",
                                              os.path.join(game, "skse64_loader.exe")]))
        self.assertEqual(env["STEAM_COMPAT_DATA_PATH"], fake_steam.compat_data(self.home))
        self.assertEqual(l.named("launcher:error"), [])
        self.assertEqual(l.close(), 0)

    def log(self):
        with open(os.path.join(self.appdata, "Hollowmarch", "launcher.log"), encoding="utf-8") as f:
            return f.read()

    def test_repair_moves_the_players_file_aside_and_reports_it(self):
        game = self.new_game(game_seconds=5)
        self.write_config(self.demo.url, game)
        plugins = os.path.join(game, "Data", "Platform", "Plugins")
        os.makedirs(plugins)
        with open(os.path.join(plugins, "MyMod.js"), "w") as f:
            f.write("the player's own")
        with open(os.path.join(plugins, "hollowmarch-client.js"), "w") as f:
            f.write("damaged")
        l = self.start()
        self.ready(l)
        start = len(l.events)
        self.assertEqual(l.call("Repair"), {})
        l.wait_event("launcher:launched", after=start)
        s = l.wait_state(lambda s: not s["busy"] and "repair" in s)
        r = s["repair"]
        self.assertEqual(r["checked"], 3)
        self.assertEqual(sorted(r["replaced"]), ["Data/Platform/Distribution/version.txt",
                                                 "Data/Platform/Plugins/hollowmarch-client.js",
                                                 "Data/SKSE/Plugins/hollowmarch.ini"])
        self.assertEqual(r["movedAside"], [{
            "from": "Data/Platform/Plugins/MyMod.js",
            "to": "Hollowmarch moved aside/Data/Platform/Plugins/MyMod.js"}])
        self.assertEqual(r["stayed"], [])
        self.assertTrue(same_path(r["asideDir"], native(os.path.join(game, "Hollowmarch moved aside"))))
        with open(os.path.join(game, "Hollowmarch moved aside", "Data", "Platform", "Plugins",
                               "MyMod.js")) as f:
            self.assertEqual(f.read(), "the player's own")
        self.assertFalse(os.path.exists(os.path.join(plugins, "MyMod.js")))
        log = self.log()
        self.assertIn("repair: checked 3, replaced 3, moved aside 1, removed 0", log)
        self.assertIn("repair: files Hollowmarch didn't install were moved to " + r["asideDir"], log)
        self.assertIn("moved aside: Data/Platform/Plugins/MyMod.js -> "
                      "Hollowmarch moved aside/Data/Platform/Plugins/MyMod.js", log)
        # A second repair finds nothing more to move, and says so.
        again = len(l.events)
        l.wait_state(lambda s: not s["running"], timeout=40)
        self.assertEqual(l.call("Repair"), {})
        l.wait_event("launcher:launched", after=again)
        r = l.wait_state(lambda s: not s["busy"] and "repair" in s)["repair"]
        self.assertEqual((r["replaced"], r["movedAside"]), ([], []))
        self.assertEqual(l.close(), 0)

    def test_game_folder_prompt_answered_by_set_game_path(self):
        self.write_config(self.demo.url)
        l = self.start()
        self.ready(l)
        start = len(l.events)
        self.assertEqual(l.call("Play"), {})
        _, asked = l.wait_event("launcher:needs-game-folder", after=start)
        self.assertIsNone(asked["candidates"])
        self.assertTrue(asked["searched"])

        # The job waits on the prompt holding the work lock: a preflight gives up.
        t0 = time.time()
        pre = l.call("Preflight")
        self.assertGreaterEqual(time.time() - t0, 4.5)
        self.assertEqual({k: pre.get(k) for k in ("error", "kind")}, BUSY)
        self.assertTrue(pre["state"]["busy"])
        self.assertIn("launcher", pre["state"])

        empty = os.path.join(self.work, "not-a-game")
        os.makedirs(empty)
        refused = l.call("SetGamePath", native(empty))
        self.assertEqual((refused["error"], refused["kind"]),
                         ("SkyrimSE.exe isn't in that folder.", "game-not-found"))
        self.assertEqual(l.call("ChooseSKSEArchive")["kind"], "no-picker")
        self.assertEqual(l.call("BrowseForGame")["kind"], "no-picker")
        game = self.new_game(game_seconds=1)
        chosen = l.call("SetGamePath", '  "%s"  ' % native(game))
        self.assertNotIn("error", chosen)
        self.assertTrue(same_path(chosen["game"]["dir"], native(game)), chosen)
        l.wait_event("launcher:launched", after=start)
        self.assertTrue(same_path(self.config()["gamePath"], native(game)))
        self.assertEqual(l.close(), 0)

    def test_unsupported_version_declined_then_accepted(self):
        game = self.new_game(exe=ARGS.plain_exe)
        self.write_config(self.demo.url, game)
        l = self.start(HOLLOWMARCH_GAME_VERSION="1.6.640.0")
        self.ready(l)
        start = len(l.events)
        l.call("Play")
        _, asked = l.wait_event("launcher:unsupported-version", after=start)
        self.assertEqual((asked["have"], asked["supported"]), ("1.6.640.0", ["1.6.1170.0"]))
        self.assertEqual(l.call("ResolveUnsupportedVersion", False), {})
        _, err = l.wait_event("launcher:error", after=start)
        self.assertEqual(err["kind"], "unsupported-version")
        self.assertFalse(self.config()["settings"].get("ignoreVersion", False))

        again = len(l.events)
        l.wait_state(lambda s: not s["busy"])
        l.call("Play")
        l.wait_event("launcher:unsupported-version", after=again)
        l.call("ResolveUnsupportedVersion", True)
        l.wait_event("launcher:progress", lambda p: p["phase"] == "verify", after=again)
        self.assertTrue(self.config()["settings"]["ignoreVersion"])
        l.wait_state(lambda s: not s["busy"])
        self.assertEqual(l.close(), 0)

    def test_a_question_stays_in_the_state_until_it_ends(self):
        """A page that loads while the job waits reads the question from the
        state; its answer (or the job's end) takes it out at once."""
        def no_game():
            self.write_config(self.demo.url)
            return {}

        def other_version():
            self.write_config(self.demo.url, self.new_game("plain", exe=ARGS.plain_exe))
            return {"HOLLOWMARCH_GAME_VERSION": "1.6.640.0"}

        def skse_by_hand():
            self.write_config(manual.url, self.new_game("no-skse"))
            return {}

        def choose_the_game(l):
            chosen = l.call("SetGamePath", native(self.new_game("moved")))
            self.assertNotIn("error", chosen)
            return True

        def decline(l):
            self.assertEqual(l.call("ResolveUnsupportedVersion", False), {})
            return True

        # How each question ends: an answer ends it at once, a cancelled job
        # with the job.
        cases = [
            ("game folder", no_game, "launcher:needs-game-folder", choose_the_game),
            ("game version", other_version, "launcher:unsupported-version", decline),
            ("SKSE64", skse_by_hand, "launcher:needs-skse", lambda l: l.call("Cancel") and False),
        ]
        manual = Demo()
        try:
            for name, prepare, event, answer in cases:
                with self.subTest(name):
                    env = prepare()
                    l = self.start(**env)
                    self.ready(l)
                    self.assertNotIn("question", l.call("Status"))
                    start = len(l.events)
                    l.call("Play")
                    _, asked = l.wait_event(event, after=start)
                    s = l.call("Status")
                    self.assertTrue(s["busy"])
                    self.assertEqual(s["question"], {"event": event, "payload": asked})
                    if answer(l):
                        self.assertNotIn("question", l.call("Status"))
                    s = l.wait_state(lambda s: not s["busy"])
                    self.assertNotIn("question", s)
                    self.assertEqual(l.close(), 0)
                    shutil.rmtree(self.appdata)
                    os.makedirs(self.appdata)
        finally:
            manual.stop()

    def test_a_mod_that_came_after_the_start_is_named_by_play(self):
        game = self.new_game()
        self.write_config(self.demo.url, game)
        l = self.start()
        self.ready(l)
        self.assertNotIn("blocked", l.call("Status"))
        plugins = os.path.join(game, "Data", "SKSE", "Plugins")
        os.makedirs(plugins)
        mod = os.path.join(plugins, "HollowmarchSpeedhack.dll")
        with open(mod, "w") as f:
            f.write("not allowed")
        start = len(l.events)
        l.call("Play")
        _, err = l.wait_event("launcher:error", after=start)
        self.assertEqual((err["kind"], err["error"]), (
            "blocked-mods", "This server does not allow Data/SKSE/Plugins/HollowmarchSpeedhack.dll."))
        s = l.wait_state(lambda s: not s["busy"])
        self.assertEqual(s["blocked"], [{"file": "Data/SKSE/Plugins/HollowmarchSpeedhack.dll",
                                         "reason": "changes movement speed", "blocks": True,
                                         "matchedBy": "name"}])
        self.assertEqual(l.call("DisableBlockedMods"), {})
        self.assertTrue(os.path.exists(mod + ".disabled-by-hollowmarch"))
        s = l.call("Status")
        self.assertNotIn("blocked", s)
        self.assertNotIn("error", s)
        again = len(l.events)
        l.call("Play")
        l.wait_event("launcher:launched", after=again)
        self.assertEqual(l.close(), 0)

    def test_cancel_during_download(self):
        slow = Demo("--slow", "20")
        try:
            game = self.new_game()
            self.write_config(slow.url, game)
            l = self.start()
            self.ready(l)
            start = len(l.events)
            l.call("Play")
            l.wait_event("launcher:progress", lambda p: p["phase"] == "download", after=start)
            time.sleep(0.5)
            l.call("Cancel")
            _, err = l.wait_event("launcher:error", after=start)
            self.assertEqual(err, {"kind": "cancelled"})
            s = l.wait_state(lambda s: not s["busy"])
            self.assertNotIn("error", s)
            # Nothing left that would still show as a download under way.
            self.assertEqual(s["phase"]["phase"], "idle")
            self.assertEqual(l.named("launcher:launched"), [])
            parts = [os.path.join(r, f) for r, _, fs in os.walk(game) for f in fs
                     if f.endswith(".part")]
            self.assertEqual(parts, [])
            self.assertEqual(l.close(), 0)
        finally:
            slow.stop()

    def test_skse_by_hand_finishes_the_same_job(self):
        manual = Demo()
        try:
            game = self.new_game()
            self.write_config(manual.url, game)
            l = self.start()
            self.ready(l)
            start = len(l.events)
            l.call("Play")
            _, asked = l.wait_event("launcher:needs-skse", after=start)
            self.assertEqual(asked["archiveName"], "skse64_2_02_06.7z")
            if ARGS.wine:
                # Wine's Downloads folder is the prefix user's own, a link to
                # the real home folder, where a test has no business: the
                # waiting job is cancelled instead.
                self.assertTrue(asked["downloadsDir"].endswith("\\Downloads"), asked)
                l.call("Cancel")
                _, err = l.wait_event("launcher:error", after=start)
                self.assertEqual(err, {"kind": "cancelled"})
                self.assertEqual(l.close(), 0)
                return
            self.assertTrue(same_path(asked["downloadsDir"], native(self.downloads)), asked)
            shutil.copy(ARGS.skse, os.path.join(self.downloads, "skse64_2_02_06.7z"))
            l.wait_event("launcher:launched", after=start, timeout=90)
            self.assertTrue(os.path.exists(os.path.join(game, "skse64_loader.exe")))
            self.assertEqual(l.close(), 0)
        finally:
            manual.stop()

    def test_closing_while_a_job_runs(self):
        self.write_config(self.demo.url)
        l = self.start()
        self.ready(l)
        start = len(l.events)
        l.call("Play")
        l.wait_event("launcher:needs-game-folder", after=start)
        l.post("/runtime/quit")
        _, asked = l.wait_event("launcher:close-requested", after=start)
        self.assertEqual(asked, {"busy": True})
        self.assertIsNone(l.proc.poll())
        l.post("/runtime/quit")
        self.assertEqual(l.proc.wait(timeout=60), 0)
        self.assertTrue(os.path.exists(os.path.join(self.appdata, "Hollowmarch", "config.json")))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--gui", required=True)
    p.add_argument("--wine")
    p.add_argument("--demo", required=True)
    p.add_argument("--skse", required=True)
    p.add_argument("--game-exe", required=True)
    p.add_argument("--plain-exe", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
