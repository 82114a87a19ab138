// The tables, one SQL text for both databases, and a board's record stored
// into them.
#include "database.h"

#include "columns.h"
#include "serials.h"
#include "yield_queries.h"

#include "printable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace station::db {

// The newest of the columns' versions (columns.h says what each brought).
const int schema_version = newest_column_version();

namespace {

// A table from its columns, and what follows them (a key).
template <size_t N>
std::string create_table(const char *table, const Column (&columns)[N], const char *after = "")
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + " (";
    for (const Column &c : columns)
        sql += (&c == columns ? "" : ", ") + quoted(c.name) + " " + c.type;
    return sql + after + ")";
}

// Brings an older table up in place: the columns its version lacks.
template <size_t N>
bool add_missing_columns(Database &database, int version, const char *table, const Column (&columns)[N],
                         std::string &why)
{
    for (const Column &c : columns)
        if (c.since > version &&
            !database.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + quoted(c.name) + " " + c.type, why))
            return false;
    return true;
}

// One row of a table, its values taken from the object and its owner.
template <size_t N>
bool insert_row(Database &database, const char *table, const Column (&columns)[N], const nlohmann::json &object,
                const nlohmann::json &owner, std::string &why)
{
    std::string names, places;
    std::vector<Value> values;
    for (const Column &c : columns) {
        values.push_back(c.taken(object, owner, c.name));
        names += (names.empty() ? "" : ", ") + quoted(c.name);
        places += (places.empty() ? "$" : ", $") + std::to_string(values.size());
    }
    return database.exec(std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" + places + ")", values,
                         why);
}

// Each table after those it refers to. Quoted where a name is a keyword in
// one of the two dialects.
std::vector<std::string> create_tables()
{
    return {
        R"(CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL))",
        R"(CREATE TABLE IF NOT EXISTS sessions (
            session_id TEXT PRIMARY KEY,
            station_id TEXT NOT NULL,
            started_millis BIGINT NOT NULL,
            ended_millis BIGINT,
            version TEXT NOT NULL,
            options TEXT NOT NULL))",
        create_table("boards", board_columns),
        create_table("pins", pin_columns, ", PRIMARY KEY (record_id, pin)"),
        R"(CREATE TABLE IF NOT EXISTS "rows" (
            record_id TEXT NOT NULL REFERENCES boards (record_id),
            "row" INTEGER NOT NULL,
            driven INTEGER NOT NULL,
            "read" INTEGER NOT NULL,
            answered INTEGER NOT NULL,
            PRIMARY KEY (record_id, "row")))",
        // The report's questions: a period, a board's records, a slot, a station.
        R"(CREATE INDEX IF NOT EXISTS boards_by_time ON boards (start_time_millis))",
        R"(CREATE INDEX IF NOT EXISTS boards_by_dut ON boards (dut_id, start_time_millis))",
        R"(CREATE INDEX IF NOT EXISTS boards_by_location ON boards (location, start_time_millis))",
        R"(CREATE INDEX IF NOT EXISTS boards_by_station ON boards (station_id, start_time_millis))",
    };
}

Value number(long long value) { return std::to_string(value); }

// Ends a transaction that failed; its first why stays.
bool rolled_back(Database &database)
{
    std::string ignored;
    database.exec("ROLLBACK", ignored);
    return false;
}

bool parse(const std::string &json, nlohmann::json &object, std::string &why)
{
    object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        why = "a record that is not a JSON object";
        return false;
    }
    return true;
}

const char insert_session[] =
    "INSERT INTO sessions (session_id, station_id, started_millis, ended_millis, version, options) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (session_id) DO NOTHING";

std::vector<Value> session_values(const nlohmann::json &session)
{
    return {field_text(session, "session_id"), field_text(session, "station_id"), field_text(session, "started_millis"),
            field_text(session, "ended_millis"), field_text(session, "version"), field_text(session, "options")};
}

} // namespace

