/*
 * Table-driven checks of ConnectionString. The first test covers which engine a provider selects,
 * and what remains once the provider pair is taken out for ODBC. The second covers how single
 * values are read by keyword.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "support/ConnectionString.h"

#include <optional>
#include <string>

using korvane::ConnectionString;
using Engine = ConnectionString::Engine;

TEST_CASE("connection strings: the engine from the provider; ODBC gets the rest unchanged") {
  struct Case {
    const wchar_t* text;
    Engine engine;
    const wchar_t* provider;
    const wchar_t* odbc;  // what the driver manager gets
  };
  // No provider means ODBC with an empty provider. MSDASQL selects ODBC in any case and with a
  // version suffix. A Provider inside a braced value is part of that value. Korvane.SQLite selects
  // the embedded engine, but Korvane.SQLite3 does not, so the whole name is matched.
  const Case cases[] = {
      {L"DRIVER={SQLite3};Database=/tmp/a.db", Engine::Odbc, L"", L"DRIVER={SQLite3};Database=/tmp/a.db"},
      {L"Provider=MSDASQL;DSN=Sales;UID=a", Engine::Odbc, L"MSDASQL", L"DSN=Sales;UID=a"},
      {L"DSN=x; provider = msdasql.1 ;PWD={a;b}", Engine::Odbc, L"msdasql.1", L"DSN=x;PWD={a;b}"},
      {L"Provider=\"MSDASQL\";DRIVER={x}", Engine::Odbc, L"MSDASQL", L"DRIVER={x}"},
      {L"Provider=SQLOLEDB;Data Source=s", Engine::Ado, L"SQLOLEDB", L"Data Source=s"},
      {L"Driver={x;Provider=SQLOLEDB}", Engine::Odbc, L"", L"Driver={x;Provider=SQLOLEDB}"},
      {L"Provider=Korvane.SQLite;Data Source=C:\\a.db", Engine::Embedded, L"Korvane.SQLite", L"Data Source=C:\\a.db"},
      {L"provider='korvane.sqlite';Data Source=a.db", Engine::Embedded, L"korvane.sqlite", L"Data Source=a.db"},
      {L"Provider=Korvane.SQLite3;Data Source=a.db", Engine::Ado, L"Korvane.SQLite3", L"Data Source=a.db"},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.text));
    const ConnectionString connection(c.text);
    // text() always gives back the string as passed, blanks and quotes included.
    CHECK(connection.text() == c.text);
    CHECK(connection.engine() == c.engine);
    CHECK(connection.provider() == c.provider);
    // Blanks around a removed pair go with it: "DSN=x; provider = msdasql.1 ;PWD={a;b}" leaves
    // "DSN=x;PWD={a;b}".
    CHECK(connection.withoutProvider() == c.odbc);
  }
}

TEST_CASE("connection strings: values without blanks and quotes, a doubled quote inside read as one") {
  struct Case {
    const wchar_t* text;
    const wchar_t* keyword;
    std::optional<std::wstring> value;
  };
  // Keywords match in any case. Blanks around a value are dropped. Single or double quotes are
  // removed, with a doubled quote read as one. Braces stay part of the value, and a ';' inside
  // quotes or braces does not end the pair.
  const Case cases[] = {
      {L"Data Source = C:\\data\\a.db ; Timeout=5", L"data source", L"C:\\data\\a.db"},
      {L"Data Source=C:\\data\\a.db;Timeout= 5 ", L"TIMEOUT", L"5"},
      {L"Data Source='C:\\it''s.db';Timeout=5", L"Data Source", L"C:\\it's.db"},
      {L"Data Source=\"C:\\a \"\"b\"\";c.db\";x=1", L"Data Source", L"C:\\a \"b\";c.db"},
      {L"Data Source='a;b.db';x=1", L"x", L"1"},
      {L"Database={/tmp/a;b.db};x=1", L"Database", L"{/tmp/a;b.db}"},
      {L"Data Source;Timeout=5", L"Data Source", std::nullopt},  // a pair without '=' has no value
      {L"Timeout=5;Timeout=6", L"Timeout", L"5"},                // the first is the one read
      {L"Timeout=5", L"Data Source", std::nullopt},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.text));
    CHECK(ConnectionString(c.text).value(c.keyword) == c.value);
  }
}
