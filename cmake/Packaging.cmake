# Two Debian packages, made by CPack (scripts/package): cotacao (the program, its manual, its
# desktop entry and icons) and cotacao-server (the server as a systemd service).
include(GNUInstallDirs)
set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_build ${CMAKE_BINARY_DIR}/packaging)

# The icon in the sizes the hicolor theme asks for, rendered from its SVG.
add_executable(render_icon ${pkg}/program/render_icon.cpp)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(icon_pngs)
foreach(size 48 256)
  set(png ${pkg_build}/icons/${size}/cotacao.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_build}/icons/${size}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:render_icon> ${pkg}/program/cotacao.svg ${size} ${png}
    DEPENDS render_icon ${pkg}/program/cotacao.svg
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT program)
endforeach()
add_custom_target(icons ALL DEPENDS ${icon_pngs})

# Debian wants a compressed changelog in each package's doc folder.
configure_file(${pkg}/changelog ${pkg_build}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${pkg_build}/changelog.Debian.gz
  COMMAND gzip -9nfk ${pkg_build}/changelog.Debian
  DEPENDS ${pkg_build}/changelog.Debian
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${pkg_build}/changelog.Debian.gz)

install(TARGETS cotacao cotacao-sheet RUNTIME DESTINATION bin COMPONENT program)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/manual.pdf DESTINATION share/cotacao COMPONENT program)
install(FILES ${pkg}/program/cotacao.desktop DESTINATION share/applications COMPONENT program)
install(FILES ${pkg}/program/cotacao.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT program)
install(FILES ${pkg}/copyright ${pkg_build}/changelog.Debian.gz DESTINATION share/doc/cotacao COMPONENT program)

install(TARGETS cotacao-server RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${pkg}/server/cotacao-server.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${pkg}/server/cotacao-server.conf DESTINATION /etc/cotacao-server COMPONENT server
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${pkg}/copyright ${pkg_build}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/docs/server.md
        DESTINATION share/doc/cotacao-server COMPONENT server)

file(WRITE ${pkg_build}/conffiles "/etc/cotacao-server/cotacao-server.conf\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Equipe do cotacao <cotacao@example.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME cotacao)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "supplier's program of the quotation desk\nThe supplier answers, item by item, the quotations that client companies\nopen for it on their cotacao-server, and offers alternative products.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME cotacao-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "purchasing server of the quotation desk\nServes a client company's purchasing database (SQLite or PostgreSQL) to the\nsuppliers' cotacao programs, as a systemd service.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${pkg_build}/conffiles ${pkg}/server/postinst ${pkg}/server/prerm ${pkg}/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
