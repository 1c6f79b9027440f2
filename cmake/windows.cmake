# Windows parts of the build: program resources, the PowerShell completion script, the zip package
# and the unit tests that run under wine. Included from the top-level CMakeLists.txt.
enable_language(RC)

# utf8proc is linked statically: its functions are neither imported nor exported.
target_compile_definitions(vexa-core PUBLIC UTF8PROC_STATIC)

# wmain takes the arguments as UTF-16; the manifest makes UTF-8 the process code page.
target_link_options(vexa PRIVATE -municode)
target_sources(vexa PRIVATE ${PROJECT_SOURCE_DIR}/resources/windows/vexa.rc)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/windows/vexa.rc APPEND PROPERTY
             OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/resources/windows/vexa.manifest)

# The completion scripts (among them the PowerShell one for the zip) are written by the generator,
# run under wine.
add_custom_target(vexa-generated ALL)
add_dependencies(vexa-generated vexa-completions)

# The zip: vexa.exe, the completion script, README and LICENSE in one folder.
install(TARGETS vexa RUNTIME DESTINATION .)
install(FILES ${VEXA_GEN_DIR}/vexa.ps1 README.md LICENSE DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "The vexa developers")
set(CPACK_PACKAGE_FILE_NAME vexa-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(VEXA_BUILD_TESTS)
  enable_testing()
  find_package(GTest CONFIG REQUIRED)
  # The unit tests that need no POSIX shell, simulated adb, Python server or POSIX environment
  # calls; adb runs and the download are checked by the smoke test instead.
  file(GLOB VEXA_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*_test.cpp)
  foreach(posix_only IN ITEMS apply runner lists_https lists_loader)
    list(REMOVE_ITEM VEXA_UNIT_TESTS ${PROJECT_SOURCE_DIR}/tests/unit/${posix_only}_test.cpp)
  endforeach()
  add_executable(vexa-unit-tests ${VEXA_UNIT_TESTS})
  target_compile_options(vexa-unit-tests PRIVATE ${VEXA_WARNINGS})
  target_compile_definitions(vexa-unit-tests PRIVATE
      VEXA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      VEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(vexa-unit-tests PRIVATE vexa-cli-lib GTest::gtest GTest::gtest_main)
  # One wine process for the whole suite: starting wine per test would take minutes.
  add_test(NAME unit COMMAND vexa-unit-tests --gtest_brief=1)
  set_tests_properties(unit PROPERTIES ENVIRONMENT "VEXA_LOG=" TIMEOUT 600)

  # The stand-in adb.exe of the smoke test.
  add_executable(fake-adb tests/windows/fake_adb.cpp)
  set_target_properties(fake-adb PROPERTIES OUTPUT_NAME adb RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake-adb)
  target_compile_options(fake-adb PRIVATE ${VEXA_WARNINGS})
endif()
