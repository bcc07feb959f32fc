# Writes the Debian copyright file (machine-readable format) from LICENSE.
#   cmake -DLICENSE=LICENSE -DOUTPUT=copyright -P debiancopyright.cmake

file(STRINGS "${LICENSE}" lines)
set(body "")
set(notice "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(notice "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
if(NOT notice)
  message(FATAL_ERROR "${LICENSE}: no copyright line")
endif()
# The licence text starts after its title and notice: drop the leading " ." lines.
string(REGEX REPLACE "^( \\.\n)+" "" body "${body}")

file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: imagetotxt

Files: *
Copyright: ${notice}
License: Expat
${body}")
