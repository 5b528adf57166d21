# vesk_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One static library per component folder: sources are <name>/src/**/*.cpp,
# public headers live in <name>/include/<name>/. Tests in <name>/tests/*.cpp
# each become a GoogleTest program, <name>-<file>, registered with CTest; the
# sources of a folder tests/<file>/ join that program, so a heavy test file can
# be cut into translation units that compile side by side.
# A component without sources yet is an interface library, so the layout can
# exist before the code does.
# vesk_only_warning_switches(<out> <options>...): ON when every option only
# turns a warning off (-Wno-*), so it may move from a source to the program or
# library that batches it; OFF otherwise.
function(vesk_only_warning_switches out)
  set(only ON)
  foreach(option IN LISTS ARGN)
    if(NOT option MATCHES "^-Wno-")
      set(only OFF)
    endif()
  endforeach()
  set(${out} ${only} PARENT_SCOPE)
endfunction()

# vesk_pch_pays(<out> <files> <batch size>): ON when <files> sources compiled
# <batch size> to a translation unit (1: one each) make enough translation
# units to repay a precompiled header. Building one takes about as long as
# compiling three or four of them saves (8-13 s against 0-3 s each), so a
# target of a few batches compiles faster without.
set(VESK_PCH_MIN_UNITS 4)
function(vesk_pch_pays out files batch_size)
  math(EXPR units "(${files} + ${batch_size} - 1) / ${batch_size}")
  if(units GREATER_EQUAL VESK_PCH_MIN_UNITS)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# vesk_unity_batch_size(<out> <prefix> <name>): how many sources of <name>
# make one translation unit under VESK_UNITY, from <prefix>_COMPONENTS,
# <prefix>_BATCH_SIZE and <prefix>_BATCH_SIZE_<name> (<prefix>: VESK_UNITY for
# the libraries, VESK_UNITY_TEST for the tests); 1 when they are not batched.
function(vesk_unity_batch_size out prefix name)
  set(size 1)
  if(VESK_UNITY AND name IN_LIST ${prefix}_COMPONENTS)
    set(size ${${prefix}_BATCH_SIZE})
    if(DEFINED ${prefix}_BATCH_SIZE_${name})
      set(size ${${prefix}_BATCH_SIZE_${name}})
    endif()
  endif()
  set(${out} ${size} PARENT_SCOPE)
endfunction()

