// wiretest-station --db as a line runs it: each board's record in SQLite
// and in a real PostgreSQL server (started by the test) equal to its JSON
// record, stations sharing one file, a server that goes away mid-loop, a
// kill -9 inside a board's transaction, hostile labels and URLs. The
// report's numbers: station_report_test.cpp.
#include "columns.h"
#include "database.h"
#include "postgres_server.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using station::db::Row;
using station::db::Value;

const std::string program = WIRETEST_STATION_SIM;
const std::string version = std::to_string(station::db::schema_version),
                  newer_version = std::to_string(station::db::schema_version + 1);

std::vector<Row> rows_of(const std::string &url_text, const std::string &sql, const std::vector<Value> &params = {})
{
    station::db::Url url;
    std::string why;
    EXPECT_TRUE(station::db::parse_url(url_text, url, why)) << why;
    std::unique_ptr<station::db::Database> database = station::db::open(url, why);
    EXPECT_TRUE(database) << why;
    std::vector<Row> rows;
    if (database) {
        EXPECT_TRUE(database->query(sql, params, rows, why)) << why;
    }
    return rows;
}

Value text_of(const nlohmann::json &value)
{
    if (value.is_null())
        return std::nullopt;
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Every field of the record as its board's row, pins and rows hold it.
void expect_stored(const std::string &url, const nlohmann::json &record)
{
    SCOPED_TRACE(record.dump());
    // Every column taken from the record's field of its name.
    std::vector<const char *> fields;
    std::string columns;
    for (const station::db::Column &c : station::db::board_columns)
        if (c.taken == station::db::record_field) {
            fields.push_back(c.name);
            columns += std::string(columns.empty() ? "\"" : ", \"") + c.name + "\"";
        }
    std::vector<Row> board = rows_of(url, "SELECT " + columns + " FROM boards WHERE record_id = $1",
                                     {record["record_id"].get<std::string>()});
    ASSERT_EQ(board.size(), 1u);
    for (size_t i = 0; i < fields.size(); i++)
        EXPECT_EQ(board[0][i], record.contains(fields[i]) ? text_of(record[fields[i]]) : std::nullopt) << fields[i];

    std::vector<Row> pins = rows_of(url,
                                    "SELECT pin, status, partner, confidence, candidates, words FROM pins "
                                    "WHERE record_id = $1 ORDER BY pin",
                                    {record["record_id"].get<std::string>()});
    ASSERT_EQ(pins.size(), record["pins"].size());
    for (size_t i = 0; i < pins.size(); i++) {
        const nlohmann::json &pin = record["pins"][i];
        EXPECT_EQ(pins[i][0], pin["pin"].dump());
        EXPECT_EQ(pins[i][1], pin["status"].get<std::string>());
        std::string partners, candidates;
        for (const auto &p : pin.value("partner", pin["with"]))
            partners += (partners.empty() ? "" : ",") + p.dump();
        EXPECT_EQ(pins[i][2], partners.empty() ? std::nullopt : Value(partners));
        EXPECT_EQ(pins[i][3], pin.contains("confidence") ? text_of(pin["confidence"]) : std::nullopt);
        for (const auto &c : pin.value("candidates", nlohmann::json::array()))
            candidates += (candidates.empty() ? "" : " | ") + c.get<std::string>();
        EXPECT_EQ(pins[i][4], candidates.empty() ? std::nullopt : Value(candidates));
        EXPECT_EQ(pins[i][5], pin.contains("words") ? text_of(pin["words"]) : std::nullopt);
    }
    std::vector<Row> rows = rows_of(url, "SELECT driven, \"read\", answered FROM \"rows\" WHERE record_id = $1 "
                                         "ORDER BY \"row\"",
                                    {record["record_id"].get<std::string>()});
    ASSERT_EQ(rows.size(), record["rows"].size());
    for (size_t i = 0; i < rows.size(); i++) {
        const nlohmann::json &row = record["rows"][i];
        EXPECT_EQ(rows[i], (Row{row["driven"].dump(), row["read"].dump(), row["answered"] ? "1" : "0"}));
    }
}

std::vector<nlohmann::json> records_in(const std::string &dir)
{
    std::vector<nlohmann::json> records;
    for (const auto &file : fs::directory_iterator(dir)) {
        std::ifstream in(file.path());
        records.push_back(nlohmann::json::parse(in));
    }
    return records;
}

class StationDb : public ::testing::Test {
protected:
    void start_server()
    {
        std::string why;
        ASSERT_TRUE(server.start(why)) << why;
    }
    TempDir dir{"wiretest-db"};
    postgres::Server server;
};

TEST_F(StationDb, EveryDemoChipsRecordInBothDatabasesIsItsJsonRecord)
{
    start_server();
    const std::string sqlite = "sqlite:" + dir / "station.db";
    for (const std::string &url : {sqlite, server.url()}) {
        SCOPED_TRACE(url);
        std::string records = dir / (url == sqlite ? "records-sqlite" : "records-server");
        process::Result r = process::run(program, {"--all", "--delay", "--db", url, "--outbox", dir / "outbox.db",
                                                   "--records", records},
                                         std::nullopt, {}, 30000);
        if (url == sqlite) {
            // --outbox belongs to a server only.
            EXPECT_EQ(r.exit_status, 2);
            r = process::run(program, {"--all", "--delay", "--db", url, "--records", records}, std::nullopt, {},
                             30000);
        }
        EXPECT_EQ(r.exit_status, 1) << r.err;
        std::vector<nlohmann::json> json = records_in(records);
        ASSERT_EQ(json.size(), 7u);
        for (const nlohmann::json &record : json)
            expect_stored(url, record);
        EXPECT_EQ(rows_of(url, "SELECT COUNT(*) FROM boards")[0][0], "7");
        EXPECT_EQ(rows_of(url, "SELECT version FROM schema_version"), (std::vector<Row>{{version}}));
        std::vector<Row> session = rows_of(url, "SELECT COUNT(*), MIN(ended_millis) IS NOT NULL FROM sessions");
        EXPECT_EQ(session[0][0], "1");
        EXPECT_TRUE(session[0][1] == "1" || session[0][1] == "t") << *session[0][1];
        if (url != sqlite) {
            EXPECT_NE(r.out.find(", records waiting for the line's database: 0\n"), std::string::npos) << r.out;
        }
    }
}

TEST_F(StationDb, ThreeStationsAtOnceWriteEveryRecordOnceIntoOneFile)
{
    const std::string url = "sqlite:" + dir / "shared.db";
    std::vector<process::Live> stations;
    for (const char *id : {"st1", "st2", "st3"})
        stations.push_back(process::start(program, {"--all", "--fast", "--repeat", "20", "--station-id", id, "--db", url}));
    for (process::Live &s : stations)
        EXPECT_EQ(process::finish(s, 30000).exit_status, 1);
    EXPECT_EQ(rows_of(url, "SELECT COUNT(*), COUNT(DISTINCT record_id), COUNT(DISTINCT session_id) FROM boards"),
              (std::vector<Row>{{"21", "21", "3"}}));
    EXPECT_EQ(rows_of(url, "SELECT station_id, COUNT(*) FROM boards GROUP BY station_id ORDER BY station_id"),
              (std::vector<Row>{{"st1", "7"}, {"st2", "7"}, {"st3", "7"}}));
    EXPECT_EQ(rows_of(url, "SELECT COUNT(*) FROM pins")[0][0], "168");
}

// A connection that kills its own process with SIGKILL before its
// statement number kill_at: a board's transaction cut at each point.
class KilledAt : public station::db::Database {
public:
    KilledAt(std::unique_ptr<station::db::Database> real, int kill_at) : real_(std::move(real)), kill_at_(kill_at) {}
    bool run(const std::string &sql, const std::vector<Value> &params, std::vector<Row> *rows,
             std::string &why) override
    {
        if (++statements_ == kill_at_)
            raise(SIGKILL);
        return real_->run(sql, params, rows, why);
    }
    bool begin(std::string &why) override { return real_->begin(why); }

private:
    std::unique_ptr<station::db::Database> real_;
    int kill_at_, statements_ = 0;
};

TEST_F(StationDb, AKillNineInsideABoardsTransactionLeavesNoHalfBoard)
{
    const std::string path = dir / "killed.db";
    ASSERT_EQ(process::run(program, {"--port", "1-2", "--delay", "--records", dir / "one"}).exit_status, 1);
    nlohmann::json record = records_in(dir / "one").at(0);
    const std::string session = R"({"session_id":"s1","station_id":"st","started_millis":1,"version":"v","options":""})";
    {
        std::string why;
        auto db = station::db::open_sqlite(path, why);
        ASSERT_TRUE(db && station::db::prepare_schema(*db, why)) << why;
    }
    // A whole board is 1 session, 1 lookup, 1 board, 8 pins, 13 rows and the commit.
    for (int kill_at = 1; kill_at <= 26; kill_at++) {
        SCOPED_TRACE(kill_at);
        record["record_id"] = "r" + std::to_string(kill_at);
        pid_t child = fork();
        if (child == 0) {
            std::string why;
            KilledAt db(station::db::open_sqlite(path, why), kill_at);
            _exit(station::db::store_record(db, session, record.dump(), why) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        std::vector<Row> counts = rows_of("sqlite:" + path,
                                          "SELECT (SELECT COUNT(*) FROM boards WHERE record_id = $1), "
                                          "(SELECT COUNT(*) FROM pins WHERE record_id = $1), "
                                          "(SELECT COUNT(*) FROM \"rows\" WHERE record_id = $1)",
                                          {record["record_id"].get<std::string>()});
        EXPECT_EQ(counts[0], killed ? (Row{"0", "0", "0"}) : (Row{"1", "8", "13"}));
        if (kill_at == 26) {
            EXPECT_FALSE(killed); // past the last statement: the board stored whole
        }
    }
}

TEST_F(StationDb, TheServerAwayMidLoopLosesNothingAndStoresNothingTwice)
{
    start_server();
    // Four boards at 1-1 one after another, each swapped for the next once
    // its result is printed; the server stops after the first result and
    // is back before the last.
    const std::string control = dir / "control";
    std::ofstream(control) << "plug 1-1=1-1\n";
    auto swap_for = [&](const std::string &board) {
        std::ofstream(control, std::ios::app) << "unplug 1-1\nplug 1-1=" << board << "\n" << std::flush;
    };
    process::Live station = process::start(program, {"--wait", "--delay", "--count", "4", "--port", "1-1", "--db",
                                                     server.url(), "--outbox", dir / "outbox.db", "--sim-control",
                                                     control});
    std::string why;
    process::read_until(station, "PASS 1-1 A WTST0001", 20000);
    ASSERT_TRUE(server.stop(why)) << why;
    swap_for("1-4");
    process::read_until(station, "PASS 1-1 A WTST0005", 20000);
    swap_for("1-3.1");
    process::read_until(station, "PASS 1-1 A -", 20000);
    // The second and third records wait in the outbox (the first perhaps too).
    EXPECT_GE(std::stoi(*rows_of("sqlite:" + dir / "outbox.db", "SELECT COUNT(*) FROM outbox WHERE kind = 'record'")[0][0]),
              2);
    ASSERT_TRUE(server.restart(why)) << why;
    swap_for("1-5");
    process::Result r = process::finish(station, 60000);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("boards: 4, passed: 4, failed: 0, errors: 0, records waiting for the line's database: 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*), COUNT(DISTINCT record_id) FROM boards"),
              (std::vector<Row>{{"4", "4"}}));
    EXPECT_EQ(rows_of("sqlite:" + dir / "outbox.db", "SELECT COUNT(*) FROM outbox")[0][0], "0");

    // Sent again as after an answer lost: nothing twice.
    const std::string session = R"({"session_id":"s9","station_id":"st","started_millis":1,"version":"v","options":""})";
    std::vector<Row> id = rows_of(server.url(), "SELECT record_id FROM boards LIMIT 1");
    station::db::Url url;
    station::db::parse_url(server.url(), url, why);
    auto db = station::db::open(url, why);
    ASSERT_TRUE(db) << why;
    nlohmann::json record = {{"record_id", *id[0][0]}, {"dut_id", "again"}};
    EXPECT_TRUE(station::db::store_record(*db, session, record.dump(), why)) << why;
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards")[0][0], "4");
}

TEST_F(StationDb, AScannedLabelIsStoredAsScannedAndAPasswordIsNeverShown)
{
    const std::string url = "sqlite:" + dir / "labels.db";
    const std::string label = "x'); DROP TABLE boards;--";
    process::Result r = process::run(program, {"--wait", "--fast", "--scan", "--port", "1-1", "--db", url,
                                               "--sim-plug", "1-1=1-3.1@0-"},
                                     label + "\n", {}, 10000);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(rows_of(url, "SELECT label, dut_id FROM boards"), (std::vector<Row>{{label, label}}));

    // Nothing listens on port 1: the records wait, and no message shows the password.
    process::Result away = process::run(program, {"--all", "--fast", "--db",
                                                  "postgresql://line:hunter2@127.0.0.1:1/line?password=hunter2",
                                                  "--outbox", dir / "outbox.db"});
    EXPECT_EQ(away.exit_status, 1);
    EXPECT_EQ((away.out + away.err).find("hunter2"), std::string::npos) << away.out << away.err;
    EXPECT_NE(away.err.find("the line's database postgresql://line@127.0.0.1:1/line?password=... cannot take the "
                            "records: "),
              std::string::npos)
        << away.err;
    EXPECT_NE(away.out.find(", records waiting for the line's database: 7\n"), std::string::npos) << away.out;
    EXPECT_EQ(rows_of("sqlite:" + dir / "outbox.db", "SELECT COUNT(*) FROM outbox WHERE session LIKE '%hunter2%'")[0][0],
              "0");

    // A file that is no database is found before the first board.
    std::ofstream(dir / "garbage.db") << std::string(4096, 'x');
    process::Result garbage = process::run(program, {"--all", "--fast", "--db", "sqlite:" + dir / "garbage.db"});
    EXPECT_EQ(garbage.exit_status, 2);
    EXPECT_EQ(garbage.out, "");
    EXPECT_NE(garbage.err.find("cannot use sqlite:" + dir / "garbage.db" + ": file is not a database"),
              std::string::npos)
        << garbage.err;
}

void exec_sql(const std::string &url_text, const std::string &sql)
{
    station::db::Url url;
    std::string why;
    ASSERT_TRUE(station::db::parse_url(url_text, url, why)) << why;
    std::unique_ptr<station::db::Database> database = station::db::open(url, why);
    ASSERT_TRUE(database) << why;
    EXPECT_TRUE(database->exec(sql, why)) << sql << ": " << why;
}

// A database of the schema before the slots' insertions were kept is
// brought up in place, its rows kept; one newer than the station is refused.
TEST_F(StationDb, AVersionOneDatabaseIsUpgradedInPlaceAndANewerOneRefused)
{
    start_server();
    const std::string fixture = dir / "fx.toml";
    std::ofstream(fixture) << "id = \"FX\"\n[[slot]]\nname = \"1\"\nlocation = \"1-1\"\nrated_cycles = 100\n";
    for (const std::string &url : {"sqlite:" + dir / "line.db", server.url()}) {
        SCOPED_TRACE(url);
        std::vector<std::string> args = {"--fixture", fixture, "--fast", "--station-id", "st9", "--db", url};
        if (url.rfind("sqlite:", 0) != 0)
            args.insert(args.end(), {"--outbox", dir / "outbox.db"});
        ASSERT_EQ(process::run(program, args).exit_status, 0);
        // As version 1 left it: no column added since, and no views.
        for (const char *view : {"yield_by_day", "yield_by_station", "yield_by_lot", "yield_by_slot", "fault_pareto"})
            exec_sql(url, std::string("DROP VIEW ") + view);
        for (const station::db::Column &c : station::db::board_columns)
            if (c.since > 1)
                exec_sql(url, std::string("ALTER TABLE boards DROP COLUMN ") + c.name);
        for (const station::db::Column &c : station::db::pin_columns)
            if (c.since > 1)
                exec_sql(url, std::string("ALTER TABLE pins DROP COLUMN ") + c.name);
        exec_sql(url, "UPDATE schema_version SET version = 1");
        // Read as it is, the columns it lacks none of the report's figures.
        process::Result old = process::run(program, {"report", "--db", url});
        EXPECT_EQ(old.exit_status, 0) << old.err;
        EXPECT_NE(old.out.find("\n  station st9, fixture FX, slot 1 at 1-1: 1 board (1 record)"), std::string::npos)
            << old.out;

        process::Result r = process::run(program, args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(rows_of(url, "SELECT version FROM schema_version"), (std::vector<Row>{{version}}));
        EXPECT_EQ(rows_of(url, "SELECT insertions, rated_cycles, serial_shared, patterns FROM boards "
                               "ORDER BY start_time_millis"),
                  (std::vector<Row>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                    {"2", "100", std::nullopt, "standard"}}));
        // and the views made over it: one board, tested twice.
        EXPECT_EQ(rows_of(url, "SELECT boards, records, last_pass FROM yield_by_station"),
                  (std::vector<Row>{{"1", "2", "1"}}));

        exec_sql(url, "UPDATE schema_version SET version = " + newer_version);
        // Refused before the first board, the server as the file: no board is tested for nothing.
        process::Result newer = process::run(program, args);
        EXPECT_EQ(newer.exit_status, 2) << newer.out << newer.err;
        EXPECT_EQ(newer.out, "");
        std::string refusal = "the database's schema is version " + newer_version;
        refusal += ", newer than this station's (" + version + ")";
        EXPECT_NE(newer.err.find(refusal),
                  std::string::npos)
            << newer.err;
        EXPECT_EQ(rows_of(url, "SELECT COUNT(*) FROM boards"), (std::vector<Row>{{"2"}}));
        std::filesystem::remove(fixture + ".cycles");
    }
}

// Arguments in another encoding than UTF-8 (a Latin-1 terminal): every
// board tested, its record file written and its row stored, the text as
// the records show it.
TEST_F(StationDb, ArgumentsThatAreNotUtf8LoseNoBoard)
{
    struct Case {
        const char *option, *value, *column, *stored;
    };
    const Case cases[] = {
        {"--operator", "Jos\xe9", "\"operator\"", "Jos?"},
        {"--lot", "L\xe9-\x1b[31m", "lot", "L?-?[31m"},
        {"--station-id", "st\xe9", "station_id", "st?"},
        {"--records", "r\xe9", "station_id", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        const std::string url = "sqlite:" + dir / (std::string(c.option + 2) + ".db");
        const std::string records = dir / (c.stored ? std::string(c.option + 2) : c.value);
        std::vector<std::string> args = {"--all", "--fast", "--db", url, c.option, c.stored ? c.value : records};
        if (c.stored)
            args.insert(args.end(), {"--records", records});
        process::Result r = process::run(program, args);
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.out.find("boards: 7, passed: 5, failed: 2, errors: 0"), std::string::npos) << r.out;
        std::vector<nlohmann::json> json = records_in(records);
        ASSERT_EQ(json.size(), 7u);
        for (const nlohmann::json &record : json)
            expect_stored(url, record);
        if (c.stored) {
            EXPECT_EQ(rows_of(url, std::string("SELECT DISTINCT ") + c.column + " FROM boards"),
                      (std::vector<Row>{{c.stored}}));
            EXPECT_NE(rows_of(url, "SELECT options FROM sessions")[0][0]->find(std::string(" ") + c.option + " '" +
                                                                                c.stored + "'"),
                      std::string::npos);
        }
    }
    // One board, tested in a copy of the station.
    process::Result one = process::run(program, {"--port", "1-1", "--fast", "--operator", "Jos\xe9", "--db",
                                                 "sqlite:" + dir / "one.db"});
    EXPECT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(rows_of("sqlite:" + dir / "one.db", "SELECT \"operator\" FROM boards"), (std::vector<Row>{{"Jos?"}}));
}

// A password (with a quote) is stored nowhere, and the station's command
// line, as other users see it, holds it no more.
TEST_F(StationDb, APasswordIsStoredNowhereAndLeftOutOfTheCommandLine)
{
    start_server();
    const std::string password = "it's-s3cret";
    const std::string in_query = server.url() + "&password=it%27s-s3cret";
    const std::string in_authority = "postgresql://postgres:" + password + "@/postgres?host=" + server.url().substr(
                                         server.url().find("host=") + 5, server.url().find('&') - server.url().find("host=") - 5);
    for (const std::string &url : {in_query, in_authority}) {
        SCOPED_TRACE(url);
        process::Live station = process::start(program, {"--wait", "--fast", "--port", "1-1", "--count", "1", "--db",
                                                         url, "--outbox", dir / "outbox.db", "--sim-plug",
                                                         "1-1=1-3.1@0-"});
        process::read_until(station, "PASS 1-1 A -", 20000);
        std::ifstream cmdline("/proc/" + std::to_string(station.pid) + "/cmdline");
        std::string seen((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        process::Result r = process::finish(station, 30000);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_NE(seen.find("--db"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
        EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards")[0][0], "2");
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM sessions WHERE options LIKE '%s3cret%' OR "
                                    "options NOT LIKE '%--db %'")[0][0],
              "0");
    // Nothing answers on port 1: the records wait, without it.
    process::Result away = process::run(program, {"--all", "--fast", "--outbox", dir / "outbox.db", "--db",
                                                  "postgresql://line:" + password + "@127.0.0.1:1/line"});
    EXPECT_NE(away.out.find("records waiting for the line's database: 7\n"), std::string::npos) << away.out;
    EXPECT_EQ(rows_of("sqlite:" + dir / "outbox.db", "SELECT COUNT(*) FROM outbox WHERE session LIKE '%s3cret%' "
                                                     "OR server LIKE '%s3cret%' OR record LIKE '%s3cret%'")[0][0],
              "0");
}

// A URL libpq would refuse is refused before the first board.
TEST_F(StationDb, AUrlLibpqRefusesIsSaidBeforeAnyBoard)
{
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://[::1", "matching \"]\" in IPv6 host address"},
        {"postgresql://line:pw@db.example:99999/line", "port=99999: not a port number (1 to 65535)"},
        {"postgresql://db.example/line?sslmode=bogus", "sslmode=bogus: not one of disable allow prefer require"},
        {"postgresql://db.example/line?colour=blue", "invalid URI query parameter: \"colour\""},
    };
    for (const auto &[url, why] : cases) {
        SCOPED_TRACE(url);
        process::Result r = process::run(program, {"--all", "--fast", "--db", url, "--outbox", dir / "outbox.db",
                                                   "--records", dir / "records"});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(":pw@"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "records"));
        EXPECT_FALSE(fs::exists(dir / "outbox.db"));
    }
}

// A server database in LATIN1 holds what LATIN1 can as that text, and
// refuses, with the server's reason, what it cannot.
TEST_F(StationDb, ALatin1DatabaseStoresTextAsTextOrRefusesIt)
{
    start_server();
    std::string why;
    ASSERT_TRUE(server.create_database("latin", "-E LATIN1 -T template0 --locale=C", why)) << why;
    const std::string url = server.url("latin");
    std::string said; // both runs' streams
    for (const std::string label : {"Jos\xc3\xa9-0001", "\xe6\x9d\xbf-0001"}) {
        process::Result r = process::run(program, {"--wait", "--fast", "--scan", "--port", "1-1", "--db", url,
                                                   "--outbox", dir / "outbox.db", "--sim-plug", "1-1=1-3.1@0-"},
                                         label + "\n", {}, 30000);
        EXPECT_EQ(r.out.find("PASS 1-1 A - "), 0u) << r.out;
        said += r.out + r.err;
    }
    // As LATIN1's bytes on the server: é is one byte, not two characters.
    EXPECT_EQ(rows_of(url, "SELECT label, encode(convert_to(label, 'LATIN1'), 'hex') FROM boards"),
              (std::vector<Row>{{"Jos\xc3\xa9-0001", "4a6f73e92d30303031"}}));
    // What LATIN1 cannot hold is refused for its content: set aside, with the server's reason.
    EXPECT_NE(said.find("1 record refused by the line's database: "), std::string::npos) << said;
    EXPECT_NE(said.find("has no equivalent in encoding \"LATIN1\""), std::string::npos) << said;
}

// A server that stops answering mid-session (every process stopped)
// delays no board, no record in the outbox, and the station's end after
// SIGTERM only by the limits on the server; what waits is sent once the
// server runs again.
TEST_F(StationDb, AFrozenServerCostsTheStationOnlyItsTimeLimits)
{
    start_server();
    const std::string control = dir / "control";
    std::ofstream(control) << "plug 1-1=1-1\n";
    const std::string outbox = "sqlite:" + dir / "outbox.db";
    process::Live station = process::start(program, {"--wait", "--fast", "--port", "1-1", "--db", server.url(),
                                                     "--outbox", dir / "outbox.db", "--sim-control", control});
    process::read_until(station, "PASS 1-1 A WTST0001", 20000);
    auto sent_before = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rows_of(server.url(), "SELECT COUNT(*) FROM boards")[0][0] != "1" &&
           std::chrono::steady_clock::now() < sent_before)
        ;
    std::string why;
    ASSERT_TRUE(server.freeze(why)) << why;
    std::ofstream(control, std::ios::app) << "unplug 1-1\nplug 1-1=1-4\n" << std::flush;
    EXPECT_NE(process::read_until(station, "PASS 1-1 A WTST0005", 20000).find("PASS 1-1 A WTST0005"),
              std::string::npos);
    auto kept_before = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rows_of(outbox, "SELECT COUNT(*) FROM outbox WHERE kind = 'record'")[0][0] != "1" &&
           std::chrono::steady_clock::now() < kept_before)
        ;
    EXPECT_EQ(rows_of(outbox, "SELECT COUNT(*) FROM outbox WHERE kind = 'record'")[0][0], "1");

    auto signalled = std::chrono::steady_clock::now();
    kill(station.pid, SIGTERM);
    process::Result r = process::finish(station, 60000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    RecordProperty("seconds_from_sigterm_to_exit", std::to_string(seconds));
    std::cout << "from SIGTERM to exit with a frozen server: " << seconds << " s\n";
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(seconds, 20.0); // the connect and answer limits (5 s and 6 s), not for ever
    EXPECT_NE(r.out.find("records waiting for the line's database: 1\n"), std::string::npos) << r.out;

    ASSERT_TRUE(server.thaw(why)) << why;
    process::Result forwarded = process::run(program, {"--forward", "--db", server.url(), "--outbox", dir / "outbox.db"});
    EXPECT_EQ(forwarded.exit_status, 0) << forwarded.err;
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards")[0][0], "2");
}

} // namespace

namespace {

const auto npos = std::string::npos;

// A record the server refuses for what it holds waits for nobody: it is
// set aside with the server's reason, the others land, and it is sent
// again once the server takes it.
TEST_F(StationDb, ARecordTheServerRefusesIsSetAsideAndTheOthersLand)
{
    start_server();
    const std::string outbox = dir / "outbox.db";
    const std::vector<std::string> args = {"--all", "--fast", "--db", server.url(), "--outbox", outbox};
    ASSERT_EQ(process::run(program, args).exit_status, 1);
    exec_sql(server.url(), "ALTER TABLE boards ADD CONSTRAINT no_wtst0004 CHECK (dut_id <> 'WTST0004') NOT VALID");

    process::Result r = process::run(program, args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    const std::string note = "1 record refused by the line's database: new row for relation \"boards\" violates "
                             "check constraint \"no_wtst0004\"";
    EXPECT_NE(r.err.find("wiretest-station: " + note + "\n"), npos) << r.err;
    EXPECT_NE(r.out.find("errors: 0, records waiting for the line's database: 0, " + note + "\n"), npos) << r.out;
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards"), (std::vector<Row>{{"13"}}));
    EXPECT_EQ(rows_of("sqlite:" + outbox, "SELECT kind, reason LIKE '%no_wtst0004%' FROM quarantine"),
              (std::vector<Row>{{"record", "1"}}));

    const std::vector<std::string> forward = {"--forward", "--db", server.url(), "--outbox", outbox};
    process::Result held = process::run(program, forward);
    EXPECT_EQ(held.exit_status, 2);
    EXPECT_EQ(held.out, "records sent: 0, records waiting for the line's database: 0, records refused before, set "
                        "aside: 1 (--retry-refused sends them again)\n");

    exec_sql(server.url(), "ALTER TABLE boards DROP CONSTRAINT no_wtst0004");
    std::vector<std::string> retry = forward;
    retry.push_back("--retry-refused");
    process::Result again = process::run(program, retry);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(again.out, "records refused before, tried again: 1, records sent: 1, records waiting for the line's "
                         "database: 0\n");
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards WHERE dut_id = 'WTST0004'"),
              (std::vector<Row>{{"2"}}));
    EXPECT_EQ(rows_of("sqlite:" + outbox, "SELECT COUNT(*) FROM quarantine"), (std::vector<Row>{{"0"}}));
}

// An outbox row the station cannot use (its session NULL, as an older or a
// damaged file may hold) is found at the start, said and set aside, in the
// station and in --forward alike; the rest goes on.
TEST_F(StationDb, ADamagedOutboxRowIsSetAsideAtTheStart)
{
    start_server();
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out; // a line of standard output
        const char *boards;
    };
    const Case cases[] = {
        {"station", {"--port", "1-1", "--fast"}, "errors: 0, records waiting for the line's database: 0, 1 outbox "
                                                 "row set aside as damaged\n", "1"},
        {"forward", {"--forward"}, "records sent: 0, records waiting for the line's database: 0\n", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outbox = dir / (std::string(c.name) + ".db");
        exec_sql("sqlite:" + outbox, "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, server TEXT, "
                                     "kind TEXT, record_id TEXT, session TEXT, record TEXT)");
        exec_sql("sqlite:" + outbox, "INSERT INTO outbox (server, kind, record_id, session, record) VALUES ('" +
                                         server.url() + "', 'record', 'r-null', NULL, '{\"record_id\":\"r-null\"}')");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", server.url(), "--outbox", outbox});
        process::Result r = process::run(program, args);
        EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("wiretest-station: outbox row 1 (record r-null) cannot be used (its session is NULL): "
                             "set aside in the outbox's quarantine\n"),
                  npos)
            << r.err;
        EXPECT_NE(r.out.find(c.out), npos) << r.out;
        EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*) FROM boards"), (std::vector<Row>{{c.boards}}));
        EXPECT_EQ(rows_of("sqlite:" + outbox, "SELECT seq, reason FROM quarantine"),
                  (std::vector<Row>{{"1", "cannot be used: its session is NULL"}}));
        for (const char *table : {"pins", "\"rows\"", "boards"})
            exec_sql(server.url(), std::string("DELETE FROM ") + table);
    }
}

