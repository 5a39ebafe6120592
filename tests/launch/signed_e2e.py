#!/usr/bin/env python3
"""Signed releases end to end: hollowmarch-cli makes the key and publishes a
signed release into a folder, a plain static host (Python's HTTP server on
loopback) serves it, and the same tool, as the launcher, plays it or refuses
it. With --wine the tool is hollowmarch-cli.exe under Wine (Windows' own
BCrypt signs and verifies), else OpenSSL does; either way the stock openssl
command checks the tool's signatures and makes one the tool must accept.

  signed_e2e.py --cli CLI [--wine WINE_RUN] --skse ARCHIVE --game-exe SKYRIMSE_EXE
                --client DEMO_CLIENT_DIR --release DEMO_RELEASE_JSON
"""
import argparse
import functools
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

ARGS = None

UNSIGNED = "This server's release isn't signed, so the launcher didn't use it."
WRONG_KEY = "This server's release isn't signed with its operator's key, so the launcher refused it"
REPLAYED = ("This release is older than one you already have: the server may be replaying an "
            "old release.")
EXPIRED = "This release has expired and the server hasn't published a newer one"


def native(path):
    return e2e.native(path, ARGS.wine)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class SignedReleases(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hm-signed-e2e-")
        self.site = os.path.join(self.work, "site")
        os.makedirs(os.path.join(self.site, "client"))
        handler = functools.partial(QuietHandler, directory=self.site)
        self.host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.host.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.host.server_address[1]
        self.url = self.base + "/client/manifest.json"
        self.manifest = os.path.join(self.site, "client", "manifest.json")
        shutil.copy(ARGS.skse, os.path.join(self.site, "skse64_2_02_06.7z"))
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        self.game = self.new_game("game")
        self.key = os.path.join(self.work, "release-key.pem")
        made = self.cli("publish", "keygen", native(self.key))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.public = made.stdout.strip()
        self.assertTrue(self.public.startswith("ecdsa-p256:"), made.stdout)

    def tearDown(self):
        self.host.shutdown()
        self.host.server_close()
        shutil.rmtree(self.work, ignore_errors=True)

    def new_game(self, name):
        game = os.path.join(self.work, name)
        os.makedirs(game)
        shutil.copy(ARGS.game_exe, os.path.join(game, "SkyrimSE.exe"))
        return game

    def command(self, *args):
        return e2e.cli_command(ARGS.cli, ARGS.wine, self.work, self.appdata, args)

    def cli(self, *args):
        env = dict(os.environ)
        for name in ("HOLLOWMARCH_GAME_DIR", "HOLLOWMARCH_GAME_VERSION"):
            env.pop(name, None)
        env["LOCALAPPDATA"] = native(self.appdata)
        env["TMPDIR"] = self.work
        return subprocess.run(self.command(*args), env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=180)

    def release(self, **extra):
        with open(ARGS.release) as f:
            r = json.load(f)
        r["baseUrl"] = self.base + "/client/files/"
        with open(ARGS.skse, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        r["skse"]["1.6.1170.0"].update(directUrl=self.base + "/skse64_2_02_06.7z", sha256=digest)
        r.update(extra)
        path = os.path.join(self.work, "release.json")
        with open(path, "w") as f:
            json.dump(r, f)
        return path

    def publish(self, *more, **extra):
        r = self.cli("publish", native(ARGS.client), native(os.path.join(self.site, "client")),
                     "--config", native(self.release(**extra)), *more)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def trust(self, url=None, key=None):
        for setting in (("manifest-url", url or self.url), ("manifest-key", key or self.public)):
            r = self.cli("config", "set", *setting)
            self.assertEqual(r.returncode, 0, r.stderr)

    def play(self, game=None):
        return self.cli("play", "--game", native(game or self.game), "--no-launch", "--json")

    def config(self):
        with open(os.path.join(self.appdata, "Hollowmarch", "config.json")) as f:
            return json.load(f)

    def write_config(self, cfg):
        with open(os.path.join(self.appdata, "Hollowmarch", "config.json"), "w") as f:
            json.dump(cfg, f)

    def rewrite_manifest(self, change):
        """The published manifest changed by change(doc) and signed again by the operator."""
        with open(self.manifest) as f:
            doc = json.load(f)
        change(doc)
        with open(self.manifest, "w") as f:
            json.dump(doc, f, indent=2)
        r = self.cli("publish", "sign", native(self.key), native(self.manifest))
        self.assertEqual(r.returncode, 0, r.stderr)

    def assertRefused(self, r, sentence, game):
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        fault = json.loads(r.stdout)["fault"]
        self.assertEqual(fault["kind"], "release-refused", fault)
        self.assertTrue(fault["error"].startswith(sentence), fault)
        self.assertEqual(os.listdir(game), ["SkyrimSE.exe"])

    def test_a_signed_release_plays_and_a_changed_byte_is_refused(self):
        out = self.publish("--sign", native(self.key), "--json")
        self.assertEqual(json.loads(out.stdout)["signature"], native(self.manifest + ".sig"))
        self.trust()
        first = self.play()
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        result = json.loads(first.stdout)["result"]
        self.assertGreater(result["changed"], 0)
        self.assertFalse(result["offline"])
        self.assertTrue(os.path.exists(os.path.join(self.game, "skse64_loader.exe")))
        cfg = self.config()
        self.assertTrue(cfg["lastManifestSig"])
        with open(self.manifest) as f:
            generated = json.load(f)["generatedAt"]
        self.assertEqual(cfg["newestRelease"], {self.url: generated})

        check = self.cli("publish", "--check", self.url, "--key", self.public)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertIn("signature verified", check.stdout)

        # One byte changed on the host: refused as a whole; the verified copy still plays.
        with open(self.manifest, "rb") as f:
            data = f.read()
        with open(self.manifest, "wb") as f:
            f.write(data.replace(b"0.1.0-demo", b"0.1.1-demo", 1))
        check = self.cli("publish", "--check", self.url, "--key", self.public)
        self.assertEqual(check.returncode, 1)
        self.assertIn("manifest signature does not match the release key", check.stderr)
        again = self.play()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        result = json.loads(again.stdout)["result"]
        self.assertTrue(result["offline"])
        self.assertEqual(result["changed"], 0)
        self.assertIn("manifest signature does not match the release key — using the client you "
                      "already have (0.1.0-demo)", again.stderr)
        self.assertEqual(self.config()["lastManifestSig"], cfg["lastManifestSig"])
        # The launcher's own state says why it plays the copy it has.
        state = self.cli("call", "GetState")
        self.assertEqual(state.returncode, 0, state.stdout + state.stderr)
        client = json.loads(state.stdout)["client"]
        self.assertTrue(client["offline"], client)
        self.assertTrue(client["refused"].startswith(WRONG_KEY), client)

        # Without the verified copy, nothing is played and nothing is written.
        shutil.rmtree(os.path.join(self.appdata, "Hollowmarch"))
        self.trust()
        fresh = self.new_game("fresh")
        self.assertRefused(self.play(fresh), WRONG_KEY, fresh)

    def test_each_refusal_has_its_own_sentence(self):
        self.publish("--sign", native(self.key))
        self.trust()

        os.remove(self.manifest + ".sig")
        self.assertRefused(self.play(), UNSIGNED, self.game)

        other = os.path.join(self.work, "other-key.pem")
        self.assertEqual(self.cli("publish", "keygen", native(other)).returncode, 0)
        self.assertEqual(self.cli("publish", "sign", native(other), native(self.manifest))
                         .returncode, 0)
        self.assertRefused(self.play(), WRONG_KEY, self.game)

        self.rewrite_manifest(lambda doc: doc.update(expires="2001-01-01T00:00:00Z"))
        self.assertRefused(self.play(), EXPIRED, self.game)

    def test_an_older_release_replayed_after_a_newer_one_is_refused(self):
        self.publish("--sign", native(self.key))
        self.rewrite_manifest(lambda doc: doc.update(generatedAt="2001-01-01T00:00:00Z"))
        with open(self.manifest, "rb") as f:
            older = f.read()
        with open(self.manifest + ".sig", "rb") as f:
            older_sig = f.read()
        # The operator publishes the newer release again; a player takes it.
        self.publish("--sign", native(self.key))
        self.trust()
        self.assertEqual(self.play().returncode, 0)
        # The host then serves the old one: refused, and the newer copy plays on.
        with open(self.manifest, "wb") as f:
            f.write(older)
        with open(self.manifest + ".sig", "wb") as f:
            f.write(older_sig)
        replayed = self.play()
        self.assertEqual(replayed.returncode, 0, replayed.stdout + replayed.stderr)
        self.assertTrue(json.loads(replayed.stdout)["result"]["offline"])
        self.assertIn("this release is older than one you already have", replayed.stderr)
        # A launcher that remembers the newer release but lost its copy plays nothing.
        cfg = self.config()
        cfg["lastManifest"] = ""
        cfg.pop("lastManifestSig")
        self.write_config(cfg)
        fresh = self.new_game("fresh")
        self.assertRefused(self.play(fresh), REPLAYED, fresh)

    def test_without_a_key_an_unsigned_release_plays_as_before(self):
        self.publish()
        self.assertFalse(os.path.exists(self.manifest + ".sig"))
        r = self.cli("config", "set", "manifest-url", self.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        played = self.play()
        self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
        self.assertNotIn("lastManifestSig", self.config())
        self.assertNotIn("newestRelease", self.config())

    def test_valid_days_bounds_the_release(self):
        self.publish("--sign", native(self.key), "--valid-days", "30")
        with open(self.manifest) as f:
            self.assertTrue(json.load(f)["expires"])
        self.trust()
        self.assertEqual(self.play().returncode, 0)

    def test_openssl_checks_our_signature_and_signs_one_we_accept(self):
        self.publish("--sign", native(self.key))
        pub = os.path.join(self.work, "pub.pem")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-out", pub], check=True)
        ok = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature",
                             self.manifest + ".sig", self.manifest], capture_output=True,
                            text=True)
        self.assertEqual((ok.returncode, ok.stdout.strip()), (0, "Verified OK"), ok.stderr)

        theirs = os.path.join(self.work, "openssl-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", theirs], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", theirs, "-out",
                        self.manifest + ".sig", self.manifest], check=True)
        key = self.cli("publish", "pubkey", native(theirs))
        self.assertEqual(key.returncode, 0, key.stderr)
        self.trust(key=key.stdout.strip())
        played = self.play()
        self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
        self.assertFalse(json.loads(played.stdout)["result"]["offline"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--skse", required=True)
    parser.add_argument("--game-exe", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--release", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
