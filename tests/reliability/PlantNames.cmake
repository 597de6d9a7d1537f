# Prepares, from the Unix side, the other names of the embedded engine's
# cases (Wine cannot make symbolic links itself), in FOLDER:
#   real_database_file.db     made by the test; the links below reach it
#   link.db -> real_database_file.db
#   linked folder -> .        a folder link, the file's folder by another name
#   device.db -> /dev/null    a link to a character device
#   fifo.db                   a named pipe
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
file(CREATE_LINK real_database_file.db "${FOLDER}/link.db" SYMBOLIC)
file(CREATE_LINK . "${FOLDER}/linked folder" SYMBOLIC)
file(CREATE_LINK /dev/null "${FOLDER}/device.db" SYMBOLIC)
execute_process(COMMAND mkfifo "${FOLDER}/fifo.db" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo ${FOLDER}/fifo.db failed")
endif()
