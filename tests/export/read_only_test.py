#!/usr/bin/env python3
"""The real `zuxa export` reads a database and changes nothing in it: not a foreign SQLite
file, not an empty one, not an old one, not one on read-only media, not the search triggers of
the running program. It refuses to write over the database, fails on a closed standard output,
and works when no log folder can be made.

    read_only_test.py path/to/zuxa
"""
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ZUXA = None
NOBODY = 65534  # the ordinary user a root run acts as, so that permission bits hold

# The schema as the program makes it, with its search index and the index's triggers.
PROGRAM_SCHEMA = '''
    CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT NULL,
        application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
        ai_processed INTEGER DEFAULT 0);
    CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
        title TEXT NOT NULL, description TEXT, priority TEXT DEFAULT 'medium',
        status TEXT DEFAULT 'pending', category TEXT DEFAULT 'Work', due_date TEXT,
        completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
        title TEXT NOT NULL, status TEXT DEFAULT 'todo', due_date TEXT,
        completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE scheduled_ai_runs (id INTEGER PRIMARY KEY AUTOINCREMENT,
        scheduled_time DATETIME NOT NULL UNIQUE, processed INTEGER DEFAULT 0,
        processed_at DATETIME, logs_processed INTEGER DEFAULT 0,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE search_index_build (table_name TEXT PRIMARY KEY, indexed_upto INTEGER NOT NULL);
'''
INDEXES = {'speech_log': ['speech_text'], 'tasks': ['title', 'description'], 'actions': ['title']}

# The first schema of all: no ai_processed column, no scheduled runs, no index.
OLD_SCHEMA = '''
    CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT NULL,
        application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
        title TEXT NOT NULL, description TEXT, priority TEXT DEFAULT 'medium',
        status TEXT DEFAULT 'pending', category TEXT DEFAULT 'Work', due_date TEXT,
        completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
        title TEXT NOT NULL, status TEXT DEFAULT 'todo', due_date TEXT,
        completed INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
'''

RECORDS_CSV = (b'id,timestamp,application_name,speech_text\r\n'
               b'1,2025-03-10 10:00:00,Editor,first words\r\n'
               b'2,2025-03-10 10:01:00,,second words\r\n')


def make_database(path, schema, indexed=False):
    con = sqlite3.connect(path)
    con.executescript(schema)
    if indexed:
        for table, columns in INDEXES.items():
            cols = ', '.join(columns)
            new = ', '.join('new.' + c for c in columns)
            old = ', '.join('old.' + c for c in columns)
            fts = table + '_fts'
            con.executescript(f'''
                CREATE VIRTUAL TABLE {fts} USING fts5({cols}, content='{table}',
                    content_rowid='id', tokenize='unicode61 remove_diacritics 2',
                    prefix='2 3');
                CREATE TRIGGER {fts}_after_insert AFTER INSERT ON {table} BEGIN
                    INSERT INTO {fts} (rowid, {cols}) VALUES (new.id, {new}); END;
                CREATE TRIGGER {fts}_after_delete AFTER DELETE ON {table} BEGIN
                    INSERT INTO {fts} ({fts}, rowid, {cols}) VALUES ('delete', old.id, {old});
                    END;
                CREATE TRIGGER {fts}_after_update AFTER UPDATE OF {cols} ON {table} BEGIN
                    INSERT INTO {fts} ({fts}, rowid, {cols}) VALUES ('delete', old.id, {old});
                    INSERT INTO {fts} (rowid, {cols}) VALUES (new.id, {new}); END;
            ''')
    con.execute("INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
                "('first words', 'Editor', '2025-03-10 10:00:00')")
    con.execute("INSERT INTO speech_log (speech_text, timestamp) VALUES "
                "('second words', '2025-03-10 10:01:00')")
    con.commit()
    con.close()


def contents(path):
    with open(path, 'rb') as f:
        return f.read()