bool whole_number(const Value &value, long long &number)
{
    if (!value || value->empty())
        return false;
    errno = 0;
    char *end = nullptr;
    number = std::strtoll(value->c_str(), &end, 10);
    return errno == 0 && end == value->c_str() + value->size() && !std::isspace((unsigned char)(*value)[0]);
}

bool prepare_schema(Database &database, std::string &why, bool *incompatible)
{
    if (incompatible)
        *incompatible = false;
    if (!database.begin(why))
        return false;
    for (const std::string &sql : create_tables())
        if (!database.exec(sql, why))
            return rolled_back(database);
    if (!identity::prepare_serial_tables(database, why)) // the boards' identities and the serials
        return rolled_back(database);
    std::vector<Row> rows;
    if (!database.query("SELECT version FROM schema_version", {}, rows, why))
        return rolled_back(database);
    long long version = 0;
    for (const Row &row : rows) {
        long long v = 0;
        if (!whole_number(row.at(0), v) || v < 1) {
            why = "the database's schema_version holds " +
                  (row.at(0) ? "'" + companions::printable(*row.at(0)) + "'" : std::string("NULL")) +
                  ", not a version number: this station writes version " + std::to_string(schema_version);
            if (incompatible)
                *incompatible = true;
            return rolled_back(database);
        }
        version = std::max(version, v);
    }
    if (version > schema_version) {
        why = "the database's schema is version " + std::to_string(version) + ", newer than this station's (" +
              std::to_string(schema_version) + ")";
        if (incompatible)
            *incompatible = true;
        return rolled_back(database);
    }
    if (version == 0 && !database.exec("INSERT INTO schema_version (version) VALUES ($1)",
                                       {std::to_string(schema_version)}, why))
        return rolled_back(database);
    // An older schema brought up in place, one version at a time, in the
    // transaction that read its version: all of it or none.
    if (version > 0 && (!add_missing_columns(database, int(version), "boards", board_columns, why) ||
                        !add_missing_columns(database, int(version), "pins", pin_columns, why)))
        return rolled_back(database);
    if (version > 0 && version < schema_version &&
        !database.exec("UPDATE schema_version SET version = $1", {std::to_string(schema_version)}, why))
        return rolled_back(database);
    // Views a line built on ours keep ours as they were: the records go on.
    std::string kept;
    if (!database.exec("SAVEPOINT yield_views", why))
        return rolled_back(database);
    for (const auto &[name, view] : yield_views())
        if (!database.exec("DROP VIEW IF EXISTS " + name, kept) || !database.exec(view, kept)) {
            if (!database.exec("ROLLBACK TO SAVEPOINT yield_views", why))
                return rolled_back(database);
            break;
        }
    return database.exec("COMMIT", why);
}

bool read_schema_version(Database &database, int &version, std::string &why)
{
    std::vector<Row> rows;
    if (!database.query("SELECT MAX(version) FROM schema_version", {}, rows, why)) {
        why = "holds no station's records (" + why + ")";
        return false;
    }
    long long found = 0;
    if (rows.empty() || !whole_number(rows[0][0], found) || found <= 0 || found > INT_MAX) {
        why = "holds no station's records (no schema version)";
        return false;
    }
    version = int(found);
    return true;
}

