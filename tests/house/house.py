#!/usr/bin/env python3
"""The house rules, checked over the source tree (docs/house-rules.md).

    house.py --self-test FIXTURES --root REPO --build BUILD_DIR

first checks that each rule still finds the violation of its sample tree
under FIXTURES/<rule>/, then checks the tree at REPO. The clang-tidy rule
reads BUILD_DIR/compile_commands.json and keeps its findings per
translation unit in BUILD_DIR/house-tidy-cache, keyed by the unit's
preprocessed text: a run reads again only the units that changed.

Every rule is a function of a tree's root that returns its violations as
"path:line: what" strings; a rule that stopped seeing anything fails the
self-test instead of passing unnoticed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CXX = ('.cpp', '.h', '.cc', '.inc')


def cxx_files(root, top):
    base = os.path.join(root, top)
    for dirpath, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(CXX):
                yield os.path.relpath(os.path.join(dirpath, name), root)


def lines_of(root, rel):
    with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
        return f.read().split('\n')


def code_lines(root, rel):
    """(number, text) of each line with // comments and string contents gone."""
    out = []
    in_block = False
    for n, line in enumerate(lines_of(root, rel), 1):
        text = line
        if in_block:
            end = text.find('*/')
            if end < 0:
                continue
            text, in_block = text[end + 2:], False
        text = re.sub(r'/\*.*?\*/', '', text)
        if '/*' in text:
            text, in_block = text[:text.index('/*')], True
        text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
        text = text.split('//')[0]
        out.append((n, text))
    return out


# ---- layers -----------------------------------------------------------------

