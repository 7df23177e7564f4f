-- A sample query file for exec_sql_file_into: the version of the newest
-- update note that aggiornamento.sql wrote.
SELECT max(versione) FROM note_aggiornamento
