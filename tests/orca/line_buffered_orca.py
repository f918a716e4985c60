#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the installed Orca with its arguments, as one screen reader of its own private
# session among others on the machine:
# - its --debug-file is written line by line (Orca buffers it, and a test reads it while
#   Orca runs and ends Orca at any time);
# - it neither looks for nor ends other Orca processes of the same user (Orca would
#   refuse to start beside one, or kill them all with --replace), and it keeps the name
#   of its interpreter, so that no other Orca counts it either.
import builtins
import sys

ORCA = '/usr/bin/orca'
log = next((arg.split('=', 1)[1] for arg in sys.argv[1:] if arg.startswith('--debug-file=')), None)
_open = builtins.open


def _open_lines(file, mode='r', *args, **kwargs):
    if log is not None and file == log and 'w' in mode:
        return _open(file, mode, 1)
    return _open(file, mode, *args, **kwargs)


builtins.open = _open_lines
sys.argv = [ORCA] + sys.argv[1:]
orca = {'__name__': 'orca_launcher', '__file__': ORCA}
with _open(ORCA) as source:
    exec(compile(source.read(), ORCA, 'exec'), orca)
orca['otherOrcas'] = lambda: []
orca['setProcessName'] = lambda name: None
sys.exit(orca['main']())
