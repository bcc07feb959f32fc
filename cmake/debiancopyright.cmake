# Writes the Debian copyright file (machine-readable format) from LICENSE,
# and from the licences of the libraries built into the program (libjxl's
# decoder, highway, brotli) in the folder LIBRARIES:
#   cmake -DLICENSE=LICENSE -DLIBRARIES=prefix/licences -DOUTPUT=copyright -P debiancopyright.cmake

# A licence text as a field's continuation lines, from its first line on.
function(licencebody file first out)
  file(STRINGS "${file}" lines)
  set(body "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(NOT started AND NOT line MATCHES "${first}")
      continue()
    endif()
    set(started TRUE)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  if(NOT started)
    message(FATAL_ERROR "${file}: no licence text")
  endif()
  string(REGEX REPLACE "^( \\.\n)+" "" body "${body}")
  string(REGEX REPLACE "( \\.\n)+$" "" body "${body}")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

file(STRINGS "${LICENSE}" notice REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
if(NOT notice)
  message(FATAL_ERROR "${LICENSE}: no copyright line")
endif()
string(REGEX REPLACE "^Copyright \\(c\\) " "" notice "${notice}")
# The licence text starts after its title and notice.
licencebody("${LICENSE}" "^Permission is hereby granted" body)
licencebody("${LIBRARIES}/libjxl.txt" "^Redistribution and use" jxl)
licencebody("${LIBRARIES}/libjxl-PATENTS.txt" "^Additional IP Rights Grant" patents)
licencebody("${LIBRARIES}/brotli.txt" "^Permission is hereby granted" brotli)
file(READ "${LIBRARIES}/jpeg-xl.version" jxlversion)
file(READ "${LIBRARIES}/highway.version" hwyversion)
file(READ "${LIBRARIES}/brotli.version" brotliversion)
string(STRIP "${jxlversion}" jxlversion)
string(STRIP "${hwyversion}" hwyversion)
string(STRIP "${brotliversion}" brotliversion)

file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: imagetotxt

Files: *
Copyright: ${notice}
License: Expat
${body}
Files: jpeg-xl/*
Copyright: the JPEG XL Project Authors
License: BSD-3-clause
${jxl}Comment: libjxl's decoder, from Debian's source package jpeg-xl ${jxlversion},
 is built into the program, with this grant of patent rights:
 .
${patents}
Files: highway/*
Copyright: Google LLC
License: Apache-2.0
 On Debian systems, the full text of the Apache License, Version 2.0 is in
 /usr/share/common-licenses/Apache-2.0.
Comment: highway, from Debian's source package highway ${hwyversion}, is built
 into the program with libjxl's decoder.

Files: brotli/*
Copyright: the Brotli Authors
License: Expat
${brotli}Comment: brotli's decoder, from Debian's source package brotli ${brotliversion},
 is built into the program with libjxl's decoder.
")
