<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>TfrmPrincipal</name>
    <message>
        <source>Comissaria — Produção</source>
        <translation>Catering — Production</translation>
    </message>
    <message>
        <source>&amp;Arquivo</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Sair</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Módulos</source>
        <translation>&amp;Modules</translation>
    </message>
    <message>
        <source>Aj&amp;uda</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Conteúdo</source>
        <translation>&amp;Contents</translation>
    </message>
    <message>
        <source>Barra de ferramentas</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>Barra de status</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>(nenhum módulo instalado)</source>
        <translation>(no module installed)</translation>
    </message>
    <message>
        <source>Filial: %1</source>
        <translation>Site: %1</translation>
    </message>
    <message>
        <source>(nenhuma)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>Servidor: %1:%2</source>
        <translation>Server: %1:%2</translation>
    </message>
    <message>
        <source>Banco: %1</source>
        <translation>Database: %1</translation>
    </message>
</context>
<context>
    <name>THelpSystem</name>
    <message>
        <source>Ajuda</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>&amp;Fechar</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>THost</name>
    <message>
        <source>Comissaria</source>
        <translation>Catering</translation>
    </message>
</context>
<context>
    <name>TModuleLoader</name>
    <message>
        <source>O módulo &quot;%1&quot; não está instalado.</source>
        <translation>The module &quot;%1&quot; is not installed.</translation>
    </message>
    <message>
        <source>Não foi possível carregar o módulo &quot;%1&quot;:
%2</source>
        <translation>Could not load the module &quot;%1&quot;:
%2</translation>
    </message>
    <message>
        <source>O módulo &quot;%1&quot; está danificado: faltam as entradas Initialize, Finalize ou IniProc.</source>
        <translation>The module &quot;%1&quot; is damaged: the entries Initialize, Finalize or IniProc are missing.</translation>
    </message>
</context>
<context>
    <name>TLoginDialog</name>
    <message>
        <source>Entrar</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>Usuário</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Senha</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Mensagem</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Usuário:</source>
        <translation>User:</translation>
    </message>
    <message>
        <source>Senha:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Informe o usuário.</source>
        <translation>Enter the user name.</translation>
    </message>
</context>
</TS>
