# Prepares, from the Unix side, the links that StagedFileTest plants under a
# temporary name (Wine cannot make symbolic links itself):
#   victim.bin, planted.tmp -> victim.bin, dangling.tmp -> missing.bin
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
file(WRITE "${FOLDER}/victim.bin" "victim")
file(CREATE_LINK victim.bin "${FOLDER}/planted.tmp" SYMBOLIC)
file(CREATE_LINK missing.bin "${FOLDER}/dangling.tmp" SYMBOLIC)
