# The installation a desktop user gets (packaging/: icon, manual pages,
# completion, metadata, licence) and the Debian package CPack makes of it:
#   tools/package.sh            (configures a Release build without tests,
#                                builds it and runs cpack)
# The package's dependencies are the shared libraries' packages, found by
# dpkg-shlibdeps, and the data the window loads at start-up: the Liberation
# fonts its layout is measured with and Qt's Turkish translations.
add_subdirectory(packaging)

set(FOTOBATCH_PACKAGE_MAINTAINER "The fotobatch authors <fotobatch@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fotobatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FOTOBATCH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch resizing, renumbering and rotating of JPEG photos")
set(CPACK_PACKAGE_DESCRIPTION
    "fotobatch prepares whole folders of JPEG photographs in one go: it resizes\n"
    "them to a width and height (keeping the proportions if asked), renames\n"
    "them to eight-digit numbers, rotates them and writes them at a chosen\n"
    "quality, lowering the quality step by step until each file fits a size\n"
    "limit. Each source folder's photos go to a subfolder of the target.\n"
    "The photos it writes carry no metadata by default, so no GPS position\n"
    "leaks into a published photo.\n"
    "\n"
    "The package holds the desktop program fotobatch (Turkish interface, Qt 6)\n"
    "and the command-line front end fotobatch-cli over the same engine.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Stripped as dh_strip strips (packaging/debian/strip.cmake), not by
# CPACK_STRIP_FILES, which leaves the compiler's .comment section in.
set(CPACK_FOTOBATCH_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/strip.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
