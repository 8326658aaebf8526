# static.cmake -- the installer of the distribution archive, linked
# statically: it travels alone, outside any package manager, and must start
# on any x86_64 Linux, with no shared library of the system it lands on. It
# is the same program as install_program, built from the same libraries,
# with two files of its own:
#   fileutil/users.cpp     names of users from /etc/passwd alone (a static
#                          C library can't load the host's name service);
#   textscreen/utf8ctype.cpp  carries the C library's UTF-8 character type,
#                          for hosts whose locale files it can't load.
# Objects named on the link line come before the archives, so these two take
# the place of the libraries' own copies.
#
# The link takes whatever the installer library links: each of our libraries
# as its archive, each shared library of the system as the static archive
# beside it, with the archives pkg-config names for its static link where
# they are installed. A missing one stops the configuration.

option(QM_STATIC_INSTALLER "Link the distribution archive's installer statically" ON)
# The sanitizers' run-time libraries do not link statically.
if(NOT QM_STATIC_INSTALLER OR QM_SANITIZE OR QM_FUZZ)
  return()
endif()

# The C library's character type for UTF-8, carried in the program.
set(QM_UTF8_CTYPE /usr/lib/locale/C.utf8/LC_CTYPE CACHE FILEPATH
    "The C library's LC_CTYPE of C.UTF-8, which the static installer carries")
if(NOT EXISTS ${QM_UTF8_CTYPE})
  message(FATAL_ERROR "static installer: no ${QM_UTF8_CTYPE} (package libc-bin); "
                      "set QM_UTF8_CTYPE or QM_STATIC_INSTALLER=OFF")
endif()

find_program(QM_PKG_CONFIG pkg-config)

# qm_static_archive(NAME OUT): the static archive of library NAME, or a
# fatal error.
function(qm_static_archive name out)
  find_library(QM_STATIC_LIB_${name} NAMES lib${name}.a)
  if(NOT QM_STATIC_LIB_${name})
    message(FATAL_ERROR "static installer: no static archive lib${name}.a")
  endif()
  set(${out} ${QM_STATIC_LIB_${name}} PARENT_SCOPE)
endfunction()

# qm_static_foreign(NAME): a library of the system, as its archive, and the
# installed archives its static link names.
function(qm_static_foreign name)
  qm_static_archive(${name} archive)
  set_property(GLOBAL APPEND PROPERTY qm_static_foreign ${archive})
  if(NOT QM_PKG_CONFIG)
    return()
  endif()
  foreach(module ${name} lib${name})
    execute_process(COMMAND ${QM_PKG_CONFIG} --static --libs-only-l ${module}
                    OUTPUT_VARIABLE flags ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT status EQUAL 0)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(flag ${flags})
    string(REGEX REPLACE "^-l" "" dep ${flag})
    find_library(QM_STATIC_LIB_${dep} NAMES lib${dep}.a)
    # The C library's own parts (dl, pthread, m) come with -static.
    if(QM_STATIC_LIB_${dep} AND NOT dep MATCHES "^(c|dl|m|pthread|rt)$")
      set_property(GLOBAL APPEND PROPERTY qm_static_foreign ${QM_STATIC_LIB_${dep}})
    endif()
  endforeach()
endfunction()

# qm_static_walk(ITEM): one link item of the installer, and what it links.
function(qm_static_walk item)
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(item ${CMAKE_MATCH_1})
  endif()
  get_property(seen GLOBAL PROPERTY qm_static_seen)
  if(item IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY qm_static_seen ${item})
  if(TARGET ${item})
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      qm_static_walk(${real})
      return()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(location ${item} IMPORTED_LOCATION)
        qm_static_walk(${location})
      endif()
      get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    elseif(type STREQUAL "STATIC_LIBRARY")
      set_property(GLOBAL APPEND PROPERTY qm_static_ours ${item})
      get_target_property(links ${item} LINK_LIBRARIES)
    else()
      message(FATAL_ERROR "static installer: can't link ${item} (${type}) statically")
    endif()
    if(links)
      foreach(link ${links})
        qm_static_walk(${link})
      endforeach()
    endif()
  elseif(item MATCHES "/lib([^/]+)\\.(so|a)(\\.[0-9.]*)?$")
    qm_static_foreign(${CMAKE_MATCH_1})
  elseif(item MATCHES "^-l(.+)$")
    qm_static_foreign(${CMAKE_MATCH_1})
  elseif(item MATCHES "^[A-Za-z0-9_+.-]+$")
    qm_static_foreign(${item})
  elseif(item)
    message(FATAL_ERROR "static installer: can't link ${item} statically")
  endif()
endfunction()

# Run once this folder is read, when the installer library has all its links.
function(qm_static_installer)
  qm_static_walk(installer)
  get_property(ours GLOBAL PROPERTY qm_static_ours)
  get_property(foreign GLOBAL PROPERTY qm_static_foreign)
  list(REMOVE_DUPLICATES foreign)

  set(src ${CMAKE_SOURCE_DIR})
  add_executable(install_static ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${src}/fileutil/users.cpp
                                ${src}/textscreen/utf8ctype.cpp)
  set_target_properties(install_static PROPERTIES OUTPUT_NAME install RUNTIME_OUTPUT_DIRECTORY
                                                  ${CMAKE_CURRENT_BINARY_DIR}/static)
  target_compile_definitions(install_static PRIVATE QM_STANDALONE
                                                    QM_UTF8_CTYPE_FILE="${QM_UTF8_CTYPE}")
  set_source_files_properties(${src}/textscreen/utf8ctype.cpp PROPERTIES OBJECT_DEPENDS
                                                                         ${QM_UTF8_CTYPE})
  foreach(lib ${ours})
    target_include_directories(install_static
                               PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  add_dependencies(install_static ${ours})
  # One group: the archives may call each other in any order.
  target_link_libraries(install_static PRIVATE -Wl,--start-group ${archives} ${foreign}
                                               -Wl,--end-group)
  target_link_options(install_static PRIVATE -static)
  # glibc marks what would load shared libraries at run time (the name
  # service, for one) with a link warning: in the test build it stops the link.
  if(QM_WERROR)
    target_link_options(install_static PRIVATE -Wl,--fatal-warnings)
  endif()
  message(STATUS "static installer links: ${foreign}")

  if(BUILD_TESTING)
    # The installer alone in an empty root, and the names of users as the
    # static build finds them, through a small program of its own.
    add_executable(users_probe ${src}/testing/users_probe.cpp ${src}/fileutil/users.cpp)
    target_include_directories(users_probe PRIVATE ${src}/fileutil)
    target_compile_definitions(users_probe PRIVATE QM_STANDALONE)
    target_link_options(users_probe PRIVATE -static)
    qm_add_gtest(static_test SOURCES static_test.cpp LIBS qmtest)
    target_compile_definitions(static_test PRIVATE
      STATIC_INSTALL_PATH="$<TARGET_FILE:install_static>" USERS_PROBE_PATH="$<TARGET_FILE:users_probe>"
      DEMO_ARCHIVE="${CMAKE_BINARY_DIR}/demo/quillma.rar")
    add_dependencies(static_test install_static users_probe demo_archive)
  endif()
endfunction()

cmake_language(DEFER CALL qm_static_installer)
