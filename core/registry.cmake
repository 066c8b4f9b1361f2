# The registry of known game builds, a TOML text built into each executable.
#
# The core calls versions::registry_text(), defined by one small generated source per registry text, each an
# object library that a program chooses through orvan_link_variants (core/CMakeLists.txt):
# - orvan_registry: core/data/versions.toml, the shipped registry (the launcher, orvan-invoke);
# - orvan_registry_fixture: core/tests/data/versions.toml, whose digests match the fixture editions the tests
#   generate (the unit tests, the test launchers, orvan-invoke-fixtures and the test programs).
# ORVAN_FIXTURE_REGISTRY builds orvan_registry itself from the fixture text, for a test tree in which the
# launcher and orvan-invoke should recognise fixture games too.
option(ORVAN_FIXTURE_REGISTRY "Embed the fixture registry of known builds in orvan-launcher and orvan-invoke" OFF)

set(ORVAN_REAL_REGISTRY ${CMAKE_CURRENT_SOURCE_DIR}/data/versions.toml)
set(ORVAN_TEST_REGISTRY ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/versions.toml)

# Writes a source file defining versions::registry_text() with the bytes of `toml`, unchanged (CR LF kept).
function(orvan_embed_registry output toml)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${toml})
  file(READ ${toml} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(CONFIGURE OUTPUT ${output} CONTENT "// Generated from ${toml}; do not edit.
#include <string_view>
namespace versions {
namespace {
constexpr unsigned char registry_bytes[] = {${bytes}};
}
std::string_view registry_text() {
    return {reinterpret_cast<const char*>(registry_bytes), sizeof registry_bytes};
}
} // namespace versions
" @ONLY)
endfunction()

if(ORVAN_FIXTURE_REGISTRY)
  orvan_embed_registry(${CMAKE_CURRENT_BINARY_DIR}/generated/registry_shipped.cpp ${ORVAN_TEST_REGISTRY})
else()
  orvan_embed_registry(${CMAKE_CURRENT_BINARY_DIR}/generated/registry_shipped.cpp ${ORVAN_REAL_REGISTRY})
endif()
add_library(orvan_registry OBJECT ${CMAKE_CURRENT_BINARY_DIR}/generated/registry_shipped.cpp)

if(ORVAN_BUILD_TESTS)
  orvan_embed_registry(${CMAKE_CURRENT_BINARY_DIR}/generated/registry_fixture.cpp ${ORVAN_TEST_REGISTRY})
  add_library(orvan_registry_fixture OBJECT ${CMAKE_CURRENT_BINARY_DIR}/generated/registry_fixture.cpp)

  # The developer tool with the fixture registry: recognises the fixture games that tests and reviewers make.
  add_executable(orvan-invoke-fixtures tools/orvan_invoke.cpp)
  target_link_libraries(orvan-invoke-fixtures PRIVATE orvan_core)
  orvan_link_variants(orvan-invoke-fixtures fixture)

  # The fixture writer shares the unit tests' builders.
  target_sources(test-game_fixture PRIVATE tests/support/game_fixtures.cpp)
  target_include_directories(test-game_fixture PRIVATE tests/support)
endif()

# The launcher with the fixture registry, for end-to-end tests that need a recognised game (the Achievements
# page reads a fixture export for a fixture game); never shipped.
if(ORVAN_BUILD_TESTS)
  add_executable(orvan-launcher-fixtures src/main.cpp)
  target_link_libraries(orvan-launcher-fixtures PRIVATE orvan_host)
  orvan_link_variants(orvan-launcher-fixtures fixture)
  set_target_properties(orvan-launcher-fixtures PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
endif()

# get_achievements with content packs given on the command line, for bench/achievements.
if(ORVAN_BUILD_TESTS)
  add_executable(achievements-driver tests/bench/achievements_driver.cpp)
  target_link_libraries(achievements-driver PRIVATE orvan_core)
  orvan_link_variants(achievements-driver fixture)
  set_target_properties(achievements-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
endif()
