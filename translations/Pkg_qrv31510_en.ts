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
<context>
    <name>Cli_qrv31510::TfrmHisRequiProd</name>
    <message>
        <source>Requisições Geradas</source>
        <translation>Generated Requisitions</translation>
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
        <source>Pesquisar</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Filial</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>Código da filial</source>
        <translation>Site code</translation>
    </message>
    <message>
        <source>Pesquisar filial</source>
        <translation>Search sites</translation>
    </message>
    <message>
        <source>Não há Filial Cadastrada</source>
        <translation>There is no site registered</translation>
    </message>
    <message>
        <source>Nome da filial</source>
        <translation>Site name</translation>
    </message>
    <message>
        <source>Período</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>a</source>
        <translation>to</translation>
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
        <source>Domingo</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Segunda</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Terça</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Quarta</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Quinta</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Sexta</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Sábado</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>Gerações</source>
        <translation>Runs</translation>
    </message>
    <message>
        <source>Gerações de requisições</source>
        <translation>Requisition generation runs</translation>
    </message>
    <message>
        <source>&amp;Mais</source>
        <translation>&amp;More</translation>
    </message>
    <message>
        <source>Mais gerações</source>
        <translation>More runs</translation>
    </message>
    <message>
        <source>&amp;Estornar geração</source>
        <translation>&amp;Undo run</translation>
    </message>
    <message>
        <source>Estornar geração</source>
        <translation>Undo run</translation>
    </message>
    <message>
        <source>&amp;Imprimir</source>
        <translation>&amp;Print</translation>
    </message>
    <message>
        <source>Imprimir as requisições da geração</source>
        <translation>Print the run's requisitions</translation>
    </message>
    <message>
        <source>E&amp;xportar CSV</source>
        <translation>E&amp;xport CSV</translation>
    </message>
    <message>
        <source>Exportar os itens da geração em CSV</source>
        <translation>Export the run's items as CSV</translation>
    </message>
    <message>
        <source>Requisições da geração</source>
        <translation>Requisitions of the run</translation>
    </message>
    <message>
        <source>Itens da requisição</source>
        <translation>Items of the requisition</translation>
    </message>
    <message>
        <source>Filial deve ser informada.</source>
        <translation>Site must be entered.</translation>
    </message>
    <message>
        <source>Filial não cadastrada.</source>
        <translation>Site not registered.</translation>
    </message>
    <message>
        <source>Data inicial deve ser informada.</source>
        <translation>Start date must be entered.</translation>
    </message>
    <message>
        <source>Data final deve ser informada.</source>
        <translation>End date must be entered.</translation>
    </message>
    <message>
        <source>Data final deve ser maior ou igual à data inicial.</source>
        <translation>End date must be on or after the start date.</translation>
    </message>
    <message>
        <source>Estornar a geração %1 de %2? As %3 requisições serão removidas e os seus mapas voltarão a ser oferecidos. Os números não serão reutilizados.</source>
        <translation>Undo run %1 of %2? Its %3 requisitions will be removed and their maps offered again. The numbers will not be reused.</translation>
    </message>
    <message>
        <source>Data/Hora</source>
        <translation>Date/Time</translation>
    </message>
    <message>
        <source>Usuário</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Parâmetros</source>
        <translation>Parameters</translation>
    </message>
    <message>
        <source>Situação</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>Requisições</source>
        <translation>Requisitions</translation>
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
        <source>Data Requisição</source>
        <translation>Requisition Date</translation>
    </message>
    <message>
        <source>Turno</source>
        <translation>Shift</translation>
    </message>
    <message>
        <source>Itens</source>
        <translation>Items</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Produto</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>Quantidade</source>
        <translation>Quantity</translation>
    </message>
    <message>
        <source>Companhias: todas</source>
        <translation>Airlines: all</translation>
    </message>
    <message>
        <source>Companhias: %1 (%2)</source>
        <translation>Airlines: %1 (%2)</translation>
    </message>
    <message>
        <source>Companhias: %1</source>
        <translation>Airlines: %1</translation>
    </message>
    <message>
        <source>Programações: todas</source>
        <translation>Schedules: all</translation>
    </message>
    <message>
        <source>Programações: %1</source>
        <translation>Schedules: %1</translation>
    </message>
    <message>
        <source>Período: %1 a %2</source>
        <translation>Period: %1 to %2</translation>
    </message>
    <message>
        <source>Gerada</source>
        <translation>Generated</translation>
    </message>
    <message>
        <source>Nada a gerar</source>
        <translation>Nothing to generate</translation>
    </message>
    <message>
        <source>Estornada em %1 por %2</source>
        <translation>Undone on %1 by %2</translation>
    </message>
    <message>
        <source>Sim</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Não</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Exportar CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>Arquivos CSV (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
</context>
</TS>