bool store_record(Database &database, const std::string &session_json, const std::string &record_json,
                  std::string &why)
{
    nlohmann::json session, record;
    if (!parse(session_json, session, why) || !parse(record_json, record, why))
        return false;
    Value record_id = field_text(record, "record_id");
    if (!record_id) {
        why = "a record without its record_id";
        return false;
    }
    if (!database.begin(why))
        return false;
    std::vector<Row> present;
    if (!database.exec(insert_session, session_values(session), why) ||
        !database.query("SELECT 1 FROM boards WHERE record_id = $1", {record_id}, present, why))
        return rolled_back(database);
    if (!present.empty()) // sent before, its answer lost
        return database.exec("COMMIT", why);
    if (!insert_row(database, "boards", board_columns, record, session, why))
        return rolled_back(database);
    if (!identity::store_board_identity(database, record, why))
        return rolled_back(database);
    if (auto pins = record.find("pins"); pins != record.end() && pins->is_array())
        for (const auto &pin : *pins)
            if (!insert_row(database, "pins", pin_columns, pin, record, why))
                return rolled_back(database);
    if (auto rows = record.find("rows"); rows != record.end() && rows->is_array())
        for (size_t i = 0; i < rows->size(); i++) {
            const auto &row = (*rows)[i];
            bool answered = row.value("answered", false);
            if (!database.exec("INSERT INTO \"rows\" (record_id, \"row\", driven, \"read\", answered) "
                               "VALUES ($1, $2, $3, $4, $5)",
                               {record_id, number((long long)i), field_text(row, "driven"), field_text(row, "read"),
                                number(answered)},
                               why))
                return rolled_back(database);
        }
    return database.exec("COMMIT", why);
}

bool store_session(Database &database, const std::string &session_json, std::string &why)
{
    nlohmann::json session;
    if (!parse(session_json, session, why))
        return false;
    if (!database.exec(insert_session, session_values(session), why))
        return false;
    return database.exec("UPDATE sessions SET ended_millis = $1 WHERE session_id = $2",
                         {field_text(session, "ended_millis"), field_text(session, "session_id")}, why);
}

bool parse_url(const std::string &text, Url &url, std::string &why)
{
    if (text.rfind("sqlite:", 0) == 0) {
        url = Url{Url::sqlite, text.substr(7), "", companions::printable(text), {}};
        if (url.path.empty()) {
            why = "--db sqlite: needs a file: sqlite:PATH";
            return false;
        }
        return true;
    }
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0) {
        url = Url{Url::postgresql, "", text, "", {}};
        // postgresql://user:password@host/...
        size_t start = text.find("://") + 3, end = text.find_first_of("/?", start);
        std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = authority.rfind('@'), colon = authority.find(':');
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            url.passwords.emplace_back(start + colon + 1, at - colon - 1);
        // ...?password=...
        for (size_t p = text.find('?', start); p != std::string::npos; p = text.find('&', p + 1))
            if (text.compare(p + 1, 9, "password=") == 0) {
                size_t value = p + 10, next = text.find('&', value);
                url.passwords.emplace_back(value, (next == std::string::npos ? text.size() : next) - value);
            }
        // Shown without them: the user's ":password" left out, a parameter's value as "...".
        std::string shown;
        size_t copied = 0;
        for (const auto &[offset, length] : url.passwords) {
            bool in_authority = text[offset - 1] == ':';
            shown += text.substr(copied, offset - copied - (in_authority ? 1 : 0)) + (in_authority ? "" : "...");
            copied = offset + length;
        }
        url.shown = companions::printable(shown + text.substr(copied));
        return true;
    }
    why = "--db takes sqlite:PATH or a postgresql:// URL";
    return false;
}

void hide_password(int argc, char **argv, const std::string &url_text, const Url &url)
{
    for (int i = 1; i < argc && !url.passwords.empty(); i++) {
        size_t size = strlen(argv[i]);
        bool holds = size >= url_text.size() && url_text == argv[i] + (size - url_text.size()) &&
                     (size == url_text.size() || std::string(argv[i], size - url_text.size()) == "--db=");
        if (!holds)
            continue;
        for (const auto &[offset, length] : url.passwords)
            memset(argv[i] + (size - url_text.size()) + offset, '*', length);
    }
}

std::unique_ptr<Database> open(const Url &url, std::string &why, Access access)
{
    return url.kind == Url::sqlite ? open_sqlite(url.path, why, access) : open_postgresql(url, why);
}

} // namespace station::db
