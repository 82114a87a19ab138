// wiretest-station-sim on a machine without one of the libraries it loads
// when a run needs them (the databases' clients, the page's server): a run
// that needs none tests its board as before, and a --db or --serve that
// needs the missing one says so before the first board and exits 2.
// The library is hidden in a mount namespace of the test's own, where the
// folder that holds it is replaced by one of links to everything else in it;
// the machine's own folders are never touched.
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace {

namespace fs = std::filesystem;

const std::string program = WIRETEST_STATION_SIM;

// Runs "$@" with every entry of the folder $1 whose name begins with $2
// hidden. The original folder is reached through a bind mount at $3/real,
// the links to it are made in $3/view, which is then mounted over $1.
const char *const hiding_script = R"(set -e
folder=$1 hide=$2 work=$3
shift 3
mkdir "$work/real" "$work/view"
mount --bind "$folder" "$work/real"
ln -s "$work/real"/* "$work/view"/
rm -f "$work/view/$hide"*
mount --bind "$work/view" "$folder"
[ ! -e "$folder/$hide" ]
exec "$@")";

const std::string unshare = "/usr/bin/unshare";
const std::vector<std::string> private_mounts = {"--map-root-user", "--mount", "--propagation", "private"};

// The folder the dynamic loader finds soname in, as a real path; empty when
// it finds none.
std::string folder_of(const char *soname)
{
    void *library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return "";
    struct link_map *map = nullptr;
    std::string folder;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        folder = fs::canonical(fs::path(map->l_name)).parent_path().string();
    dlclose(library);
    return folder;
}

// Why this machine cannot hide a library from a process, or nothing.
std::string cannot_hide()
{
    if (!fs::exists(unshare))
        return unshare + " is not installed";
    std::vector<std::string> args = private_mounts;
    args.emplace_back("true");
    process::Result r = process::run(unshare, args);
    return r.exit_status == 0 ? "" : "unshare cannot make a mount namespace here: " + r.err;
}

struct LibraryRun {
    const char *what;
    const char *hidden; // the soname the station does not find
    std::vector<std::string> args; // DIR in an argument is the test's folder
    int exit_status;
    const char *out;     // in standard output; "" for none at all
    const char *err;     // in standard error; "" for none at all
    const char *written; // a file in DIR after the run; "" for none
    const char *unwritten; // a file not in DIR after the run; "" for none
};

const std::string no_server = "postgresql://line:hunter2@127.0.0.1:1/line";
const char *const pq = "libpq.so.5", *const sqlite = "libsqlite3.so.0";
const char *const pq_missing = "--db postgresql://line@127.0.0.1:1/line: libpq.so.5 (PostgreSQL's client library, "
                               "Debian's package libpq5) cannot be loaded: libpq.so.5: cannot open shared object file";
const char *const sqlite_missing = "libsqlite3.so.0 (SQLite, Debian's package libsqlite3-0) cannot be loaded: "
                                   "libsqlite3.so.0: cannot open shared object file";

class StationDbLibraries : public testing::TestWithParam<LibraryRun> {};

TEST_P(StationDbLibraries, MissingLibraryIsNeededOnlyByItsDatabase)
{
    const LibraryRun &run = GetParam();
    SCOPED_TRACE(run.what);
    std::string why = cannot_hide();
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string folder = folder_of(run.hidden);
    ASSERT_FALSE(folder.empty()) << run.hidden << " is not installed on this machine: " << dlerror();
    TempDir dir{"wiretest-libraries"};
    fs::create_directory(dir / "work");

    std::vector<std::string> args = private_mounts;
    args.insert(args.end(), {"sh", "-c", hiding_script, "sh", folder, run.hidden, dir / "work", program});
    for (std::string arg : run.args) {
        if (size_t at = arg.find("DIR"); at != std::string::npos)
            arg.replace(at, 3, dir.path);
        args.push_back(arg);
    }
    process::Result r = process::run(unshare, args);
    EXPECT_EQ(r.exit_status, run.exit_status) << r.out << r.err;
    if (*run.out) {
        EXPECT_NE(r.out.find(run.out), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
    if (*run.err) {
        EXPECT_NE(r.err.find(run.err), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    if (*run.written) {
        EXPECT_TRUE(fs::exists(dir / run.written));
    }
    if (*run.unwritten) {
        EXPECT_FALSE(fs::exists(dir / run.unwritten));
    }
}

// A board tested prints its summary line; a run stopped before the first
// board prints nothing at all.
const LibraryRun runs[] = {
    {"NoDbWithoutLibpq", pq, {"--fast", "--port", "1-1"}, 0, "boards: 1, passed: 1", "", "", ""},
    {"SqliteWithoutLibpq", pq, {"--fast", "--port", "1-1", "--db", "sqlite:DIR/line.db"}, 0,
     "boards: 1, passed: 1", "", "line.db", ""},
    {"ServerWithoutLibpq", pq,
     {"--fast", "--port", "1-1", "--db", no_server, "--outbox", "DIR/outbox.sqlite"}, 2, "", pq_missing, "",
     "outbox.sqlite"},
    {"ForwardWithoutLibpq", pq, {"--forward", "--db", no_server, "--outbox", "DIR/outbox.sqlite"}, 2, "",
     pq_missing, "", "outbox.sqlite"},
    {"ReportWithoutLibpq", pq, {"report", "--db", no_server}, 2, "",
     "wiretest-station report: postgresql://line@127.0.0.1:1/line: libpq.so.5 (PostgreSQL's client library", "", ""},
    {"NoDbWithoutSqlite", sqlite, {"--fast", "--port", "1-1", "--records", "DIR/records"}, 0,
     "boards: 1, passed: 1", "", "records", ""},
    {"SqliteWithoutSqlite", sqlite, {"--fast", "--port", "1-1", "--db", "sqlite:DIR/line.db"}, 2, "",
     sqlite_missing, "", "line.db"},
    // The outbox the server's records wait in is a SQLite file.
    {"ServerWithoutSqlite", sqlite,
     {"--fast", "--port", "1-1", "--db", no_server, "--outbox", "DIR/outbox.sqlite"}, 2, "", sqlite_missing, "",
     "outbox.sqlite"},
    {"ReportWithoutSqlite", sqlite, {"report", "--db", "sqlite:DIR/line.db"}, 2, "", sqlite_missing, "",
     "line.db"},
};

INSTANTIATE_TEST_SUITE_P(Table, StationDbLibraries, testing::ValuesIn(runs),
                         [](const testing::TestParamInfo<LibraryRun> &info) { return std::string(info.param.what); });

} // namespace
