# The shipper's tables for a reader's test or benchmark, sourced after
# pg_cluster.sh once the cluster runs:
#   fleet_tables TAVIKCTL [numbered]
# creates the tables of `TAVIKCTL ship --schema`. Where that schema does not
# yet number a log's lines, it adds what the readers rely on (file_offset,
# seq and its index, tavik_log_gaps); with "numbered", also a trigger that
# numbers each (host, log)'s rows in the order they are stored, as the
# shipper does under its position's lock.
fleet_tables() {
    "$1" ship --schema | psql -X -q -v ON_ERROR_STOP=1 >/dev/null || return 1
    [[ -z $(psql -X -Atq -c "SELECT 1 FROM pg_attribute WHERE attrelid = 'tavik_log_lines'::regclass AND attname = 'seq'") ]] ||
        return 0
    psql -X -q -v ON_ERROR_STOP=1 >/dev/null <<'SQL' || return 1
ALTER TABLE tavik_log_lines ADD COLUMN file_offset bigint, ADD COLUMN seq bigint;
CREATE INDEX tavik_log_lines_host_log_seq ON tavik_log_lines (host, log, seq);
CREATE TABLE tavik_log_gaps (host text, log text, file_id text, file_offset bigint,
    bytes_lost bigint, reason text, noticed_at timestamptz, seq bigint);
SQL
    [[ ${2-} == numbered ]] || return 0
    psql -X -q -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
CREATE FUNCTION tavik_number_line() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN
    NEW.seq := coalesce((SELECT max(seq) FROM tavik_log_lines
                         WHERE host = NEW.host AND log = NEW.log), 0) + 1;
    NEW.file_offset := split_part(NEW.line_id, '-', 2)::bigint;
    RETURN NEW;
END $$;
CREATE TRIGGER tavik_number_line BEFORE INSERT ON tavik_log_lines
    FOR EACH ROW EXECUTE FUNCTION tavik_number_line();
SQL
}
