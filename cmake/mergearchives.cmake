# Adds the members of the archives ADD (a list) to the archive ARCHIVE, with
# the archiver AR in its script mode, which keeps apart members of the same
# name from different archives:
#   cmake -DAR=... -DARCHIVE=... -DADD=... -P mergearchives.cmake
set(script "create ${ARCHIVE}.merged\naddlib ${ARCHIVE}\n")
foreach(archive IN LISTS ADD)
  string(APPEND script "addlib ${archive}\n")
endforeach()
string(APPEND script "save\nend\n")
file(WRITE ${ARCHIVE}.mri "${script}")
execute_process(COMMAND ${AR} -M INPUT_FILE ${ARCHIVE}.mri RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${AR} could not add ${ADD} to ${ARCHIVE}")
endif()
file(RENAME ${ARCHIVE}.merged ${ARCHIVE})
file(REMOVE ${ARCHIVE}.mri)
