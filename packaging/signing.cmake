# signing.cmake -- the key pair the build signs with, and the signing of its
# files: signify's Ed25519 keys and detached signatures (signify-openbsd).
#
# A release is signed with the secret key QM_SIGNING_KEY, whose public key
# QM_RELEASE_PUBKEY is built into the installer and printed in the user's
# README. Without them the build makes a key pair of its own, once, in
# keys/ of the build folder, so that every build is signed and checked end
# to end. The secret key is only ever read by signify: it is in no install
# rule, and the source package leaves out build folders and secret keys.
# Sets QM_SIGNIFY, QM_SECRET_KEY_FILE and QM_PUBLIC_KEY_FILE (the pair in
# use) and defines qm_sign().

find_program(QM_SIGNIFY signify-openbsd)
if(NOT QM_SIGNIFY)
  message(FATAL_ERROR "no signify-openbsd (Debian package signify-openbsd, which "
                      "scripts/deps.sh installs): the build signs the distribution with it")
endif()

set(QM_SIGNING_KEY "" CACHE FILEPATH
    "signify secret key the release is signed with (default: a pair of the build's own in keys/)")
set(QM_RELEASE_PUBKEY "" CACHE FILEPATH
    "signify public key of QM_SIGNING_KEY, built into the installer")

if(QM_SIGNING_KEY OR QM_RELEASE_PUBKEY)
  if(NOT QM_SIGNING_KEY OR NOT QM_RELEASE_PUBKEY)
    message(FATAL_ERROR "QM_SIGNING_KEY and QM_RELEASE_PUBKEY go together: give both or neither")
  endif()
  get_filename_component(QM_SECRET_KEY_FILE ${QM_SIGNING_KEY} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  get_filename_component(QM_PUBLIC_KEY_FILE ${QM_RELEASE_PUBKEY} ABSOLUTE
                         BASE_DIR ${CMAKE_BINARY_DIR})
  foreach(f ${QM_SECRET_KEY_FILE} ${QM_PUBLIC_KEY_FILE})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "signing: no key file ${f}")
    endif()
  endforeach()
else()
  # The build's own pair, kept across configurations: a new one would change
  # the installer's key and every signature.
  set(keys ${CMAKE_BINARY_DIR}/keys)
  set(QM_SECRET_KEY_FILE ${keys}/quillmate.sec)
  set(QM_PUBLIC_KEY_FILE ${keys}/quillmate.pub)
  if(NOT EXISTS ${QM_SECRET_KEY_FILE} OR NOT EXISTS ${QM_PUBLIC_KEY_FILE})
    # signify -G writes neither file over an old one.
    file(REMOVE ${QM_SECRET_KEY_FILE} ${QM_PUBLIC_KEY_FILE})
    file(MAKE_DIRECTORY ${keys})
    file(CHMOD ${keys} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${QM_SIGNIFY} -G -n -c "Quillmate build key" -p ${QM_PUBLIC_KEY_FILE}
                            -s ${QM_SECRET_KEY_FILE}
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "signing: signify-openbsd -G failed: ${error}")
    endif()
    message(STATUS "signing: made the build's own key pair in ${keys}")
  endif()
endif()
# A new public key is a new installer and a new README.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                         ${QM_PUBLIC_KEY_FILE})
file(READ ${QM_PUBLIC_KEY_FILE} QM_PUBLIC_KEY_TEXT)
message(STATUS "signing: with ${QM_SECRET_KEY_FILE}")

# qm_sign(FILE): the build rule of FILE.sig, signify's detached signature of
# FILE (made in this folder's CMakeLists.txt), checked against the public key
# before it takes its name, so that a secret key that is not the public key's
# fails the build and leaves no signature.
function(qm_sign file)
  add_custom_command(
    OUTPUT ${file}.sig
    COMMAND ${QM_SIGNIFY} -S -s ${QM_SECRET_KEY_FILE} -m ${file} -x ${file}.sig.new
    COMMAND ${QM_SIGNIFY} -V -q -p ${QM_PUBLIC_KEY_FILE} -m ${file} -x ${file}.sig.new
    COMMAND ${CMAKE_COMMAND} -E rename ${file}.sig.new ${file}.sig
    DEPENDS ${file} ${QM_SECRET_KEY_FILE} ${QM_PUBLIC_KEY_FILE}
    COMMENT "Signing ${file}"
    VERBATIM)
endfunction()
