// Checks shared by every JScript test, the counterpart of TestLib.vbs.
// RunScript.cmake puts this file in front of the test script and runs the
// two as one script. A test script:
//   var file = new ActiveXObject("Korvane.CFileAccess");
//   file.FileName = ScratchPath("data.bin");
//   AssertEqual("Rewrite returns true", true, file.Rewrite());
//   ExpectError("Rewrite while open", function () { file.Rewrite(); },
//               0x8000FFFF, "File already open");
//   Finish();
//
// Each check prints "ok <n> - <what>" or "not ok <n> - <what>" with what was
// expected and what came; Finish prints "<n> checks, <m> failed" and ends the
// script with exit code 1 when a check failed. The runner takes a missing
// summary line for an uncaught runtime error, as for VBScript.

var TestLibChecks = 0;
var TestLibFailures = 0;

// The runner's fresh, empty folder for this run (a Windows path). The
// arguments given to korvane_add_script_test follow as TestArgument(0), ...
function ScratchFolder() {
  return WScript.Arguments(0);
}

function ScratchPath(name) {
  return ScratchFolder() + "\\" + name;
}

function TestArgument(index) {
  return WScript.Arguments(index + 1);
}

// An error number as VBScript and the documentation show it: &H8000FFFF.
function ShownNumber(number) {
  return "&H" + (number >>> 0).toString(16).toUpperCase();
}

function Shown(value) {
  if (typeof value === "string") return "\"" + value + "\"";
  if (value === null) return "null";
  if (typeof value === "undefined") return "undefined";
  return String(value);
}

function ShownError(number, description) {
  return ShownNumber(number) + " " + Shown(description);
}

function Report(what, passed, expected, actual) {
  TestLibChecks++;
  if (passed) {
    WScript.Echo("ok " + TestLibChecks + " - " + what);
    return;
  }
  TestLibFailures++;
  WScript.Echo("not ok " + TestLibChecks + " - " + what);
  WScript.Echo("#   expected: " + expected);
  WScript.Echo("#   actual:   " + actual);
}

// Strict equality: no silent conversion between text and numbers.
function AssertEqual(what, expected, actual) {
  Report(what, expected === actual, Shown(expected), Shown(actual));
}

// Checks the error that `call` raises. A JScript error has a number and a
// description; the error object's source does not reach it.
function ExpectError(what, call, number, description) {
  var actual = "no error";
  var passed = false;
  try {
    call();
  } catch (error) {
    actual = ShownError(error.number, error.description);
    passed = (error.number >>> 0) === (number >>> 0) && error.description === description;
  }
  Report(what, passed, ShownError(number, description), actual);
}

// Prints the summary and ends the script: exit code 0 when every check
// passed, 1 otherwise.
function Finish() {
  WScript.Echo(TestLibChecks + " checks, " + TestLibFailures + " failed");
  WScript.Quit(TestLibFailures > 0 ? 1 : 0);
}

// ---- end of TestLib.js; the test script follows ----
