# What `cmake --install` puts under the prefix: the programs, their menu entry and icon, the
# AppStream metainfo, the man pages and the README. data/installed-files.txt lists the result.
# Included after every program target exists, so that quillmaw-dump is found.
include(GNUInstallDirs)
# Debian's folder name is the package's, lower case.
set(QUILLMAW_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillmaw)

set(QUILLMAW_HOMEPAGE "https://github.com/quillmaw/quillmaw" CACHE STRING
    "Project home page, named in the metainfo and the package")
set(QUILLMAW_SCREENSHOT_URL
    "https://raw.githubusercontent.com/quillmaw/quillmaw/main/docs/screenshot.png" CACHE STRING
    "Published copy of docs/screenshot.png, named in the metainfo")

set(QUILLMAW_MAINTAINER "Quillmaw developers <quillmaw@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the package and its changelog")

set(QUILLMAW_PROGRAMS quillmaw quillmaw-sim)
set(QUILLMAW_MAN_PAGES data/man/quillmaw.1 data/man/quillmaw-sim.1)
if(TARGET quillmaw-dump)
  set(dump ON)
  list(APPEND QUILLMAW_PROGRAMS quillmaw-dump)
  list(APPEND QUILLMAW_MAN_PAGES data/man/quillmaw-dump.1)
else()
  set(dump OFF)
endif()
# Cached for the checks, which expect the dumper's files only once it is built.
set(QUILLMAW_INSTALLS_DUMP ${dump} CACHE INTERNAL "quillmaw-dump is installed")

install(TARGETS ${QUILLMAW_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog go out compressed, as Debian's policy asks; -n keeps
# the gzip header free of a time stamp, so the same source makes the same file.
find_program(QUILLMAW_GZIP gzip REQUIRED)
set(QUILLMAW_COMPRESSED "")
function(quillmaw_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUILLMAW_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(QUILLMAW_COMPRESSED ${QUILLMAW_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
set(QUILLMAW_MAN_OUTPUTS "")
foreach(page ${QUILLMAW_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  quillmaw_gzip(${PROJECT_SOURCE_DIR}/${page} ${CMAKE_BINARY_DIR}/data/man/${name}.gz)
  list(APPEND QUILLMAW_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/data/man/${name}.gz)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/data/man)
configure_file(data/changelog.in ${CMAKE_BINARY_DIR}/data/changelog @ONLY)
quillmaw_gzip(${CMAKE_BINARY_DIR}/data/changelog ${CMAKE_BINARY_DIR}/data/changelog.gz)
add_custom_target(quillmaw_compressed_docs ALL DEPENDS ${QUILLMAW_COMPRESSED})
install(FILES ${QUILLMAW_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES data/quillmaw.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(QUILLMAW_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES data/icons/quillmaw.svg DESTINATION ${QUILLMAW_ICON_DIR}/scalable/apps)
install(FILES data/icons/quillmaw-128.png DESTINATION ${QUILLMAW_ICON_DIR}/128x128/apps
        RENAME quillmaw.png)

set(QUILLMAW_METAINFO io.github.quillmaw.quillmaw.metainfo.xml)
set(QUILLMAW_METAINFO_BINARIES "")
foreach(program ${QUILLMAW_PROGRAMS})
  string(APPEND QUILLMAW_METAINFO_BINARIES "\n    <binary>${program}</binary>")
endforeach()
configure_file(data/${QUILLMAW_METAINFO}.in ${CMAKE_BINARY_DIR}/data/${QUILLMAW_METAINFO} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${QUILLMAW_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The README shows its pictures by their relative paths under docs/.
install(FILES README.md ${CMAKE_BINARY_DIR}/data/changelog.gz DESTINATION ${QUILLMAW_DOC_DIR})
# The licence, in the machine-readable form Debian reads.
configure_file(data/copyright.in ${CMAKE_BINARY_DIR}/data/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/copyright DESTINATION ${QUILLMAW_DOC_DIR})
install(FILES docs/screenshot.png docs/screenshot-dump.png docs/screenshot-dark.png docs/report.png
        DESTINATION ${QUILLMAW_DOC_DIR}/docs)
