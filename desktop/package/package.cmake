# Installation the Linux way: `cmake --install` (or the .deb that CPack
# builds from the same rules) lays the bundle out under /opt/brask, root-owned
# and not writable by group or others, with a `brask` launcher in /usr/bin,
# the desktop entry that makes Brask the brask:// link handler, hicolor icons
# and an AppStream metainfo file.
#
# Included from the top-level list once every target exists.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()
set(BRASK_INSTALL_DIR "opt/brask")
set(package_dir "${CMAKE_SOURCE_DIR}/desktop/package")
set(package_out "${CMAKE_BINARY_DIR}/package")

set(program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${program_permissions})

# The bundle: targets go through install(TARGETS) so that their run paths
# lose the build tree's folders.
set_target_properties(App PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS Brask RUNTIME DESTINATION "${BRASK_INSTALL_DIR}" PERMISSIONS ${program_permissions})
install(TARGETS App core platform_embedding LIBRARY DESTINATION "${BRASK_INSTALL_DIR}/Frameworks"
        PERMISSIONS ${data_permissions})
install(TARGETS com.tamblor.app.helper helper-installer RUNTIME DESTINATION "${BRASK_INSTALL_DIR}/Library/LaunchServices"
        PERMISSIONS ${program_permissions})
install(TARGETS PacketTunnel RUNTIME DESTINATION "${BRASK_INSTALL_DIR}/PlugIns/PacketTunnel.appex"
        PERMISSIONS ${program_permissions})
install(DIRECTORY "${BRASK_BUNDLE_DIR}/Resources" DESTINATION "${BRASK_INSTALL_DIR}"
        FILE_PERMISSIONS ${data_permissions} DIRECTORY_PERMISSIONS ${program_permissions})

# The launcher, desktop entry, metainfo, polkit action and icons.
set(BRASK_INSTALL_PATH "/${BRASK_INSTALL_DIR}")
file(READ "${BRASK_CONFIG_DIR}/app.json" app_config)
string(JSON BRASK_OFFICIAL_WEB GET "${app_config}" official_web_address)
string(TIMESTAMP BRASK_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${package_dir}/brask.in" "${package_out}/brask" @ONLY)
configure_file("${package_dir}/com.tamblor.app.metainfo.xml" "${package_out}/com.tamblor.app.metainfo.xml" @ONLY)
configure_file("${package_dir}/com.tamblor.app.helper.policy.in" "${package_out}/com.tamblor.app.helper.policy" @ONLY)
target_compile_definitions(installer_policy_tests PRIVATE
  HELPER_POLICY_FILE="${package_out}/com.tamblor.app.helper.policy" BRASK_INSTALL_PATH="${BRASK_INSTALL_PATH}")
install(PROGRAMS "${package_out}/brask" DESTINATION usr/bin PERMISSIONS ${program_permissions})
install(FILES "${package_dir}/brask.desktop" DESTINATION usr/share/applications PERMISSIONS ${data_permissions})
install(FILES "${package_out}/com.tamblor.app.metainfo.xml" DESTINATION usr/share/metainfo PERMISSIONS ${data_permissions})
# The right the helper's installation runs under (pkexec of the installer tool).
install(FILES "${package_out}/com.tamblor.app.helper.policy" DESTINATION usr/share/polkit-1/actions
        PERMISSIONS ${data_permissions})

# The background fetch: a systemd user timer and the service it starts
# ("Brask --background-fetch"); the running Brask enables it for its user.
configure_file("${package_dir}/com.tamblor.app.background-fetch.service.in"
               "${package_out}/com.tamblor.app.background-fetch.service" @ONLY)
install(FILES "${package_out}/com.tamblor.app.background-fetch.service"
              "${package_dir}/com.tamblor.app.background-fetch.timer"
        DESTINATION usr/lib/systemd/user PERMISSIONS ${data_permissions})

# Icons at the usual hicolor sizes, scaled down from the bundle's app icon.
set(app_icon "${CMAKE_SOURCE_DIR}/assets/images/alias/brask/app_icon.png")
set(icon_sizes 16 24 32 48 64)
find_program(BRASK_CONVERT convert)
set(icon_files)
foreach(size IN LISTS icon_sizes)
  set(icon "${package_out}/icons/${size}x${size}/brask.png")
  if(size EQUAL 64)
    add_custom_command(OUTPUT "${icon}" COMMAND ${CMAKE_COMMAND} -E copy "${app_icon}" "${icon}" DEPENDS "${app_icon}")
  elseif(BRASK_CONVERT)
    add_custom_command(OUTPUT "${icon}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${package_out}/icons/${size}x${size}"
      COMMAND "${BRASK_CONVERT}" "${app_icon}" -resize ${size}x${size} -strip "${icon}"
      DEPENDS "${app_icon}")
  else()
    continue()
  endif()
  list(APPEND icon_files "${icon}")
  install(FILES "${icon}" DESTINATION "usr/share/icons/hicolor/${size}x${size}/apps" PERMISSIONS ${data_permissions})
endforeach()
add_custom_target(brask_package_icons ALL DEPENDS ${icon_files})

# The .deb: brask_<version>_amd64.deb, its library dependencies found by
# dpkg-shlibdeps, the programs it runs and the fonts it draws with named.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brask")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tamblor")
set(CPACK_PACKAGE_CONTACT "Tamblor <support@tamblor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brask VPN client")
set(CPACK_PACKAGE_DESCRIPTION "Carries the traffic of this computer through the Brask network, with a local HTTP and SOCKS5 proxy.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/bundle/Frameworks")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "iproute2, pkexec, tar, qt6-qpa-plugins, fonts-dejavu-core, fonts-wqy-microhei, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${package_dir}/postinst;${package_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package as CI builds it, and what it must hold.
add_test(NAME package_deb COMMAND "${package_dir}/package-test" "${CMAKE_BINARY_DIR}")
set_tests_properties(package_deb PROPERTIES LABELS "package" TIMEOUT 600)
