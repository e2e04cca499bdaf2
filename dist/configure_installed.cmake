# vorsa_configure_installed(PREFIX BINDIR DATADIR OUT): writes into OUT the
# files that name installed paths (the polkit action and the manual pages),
# filled in for an install into PREFIX. BINDIR and DATADIR are as
# GNUInstallDirs gives them, relative to PREFIX or absolute. Used when
# building (for the tests) and again when installing, when the prefix may
# differ (cpack installs into /usr, `cmake --install --prefix` anywhere).
function(vorsa_configure_installed prefix bindir datadir out)
  foreach(dir bindir datadir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  set(VORSA_INSTALLED_APP "${bindir}/vorsa")
  set(VORSA_DATA_DIR "${datadir}/vorsa")
  set(VORSA_POLICY_DIR "${datadir}/polkit-1/actions")
  configure_file(${VORSA_DIST_SOURCE}/org.vorsa.Vorsa.policy.in ${out}/org.vorsa.Vorsa.policy @ONLY)
  foreach(page vorsa.1 vorsa-cli.1)
    configure_file(${VORSA_DIST_SOURCE}/man/${page}.in ${out}/${page} @ONLY)
  endforeach()
endfunction()
