# GoogleTest for both builds: Debian's package on Linux, its sources for Windows.
if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(VELLUMITE_GTEST gtest gmock)
  set(VELLUMITE_GTEST_MAIN gtest_main gmock)
  set(VELLUMITE_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
  set(VELLUMITE_TEST_ENV "WINEDEBUG=-all" "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
      "HOME=${VELLUMITE_TEST_HOME}")
  # Every test under Wine runs in one Wine session that tests/CMakeLists.txt starts.
  set(VELLUMITE_TEST_FIXTURES wine_session)
else()
  find_package(GTest REQUIRED)
  set(VELLUMITE_GTEST GTest::gtest GTest::gmock)
  set(VELLUMITE_GTEST_MAIN GTest::gtest_main GTest::gmock)
  set(VELLUMITE_TEST_ENV "QT_QPA_PLATFORM=offscreen")
endif()

include(GoogleTest)

# Every test carries one or more of these kinds among its labels, so that a part of the
# suite can be chosen with `ctest -L`: unit (in-process: no window, no child process, no
# mount), process (starts programs or other processes), gui (real windows: Qt offscreen,
# Win32 under Wine), root (mounts, or otherwise needs root). slow marks a case of more
# than about 20 s; other labels (tsan, engine, cli, ...) name groups that scripts choose.

# The targets of the programs with unit cases (the fast preset builds these alone), and
# of those labelled tsan (the ThreadSanitizer build builds these alone).
add_custom_target(unit_tests)
add_custom_target(tsan_tests)

# vellumite_test(NAME SOURCES... [LINK libs...] [NO_MAIN] [TIMEOUT s] [ENV k=v...]
#                LABELS l... [CASE_LABELS regex l[,l]...]
#                [CASE_PROPERTIES regex NAME=value[,NAME=value]...]
#                [RESOURCE_LOCK r...] [FIXTURES f...]):
# one GoogleTest program (run under Wine for the Windows build); each of its cases is a
# ctest test of its own, NAME.Suite.Case, so that one case can be rerun and cases run
# side by side. LABELS, TIMEOUT (default 300 s), ENV, RESOURCE_LOCK and the FIXTURES it
# requires (besides VELLUMITE_TEST_FIXTURES) hold for every case. LABELS must name a kind; the cases whose names match a CASE_LABELS
# regex take that entry's kinds instead of the program's (its other labels are added),
# and those matching a CASE_PROPERTIES regex that property (such as a TIMEOUT of their
# own, or a COST that starts a long case first). On Windows every gui case takes the
# lock wine_display: Win32 windows under Wine share one X server and one focus.
function(vellumite_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT"
    "SOURCES;LINK;ENV;LABELS;CASE_LABELS;CASE_PROPERTIES;RESOURCE_LOCK;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VELLUMITE_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} ${VELLUMITE_GTEST})
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LINK} ${VELLUMITE_GTEST_MAIN})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(kinds ${ARG_LABELS})
  list(FILTER kinds INCLUDE REGEX "^(unit|process|gui|root)$")
  if(NOT kinds)
    message(FATAL_ERROR "vellumite_test(${name}): LABELS names none of unit, process, gui, root")
  endif()
  if("${ARG_LABELS};${ARG_CASE_LABELS}" MATCHES "(^|[;,])unit([;,]|$)")
    add_dependencies(unit_tests ${name})
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()

  # The cases are found when ctest runs (so the build never starts Wine), by running the
  # program with --gtest_list_tests in the environment its cases get: the Qt programs
  # need the offscreen platform before they list anything, Wine its prefix. Set in
  # ctest's own environment around the listing only, and put back after it.
  set(environment ${VELLUMITE_TEST_ENV} ${ARG_ENV})
  set(before "")
  set(after "")
  foreach(entry IN LISTS environment)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} key)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${entry}" ${equals} -1 value)
    string(APPEND before
      "unset(vellumite_had_${key})\n"
      "if(DEFINED ENV{${key}})\n  set(vellumite_had_${key} \"\$ENV{${key}}\")\nendif()\n"
      "set(ENV{${key}} [==[${value}]==])\n")
    string(APPEND after
      "if(DEFINED vellumite_had_${key})\n  set(ENV{${key}} \"\${vellumite_had_${key}}\")\n"
      "else()\n  unset(ENV{${key}})\nendif()\n")
  endforeach()
  if(WIN32)
    # Wine's own processes (services.exe and the like), started by the first program of
    # a session, live as long as its server and keep whatever output they were handed:
    # started with a listing's, they would hold up each listing for seconds. Started
    # here once, on /dev/null.
    string(APPEND before
      "if(NOT vellumite_wine_started)\n"
      "  set(vellumite_wine_started 1)\n"
      "  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit TIMEOUT 120\n"
      "    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)\n"
      "endif()\n")
  endif()
  set(listing_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_listing_env.cmake)
  file(GENERATE OUTPUT ${listing_file} CONTENT "${before}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${listing_file})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    NO_PRETTY_TYPES NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    # Wine may have to start its server first.
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${name}_TESTS)

  # Each case's properties, written out for ctest: the program's, then its cases'.
  set(case_rules "")
  list(LENGTH ARG_CASE_LABELS labels_odd)
  list(LENGTH ARG_CASE_PROPERTIES properties_odd)
  math(EXPR labels_odd "${labels_odd} % 2")
  math(EXPR properties_odd "${properties_odd} % 2")
  if(labels_odd OR properties_odd)
    message(FATAL_ERROR "vellumite_test(${name}): CASE_LABELS and CASE_PROPERTIES take pairs")
  endif()
  while(ARG_CASE_LABELS)
    list(POP_FRONT ARG_CASE_LABELS regex labels)
    string(REPLACE "," ";" labels "${labels}")
    string(APPEND case_rules
      "  if(test MATCHES [==[${regex}]==])\n"
      "    list(APPEND case_labels [==[${labels}]==])\n  endif()\n")
  endwhile()
  while(ARG_CASE_PROPERTIES)
    list(POP_FRONT ARG_CASE_PROPERTIES regex settings)
    string(REGEX REPLACE "([A-Z_]+)=" "\\1;" settings "${settings}")
    string(REPLACE "," ";" settings "${settings}")
    string(APPEND case_rules
      "  if(test MATCHES [==[${regex}]==])\n"
      "    list(APPEND case_properties [==[${settings}]==])\n  endif()\n")
  endwhile()
  if(WIN32)
    set(gui_lock "  if(labels MATCHES \"(^|;)gui(;|$)\")\n    list(APPEND locks wine_display)\n  endif()\n")
  else()
    set(gui_lock "")
  endif()
  set(fixtures ${VELLUMITE_TEST_FIXTURES} ${ARG_FIXTURES})
  string(APPEND after
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set(labels [==[${ARG_LABELS}]==])\n"
    "  set(case_labels \"\")\n"
    "  set(case_properties \"\")\n"
    "  set(locks [==[${ARG_RESOURCE_LOCK}]==])\n"
    "${case_rules}"
    "  if(case_labels MATCHES \"(^|;)(unit|process|gui|root)(;|$)\")\n"
    "    list(FILTER labels EXCLUDE REGEX \"^(unit|process|gui|root)$\")\n"
    "  endif()\n"
    "  list(APPEND labels \${case_labels})\n"
    "  list(REMOVE_DUPLICATES labels)\n"
    "${gui_lock}"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\" TIMEOUT ${ARG_TIMEOUT}\n"
    "    ENVIRONMENT [==[${environment}]==] FIXTURES_REQUIRED [==[${fixtures}]==])\n"
    "  if(locks)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"\${locks}\")\n"
    "  endif()\n"
    "  if(case_properties)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES \${case_properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_properties.cmake)
  file(GENERATE OUTPUT ${properties_file} CONTENT "${after}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()