// A database's values are the station's input: what it did not write is
// said and refused before any board, or left out of what it reads, never
// a crash.
TEST_F(StationDb, ValuesTheStationDidNotWriteNeverCrashIt)
{
    start_server();
    const std::string sqlite = "sqlite:" + dir / "line.db";
    struct Case {
        std::string url, sql;
        std::vector<std::string> args; // after the --db
        int exit_status;
        std::string err;
    };
    const Case cases[] = {
        {server.url(), "UPDATE schema_version SET version = 2147483647", {"--port", "1-1", "--fast", "--outbox",
         dir / "outbox.db"}, 2, "cannot use " + server.url() + ": the database's schema is version 2147483647, "
         "newer than this station's (" + version + ")\n"},
        {sqlite, "UPDATE schema_version SET version = 99999999999999999999", {"--port", "1-1", "--fast"}, 2,
         "cannot use " + sqlite + ": the database's schema_version holds '1.0e+20', not a version number: this "
         "station writes version " + version + "\n"},
        {sqlite, "UPDATE schema_version SET version = 'two'", {"--port", "1-1", "--fast"}, 2,
         "the database's schema_version holds 'two', not a version number"},
        // Read by the page's yield, which once ended the station.
        {sqlite, "UPDATE boards SET start_time_millis = 'yesterday'", {"--port", "1-1", "--fast", "--serve", "0"},
         0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> args = {"--db", c.url};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(process::run(program, args).exit_status, 0);
        exec_sql(c.url, c.sql);
        process::Result r = process::run(program, args);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), npos) << r.err;
        if (c.exit_status == 2) {
            EXPECT_EQ(r.out, ""); // before any board
        } else {
            EXPECT_NE(r.out.find("PASS 1-1 A WTST0001"), npos) << r.out;
            process::Result report = process::run(program, {"report", "--db", c.url});
            EXPECT_EQ(report.exit_status, 0) << report.err;
            EXPECT_NE(report.err.find("its start_time_millis is 'yesterday', not a whole number\n"), npos)
                << report.err;
            EXPECT_NE(report.out.find("records: 1 ("), npos) << report.out;
        }
        for (const char *table : {"schema_version", "pins", "\"rows\"", "boards"})
            exec_sql(c.url, std::string("DELETE FROM ") + table);
    }
}

