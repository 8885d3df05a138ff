<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>Cli_qrv31500::TfrmGerRequiProd</name>
    <message>
        <source>Gerar Requisição de Produtos</source>
        <translation>Generate Product Requisitions</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Ajuda</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Código da filial</source>
        <translation>Branch code</translation>
    </message>
    <message>
        <source>Nome da filial</source>
        <translation>Branch name</translation>
    </message>
    <message>
        <source>Pesquisar filial</source>
        <translation>Search branches</translation>
    </message>
    <message>
        <source>Pesquisar companhias</source>
        <translation>Search airlines</translation>
    </message>
    <message>
        <source>Pesquisar programações</source>
        <translation>Search schedules</translation>
    </message>
    <message>
        <source>Data inicial</source>
        <translation>Start date</translation>
    </message>
    <message>
        <source>Data final</source>
        <translation>End date</translation>
    </message>
    <message>
        <source>Companhias escolhidas: %1</source>
        <translation>Airlines picked: %1</translation>
    </message>
</context>
<context>
    <name>Cli_qrv31501::TfrmResRequiProd</name>
    <message>
        <source>Gerar Requisição de Produtos</source>
        <translation>Generate Product Requisitions</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Ajuda</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Confirmar</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Foram Geradas as seguintes Requisições de Produtos</source>
        <translation>The following product requisitions were generated</translation>
    </message>
    <message>
        <source>Requisições de Produtos geradas</source>
        <translation>Generated product requisitions</translation>
    </message>
    <message>
        <source>Cia</source>
        <translation>Airline</translation>
    </message>
    <message>
        <source>Requisição</source>
        <translation>Requisition</translation>
    </message>
    <message>
        <source>Setor Resp.</source>
        <translation>Resp. Sector</translation>
    </message>
    <message>
        <source>Data Produção</source>
        <translation>Production Date</translation>
    </message>
    <message>
        <source>Turno</source>
        <translation>Shift</translation>
    </message>
</context>
</TS>
