# The four host commands (insert_text, set_watch, save_audio, open_url) and the field watch,
# with the platform services they use. Included by host/CMakeLists.txt; defines voxlet_commands.

find_package(PkgConfig REQUIRED)
pkg_check_modules(VOXLET_COMMANDS_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 x11 xtst)

add_library(voxlet_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/core/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/file_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/field_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/host_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/insert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/clipboard_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/focus_reader_atspi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/keyboard_xtest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/linux/shell_gio.cpp
)
target_include_directories(voxlet_commands PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(voxlet_commands PUBLIC voxlet_core PRIVATE PkgConfig::VOXLET_COMMANDS_DEPS Threads::Threads)

# Unit tests that need no display (ctest, no "gui" label).
add_executable(voxlet_commands_test
  ${CMAKE_CURRENT_LIST_DIR}/core/base64_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/file_name_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/export_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/field_watch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/insert_test.cpp
)
target_link_libraries(voxlet_commands_test PRIVATE voxlet_commands GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(voxlet_commands_test)
# Tests against a real X server, a real GTK text field and the real accessibility bus. They run
# from tests/host/cases/commands-*.sh inside the Xvfb session, never from plain ctest.
add_executable(voxlet_commands_gui_test ${CMAKE_CURRENT_LIST_DIR}/lib/commands_gui_test.cpp)
target_link_libraries(voxlet_commands_gui_test PRIVATE voxlet_commands PkgConfig::VOXLET_COMMANDS_DEPS GTest::gtest)
target_compile_definitions(voxlet_commands_gui_test PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The figures printed by bench/host-commands.sh.
add_executable(voxlet_commands_bench ${CMAKE_CURRENT_LIST_DIR}/lib/commands_bench.cpp)
target_link_libraries(voxlet_commands_bench PRIVATE voxlet_commands PkgConfig::VOXLET_COMMANDS_DEPS)
target_compile_definitions(voxlet_commands_bench PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
