# What `cmake --install` puts under the prefix, and so what the Debian package holds. Every
# item comes from the build tree or is written at install time: nothing installed refers back
# to the source or the build tree.
include(GNUInstallDirs)

function(saviloma_install)
  # The player and its companion tool. Their build-tree run paths are dropped on install; they
  # find their libraries where the system keeps them.
  install(TARGETS saviloma saviloma-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # saviloma(1) and saviloma-tool(1), rendered from scdoc at build time.
  install(FILES ${SAVILOMA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The example demo as the build generated it: what the menu entry plays, and a start for
  # people who want to make their own.
  install(DIRECTORY ${SAVILOMA_EXAMPLE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/saviloma/example)

  # The menu entry. It runs the player in the installed example demo's directory, which it
  # plays when the entry is given no file (a zip given to it plays instead); both paths name
  # the prefix installed to, which is known only now (`cmake --install --prefix`, and /usr when
  # the package is made), so the file is written here rather than at configure time.
  set(template ${CMAKE_SOURCE_DIR}/src/programs/saviloma.desktop.in)
  set(rel ${CMAKE_INSTALL_DATADIR}/applications/saviloma.desktop)
  install(CODE "
    set(SAVILOMA_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(SAVILOMA_EXAMPLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/saviloma/example\")
    set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${rel}\")
    message(STATUS \"Installing: \${out}\")
    configure_file(\"${template}\" \"\${out}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${out}\")
  ")

  # The icon the menu entry names, drawn by make-icon at each size of the hicolor theme.
  install(DIRECTORY ${SAVILOMA_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

  # The README and the licence, and what the README points at beside it: the notes, check's
  # JSON schema and the pictures of the effects, under docs/ as in the source, so that its
  # links hold.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(GLOB documents ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.json)
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  file(GLOB pictures ${CMAKE_SOURCE_DIR}/docs/pictures/*.png)
  install(FILES ${pictures} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/pictures)
endfunction()
