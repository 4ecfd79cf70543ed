<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A few of the window's texts in German, for the window's tests: built into a .qm by lrelease. -->
<TS version="2.1" language="de_DE">
<context>
    <name>tornivel</name>
    <message>
        <source>Value &apos;%1&apos; not correct.</source>
        <translation>Wert &apos;%1&apos; ist nicht richtig.</translation>
    </message>
    <message>
        <source>Command error.</source>
        <translation>Befehlsfehler.</translation>
    </message>
    <message>
        <source> OPEN FILE: %1</source>
        <translation> DATEI: %1</translation>
    </message>
    <message>
        <source> OPEN FILE: No file load!</source>
        <translation> DATEI: keine geladen!</translation>
    </message>
    <message>
        <source> OPEN FILE: from device.</source>
        <translation> DATEI: vom Baustein.</translation>
    </message>
    <message>
        <source>  Port: %1</source>
        <translation>  Anschluss: %1</translation>
    </message>
    <message>
        <source>CODE [Adr:%1H]</source>
        <translation>CODE [Adr.:%1h]</translation>
    </message>
    <message>
        <source>EEPROM [Adr:%1H]</source>
        <translation>EEPROM [Adr.:%1h]</translation>
    </message>
    <message>
        <source>chip %1, image %2 at %3H</source>
        <translation>bei %3H: Baustein %1, Bild %2</translation>
    </message>
    <message>
        <source>CODE verify error.</source>
        <translation>CODE-Vergleich fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Fatal error.</source>
        <translation>Schwerer Fehler.</translation>
    </message>
    <message>
        <source>Verify PIC........</source>
        <translation>PIC vergleichen........</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source> %1 changed on disk: Reload (Ctrl+R) loads it.</source>
        <translation> %1 wurde geändert: Neu laden (Strg+R) holt sie.</translation>
    </message>
</context>
</TS>
