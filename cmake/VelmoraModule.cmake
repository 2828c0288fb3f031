# Helpers shared by every module and test folder.

# velmora_module(NAME DEPS ...): a static library of src/NAME/*.cpp and src/NAME/internal/*.cpp.
function(velmora_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  add_library(velmora_${name} STATIC ${srcs})
  velmora_module_headers(velmora_${name} ${name})
  # Modules are added in layering order, so a dependency that is not a target yet
  # is misspelt or sits above this module.
  foreach(dep ${M_DEPS})
    if(dep MATCHES "^velmora_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "velmora_${name}: dependency ${dep} does not exist (or is not below this module)")
    endif()
  endforeach()
  target_link_libraries(velmora_${name} PUBLIC ${M_DEPS})
endfunction()

# velmora_module_headers(TARGET MODULE): TARGET's sources see all of src/MODULE/,
# its dependents only the public headers src/MODULE/*.hpp, as "MODULE/x.hpp".
# Each path is a folder of links, remade at every configure so that a header
# made internal leaves no stale link behind.
function(velmora_module_headers target module)
  set(own ${CMAKE_BINARY_DIR}/module-headers/own/${module})
  set(public ${CMAKE_BINARY_DIR}/module-headers/public/${module})
  file(REMOVE_RECURSE ${own} ${public})
  file(MAKE_DIRECTORY ${own} ${public}/${module})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${module} ${own}/${module} SYMBOLIC)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${module}/*.hpp)
  foreach(header ${headers})
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${public}/${module}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${own} PUBLIC ${public})
endfunction()

# velmora_tests(NAME [SOURCES ...] DEPS ... [PROPERTIES ...]): one GoogleTest executable.
# Without SOURCES it takes every *_test.cpp of the calling folder.
function(velmora_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Paths of the checkout come from support/paths.hpp, never from definitions
  # here: a test file's compile line is then the same in every clone.
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} velmora_test_support GTest::gtest_main GTest::gmock)
  velmora_unoptimised(${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name} ${T_PROPERTIES})
endfunction()

# Test code is built without optimisation in every build: it runs the optimised
# modules, and its own heavily templated bodies then build in half the time.
function(velmora_unoptimised target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()
