<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>TADOConnection</name>
    <message>
        <source>falta o caminho do arquivo.</source>
        <translation>the file path is missing.</translation>
    </message>
    <message>
        <source>a senha não vai no endereço (use ~/.pgpass, PGPASSFILE ou PGPASSWORD).</source>
        <translation>the password does not go in the address (use ~/.pgpass, PGPASSFILE or PGPASSWORD).</translation>
    </message>
    <message>
        <source>a porta &quot;%1&quot; não é um número de porta.</source>
        <translation>the port &quot;%1&quot; is not a port number.</translation>
    </message>
    <message>
        <source>parâmetro desconhecido &quot;%1&quot; (são aceitos host e port).</source>
        <translation>unknown parameter &quot;%1&quot; (host and port are accepted).</translation>
    </message>
    <message>
        <source>esperado postgresql://usuário@servidor:porta/banco.</source>
        <translation>expected postgresql://user@host:port/database.</translation>
    </message>
    <message>
        <source>esperado sqlite:CAMINHO ou postgresql://...</source>
        <translation>expected sqlite:PATH or postgresql://...</translation>
    </message>
    <message>
        <source>Endereço de banco inválido &quot;%1&quot;: %2</source>
        <translation>Invalid database address &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>Não foi possível abrir o banco de dados %1: o arquivo %2 não existe (appserver --init-demo ou --migrate o cria).</source>
        <translation>Could not open the database %1: the file %2 does not exist (appserver --init-demo or --migrate creates it).</translation>
    </message>
    <message>
        <source>Não foi possível abrir o banco de dados %1: %2</source>
        <translation>Could not open the database %1: %2</translation>
    </message>
</context>
<context>
    <name>TBtnPesquisa</name>
    <message>
        <source>Pesquisar</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>%1: a fonte de dados não tem conjunto de dados.</source>
        <translation>%1: the data source has no dataset.</translation>
    </message>
</context>
<context>
    <name>TDataModule</name>
    <message>
        <source>O módulo de dados &quot;%1&quot; não existe.</source>
        <translation>The data module &quot;%1&quot; does not exist.</translation>
    </message>
    <message>
        <source>O módulo de dados &quot;%1&quot; não tem o componente &quot;%2&quot;.</source>
        <translation>The data module &quot;%1&quot; has no component &quot;%2&quot;.</translation>
    </message>
</context>
<context>
    <name>TDateEditPlus</name>
    <message>
        <source>Domingo</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Segunda-feira</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Terça-feira</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Quarta-feira</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Quinta-feira</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Sexta-feira</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Sábado</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>Data</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Calendário</source>
        <translation>Calendar</translation>
    </message>
    <message>
        <source>Data inválida.</source>
        <translation>Invalid date.</translation>
    </message>
    <message>
        <source>Calendário: %1</source>
        <translation>Calendar: %1</translation>
    </message>
</context>
<context>
    <name>TMessages</name>
    <message>
        <source>Mensagem não cadastrada: %1</source>
        <translation>Message not registered: %1</translation>
    </message>
</context>
<context>
    <name>TPesquisaDialog</name>
    <message>
        <source>&amp;Filtrar:</source>
        <translation>&amp;Filter:</translation>
    </message>
    <message>
        <source>Filtrar</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Marcar todos</source>
        <translation>&amp;Mark all</translation>
    </message>
    <message>
        <source>&amp;Desmarcar todos</source>
        <translation>&amp;Unmark all</translation>
    </message>
    <message>
        <source>PesquisaLista: a fonte de dados não tem conjunto de dados.</source>
        <translation>PesquisaLista: the data source has no dataset.</translation>
    </message>
</context>
<context>
    <name>TBusyOverlay</name>
    <message>
        <source>Gerando requisições…</source>
        <translation>Generating requisitions…</translation>
    </message>
    <message>
        <source>Pesquisando…</source>
        <translation>Searching…</translation>
    </message>
    <message>
        <source>Processando…</source>
        <translation>Processing…</translation>
    </message>
    <message>
        <source>%1 — %2 s decorridos</source>
        <translation>%1 — %2 s elapsed</translation>
    </message>
