# How the project is installed and packed: on Linux three Debian packages,
# velkaro (the console logger, velkaro-report and their manual pages; nothing
# beyond the C and C++ runtime), velkaro-window (the window module and its
# desktop files) and velkaro-exporter (the Prometheus exporter, the client
# module of velkaro-report --prometheus and the systemd unit); on Windows one zip with the programs,
# the README with its pages and the license.
if(TARGET velkaro-report)
  install(TARGETS velkaro-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
endif()

set(CPACK_PACKAGE_NAME velkaro)
set(CPACK_PACKAGE_VENDOR "The Velkaro developers")
set(CPACK_PACKAGE_CONTACT "The Velkaro developers <velkaro@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL console)
if(VELKARO_BUILD_WINDOW)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
if(VELKARO_BUILD_EXPORTER)
  install(TARGETS velkaro-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT exporter)
  if(TARGET velkaro-prometheus)
    install(TARGETS velkaro-prometheus LIBRARY DESTINATION ${VELKARO_MODULE_DIR}
      COMPONENT exporter)
  endif()
  list(APPEND CPACK_COMPONENTS_ALL exporter)
endif()

if(WIN32)
  install(FILES README.md DESTINATION . COMPONENT console)
  # The pages the README links to, with their pictures, so its links work in the zip.
  install(DIRECTORY docs/ DESTINATION docs COMPONENT console FILES_MATCHING PATTERN "*.md"
    PATTERN "*.png")
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT console)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velkaro-${PROJECT_VERSION}-windows-x86_64)
  # One zip holding every component, its files in one top folder.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  add_subdirectory(packaging)
  # A stripped install (as CPack makes) also drops the sections that only
  # name the compiler, as Debian's own packages do.
  foreach(component_file console:${CMAKE_INSTALL_BINDIR}/velkaro
      console:${CMAKE_INSTALL_BINDIR}/velkaro-report
      window:${VELKARO_MODULE_DIR}/libvelkaro-ui.so
      exporter:${CMAKE_INSTALL_BINDIR}/velkaro-exporter
      exporter:${VELKARO_MODULE_DIR}/libvelkaro-prometheus.so)
    string(REPLACE ":" ";" pair ${component_file})
    list(GET pair 0 component)
    list(GET pair 1 file)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${component})
  endforeach()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Library dependencies are what dpkg-shlibdeps finds in the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # Each package's description starts with its own one-line synopsis. CPack
  # would put the project's summary before it as the synopsis of all three,
  # unless the summary is the one it makes up itself.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

  set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME velkaro)
  set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "record the memory, thread and handle use of processes
Velkaro reads eight figures of the processes of one name at a fixed
interval (identifier, priority class, private memory, threads, handles,
working set, virtual size and peak virtual size) and appends them as lines
to a CSV file, so that a process's memory and handle use can be followed
over hours.
.
This package holds the console logger, which needs no desktop, and
velkaro-report, which says for every process and figure of Velkaro's logs
whether it grows, as text, CSV and a self-contained HTML report with
charts. The window is in velkaro-window.")

  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME velkaro-window)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
  # The module is loaded by velkaro of the same build; Qt finds its display
  # through a platform plugin, which no linked library names.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "velkaro (= ${PROJECT_VERSION}), qt6-qpa-plugins")
  # The Status cell may show Japanese text.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
  set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "record the use of processes in a window
Velkaro reads eight figures of chosen processes at a fixed interval
(identifier, priority class, private memory, threads, handles, working set,
virtual size and peak virtual size), shows them in a live list and appends
them as lines to a CSV file per process.
.
This package holds Velkaro's window (Qt 6), started by velkaro without
arguments or from the desktop's menu.")

  set(CPACK_DEBIAN_EXPORTER_PACKAGE_NAME velkaro-exporter)
  set(CPACK_DEBIAN_EXPORTER_PACKAGE_SECTION net)
  # Its client module is loaded by velkaro-report of the same build.
  set(CPACK_DEBIAN_EXPORTER_PACKAGE_DEPENDS "velkaro (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_EXPORTER_PACKAGE_SUGGESTS "prometheus")
  set(CPACK_DEBIAN_EXPORTER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/exporter/conffiles)
  set(CPACK_DEBIAN_EXPORTER_DESCRIPTION
    "serve process figures and leak verdicts to Prometheus
velkaro-exporter serves the figures Velkaro records (private memory,
working set, virtual size, threads, handles, priority class, start time)
of every process of the given names to a Prometheus server, and for each
figure its growth rate and the verdict velkaro-report would give on its
history so far: growing, shrinking, steady or inconclusive.
.
This package holds the exporter, a systemd service that runs it as an
unprivileged user (names and address in /etc/default/velkaro-exporter),
an example alerting rule, and the client that lets velkaro-report judge
the series of a Prometheus server (--prometheus).")
endif()

include(CPack)
