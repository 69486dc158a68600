# `cpack -G DEB` in the build folder makes the Debian package of the installed tree;
# scripts/build-deb.sh builds and checks it.

set(CPACK_PACKAGE_NAME quillmaw)
set(CPACK_PACKAGE_VENDOR "Quillmaw developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUILLMAW_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Memory dumps of Meade Autostar telescope handboxes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quillmaw copies the memory of a Meade Autostar-family telescope handbox\n"
    "(Autostar 495/497, 497EP, Audiostar, Autostar II, LX600, LX850, MAXMount)\n"
    "over a serial line into raw dump files, with a time-stamped log of every\n"
    "byte. It finds the handbox on the ports and baud rates, identifies its\n"
    "model and firmware, and reads memory by download mode or peek.\n"
    "A handbox simulator on a pseudo-terminal is included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLMAW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
