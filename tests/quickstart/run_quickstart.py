#!/usr/bin/env python3
"""Runs a quick start of the README as a reader would, under Wine.

usage: run_quickstart.py run {cli|cli-wine|folder|vbscript|cpp} --readme FILE --work DIR
                             [--korvane EXE] [--cscript COMMAND...] [--program EXE]
       run_quickstart.py extract cpp --readme FILE --data DIR --output FILE

The README marks each quick start with an HTML comment before its fenced
block: <!-- quickstart: cli -->. Of each block only the paths are changed:
C:\\data becomes the folder data/ of the test's work folder (a Windows path
on drive Z:), the korvane of the command lines becomes the built
korvane.exe. The files the reader is told to bring, photo.jpg and
photo2.jpg, are made of random bytes: in the current folder for the command
lines, in C:\\data for the programs. The test passes when the block runs to
its end without a failure and both files come back identical.

  cli       the cmd block, one step after another in Wine's cmd, stopping at
            the first step that ends with a non-zero exit code
  cli-wine  the shell block, run by bash -e
  folder    the cmd block of the recipe for a folder of documents, with three
            documents made in C:\data\scans; they must come back in
            C:\data\restored and be listed
  vbscript  the script, run by the cscript given (its output must end with
            Done, since Wine's cscript ends with 0 after a runtime error)
  cpp       the program built from the block by `extract` (tests/quickstart)

--work is made anew on every run.
"""

import argparse
import filecmp
import os
import pathlib
import re
import shutil
import subprocess
import sys

README_FOLDER = 'C:\\data'
# The korvane.exe of the Wine quick start: in the zip as unpacked into the
# home folder (the package test checks that the zip holds it there).
WINE_KORVANE = '~/Korvane-1.1.0/win64/korvane.exe'
SAMPLES = {'photo.jpg': 'copy.jpg', 'photo2.jpg': 'copy2.jpg'}
# The documents of the folder recipe, made in C:\data\scans.
SCANS = ('invoice.pdf', 'contract.pdf', 'letter.pdf')


def block(readme, name):
    """The fenced block after <!-- quickstart: name -->."""
    text = pathlib.Path(readme).read_text(encoding='utf-8')
    found = re.search(r'<!-- quickstart: ' + re.escape(name) + r'(?: \([^)]*\))? -->\n```[a-z]*\n(.*?)\n```\n',
                      text, re.S)
    if not found:
        sys.exit(f'{readme} has no block marked <!-- quickstart: {name} -->')
    return found.group(1)


def replaced(text, old, new):
    """text with old replaced by new; old must be there, so that a README
    that names other paths fails the test rather than runs outside it."""
    if old not in text:
        sys.exit(f'the quick start no longer names {old}')
    return text.replace(old, new)


def windows_path(path):
    return 'Z:' + str(path).replace('/', '\\')


def make_samples(folder):
    folder.mkdir(parents=True, exist_ok=True)
    # Sizes that are no multiple of a chunk, and bytes of every value.
    for name, size in zip(SAMPLES, (300_007, 70_001)):
        (folder / name).write_bytes(os.urandom(size))


def check_copies(folder):
    for sample, copy in SAMPLES.items():
        if not (folder / copy).is_file():
            sys.exit(f'{copy} was not written')
        if not filecmp.cmp(folder / sample, folder / copy, shallow=False):
            sys.exit(f'{copy} differs from {sample}')
        print(f'{copy} is identical to {sample}')


def run(command, cwd):
    print('$', ' '.join(command), flush=True)
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors='replace')
    print(done.stdout, flush=True)
    if done.returncode != 0:
        sys.exit(f'the quick start failed with exit code {done.returncode}')
    return done.stdout


