# archive.cmake -- writes the demo archive with mkrar so that one commit
# always gives the same bytes: SOURCE_DATE_EPOCH (else the last commit's
# time, packaging/epoch.cmake) is the latest time it stores, and the times
# go in as UTC, whatever zone the build runs in.
# usage: cmake -DMKRAR=path -DSOURCE_DIR=path -DARCHIVE=path -DFILES=path:path...
#              -P archive.cmake
include(${SOURCE_DIR}/packaging/epoch.cmake)
qm_source_date_epoch(epoch ${SOURCE_DIR})
string(REPLACE ":" ";" files "${FILES}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=UTC0 ${MKRAR}
                        ${ARCHIVE} ${files}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mkrar could not write ${ARCHIVE}")
endif()