</context>
<context>
    <name>TNetConnection</name>
    <message>
        <source>Aguardando outra geração desta filial…</source>
        <translation>Waiting for another generation of this site…</translation>
    </message>
    <message>
        <source>Uma chamada ao servidor de aplicação %1 ainda aguarda resposta: %2.</source>
        <translation>A call to the application server %1 is still waiting for its reply: %2.</translation>
    </message>
    <message>
        <source>%1 não foi enviada</source>
        <translation>%1 was not sent</translation>
    </message>
    <message>
        <source>a conexão não foi refeita</source>
        <translation>the connection was not made again</translation>
    </message>
    <message>
        <source>&quot;%1&quot; em %2:%3</source>
        <translation>&quot;%1&quot; at %2:%3</translation>
    </message>
    <message>
        <source>O servidor de aplicação em %1:%2 não aceitou o objeto &quot;%3&quot;: %4</source>
        <translation>The application server at %1:%2 did not accept the object &quot;%3&quot;: %4</translation>
    </message>
    <message>
        <source>conexão recusada (o servidor não está em execução?)</source>
        <translation>connection refused (is the server running?)</translation>
    </message>
    <message>
        <source>endereço não encontrado</source>
        <translation>address not found</translation>
    </message>
    <message>
        <source>tempo de conexão esgotado</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>rede inacessível</source>
        <translation>network unreachable</translation>
    </message>
    <message>
        <source>Não foi possível verificar o certificado do servidor de aplicação %1:%2: %3.</source>
        <translation>Could not verify the certificate of the application server %1:%2: %3.</translation>
    </message>
    <message>
        <source>O arquivo de autoridades certificadoras %1 não pôde ser lido ou não tem certificados.</source>
        <translation>The certificate authorities file %1 could not be read or holds no certificates.</translation>
    </message>
    <message>
        <source>Resposta inválida do servidor de aplicação para LoginExigido.</source>
        <translation>Invalid reply from the application server to LoginExigido.</translation>
    </message>
    <message>
        <source>Resposta inválida do servidor de aplicação: a sessão não veio.</source>
        <translation>Invalid reply from the application server: the session is missing.</translation>
    </message>
    <message>
        <source>Não foi possível conectar ao servidor de aplicação %1: %2.</source>
        <translation>Could not connect to the application server %1: %2.</translation>
    </message>
    <message>
        <source>não é um objeto JSON</source>
        <translation>not a JSON object</translation>
    </message>
    <message>
        <source>falta &quot;jsonrpc&quot;: &quot;2.0&quot;</source>
        <translation>&quot;jsonrpc&quot;: &quot;2.0&quot; is missing</translation>
    </message>
    <message>
        <source>o erro não traz &quot;message&quot;</source>
        <translation>the error has no &quot;message&quot;</translation>
    </message>
    <message>
        <source>o &quot;id&quot; não é o da chamada</source>
        <translation>the &quot;id&quot; is not the call's</translation>
    </message>
    <message>
        <source>não há &quot;result&quot; nem &quot;error&quot;</source>
        <translation>there is neither &quot;result&quot; nor &quot;error&quot;</translation>
    </message>
    <message>
        <source>O servidor de aplicação %1 não respondeu a %2 em %3 s.</source>
        <translation>The application server %1 did not answer %2 within %3 s.</translation>
    </message>
    <message>
        <source>Resposta inválida do servidor de aplicação %1 para %2: resposta grande demais.</source>
        <translation>Invalid reply from the application server %1 to %2: reply too large.</translation>
    </message>
    <message>
        <source>A conexão com o servidor de aplicação %1 caiu durante %2.</source>
        <translation>The connection to the application server %1 dropped during %2.</translation>
    </message>
    <message>
        <source>Não é possível saber se %1 foi feito no servidor: confira o resultado antes de repetir.</source>
        <translation>Whether %1 was done on the server cannot be known: check the result before repeating it.</translation>
    </message>
    <message>
        <source>%1 não chegou ao servidor: nada foi feito.</source>
        <translation>%1 did not reach the server: nothing was done.</translation>
    </message>
    <message>
        <source>Resposta inválida do servidor de aplicação %1 para %2: %3.</source>
        <translation>Invalid reply from the application server %1 to %2: %3.</translation>
    </message>
</context>
<context>
    <name>TADOIBQuery</name>
    <message>
        <source>%1: o banco de dados não está aberto.</source>
        <translation>%1: the database is not open.</translation>
    </message>
</context>
</TS>
