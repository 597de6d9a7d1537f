# Runs korvane.exe put and get in a pseudo-terminal made by script(1), where
# Wine gives the program a console, and checks in what the console drew that
# the progress bar was drawn and redrawn in place, up to a full bar at 100%.
# (cmake -P, started by ctest.)
#   KORVANE       korvane.exe of the bitness under test (a Unix path)
#   WORK          a folder of the build for this test, made afresh
#   WORK_WINDOWS  the same folder as a Windows path

foreach(required KORVANE WORK WORK_WINDOWS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ConsoleBar.cmake needs -D ${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPEAT "Korvane draws a bar on the console while this line goes into a database.\n" 20000 sample)
file(WRITE "${WORK}/sample.txt" "${sample}")
string(LENGTH "${sample}" sample_size)
execute_process(COMMAND sqlite3 "${WORK}/bar.db" "CREATE TABLE Files (Id INTEGER PRIMARY KEY, Data BLOB)"
  RESULT_VARIABLE exit_code)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "sqlite3 could not make the table (exit code ${exit_code})")
endif()
set(connection "DRIVER={SQLite3};Database=${WORK}/bar.db")

string(ASCII 27 escape)
# Runs korvane with the arguments (shell words) in the terminal; sets `drawn`
# to what the console drew, without the terminal's control sequences.
function(run_in_terminal arguments)
  set(command "wine '${KORVANE}' ${arguments}")
  execute_process(COMMAND script -qec "${command}" /dev/null
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE typescript
    ERROR_VARIABLE typescript
    RESULT_VARIABLE exit_code)
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" drawn "${typescript}")
  if(NOT exit_code EQUAL 0)
    message(FATAL_ERROR "korvane ${arguments} ended with ${exit_code}:\n${drawn}")
  endif()
  set(drawn "${drawn}" PARENT_SCOPE)
endfunction()

# Each percentage redraws the line from its start ("\r"); the percentages
# rise, and the last draw is the full bar.
function(check_bar label)
  string(REGEX MATCHALL "\r${label}  \\[[#.]+\\]  [0-9]+%" draws "${drawn}")
  list(LENGTH draws count)
  if(count LESS 50)
    message(FATAL_ERROR "${label}: ${count} draws of the bar, expected one for each percentage:\n${drawn}")
  endif()
  set(previous -1)
  foreach(draw IN LISTS draws)
    string(REGEX MATCH "([0-9]+)%$" ignored "${draw}")
    if(CMAKE_MATCH_1 LESS previous)
      message(FATAL_ERROR "${label}: the percentage fell from ${previous} to ${CMAKE_MATCH_1}:\n${drawn}")
    endif()
    set(previous ${CMAKE_MATCH_1})
  endforeach()
  list(GET draws -1 last)
  if(NOT last MATCHES "\\[#+\\]  100%$")
    message(FATAL_ERROR "${label}: the last draw is not the full bar: ${last}")
  endif()
  message(STATUS "${label}: ${count} draws of the bar, the last: ${last}")
endfunction()

set(sample_windows "${WORK_WINDOWS}\\sample.txt")
set(copy_windows "${WORK_WINDOWS}\\copy.txt")

run_in_terminal("put '${connection}' Files Data '${sample_windows}' --chunk 1024")
check_bar(sample.txt)
if(NOT drawn MATCHES "\nStored ${sample_size} bytes of sample.txt in Files.Data, ID = 1 \\(")
  message(FATAL_ERROR "put did not say what it stored:\n${drawn}")
endif()

run_in_terminal("get '${connection}' Files Data Id 1 '${copy_windows}' --chunk 1024")
check_bar(copy.txt)
file(SHA256 "${WORK}/sample.txt" sample_hash)
file(SHA256 "${WORK}/copy.txt" copy_hash)
if(NOT sample_hash STREQUAL copy_hash)
  message(FATAL_ERROR "copy.txt differs from sample.txt")
endif()
