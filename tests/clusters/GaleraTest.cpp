// A three-node MariaDB Galera cluster (scripts/galera): writes through any
// node read back at once from the others, a file over the cluster's
// write-set limit refused before anything is sent, two nodes writing the
// same row, and a node killed in the middle of a write. The last case
// kills a node and starts it again: it runs last.
#include <winsock2.h>
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "Korvane_TLB.h"
#include "ObjectWithSink.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "UnixSide.h"

using namespace korvane::test;
using Bytes = std::vector<std::byte>;

namespace {

std::wstring clusterPath(const std::string& below) {
  return windowsPath(std::string(KORVANE_CLUSTER_FOLDER) + "/" + below);
}

constexpr int Nodes = 3;

// The cluster the fixture started: node n's connection string, port and
// server process.
class Cluster {
 public:
  Cluster() { REQUIRE_MESSAGE(!connection(1).empty(), "the Galera cluster did not start (see scripts/galera)"); }

  static std::wstring connection(int node) {
    return fromAnsi(textOf(clusterPath("connection" + std::to_string(node))));
  }
  // Node n's connection string for reads that wait for every write the
  // cluster certified before them (causal reads).
  static std::wstring causal(int node) { return connection(node) + L";InitStmt={SET SESSION wsrep_sync_wait=1}"; }
  static Backend backend(const std::wstring& connection) {
    return {"MariaDB", connection, L"LONGBLOB", L"length", L"", L"id"};
  }
  static int port(int node) { return std::stoi(textOf(clusterPath("port" + std::to_string(node)))); }

  // Kills node n's server (SIGKILL, by its process id) and waits until it is gone.
  static void kill(int node) {
    const std::string pid = textOf(clusterPath("pid" + std::to_string(node)));
    REQUIRE(!pid.empty());
    startUnixProgram(L"/bin/sh -c \"kill -KILL " + fromAnsi(pid) + L"\"");
    REQUIRE(eventually([&] { return !accepting(port(node)); }, 15000));
  }
  // Starts node n again and waits until it has rejoined the cluster.
  static void resume(int node) {
    const std::wstring ready = clusterPath("ready" + std::to_string(node));
    DeleteFileW(ready.c_str());
    startUnixProgram(L"/bin/bash " + fromAnsi(KORVANE_CLUSTER_SCRIPT) + L" resume " +
                     fromAnsi(KORVANE_CLUSTER_FOLDER) + L" " + std::to_wstring(node));
    REQUIRE(eventually([&] { return GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES; }, 120000));
  }
  static std::int64_t status(int node, const wchar_t* variable) {
    return Database(backend(connection(node)))
        .number(L"SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" +
                std::wstring(variable) + L"'");
  }
};

// The fields a write fills beside the file's bytes where a table has them.
const wchar_t* const DocumentFields = L", Name varchar(400), Size bigint, Modified varchar(40), SHA256 varchar(64)";

// A table of the cluster, made through node 1, with row 1 holding `old`.
struct ClusterTable {
  explicit ClusterTable(const wchar_t* base, const Bytes& old = {}, const wchar_t* otherFields = L"")
      : name(tableName(base)) {
    Database db(Cluster::backend(Cluster::connection(1)));
    db.execute(L"DROP TABLE IF EXISTS " + name);
    db.execute(L"CREATE TABLE " + name + L" (id INTEGER PRIMARY KEY, img LONGBLOB" + otherFields +
               L") ENGINE=InnoDB");
    db.insert(name, 1, old);
    // Every node has the table and the row before a case writes through it.
    for (int node = 1; node <= Nodes; ++node) {
      Database(Cluster::backend(Cluster::causal(node))).number(L"SELECT COUNT(*) FROM " + name);
    }
  }
  // Row 1's field as node n holds it, once it has every write certified before.
  std::optional<Bytes> stored(int node) const {
    return Database(Cluster::backend(Cluster::causal(node))).bytes(L"SELECT img FROM " + name + L" WHERE id = 1");
  }
  // The nodes among `nodes` whose row 1 is not `expected` (" 2 3"), or
  // nothing when all hold it.
  std::string differingNodes(const Bytes& expected, std::initializer_list<int> nodes) const {
    std::string differing;
    for (int node : nodes) {
      if (stored(node) != expected) differing += " " + std::to_string(node);
    }
    return differing;
  }
  std::wstring name;
};

// The cluster's write-set limit set on node n while this lives.
class WriteSetLimit {
 public:
  WriteSetLimit(int node, std::int64_t bytes) : db_(Cluster::backend(Cluster::connection(node))) {
    db_.execute(L"SET GLOBAL wsrep_max_ws_size = " + std::to_wstring(bytes));
  }
  ~WriteSetLimit() { db_.execute(L"SET GLOBAL wsrep_max_ws_size = 2147483647"); }