// The outbox keeps each record for its server, however a URL spells it:
// localhost, 127.0.0.1 and the default port are one server; a socket
// folder is another. Rows kept by a URL's text, from before, are read so too.
TEST(StationOutbox, RecordsAreForwardedByTheServersIdentityNotTheURLsSpelling)
{
    TempDir dir{"wiretest-outbox"};
    postgres::Server server;
    std::string why;
    ASSERT_TRUE(server.start(why, true)) << why;
    ASSERT_TRUE(server.stop(why)) << why;
    const std::string outbox = dir / "outbox.db";
    process::Result away = process::run(program, {"--port", "1-1", "--fast", "--db", server.tcp_url("127.0.0.1"),
                                                  "--outbox", outbox});
    EXPECT_NE(away.out.find("records waiting for the line's database: 1\n"), npos) << away.out;
    // As an outbox from before kept it: by the URL's text.
    exec_sql("sqlite:" + outbox, "UPDATE outbox SET server = '" + server.tcp_url("127.0.0.1") + "'");
    exec_sql("sqlite:" + outbox, "PRAGMA user_version = 0");
    // One more, for the same server through its socket: another host.
    process::run(program, {"--port", "1-1", "--fast", "--db", server.url(), "--outbox", outbox});

    ASSERT_TRUE(server.restart(why)) << why;
    process::Result r = process::run(program, {"--forward", "--db", server.tcp_url("LocalHost"), "--outbox", outbox});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "records sent: 1, records waiting for the line's database: 0, records waiting for other "
                     "servers: 1\n");
    EXPECT_EQ(rows_of(server.url(), "SELECT COUNT(*), MIN(ended_millis) IS NOT NULL FROM boards JOIN sessions "
                                    "USING (session_id)"),
              (std::vector<Row>{{"1", "t"}}));
}

