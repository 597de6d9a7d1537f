# Sourced by the scripts: where the builds and the Wine prefix live, and the
# helpers that start and stop Wine around a run.
KORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVANE_BUILD=${KORVANE_BUILD:-$KORVANE_ROOT/build}
case "$KORVANE_BUILD" in /*) ;; *) KORVANE_BUILD=$KORVANE_ROOT/$KORVANE_BUILD ;; esac
KORVANE_PLATFORMS=(win32 win64)

export WINEPREFIX=$KORVANE_BUILD/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko downloads when the prefix is made: the project needs neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
unset DISPLAY
# The build's own ODBC driver list (scripts/odbc-drivers, run by
# setup-machine), which the driver managers of both bitnesses read instead of
# /etc/odbcinst.ini.
export ODBCSYSINI=$KORVANE_BUILD/odbc

toolchain_of() {
  case "$1" in
    win32) echo "$KORVANE_ROOT/cmake/toolchain-i686.cmake" ;;
    win64) echo "$KORVANE_ROOT/cmake/toolchain-x86_64.cmake" ;;
  esac
}

# Makes the prefix on first use and starts its wineserver with every output
# detached. A wineserver first started inside ctest or make would inherit their
# output pipes and keep them open after the tests end.
wine_start() {
  mkdir -p "$KORVANE_BUILD"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    # The registry reaches system.reg when the wineserver ends: wait for it.
    (wine wineboot -i; wineserver -w) </dev/null >/dev/null 2>&1
  fi
  [ -f "$ODBCSYSINI/odbcinst.ini" ] ||
    echo "No ODBC driver list in $ODBCSYSINI: run scripts/setup-machine, or no ODBC driver is found" >&2
  # An already running wineserver makes "wineserver -p" fail; that is fine.
  (wineserver -p || true; wine cmd /c exit) </dev/null >/dev/null 2>&1
}

# wine_program <platform> <program> [arguments...]: runs one of Wine's own
# programs (regsvr32, cscript) of the platform's bitness: the 32-bit ones
# from syswow64, which see the 32-bit registry view, the 64-bit ones
# through wine64.
wine_program() {
  local platform=$1 program=$2
  shift 2
  case "$platform" in
    win32) wine "C:/windows/syswow64/$program.exe" "$@" ;;
    win64) /usr/lib/wine/wine64 "$program" "$@" ;;
  esac
}

wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
