// Migrations: the report schema, one numbered step after another, applied at start.
// Both databases get the same tables and columns; only the key column's type differs.
#pragma once

class SqlConnection;

// Brings the database to the newest schema version (in one transaction per step) and
// returns that version. Throws SqlError.
int ApplyMigrations(SqlConnection& db);

// The newest schema version this program knows.
int LatestSchemaVersion();
