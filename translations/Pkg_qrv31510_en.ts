<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>Pkg_qrv31510</name>
    <message>
        <source>Requisições Geradas</source>
        <translation>Generated Requisitions</translation>
    </message>
</context>
</TS>
