# vesk_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One static library per component folder: sources are <name>/src/**/*.cpp,
# public headers live in <name>/include/<name>/. Tests in <name>/tests/*.cpp
# each become a GoogleTest program, <name>-<file>, registered with CTest; the
# sources of a folder tests/<file>/ join that program, so a heavy test file can
# be cut into translation units that compile side by side.
# A component without sources yet is an interface library, so the layout can
# exist before the code does.
function(vesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp"
                                              "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(VESK_PCH)
      # Nearly every source includes these: parsed once per component
      # instead of once per file.
      target_precompile_headers(${name} PRIVATE ${VESK_PCH_HEADERS})
    endif()
    if(VESK_UNITY AND name IN_LIST VESK_UNITY_COMPONENTS)
      set(batch_size ${VESK_UNITY_BATCH_SIZE})
      if(DEFINED VESK_UNITY_BATCH_SIZE_${name})
        set(batch_size ${VESK_UNITY_BATCH_SIZE_${name}})
      endif()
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
    if(VESK_PCH AND test_sources)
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
      if(VESK_PCH)
        target_precompile_headers(${test_target} REUSE_FROM ${pch_host})
      endif()
      gtest_discover_tests(${test_target}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        PROPERTIES TIMEOUT 600 ENVIRONMENT "HOME=${VESK_TEST_HOME}")
    endforeach()
  endif()
endfunction()

# vesk_fuzz_target(<name> <source> DEPS <targets>...): a libFuzzer program.
function(vesk_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz-${name} ${source})
  target_link_libraries(fuzz-${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZ_TARGETS fuzz-${name})
endfunction()
