<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>Pkg_qrv31500</name>
    <message>
        <source>Gerar Requisição de Produtos</source>
        <translation>Generate Product Requisitions</translation>
    </message>
</context>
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
        <source>Filial</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>Companhia</source>
        <translation>Airline</translation>
    </message>
    <message>
        <source>Lista</source>
        <translation>List</translation>
    </message>
    <message>
        <source>Todas</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Início da Programação</source>
        <translation>Schedule Start</translation>
    </message>
    <message>
        <source>De</source>
        <translation>From</translation>
    </message>
    <message>
        <source>Até</source>
        <translation>To</translation>
    </message>
    <message>
        <source>Programação</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Pesquisar</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Companhia Aérea</source>
        <translation>Airline</translation>
    </message>
    <message>
        <source>Não há Filial Cadastrada</source>
        <translation>No site registered</translation>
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
        <source>Filial deve ser informada.</source>
        <translation>Site must be given.</translation>
    </message>
    <message>
        <source>Filial não cadastrada.</source>
        <translation>Site not registered.</translation>
    </message>
    <message>
        <source>Não há companhia cadastrada para a filial informada.</source>
        <translation>No airline is registered for the given site.</translation>
    </message>
    <message>
        <source>Data inicial deve ser informada.</source>
        <translation>Start date must be given.</translation>
    </message>
    <message>
        <source>Data final deve ser informada.</source>
        <translation>End date must be given.</translation>
    </message>
    <message>
        <source>Data final deve ser maior ou igual à data inicial.</source>
        <translation>End date must be on or after the start date.</translation>
    </message>
    <message>
        <source>Companhia deve ser informada.</source>
        <translation>Airline must be given.</translation>
    </message>
    <message>
        <source>Programação deve ser informada.</source>
        <translation>Schedule must be given.</translation>
    </message>
    <message>
        <source>Programação de Serviços</source>
        <translation>Service Schedules</translation>
    </message>
    <message>
        <source>Não há programação de serviços com mapa de produção gerado para a(s) companhia(s) informada(s) no período.</source>
        <translation>There is no service schedule with a generated production map for the given airline(s) in the period.</translation>
    </message>
    <message>
        <source>Programação de serviços deve ser informada.</source>
        <translation>Service schedule must be given.</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Sigla</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Cia</source>
        <translation>Airline</translation>
    </message>
    <message>
        <source>Número</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>Data Inicial</source>
        <translation>Start Date</translation>
    </message>
    <message>
        <source>Data Final</source>
        <translation>End Date</translation>
    </message>
    <message>
        <source>Código da filial</source>
        <translation>Site code</translation>
    </message>
    <message>
        <source>Nome da filial</source>
        <translation>Site name</translation>
    </message>
    <message>
        <source>Pesquisar filial</source>
        <translation>Search sites</translation>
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
        <source>Todas as companhias</source>
        <translation>All airlines</translation>
    </message>
    <message>
        <source>Lista de companhias</source>
        <translation>List of airlines</translation>
    </message>
    <message>
        <source>Todas as programações</source>
        <translation>All schedules</translation>
    </message>
    <message>
        <source>Lista de programações</source>
        <translation>List of schedules</translation>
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
    <message>
        <source>Data Requisição</source>
        <translation>Requisition Date</translation>
    </message>
    <message>
        <source>Imprimir requisições…</source>
        <translation>Print requisitions…</translation>
    </message>
    <message>
        <source>Exportar itens (CSV)…</source>
        <translation>Export items (CSV)…</translation>
    </message>
    <message>
        <source>Exportar itens (CSV)</source>
        <translation>Export items (CSV)</translation>
    </message>
    <message>
        <source>Arquivos CSV (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
</context>
<context>
    <name>RequisitionPrint</name>
    <message>
        <source>A geração %1 foi estornada em %2: as suas requisições não existem mais. Nenhum documento foi feito.</source>
        <translation>Run %1 was undone on %2: its requisitions no longer exist. No document was made.</translation>
    </message>
    <message>
        <source>A geração %1 não gerou requisições. Nenhum documento foi feito.</source>
        <translation>Run %1 made no requisitions. No document was made.</translation>
    </message>
    <message>
        <source>As requisições da geração %1 mudaram enquanto eram lidas. Nenhum documento foi feito; tente de novo.</source>
        <translation>The requisitions of run %1 changed while they were read. No document was made; try again.</translation>
    </message>
    <message>
        <source>A geração %1 não está entre as gerações da filial %2. Nenhum documento foi feito.</source>
        <translation>Run %1 is not among the runs of site %2. No document was made.</translation>
    </message>
    <message>
        <source>Resposta inválida do servidor a %1.</source>
        <translation>Invalid reply of the server to %1.</translation>
    </message>
    <message>
        <source>Requisição de Produtos %1</source>
        <translation>Product Requisition %1</translation>
    </message>
    <message>
        <source>Página %1 de %2</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <source>Gerada em: %1</source>
        <translation>Generated at: %1</translation>
    </message>
    <message>
        <source>%1 por %2</source>
        <translation>%1 by %2</translation>
    </message>
    <message>
        <source>Filial: %1</source>
        <translation>Site: %1</translation>
    </message>
    <message>
        <source>Companhia: %1</source>
        <translation>Airline: %1</translation>
    </message>
    <message>
        <source>Setor: %1</source>
        <translation>Sector: %1</translation>
    </message>
    <message>
        <source>Turno: %1</source>
        <translation>Shift: %1</translation>
    </message>
    <message>
        <source>Data de produção: %1</source>
        <translation>Production date: %1</translation>
    </message>
    <message>
        <source>Produto</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>Descrição</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Quantidade</source>
        <translation>Quantity</translation>
    </message>
    <message>
        <source>(continua)</source>
        <translation>(continued)</translation>
    </message>
    <message>
        <source>Não foi possível gravar o arquivo %1: %2</source>
        <translation>Could not write the file %1: %2</translation>
    </message>
    <message>
        <source>Requisições de Produtos</source>
        <translation>Product Requisitions</translation>
    </message>
    <message>
        <source>Requisição</source>
        <translation>Requisition</translation>
    </message>
    <message>
        <source>Companhia</source>
        <translation>Airline</translation>
    </message>
    <message>
        <source>Setor</source>
        <translation>Sector</translation>
    </message>
    <message>
        <source>Data de produção</source>
        <translation>Production date</translation>
    </message>
    <message>
        <source>Turno</source>
        <translation>Shift</translation>
    </message>
</context>
</TS>