def run_cmd_block(arguments, name, work, data, cwd):
    """The cmd block `name`, one step after another in Wine's cmd in the
    folder cwd, stopping at the first step that ends with a non-zero exit
    code."""
    korvane = f'"{windows_path(arguments.korvane.resolve())}"'
    steps = []
    for line in replaced(block(arguments.readme, name), README_FOLDER, windows_path(data)).splitlines():
        if line.startswith('korvane '):
            line = korvane + line[len('korvane'):]
        steps.append(line)
        steps.append('if errorlevel 1 exit /b 1')
    script = work / f'{name}.cmd'
    script.write_text('@echo on\r\n' + '\r\n'.join(steps) + '\r\n', encoding='ascii')
    return run(['wine', 'cmd', '/c', windows_path(script)], cwd)


def run_cli(arguments, work, data):
    files = work / 'files'
    make_samples(files)
    run_cmd_block(arguments, 'cli', work, data, files)
    check_copies(files)


def run_folder(arguments, work, data):
    """The recipe for a folder of documents: its scans, stored in rows 1, 2
    and 3 in the order of their names, come back into the folder restored."""
    scans = data / 'scans'
    scans.mkdir(parents=True)
    for size, name in enumerate(SCANS, 50_000):
        (scans / name).write_bytes(os.urandom(size))
    output = run_cmd_block(arguments, 'folder', work, data, work)
    for key, name in enumerate(sorted(SCANS), 1):
        copy = data / 'restored' / f'{key}.pdf'
        if not copy.is_file() or not filecmp.cmp(scans / name, copy, shallow=False):
            sys.exit(f'{copy.name} is not a copy of {name}')
        if f'{key}\t{(scans / name).stat().st_size}' not in output:
            sys.exit(f'the listing does not show row {key}')
        print(f'{copy.name} is identical to {name}')


def run_cli_wine(arguments, work, data):
    files = work / 'files'
    make_samples(files)
    script = replaced(block(arguments.readme, 'cli-wine'), WINE_KORVANE, str(arguments.korvane.resolve()))
    script = replaced(script, '~/data', str(data))
    run(['bash', '-e', '-x', '-c', script], files)
    check_copies(files)


def run_vbscript(arguments, work, data):
    make_samples(data)
    script = work / 'QuickStart.vbs'
    script.write_text(replaced(block(arguments.readme, 'vbscript'), README_FOLDER, windows_path(data)) + '\n',
                      encoding='ascii')
    output = run(arguments.cscript + ['//nologo', windows_path(script)], work)
    if not output.rstrip().endswith('Done'):
        sys.exit('the script stopped before its end')
    # What the README says the read of a missing row prints.
    if 'No row of Files has Id = 99' not in output:
        sys.exit('LastError did not name the missing row')
    check_copies(data)


def run_cpp(arguments, work, data):
    make_samples(data)
    output = run(['wine', str(arguments.program.resolve())], work)
    if not output.rstrip().endswith('Done'):
        sys.exit('the program stopped before its end')
    check_copies(data)


def extract_cpp(arguments):
    # In a C++ string a backslash is written twice.
    readme_folder = README_FOLDER.replace('\\', '\\\\')
    data = windows_path(arguments.data.resolve()).replace('\\', '\\\\')
    source = replaced(block(arguments.readme, 'cpp'), readme_folder, data)
    output = pathlib.Path(arguments.output)
    if not output.exists() or output.read_text(encoding='utf-8') != source:
        output.write_text(source, encoding='utf-8')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('action', choices=('run', 'extract'))
    parser.add_argument('quickstart', choices=('cli', 'cli-wine', 'folder', 'vbscript', 'cpp'))
    parser.add_argument('--readme', required=True)
    parser.add_argument('--work', type=pathlib.Path)
    parser.add_argument('--korvane', type=pathlib.Path)
    parser.add_argument('--cscript', nargs='+')
    parser.add_argument('--program', type=pathlib.Path)
    parser.add_argument('--data', type=pathlib.Path)
    parser.add_argument('--output')
    arguments = parser.parse_args()

    if arguments.action == 'extract':
        extract_cpp(arguments)
        return
    work = arguments.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    data = work / 'data'
    runner = {'cli': run_cli, 'cli-wine': run_cli_wine, 'folder': run_folder, 'vbscript': run_vbscript,
              'cpp': run_cpp}
    runner[arguments.quickstart](arguments, work, data)


if __name__ == '__main__':
    main()
