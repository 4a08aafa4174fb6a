#!/usr/bin/env python3
"""The command-line verbs of the real binary run without a display and without loading any of
the window's libraries (Qt, the keychain, libcurl, audio): the dynamic loader's own account
(LD_DEBUG=libs) of what each run loads. Without a verb, the window module is what is loaded.

    verbs_without_gui_test.py path/to/zuxa
"""
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ZUXA = None
# Libraries that only the window, the services' clients or the keychain use.
GUI_LIBRARIES = re.compile(r'lib(Qt6\w*|qt6keychain|curl|pulse|gst\w*|X11|xcb|secret)[\w.-]*\.so')


def loaded_libraries(*args, cwd=None, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    env['LD_DEBUG'] = 'libs'
    env.update(env_extra or {})
    result = subprocess.run([ZUXA, *args], capture_output=True, cwd=cwd, env=env, timeout=60)
    opened = re.findall(r'calling init: (\S+)', result.stderr.decode(errors='replace'))
    return result, [os.path.basename(path) for path in opened]


class VerbsWithoutGuiTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, 'zuxa.db')
        con = sqlite3.connect(self.db)
        con.execute('CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, '
                    'speech_text TEXT NOT NULL, application_name TEXT, '
                    'timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, ai_processed INTEGER DEFAULT 0)')
        con.execute('CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER, '
                    "title TEXT NOT NULL, description TEXT, priority TEXT DEFAULT 'medium', "
                    "status TEXT DEFAULT 'pending', category TEXT DEFAULT 'Work', due_date TEXT, "
                    'completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)')
        con.execute('CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, '
                    "speech_log_id INTEGER, title TEXT NOT NULL, status TEXT DEFAULT 'todo', "
                    'due_date TEXT, completed INTEGER DEFAULT 0, '
                    'created_at DATETIME DEFAULT CURRENT_TIMESTAMP)')
        con.execute("INSERT INTO speech_log (speech_text, application_name, timestamp) "
                    "VALUES ('zwei Wörter', 'xterm', '2026-01-02 03:04:05')")
        con.commit()
        con.close()

    def tearDown(self):
        self.dir.cleanup()

    def test_verbs_load_no_window_library(self):
        cases = [
            (['--version'], b'zuxa '),
            (['--help'], b'Usage: zuxa'),
            (['export', 'records', '--db', self.db], 'zwei Wörter'.encode()),
            (['export', 'records', '--db', self.db, '--format', 'json'], b'"xterm"'),
            (['forget', '--from', '2026-01-02', '--to', '2026-01-02', '--dry-run', '--db',
              self.db], b'Would delete 1 utterance'),
            (['forget', '--from', '2026-01-02', '--to', '2026-01-02', '--db', self.db],
             b'Deleted 1 utterance'),
            (['set-key', '--help'], b'set-key'),
            (['autostart', '--help'], b'autostart'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result, libraries = loaded_libraries(*args, cwd=self.dir.name,
                                                     env_extra={'HOME': self.dir.name})
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertIn(expected, result.stdout)
                # The loader's account is there at all: the C library is always in it.
                self.assertTrue(any(name.startswith('libc.so') for name in libraries), libraries)
                self.assertEqual([n for n in libraries if GUI_LIBRARIES.search(n)], [])

    def test_remote_control_verbs_load_no_window_library(self):
        # Nothing runs in this folder: each verb says so with its own status.
        runtime = os.path.join(self.dir.name, 'runtime')
        os.mkdir(runtime, 0o700)
        for verb in ('toggle', 'show', 'hide', 'quit'):
            with self.subTest(verb=verb):
                result, libraries = loaded_libraries(verb, cwd=self.dir.name,
                                                     env_extra={'HOME': self.dir.name,
                                                                'ZUXA_RUNTIME_DIR': runtime})
                self.assertEqual(result.returncode, 3, result.stderr[-2000:])
                self.assertIn(b'Zuxa is not running\n', result.stderr)
                self.assertTrue(any(name.startswith('libc.so') for name in libraries), libraries)
                self.assertEqual([n for n in libraries if GUI_LIBRARIES.search(n)], [])

    def test_without_a_verb_the_window_module_is_loaded(self):
        # No display: the window cannot start, but only after the module and Qt were loaded.
        result, libraries = loaded_libraries(cwd=self.dir.name,
                                             env_extra={'HOME': self.dir.name,
                                                        'QT_QPA_PLATFORM': 'xcb',
                                                        'SPEECH_KEY': 'k'})
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b'Zuxa cannot start', result.stderr)
        self.assertIn('libzuxa_gui.so', libraries)
        self.assertTrue(any(n.startswith('libQt6Widgets') for n in libraries), libraries)


if __name__ == '__main__':
    ZUXA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
