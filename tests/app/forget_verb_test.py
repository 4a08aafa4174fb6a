#!/usr/bin/env python3
"""The real `zuxa forget` against a database in a temporary folder: a dry run that counts and
changes nothing, a run that deletes the days given (both included) with their search entries and
keeps the tasks, bad arguments that change nothing, and a missing, foreign or busy database.

    forget_verb_test.py path/to/zuxa
"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest

ZUXA = None

SCHEMA = '''
    CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT NULL,
        application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
        ai_processed INTEGER DEFAULT 0, scratched INTEGER DEFAULT 0);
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
# The program's search index over each table, kept in step by its triggers.
INDEXES = {'speech_log': ['speech_text'], 'tasks': ['title', 'description'], 'actions': ['title']}

# (timestamp, text): the first and last moments of the days around the range.
ROWS = [
    ('2026-02-28 23:59:59.999999', 'before the range'),
    ('2026-03-01 00:00:00', 'first moment of the range'),
    ('2026-03-01 12:00:00', 'noon invoice'),
    ('2026-03-02 23:59:59.999999', 'last moment of the range'),
    ('2026-03-03 00:00:00', 'after the range invoice'),
]


def make_database(path):
    con = sqlite3.connect(path)
    con.executescript(SCHEMA)
    for table, columns in INDEXES.items():
        cols = ', '.join(columns)
        new = ', '.join('new.' + c for c in columns)
        old = ', '.join('old.' + c for c in columns)
        fts = table + '_fts'
        con.executescript(f'''
            CREATE VIRTUAL TABLE {fts} USING fts5({cols}, content='{table}',
                content_rowid='id', tokenize='unicode61 remove_diacritics 2', prefix='2 3');
            CREATE TRIGGER {fts}_after_insert AFTER INSERT ON {table} BEGIN
                INSERT INTO {fts} (rowid, {cols}) VALUES (new.id, {new}); END;
            CREATE TRIGGER {fts}_after_delete AFTER DELETE ON {table} BEGIN
                INSERT INTO {fts} ({fts}, rowid, {cols}) VALUES ('delete', old.id, {old}); END;
            CREATE TRIGGER {fts}_after_update AFTER UPDATE OF {cols} ON {table} BEGIN
                INSERT INTO {fts} ({fts}, rowid, {cols}) VALUES ('delete', old.id, {old});
                INSERT INTO {fts} (rowid, {cols}) VALUES (new.id, {new}); END;
        ''')
    con.executemany('INSERT INTO speech_log (timestamp, speech_text) VALUES (?, ?)', ROWS)
    con.execute("UPDATE speech_log SET ai_processed = 1 WHERE speech_text = 'noon invoice'")
    # Taken back by voice: never sent, so not counted as waiting for it.
    con.execute("UPDATE speech_log SET scratched = 1 WHERE speech_text = 'first moment of the range'")
    con.execute("INSERT INTO tasks (speech_log_id, title) VALUES (3, 'Pay the noon invoice')")
    con.commit()
    con.close()


def texts(path):
    con = sqlite3.connect(path)
    try:
        return [r[0] for r in con.execute('SELECT speech_text FROM speech_log ORDER BY id')]
    finally:
        con.close()


def contents(path):
    with open(path, 'rb') as f:
        return f.read()


class ForgetVerb(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.db = os.path.join(self.dir, 'zuxa.db')
        make_database(self.db)
        self.env = dict(os.environ, ZUXA_LOG_DIR=os.path.join(self.dir, 'logs'),
                        HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, 'data'),
                        XDG_CONFIG_HOME=os.path.join(self.dir, 'config'), TZ='UTC')
        self.env.pop('ZUXA_DB', None)

    def tearDown(self):
        self.tmp.cleanup()

    def forget(self, *args, db=True):
        command = [ZUXA, 'forget', *args] + (['--db', self.db] if db else [])
        return subprocess.run(command, capture_output=True, env=self.env, cwd=self.dir,
                              timeout=60)

    def test_a_dry_run_counts_and_changes_nothing(self):
        before = contents(self.db)
        result = self.forget('--from', '2026-03-01', '--to', '2026-03-02', '--dry-run')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         b'Would delete 3 utterances of 2026-03-01 to 2026-03-02 (1 of them not '
                         b'yet sent to the language model); nothing was changed.\n')
        self.assertEqual(contents(self.db), before)

    def test_the_days_given_go_with_their_search_entries_and_the_tasks_stay(self):
        result = self.forget('--from=2026-03-01', '--to', '2026-03-02')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         b'Deleted 3 utterances of 2026-03-01 to 2026-03-02 (1 of them not yet '
                         b'sent to the language model); tasks and actions are kept.\n')
        self.assertEqual(texts(self.db), ['before the range', 'after the range invoice'])
        con = sqlite3.connect(self.db)
        try:
            self.assertEqual(con.execute("SELECT COUNT(*) FROM speech_log_fts WHERE "
                                         "speech_log_fts MATCH 'invoice'").fetchone()[0], 1)
            con.execute("INSERT INTO speech_log_fts (speech_log_fts, rank) "
                        "VALUES ('integrity-check', 1)")
            self.assertEqual(con.execute('SELECT title FROM tasks').fetchall(),
                             [('Pay the noon invoice',)])
        finally:
            con.close()
        # One day; then nothing left of it.
        result = self.forget('--from', '2026-03-03', '--to', '2026-03-03')
        self.assertEqual(result.stdout,
                         b'Deleted 1 utterance of 2026-03-03 (1 of them not yet sent to the '
                         b'language model); tasks and actions are kept.\n')
        result = self.forget('--from', '2026-03-03', '--to', '2026-03-03')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         b'Deleted 0 utterances of 2026-03-03; tasks and actions are kept.\n')

    def test_bad_arguments_change_nothing(self):
        cases = [
            ([], b'say which days'),
            (['--from', '2026-03-01'], b'say which days'),
            (['--to', '2026-03-01'], b'say which days'),
            (['--from', '2026-03-02', '--to', '2026-03-01'],
             b'--to 2026-03-01 is before --from 2026-03-02'),
            (['--from', '2026-02-30', '--to', '2026-03-01'], b"'2026-02-30' is not a day"),
            (['--from', '2026-3-1', '--to', '2026-03-01'], b"'2026-3-1' is not a day"),
            (['--from', "2026-03-01' OR 1=1 --", '--to', '2026-03-01'], b'is not a day'),
            (['--from', '--to', '2026-03-01'], b"'--from' needs a value"),
            (['--from', '2026-03-01', '--to', '2026-03-01', '--force'],
             b"unknown option '--force'"),
            (['--from', '2026-03-01', '--to', '2026-03-01', 'all'],
             b"unexpected argument 'all'"),
            (['--from', '2026-03-01', '--to', '2026-03-01', '--dry-run=no'],
             b"unknown option '--dry-run'"),
        ]
        before = contents(self.db)
        for args, said in cases:
            with self.subTest(args=args):
                result = self.forget(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertIn(b'Usage: zuxa forget', result.stderr)
                self.assertEqual(result.stdout, b'')
        self.assertEqual(contents(self.db), before)

    def test_a_missing_or_foreign_database_is_an_error_and_stays_as_it_was(self):
        missing = os.path.join(self.dir, 'absent.db')
        result = subprocess.run([ZUXA, 'forget', '--from', '2026-03-01', '--to', '2026-03-01',
                                 '--db', missing], capture_output=True, env=self.env, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"there is no database at '" + missing.encode() + b"'", result.stderr)
        self.assertFalse(os.path.exists(missing))

        foreign = os.path.join(self.dir, 'foreign.db')
        con = sqlite3.connect(foreign)
        con.execute('CREATE TABLE notes (speech_text TEXT, timestamp TEXT)')
        con.execute("INSERT INTO notes VALUES ('mine', '2026-03-01 10:00:00')")
        con.commit()
        con.close()
        before = contents(foreign)
        for dry in ([], ['--dry-run']):
            result = subprocess.run([ZUXA, 'forget', '--from', '2026-03-01', '--to', '2026-03-01',
                                     '--db', foreign, *dry], capture_output=True, env=self.env,
                                    timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b'it is no Zuxa database', result.stderr)
            self.assertEqual(contents(foreign), before)

    def test_a_dry_run_reads_a_database_of_the_first_version_as_it_is(self):
        old = os.path.join(self.dir, 'old.db')
        con = sqlite3.connect(old)
        con.executescript('''
            CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT,
                speech_text TEXT NOT NULL, application_name TEXT,
                timestamp DATETIME DEFAULT CURRENT_TIMESTAMP);
            CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
                title TEXT NOT NULL);
            CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER,
                title TEXT NOT NULL);
        ''')
        con.executemany('INSERT INTO speech_log (timestamp, speech_text) VALUES (?, ?)', ROWS)
        con.commit()
        con.close()
        before = contents(old)
        result = subprocess.run([ZUXA, 'forget', '--from', '2026-03-01', '--to', '2026-03-02',
                                 '--dry-run', '--db', old], capture_output=True, env=self.env,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'Would delete 3 utterances of 2026-03-01 to 2026-03-02 (3 of them',
                      result.stdout)
        self.assertEqual(contents(old), before)

    def test_the_programs_own_database_is_the_default(self):
        own = os.path.join(self.dir, 'data', 'zuxa', 'zuxa.db')
        os.makedirs(os.path.dirname(own))
        os.replace(self.db, own)
        result = self.forget('--from', '2026-03-01', '--to', '2026-03-01', db=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'Deleted 2 utterances of 2026-03-01', result.stdout)
        self.assertEqual(len(texts(own)), 3)

    def test_a_database_held_by_another_program_is_said_to_be_busy(self):
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute('BEGIN IMMEDIATE')
        try:
            result = self.forget('--from', '2026-03-01', '--to', '2026-03-02')
        finally:
            holder.execute('ROLLBACK')
            holder.close()
        self.assertEqual(result.returncode, 1)
        self.assertIn(b'is busy: another program (Zuxa itself, say) held it', result.stderr)
        self.assertIn(b'Nothing was deleted', result.stderr)
        self.assertEqual(len(texts(self.db)), 5)

    def test_a_lock_that_ends_within_the_wait_is_waited_for(self):
        holder = sqlite3.connect(self.db, isolation_level=None, check_same_thread=False)
        holder.execute('BEGIN IMMEDIATE')
        # The program's writes are short: a lock let go soon is waited out.
        release = threading.Timer(0.5, lambda: holder.execute('ROLLBACK'))
        release.start()
        try:
            result = self.forget('--from', '2026-03-01', '--to', '2026-03-02')
        finally:
            release.join()
            holder.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(texts(self.db)), 2)

    def test_utterances_still_waiting_in_the_journal_are_named(self):
        # One line of the journal beside the database: the time, the apps, the text.
        with open(self.db + '.pending', 'w', encoding='utf-8') as journal:
            journal.write('2026-03-01 09:00:00\t\tstill waiting\n')
        result = self.forget('--from', '2026-03-01', '--to', '2026-03-01')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'Not deleted: 1 utterance of 2026-03-01 still waiting to be saved, in ' +
                      (self.db + '.pending').encode(), result.stdout)


if __name__ == '__main__':
    ZUXA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
