# reproducible.cmake -- run by cpack once it has made its packages: writes
# the distribution archive again so that one commit always gives the same
# bytes (names sorted, owner and group 0, every time stamp the commit's, a
# gzip header with no name or time), then SHA256SUMS of it beside it and
# that file's signature, SHA256SUMS.sig, checked against the public key.
# Other generators' packages stay as cpack made them.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)

# The time stamp: SOURCE_DATE_EPOCH, else the last commit's time, else a
# fixed one (2000-01-01) for a tree outside git.
qm_source_date_epoch(epoch ${CPACK_QM_SOURCE_DIR})

# cpack makes the archive in its own folder and copies it to the output
# folder afterwards: the lists go straight to the output folder.
set(dir ${CPACK_PACKAGE_DIRECTORY})
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  # The modes are those cpack gave; everything else is set anew. The folder
  # cpack makes at the top has the mode the umask gave it: folders get
  # those the installation gives the folders it makes.
  run(tar -xzpf ${package} -C ${tree} --no-same-owner)
  run(find ${tree} -mindepth 1 -type d -exec chmod 0755 {} +)
  file(GLOB top RELATIVE ${tree} ${tree}/*)
  execute_process(
    COMMAND tar -cf - -C ${tree} --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@${epoch} ${top}
    COMMAND gzip -9n
    OUTPUT_FILE ${package}
    RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "could not write ${package} again (tar, gzip: ${statuses})")
  endif()
  file(REMOVE_RECURSE ${tree})

  file(SHA256 ${package} sum)
  file(WRITE ${dir}/SHA256SUMS "${sum}  ${name}\n")
  run(${CPACK_QM_SIGNIFY} -S -s ${CPACK_QM_SECRET_KEY} -m ${dir}/SHA256SUMS -x ${dir}/SHA256SUMS.sig)
  run(${CPACK_QM_SIGNIFY} -V -q -p ${CPACK_QM_PUBLIC_KEY} -m ${dir}/SHA256SUMS
      -x ${dir}/SHA256SUMS.sig)
  message(STATUS "- ${name} written again with time stamps of ${epoch}; SHA256SUMS signed")
endforeach()
