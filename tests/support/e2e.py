"""Helpers shared by the end-to-end scripts: paths as a program under test
names them (natively, or under Wine), and the demo server as a process."""
import os
import subprocess


def native(path, wine):
    """A path as the program under test names it."""
    if wine:
        return "Z:" + path.replace("/", "\\")
    return path


def same_path(a, b, wine):
    if wine:
        return a.lower().rstrip("\\") == b.lower().rstrip("\\")
    return a == b


def cli_command(cli, wine, work, appdata, args):
    """The command line that runs cli with args, natively or under Wine. Wine
    sets LOCALAPPDATA and TMP from the prefix's registry whatever the Linux
    environment says, so under Wine a batch file in work sets the test's
    folders and then starts the tool with the same arguments."""
    if not wine:
        return [cli] + list(args)
    wrapper = os.path.join(work, "cli.cmd")
    if not os.path.exists(wrapper):
        with open(wrapper, "w", newline="\r\n") as f:
            f.write('@echo off\nset "LOCALAPPDATA=%s"\nset "TMP=%s"\n"%s" %%*\n'
                    'exit /b %%ERRORLEVEL%%\n'
                    % (native(appdata, wine), native(work, wine), native(cli, wine)))
    return [wine, "cmd", "/c", native(wrapper, wine)] + list(args)


class DemoServer:
    """The demo server on a free loopback port; url is its manifest's URL."""

    def __init__(self, program, *args):
        self.proc = subprocess.Popen([program, "--print-url"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError("the demo server did not start: %r" % self.url)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
