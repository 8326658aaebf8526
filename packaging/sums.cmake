# sums.cmake -- writes the SHA-256 of files of one folder as sha256sum
# writes them, in the order given, so that "sha256sum -c" there checks each.
# usage: cmake -DDIR=folder -DFILES=name:name... -DOUTPUT=name -P sums.cmake
string(REPLACE ":" ";" files "${FILES}")
set(text "")
foreach(name ${files})
  file(SHA256 ${DIR}/${name} sum)
  string(APPEND text "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIR}/${OUTPUT} "${text}")
