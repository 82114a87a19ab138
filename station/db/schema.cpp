// The tables, one SQL text for both databases, and a board's record stored
// into them.
#include "database.h"

#include "identity/serials.h"
#include "printable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>

namespace station::db {

// 2: boards.insertions and boards.rated_cycles, a rated fixture slot's count.
// 3: boards.serial_shared, 1 where the station saw the serial on another chip;
//    boards.label_reused, the record_id of an earlier board with its label.
const int schema_version = 3;

namespace {

// Quoted where a name is a keyword in one of the two dialects.
const char *const create_tables[] = {
    R"(CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
        session_id TEXT PRIMARY KEY,
        station_id TEXT NOT NULL,
        started_millis BIGINT NOT NULL,
        ended_millis BIGINT,
        version TEXT NOT NULL,
        options TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS boards (
        record_id TEXT PRIMARY KEY,
        session_id TEXT NOT NULL REFERENCES sessions (session_id),
        dut_id TEXT NOT NULL,
        label TEXT,
        serial TEXT,
        location TEXT NOT NULL,
        channel TEXT NOT NULL,
        chip TEXT,
        station_id TEXT NOT NULL,
        test TEXT NOT NULL,
        mode TEXT NOT NULL,
        start_time_millis BIGINT NOT NULL,
        end_time_millis BIGINT NOT NULL,
        outcome TEXT NOT NULL,
        errors INTEGER,
        reason TEXT,
        runs INTEGER,
        slot TEXT,
        fixture_id TEXT,
        lot TEXT,
        "operator" TEXT,
        attempt INTEGER,
        insertions BIGINT,
        rated_cycles BIGINT,
        serial_shared INTEGER,
        label_reused TEXT))",
    R"(CREATE TABLE IF NOT EXISTS pins (
        record_id TEXT NOT NULL REFERENCES boards (record_id),
        pin INTEGER NOT NULL,
        status TEXT NOT NULL,
        "class" TEXT,
        partner TEXT,
        failures INTEGER,
        flips INTEGER,
        PRIMARY KEY (record_id, pin)))",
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

// The yield as views, the report's figures for a dashboard over the
// database: a board is named by its label, else by its serial unless the
// station saw it on two chips, else its record is a board of its own; a
// group's attempts at a board are its records there in time order. Made
// anew at each start, so that a station brings the views its version
// defines (SQLite has no CREATE OR REPLACE VIEW, PostgreSQL no CREATE VIEW
// IF NOT EXISTS).
const char board_key[] = "CASE WHEN COALESCE(label, '') <> '' THEN 'l' || label "
                         "WHEN COALESCE(serial, '') <> '' AND COALESCE(serial_shared, 0) = 0 THEN 's' || serial "
                         "ELSE 'r' || record_id END";

// Boards, records, and the boards whose first, first or second, and last
// attempt in the group passed, for each group of columns.
std::string yield_view(const std::string &name, const std::string &columns, const std::string &grouped)
{
    auto yield = [](const char *column) {
        return std::string("CAST(SUM(") + column + ") AS DOUBLE PRECISION) / COUNT(*)";
    };
    return "CREATE VIEW " + name + " AS WITH attempts AS (SELECT " + columns + ", board, outcome, "
           "ROW_NUMBER() OVER (PARTITION BY " + columns + ", board ORDER BY start_time_millis, record_id) AS n, "
           "COUNT(*) OVER (PARTITION BY " + columns + ", board) AS tried "
           "FROM (SELECT record_id, outcome, start_time_millis, " + board_key + " AS board, " + grouped +
           " FROM boards) b), "
           "units AS (SELECT " + columns + ", COUNT(*) AS records, "
           "MAX(CASE WHEN n = 1 AND outcome = 'PASS' THEN 1 ELSE 0 END) AS first_pass, "
           "MAX(CASE WHEN n <= 2 AND outcome = 'PASS' THEN 1 ELSE 0 END) AS second_pass, "
           "MAX(CASE WHEN n = tried AND outcome = 'PASS' THEN 1 ELSE 0 END) AS last_pass, "
           "SUM(CASE WHEN outcome = 'FAIL' THEN 1 ELSE 0 END) AS fails, "
           "SUM(CASE WHEN outcome = 'ERROR' THEN 1 ELSE 0 END) AS errors "
           "FROM attempts GROUP BY " + columns + ", board) "
           "SELECT " + columns + ", COUNT(*) AS boards, SUM(records) AS records, SUM(first_pass) AS first_pass, "
           "SUM(second_pass) AS second_pass, SUM(last_pass) AS last_pass, SUM(fails) AS fails, "
           "SUM(errors) AS errors, " + yield("first_pass") + " AS first_pass_yield, " + yield("second_pass") +
           " AS second_pass_yield, " + yield("last_pass") + " AS last_pass_yield FROM units GROUP BY " + columns;
}