 private:
  Database db_;
};

struct Winsock {
  Winsock() { REQUIRE(WSAStartup(MAKEWORD(2, 2), &data) == 0); }
  ~Winsock() { WSACleanup(); }
  WSADATA data;
};

}  // namespace

TEST_CASE("a file written through any node reads back from the others at once") {
  const Cluster cluster;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"any_node");
  CaseGroup group("clusters: Galera writes through any node");
  for (int writer = 1; writer <= Nodes; ++writer) {
    group.row("written through node " + std::to_string(writer), "true, read back whole from the other nodes", [&] {
      const ClusterTable table(L"any_node", pattern(100, 20));
      const Bytes written = pattern((12 << 20) + writer, 20 + writer);
      writeFile(folder + L"in.bin", written);
      std::string outcome = object.outcome(true, Cluster::connection(writer), folder + L"in.bin", table.name);
      std::string differing;
      for (int reader = 1; reader <= Nodes; ++reader) {
        if (reader == writer) continue;
        DeleteFileW((folder + L"out.bin").c_str());
        const bool read = object.outcome(false, Cluster::causal(reader), folder + L"out.bin", table.name) == "true";
        if (!read || readFile(folder + L"out.bin") != written) differing += " " + std::to_string(reader);
      }
      return outcome + (differing.empty() ? ", read back whole from the other nodes"
                                          : ", not read back whole from node" + differing);
    });
  }
}

TEST_CASE("a file over the cluster's write-set limit is refused before anything is sent") {
  const Cluster cluster;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"write_set");
  // The nodes replicate a changed row whole, before and after: a value
  // replaced counts twice.
  const WriteSetLimit limit(2, 8 << 20);
  struct Case {
    const char* what;
    std::size_t oldBytes, newBytes;
    const wchar_t* otherFields;
    const char* expected;
  };
  const char* const refused = "false: refused naming wsrep_max_ws_size, before the first chunk";
  const Case cases[] = {
      {"a file over the limit", 0, 9 << 20, L"", refused},
      {"a file under the limit replacing a value, the two over it", 5 << 20, 5 << 20, L"", refused},
      {"a file and the value it replaces under the limit", 3 << 20, 3 << 20, L"", "true, after chunks were read"},
      // Setting them replicates the row twice more, the file in it.
      {"a file under the limit, three times over it with document fields", 0, 3 << 20, DocumentFields, refused},
      {"a file under the limit, three times under it with document fields", 0, 2 << 20, DocumentFields,
       "true, after chunks were read"},
  };
  CaseGroup group("clusters: the Galera write-set limit");
  for (const Case& c : cases) {
    group.row(c.what, std::string(c.expected) + ", the row on every node as the write left it", [&] {
      const Bytes old = pattern(c.oldBytes, 30), written = pattern(c.newBytes, 31);
      const ClusterTable table(L"write_set", old, c.otherFields);
      writeFile(folder + L"in.bin", written);
      bool chunkRead = false;
      std::string outcome =
          object.outcome(true, Cluster::connection(2), folder + L"in.bin", table.name, [&] { chunkRead = true; });
      const bool refused = outcome.rfind("false: ", 0) == 0 && outcome.find("wsrep_max_ws_size") != std::string::npos &&
                           object.lastErrorKind() == kvBadArgument;
      if (refused) outcome = "false: refused naming wsrep_max_ws_size";
      outcome += chunkRead ? ", after chunks were read" : ", before the first chunk";
      const Bytes& expected = outcome.rfind("true", 0) == 0 ? written : old;
      const std::string differing = table.differingNodes(expected, {1, 2, 3});
      return outcome + (differing.empty() ? ", the row on every node as the write left it"
                                          : ", the row differs on node" + differing);
    });
  }
}

