#!/usr/bin/env python3
"""A Steam installation in a home folder, as Steam on Linux lays it out, for
the end-to-end tests: the native root ~/.local/share/Steam listing itself and
a second library (an SD card's) that holds the game, the game's app manifest,
Proton - Experimental (the fake_proton script beside this file) mapped to the
game in config.vdf, and, unless told otherwise, the game's Proton prefix.

  fake_steam.py HOME --game-exe SKYRIMSE_EXE [--no-prefix]   prints the game folder
  fake_steam.py HOME --prefix                                adds the prefix
"""
import argparse
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
APP = "489830"


def root(home):
    return os.path.join(home, ".local", "share", "Steam")


def library(home):
    return os.path.join(home, "media", "deck", "SD Card", "SteamLibrary")


def game_dir(home):
    return os.path.join(library(home), "steamapps", "common", "Skyrim Special Edition")


def compat_data(home):
    return os.path.join(library(home), "steamapps", "compatdata", APP)


def proton(home):
    return os.path.join(root(home), "steamapps", "common", "Proton - Experimental", "proton")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def vdf_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def make(home, game_exe, prefix=True):
    """Builds the installation; returns the game folder."""
    libs = [(root(home), False), (library(home), True)]
    text = '"libraryfolders"\n{\n\t"contentstatsid"\t\t"-1"\n'
    for i, (path, has_game) in enumerate(libs):
        text += '\t"%d"\n\t{\n\t\t"path"\t\t%s\n\t\t"label"\t\t""\n\t\t"apps"\n\t\t{\n' % (
            i, vdf_string(path))
        if has_game:
            text += '\t\t\t"%s"\t\t"14000000000"\n' % APP
        text += "\t\t}\n\t}\n"
    write(os.path.join(root(home), "steamapps", "libraryfolders.vdf"), text + "}\n")
    write(os.path.join(root(home), "config", "config.vdf"),
          '"InstallConfigStore"\n{\n\t"Software"\n\t{\n\t\t"Valve"\n\t\t{\n\t\t\t"Steam"\n\t\t\t{\n'
          '\t\t\t\t"CompatToolMapping"\n\t\t\t\t{\n\t\t\t\t\t"%s"\n\t\t\t\t\t{\n'
          '\t\t\t\t\t\t"name"\t\t"proton_experimental"\n\t\t\t\t\t\t"config"\t\t""\n'
          '\t\t\t\t\t\t"priority"\t\t"250"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n' % APP)
    write(os.path.join(library(home), "steamapps", "appmanifest_%s.acf" % APP),
          '"AppState"\n{\n\t"appid"\t\t"%s"\n\t"name"\t\t"The Elder Scrolls V: Skyrim Special '
          'Edition"\n\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"Skyrim Special Edition"\n'
          '\t"AutoUpdateBehavior"\t\t"1"\n}\n' % APP)
    os.makedirs(os.path.dirname(proton(home)), exist_ok=True)
    shutil.copy(os.path.join(HERE, "fake_proton"), proton(home))
    os.makedirs(game_dir(home), exist_ok=True)
    shutil.copy(game_exe, os.path.join(game_dir(home), "SkyrimSE.exe"))
    if prefix:
        make_prefix(home)
    return game_dir(home)


def make_prefix(home):
    """What Steam leaves after the game's first start."""
    data = compat_data(home)
    os.makedirs(os.path.join(data, "pfx", "drive_c", "users", "steamuser"), exist_ok=True)
    write(os.path.join(data, "version"), "9.0-200\n")
    write(os.path.join(data, "pfx.lock"), "")


def proton_record(home):
    """What the fake proton recorded: (cwd, args, env), or None."""
    path = os.path.join(compat_data(home), "fake-proton.txt")
    if not os.path.exists(path):
        return None
    cwd, args, env = "", [], {}
    with open(path) as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            if key == "cwd":
                cwd = value
            elif key == "arg":
                args.append(value)
            elif key == "env":
                name, _, v = value.partition("=")
                env[name] = v
    return cwd, args, env


def main():
    p = argparse.ArgumentParser()
    p.add_argument("home")
    p.add_argument("--game-exe")
    p.add_argument("--no-prefix", action="store_true")
    p.add_argument("--prefix", action="store_true")
    a = p.parse_args()
    if a.prefix:
        make_prefix(a.home)
        return
    print(make(a.home, a.game_exe, prefix=not a.no_prefix))


if __name__ == "__main__":
    main()
