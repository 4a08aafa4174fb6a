#!/usr/bin/env python3
"""The installed zuxa.exe under Wine on the test desktop of scripts/test-desktop, through the
paths a user takes: the silent installer, a start of the installed program, the Credential
Manager, Windows' own folders (%LOCALAPPDATA%\\Zuxa), a Windows window to type into. The fakes of
the Linux end-to-end run stand in for the services on 127.0.0.1.

    wine_e2e_test.py install  PACKAGES VERSION           the installer, silently
    wine_e2e_test.py window   BINARY_DIR WIN32_DIR       window, focus, tray, Ctrl+Alt+X
    wine_e2e_test.py key      BINARY_DIR WIN32_DIR       set-key speech, then a start that uses it
    wine_e2e_test.py dictation BINARY_DIR WIN32_DIR      listening, typing, the row, read-aloud, AI

BINARY_DIR holds the Linux fakes (fake_speech_server, fake_chat_server); WIN32_DIR the Windows
test programs (typing_target.exe, the stand-in powershell.exe). Exit status 77: not inside
scripts/test-desktop.
"""
import glob
import json
import math
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from datetime import datetime, timedelta

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_TEST = os.path.join(HERE, '..', 'win32', 'wine-test')
SPEECH_KEY = 'wine-e2e-speech-key'
MAIN_SIZE = (400, 650)
SCREEN = (1920, 1080)
# Wine's window that docks a Windows tray icon into the X tray, and its stand-in for the X
# window the tray puts the icon in (both winex11.drv's, neither the program's).
WINE_TRAY_WINDOWS = ("__winex11_tray_icon ''", "__wine_x11_foreign_window ''")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, seconds, poll=0.1):
    """The condition, polled, within a deadline; its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(poll)


def read(path, mode='r'):
    try:
        with open(path, mode, **({} if 'b' in mode else {'encoding': 'utf-8',
                                                          'errors': 'replace'})) as f:
            return f.read()
    except OSError:
        return b'' if 'b' in mode else ''


def tool(*args, timeout=10):
    try:
        out = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return ''
    return out.stdout.strip()


def wine(*args, **kwargs):
    return subprocess.run([WINE_TEST, 'run', *args], **kwargs)


class Prefix:
    """The run's Wine prefix (tests/win32/wine-test setup makes it) and its user's folders."""

    def __init__(self):
        self.root = os.path.join(os.environ['ZUXA_TEST_DESKTOP_WORK'], 'wine')
        check(os.path.isdir(self.root), 'no Wine prefix; tests/win32/wine-test setup makes it')
        users = [u for u in glob.glob(os.path.join(self.root, 'drive_c', 'users', '*'))
                 if os.path.basename(u) != 'Public']
        check(len(users) == 1, f'the prefix has not one user folder: {users}')
        self.profile = users[0]
        self.local = os.path.join(self.profile, 'AppData', 'Local', 'Zuxa')
        self.roaming = os.path.join(self.profile, 'AppData', 'Roaming', 'Zuxa')
        self.install_dir = os.path.join(self.root, 'drive_c', 'Program Files', 'Zuxa')
        self.exe = os.path.join(self.install_dir, 'zuxa.exe')

    def app_log(self):
        return read(os.path.join(self.local, 'app_log.txt'))

    def db_path(self):
        return os.path.join(self.local, 'zuxa.db')

    def forget_user_data(self):
        """Each check starts as a new user of this machine: no data, no settings, no keys."""
        for entry in ('speech', 'ai'):
            wine(self.exe, 'set-key', '--delete', entry, capture_output=True, timeout=60)
        for folder in (self.local, self.roaming):
            shutil.rmtree(folder, ignore_errors=True)


class Desktop:
    """The fakes, the microphone feed, the target window and zuxa.exe of one check; everything
    it started is ended by its own handle."""

    def __init__(self, prefix, binary_dir, win32_dir):
        self.prefix = prefix
        self.binary_dir = binary_dir
        self.win32_dir = win32_dir
        self.work = tempfile.mkdtemp(prefix='wine-e2e.',
                                     dir=os.environ['ZUXA_TEST_DESKTOP_WORK'])
        self.processes = []
        self.feeding = False
        self.feeder = None
        self.stt_host = 'ws://127.0.0.1:9'
        self.tts_host = 'http://127.0.0.1:9'
        self.chat_base = 'http://127.0.0.1:9/v1'
        self.zuxa = None
        self.target = None
        self.target_window = None

    def path(self, name):
        return os.path.join(self.work, name)

    def close(self):
        self.feeding = False
        if self.feeder:
            self.feeder.join()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)

    def _start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def _read_line_with(self, process, text, seconds):
        """The lines a fake printed, up to the one holding `text`."""
        lines = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            lines.append(line)
            if text in line:
                return ''.join(lines)
        raise Failure(f'the fake did not print {text}: {"".join(lines)}')

    def start_fakes(self, phrases, chat_content='[]', accepted_key=None):
        with open(self.path('speech_script.json'), 'w', encoding='utf-8') as f:
            json.dump(phrases, f, ensure_ascii=False)
        with open(self.path('chat_content.txt'), 'w', encoding='utf-8') as f:
            f.write(chat_content)
        args = [os.path.join(self.binary_dir, 'fake_speech_server'), '--script',
                self.path('speech_script.json'), '--log', self.path('speech_events.jsonl')]
        if accepted_key:
            args += ['--key', accepted_key]
        speech = self._start(args, stdout=subprocess.PIPE, text=True)
        ports = self._read_line_with(speech, 'TTS_PORT=', 10)
        self.stt_host = 'ws://127.0.0.1:' + re.search(r'STT_PORT=(\d+)', ports).group(1)
        self.tts_host = 'http://127.0.0.1:' + re.search(r'TTS_PORT=(\d+)', ports).group(1)
        chat = self._start([os.path.join(self.binary_dir, 'fake_chat_server'), '0',
                            self.path('chat_content.txt'), self.path('chat_requests.jsonl')],
                           stdout=subprocess.PIPE, text=True)
        port = self._read_line_with(chat, '\n', 10).strip()
        self.chat_base = f'http://127.0.0.1:{port}/v1'

    def speech_events(self):
        events = []
        for line in read(self.path('speech_events.jsonl')).splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
        return events

    def chat_requests(self):
        return read(self.path('chat_requests.jsonl'))

    def start_microphone(self):
        """A tone into the desktop's pipe microphone, in real time, 100 ms a write."""
        pipe = os.environ.get('ZUXA_TEST_MIC_PIPE')
        check(pipe, 'no ZUXA_TEST_MIC_PIPE')
        samples = [int(8000 * math.sin(2 * math.pi * 440 * i / 16000)) for i in range(1600)]
        chunk = struct.pack('<1600h', *samples)
        self.feeding = True

        def feed():
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            try:
                while self.feeding:
                    try:
                        os.write(fd, chunk)
                    except BlockingIOError:
                        pass
                    time.sleep(0.1)
            finally:
                os.close(fd)

        self.feeder = threading.Thread(target=feed, daemon=True)
        self.feeder.start()

    def start_target(self):
        """The Windows text window, focused as the user would have it."""
        typed = self.path('typed.txt')
        windows_path = wine('winepath', '-w', typed, capture_output=True, text=True,
                            timeout=60).stdout.strip()
        self.target = self._start([WINE_TEST, 'run',
                                   os.path.join(self.win32_dir, 'typing_target.exe'),
                                   windows_path], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        window = wait_until(lambda: first_line(tool('xdotool', 'search', '--onlyvisible',
                                                    '--name', '^ZuxaTarget$')), 30)
        check(window, 'the target window did not appear')
        check(wait_until(lambda: os.path.exists(typed), 10), 'the target writes no file')
        tool('xdotool', 'windowactivate', '--sync', window)
        check(wait_until(lambda: focused_window() == window, 10),
              f'the target window did not get the focus: {focused_window()} is focused')
        check(wait_until(lambda: self.target_events().splitlines()[-1:] == ['focus'], 10),
              f'Windows gave the target no focus: {self.target_events()}')
        self.target_window = window
        return window

    def target_events(self):
        return read(self.path('typed.txt.events'))

    def windows_taking_activation(self):
        """The windows that took Windows' activation from the target ("CLASS 'TITLE'"), once each
        deactivation has its answer."""
        def answered():
            lines = self.target_events().splitlines()
            takers = [line.removeprefix('foreground now').removeprefix(' for ')
                      for line in lines if line.startswith('foreground now')]
            return takers if len(takers) == lines.count('deactivated') else None
        takers = wait_until(answered, 10)
        check(takers is not None, f'the target did not tell who took it: {self.target_events()}')
        return takers

    def check_activation_stays(self):
        """Nothing of zuxa.exe took Windows' activation. Under Wine the one other window that
        does is Wine's own: the window that docks a tray icon into the X tray, or its stand-in
        for the tray's X window, takes it once the icon is shown (Windows has neither)."""
        takers = self.windows_taking_activation()
        check(all(taker in WINE_TRAY_WINDOWS for taker in takers),
              f'these windows took the activation from the target: {takers}{self.report()}')

    def focus_target(self):
        """Gives the target back Windows' activation as the user would, with a click into it,
        when Wine's tray window took it."""
        # Wine's tray window takes it a moment after the icon shows.
        wait_until(lambda: 'deactivated' in self.target_events().splitlines(), 5)
        self.windows_taking_activation()
        lines = self.target_events().splitlines()
        if not lines or lines[-1] != 'focus' or 'deactivated' in lines[-2:]:
            x, y, width, height = geometry(self.target_window)
            # Without --sync, which waits for a move that never comes when the pointer is there.
            tool('xdotool', 'mousemove', str(x + width // 2), str(y + height // 2), 'click', '1')
        check(wait_until(lambda: self.target_events().splitlines()[-1:] == ['focus'] and
                         'deactivated' not in self.target_events().splitlines()[-2:], 10),
              f'the target did not get the focus back: {self.target_events()}')

    def target_text(self):
        return read(self.path('typed.txt'))

    def zuxa_environment(self, with_speech_key=True):
        env = dict(os.environ)
        for name in ('ZUXA_DB', 'ZUXA_LOG_DIR', 'ZUXA_RUNTIME_DIR', 'SPEECH_KEY'):
            env.pop(name, None)
        if with_speech_key:
            env['SPEECH_KEY'] = SPEECH_KEY
        env.update({'ZUXA_STT_HOST': self.stt_host, 'ZUXA_TTS_HOST': self.tts_host,
                    'OPENAI_API_KEY': 'wine-e2e-ai-key', 'OPENAI_BASE_URL': self.chat_base})
        return env

    def start_zuxa(self, with_speech_key=True, cwd=None):
        """The installed zuxa.exe, as from its Start-menu entry; its console output in a file."""
        console = open(self.path('zuxa_console.txt'), 'ab')
        self.zuxa = self._start([WINE_TEST, 'run', self.prefix.exe],
                                env=self.zuxa_environment(with_speech_key), cwd=cwd or self.work,
                                stdin=subprocess.DEVNULL, stdout=console,
                                stderr=subprocess.STDOUT)
        console.close()
        return self.zuxa

    def run_zuxa(self, *args, stdin_text=None, with_speech_key=True):
        return wine(self.prefix.exe, *args, input=stdin_text, capture_output=True, text=True,
                    env=self.zuxa_environment(with_speech_key), cwd=self.work, timeout=120)

    def console(self):
        return read(self.path('zuxa_console.txt'))

    def report(self):
        focus = focused_window()
        return (f'\n--- focus: {focus} {tool("xdotool", "getwindowname", focus)!r}, target '
                f'{first_line(tool("xdotool", "search", "--name", "^ZuxaTarget$"))}'
                f'\n--- console:\n{self.console()}\n--- app_log.txt:\n{self.prefix.app_log()}'
                f'\n--- typed: {self.target_text()!r}\n--- the target\'s events:\n'
                f'{self.target_events()}')

    def wait_for_main_window(self, seconds=60):
        window = wait_until(lambda: self.main_window() or self.zuxa.poll() is not None, seconds)
        check(isinstance(window, str) and window,
              f'no main window (exit status {self.zuxa.poll()}){self.report()}')
        check(wait_until(lambda: 'Keyboard shortcuts enabled:' in self.prefix.app_log(), 30),
              f'the hotkeys were not registered{self.report()}')
        return window

    def main_window(self):
        for window in tool('xdotool', 'search', '--onlyvisible', '--name',
                           '^Dictoro$').splitlines():
            if geometry(window)[2:] == MAIN_SIZE:
                return window
        return ''

    def quit_with_hotkey(self):
        tool('xdotool', 'key', 'ctrl+alt+x')
        try:
            status = self.zuxa.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure(f'Ctrl+Alt+X did not end zuxa.exe within 10 s{self.report()}')
        check(status == 0, f'zuxa.exe ended with status {status}{self.report()}')


def first_line(text):
    return text.splitlines()[0] if text else ''


def focused_window():
    return tool('xdotool', 'getwindowfocus')


def geometry(window):
    """(x, y, width, height) of a window on the screen."""
    info = tool('xwininfo', '-id', window)
    values = [int(re.search(pattern + r'\s+(-?\d+)', info).group(1)) if re.search(
        pattern + r'\s+(-?\d+)', info) else -1
        for pattern in ('Absolute upper-left X:', 'Absolute upper-left Y:', 'Width:',
                        'Height:')]
    return tuple(values)


def stacking_order():
    """The top-level X windows, bottom first, as the X server stacks them (xwininfo lists the
    top one first)."""
    return re.findall(r'^\s+(0x[0-9a-f]+)', tool('xwininfo', '-root', '-children'),
                      re.MULTILINE)[::-1]


def frame_of(window):
    """The root's child that holds `window` (the window manager's frame, or itself)."""
    order = set(stacking_order())
    current = int(window)
    while True:
        if hex(current) in order:
            return hex(current)
        parent = re.search(r'Parent window id: (0x[0-9a-f]+)', tool('xwininfo', '-children', '-id',
                                                                    str(current)))
        if not parent:
            return ''
        current = int(parent.group(1), 16)


def tray_icons():
    """The icons in trayer's bar. Under Wine every program's icon is a window of Wine's
    explorer.exe, which docks them into the X tray."""
    icons = set()
    for bar in tool('xdotool', 'search', '--class', 'trayer').splitlines():
        icons.update(re.findall(r'^\s+(0x[0-9a-f]+) .*\("explorer\.exe"',
                                tool('xwininfo', '-tree', '-id', bar), re.MULTILINE))
    return sorted(icons)


def stored_rows(db_path):
    """"text|application" of every speech-log row, oldest first."""
    if not os.path.exists(db_path):
        return []
    try:
        with sqlite3.connect(f'file:{db_path}?mode=ro', uri=True, timeout=2) as db:
            return [f'{t}|{a}' for t, a in db.execute(
                'SELECT speech_text, application_name FROM speech_log ORDER BY id')]
    except sqlite3.Error:
        return []


def query(db_path, sql):
    try:
        with sqlite3.connect(f'file:{db_path}?mode=ro', uri=True, timeout=2) as db:
            return db.execute(sql).fetchall()
    except sqlite3.Error:
        return []


def powershell_clipboard(win32_dir, text=None):
    """The Windows clipboard through the stand-in powershell.exe, as the program reaches it."""
    exe = os.path.join(win32_dir, 'powershell.exe')
    if text is None:
        out = wine(exe, '-NoProfile', '-Command',
                   '[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; '
                   'Get-Clipboard -Raw', capture_output=True, timeout=60)
        return out.stdout.decode('utf-8', 'replace').removesuffix('\r\n')
    out = wine(exe, '-NoProfile', '-Command',
               '[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; '
               '$t = [Console]::In.ReadToEnd(); Set-Clipboard -Value $t',
               input=text.encode('utf-8'), capture_output=True, timeout=60)
    check(out.returncode == 0, f'the clipboard could not be set: {out.stderr!r}')
    return text


# ---- the checks -------------------------------------------------------------------------------

def install(packages, version):
    prefix = Prefix()
    installer = os.path.join(packages, f'zuxa-{version}-windows-x64.exe')
    check(os.path.isfile(installer), f'no {installer}')
    out = wine(installer, '/S', capture_output=True, text=True, timeout=240)
    check(out.returncode == 0, f'the silent install failed: {out.stdout}{out.stderr}')
    check(os.path.isfile(prefix.exe), f'nothing installed in {prefix.install_dir}')
    for module in ('zuxa_gui.dll', 'zuxa_speech_azure.dll', 'zuxa_chat_openai.dll'):
        check(os.path.isfile(os.path.join(prefix.install_dir, module)),
              f'the installed program has no {module}')


def window_check(desktop):
    prefix = desktop.prefix
    target = desktop.start_target()
    check(tray_icons() == [], f'icons in the tray before the start: {tray_icons()}')
    desktop.start_zuxa()
    window = desktop.wait_for_main_window()
    x, y, width, height = geometry(window)
    check((x, y) == (20, (SCREEN[1] - MAIN_SIZE[1]) // 2),
          f'the main window is at {x},{y}, not 20,{(SCREEN[1] - MAIN_SIZE[1]) // 2}')
    # Showing the window took no focus from the window the user works in.
    check(focused_window() == target,
          f'{focused_window()} has the focus, not the target {target}{desktop.report()}')
    # Always on top: the target, raised and moved over it, stays below it.
    tool('xdotool', 'windowmove', '--sync', target, '0', '300')
    tool('xdotool', 'windowactivate', '--sync', target)
    tool('xdotool', 'windowraise', target)

    def above_target():
        order = stacking_order()
        main, under = frame_of(window), frame_of(target)
        return main in order and under in order and order.index(main) > order.index(under)

    check(wait_until(above_target, 10), f'the main window is below the target window: '
                                        f'{stacking_order()} main {frame_of(window)} '
                                        f'target {frame_of(target)}')
    check(wait_until(lambda: len(tray_icons()) == 1, 20),
          f'no tray icon in trayer: {tool("xwininfo", "-root", "-tree")}')
    desktop.check_activation_stays()
    log = prefix.app_log()
    check('Application started' in log, f'no start banner in %LOCALAPPDATA%\\Zuxa{desktop.report()}')
    check(f'Database: C:\\{os.path.relpath(prefix.db_path(), os.path.join(prefix.root, "drive_c"))}'
          .replace('/', '\\') in log, f'the database is not in %LOCALAPPDATA%\\Zuxa{desktop.report()}')
    desktop.quit_with_hotkey()
    check('Application exiting' in prefix.app_log(), f'no orderly exit{desktop.report()}')
    check(wait_until(lambda: tray_icons() == [], 10), f'the tray icon stayed: {tray_icons()}')


def key_check(desktop):
    stored = 'kept-in-the-credential-manager'
    asking = 'No speech key is set: asking for it'
    # Without a key anywhere the start asks for one.
    first = desktop.start_zuxa(with_speech_key=False)
    check(wait_until(lambda: tool('xdotool', 'search', '--onlyvisible', '--name',
                                  '^Zuxa: speech key$'), 60),
          f'a start without a key asked nothing{desktop.report()}')
    check(desktop.prefix.app_log().count(asking) == 1, f'no question in the log{desktop.report()}')
    first.terminate()
    first.wait(10)
    out = desktop.run_zuxa('set-key', 'speech', stdin_text=stored + '\n', with_speech_key=False)
    check(out.returncode == 0, f'set-key speech: status {out.returncode}: {out.stdout}{out.stderr}')
    check(stored not in out.stdout + out.stderr, 'set-key echoed the key')
    # The fake refuses every key but the stored one.
    desktop.start_fakes([{'text': 'Stored key works.', 'at_seconds': 1.0}], accepted_key=stored)
    desktop.start_microphone()
    desktop.start_target()
    desktop.start_zuxa(with_speech_key=False)
    desktop.wait_for_main_window()
    check(wait_until(lambda: len(tray_icons()) == 1, 20), 'no tray icon')
    desktop.focus_target()
    tool('xdotool', 'key', 'ctrl+alt+s')
    connected = wait_until(lambda: [e for e in desktop.speech_events()
                                    if e.get('event') == 'connect'], 60)
    check(connected, f'zuxa.exe never reached the fake speech service{desktop.report()}')
    check(connected[0].get('key_ok') and connected[0].get('status') == 0,
          f'the service refused the key: {connected[0]}{desktop.report()}')
    check(wait_until(lambda: desktop.target_text() == 'Stored key works.', 60),
          f'the phrase was not typed{desktop.report()}')
    question = tool('xdotool', 'search', '--onlyvisible', '--name', '^Zuxa: speech key$')
    check(not question and desktop.prefix.app_log().count(asking) == 1,
          f'the key was asked for although the Credential Manager holds it{desktop.report()}')
    check(stored not in desktop.prefix.app_log(), 'the key is in the log')
    desktop.check_activation_stays()
    desktop.quit_with_hotkey()


def last_slot_before(now):
    """The most recent of the day's eight AI slots (every three hours from midnight)."""
    return now.replace(hour=now.hour - now.hour % 3, minute=0, second=0, microsecond=0)


def seed_missed_slot(db_path, text):
    """A row an earlier run recorded in a slot that went by while the program was not running,
    in the schema the program makes."""
    os.makedirs(os.path.dirname(db_path), exist_ok=True)
    # A slot that begins while the test runs would move the program's catch-up window past
    # the row: let a coming one begin first.
    now = datetime.now()
    next_slot = last_slot_before(now) + timedelta(hours=3)
    if next_slot - now < timedelta(minutes=3):
        time.sleep((next_slot - now).total_seconds() + 5)
    stamp = (last_slot_before(datetime.now()) - timedelta(minutes=30)).strftime(
        '%Y-%m-%d %H:%M:%S')
    with sqlite3.connect(db_path) as db:
        db.executescript('''
            CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT,
                speech_text TEXT NOT NULL, application_name TEXT,
                timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, ai_processed INTEGER DEFAULT 0);''')
        db.execute('INSERT INTO speech_log (speech_text, application_name, timestamp) '
                   'VALUES (?, ?, ?)', (text, 'notepad.exe', stamp))
    db.close()


def dictation_check(desktop):
    prefix = desktop.prefix
    phrase = 'Grüße aus Köln, naïve café 😀 — ok.'
    seeded = 'Remember to call the dentist about Thursday.'
    seed_missed_slot(prefix.db_path(), seeded)
    desktop.start_fakes([{'text': phrase, 'at_seconds': 1.0},
                         {'text': 'Zuxa, read this.', 'at_seconds': 8.0}],
                        chat_content=json.dumps([{'title': 'Call the dentist',
                                                  'action_items': [{'title': 'Ask about '
                                                                             'Thursday'}]}]))
    desktop.start_microphone()
    before = powershell_clipboard(desktop.win32_dir, 'clipboard before ✓')
    desktop.start_target()
    # Windows' own PowerShell is the one the program runs: the stand-in takes the place of Wine's
    # stub in this run's prefix. A powershell.exe in the folder it was started in (searched
    # before System32 for a bare name) must not run: this one answers nothing, so a read through
    # it would read nothing.
    shutil.copy(os.path.join(desktop.win32_dir, 'powershell.exe'), os.path.join(
        prefix.root, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0',
        'powershell.exe'))
    shutil.copy(os.path.join(desktop.win32_dir, 'win32_helper.exe'),
                os.path.join(desktop.work, 'powershell.exe'))
    desktop.start_zuxa()
    desktop.wait_for_main_window()

    # The slot missed while the program was not running goes to the model through libcurl.
    check(wait_until(lambda: seeded in desktop.chat_requests(), 60),
          f'the missed slot was not caught up: {desktop.chat_requests()!r}{desktop.report()}')
    check(wait_until(lambda: query(prefix.db_path(), 'SELECT title FROM tasks') ==
                     [('Call the dentist',)], 30),
          f'the task is not stored: {query(prefix.db_path(), "SELECT * FROM tasks")}'
          f'{desktop.report()}')

    check(wait_until(lambda: len(tray_icons()) == 1, 20), 'no tray icon')
    desktop.focus_target()
    tool('xdotool', 'key', 'ctrl+alt+s')
    check(wait_until(lambda: desktop.target_text() == phrase, 60),
          f'the phrase was not typed exactly{desktop.report()}')
    turns = [e for e in desktop.speech_events() if e.get('event') == 'connect']
    check(turns and turns[0].get('key_ok'), f'the service refused the key: {turns}')
    check(wait_until(lambda: f'{phrase}|' in '\n'.join(stored_rows(prefix.db_path())), 20),
          f'the row is not in {prefix.db_path()}: {stored_rows(prefix.db_path())}')

    # "zuxa read this": the selection, copied through the clipboard, goes to the synthesiser and
    # the clipboard is the user's again.
    # From the caret at the end to the start: what a multi-line EDIT control selects with keys
    # (it has no Ctrl+A).
    tool('xdotool', 'key', 'ctrl+shift+Home')
    check(wait_until(lambda: any(e.get('event') == 'tts' for e in desktop.speech_events()), 60),
          f'nothing was read aloud: {desktop.speech_events()}{desktop.report()}')
    ssml = ' '.join(str(e.get('ssml', '')) for e in desktop.speech_events())
    check('Köln' in ssml and '😀' in ssml, f'the selection was not read: {ssml!r}')
    check(wait_until(lambda: powershell_clipboard(desktop.win32_dir) == before, 20),
          f'the clipboard is {powershell_clipboard(desktop.win32_dir)!r}, not {before!r}')
    check(desktop.target_text() == phrase, f'read-aloud changed the text: '
                                           f'{desktop.target_text()!r}')
    desktop.check_activation_stays()
    desktop.quit_with_hotkey()
    # What the service heard is the pipe's tone (amplitude 8000), not silence or noise.
    turns = wait_until(lambda: [e['audio'] for e in desktop.speech_events()
                                if e.get('event') == 'turn_audio'], 10)
    check(turns and max(t['peak'] for t in turns) > 4000 and
          max(t['seconds'] for t in turns) >= 8.0,
          f'the microphone\'s audio did not reach the service: {turns}')


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get('ZUXA_TEST_DESKTOP_WORK') or not os.environ.get('DISPLAY'):
        print('wine_e2e_test: run inside scripts/test-desktop', file=sys.stderr)
        return 77
    name = argv[1]
    try:
        if name == 'install':
            install(argv[2], argv[3])
        else:
            checks = {'window': window_check, 'key': key_check, 'dictation': dictation_check}
            check(name in checks, f'no check {name}')
            prefix = Prefix()
            check(os.path.isfile(prefix.exe), f'zuxa.exe is not installed in {prefix.install_dir}')
            prefix.forget_user_data()
            desktop = Desktop(prefix, argv[2], argv[3])
            try:
                checks[name](desktop)
            finally:
                desktop.close()
                if os.environ.get('ZUXA_E2E_KEEP'):
                    print(f'wine_e2e_test: files in {desktop.work}')
                else:
                    shutil.rmtree(desktop.work, ignore_errors=True)
    except Failure as failure:
        print(f'wine_e2e_test {name}: {failure}', file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print(f'wine_e2e_test: {name} passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