def triggers(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").fetchone()[0]
    finally:
        con.close()


def as_nobody():
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


class ExportReadsOnly(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        os.chmod(self.dir, 0o755)
        self.logs = os.path.join(self.dir, 'logs')
        os.mkdir(self.logs)
        os.chmod(self.logs, 0o777)
        self.env = dict(os.environ, ZUXA_LOG_DIR=self.logs, TZ='UTC')

    def tearDown(self):
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o777)
        self.tmp.cleanup()

    def run_export(self, *args, env=None, **kwargs):
        return subprocess.run([ZUXA, 'export', *args], capture_output=True,
                              env=env or self.env, timeout=60, **kwargs)

    def log_text(self):
        text = ''
        for name in os.listdir(self.logs):
            with open(os.path.join(self.logs, name), encoding='utf-8', errors='replace') as f:
                text += f.read()
        return text

    def test_files_that_are_no_zuxa_database_stay_as_they_are(self):
        foreign = os.path.join(self.dir, 'foreign.db')
        con = sqlite3.connect(foreign)
        con.execute('CREATE TABLE notes (body TEXT)')
        con.execute("INSERT INTO notes VALUES ('mine')")
        con.commit()
        con.close()
        empty = os.path.join(self.dir, 'empty.db')
        open(empty, 'wb').close()
        for path in (foreign, empty):
            with self.subTest(path=path):
                before = contents(path)
                result = self.run_export('records', '--db', path)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(b'is no Zuxa database', result.stderr)
                self.assertEqual(result.stdout, b'')
                self.assertEqual(contents(path), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ['empty.db', 'foreign.db', 'logs'])

    def test_an_old_database_is_read_as_it_is(self):
        db = os.path.join(self.dir, 'zuxa.db')
        make_database(db, OLD_SCHEMA)
        before = contents(db)
        result = self.run_export('records', '--db', db)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, RECORDS_CSV)
        self.assertEqual(contents(db), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ['logs', 'zuxa.db'])

    def test_an_old_database_on_read_only_media(self):
        media = os.path.join(self.dir, 'media')
        os.mkdir(media)
        db = os.path.join(media, 'zuxa.db')
        make_database(db, OLD_SCHEMA)
        os.chmod(db, 0o444)
        os.chmod(media, 0o555)
        result = self.run_export('records', '--db', db, preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, RECORDS_CSV)
        self.assertEqual(os.listdir(media), ['zuxa.db'])

    def test_a_running_program_keeps_its_search_triggers(self):
        db = os.path.join(self.dir, 'zuxa.db')
        make_database(db, PROGRAM_SCHEMA, indexed=True)
        self.assertEqual(triggers(db), 9)
        before = contents(db)
        # The running program is in the middle of a write.
        writer = sqlite3.connect(db, isolation_level=None)
        writer.execute('BEGIN IMMEDIATE')
        export = subprocess.Popen([ZUXA, 'export', 'records', '--db', db],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        # The writer finishes when the export is done, or once the export has given up on the
        # lock (an export that waits for it would go on to write once it is free).
        deadline = time.monotonic() + 30
        while (export.poll() is None and 'setting up the search index' not in self.log_text()
               and time.monotonic() < deadline):
            time.sleep(0.01)
        writer.execute('ROLLBACK')
        writer.close()
        out, err = export.communicate(timeout=30)
        self.assertEqual(export.returncode, 0, err)
        self.assertEqual(out, RECORDS_CSV)
        self.assertEqual(triggers(db), 9)
        self.assertEqual(contents(db), before)

    def test_out_naming_the_database_is_refused(self):
        db = os.path.join(self.dir, 'zuxa.db')
        make_database(db, PROGRAM_SCHEMA)
        os.symlink(db, os.path.join(self.dir, 'link.csv'))
        os.link(db, os.path.join(self.dir, 'hard.csv'))
        os.mkdir(os.path.join(self.dir, 'sub'))
        before = contents(db)
        cases = [
            ('records', '--db', db, '--out', db),
            ('records', '--db', db, '--out', os.path.join(self.dir, 'link.csv')),
            ('records', '--db', db, '--out', os.path.join(self.dir, 'hard.csv')),
            ('tasks', '--db', db, '--out', os.path.join(self.dir, 'sub', '..', 'zuxa.db')),
            ('records', '--db', db, '--out', 'zuxa.db'),
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_export(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result)
                self.assertIn(b'would overwrite the database itself', result.stderr)
                self.assertEqual(contents(db), before)
        # The file the export is first written to may not be the database either.
        part = os.path.join(self.dir, 'notes.csv.part')
        shutil.copy(db, part)
        result = self.run_export('records', '--db', part, '--out',
                                 os.path.join(self.dir, 'notes.csv'))
        self.assertEqual(result.returncode, 2, result)
        self.assertEqual(contents(part), before)

    def test_a_closed_standard_output_is_an_error(self):
        db = os.path.join(self.dir, 'zuxa.db')
        make_database(db, PROGRAM_SCHEMA)
        result = subprocess.run([ZUXA, 'export', 'records', '--db', db],
                                stderr=subprocess.PIPE, env=self.env, timeout=60,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b'standard output is closed', result.stderr)
        self.assertNotIn('second words', self.log_text())
        # With --out it needs no standard output.
        out = os.path.join(self.dir, 'records.csv')
        result = subprocess.run([ZUXA, 'export', 'records', '--db', db, '--out', out],
                                stderr=subprocess.PIPE, env=self.env, timeout=60,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(contents(out), RECORDS_CSV)

    def test_a_home_folder_that_cannot_be_written(self):
        # An installed program (outside the source tree, in a folder it cannot write) logs in
        # the home folder, which cannot be written either.
        bin_dir = os.path.join(self.dir, 'bin')
        os.mkdir(bin_dir)
        program = os.path.join(bin_dir, 'zuxa')
        shutil.copy(ZUXA, program)
        home = os.path.join(self.dir, 'home')
        os.mkdir(home)
        db = os.path.join(self.dir, 'zuxa.db')
        make_database(db, PROGRAM_SCHEMA)
        os.chmod(db, 0o644)
        os.chmod(home, 0o555)
        os.chmod(bin_dir, 0o555)
        env = {k: v for k, v in os.environ.items() if k != 'ZUXA_LOG_DIR'}
        env.update(HOME=home, TZ='UTC')
        result = subprocess.run([program, 'export', 'records', '--db', db],
                                capture_output=True, env=env, timeout=60, preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, RECORDS_CSV)
        self.assertEqual(result.stderr, b'')
        self.assertEqual(os.listdir(home), [])
        # What would have gone to the log then goes to standard error: here why a table that
        # lacks a column cannot be read.
        odd = os.path.join(self.dir, 'odd.db')
        con = sqlite3.connect(odd)
        con.executescript(OLD_SCHEMA.replace(
            'application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)',
            'application_name TEXT)'))
        con.close()
        os.chmod(odd, 0o644)
        result = subprocess.run([program, 'export', 'records', '--db', odd],
                                capture_output=True, env=env, timeout=60, preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b' - ERROR - Exception in exporting speech:', result.stderr)
        self.assertIn(b'no such column: timestamp', result.stderr)
        self.assertIn(b'zuxa export: the export is incomplete: the database could not be read\n',
                      result.stderr)
        self.assertEqual(os.listdir(home), [])


if __name__ == '__main__':
    ZUXA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
