# debian_files.cmake -- run by cpack once the tools are staged, before it
# packs them: gives the Debian package what Debian asks of every package,
# its manual pages compressed and a copyright and a changelog in
# /usr/share/doc/PACKAGE. Other generators pack what was installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(package quillmate-tools)
set(root ${CPACK_TEMPORARY_DIRECTORY}/tools${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${package})

# gzip -9n: best compression and no name or time stamp in the header, so
# that the same pages give the same package.
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(GLOB pages ${root}/share/man/man?/*.[1-9])
run(gzip -9nf ${pages})

run(install -d -m 0755 ${doc})
run(install -m 0644 ${CMAKE_CURRENT_LIST_DIR}/copyright ${doc}/copyright)
file(READ ${CMAKE_CURRENT_LIST_DIR}/changelog text)
string(REPLACE "@VERSION@" "${CPACK_PACKAGE_VERSION}" text "${text}")
file(WRITE ${doc}/changelog "${text}")
run(chmod 0644 ${doc}/changelog)
run(gzip -9nf ${doc}/changelog)
