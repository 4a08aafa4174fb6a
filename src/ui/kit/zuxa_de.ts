<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>zuxa</name>
    <message>
        <source>AI Notes</source>
        <translation>KI-Notizen</translation>
    </message>
    <message>
        <source>Active Listening</source>
        <translation>Hört zu</translation>
    </message>
    <message>
        <source>Apps: </source>
        <translation>Apps: </translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>Verbindet neu…</translation>
    </message>
    <message>
        <source>Off the Record</source>
        <translation>Nicht aufzeichnen</translation>
    </message>
    <message>
        <source>Page %1 of %2+ (%3+ results)</source>
        <translation>Seite %1 von %2+ (%3+ Treffer)</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>CHARGES</source>
        <translation>ABRUFE</translation>
    </message>
    <message>
        <source>Clear Log</source>
        <translation>Protokoll leeren</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Dictoro (Right-click to restore)</source>
        <translation>Dictoro (Rechtsklick zum Wiederherstellen)</translation>
    </message>
    <message>
        <source>Dictoro minimized to tray</source>
        <translation>Dictoro in den Infobereich minimiert</translation>
    </message>
    <message>
        <source>Disable writing mode</source>
        <translation>Schreibmodus ausschalten</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Erledigt</translation>
    </message>
    <message>
        <source>Enable writing mode</source>
        <translation>Schreibmodus einschalten</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Exit (Ctrl+Alt+X)</source>
        <translation>Beenden (Strg+Alt+X)</translation>
    </message>
    <message>
        <source>Interaction Status</source>
        <translation>Interaktionsstatus</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Minimize to tray</source>
        <translation>In den Infobereich minimieren</translation>
    </message>
    <message>
        <source>Move window</source>
        <translation>Fenster verschieben</translation>
    </message>
    <message>
        <source>NOTES</source>
        <translation>NOTIZEN</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>Nächste Seite</translation>
    </message>
    <message>
        <source>Next →</source>
        <translation>Weiter →</translation>
    </message>
    <message>
        <source>No description available for this task.</source>
        <translation>Für diese Aufgabe gibt es keine Beschreibung.</translation>
    </message>
    <message>
        <source>Open AI Notes</source>
        <translation>KI-Notizen öffnen</translation>
    </message>
    <message>
        <source>Page %1 of %2 (%3 total)</source>
        <translation>Seite %1 von %2 (%3 insgesamt)</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>Vorherige Seite</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Restore Window (Ctrl+Alt+M)</source>
        <translation>Fenster wiederherstellen (Strg+Alt+M)</translation>
    </message>
    <message>
        <source>Right-click the tray icon to restore</source>
        <translation>Zum Wiederherstellen das Symbol im Infobereich mit rechts anklicken</translation>
    </message>
    <message>
        <source>SPEECH</source>
        <translation>SPRACHE</translation>
    </message>
    <message>
        <source>SUMMARY</source>
        <translation>ÜBERSICHT</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Search the words of this tab</source>
        <translation>Die Wörter dieses Tabs durchsuchen</translation>
    </message>
    <message>
        <source>Select Date</source>
        <translation>Datum wählen</translation>
    </message>
    <message>
        <source>Snooze</source>
        <translation>Zurückstellen</translation>
    </message>
    <message>
        <source>Snoozed</source>
        <translation>Zurückgestellt</translation>
    </message>
    <message>
        <source>Speech Records</source>
        <translation>Sprachaufnahmen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Start/Stop (Ctrl+Alt+S)</source>
        <translation>Start/Stopp (Strg+Alt+S)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>TASK</source>
        <translation>AUFGABEN</translation>
    </message>
    <message>
        <source>Task</source>
        <translation>Aufgabe</translation>
    </message>
    <message>
        <source>Todo</source>
        <translation>Offen</translation>
    </message>
    <message>
        <source>Unsnooze (Move to To Do)</source>
        <translation>Wieder aufnehmen (nach Offen)</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>Nutzung</translation>
    </message>
    <message>
        <source>WORDS</source>
        <translation>WÖRTER</translation>
    </message>
    <message>
        <source>Writing Mode</source>
        <translation>Schreibmodus</translation>
    </message>
    <message>
        <source>← Back</source>
        <translation>← Zurück</translation>
    </message>
    <message>
        <source>← Prev</source>
        <translation>← Zurück</translation>
    </message>
    <message>
        <source>Delete record</source>
        <translation>Eintrag löschen</translation>
    </message>
    <message>
        <source>Delete record…</source>
        <translation>Eintrag löschen…</translation>
    </message>
    <message>
        <source>Delete this record of %1 %2?</source>
        <translation>Diesen Eintrag vom %1 %2 löschen?</translation>
    </message>
    <message>
        <source>Tasks and actions made from it are kept.</source>
        <translation>Daraus entstandene Aufgaben und Aktionen bleiben erhalten.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The record was not deleted: the database could not be changed.</source>
        <translation>Der Eintrag wurde nicht gelöscht: Die Datenbank konnte nicht geändert werden.</translation>
    </message>
    <message>
        <source>The record was not deleted: the database is busy.</source>
        <translation>Der Eintrag wurde nicht gelöscht: Die Datenbank ist gerade belegt.</translation>
    </message>
</context>
</TS>