function(vesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp"
                                              "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    vesk_unity_batch_size(batch_size VESK_UNITY ${name})
    list(LENGTH sources source_count)
    vesk_pch_pays(pch_pays ${source_count} ${batch_size})
    if(VESK_PCH AND pch_pays)
      # Nearly every source includes these: parsed once per component
      # instead of once per file.
      target_precompile_headers(${name} PRIVATE ${VESK_PCH_HEADERS})
    endif()
    if(VESK_UNITY AND name IN_LIST VESK_UNITY_COMPONENTS)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
      # g++ takes a source included by the batch file for a header, and a
      # class defined there with a member of a file-local type (a coroutine's
      # frame holding one, say) for an ODR hazard. Each source is included
      # once, in one batch: there is no second definition to clash with.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(VESK_TESTS)
    # One test program per tests/<file>.cpp, so a component's test files build
    # and fail independently of each other.
    file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    file(GLOB test_part_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*/*.cpp")
    vesk_unity_batch_size(test_batch_size VESK_UNITY_TEST ${name})
    list(LENGTH test_sources test_count)
    list(LENGTH test_part_sources test_part_count)
    # The parts of a folder tests/<file>/ are not batched: one unit each.
    math(EXPR test_units "(${test_count} + ${test_batch_size} - 1) / ${test_batch_size} + ${test_part_count}")
    vesk_pch_pays(test_pch_pays ${test_units} 1)
    if(VESK_PCH AND test_sources AND test_pch_pays)
      # The test framework and the standard library are parsed once per
      # component instead of once per test file. The host has the tests'
      # exact flags, which a shared precompiled header needs.
      set(pch_host ${name}-test-pch)
      set(pch_source "${CMAKE_CURRENT_BINARY_DIR}/${pch_host}.cpp")
      if(NOT EXISTS "${pch_source}")
        file(WRITE "${pch_source}" "// Host of the tests' precompiled header.\n")
      endif()
      add_library(${pch_host} OBJECT "${pch_source}")
      target_include_directories(${pch_host} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                     "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${pch_host} PRIVATE ${name} ${ARG_TEST_DEPS}
                            vesk-testing GTest::gmock GTest::gtest_main)
      target_compile_definitions(${pch_host} PRIVATE
        VESK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        VESK_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
      # Compiled as the test programs are (-fPIE, not a library's -fPIC).
      set_target_properties(${pch_host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${pch_host} PRIVATE -fPIE)
      target_precompile_headers(${pch_host} PRIVATE ${VESK_TEST_PCH_HEADERS})
    endif()
    set(batched_tests)
    foreach(test_source IN LISTS test_sources)
      get_filename_component(test_name ${test_source} NAME_WE)
      set(test_target ${name}-${test_name})
      file(GLOB test_parts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${test_name}/*.cpp")
      add_executable(${test_target} ${test_source} ${test_parts})
      target_include_directories(${test_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                        "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${test_target} PRIVATE ${name} ${ARG_TEST_DEPS}
                            vesk-testing GTest::gmock GTest::gtest_main)
      if(VESK_SANITIZE)
        target_link_libraries(${test_target} PRIVATE vesk-lsan-defaults)
      endif()
      target_compile_definitions(${test_target} PRIVATE
        VESK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        VESK_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
      if(VESK_PCH AND test_pch_pays)
        target_precompile_headers(${test_target} REUSE_FROM ${pch_host})
      endif()
      if(VESK_UNITY AND name IN_LIST VESK_UNITY_TEST_COMPONENTS AND NOT test_parts)
        # Built and run as part of a batch program (see vesk_batch_tests);
        # the program of its own stays available by name.
        set_target_properties(${test_target} PROPERTIES EXCLUDE_FROM_ALL ON)
        list(APPEND batched_tests ${test_target})
      else()
        vesk_discover_tests(${test_target})
      endif()
    endforeach()
    if(batched_tests)
      # The component's CMakeLists goes on to give single test programs their
      # libraries, definitions and dependencies: the batches are made once it
      # is read, from what each test program ended up with.
      cmake_language(EVAL CODE
        "cmake_language(DEFER CALL vesk_batch_tests [[${name}]] [[${batched_tests}]])")
    endif()
  endif()
endfunction()

function(vesk_discover_tests target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    # No test starts the client's periodic update check against the built-in
    # feed; a test of the check clears the variable in its own environment.
    # (A second variable goes in a property of its own: the discovery flattens
    # a list value.)
    PROPERTIES TIMEOUT 600 ENVIRONMENT "HOME=${VESK_TEST_HOME}"
               ENVIRONMENT_MODIFICATION "VESK_DISABLE_AUTO_UPDATE=set:1")
endfunction()

# vesk_batch_tests(<component> <test targets>): under VESK_UNITY, a
# component's test files are compiled several to a translation unit, one
# test program per batch: every test program instantiates the same asio,
# coroutine and codec templates again, and half of a test file's compile
# time is their code. Test programs that share a precompiled header and the
# same options are batched together, in file-name order (related
# tests sit side by side), VESK_UNITY_TEST_BATCH_SIZE_<component> to a batch
# (VESK_UNITY_TEST_BATCH_SIZE_<header host> for the tests of that
# precompiled header). A batch program takes the union of its members'
# libraries, definitions, options and dependencies. CTest names tests by
# their suite and test names, so the list of tests stays the same. A test
# target with the property VESK_OWN_TEST_PROGRAM keeps a program of its own;
# test targets with the same VESK_TEST_BATCH_GROUP share batches only with
# each other.
# The file-local names of a batched test file live in a namespace named
# after the file (<file>_test), not an anonymous one: a batch shares one.
function(vesk_batch_tests component tests)
  vesk_unity_batch_size(batch_size VESK_UNITY_TEST ${component})
  set(groups)
  foreach(test IN LISTS tests)
    get_target_property(sources ${test} SOURCES)
    get_source_file_property(options "${sources}" COMPILE_OPTIONS)
    if(NOT options)
      set(options)
    endif()
    vesk_only_warning_switches(only_warnings ${options})
    get_target_property(own_program ${test} VESK_OWN_TEST_PROGRAM)
    if(NOT only_warnings OR own_program)
      # Options of its own would keep the source out of a batch anyway; a
      # test that sets its program's sanitizer options keeps its program.
      set_target_properties(${test} PROPERTIES EXCLUDE_FROM_ALL OFF)
      vesk_discover_tests(${test})
      continue()
    endif()
    if(options)
      # A batched source cannot carry options: the test program of its own
      # and the batch take them instead.
      set_property(SOURCE "${sources}" PROPERTY COMPILE_OPTIONS)
      target_compile_options(${test} PRIVATE ${options})
    endif()
    get_target_property(reuse ${test} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(target_options ${test} COMPILE_OPTIONS)
    get_target_property(link_options ${test} LINK_OPTIONS)
    if(NOT link_options)
      set(link_options)
    endif()
    # Tests that set the same program-wide state when their program starts
    # (VESK_TEST_BATCH_GROUP) are batched only with each other.
    get_target_property(state_group ${test} VESK_TEST_BATCH_GROUP)
    if(NOT state_group)
      set(state_group)
    endif()
    string(MAKE_C_IDENTIFIER "${reuse} ${target_options} ${link_options} ${state_group}" group)
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(group_${group}_reuse ${reuse})
      set(group_${group}_options "${target_options}")
      set(group_${group}_link_options "${link_options}")
      set(group_${group}_tests)
    endif()
    list(APPEND group_${group}_tests ${test})
  endforeach()

  set(batch_number 0)
  foreach(group IN LISTS groups)
    set(size ${batch_size})
    if(group_${group}_reuse AND DEFINED VESK_UNITY_TEST_BATCH_SIZE_${group_${group}_reuse})
      set(size ${VESK_UNITY_TEST_BATCH_SIZE_${group_${group}_reuse}})
    endif()
    set(members ${group_${group}_tests})
    list(SORT members)
    list(LENGTH members count)
    set(start 0)
    while(start LESS count)
      math(EXPR batch_number "${batch_number} + 1")
      set(batch ${component}-test-batch-${batch_number})
      list(SUBLIST members ${start} ${size} batch_tests)
      math(EXPR start "${start} + ${size}")
      set(batch_sources)
      set(libraries)
      set(definitions)
      set(includes)
      set(dependencies)
      foreach(test IN LISTS batch_tests)
        get_target_property(sources ${test} SOURCES)
        list(APPEND batch_sources ${sources})
        foreach(property_var IN ITEMS LINK_LIBRARIES:libraries COMPILE_DEFINITIONS:definitions
                INCLUDE_DIRECTORIES:includes MANUALLY_ADDED_DEPENDENCIES:dependencies)
          string(REPLACE ":" ";" property_var "${property_var}")
          list(GET property_var 0 property)
          list(GET property_var 1 var)
          get_target_property(values ${test} ${property})
          if(values)
            list(APPEND ${var} ${values})
          endif()
        endforeach()
      endforeach()
      foreach(var IN ITEMS libraries definitions includes dependencies)
        list(REMOVE_DUPLICATES ${var})
      endforeach()
      add_executable(${batch} ${batch_sources})
      set_target_properties(${batch} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0
                            LINK_LIBRARIES "${libraries}" COMPILE_DEFINITIONS "${definitions}"
                            INCLUDE_DIRECTORIES "${includes}" COMPILE_OPTIONS "${group_${group}_options}"
                            LINK_OPTIONS "${group_${group}_link_options}")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # As for the libraries' batches: each file is included once.
        target_compile_options(${batch} PRIVATE -Wno-subobject-linkage)
      endif()
      if(dependencies)
        add_dependencies(${batch} ${dependencies})
      endif()
      if(group_${group}_reuse)
        target_precompile_headers(${batch} REUSE_FROM ${group_${group}_reuse})
      endif()
      vesk_discover_tests(${batch})
    endwhile()
  endforeach()
endfunction()

# vesk_fuzz_target(<name> <source> DEPS <targets>...): a libFuzzer program.
function(vesk_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz-${name} ${source})
  target_link_libraries(fuzz-${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZ_TARGETS fuzz-${name})
endfunction()