std::vector<std::pair<std::string, std::string>> yield_views()
{
    return {
        // Days in UTC, as the report's: the day's first millisecond, and
        // its first second as the time column a dashboard wants.
        {"yield_by_day", yield_view("yield_by_day", "day_start_millis, \"time\"",
                                    "start_time_millis / 86400000 * 86400000 AS day_start_millis, "
                                    "start_time_millis / 86400000 * 86400 AS \"time\"")},
        {"yield_by_station", yield_view("yield_by_station", "station_id", "station_id")},
        {"yield_by_lot", yield_view("yield_by_lot", "lot", "COALESCE(lot, '') AS lot")},
        // A slot of a station's fixture: each board's first attempt there.
        {"yield_by_slot",
         "CREATE VIEW yield_by_slot AS WITH attempts AS (SELECT station_id, COALESCE(fixture_id, '') AS fixture_id, "
         "location, outcome, ROW_NUMBER() OVER (PARTITION BY station_id, COALESCE(fixture_id, ''), location, " +
             std::string(board_key) +
             " ORDER BY start_time_millis, record_id) AS n FROM boards) "
             "SELECT station_id, fixture_id, location, "
             "(SELECT s.slot FROM boards s WHERE s.station_id = a.station_id AND COALESCE(s.fixture_id, '') = "
             "a.fixture_id AND s.location = a.location AND COALESCE(s.slot, '') <> '' "
             "ORDER BY s.start_time_millis DESC, s.record_id DESC LIMIT 1) AS slot, "
             "SUM(CASE WHEN n = 1 THEN 1 ELSE 0 END) AS boards, COUNT(*) AS records, "
             "SUM(CASE WHEN n = 1 AND outcome = 'PASS' THEN 1 ELSE 0 END) AS first_pass, "
             "SUM(CASE WHEN n = 1 AND outcome = 'FAIL' THEN 1 ELSE 0 END) AS fails, "
             "SUM(CASE WHEN n = 1 AND outcome = 'ERROR' THEN 1 ELSE 0 END) AS errors, "
             "CAST(SUM(CASE WHEN n = 1 AND outcome = 'PASS' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / "
             "SUM(CASE WHEN n = 1 THEN 1 ELSE 0 END) AS first_pass_yield "
             "FROM attempts a GROUP BY station_id, fixture_id, location"},
        // The faults of failed records, by pin and class: the boards and
        // the records that had each.
        {"fault_pareto", "CREATE VIEW fault_pareto AS SELECT p.pin, p.\"class\", COUNT(DISTINCT " +
                             std::string(board_key) + ") AS boards, COUNT(*) AS records FROM pins p "
                             "JOIN boards USING (record_id) WHERE outcome = 'FAIL' AND p.status <> 'ok' "
                             "AND p.status <> 'untested' GROUP BY p.pin, p.\"class\""},
    };
}

