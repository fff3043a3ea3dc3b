# The two kinds of target that many folders build, so that each folder states only what
# differs: a GoogleTest program (ferrant_test) and a host driver library (ferrant_driver).

# ferrant_test(NAME <name> SOURCES <files...> [LIBS <libraries...>] [DEFINITIONS <defs...>]
#              [DEPENDS <targets...>] [PREFIX <prefix> | NO_PREFIX] [SERVER])
#
# A test program linked with gtest_main whose tests CTest lists as "<prefix><Suite>.<Test>".
# The prefix is the folder's name and a dot unless PREFIX gives another or NO_PREFIX none.
# SERVER is for tests that start the server program: it is built first, its path reaches
# the sources as FERRANT_SERVER_BINARY, and each test may take two minutes.
function(ferrant_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "SERVER;NO_PREFIX" "NAME;PREFIX"
                        "SOURCES;LIBS;DEFINITIONS;DEPENDS")
  if(NOT arg_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ferrant_test(${arg_NAME}): needs NAME and SOURCES; unknown: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${arg_NAME})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  set(properties)
  if(arg_SERVER)
    target_compile_definitions(${name} PRIVATE FERRANT_SERVER_BINARY="$<TARGET_FILE:ferrant_server>")
    list(APPEND arg_DEPENDS ferrant_server)
    set(properties PROPERTIES TIMEOUT 120)
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_NO_PREFIX)
    set(prefix "")
  elseif(DEFINED arg_PREFIX)
    set(prefix "${arg_PREFIX}")
  else()
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
    set(prefix "${folder}.")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" ${properties})
endfunction()

# ferrant_export_check(<test> <target> <names...>)
#
# The test <test> fails unless the shared library <target> defines exactly the dynamic
# symbols <names>.
function(ferrant_export_check test target)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
            "-DEXPECTED=${ARGN}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_exports.cmake)
endfunction()

# ferrant_driver(NAME <target> SOURCES <files...> [LIBS <libraries...>] EXPORTS <names...>)
#
# A driver as a suite loads it: the shared library lib<target>.so, which shows only what
# the folder's version script exports.map lets out (the static libraries it links keep
# their symbols hidden) and leaves no symbol unresolved; and the test "<folder>.exports"
# that it defines exactly EXPORTS.
function(ferrant_driver)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS;EXPORTS")
  if(NOT arg_NAME OR NOT arg_SOURCES OR NOT arg_EXPORTS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ferrant_driver(${arg_NAME}): needs NAME, SOURCES and EXPORTS; unknown: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(target ${arg_NAME})
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  add_library(${target} SHARED ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${map}
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  ferrant_export_check(${folder}.exports ${target} ${arg_EXPORTS})
endfunction()
