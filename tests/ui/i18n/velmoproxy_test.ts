<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>LineImportBar</name>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Please enter the resource link</source>
        <translation>Bitte den Ressourcen-Link eingeben</translation>
    </message>
</context>
<context>
    <name>LineResourcesHeader</name>
    <message>
        <source>Line Resources</source>
        <translation>Linien</translation>
    </message>
</context>
<context>
    <name>ConnectStatusBall</name>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
</context>
<context>
    <name>ConnectStatusText</name>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
</context>
</TS>
