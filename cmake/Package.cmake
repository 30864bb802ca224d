# The Debian package: `cpack -G DEB --config build/CPackConfig.cmake` makes
# saviloma_VERSION_ARCH.deb from the install rules, installed under /usr.
set(SAVILOMA_MAINTAINER "Saviloma developers <dev@saviloma.invalid>" CACHE STRING
  "The Debian package's maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME saviloma)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for VGA demos made with the Saviloma generator")
# CPack indents the lines after the first and turns the empty one into the paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A native player for the 1990s VGA demos of the Saviloma demo generator: a
directory with a scene file SL.SEG, one S3M module and 320x200 256-colour PCX
pictures. It shows the scenes (still, strobe, palette cycling, wave, smear,
rotozoom, fade) in time with the music in a window, with sharp pixels at 4:3.

saviloma-tool plays a demo in virtual time without a window or a sound device and
keeps what it showed.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SAVILOMA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the packages that hold the libraries the programs link, as
# dpkg-shlibdeps finds them, with the versions their symbols need: never a list typed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Install into the staging tree through DESTDIR, so that CMAKE_INSTALL_PREFIX is /usr while
# the install rules run, and the menu entry names /usr/bin and /usr/share.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
