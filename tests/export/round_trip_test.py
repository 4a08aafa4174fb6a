#!/usr/bin/env python3
"""The real `zuxa export` over a fixture with hard texts, read back with Python's own csv and
json modules: every value must come back unchanged.

    round_trip_test.py path/to/zuxa
"""
import csv
import io
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ZUXA = None

HARD_TEXTS = [
    'plain words',
    'a "quoted" word, and a comma',
    'two\nlines',
    'windows\r\nline end',
    'lone\rcarriage return',
    'trailing comma,',
    '"',
    '""',
    '   spaces around   ',
    'emoji 🎉👩‍💻 and café, Zoë',
    'שלום עולם, "ציטוט"',
    'مرحبا بالعالم\nسطر ثان',
    '=SUM(A1:A2)',
    'back\\slash and tab\there',
    'control \x01 char',
    '- a dash first, # hash, *stars*',
]


def run(*args, env=None):
    return subprocess.run([ZUXA, *args], capture_output=True, env=env, timeout=60)


class ExportRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, 'zuxa.db')
        # The store makes its own schema on first open; the export of an empty store says so.
        empty = run('export', 'records', '--db', cls.db)
        assert empty.returncode == 1, empty
        con = sqlite3.connect(cls.db)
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
        cls.records = []
        for i, text in enumerate(HARD_TEXTS):
            apps = None if i % 3 == 0 else ('Code, "Firefox"' if i % 3 == 1 else 'Slack')
            stamp = '2025-03-%02d 10:%02d:00.250000' % (10 + i % 3, i)
            cur = con.execute(
                'INSERT INTO speech_log (speech_text, application_name, timestamp) '
                'VALUES (?, ?, ?)', (text, apps, stamp))
            cls.records.append({'id': cur.lastrowid, 'timestamp': stamp,
                                'application_name': apps, 'speech_text': text})
        # A text that is not UTF-8 comes out with U+FFFD in place of the bad bytes.
        cur = con.execute("INSERT INTO speech_log (speech_text, timestamp) VALUES "
                          "(CAST(x'6f6b20ff20c3' AS TEXT), '2025-03-13 09:00:00')")
        cls.records.append({'id': cur.lastrowid, 'timestamp': '2025-03-13 09:00:00',
                               'application_name': None, 'speech_text': 'ok \ufffd \ufffd'})
        cls.records.sort(key=lambda r: (r['timestamp'], r['id']))
        cls.tasks = []
        for i, text in enumerate(HARD_TEXTS[:6]):
            description = None if i == 0 else HARD_TEXTS[-1 - i]
            created = '2025-03-14 %02d:00:00' % (10 + i * 2)
            cur = con.execute(
                'INSERT INTO tasks (speech_log_id, title, description, priority, category, '
                'due_date, completed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
                (None if i == 1 else i, text, description, None if i == 2 else 'high',
                 'Work, "Home"', '2025-04-01' if i == 3 else None, i % 2, created))
            cls.tasks.append({'id': cur.lastrowid, 'created_at': created, 'title': text,
                              'description': description, 'category': 'Work, "Home"',
                              'priority': 'medium' if i == 2 else 'high', 'status': 'pending',
                              'due_date': '2025-04-01' if i == 3 else None,
                              'completed': bool(i % 2), 'speech_log_id': None if i == 1 else i})
        cls.actions = []
        for i, text in enumerate(HARD_TEXTS[6:12]):
            created = '2025-03-15 0%d:00:00' % i
            status = ['todo', 'done', 'snoozed'][i % 3]
            cur = con.execute(
                'INSERT INTO actions (speech_log_id, title, status, completed, created_at) '
                'VALUES (?, ?, ?, ?, ?)', (7, text, status, int(status == 'done'), created))
            cls.actions.append({'id': cur.lastrowid, 'created_at': created, 'title': text,
                                'status': status, 'due_date': None,
                                'completed': status == 'done', 'speech_log_id': 7})
        con.commit()
        con.close()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def export(self, table, fmt, *extra, env=None):
        result = run('export', table, '--db', self.db, '--format', fmt, *extra, env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stderr, b'')
        return result.stdout

    @staticmethod
    def as_csv_texts(rows):
        def text(v):
            if v is None:
                return ''
            if isinstance(v, bool):
                return 'true' if v else 'false'
            return str(v)
        return [{k: text(v) for k, v in r.items()} for r in rows]

    def check_csv(self, table, expected):
        data = self.export(table, 'csv')
        self.assertTrue(data.endswith(b'\r\n'))
        rows = list(csv.DictReader(io.StringIO(data.decode('utf-8'), newline='')))
        self.assertEqual(rows, self.as_csv_texts(expected))
        # The header line names the columns in order.
        self.assertEqual(data.split(b'\r\n', 1)[0].decode(), ','.join(expected[0].keys()))

    def check_json(self, table, expected):
        self.assertEqual(json.loads(self.export(table, 'json').decode('utf-8')), expected)
        lines = self.export(table, 'jsonl').decode('utf-8').splitlines()
        self.assertEqual([json.loads(line) for line in lines], expected)

    def test_records_round_trip(self):
        self.check_csv('records', self.records)
        self.check_json('records', self.records)

    def test_tasks_round_trip(self):
        self.check_csv('tasks', self.tasks)
        self.check_json('tasks', self.tasks)

    def test_actions_round_trip(self):
        self.check_csv('actions', self.actions)
        self.check_json('actions', self.actions)

    def test_days_bound_the_rows(self):
        got = json.loads(self.export('records', 'json', '--from', '2025-03-11', '--to',
                                     '2025-03-11'))
        self.assertEqual(got, [r for r in self.records if r['timestamp'].startswith('2025-03-11')])
        self.assertEqual(json.loads(self.export('records', 'json', '--from', '2025-03-13',
                                                '--to', '2025-03-13')), self.records[-1:])
        self.assertEqual(json.loads(self.export('records', 'json', '--to', '2025-03-01')), [])
        # Tasks count by their local day: at UTC+9 the 16:00 UTC task is on the 15th.
        env = dict(os.environ, TZ='UTC-9')
        got = json.loads(self.export('tasks', 'json', '--from', '2025-03-15', env=env))
        self.assertEqual([t['created_at'] for t in got],
                         [t['created_at'] for t in self.tasks if t['created_at'] >= '2025-03-14 15'])
        self.assertEqual(len(got), 3)

    def test_markdown_lists_by_day(self):
        md = self.export('records', 'md').decode('utf-8')
        self.assertTrue(md.startswith('# Zuxa speech records\n'))
        days = [line for line in md.splitlines() if line.startswith('## ')]
        self.assertEqual(days, ['## 2025-03-10', '## 2025-03-11', '## 2025-03-12',
                                '## 2025-03-13'])
        self.assertIn('- **10:01:00** a "quoted" word, and a comma _(Code, "Firefox")_', md)
        self.assertIn('- **10:15:00** \\- a dash first, \\# hash, \\*stars\\*', md)
        self.assertIn('- **10:02:00** two\n  lines', md)
        self.assertIn('- **10:04:00** lone\n  carriage return', md)
        tasks = self.export('tasks', 'md').decode('utf-8')
        self.assertIn('[x] ', tasks)
        self.assertIn('(Work, "Home", high, pending, due 2025-04-01)', tasks)
        empty = self.export('actions', 'md', '--to', '2000-01-01').decode('utf-8')
        self.assertIn('Nothing in this range.', empty)

    def test_out_file_is_written_whole(self):
        out = os.path.join(self.dir.name, 'records.json')
        result = run('export', 'records', '--db', self.db, '--format', 'json', '--out', out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b'')
        with open(out, encoding='utf-8') as f:
            self.assertEqual(json.load(f), self.records)
        self.assertFalse(os.path.exists(out + '.part'))
        # An unwritable place leaves nothing behind and says so.
        bad = os.path.join(self.dir.name, 'no', 'such', 'dir', 'x.csv')
        result = run('export', 'records', '--db', self.db, '--out', bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b'cannot write', result.stderr)

    def test_a_file_that_is_no_database_gives_status_1(self):
        junk = os.path.join(self.dir.name, 'junk.db')
        with open(junk, 'w') as f:
            f.write('this is not a database\n' * 100)
        result = run('export', 'records', '--db', junk)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b'zuxa export: ', result.stderr)
        self.assertEqual(result.stdout, b'')
        missing = run('export', 'tasks', '--db', os.path.join(self.dir.name, 'none.db'))
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b'there is no database at', missing.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, 'none.db')))

    def test_bad_arguments_say_why_with_status_2(self):
        cases = [
            ([], b'say what to export'),
            (['notes'], b"unknown table 'notes'"),
            (['records', '--format', 'xml'], b"unknown format 'xml'"),
            (['records', '--from', '2025-02-30'], b"'2025-02-30' is not a day"),
            (['records', '--from', '14.03.2025'], b'is not a day'),
            (['records', '--from', '2025-03-15', '--to', '2025-03-14'], b'is after'),
            (['records', '--to'], b"'--to' needs a value"),
            (['records', '--colour'], b"unknown option '--colour'"),
            (['records', 'tasks'], b"unexpected argument 'tasks'"),
        ]
        for args, message in cases:
            result = run('export', *args, '--db', self.db)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(message, result.stderr, args)
            self.assertEqual(result.stdout, b'', args)

    def test_help(self):
        result = run('export', '--help')
        self.assertEqual(result.returncode, 0)
        self.assertIn(b'Usage: zuxa export records|tasks|actions', result.stdout)
        self.assertIn(b'jsonl', result.stdout)
        result = run('--help')
        self.assertIn(b'  export ', result.stdout)


if __name__ == '__main__':
    ZUXA = sys.argv.pop(1)
    unittest.main(verbosity=2)
