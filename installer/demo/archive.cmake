# archive.cmake -- writes the demo archive with mkrar so that one commit
# always gives the same bytes: the files are copied to the folder STAGE
# first, programs with mode 0755 and the rest 0644, so that neither the
# umask nor the checkout's time stamps show; mkrar then stores each at the
# epoch (SOURCE_DATE_EPOCH, else the last commit's time, packaging/epoch.cmake),
# which is earlier than the copy, in UTC whatever zone the build runs in.
# usage: cmake -DMKRAR=path -DSOURCE_DIR=path -DARCHIVE=path -DSTAGE=path
#              -DPROGRAMS=path:path... -DFILES=path:path... -P archive.cmake
include(${SOURCE_DIR}/packaging/epoch.cmake)
qm_source_date_epoch(epoch ${SOURCE_DIR})

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})

# copy(PATHS MODE...): the files of the list PATHS (names joined by ':')
# copied to STAGE with the permissions MODE, their copies appended to the
# list copies.
function(copy paths)
  string(REPLACE ":" ";" paths "${paths}")
  foreach(path ${paths})
    get_filename_component(name ${path} NAME)
    file(COPY_FILE ${path} ${STAGE}/${name})
    # Its time is the clock's, later than the epoch, whatever copying kept.
    file(TOUCH_NOCREATE ${STAGE}/${name})
    file(CHMOD ${STAGE}/${name} PERMISSIONS ${ARGN})
    list(APPEND copies ${STAGE}/${name})
  endforeach()
  set(copies ${copies} PARENT_SCOPE)
endfunction()
set(copies)
copy("${PROGRAMS}" OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)
copy("${FILES}" OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=UTC0 ${MKRAR}
                        ${ARCHIVE} ${copies}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mkrar could not write ${ARCHIVE}")
endif()