TEST_CASE("two nodes writing the same row") {
  const Cluster cluster;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"conflict");
  const Bytes old = pattern(1000, 40), other(2000, std::byte{'b'}), written = pattern(4 << 20, 42);
  const ClusterTable table(L"conflict", old);
  writeFile(folder + L"in.bin", written);
  CaseGroup group("clusters: a Galera certification conflict");
  group.row("node 2 commits the row while a write through node 1 is under way",
            "false, kvDatabaseBusy, node 2's value on every node; retried: true, the file on every node", [&] {
              std::string outcome = object.outcome(true, Cluster::connection(1), folder + L"in.bin", table.name, [&] {
                Database node2(Cluster::backend(Cluster::connection(2)));
                node2.execute(L"UPDATE " + table.name + L" SET img = REPEAT('b', 2000) WHERE id = 1");
              });
              outcome = outcome.substr(0, 5);
              outcome += object.lastErrorKind() == kvDatabaseBusy ? ", kvDatabaseBusy" : ", another kind";
              outcome += table.differingNodes(other, {1, 2, 3}).empty() ? ", node 2's value on every node"
                                                                        : ", not node 2's value everywhere";
              outcome += "; retried: " + object.outcome(true, Cluster::connection(1), folder + L"in.bin", table.name);
              return outcome + (table.differingNodes(written, {1, 2, 3}).empty() ? ", the file on every node"
                                                                                 : ", not the file everywhere");
            });
}

// Kills a node and starts it again: the last case of the program.
TEST_CASE("a node killed in the middle of a write") {
  const Winsock winsock;
  const Cluster cluster;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"killed");
  const Bytes old = pattern(3000, 50), written = pattern(16 << 20, 51), after = pattern(5000, 52);
  const ClusterTable table(L"killed", old);
  writeFile(folder + L"in.bin", written);
  writeFile(folder + L"after.bin", after);
  CaseGroup group("clusters: a Galera node killed");
  group.row("node 3 killed while a write through it is under way",
            "false, kvConnectionLost, within 20 s, the row as it was on every node left; a write through node 1 "
            "works; node 3 rejoins with it",
            [&] {
              ULONGLONG killed = 0;
              std::string outcome = object.outcome(true, Cluster::connection(3), folder + L"in.bin", table.name, [&] {
                Cluster::kill(3);
                killed = GetTickCount64();
              });
              const ULONGLONG failedAfter = GetTickCount64() - killed;
              std::printf("clusters: the write failed %llu ms after the node was gone\n", failedAfter);
              outcome = outcome.substr(0, 5);
              outcome += object.lastErrorKind() == kvConnectionLost ? ", kvConnectionLost" : ", another kind";
              outcome += failedAfter < 20000 ? ", within 20 s" : ", after " + std::to_string(failedAfter) + " ms";
              outcome += table.differingNodes(old, {1, 2}).empty() ? ", the row as it was on every node left"
                                                                   : ", the row changed on a node left";
              // The others notice the node gone within the cluster's
              // suspect timeout (3 s, set by the script).
              REQUIRE(eventually([] { return Cluster::status(1, L"WSREP_CLUSTER_SIZE") == 2; }, 30000));
              const bool next = object.outcome(true, Cluster::connection(1), folder + L"after.bin", table.name) == "true";
              outcome += next && table.stored(2) == after ? "; a write through node 1 works"
                                                          : "; a write through node 1 fails";
              Cluster::resume(3);
              return outcome + (table.stored(3) == after ? "; node 3 rejoins with it" : "; node 3 differs");
            });
}
