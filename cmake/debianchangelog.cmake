# Writes the Debian changelog of one package from CHANGELOG.md.
#   cmake -DSOURCE=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=name -DVERSION=x.y.z [-DSUFFIX=~debNN]
#         -DMAINTAINER="Name <address>" -P debianchangelog.cmake
# CHANGELOG.md has a "## X.Y.Z (YYYY-MM-DD)" or "## X.Y.Z (YYYY-MM-DD HH:MM
# UTC)" heading per version, newest first (Debian wants each entry later
# than the one before, so two releases on one day need their times), and under it items that start with "- " and go on in lines that
# start with two spaces. The newest version must be the one being packaged.

file(STRINGS "${SOURCE}" lines)
set(text "")
set(entry "")
set(newest "")

# Day of the week of a date, for the RFC 5322 date Debian wants (Zeller).
function(weekday year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

macro(closeentry)
  if(entry)
    string(APPEND text "${entry}\n -- ${MAINTAINER}  ${date}\n\n")
    set(entry "")
  endif()
endmacro()

foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 76)
    message(FATAL_ERROR "${SOURCE}: a line over 76 characters: ${line}")
  endif()
  if(line MATCHES "^## ([0-9.]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])( ([0-9][0-9]:[0-9][0-9]) UTC)?\\)$")
    closeentry()
    set(version ${CMAKE_MATCH_1})
    if(NOT newest)
      set(newest ${version})
    endif()
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    weekday(${year} ${month} ${day} dayname)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    math(EXPR index "${month} - 1")
    list(GET months ${index} monthname)
    set(time "00:00")
    if(CMAKE_MATCH_6)
      set(time ${CMAKE_MATCH_6})
    endif()
    set(date "${dayname}, ${CMAKE_MATCH_4} ${monthname} ${year} ${time}:00 +0000")
    # The newest entry is the package's own version, with its Debian
    # release's suffix where it has one.
    set(packaged ${version})
    if(version STREQUAL newest)
      set(packaged "${version}${SUFFIX}")
    endif()
    set(entry "${PACKAGE} (${packaged}) unstable; urgency=medium\n\n")
  elseif(line MATCHES "^- (.*)$" AND entry)
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$" AND entry)
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
closeentry()

if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${SOURCE}: the newest version is '${newest}', but ${VERSION} is being packaged")
endif()
file(WRITE "${OUTPUT}" "${text}")
