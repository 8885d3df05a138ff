-- The database's roles: run by the database's owner after `appserver --migrate`, and
-- again after each migration that adds tables (every statement may run again):
--
--   psql -v ON_ERROR_STOP=1 -d DB -f /usr/share/gerreqprod-server/roles.sql
--
-- It makes, where they are not there yet (which needs CREATEROLE), two login roles
-- without passwords (set one with \password NAME, or let pg_hba.conf authenticate them):
--   server_role   (default appserver)   the application server: reads every table,
--                 writes only what generations, reversals and logins write, owns nothing;
--   planner_role  (default planejador)  the planners' own login, for the host's screens
--                 that read the database directly: branches, airlines and which airline
--                 flies from which branch, nothing else.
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

-- The server reads every table, the schema version included.
GRANT SELECT ON ALL TABLES IN SCHEMA public TO :"server_role";
-- A generation keeps the maps it took and their sums in temporary tables of its own.
GRANT TEMPORARY ON DATABASE :"DBNAME" TO :"server_role";
-- What the server writes: runs and reversals, their requisitions and items, the branches'
-- numbers and the maps taken; users, their branches, sessions and login attempts. The
-- schedules, maps and catalogues come from elsewhere: read only.
GRANT INSERT, UPDATE, DELETE ON GERACAO, NUMERADOR, REQUIPROD, ITREQUIPROD, MAPATOMADO,
    USUARIO, USUARIOFILIAL, SESSAO, TENTATIVALOGIN, TENTATIVARECUSADA TO :"server_role";
-- The identity columns' sequences, for the rows it adds.
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO :"server_role";

-- The planners read what the host's screens read directly, and nothing else.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM :"planner_role";
GRANT SELECT ON FILIAL, COMPANHIA, CIAFILI TO :"planner_role";