// Without --outbox, the records wait in the user's data folder, as the
// README says: $XDG_DATA_HOME, else ~/.local/share.
TEST(StationOutbox, WaitsInTheUsersDataFolderWhenNoneIsNamed)
{
    struct Case {
        const char *what;
        std::vector<std::string> env; // HOME in a value is the test's folder
        const char *outbox;           // below the test's folder
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", {"XDG_DATA_HOME=HOME/data", "HOME=HOME/home"}, "data/wiretest-station/outbox.sqlite"},
        {"HOME", {"XDG_DATA_HOME=", "HOME=HOME/home"}, "home/.local/share/wiretest-station/outbox.sqlite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir{"wiretest-outbox-home"};
        std::vector<std::string> env;
        for (std::string setting : c.env) {
            if (size_t at = setting.find("HOME/"); at != std::string::npos)
                setting.replace(at, 4, dir.path);
            env.push_back(setting);
        }
        process::Result r = process::run(program, {"--port", "1-1", "--fast", "--db", "postgresql://line@127.0.0.1:1/line"},
                                         std::nullopt, env);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.out.find("records waiting for the line's database: 1\n"), npos) << r.out;
        const std::string outbox = dir / c.outbox;
        ASSERT_TRUE(fs::exists(outbox)) << r.out << r.err;
        EXPECT_EQ(rows_of("sqlite:" + outbox, "SELECT COUNT(record_id) FROM outbox"), (std::vector<Row>{{"1"}}));
    }
}

} // namespace