Value text(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

Value number(long long value) { return std::to_string(value); }

// "1,3": a pin's partners.
Value partners(const nlohmann::json &pin)
{
    auto it = pin.find("with");
    if (it == pin.end() || !it->is_array() || it->empty())
        return std::nullopt;
    std::string list;
    for (const auto &p : *it)
        list += (list.empty() ? "" : ",") + p.dump();
    return list;
}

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
    return {text(session, "session_id"), text(session, "station_id"), text(session, "started_millis"),
            text(session, "ended_millis"), text(session, "version"), text(session, "options")};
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
    for (const char *sql : create_tables)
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
    if (version == 1 && !(database.exec("ALTER TABLE boards ADD COLUMN insertions BIGINT", why) &&
                          database.exec("ALTER TABLE boards ADD COLUMN rated_cycles BIGINT", why)))
        return rolled_back(database);
    if (version > 0 && version < 3 && !(database.exec("ALTER TABLE boards ADD COLUMN serial_shared INTEGER", why) &&
                                        database.exec("ALTER TABLE boards ADD COLUMN label_reused TEXT", why)))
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
    Value record_id = text(record, "record_id");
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
    const char *board_fields[] = {"record_id", "dut_id", "label", "serial", "location", "channel", "chip",
                                  "station_id", "test", "mode", "start_time_millis", "end_time_millis",
                                  "outcome", "errors", "reason", "runs", "slot", "fixture_id", "lot",
                                  "operator", "attempt", "insertions", "rated_cycles"};
    std::vector<Value> values{text(session, "session_id")};
    for (const char *field : board_fields)
        values.push_back(text(record, field));
    auto shared = record.find("serial_shared");
    values.push_back(shared != record.end() && *shared == true ? Value("1") : std::nullopt);
    auto reused = record.find("label_reused");
    values.push_back(reused != record.end() && reused->is_object() ? text(*reused, "record_id") : std::nullopt);
    if (!database.exec("INSERT INTO boards (session_id, record_id, dut_id, label, serial, location, channel, chip, "
                       "station_id, test, mode, start_time_millis, end_time_millis, outcome, errors, reason, runs, "
                       "slot, fixture_id, lot, \"operator\", attempt, insertions, rated_cycles, serial_shared, label_reused) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, "
                       "$20, $21, $22, $23, $24, $25, $26)",
                       values, why))
        return rolled_back(database);
    if (!identity::store_board_identity(database, record, why))
        return rolled_back(database);
    if (auto pins = record.find("pins"); pins != record.end() && pins->is_array())
        for (const auto &pin : *pins) {
            Value status = text(pin, "status");
            bool fault = status && *status != "ok" && *status != "untested";
            Value fault_class = pin.contains("class") ? text(pin, "class") : fault ? status : std::nullopt;
            if (!database.exec("INSERT INTO pins (record_id, pin, status, \"class\", partner, failures, flips) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                               {record_id, text(pin, "pin"), status, fault_class, partners(pin),
                                text(pin, "failures"), text(pin, "flips")},
                               why))
                return rolled_back(database);
        }
    if (auto rows = record.find("rows"); rows != record.end() && rows->is_array())
        for (size_t i = 0; i < rows->size(); i++) {
            const auto &row = (*rows)[i];
            bool answered = row.value("answered", false);
            if (!database.exec("INSERT INTO \"rows\" (record_id, \"row\", driven, \"read\", answered) "
                               "VALUES ($1, $2, $3, $4, $5)",
                               {record_id, number((long long)i), text(row, "driven"), text(row, "read"),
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
                         {text(session, "ended_millis"), text(session, "session_id")}, why);
}

std::string new_uuid()
{
    thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }()};
    uint64_t high = random(), low = random();
    high = (high & ~0xF000ull) | 0x4000ull;              // version 4
    low = (low & ~(0xC0ull << 56)) | (0x80ull << 56);   // the variant of RFC 4122
    char text[37];
    snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32), unsigned(high >> 16) & 0xFFFF,
             unsigned(high) & 0xFFFF, unsigned(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
    return text;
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
