# Installation in two components, which are also the two Debian packages:
#   program      the program and its manual page           -> imagetotxt
#   development  the library, its header, CMake and
#                pkg-config files                          -> libimagetotxt-dev
# Each package carries its copyright and changelog, made from LICENSE and
# CHANGELOG.md. Debian packages: cpack -G DEB in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does that).
# The portable Linux program (IMAGETOTXT_STATIC) is, like the Windows one,
# the program with the README, the manual page, the licence and the notices
# side by side; cpack -G TGZ makes imagetotxt-VERSION-linux-ARCH.tar.gz of it.
# On Windows the program component is the program with the README and the
# licence, side by side; cpack -G ZIP makes imagetotxt-VERSION-win64.zip of it.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(IMAGETOTXT_MAINTAINER "The imagetotxt authors <imagetotxt@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian packages, as Name <address>")
set(IMAGETOTXT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imagetotxt)
# The Debian release the packages are built on and for (12, 13), as its
# libraries' names and versions differ: the packages' version gets the suffix
# ~debNN, so that 1.2.3~deb12 sorts before 1.2.3~deb13 and an upgrade of the
# machine from 12 to 13 takes the packages built for 13.
set(IMAGETOTXT_DEBIAN_RELEASE "" CACHE STRING "Debian release the packages are for (12, 13); empty for no suffix")
set(debiansuffix "")
if(IMAGETOTXT_DEBIAN_RELEASE)
  set(debiansuffix "~deb${IMAGETOTXT_DEBIAN_RELEASE}")
endif()

if(WIN32 OR IMAGETOTXT_STATIC)
  set(IMAGETOTXT_PROGRAMDIR .)
else()
  set(IMAGETOTXT_PROGRAMDIR ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS imagetotxt-program RUNTIME DESTINATION ${IMAGETOTXT_PROGRAMDIR} COMPONENT program)
install(TARGETS imagetotxt EXPORT imagetotxtTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT imagetotxtTargets NAMESPACE imagetotxt:: DESTINATION ${IMAGETOTXT_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/imagetotxtConfig.cmake.in ${PROJECT_BINARY_DIR}/imagetotxtConfig.cmake
  INSTALL_DESTINATION ${IMAGETOTXT_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/imagetotxtConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/imagetotxtConfig.cmake ${PROJECT_BINARY_DIR}/imagetotxtConfigVersion.cmake
  DESTINATION ${IMAGETOTXT_CMAKEDIR} COMPONENT development)
# A static library's users link its decoders too; a shared one's need not.
if(BUILD_SHARED_LIBS)
  set(PC_REQUIRES Requires.private)
else()
  set(PC_REQUIRES Requires)
endif()
file(RELATIVE_PATH PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/imagetotxt.pc.in ${PROJECT_BINARY_DIR}/imagetotxt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/imagetotxt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# What every package shares. CPack dates each member by SOURCE_DATE_EPOCH
# where it is set, as the release sets it to the commit's time.
set(CPACK_PACKAGE_VENDOR "The imagetotxt authors")
set(CPACK_PACKAGE_NAME imagetotxt)
set(CPACK_STRIP_FILES ON)

# The notices of every library the link put into a static program (the
# portable Linux one, the Windows one), the C and C++ runtimes included,
# found from the link map.
if(IMAGETOTXT_STATIC OR WIN32)
  set(notices ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  if(WIN32)
    set(platform Windows)
  else()
    set(platform Linux)
  endif()
  add_custom_command(OUTPUT ${notices}
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/staticnotices.sh ${PROJECT_BINARY_DIR}/imagetotxt.map
            ${IMAGETOTXT_LIBRARIES} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${notices} ${platform}
    DEPENDS imagetotxt-program packaging/staticnotices.sh VERBATIM)
  add_custom_target(staticnotices ALL DEPENDS ${notices})
  install(FILES ${notices} DESTINATION . COMPONENT program)
endif()

if(IMAGETOTXT_STATIC)
  install(FILES README.md man/imagetotxt.1 DESTINATION . COMPONENT program)
  install(FILES docs/reference.md DESTINATION . RENAME REFERENCE.md COMPONENT program)
  install(FILES LICENSE DESTINATION . COMPONENT program)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME imagetotxt-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};imagetotxt;program;/")
  include(CPack)
  return()
endif()

if(WIN32)
  install(FILES README.md DESTINATION . COMPONENT program)
  install(FILES docs/reference.md DESTINATION . RENAME REFERENCE.md COMPONENT program)
  # The guide for someone who unpacked the zip, as a Windows text file.
  configure_file(packaging/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT program)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME imagetotxt-${PROJECT_VERSION}-win64)
  # The program component alone: no static library, header or build files.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};imagetotxt;program;/")
  include(CPack)
  return()
endif()

# The manual page and the Debian changelog gzipped as Debian wants them: at
# the highest level, without a time stamp, so that a rebuild gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(docs ${PROJECT_BINARY_DIR}/packagedocs)
add_custom_command(OUTPUT ${docs}/imagetotxt.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/man/imagetotxt.1 > ${docs}/imagetotxt.1.gz
  DEPENDS man/imagetotxt.1 VERBATIM)
add_custom_command(OUTPUT ${docs}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${docs}/changelog
          -DPACKAGE=imagetotxt -DVERSION=${PROJECT_VERSION} -DSUFFIX=${debiansuffix} -DMAINTAINER=${IMAGETOTXT_MAINTAINER}
          -P ${PROJECT_SOURCE_DIR}/cmake/debianchangelog.cmake
  COMMAND ${GZIP} -9nf ${docs}/changelog
  DEPENDS CHANGELOG.md cmake/debianchangelog.cmake VERBATIM)
add_custom_command(OUTPUT ${docs}/copyright
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DLIBRARIES=${IMAGETOTXT_JXL}/licences -DOUTPUT=${docs}/copyright
          -P ${PROJECT_SOURCE_DIR}/cmake/debiancopyright.cmake
  DEPENDS LICENSE cmake/debiancopyright.cmake VERBATIM)
add_custom_target(packagedocs ALL DEPENDS ${docs}/imagetotxt.1.gz ${docs}/changelog.gz ${docs}/copyright)

install(FILES ${docs}/imagetotxt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
install(FILES ${docs}/copyright ${docs}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libimagetotxt-dev COMPONENT development)

set(CPACK_PACKAGE_CONTACT "${IMAGETOTXT_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}${debiansuffix}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's name of the architecture built for; a cross build's is not the machine's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME imagetotxt)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
# Worked out from the libraries the program links: libpng, libjpeg-turbo,
# libtiff6 and libwebp7 among them.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${IMAGETOTXT_SUMMARY}
Started in a directory that holds image.png, imagetotxt writes image.txt:
one line per pixel row and one number per pixel, 1 - red/255 in double
precision, written as the shortest decimal text that reads back to the
same value.

The image may be a PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF or JPEG XL,
told apart by content.
image.txt is replaced in one step, so a failed run leaves it as it was;
damaged or unsupported input is refused with a one-line report.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libimagetotxt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library needs its decoders and zlib at link time, and nothing else.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libpng-dev, libjpeg62-turbo-dev, libtiff-dev, libwebp-dev, libheif-dev, zlib1g-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for imagetotxt, an image to grid text converter
The static library behind imagetotxt, with its header: one call converts
an image file (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF or JPEG XL)
into image.txt in the working directory, a grid of 1 - red/255 values, one
line per pixel row. libjxl's decoder is inside it.

The package holds a CMake package (find_package(imagetotxt)) and a
pkg-config file (imagetotxt).")
include(CPack)
