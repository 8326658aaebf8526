# Writes the SHA-256 of an archive beside it, as sha256sum writes it, so
# that "sha256sum -c" in the archive's folder checks it, and the installer too.
# usage: cmake -DARCHIVE=path -DOUTPUT=path -P checksum.cmake
file(SHA256 ${ARCHIVE} sum)
get_filename_component(name ${ARCHIVE} NAME)
file(WRITE ${OUTPUT} "${sum}  ${name}\n")
