-- The database's roles: run by the database's owner after `appserver --migrate`, and
-- again after each migration that adds tables (every statement may run again):
--
--   psql -v ON_ERROR_STOP=1 -d DB -f /usr/share/gerreqprod-server/roles.sql
--
-- It makes, where they are not there yet (which needs CREATEROLE), two login roles
-- without passwords (set one with \password NAME, or let pg_hba.conf authenticate them):
--   server_role   (default appserver)   the application server: reads the tables its calls
--                 read and writes exactly what its statements write (generations,
--                 reversals, logins), owns nothing;
--   planner_role  (default planejador)  the planners' own login, for the host's screens
--                 that read the database directly: branches, airlines and which airline
--                 flies from which branch, nothing else.
-- The schema (appserver --migrate) and the users (appserver user ...) are the owner's.
-- Other names: psql -v server_role=NAME -v planner_role=NAME ...
\if :{?server_role}
\else
\set server_role appserver
\endif
\if :{?planner_role}
\else
\set planner_role planejador
\endif

SELECT format('CREATE ROLE %I LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE', name)
FROM (VALUES (:'server_role'), (:'planner_role')) AS r (name)
WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r.name) \gexec

-- Only the owner makes tables here (PostgreSQL before 15 let everyone).
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT CONNECT ON DATABASE :"DBNAME" TO :"server_role", :"planner_role";
GRANT USAGE ON SCHEMA public TO :"server_role", :"planner_role";

-- What the server may do is granted anew: rights of an earlier script go first.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM :"server_role";
REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM :"server_role";
-- What its calls read: the schema version, the schedules, maps and catalogues, the runs
-- and what they made, the branches' counters, users and their sessions and attempts.
GRANT SELECT ON SCHEMA_VERSAO, FILIAL, COMPANHIA, SETOR, TURNO, PRODUTO, PROGSERV, MAPAPROD, MAPA,
    GERACAO, NUMERADOR, REQUIPROD, ITREQUIPROD, MAPATOMADO, USUARIO, USUARIOFILIAL, SESSAO, TENTATIVALOGIN,
    TENTATIVARECUSADA TO :"server_role";
-- A generation keeps the maps it took and their sums in temporary tables of its own.
GRANT TEMPORARY ON DATABASE :"DBNAME" TO :"server_role";
-- A generation records its run and then its count, takes maps and writes requisitions
-- and items; a reversal removes a run's requisitions, items and maps and records itself:
-- runs are never removed nor rewritten. The branch's counter row is added once, locked
-- (FOR UPDATE needs UPDATE) and moved on, never back (below).
GRANT INSERT, UPDATE (QTREQUIPROD) ON GERACAO TO :"server_role";
GRANT INSERT, UPDATE (ULTIMO) ON NUMERADOR TO :"server_role";
GRANT INSERT, DELETE ON REQUIPROD, ITREQUIPROD, MAPATOMADO TO :"server_role";
-- Logins open and end sessions and record attempts, and drop the expired ones. Users and
-- their branches are the owner's (appserver user ...): read only.
GRANT INSERT, DELETE ON SESSAO TO :"server_role";
GRANT INSERT, UPDATE (SUCESSO), DELETE ON TENTATIVALOGIN TO :"server_role";
-- Attempts refused unheard are counted a row a minute, login and address, added to and
-- dropped when old.
GRANT INSERT, UPDATE (QUANTIDADE, DTULTIMA), DELETE ON TENTATIVARECUSADA TO :"server_role";
-- The identity columns take their next values without rights on their sequences.

-- A branch's counter only moves on: a number lowered would be given twice. The function
-- and its trigger are made again on each run.
SET client_min_messages = warning;
CREATE OR REPLACE FUNCTION NUMERADOR_AVANCA() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'O numerador da filial % não pode voltar de % para %.', OLD.CDFILIAL, OLD.ULTIMO, NEW.ULTIMO
        USING ERRCODE = 'check_violation';
END $$;
DROP TRIGGER IF EXISTS NUMERADOR_AVANCA ON NUMERADOR;
CREATE TRIGGER NUMERADOR_AVANCA BEFORE UPDATE OF ULTIMO ON NUMERADOR
    FOR EACH ROW WHEN (NEW.ULTIMO < OLD.ULTIMO) EXECUTE FUNCTION NUMERADOR_AVANCA();

-- The planners read what the host's screens read directly, and nothing else.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM :"planner_role";
GRANT SELECT ON FILIAL, COMPANHIA, CIAFILI TO :"planner_role";
