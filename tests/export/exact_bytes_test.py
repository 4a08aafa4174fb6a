#!/usr/bin/env python3
"""The real `zuxa export` writes exactly the bytes it always wrote, in every format and to both
standard output and a file: the hard texts of the round trip, a text that is not UTF-8, control
characters, and records long enough to cross the writer's buffer, so that a change in how the
output is put together shows as a changed digest.

    exact_bytes_test.py path/to/zuxa
    exact_bytes_test.py path/to/zuxa --print     (the digests of this binary, to review)
"""
import hashlib
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from round_trip_test import HARD_TEXTS

ZUXA = None

# sha256 and size of each export of the fixture below, as written before the writer buffered
# its output.
EXPECTED = {
    ('records', 'csv'): ('ec3bec416282857929dd3f4a1ffbacc8a0cd9c614e75b1ef106ae1bb1945f926', 188011),
    ('records', 'json'): ('e5377d08ba8e82764b46de9a1c4892d105c6b6072f8b0bcbcee013188b32d3c8', 205050),
    ('records', 'jsonl'): ('0132548cfa3dce04689eb0901c1ba9d028c28f58a65f7df17aee89db01031f53', 204985),
    ('records', 'md'): ('a3c09b003c73b4534a4f95746876f791673e00a26840d13058bf7669bffafcba', 191519),
    ('tasks', 'csv'): ('80fbffff7264ecfa1acdf88ce135f5c7d98dbfe44f8772e18833d15ca725812c', 94200),
    ('tasks', 'json'): ('134a6b83f389353375f239bb366d28236c248718d4bcbeeebdf5eddecdd72437', 103272),
    ('tasks', 'jsonl'): ('d3d2fef4af9faea2c9f85ec62b62ebed95c583b3186046bd30c984df57e33ba6', 103250),
    ('tasks', 'md'): ('17d9da3800f38c35f30f4730a7dea92f3729b673b532d90a60687e9d66384226', 96087),
    ('actions', 'csv'): ('cb6fc6f4020fa9b3cf26f46944ff2572c5e3b55fad65c798869a5c59c17bb505', 62651),
    ('actions', 'json'): ('8dbe0a2aa444911cb6f57467c77b75b720083a93c0dbd67a732e9c608320b394', 68754),
    ('actions', 'jsonl'): ('9ad7fecfa528edaf94d88a3296f6aa72810242ad4c79292776e565de0752073c', 68732),
    ('actions', 'md'): ('598783c41c173469240deb53be8be12bf362624fa0785cf2394ec1d860c3db06', 63769),
}


def long_text(i):
    # About 90 KB: words, quotes, commas and line breaks, non-ASCII on the way.
    parts = []
    for k in range(6000):
        parts.append(['word', 'café', '"q"', 'a,b', 'line\nbreak', 'Zoë', '\t', '\\'][(k + i) % 8])
    return ' '.join(parts)


def make_fixture(path):
    con = sqlite3.connect(path)
    con.executescript('''
        CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT,
            speech_text TEXT NOT NULL, application_name TEXT,
            timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, ai_processed INTEGER DEFAULT 0);
        CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
            title TEXT NOT NULL, description TEXT, priority TEXT DEFAULT 'medium',
            status TEXT DEFAULT 'pending', category TEXT DEFAULT 'Work', due_date TEXT,
            completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
        CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
            title TEXT NOT NULL, status TEXT DEFAULT 'todo', due_date TEXT,
            completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    ''')
    texts = HARD_TEXTS + ['del \x7f and \x1f unit', long_text(0),
                          long_text(3)]
    for i, text in enumerate(texts * 3):
        apps = None if i % 3 == 0 else ('Code, "Firefox"' if i % 3 == 1 else '')
        stamp = '2025-03-%02d 10:%02d:%02d.250000' % (10 + i % 4, i % 60, i % 7)
        con.execute('INSERT INTO speech_log (speech_text, application_name, timestamp) '
                    'VALUES (?, ?, ?)', (text, apps, stamp))
    for bad in ("x'6f6b20ff20c3'", "x'e282'", "x'c080'", "x'eda080'", "x'f4908080'"):
        con.execute('INSERT INTO speech_log (speech_text, timestamp) VALUES '
                    '(CAST(%s AS TEXT), \'2025-03-14 09:00:00\')' % bad)
    for i, text in enumerate(texts):
        con.execute(
            'INSERT INTO tasks (speech_log_id, title, description, priority, category, '
            'due_date, completed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
            (None if i % 4 == 1 else i, text, None if i % 3 == 0 else texts[-1 - i],
             None if i % 5 == 2 else 'high', 'Work, "Home"',
             '2025-04-01' if i % 4 == 3 else None, i % 2, '2025-03-14 %02d:00:00' % (i % 24)))
        con.execute(
            'INSERT INTO actions (speech_log_id, title, status, due_date, completed, created_at) '
            'VALUES (?, ?, ?, ?, ?, ?)',
            (None if i % 2 else 7, text, ['todo', 'done', 'snoozed'][i % 3],
             '' if i % 4 == 0 else None, int(i % 3 == 1), '2025-03-15 %02d:30:00' % (i % 24)))
    con.commit()
    con.close()


def digest(data):
    return hashlib.sha256(data).hexdigest(), len(data)


class ExportExactBytes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, 'zuxa.db')
        make_fixture(cls.db)
        # Task and action days are local: fixed here, so the digests hold anywhere.
        cls.env = dict(os.environ, TZ='UTC-2')

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def export(self, table, fmt, *extra):
        result = subprocess.run([ZUXA, 'export', table, '--db', self.db, '--format', fmt, *extra],
                                capture_output=True, env=self.env, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout

    def test_every_format_writes_the_same_bytes(self):
        for (table, fmt), expected in EXPECTED.items():
            with self.subTest(table=table, format=fmt):
                self.assertEqual(digest(self.export(table, fmt)), expected)
                out = os.path.join(self.dir.name, 'out.' + fmt)
                self.assertEqual(self.export(table, fmt, '--out', out), b'')
                with open(out, 'rb') as f:
                    self.assertEqual(digest(f.read()), expected)


if __name__ == '__main__':
    ZUXA = sys.argv.pop(1)
    if '--print' in sys.argv:
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, 'zuxa.db')
            make_fixture(db)
            env = dict(os.environ, TZ='UTC-2')
            for table, fmt in EXPECTED:
                out = subprocess.run([ZUXA, 'export', table, '--db', db, '--format', fmt],
                                     capture_output=True, env=env, timeout=60, check=True)
                print('    (%r, %r): %r,' % (table, fmt, digest(out.stdout)))
        sys.exit(0)
    unittest.main(verbosity=2)