def layer_order(root):
    """The packages of src/ in the order the top CMakeLists.txt adds them."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        return re.findall(r'^add_subdirectory\(src/([a-z0-9_/]+)\)', f.read(), re.M)


def package_of(rel, packages):
    """The package a path under src/ (or an include path) belongs to."""
    best = None
    for p in packages:
        if rel == p or rel.startswith(p + '/'):
            if best is None or len(p) > len(best):
                best = p
    return best


def rule_layers(root):
    """An include of a package listed after the including one goes up the layers."""
    order = layer_order(root)
    rank = {p: i for i, p in enumerate(order)}
    found = []
    for rel in cxx_files(root, 'src'):
        own = package_of(rel[len('src/'):], order)
        if own is None:
            continue
        # platform/posix/base.cpp and platform/windows/base.cpp build into
        # base; they stand on base alone, which sits below platform anyway.
        for n, line in enumerate(lines_of(root, rel), 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            target = package_of(m.group(1), order)
            if target is not None and rank[target] > rank[own]:
                found.append(f'{rel}:{n}: {own} includes {m.group(1)}, a layer above it')
    return found


# ---- _WIN32 -----------------------------------------------------------------

def rule_win32(root):
    """_WIN32 belongs to the system layers, src/platform and src/shell."""
    found = []
    for rel in cxx_files(root, 'src'):
        if rel.startswith(('src/platform/', 'src/shell/')):
            continue
        for n, text in code_lines(root, rel):
            if re.search(r'\b_WIN32\b', text):
                found.append(f'{rel}:{n}: _WIN32 outside src/platform and src/shell')
    return found


# ---- primitives -------------------------------------------------------------

# A primitive and the call of its owner that replaces it.
PRIMITIVES = [
    (r'\bstd::(thread|jthread)\b', 'std::thread', 'TaskGroup or ParallelFor (base/tasks.h)'),
    (r'\bstd::[io]?fstream\b|\bstd::ifstream\b', 'std::fstream', 'File::Open or ReadFile (base/files.h)'),
    (r'\bremove_all\s*\(', 'remove_all', 'RemoveAll (base/files.h), which never follows a link'),
    (r'\btemp_directory_path\s*\(', 'temp_directory_path', 'TempDir or MkdirTemp (base/files.h)'),
    (r'\bnlohmann::', 'nlohmann::', 'base/json.h'),
]


def rule_primitives(root):
    """Threads, streams, tree removal, the temporary folder and the JSON library
    are used through their owners in base and platform, nowhere else in src."""
    found = []
    for rel in cxx_files(root, 'src'):
        if rel.startswith(('src/base/', 'src/platform/')):
            continue
        for n, text in code_lines(root, rel):
            for pattern, name, owner in PRIMITIVES:
                if re.search(pattern, text):
                    found.append(f'{rel}:{n}: {name} outside its owner; use {owner}')
    return found


# ---- configuration saves ----------------------------------------------------

def rule_config_save(root):
    """A configuration save whose error is dropped: use SaveOrLog, which logs it."""
    found = []
    for rel in cxx_files(root, 'src'):
        for n, text in code_lines(root, rel):
            if re.search(r'\bSave\(\)\s*\.\s*ignore\(\)|\(void\)\s*[\w>.-]*Save\(\)', text):
                found.append(f'{rel}:{n}: a failed save is dropped silently')
    return found


# ---- clang-format -----------------------------------------------------------

def format_targets(root):
    for top in ('src', 'tests', 'bench', 'fuzz', 'tools'):
        if not os.path.isdir(os.path.join(root, top)):
            continue
        for rel in cxx_files(root, top):
            if '/fixtures/' in rel:
                continue
            yield rel


def rule_format(root):
    """Every C++ file is as clang-format writes it (.clang-format of the tree)."""
    files = list(format_targets(root))
    style = 'file:' + os.path.join(root, '.clang-format')
    found = []
    for i in range(0, len(files), 40):
        chunk = files[i:i + 40]
        r = subprocess.run(['clang-format', '--dry-run', '-Werror', '--style=' + style] + chunk,
                           cwd=root, capture_output=True, text=True)
        for line in r.stderr.splitlines():
            m = re.match(r'(\S+?):(\d+):\d+: error: code should be clang-formatted', line)
            if m:
                found.append(f'{m.group(1)}:{m.group(2)}: not as clang-format writes it')
    return sorted(set(found))


# ---- clang-tidy -------------------------------------------------------------

# What clang-16 needs to read the build's C++23 with libstdc++ 12.
CLANG_FLAGS = ['-std=c++2b', '-D__cpp_concepts=202002L', '-Wno-macro-redefined',
               '-Wno-unknown-warning-option']
TIDY_FINDING = re.compile(r'^(\S+?):(\d+):\d+: warning: (.*) \[((bugprone|clang-analyzer|performance)-[\w.-]+)\]$')


def clang_command(entry):
    args = entry['command'].split() if 'command' in entry else list(entry['arguments'])
    args = [a for a in args if a != 'ccache']
    args[0] = 'clang++'
    args = [a for a in args if not a.startswith('-std=')]
    return args[:1] + CLANG_FLAGS + args[1:]


def tidy_one(root, entry, config, cache):
    """clang-tidy's findings in one translation unit, cached by the unit's
    preprocessed text (and the configuration), so a run reads again only
    what changed."""
    src = entry['file']
    args = clang_command(entry)
    out_idx = args.index('-o') if '-o' in args else None
    if out_idx is not None:
        del args[out_idx:out_idx + 2]
    pre = subprocess.run(args + ['-E', '-P', '-C', '-o', '-'], cwd=entry['directory'],
                         capture_output=True)
    key = hashlib.sha256(pre.stdout + config.encode() + ' '.join(args).encode()).hexdigest()
    hit = os.path.join(cache, key)
    if os.path.exists(hit):
        with open(hit, encoding='utf-8') as f:
            return json.load(f)
    db = tempfile.mkdtemp(prefix='house-tidy-')
    try:
        with open(os.path.join(db, 'compile_commands.json'), 'w', encoding='utf-8') as f:
            json.dump([{'directory': entry['directory'], 'file': src, 'arguments': args}], f)
        r = subprocess.run(['clang-tidy', '-p', db, '--quiet', '--config=' + config, src],
                           cwd=root, capture_output=True, text=True)
    finally:
        shutil.rmtree(db, ignore_errors=True)
    found = []
    for line in r.stdout.splitlines():
        m = TIDY_FINDING.match(line)
        if not m:
            continue
        path = os.path.relpath(os.path.realpath(m.group(1)), os.path.realpath(root))
        if path.startswith('src/'):
            found.append(f'{path}:{m.group(2)}: {m.group(3)} [{m.group(4)}]')
    with open(hit, 'w', encoding='utf-8') as f:
        json.dump(found, f)
    return found


def tidy_config(root):
    """The tree's .clang-tidy as one line for --config."""
    with open(os.path.join(root, '.clang-tidy'), encoding='utf-8') as f:
        text = f.read()
    checks = re.search(r'Checks:\s*>?\s*(.*?)(\n\S|\Z)', text, re.S).group(1)
    checks = ''.join(checks.split())
    return json.dumps({'Checks': checks, 'HeaderFilterRegex': 'src/.*'})


