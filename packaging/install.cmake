# What `cmake --install` puts under the prefix, and the tarballs CPack makes.
include(GNUInstallDirs)

install(TARGETS kettled RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The driver is installed by hand with administrator rights (README); the prefix only keeps it.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/KettleSilence.driver
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kettle USE_SOURCE_PERMISSIONS)
install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/kettled.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/kettled
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/share/zsh/site-functions/_kettled
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_BINARY_DIR}/share/fish/vendor_completions.d/kettled.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kettle)

set(CPACK_PACKAGE_NAME kettle)
set(CPACK_PACKAGE_VENDOR Kettle)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Keeps a Mac usable while coding agents run iOS simulators and Xcode builds")
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kettle-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "^${PROJECT_SOURCE_DIR}/\\\\.git/" "^${PROJECT_SOURCE_DIR}/build[^/]*/"
  "/node_modules/" "\\\\.swp$")
include(CPack)