def rule_tidy(root, build):
    """clang-tidy's bug-finding checks (.clang-tidy) are quiet over src/."""
    db_path = os.path.join(build, 'compile_commands.json')
    with open(db_path, encoding='utf-8') as f:
        entries = json.load(f)
    real_root = os.path.realpath(root)
    units = [e for e in entries
             if os.path.realpath(e['file']).startswith(os.path.join(real_root, 'src') + os.sep)]
    cache = os.path.join(build, 'house-tidy-cache')
    os.makedirs(cache, exist_ok=True)
    config = tidy_config(root)
    found = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for part in pool.map(lambda e: tidy_one(root, e, config, cache), units):
            found.update(part)
    return sorted(found)


# ---- running ----------------------------------------------------------------

RULES = {
    'layers': rule_layers,
    'win32': rule_win32,
    'primitives': rule_primitives,
    'config-save': rule_config_save,
    'format': rule_format,
}


def run_rules(root, build):
    failed = False
    for name, rule in RULES.items():
        found = rule(root)
        print(f'house: {name}: {len(found)} violation(s)')
        for v in found:
            print('  ' + v)
        failed = failed or bool(found)
    found = rule_tidy(root, build)
    print(f'house: tidy: {len(found)} finding(s)')
    for v in found:
        print('  ' + v)
    return not (failed or found)


def fixture_tidy(fixture):
    """The tidy rule over the sample unit, with a compilation database of its own."""
    src = os.path.join(fixture, 'src', 'sample.cpp')
    tmp = tempfile.mkdtemp(prefix='house-fixture-')
    try:
        entry = {'directory': tmp, 'file': src,
                 'command': f'c++ -std=gnu++23 -o {tmp}/sample.o -c {src}'}
        with open(os.path.join(tmp, 'compile_commands.json'), 'w', encoding='utf-8') as f:
            json.dump([entry], f)
        os.makedirs(os.path.join(tmp, 'house-tidy-cache'))
        return rule_tidy(fixture, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def self_test(fixtures, build):
    ok = True
    for name in list(RULES) + ['tidy']:
        fixture = os.path.join(fixtures, name)
        if name == 'tidy':
            found = fixture_tidy(fixture)
        else:
            found = RULES[name](fixture)
        print(f'house self-test: {name}: {len(found)} violation(s) in its sample')
        for v in found:
            print('  ' + v)
        if not found:
            print(f'house self-test: the {name} rule no longer sees its sample violation')
            ok = False
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root')
    ap.add_argument('--build', required=True)
    ap.add_argument('--self-test')
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    ok = True
    if a.self_test:
        ok = self_test(os.path.abspath(a.self_test), a.build)
    if a.root:
        ok = run_rules(os.path.abspath(a.root), a.build) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
